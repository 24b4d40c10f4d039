// Module discovery, vehicle identity and Ford manufacturer values: the decoders, and the
// sample answers the commands give while no adapter is connected.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "main/dispatcher.hpp"
#include "obd/diagnostics/engine.hpp"
#include "obd/vehicle/identification.hpp"
#include "support/run_async.hpp"

namespace kestrune::obd::diagnostics {
namespace {

using elm327::ELM327Adapter;
using vehicle::VinIdentity;
using Lines = std::vector<std::string>;

// The lines an ELM327 prints, headers off, for a message longer than one frame: the byte
// count, then the first frame's six bytes and seven per following frame, the last padded.
Lines multi_frame(const std::vector<std::uint8_t>& message) {
  // The count line is three upper-case hex digits, so a 35-byte message prints as 023.
  char count[8];
  std::snprintf(count, sizeof count, "%03zX", message.size());
  Lines lines{count};
  std::size_t at = 0;
  // Frames continue until every byte is placed; a 10-byte message makes one frame of six and one
  // of four bytes plus three 0xAA pads.
  for (std::size_t frame = 0; at < message.size(); ++frame) {
    const std::size_t size = frame == 0 ? 6 : 7;
    std::string line;
    for (std::size_t i = 0; i < size; ++i, ++at) {
      char byte[4];
      std::snprintf(byte, sizeof byte, "%02X", at < message.size() ? message[at] : 0xAA);
      line += (i ? " " : "") + std::string(byte);
    }
    lines.push_back(line);
  }
  return lines;
}

// Head bytes followed by the characters of text as bytes, so an answer prefix and its printable
// payload can be written together.
std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> head, std::string_view text = {}) {
  std::vector<std::uint8_t> out(head);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Names are looked up by the exact address text; a lower-case or unlisted address falls back to
// Module 0x followed by the address as given.
TEST(ModuleNames, ExactCaseSensitiveMatch) {
  EXPECT_EQ(get_module_name("7E0"), "PCM - Powertrain Control Module");
  EXPECT_EQ(get_module_name("7C4"), "TCCM - Transfer Case Control Module");
  EXPECT_EQ(get_module_name("7e0"), "Module 0x7e0");
  EXPECT_EQ(get_module_name("7B0"), "Module 0x7B0");
}

TEST(EngineVinDecoding, Table) {
  struct Case {
    std::string vin;
    std::optional<VINDecoded> decoded;
  };
  // A VIN must be exactly 17 bytes of ASCII: 16 or 18 characters, or 17 bytes holding a two-byte
  // UTF-8 character, give nothing. Unlisted codes still decode: an unlisted engine or plant code
  // is named by its character, an unlisted model reads Unknown Model, and a year it cannot read is
  // 0.
  const std::vector<Case> cases = {
      {"1FTFW1E50PFA12345", VINDecoded{2023, "Ford", "F-150", "3.5L PowerBoost Hybrid", "Dearborn, MI"}},
      {"2FMFK4J90LBA00001", VINDecoded{2020, "Ford (Canada)", "F-250/350", "Engine Code: 9", "Plant: B"}},
      {"1L1MN5K3XYX00001", std::nullopt},    // 16 characters
      {"1L1MN5K3XYXR000012", std::nullopt},  // 18 characters
      {"1L1MN5K3XUR000012", VINDecoded{0, "Lincoln", "Explorer", "5.0L Coyote V8", "Hermosillo, Mexico"}},
      {"3FAZZ5W219T000001", VINDecoded{0, "Ford", "Unknown Model", "3.5L EcoBoost V6", "Oakville, Ontario"}},
      {"1FT\xC3\xA9W1E50PFA1234", std::nullopt},  // 17 bytes, not ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vin);
    EXPECT_EQ(DiagnosticsEngine::decode_vin(c.vin), c.decoded);
  }
}

TEST(AdapterVinDecoding, MakeYearModelAndUnknownModelNotice) {
  struct Case {
    std::string vin;
    VinIdentity identity;
    bool notice;
  };
  // Here every field is optional and an unknown one stays empty. In these rows the notice appears
  // exactly where make and year are known and the model is not, so the U year and the WF0 maker
  // stay silent, and a 15-character VIN gives nothing at all.
  const std::vector<Case> cases = {
      {"1FA6P8CF0N5100001", {"Ford", 2022, "Mustang GT"}, false},
      {"1FA6P4CF0N5100001", {"Ford", 2022, "Mustang"}, false},
      {"1FTEW1E50PFA12345", {"Ford", 2023, "F-150"}, false},
      {"1FDUF5GT9BEA00001", {"Ford", 2011, "F-450/F-550"}, false},
      {"3FMTK3SU5MMA00001", {"Ford Mexico", 2021, "Mustang Mach-E"}, false},
      {"2FMDK4KC9DBA00001", {"Ford Canada", 2013, "Edge"}, false},
      {"1FCZZ1E509FA12345", {"Ford", 2009, std::nullopt}, true},
      {"1FTZZ1E50PFA12345", {"Ford", 2023, std::nullopt}, true},
      {"1FTZZ1E50UFA12345", {"Ford", std::nullopt, std::nullopt}, false},  // no year, no notice
      {"WF0ZZ1E50PFA12345", {std::nullopt, 2023, std::nullopt}, false},
      {"1FA6P8CF0N51000", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vin);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vehicle::decode_vin(c.vin), c.identity);
    util::standard_error().flush(test::AsyncRuntime::kOutputWait);  // written by its own thread
    const auto err = testing::internal::GetCapturedStderr();
    if (c.notice) {
      // The notice names the five characters after the three-character maker code, positions 4 to
      // 8, as VDS.
      EXPECT_EQ(err, "[VIN] Unknown Ford model: VDS=" + c.vin.substr(3, 5) +
                         " year=" + std::to_string(*c.identity.year) + "\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// The count is byte A of the PID 01 answer with bit 7 cleared: 0x83 gives 3, 0xFF gives 127, 0x85
// under headers gives 5. An answer for another PID, unreadable or short bytes, and no lines all
// give 0.
TEST(ScanAnswers, StoredCodeCountFromMonitorStatus) {
  // Bit 7 of A is the malfunction lamp, not part of the count.
  const std::vector<std::pair<Lines, std::uint32_t>> cases = {
      {{"41 01 83 07 65 04"}, 3},
      {{"41 01 00 07 65 04"}, 0},
      {{"41 01 FF"}, 127},
      {{"41 00 83 07 65 04"}, 0},
      {{"41 01 ZZ 07"}, 0},
      {{"41 01 8"}, 0},
      {{"7E8 06 41 01 85 07 65 04"}, 5},  // headers on
      {{}, 0},
  };
  for (const auto& [lines, count] : cases) {
    EXPECT_EQ(DiagnosticsEngine::dtc_count_from(elm327::assemble_messages(lines)), count)
        << testing::PrintToString(lines);
  }
}

Lines calibration_ids(const Lines& lines) {
  return DiagnosticsEngine::calibration_ids_from(elm327::assemble_messages(lines));
}

// The prefix is the service and identifier bytes the text must follow; an answer under another
// prefix yields nothing.
std::optional<std::string> printable_text(const Lines& lines, std::initializer_list<std::uint8_t> prefix) {
  return DiagnosticsEngine::printable_text_from(elm327::assemble_messages(lines),
                                                std::span<const std::uint8_t>(prefix.begin(), prefix.size()));
}

// The data of the valid 49 04 lines is joined before splitting at zeros: 41 42 00 00 43 and 44 00
// 00 give AB and CD, the 43 and 44 meeting across the two lines.
TEST(Mode09Answers, CalibrationIdentifiers) {
  // Two identifiers separated by zeros; trailing zeros add nothing; bad lines and other
  // answers are skipped.
  EXPECT_EQ(calibration_ids({"49 04 01 41 42 00 00 43", "49 04 02 44 00 00", "49 04", "49 04 01 4",
                             "49 04 01 ZZ 45", "49 0A 01 46 47"}),
            (Lines{"AB", "CD"}));
  // A long answer keeps every byte of every frame: 16-byte identifiers padded with zeros.
  auto message = bytes({0x49, 0x04, 0x02}, "NL3A-14C204-AUF");
  // The first identifier is 15 characters, so one zero pads it to 16, and the second's two
  // trailing zeros do the same; 3 + 16 + 16 makes 35 bytes in all.
  message.push_back(0);
  message.insert(message.end(), {'N', 'L', '3', 'P', '-', '1', '4', 'C', '3', '3', '6', '-', 'A', 'D', 0, 0});
  EXPECT_EQ(calibration_ids(multi_frame(message)), (Lines{"NL3A-14C204-AUF", "NL3P-14C336-AD"}));
  EXPECT_EQ(calibration_ids({"NO DATA"}), Lines{});
}

TEST(Mode09Answers, PrintableTextOfLongAndShortAnswers) {
  // Non-printable bytes, the NUL and 0x01 here, are dropped and trailing spaces trimmed, leaving
  // ECM-EngineControl; the 01 after the prefix goes the same way.
  auto name = bytes({0x49, 0x0A, 0x01}, std::string_view("ECM\0-EngineControl\x01  ", 21));
  EXPECT_EQ(printable_text(multi_frame(name), {0x49, 0x0A}), "ECM-EngineControl");
  EXPECT_EQ(printable_text(multi_frame(bytes({0x62, 0xF1, 0x89}, "NL3T-14C204-AUF")), {0x62, 0xF1, 0x89}),
            "NL3T-14C204-AUF");
  // More than sixteen frames: the frame indices wrap from F to 0.
  const std::string long_text(120, 'K');
  // 3 prefix bytes plus 120 characters fill one six-byte frame and 17 more, 19 lines with the
  // count.
  auto long_lines = multi_frame(bytes({0x62, 0xF1, 0x89}, long_text));
  ASSERT_GT(long_lines.size(), 17u);
  // Line i gets the index (i - 1) mod 16 and a colon, so the seventeenth frame reads 0: again
  // after F:.
  for (std::size_t i = 1; i < long_lines.size(); ++i)
    long_lines[i] = std::string(1, "0123456789ABCDEF"[(i - 1) % 16]) + ": " + long_lines[i];
  EXPECT_EQ(printable_text(long_lines, {0x62, 0xF1, 0x89}), long_text);
  // Leading and trailing spaces and the NUL drop out, leaving A3; with nothing printable left, or
  // too few bytes for the prefix, there is no text.
  EXPECT_EQ(printable_text({"62 F1 8C 20 41 33 00 20"}, {0x62, 0xF1, 0x8C}), "A3");
  EXPECT_EQ(printable_text({"62 F1 8C 00 20", "62 F1"}, {0x62, 0xF1, 0x8C}), std::nullopt);
  EXPECT_EQ(printable_text({"62 F1 87 41 42"}, {0x62, 0xF1, 0x8C}), std::nullopt);  // another identifier
}

TEST(SoftwareAnswers, ManufacturingDateIsBcd) {
  // Each of the three bytes holds two decimal digits, year within the century first; a short line
  // or a non-decimal nibble such as 2G is passed over for the next answer, and a refusal gives
  // nothing.
  const std::vector<std::pair<Lines, std::optional<std::string>>> cases = {
      {{"62 F1 8B 23 11 05"}, "2023-11-05"},
      {{"62 F1 8B 09 01 02"}, "2009-01-02"},
      {{"62 F1 8B 23 11", "62 F1 8B 2G 11 05", "62 F1 8B 19 12 31"}, "2019-12-31"},
      {{"7F 22 31"}, std::nullopt},
  };
  for (const auto& [lines, date] : cases) {
    EXPECT_EQ(DiagnosticsEngine::manufacturing_date_from(elm327::assemble_messages(lines)), date)
        << testing::PrintToString(lines);
  }
}

TEST(FordValues, Mode22BytesAndWords) {
  struct Case {
    Lines lines;
    std::string request;
    std::size_t bytes;
    std::optional<double> value;  // nothing: a NoData error
  };
  // The value is the data bytes after 62 and the two identifier bytes, big-endian: 08 E8 is 2280.
  // Too few data bytes, bad hex, the identifier of another request or no lines all end in the
  // NoData error naming the module.
  const std::vector<Case> cases = {
      {{"62 40 01 7A"}, "224001", 1, 0x7A},
      {{"62 40 A3 08 E8"}, "2240A3", 2, 2280},
      {{"62 40 A3 00 00"}, "2240A3", 2, 0},
      {{"7E8 05 62 40 A3 08 E8"}, "2240A3", 2, 2280},  // headers on
      {{"62 40 A3 08"}, "2240A3", 2, std::nullopt},    // one data byte where two are needed
      {{"62 40 01"}, "224001", 1, std::nullopt},
      {{"62 40 01 XY"}, "224001", 1, std::nullopt},
      {{"62 40 02 7A"}, "224001", 1, std::nullopt},  // the answer of another identifier
      {{}, "224001", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    const auto read =
        DiagnosticsEngine::mode22_value(elm327::assemble_messages(c.lines), c.request, c.bytes, "7E0");
    if (c.value) {
      EXPECT_EQ(read, *c.value);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), OBDError::Kind::NoData);
      EXPECT_EQ(read.error().message(), "No data received from module 7E0");
    }
  }
}

TEST(FordValues, ModesAndBoost) {
  // Only the five exact bytes 0x10, 0x20, 0x30, 0x40 and 0x50 name a mode; 0x25 and a missing byte
  // are unknown.
  EXPECT_EQ(DiagnosticsEngine::transfer_case_mode_from(0x10), TransferCaseMode::two_high);
  EXPECT_EQ(DiagnosticsEngine::transfer_case_mode_from(0x20), TransferCaseMode::four_auto);
  EXPECT_EQ(DiagnosticsEngine::transfer_case_mode_from(0x30), TransferCaseMode::four_high);
  EXPECT_EQ(DiagnosticsEngine::transfer_case_mode_from(0x40), TransferCaseMode::four_low);
  EXPECT_EQ(DiagnosticsEngine::transfer_case_mode_from(0x50), TransferCaseMode::neutral);
  EXPECT_EQ(DiagnosticsEngine::transfer_case_mode_from(0x25), TransferCaseMode::unknown);
  EXPECT_EQ(DiagnosticsEngine::transfer_case_mode_from(std::nullopt), TransferCaseMode::unknown);
  EXPECT_EQ(DiagnosticsEngine::exhaust_valve_state_from(0), ExhaustValveState::closed);
  EXPECT_EQ(DiagnosticsEngine::exhaust_valve_state_from(1), ExhaustValveState::open);
  EXPECT_EQ(DiagnosticsEngine::exhaust_valve_state_from(2), ExhaustValveState::unknown);
  EXPECT_EQ(DiagnosticsEngine::exhaust_valve_state_from(std::nullopt), ExhaustValveState::unknown);

  // Boost is the pressure above 101.325 kPa at 0.14504 psi per kPa: 101.5 kPa gives 0.175 ×
  // 0.14504, and at or below 101.325 it is 0.
  EXPECT_NEAR(DiagnosticsEngine::boost_psi_from_kpa(1015 * 0.1), 0.175 * 0.14504, 1e-9);
  EXPECT_EQ(DiagnosticsEngine::boost_psi_from_kpa(100.0), 0.0);
  EXPECT_EQ(DiagnosticsEngine::boost_psi_from_kpa(101.325), 0.0);
}

// The commands while no adapter is connected.
class Disconnected : public testing::Test {
 protected:
  // Dispatches one command, blocks on the promise until the runtime's threads deliver its result,
  // then flushes the standard streams so any trace it printed reaches a capture.
  CommandResult call(const std::string& name, Json args = Json::object()) {
    std::promise<CommandResult> answered;
    EXPECT_TRUE(dispatcher_.dispatch(name, std::move(args),
                                     [&](CommandResult r) { answered.set_value(std::move(r)); }));
    auto result = answered.get_future().get();
    util::flush_standard_streams(test::AsyncRuntime::kOutputWait);  // the trace it printed is written out
    return result;
  }

  test::AsyncRuntime runtime_{2};
  // Declared after runtime_, so the dispatcher is built from the runtime's executor once it exists
  // and destroyed before it.
  Dispatcher dispatcher_{runtime_.executor(), make_app_state(runtime_.executor())};
};

TEST_F(Disconnected, ScanAndVehicleInformation) {
  const auto scan = call("scan_modules");
  ASSERT_TRUE(scan) << scan.error();
  // Ten sample modules come back, each with its address and status in this fixed order.
  ASSERT_EQ(scan->size(), 10u);
  EXPECT_EQ((*scan)[0].dump(),
            R"({"address":"7E0","name":"PCM - Powertrain Control Module","protocol":"ISO 15765-4 CAN",)"
            R"("status":"fault","dtc_count":2,"firmware_version":"KL3T-14C204-AUF"})");
  Lines order;
  for (const auto& m : *scan)
    order.push_back(m["address"].get<std::string>() + m["status"].get<std::string>());
  EXPECT_EQ(order, (Lines{"7E0fault", "7E1ok", "726fault", "760ok", "720ok", "737ok", "727ok", "7D0fault",
                          "730ok", "764ok"}));

  EXPECT_EQ(call("read_vehicle_info")->dump(),
            R"({"vin":"1FTFW1E50PFA12345","calibration_ids":["NL3T-14C204-AUF","NL3P-14C336-AD",)"
            R"("NL3T-14G370-BE"],"ecu_name":"Ford Motor Company - PCM","vin_decoded":{"year":2023,)"
            R"("make":"Ford","model":"F-150","engine":"3.5L PowerBoost Hybrid","plant":"Dearborn, MI"}})");

  // The sample answer reports itself on standard output, so the capture spans this call only.
  testing::internal::CaptureStdout();
  const auto vehicle = call("detect_vehicle");
  const auto trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      vehicle->dump(),
      R"({"vin":"1FTFW1E84NFC12345","year":2023,"make":"Ford","model":"F-150","modules":[)"
      R"({"id":"7E0","name":"PCM","description":"Powertrain Control Module","bus":"HS-CAN","present":true},)"
      R"({"id":"7E1","name":"TCM","description":"Transmission Control Module","bus":"HS-CAN","present":true},)"
      R"({"id":"726","name":"BCM","description":"Body Control Module","bus":"MS-CAN","present":true},)"
      R"({"id":"720","name":"IPC","description":"Instrument Panel Cluster","bus":"MS-CAN","present":true},)"
      R"({"id":"760","name":"ABS","description":"Anti-Lock Brake System","bus":"HS-CAN","present":true}]})");
  EXPECT_NE(trace.find("[ELM327] Demo mode: returning mock vehicle data"), std::string::npos);
}

TEST_F(Disconnected, SoftwareInformationByAddress) {
  EXPECT_EQ(call("read_ecu_software_info", {{"moduleAddress", "7E0"}})->dump(),
            R"({"module_address":"7E0","module_name":"PCM - Powertrain Control Module",)"
            R"("software_part_number":"NL3T-14C204-AUF","hardware_part_number":"NL3T-14C204-AA",)"
            R"("manufacturing_date":"2023-11-05","serial_number":null,"responded":true})");
  // A listed address that gives no answer still has its name, with every read value null and
  // responded false.
  EXPECT_EQ(call("read_ecu_software_info", {{"moduleAddress", "7A0"}})->dump(),
            R"({"module_address":"7A0","module_name":"TPMS - Tire Pressure Monitoring",)"
            R"("software_part_number":null,"hardware_part_number":null,"manufacturing_date":null,)"
            R"("serial_number":null,"responded":false})");
  // Addresses are matched as given: lower case is another, unknown module.
  const auto lower = call("read_ecu_software_info", {{"moduleAddress", "7e1"}});
  EXPECT_EQ((*lower)["module_name"], "Module 0x7e1");
  EXPECT_EQ((*lower)["responded"], false);
  EXPECT_FALSE(call("read_ecu_software_info"));
}

TEST_F(Disconnected, FordExtendedSample) {
  // The timestamp is the current time in milliseconds, so it is checked only against a time taken
  // before the call, then removed so the rest compares exactly.
  const auto before = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  auto data = call("read_ford_extended");
  ASSERT_TRUE(data) << data.error();
  EXPECT_GE((*data)["timestamp_ms"].get<std::uint64_t>(), before);
  data->erase("timestamp_ms");
  // 103.1 kPa is 1.775 above 101.325, which gives about 0.257 psi, shown as 0.26.
  EXPECT_EQ(data->dump(),
            R"({"trans_fluid_temp":82.0,"trans_fluid_temp_raw":82.0,"torque_actual":380.0,)"
            R"("torque_request":395.0,"transfer_case_mode":"4A","boost_pressure_kpa":103.1,)"
            R"("boost_pressure_psi":0.26,"hv_battery_soc":67.4,"hv_battery_temp":28.5,)"
            R"("hv_battery_voltage":408.2,"exhaust_valve_state":"CLOSED","rear_axle_temp":55.0})");
}

}  // namespace
}  // namespace kestrune::obd::diagnostics
