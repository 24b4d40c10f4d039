// The service 01 PIDs of SAE J1979 as data: each PID's length and, per value, its name, unit
// and formula.
#include "obd/diagnostics/pid_table.hpp"

#include <algorithm>
#include <array>

#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace {

using F = Formula;

// Scale that maps one byte 0–255 onto 0–100 %: 0xFF gives 100 and 0x80 gives about 50.2.
constexpr double kPercent = 100.0 / 255.0;
// Scale for fuel trims, used with offset −100: byte 0x80 (128) gives 128 × 100/128 − 100 = 0 %,
// 0x00 gives −100 % and 0xFF about +99.2 %.
constexpr double kTrim = 100.0 / 128.0;
// Scale for two-byte equivalence ratios: 0x8000 (32768) × 2/65536 gives exactly 1.0, and the
// largest raw value stays just under 2.
constexpr double kRatio = 2.0 / 65536.0;

// The table's entries are made by these helpers, one per shape of value.
constexpr ValueSpec value(std::string_view name, std::string_view unit, Formula formula, std::uint8_t at,
                          std::uint8_t size) {
  // Fields the caller does not set keep the ValueSpec defaults: scale 1, offset 0, mask 0 (no
  // masking), shift 0, no labels and present_bit 0, so the value is decoded whatever byte A holds.
  ValueSpec v;
  v.name = name;
  v.unit = unit;
  v.formula = formula;
  v.at = at;
  v.size = size;
  return v;
}
constexpr ValueSpec num(std::string_view name, std::string_view unit, std::uint8_t at, std::uint8_t size,
                        double scale, double offset = 0) {
  // Unsigned value read as raw * scale + offset; the optional offset lets helpers such as
  // temperature and trim reach below zero.
  auto v = value(name, unit, F::linear, at, size);
  v.scale = scale;
  v.offset = offset;
  return v;
}
constexpr ValueSpec signed_num(std::string_view name, std::string_view unit, std::uint8_t at,
                               std::uint8_t size, double scale) {
  // The offset stays 0; value_of reads the raw bytes as two's complement before scaling, so 2
  // bytes span −32768 to 32767 counts.
  auto v = value(name, unit, F::signed_linear, at, size);
  v.scale = scale;
  return v;
}
// A value of a sensor that may be absent: there when `present_bit` of byte A is set.
constexpr ValueSpec present_if(std::uint8_t present_bit, ValueSpec v) {
  // Takes the spec by value and returns the copy with the bit set, so the wrapped helper's scale,
  // offset and position are kept; value_of tests this bit of byte A before decoding anything.
  v.present_bit = present_bit;
  return v;
}
constexpr ValueSpec temperature(std::string_view name, std::uint8_t at) {
  // One byte with offset −40: raw 0 gives −40 °C, 0x7B (123) gives 83 °C and 0xFF gives 215 °C.
  return num(name, "°C", at, 1, 1, -40);
}
constexpr ValueSpec percent(std::string_view name, std::uint8_t at = 0) {
  // One byte scaled by kPercent; `at` defaults to byte A for the single-value PIDs.
  return num(name, "%", at, 1, kPercent);
}
constexpr ValueSpec trim(std::string_view name, std::uint8_t at = 0) {
  return num(name, "%", at, 1, kTrim, -100);
}
constexpr ValueSpec torque(std::string_view name, std::uint8_t at = 0) {
  // One byte with offset −125: raw 0x7D (125) gives 0 % and 0xFF gives 130 %.
  return num(name, "%", at, 1, 1, -125);
}
constexpr ValueSpec masked(std::string_view name, std::uint8_t at, std::uint32_t mask) {
  // A linear value with scale 1 whose byte is cut to the mask bits before use: with mask 0x7F,
  // byte 0x83 yields 3.
  auto v = value(name, "", F::linear, at, 1);
  v.mask = mask;
  return v;
}
constexpr ValueSpec flag(std::string_view name, std::uint8_t at, std::uint8_t mask) {
  // Decodes to true when any mask bit is set in byte `at`, because raw_of masks the byte and
  // value_of compares the result with zero.
  auto v = value(name, "", F::bit, at, 1);
  v.mask = mask;
  return v;
}
constexpr ValueSpec labelled(std::string_view name, std::uint8_t at, std::span<const Label> labels) {
  // The raw byte is matched exactly against the labels with no mask, so a byte with two bits set
  // (0x03 in kFuelSystem) finds no label and decodes as unknown.
  auto v = value(name, "", F::enumeration, at, 1);
  v.labels = labels;
  return v;
}
// Support in byte B or C, completion in byte B (four bits up) or D.
constexpr ValueSpec monitor(std::string_view name, std::uint8_t at, std::uint8_t mask, std::uint8_t status_at,
                            std::uint8_t status_mask) {
  auto v = value(name, "", F::monitor, at, 1);
  v.mask = mask;
  v.status_at = status_at;
  v.status_mask = status_mask;
  return v;
}

// Exact-match labels for PID 03 bytes A and B; only zero and the single-bit values are listed.
constexpr Label kFuelSystem[] = {
    {0x00, "not present"},
    {0x01, "open loop: not yet warm"},
    {0x02, "closed loop"},
    {0x04, "open loop: engine load or fuel cut"},
    {0x08, "open loop: system failure"},
    {0x10, "closed loop: feedback fault"},
};
// Labels for PID 12; a zero byte is not listed and so decodes as unknown.
constexpr Label kSecondaryAir[] = {
    {0x01, "upstream"},
    {0x02, "downstream of catalytic converter"},
    {0x04, "from the outside atmosphere or off"},
    {0x08, "pump on for diagnosis"},
};
// Labels for PID 1C; the gaps in the numbering (14–16, 22, 27 and anything above 33) decode as
// unknown.
constexpr Label kObdStandards[] = {
    {1, "OBD-II (CARB)"},
    {2, "OBD (EPA)"},
    {3, "OBD and OBD-II"},
    {4, "OBD-I"},
    {5, "not OBD compliant"},
    {6, "EOBD"},
    {7, "EOBD and OBD-II"},
    {8, "EOBD and OBD"},
    {9, "EOBD, OBD and OBD-II"},
    {10, "JOBD"},
    {11, "JOBD and OBD-II"},
    {12, "JOBD and EOBD"},
    {13, "JOBD, EOBD and OBD-II"},
    {17, "Engine Manufacturer Diagnostics (EMD)"},
    {18, "EMD+"},
    {19, "Heavy Duty On-Board Diagnostics (child/partial)"},
    {20, "Heavy Duty On-Board Diagnostics"},
    {21, "World Wide Harmonized OBD"},
    {23, "Heavy Duty Euro OBD stage I without NOx control"},
    {24, "Heavy Duty Euro OBD stage I with NOx control"},
    {25, "Heavy Duty Euro OBD stage II without NOx control"},
    {26, "Heavy Duty Euro OBD stage II with NOx control"},
    {28, "Brazil OBD phase 1"},
    {29, "Brazil OBD phase 2"},
    {30, "Korean OBD"},
    {31, "India OBD I"},
    {32, "India OBD II"},
    {33, "Heavy Duty Euro OBD stage VI"},
};
constexpr Label kFuelTypes[] = {
    {0, "not available"},
    {1, "gasoline"},
    {2, "methanol"},
    {3, "ethanol"},
    {4, "diesel"},
    {5, "LPG"},
    {6, "CNG"},
    {7, "propane"},
    {8, "electric"},
    {9, "bifuel running gasoline"},
    {10, "bifuel running methanol"},
    {11, "bifuel running ethanol"},
    {12, "bifuel running LPG"},
    {13, "bifuel running CNG"},
    {14, "bifuel running propane"},
    {15, "bifuel running electricity"},
    {16, "bifuel running electric and combustion engine"},
    {17, "hybrid gasoline"},
    {18, "hybrid ethanol"},
    {19, "hybrid diesel"},
    {20, "hybrid electric"},
    {21, "hybrid running electric and combustion engine"},
    {22, "hybrid regenerative"},
    {23, "bifuel running diesel"},
};
constexpr Label kEmissionRequirements[] = {
    {0x0E, "heavy duty vehicles (Euro IV) B1"},
    {0x0F, "heavy duty vehicles (Euro V) B2"},
    {0x10, "heavy duty vehicles (EEV) C"},
};

// PID 01: the lamp, the code count and the monitors since the codes were cleared; PID 41 has the
// same monitors for this drive cycle (its byte A is reserved).
constexpr ValueSpec kMonitorStatus[] = {
    flag("Malfunction indicator lamp", 0, 0x80),
    masked("Stored trouble codes", 0, 0x7F),
    flag("Compression ignition", 1, 0x08),
    monitor("Misfire", 1, 0x01, 1, 0x10),
    monitor("Fuel system", 1, 0x02, 1, 0x20),
    monitor("Comprehensive components", 1, 0x04, 1, 0x40),
    monitor("Catalyst", 2, 0x01, 3, 0x01),
    monitor("Heated catalyst", 2, 0x02, 3, 0x02),
    monitor("Evaporative system", 2, 0x04, 3, 0x04),
    monitor("Secondary air system", 2, 0x08, 3, 0x08),
    monitor("A/C refrigerant", 2, 0x10, 3, 0x10),
    monitor("Oxygen sensor", 2, 0x20, 3, 0x20),
    monitor("Oxygen sensor heater", 2, 0x40, 3, 0x40),
    monitor("EGR system", 2, 0x80, 3, 0x80),
};
// Both values share kFuelSystem, one reading byte A and the other byte B of PID 03.
constexpr ValueSpec kFuelSystemStatus[] = {
    labelled("Fuel system 1", 0, kFuelSystem),
    labelled("Fuel system 2", 1, kFuelSystem),
};
// All eight flags read byte A, one bit each from the low bit up, so one byte yields eight
// booleans.
constexpr ValueSpec kOxygenSensorsTwoBanks[] = {
    flag("Bank 1 sensor 1", 0, 0x01), flag("Bank 1 sensor 2", 0, 0x02), flag("Bank 1 sensor 3", 0, 0x04),
    flag("Bank 1 sensor 4", 0, 0x08), flag("Bank 2 sensor 1", 0, 0x10), flag("Bank 2 sensor 2", 0, 0x20),
    flag("Bank 2 sensor 3", 0, 0x40), flag("Bank 2 sensor 4", 0, 0x80),
};
// Same byte and bits as kOxygenSensorsTwoBanks, with the bits named as four banks of two sensors.
constexpr ValueSpec kOxygenSensorsFourBanks[] = {
    flag("Bank 1 sensor 1", 0, 0x01), flag("Bank 1 sensor 2", 0, 0x02), flag("Bank 2 sensor 1", 0, 0x04),
    flag("Bank 2 sensor 2", 0, 0x08), flag("Bank 3 sensor 1", 0, 0x10), flag("Bank 3 sensor 2", 0, 0x20),
    flag("Bank 4 sensor 1", 0, 0x40), flag("Bank 4 sensor 2", 0, 0x80),
};
// Byte A at 0.005 V per count (0xC8 gives 1.0 V); byte B is decoded as a fuel trim.
constexpr ValueSpec kNarrowBand[] = {
    num("Voltage", "V", 0, 1, 0.005),
    trim("Short term fuel trim", 1),
};
// Two 2-byte values fill the 4 data bytes: the ratio from A–B and the voltage from C–D at 8/65536
// V per count, so 0x8000 gives 4 V.
constexpr ValueSpec kWideBandVoltage[] = {
    num("Equivalence ratio", "ratio", 0, 2, kRatio),
    num("Voltage", "V", 2, 2, 8.0 / 65536.0),
};
// Current from C–D with offset −128: 0x8000 (32768) / 256 − 128 = 0 mA, and 0x0000 gives −128 mA.
constexpr ValueSpec kWideBandCurrent[] = {
    num("Equivalence ratio", "ratio", 0, 2, kRatio),
    num("Current", "mA", 2, 2, 1.0 / 256.0, -128),
};
// One byte each from A to D; byte D counts tens of kPa, so 0x0A gives 100 kPa.
constexpr ValueSpec kMaximumValues[] = {
    num("Maximum equivalence ratio", "ratio", 0, 1, 1),
    num("Maximum oxygen sensor voltage", "V", 1, 1, 1),
    num("Maximum oxygen sensor current", "mA", 2, 1, 1),
    num("Maximum intake manifold absolute pressure", "kPa", 3, 1, 10),
};
// Byte A feeds the first named bank and byte B the second; the short and long term PIDs of the
// same banks share one array.
constexpr ValueSpec kSecondaryTrimBanks13[] = {trim("Bank 1", 0), trim("Bank 3", 1)};
constexpr ValueSpec kSecondaryTrimBanks24[] = {trim("Bank 2", 0), trim("Bank 4", 1)};
// Bytes A to E, one per point, each with offset −125, matching the 5-byte length of PID 64.
constexpr ValueSpec kTorquePoints[] = {
    torque("Idle", 0),           torque("Engine point 1", 1), torque("Engine point 2", 2),
    torque("Engine point 3", 3), torque("Engine point 4", 4),
};
// Byte A says which sensors exist; the flows come from B–C and D–E at 1/32 g/s, so 0x0140 (320)
// gives 10 g/s. With byte A 0x01, sensor B decodes to nothing.
constexpr ValueSpec kMassAirFlowSensors[] = {
    present_if(0x01, num("Sensor A", "g/s", 1, 2, 1.0 / 32.0)),
    present_if(0x02, num("Sensor B", "g/s", 3, 2, 1.0 / 32.0)),
};
// Presence bits in byte A, temperatures in bytes B and C.
constexpr ValueSpec kCoolantSensors[] = {present_if(0x01, temperature("Sensor 1", 1)),
                                         present_if(0x02, temperature("Sensor 2", 2))};
// Six presence bits 0x01–0x20 in byte A select temperatures in bytes B to G, which gives PID 68
// its 7-byte length.
constexpr ValueSpec kIntakeAirSensors[] = {
    present_if(0x01, temperature("Bank 1 sensor 1", 1)), present_if(0x02, temperature("Bank 1 sensor 2", 2)),
    present_if(0x04, temperature("Bank 1 sensor 3", 3)), present_if(0x08, temperature("Bank 2 sensor 1", 4)),
    present_if(0x10, temperature("Bank 2 sensor 2", 5)), present_if(0x20, temperature("Bank 2 sensor 3", 6)),
};

// Every bitmap PID shares this one value, the four data bytes as hex text; support_range is what
// turns the bits into PIDs.
constexpr ValueSpec kBitmap[] = {value("Supported PIDs", "", F::hex, 0, 4)};
constexpr ValueSpec kTroubleCode[] = {value("Trouble code", "", F::trouble_code, 0, 2)};
constexpr ValueSpec kLoad[] = {percent("Load")};
constexpr ValueSpec kCoolant[] = {temperature("Temperature", 0)};
constexpr ValueSpec kTrimValue[] = {trim("Fuel trim")};
// 3 kPa per count: 0x64 (100) gives 300 kPa.
constexpr ValueSpec kFuelPressure[] = {num("Pressure", "kPa", 0, 1, 3)};
constexpr ValueSpec kKpa[] = {num("Pressure", "kPa", 0, 1, 1)};
// Big-endian A–B at 0.25 rpm per count: 0x1AF8 (6904) gives 1726 rpm.
constexpr ValueSpec kRpm[] = {num("Speed", "rpm", 0, 2, 0.25)};
constexpr ValueSpec kSpeed[] = {num("Speed", "km/h", 0, 1, 1)};
// 0.5° per count from −64: 0x80 (128) gives 0° and 0x00 gives −64°.
constexpr ValueSpec kTiming[] = {num("Advance", "° before TDC", 0, 1, 0.5, -64)};
constexpr ValueSpec kTemperature[] = {temperature("Temperature", 0)};
// 0x01F4 (500) × 0.01 gives 5 g/s.
constexpr ValueSpec kMaf[] = {num("Flow", "g/s", 0, 2, 0.01)};
constexpr ValueSpec kPosition[] = {percent("Position")};
constexpr ValueSpec kSecondaryAirStatus[] = {labelled("Status", 0, kSecondaryAir)};
constexpr ValueSpec kStandards[] = {labelled("Standard", 0, kObdStandards)};
constexpr ValueSpec kAuxiliaryInput[] = {flag("Power take-off active", 0, 0x01)};
constexpr ValueSpec kSeconds[] = {num("Time", "s", 0, 2, 1)};
constexpr ValueSpec kKilometres[] = {num("Distance", "km", 0, 2, 1)};
// 0.079 kPa per count over two bytes: 0x03E8 (1000) gives 79 kPa.
constexpr ValueSpec kRailRelative[] = {num("Pressure", "kPa", 0, 2, 0.079)};
constexpr ValueSpec kTensOfKpa[] = {num("Pressure", "kPa", 0, 2, 10)};
constexpr ValueSpec kEgrCommand[] = {percent("Command")};
constexpr ValueSpec kEgrError[] = {trim("Error")};
constexpr ValueSpec kPurge[] = {percent("Command")};
constexpr ValueSpec kLevel[] = {percent("Level")};
constexpr ValueSpec kCount[] = {num("Count", "", 0, 1, 1)};
// Signed two bytes at 0.25 Pa: 0xFFFC reads as −4 and gives −1 Pa.
constexpr ValueSpec kVapourPressure[] = {signed_num("Pressure", "Pa", 0, 2, 0.25)};
// 0x1194 (4500) × 0.1 − 40 gives 410 °C.
constexpr ValueSpec kCatalyst[] = {num("Temperature", "°C", 0, 2, 0.1, -40)};
constexpr ValueSpec kVoltage[] = {num("Voltage", "V", 0, 2, 0.001)};
constexpr ValueSpec kAbsoluteLoad[] = {num("Load", "%", 0, 2, kPercent)};
constexpr ValueSpec kEquivalence[] = {num("Ratio", "ratio", 0, 2, kRatio)};
constexpr ValueSpec kMinutes[] = {num("Time", "min", 0, 2, 1)};
constexpr ValueSpec kMaxAirFlow[] = {num("Maximum flow", "g/s", 0, 1, 10)};
constexpr ValueSpec kFuelType[] = {labelled("Type", 0, kFuelTypes)};
constexpr ValueSpec kEthanol[] = {percent("Ethanol")};
// 1/200 kPa per count: 0xFFFF gives 327.675 kPa.
constexpr ValueSpec kAbsoluteVapour[] = {num("Pressure", "kPa", 0, 2, 1.0 / 200.0)};
constexpr ValueSpec kVapourPa[] = {signed_num("Pressure", "Pa", 0, 2, 1)};
// 1/128° per count from −210: 0x6900 (26880) gives 0°.
constexpr ValueSpec kInjection[] = {num("Timing", "°", 0, 2, 1.0 / 128.0, -210)};
constexpr ValueSpec kFuelRate[] = {num("Rate", "L/h", 0, 2, 0.05)};
constexpr ValueSpec kEmission[] = {labelled("Requirement", 0, kEmissionRequirements)};
constexpr ValueSpec kTorque[] = {torque("Torque")};
constexpr ValueSpec kReferenceTorque[] = {num("Torque", "Nm", 0, 2, 1)};
constexpr ValueSpec kLife[] = {percent("Remaining life")};

// Kept in ascending PID order and searched linearly by find_pid_spec, so order decides only how
// pid_table lists them; PIDs absent here, such as 65 and 69–7F, have no spec. `bytes` is the data
// length decode_pid callers must supply. The 0x41 entry drops the first two kMonitorStatus values
// (lamp and code count), so those two must stay first in that array.
constexpr PidSpec kTable[] = {
    {0x00, "PIDs supported 01-20", 4, kBitmap},
    {0x01, "Monitor status since trouble codes cleared", 4, kMonitorStatus},
    {0x02, "Trouble code of the freeze frame", 2, kTroubleCode},
    {0x03, "Fuel system status", 2, kFuelSystemStatus},
    {0x04, "Calculated engine load", 1, kLoad},
    {0x05, "Engine coolant temperature", 1, kCoolant},
    {0x06, "Short term fuel trim, bank 1", 1, kTrimValue},
    {0x07, "Long term fuel trim, bank 1", 1, kTrimValue},
    {0x08, "Short term fuel trim, bank 2", 1, kTrimValue},
    {0x09, "Long term fuel trim, bank 2", 1, kTrimValue},
    {0x0A, "Fuel pressure (gauge)", 1, kFuelPressure},
    {0x0B, "Intake manifold absolute pressure", 1, kKpa},
    {0x0C, "Engine speed", 2, kRpm},
    {0x0D, "Vehicle speed", 1, kSpeed},
    {0x0E, "Timing advance", 1, kTiming},
    {0x0F, "Intake air temperature", 1, kTemperature},
    {0x10, "Mass air flow rate", 2, kMaf},
    {0x11, "Throttle position", 1, kPosition},
    {0x12, "Commanded secondary air status", 1, kSecondaryAirStatus},
    {0x13, "Oxygen sensors present (2 banks)", 1, kOxygenSensorsTwoBanks},
    {0x14, "Oxygen sensor bank 1 sensor 1", 2, kNarrowBand},
    {0x15, "Oxygen sensor bank 1 sensor 2", 2, kNarrowBand},
    {0x16, "Oxygen sensor bank 1 sensor 3", 2, kNarrowBand},
    {0x17, "Oxygen sensor bank 1 sensor 4", 2, kNarrowBand},
    {0x18, "Oxygen sensor bank 2 sensor 1", 2, kNarrowBand},
    {0x19, "Oxygen sensor bank 2 sensor 2", 2, kNarrowBand},
    {0x1A, "Oxygen sensor bank 2 sensor 3", 2, kNarrowBand},
    {0x1B, "Oxygen sensor bank 2 sensor 4", 2, kNarrowBand},
    {0x1C, "OBD standard of the vehicle", 1, kStandards},
    {0x1D, "Oxygen sensors present (4 banks)", 1, kOxygenSensorsFourBanks},
    {0x1E, "Auxiliary input status", 1, kAuxiliaryInput},
    {0x1F, "Run time since engine start", 2, kSeconds},
    {0x20, "PIDs supported 21-40", 4, kBitmap},
    {0x21, "Distance travelled with the malfunction lamp on", 2, kKilometres},
    {0x22, "Fuel rail pressure (relative to manifold vacuum)", 2, kRailRelative},
    {0x23, "Fuel rail gauge pressure", 2, kTensOfKpa},
    {0x24, "Oxygen sensor 1 (wide band, voltage)", 4, kWideBandVoltage},
    {0x25, "Oxygen sensor 2 (wide band, voltage)", 4, kWideBandVoltage},
    {0x26, "Oxygen sensor 3 (wide band, voltage)", 4, kWideBandVoltage},
    {0x27, "Oxygen sensor 4 (wide band, voltage)", 4, kWideBandVoltage},
    {0x28, "Oxygen sensor 5 (wide band, voltage)", 4, kWideBandVoltage},
    {0x29, "Oxygen sensor 6 (wide band, voltage)", 4, kWideBandVoltage},
    {0x2A, "Oxygen sensor 7 (wide band, voltage)", 4, kWideBandVoltage},
    {0x2B, "Oxygen sensor 8 (wide band, voltage)", 4, kWideBandVoltage},
    {0x2C, "Commanded EGR", 1, kEgrCommand},
    {0x2D, "EGR error", 1, kEgrError},
    {0x2E, "Commanded evaporative purge", 1, kPurge},
    {0x2F, "Fuel tank level", 1, kLevel},
    {0x30, "Warm-ups since trouble codes cleared", 1, kCount},
    {0x31, "Distance travelled since trouble codes cleared", 2, kKilometres},
    {0x32, "Evaporative system vapour pressure", 2, kVapourPressure},
    {0x33, "Absolute barometric pressure", 1, kKpa},
    {0x34, "Oxygen sensor 1 (wide band, current)", 4, kWideBandCurrent},
    {0x35, "Oxygen sensor 2 (wide band, current)", 4, kWideBandCurrent},
    {0x36, "Oxygen sensor 3 (wide band, current)", 4, kWideBandCurrent},
    {0x37, "Oxygen sensor 4 (wide band, current)", 4, kWideBandCurrent},
    {0x38, "Oxygen sensor 5 (wide band, current)", 4, kWideBandCurrent},
    {0x39, "Oxygen sensor 6 (wide band, current)", 4, kWideBandCurrent},
    {0x3A, "Oxygen sensor 7 (wide band, current)", 4, kWideBandCurrent},
    {0x3B, "Oxygen sensor 8 (wide band, current)", 4, kWideBandCurrent},
    {0x3C, "Catalyst temperature, bank 1 sensor 1", 2, kCatalyst},
    {0x3D, "Catalyst temperature, bank 2 sensor 1", 2, kCatalyst},
    {0x3E, "Catalyst temperature, bank 1 sensor 2", 2, kCatalyst},
    {0x3F, "Catalyst temperature, bank 2 sensor 2", 2, kCatalyst},
    {0x40, "PIDs supported 41-60", 4, kBitmap},
    {0x41, "Monitor status this drive cycle", 4, std::span(kMonitorStatus).subspan(2)},
    {0x42, "Control module voltage", 2, kVoltage},
    {0x43, "Absolute load value", 2, kAbsoluteLoad},
    {0x44, "Commanded equivalence ratio", 2, kEquivalence},
    {0x45, "Relative throttle position", 1, kPosition},
    {0x46, "Ambient air temperature", 1, kTemperature},
    {0x47, "Absolute throttle position B", 1, kPosition},
    {0x48, "Absolute throttle position C", 1, kPosition},
    {0x49, "Accelerator pedal position D", 1, kPosition},
    {0x4A, "Accelerator pedal position E", 1, kPosition},
    {0x4B, "Accelerator pedal position F", 1, kPosition},
    {0x4C, "Commanded throttle actuator", 1, kPosition},
    {0x4D, "Time run with the malfunction lamp on", 2, kMinutes},
    {0x4E, "Time since trouble codes cleared", 2, kMinutes},
    {0x4F, "Maximum values of the equivalence ratio, oxygen sensor and manifold pressure", 4, kMaximumValues},
    {0x50, "Maximum air flow rate of the mass air flow sensor", 4, kMaxAirFlow},
    {0x51, "Fuel type", 1, kFuelType},
    {0x52, "Ethanol fuel", 1, kEthanol},
    {0x53, "Absolute evaporative system vapour pressure", 2, kAbsoluteVapour},
    {0x54, "Evaporative system vapour pressure", 2, kVapourPa},
    {0x55, "Short term secondary oxygen sensor trim, banks 1 and 3", 2, kSecondaryTrimBanks13},
    {0x56, "Long term secondary oxygen sensor trim, banks 1 and 3", 2, kSecondaryTrimBanks13},
    {0x57, "Short term secondary oxygen sensor trim, banks 2 and 4", 2, kSecondaryTrimBanks24},
    {0x58, "Long term secondary oxygen sensor trim, banks 2 and 4", 2, kSecondaryTrimBanks24},
    {0x59, "Fuel rail absolute pressure", 2, kTensOfKpa},
    {0x5A, "Relative accelerator pedal position", 1, kPosition},
    {0x5B, "Hybrid battery pack remaining life", 1, kLife},
    {0x5C, "Engine oil temperature", 1, kTemperature},
    {0x5D, "Fuel injection timing", 2, kInjection},
    {0x5E, "Engine fuel rate", 2, kFuelRate},
    {0x5F, "Emission requirements", 1, kEmission},
    {0x60, "PIDs supported 61-80", 4, kBitmap},
    {0x61, "Driver's demand engine torque", 1, kTorque},
    {0x62, "Actual engine torque", 1, kTorque},
    {0x63, "Engine reference torque", 2, kReferenceTorque},
    {0x64, "Engine torque data", 5, kTorquePoints},
    {0x66, "Mass air flow sensors", 5, kMassAirFlowSensors},
    {0x67, "Engine coolant temperature sensors", 3, kCoolantSensors},
    {0x68, "Intake air temperature sensors", 7, kIntakeAirSensors},
    {0x80, "PIDs supported 81-A0", 4, kBitmap},
    {0xA0, "PIDs supported A1-C0", 4, kBitmap},
    {0xC0, "PIDs supported C1-E0", 4, kBitmap},
    {0xE0, "PIDs supported E1-FF", 4, kBitmap},
};

// Builds a big-endian unsigned number from `size` bytes starting at `at`, then masks and shifts
// it: bytes 0x1A 0xF8 give 0x1A << 8 | 0xF8 = 6904. Sizes up to 4 fit the 32-bit result, and the
// bytes must exist in `data`.
std::uint32_t raw_of(const ValueSpec& v, std::span<const std::uint8_t> data) {
  std::uint32_t raw = 0;
  for (std::size_t i = 0; i < v.size; ++i) raw = raw << 8 | data[v.at + i];
  if (v.mask != 0) raw &= v.mask;
  return raw >> v.shift;
}

// The top two bits of A pick the letter, the next two bits the first digit, and the low nibble of
// A with all of B the last three hex digits: A 0x43 and B 0x00 give C, 0, then 300, the text
// C0300.
std::string trouble_code(std::uint8_t a, std::uint8_t b) {
  static constexpr std::string_view kLetters = "PCBU";
  std::string code{kLetters[a >> 6], static_cast<char>('0' + ((a >> 4) & 0x03))};
  // The top nibble of the first byte is cleared here, and substr(1) drops the leading character of
  // the two-byte text so only three digits follow.
  return code +
         util::hex_compact(std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(a & 0x0F), b}).substr(1);
}

// Dispatches on the formula; every case except trouble_code and hex works on raw_of's masked
// number, and those two read the bytes directly.
DecodedValue value_of(const ValueSpec& v, std::span<const std::uint8_t> data) {
  // An absent sensor gives monostate before its own bytes are read, so decode_pid still lists it
  // with its name and unit but no value.
  if (v.present_bit != 0 && (data[0] & v.present_bit) == 0) return std::monostate{};
  const auto raw = raw_of(v, data);
  switch (v.formula) {
    case F::linear:
      return raw * v.scale + v.offset;
    case F::signed_linear: {
      // The sign is the top bit of the `size`-byte field: for 2 bytes, raw 0xFFFC (65532) is at
      // least 32768, so the value is 65532 − 65536 = −4.
      const unsigned bits = 8u * v.size;
      const std::int64_t value = raw >= (1u << (bits - 1))
                                     ? static_cast<std::int64_t>(raw) - (std::int64_t{1} << bits)
                                     : static_cast<std::int64_t>(raw);
      return static_cast<double>(value) * v.scale + v.offset;
    }
    case F::bit:
      return raw != 0;
    case F::enumeration: {
      // Exact match on the raw value; the first label carrying that value wins.
      const auto label = std::ranges::find(v.labels, raw, &Label::raw);
      if (label != v.labels.end()) return std::string(label->text);
      // An unlisted raw value keeps its number visible as hex inside the text rather than failing
      // the decode.
      return "unknown (" + util::hex_compact(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(raw)}) +
             ")";
    }
    case F::monitor:
      // `raw` is byte `at` masked with the support bit, so 0 means the module does not support the
      // monitor; otherwise the status bit decides, set meaning incomplete.
      if (raw == 0) return std::string("not_supported");
      return std::string((data[v.status_at] & v.status_mask) != 0 ? "incomplete" : "complete");
    case F::trouble_code:
      return trouble_code(data[v.at], data[v.at + 1]);
    case F::hex:
      return util::hex_compact(data.subspan(v.at, v.size));
  }
  // Reached only for a Formula value outside the listed cases.
  return std::monostate{};
}

}  // namespace

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const PidSpec> pid_table() {
  return kTable;
}

// Linear search over kTable; a PID missing from the table, such as 0x65, gives nullptr.
const PidSpec* find_pid_spec(std::uint8_t pid) {
  const auto found = std::ranges::find(kTable, pid, &PidSpec::pid);
  return found == std::end(kTable) ? nullptr : &*found;
}

// One PidValue per ValueSpec in table order, with name and unit copied into owned strings; `data`
// holds the bytes after the PID echo, with byte A at index 0.
std::vector<PidValue> decode_pid(const PidSpec& spec, std::span<const std::uint8_t> data) {
  std::vector<PidValue> out;
  out.reserve(spec.values.size());
  for (const auto& v : spec.values)
    out.push_back({std::string(v.name), std::string(v.unit), value_of(v, data)});
  return out;
}

// Keeps first-seen order and skips empty units and repeats: kNarrowBand gives "V, %",
// kTorquePoints gives "%", and a PID of only flags gives an empty string.
std::string pid_unit(const PidSpec& spec) {
  std::vector<std::string_view> units;
  for (const auto& v : spec.values) {
    if (!v.unit.empty() && std::ranges::find(units, v.unit) == units.end()) units.push_back(v.unit);
  }
  std::string out;
  for (const auto unit : units) out += (out.empty() ? "" : ", ") + std::string(unit);
  return out;
}

// Offset 1 is the high bit of the first mask byte and offset 32 the low bit of the fourth. For
// base 0x00 and first byte 0xBE, PIDs 01 and 03–07 are listed. Offset 0x20 names the next bitmap
// PID, which goes into `next` instead of the list.
SupportRange support_range(std::uint8_t base, std::span<const std::uint8_t> mask) {
  SupportRange range;
  // A mask shorter than four bytes ends the loop after its last byte instead of reading past it.
  for (unsigned offset = 1; offset <= 0x20 && (offset - 1) / 8 < mask.size(); ++offset) {
    if ((mask[(offset - 1) / 8] & (0x80 >> ((offset - 1) % 8))) == 0) continue;
    const auto pid = static_cast<std::uint8_t>(base + offset);
    if (offset == 0x20) {
      // For base 0xE0, base + 0x20 would wrap to 0x00, so no next bitmap is reported.
      range.next = base < 0xE0;
    } else {
      range.pids.push_back(pid);
    }
  }
  return range;
}

}  // namespace kestrune::obd::diagnostics
