// Which modules answer, what the vehicle is, and what software a module carries.
#include <algorithm>
#include <array>

#include "obd/diagnostics/engine.hpp"
#include "obd/elm327/response.hpp"
#include "obd/uds/services.hpp"
#include "obd/vehicle/identification.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

// The one module address that every mode 09 request of read_mode09_pid is sent to.
constexpr std::string_view kPowertrain = "7E0";
// Three bytes open every positive answer here: 62 + identifier, or 49 + item + item count.
constexpr std::size_t kEchoBytes = 3;
// The first two bytes of the positive answer to mode 09 item 04. payloads matches them as a prefix
// and still drops the third byte as echo.
constexpr std::array<std::uint8_t, 2> kCalibrationAnswer = {0x49, 0x04};
// The same for item 0A, whose data read_vehicle_info reads as printable text.
constexpr std::array<std::uint8_t, 2> kEcuNameAnswer = {0x49, 0x0A};
// The module identifiers of ISO 14229: part numbers, manufacturing date, serial number.
constexpr std::string_view kSoftwarePartDid = "F189";
constexpr std::string_view kHardwarePartDid = "F187";
constexpr std::string_view kManufacturingDateDid = "F18B";
constexpr std::string_view kSerialNumberDid = "F18C";
// Attempt counts passed to request_module. Each mode 09 item gets two tries. Each identifier read
// of read_ecu_software_info, the date included, gets three.
constexpr unsigned kMode09Attempts = 2;
constexpr unsigned kTextDidAttempts = 3;

// A module that is there answers within its response deadline (50 ms under ISO 14229, a little
// more on a busy bus). The scan's presence requests have the adapter wait about 100 ms for it
// (25 x 4.096 ms) instead of its usual 205 ms, the cost of every address nobody answers; the
// usual time-out, the adapter's own default that the initialisation leaves, comes back after.
constexpr std::string_view kPresenceTimeout = "ATST19";
// Sent only if the short time-out was accepted, with up to kRestoreAttempts tries. A failure is
// only traced and leaves the short wait in place.
constexpr std::string_view kNormalTimeout = "ATST32";
constexpr unsigned kRestoreAttempts = 3;

// Printable ASCII from space to tilde. Text answers keep only these bytes, so padding and control
// bytes drop out.
bool printable(std::uint8_t b) {
  return b >= 0x20 && b <= 0x7E;
}

// A text that is empty or only whitespace after util::trim gives nullopt, so an answer of blanks
// counts as no value.
std::optional<std::string> non_empty(std::string_view text) {
  const auto trimmed = util::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Packed BCD, tens in the high nibble: 0x23 gives 2 * 10 + 3 = 23.
int bcd(std::uint8_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}

// Pads to two digits: 5 gives "05", while 12 stays "12".
std::string two_digits(int n) {
  return n < 10 ? "0" + std::to_string(n) : std::to_string(n);
}

// The data after the echo of each message that begins with `prefix`, in the order they came.
std::vector<std::span<const std::uint8_t>> payloads(const elm327::AssembledAnswer& answer,
                                                    std::span<const std::uint8_t> prefix) {
  std::vector<std::span<const std::uint8_t>> out;
  for (const auto& message : answer.messages) {
    const std::span<const std::uint8_t> bytes(message.bytes);
    // Skips any message with no data after its three echo bytes, and any message that does not
    // start with `prefix`.
    if (bytes.size() <= kEchoBytes ||
        !std::ranges::equal(bytes.first(std::min(prefix.size(), bytes.size())), prefix))
      continue;
    // The first three bytes are always cut, whatever the prefix's length. With a two-byte mode 09
    // prefix, the third byte cut is the item count.
    out.push_back(bytes.subspan(kEchoBytes));
  }
  return out;
}

}  // namespace

std::uint32_t DiagnosticsEngine::dtc_count_from(const elm327::AssembledAnswer& answer) {
  // The answer to mode 01 PID 01. Byte 2 is the first data byte after the echo. With no such
  // message, or a shorter one, the count is zero. For example, 0x83 gives 3 codes, with the lamp
  // bit dropped.
  const auto* status = answer.find({0x41, 0x01});
  if (status == nullptr || status->bytes.size() < 3) return 0;
  // Bit 7 is the malfunction indicator lamp, not part of the count.
  return status->bytes[2] & 0x7F;
}

std::vector<std::string> DiagnosticsEngine::calibration_ids_from(const elm327::AssembledAnswer& answer) {
  std::vector<std::string> ids;
  std::string current;
  // The text runs on across messages, so an ID whose zero byte is missing joins the next message's
  // start. Non-zero bytes that are not printable are dropped.
  for (const auto payload : payloads(answer, kCalibrationAnswer)) {
    for (const auto b : payload) {
      if (b == 0) {
        // Zero bytes end an ID. A run of zeros used as padding pushes nothing, because `current`
        // is already empty: "AB\0\0CD" gives "AB" and "CD".
        if (!current.empty()) ids.push_back(std::exchange(current, {}));
      } else if (printable(b)) {
        current.push_back(static_cast<char>(b));
      }
    }
  }
  // The last ID needs no closing zero byte.
  if (!current.empty()) ids.push_back(std::move(current));
  return ids;
}

std::optional<std::string> DiagnosticsEngine::printable_text_from(const elm327::AssembledAnswer& answer,
                                                                  std::span<const std::uint8_t> prefix) {
  std::string text;
  // The printable bytes of every matching message are joined into one string. Messages with
  // another prefix add nothing.
  for (const auto payload : payloads(answer, prefix)) {
    for (const auto b : payload) {
      if (printable(b)) text.push_back(static_cast<char>(b));
    }
  }
  return non_empty(text);
}

std::optional<std::string> DiagnosticsEngine::manufacturing_date_from(const elm327::AssembledAnswer& answer) {
  const auto echo = uds::read_data_echo(kManufacturingDateDid);
  for (const auto payload : payloads(answer, *echo)) {
    // Answers with fewer than three data bytes are passed over, and the first with three gives the
    // date. For example, 23 11 05 gives "2023-11-05": the year is 2000 plus the first byte.
    if (payload.size() < 3) continue;
    return std::to_string(2000 + bcd(payload[0])) + "-" + two_digits(bcd(payload[1])) + "-" +
           two_digits(bcd(payload[2]));
  }
  return std::nullopt;
}

std::optional<VINDecoded> DiagnosticsEngine::decode_vin(std::string_view vin) {
  // Anything but 17 characters, or any byte from 0x80 up, gives no decoding at all. The fixed
  // indexes below rely on this length.
  if (vin.size() != 17 ||
      !std::ranges::all_of(vin, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  VINDecoded out;

  static constexpr std::string_view kYears = "ABCDEFGHJKLMNPRSTVWXY";
  // Index 9 is the year letter, and its place in kYears is added to 2010. For the sample VIN, 'P'
  // sits at 13, giving 2023. A digit or an unlisted letter leaves the year unset.
  if (const auto at = kYears.find(vin[9]); at != std::string_view::npos) {
    out.year = static_cast<std::uint32_t>(2010 + at);
  }

  // The first three characters; any prefix not listed falls to the last branch's make.
  const auto wmi = vin.substr(0, 3);
  if (wmi == "2FM" || wmi == "2FA") {
    out.make = "Ford (Canada)";
  } else if (wmi == "1L1") {
    out.make = "Lincoln";
  } else {
    out.make = "Ford";
  }

  // Characters at indexes 3 and 4, "FW" for the sample VIN. The last matching row wins, and an
  // unlisted pair keeps "Unknown Model".
  const auto series = vin.substr(3, 2);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kModels{{
      {"FW", "F-150"},
      {"FT", "F-150"},
      {"FM", "Explorer"},
      {"MN", "Explorer"},
      {"FA", "Mustang"},
      {"FD", "Bronco"},
      {"FB", "Edge"},
      {"FC", "Escape"},
      {"FJ", "Transit"},
      {"FK", "F-250/350"},
  }};
  out.model = "Unknown Model";
  for (const auto& [code, model] : kModels) {
    if (code == series) out.model = model;
  }

  static constexpr std::array<std::pair<char, std::string_view>, 7> kEngines{{
      {'1', "2.7L EcoBoost V6"},
      {'2', "3.5L EcoBoost V6"},
      {'3', "5.0L Coyote V8"},
      {'5', "3.5L PowerBoost Hybrid"},
      {'K', "5.0L V8"},
      {'W', "3.3L V6"},
      {'X', "2.3L EcoBoost I4"},
  }};
  // Index 7 is the engine code. An unlisted code keeps the character itself after "Engine Code: ".
  out.engine = "Engine Code: " + std::string(1, vin[7]);
  for (const auto& [code, engine] : kEngines) {
    if (code == vin[7]) out.engine = engine;
  }

  static constexpr std::array<std::pair<char, std::string_view>, 5> kPlants{{
      {'F', "Dearborn, MI"},
      {'K', "Kansas City, MO"},
      {'R', "Hermosillo, Mexico"},
      {'T', "Oakville, Ontario"},
      {'X', "Louisville, KY"},
  }};
  // Index 10 is the plant, with the same fallback to the bare character.
  out.plant = "Plant: " + std::string(1, vin[10]);
  for (const auto& [code, plant] : kPlants) {
    if (code == vin[10]) out.plant = plant;
  }
  return out;
}

// Returned by scan_modules when the adapter serves samples. Names come from get_module_name and
// the protocol from kScanProtocol, as in a real scan.
std::vector<ECUModule> DiagnosticsEngine::mock_scan_modules() {
  struct Row {
    std::string_view address;
    ModuleStatus status;
    std::uint32_t dtc_count;
    std::string_view firmware;
  };
  static constexpr std::array<Row, 10> kRows{{
      {"7E0", ModuleStatus::fault, 2, "KL3T-14C204-AUF"},
      {"7E1", ModuleStatus::ok, 0, "KL3P-14C336-AD"},
      {"726", ModuleStatus::fault, 1, "NL3T-14G370-BE"},
      {"760", ModuleStatus::ok, 0, "ML3C-2C219-AJ"},
      {"720", ModuleStatus::ok, 0, "NL3T-14C026-CC"},
      {"737", ModuleStatus::ok, 0, "ML3T-14B321-AJ"},
      {"727", ModuleStatus::ok, 0, "NL3T-18C868-GE"},
      {"7D0", ModuleStatus::fault, 1, "NL3T-14G371-BF"},
      {"730", ModuleStatus::ok, 0, "ML3C-3F818-AK"},
      {"764", ModuleStatus::ok, 0, "ML3C-3D070-AH"},
  }};
  std::vector<ECUModule> modules;
  for (const auto& row : kRows) {
    modules.push_back({std::string(row.address), get_module_name(row.address), std::string(kScanProtocol),
                       row.status, row.dtc_count, std::string(row.firmware)});
  }
  return modules;
}

VehicleInfoData DiagnosticsEngine::mock_vehicle_info() {
  constexpr std::string_view kVin = "1FTFW1E50PFA12345";
  return {std::string(kVin),
          {"NL3T-14C204-AUF", "NL3P-14C336-AD", "NL3T-14G370-BE"},
          "Ford Motor Company - PCM",
          decode_vin(kVin)};
}

ECUSoftwareInfo DiagnosticsEngine::mock_ecu_software_info(std::string_view address) {
  struct Row {
    std::string_view address, software, hardware, date;
  };
  static constexpr std::array<Row, 8> kRows{{
      {"7E0", "NL3T-14C204-AUF", "NL3T-14C204-AA", "2023-11-05"},
      {"7E1", "NL3P-14C336-AD", "NL3P-14C336-AA", "2023-10-18"},
      {"7E2", "NL3Z-14B604-A", "NL3Z-14B604-AA", "2023-09-22"},
      {"726", "NL3T-14G370-BE", "NL3T-14G370-BA", "2023-11-12"},
      {"760", "ML3C-2C219-AJ", "ML3C-2C219-AA", "2023-08-30"},
      {"720", "NL3T-14C026-CC", "NL3T-14C026-CA", "2023-10-07"},
      {"727", "NL3T-18C868-GE", "NL3T-18C868-GA", "2023-10-25"},
      {"7D0", "NL3T-14G371-BF", "NL3T-14G371-BA", "2023-11-01"},
  }};
  // An address not in the table keeps empty parts and `responded` false.
  ECUSoftwareInfo info{std::string(address), get_module_name(address), {}, {}, {}, {}, false};
  for (const auto& row : kRows) {
    if (row.address != address) continue;
    info.software_part_number = std::string(row.software);
    info.hardware_part_number = std::string(row.hardware);
    info.manufacturing_date = std::string(row.date);
    info.responded = true;
  }
  return info;
}

asio::awaitable<std::vector<ECUModule>> DiagnosticsEngine::scan_modules(std::optional<std::string> network) {
  // When the adapter serves samples, no request is sent at all.
  if (co_await adapter_->serves_samples()) co_return mock_scan_modules();
  std::vector<std::pair<std::string, std::string>> known;
  for (const auto& [address, name] : known_ford_modules()) {
    const auto* entry = find_module(address);
    // With a network given, only modules whose find_module entry names that network are kept, so a
    // module with no entry is dropped. With no network, every known module is kept.
    if (!network || (entry && entry->network == *network)) known.emplace_back(address, name);
  }

  // Every address first, one attempt each under the short wait, so that an absent module costs
  // a single short time-out; then the code count of the modules that are there.
  const bool shortened =
      static_cast<bool>(co_await adapter_->send_at_command(std::string(kPresenceTimeout), 1));
  std::vector<std::optional<Result<elm327::ModuleAnswer>>> probes;  // nothing: asked again below
  for (const auto& [address, name] : known) {
    auto sent = co_await adapter_->send_module_request(std::string(address), "0100");
    // A module that only announces its answer under the short wait leaves an empty slot, to be
    // asked again after the time-out is restored.
    if (sent && shortened && elm327::ELM327Adapter::only_response_pending(*sent)) {
      // It is there and said its answer would follow: it gets the usual wait.
      adapter_->trace("Module " + std::string(address) + " needs longer: asked again after the scan");
      probes.emplace_back();
      continue;
    }
    // A delivered answer can still be a refusal. judge_module_answer turns it into an error, so
    // the loop below classifies it with the others.
    if (sent) {
      if (auto failure = elm327::ELM327Adapter::judge_module_answer(std::string(address), "0100", *sent))
        sent = std::unexpected(std::move(*failure));
    }
    if (!sent) adapter_->trace("Module " + std::string(address) + " probe: " + sent.error().message());
    probes.emplace_back(std::move(sent));
  }
  if (shortened) {
    auto restored = co_await adapter_->send_at_command(std::string(kNormalTimeout), kRestoreAttempts);
    if (!restored)
      adapter_->trace("WARNING: the adapter's time-out stays short: " + restored.error().message());
  }

  std::vector<ECUModule> modules;
  // probes holds one entry per known module in the same order, so index i pairs them.
  for (std::size_t i = 0; i < known.size(); ++i) {
    const auto& [address, name] = known[i];
    Result<elm327::ModuleAnswer> probe = std::unexpected(OBDError::adapter_not_connected());
    if (probes[i]) {
      probe = std::move(*probes[i]);
    } else {
      // A deferred module is asked again, once, under the restored usual time-out.
      probe = co_await adapter_->request_module(std::string(address), "0100", 1);
    }
    if (!probe) {
      const auto kind = probe.error().kind();
      // A time-out or a lost adapter leaves the module out of the list entirely. Any error other
      // than ModuleError lists it as noresponse.
      if (kind == OBDError::Kind::Timeout || kind == OBDError::Kind::AdapterDisconnected) continue;
      if (kind == OBDError::Kind::ModuleError) {
        // It answered, so it is there; it speaks only the ISO 14229 services, so its codes are
        // not known from this probe (a code read asks it in its own terms).
        modules.push_back({std::string(address), std::string(name), std::string(kScanProtocol),
                           ModuleStatus::unknown, 0, std::nullopt});
        continue;
      }
      modules.push_back({std::string(address), std::string(name), std::string(kScanProtocol),
                         ModuleStatus::noresponse, 0, std::nullopt});
      continue;
    }
    // Asked only of modules that answered the probe. A failure is only traced, and the module is
    // shown as ok with zero codes.
    auto status = co_await adapter_->request_module(std::string(address), "0101", 1);
    if (!status)
      adapter_->trace("Module " + std::string(address) + " gave no code count: " + status.error().message());
    const std::uint32_t count = status ? dtc_count_from(status->messages) : 0;
    modules.push_back({std::string(address), std::string(name), std::string(kScanProtocol),
                       count > 0 ? ModuleStatus::fault : ModuleStatus::ok, count, std::nullopt});
  }
  co_return modules;
}

asio::awaitable<Result<elm327::ModuleAnswer>> DiagnosticsEngine::read_mode09_pid(std::string pid) {
  // The pid is appended to mode 09, so "04" sends "0904".
  co_return co_await adapter_->request_module(std::string(kPowertrain), "09" + pid, kMode09Attempts);
}

asio::awaitable<VehicleInfoData> DiagnosticsEngine::read_vehicle_info() {
  if (co_await adapter_->serves_samples()) co_return mock_vehicle_info();

  VehicleInfoData info;
  auto vin = co_await vehicle::read_vin(*adapter_);
  // The "Unknown" fallback fails decode_vin's length check, so vin_decoded stays empty.
  info.vin = vin ? std::move(*vin) : std::string("Unknown");

  auto calibrations = co_await read_mode09_pid("04");
  // A failed read leaves the field at its default; the same holds for the ECU name below.
  if (calibrations) info.calibration_ids = calibration_ids_from(calibrations->messages);

  auto ecu_name = co_await read_mode09_pid("0A");
  if (ecu_name) info.ecu_name = printable_text_from(ecu_name->messages, kEcuNameAnswer);

  info.vin_decoded = decode_vin(info.vin);
  co_return info;
}

asio::awaitable<std::optional<std::string>> DiagnosticsEngine::read_ascii_did(std::string address,
                                                                              std::string did) {
  auto answer =
      co_await adapter_->request_module(address, uds::read_data_by_identifier(did), kTextDidAttempts);
  // No answer, or no echo for this identifier, gives nullopt, just as an empty text does.
  if (!answer) co_return std::nullopt;
  const auto echo = uds::read_data_echo(did);
  if (!echo) co_return std::nullopt;
  co_return printable_text_from(answer->messages, *echo);
}

asio::awaitable<ECUSoftwareInfo> DiagnosticsEngine::read_ecu_software_info(std::string address) {
  if (co_await adapter_->serves_samples()) co_return mock_ecu_software_info(address);

  ECUSoftwareInfo info;
  info.module_address = address;
  info.module_name = get_module_name(address);
  // The four identifiers are read one after another, each as its own request with
  // kTextDidAttempts.
  info.software_part_number = co_await read_ascii_did(address, std::string(kSoftwarePartDid));
  info.hardware_part_number = co_await read_ascii_did(address, std::string(kHardwarePartDid));

  // The date is three BCD bytes, not text.
  auto date = co_await adapter_->request_module(address, uds::read_data_by_identifier(kManufacturingDateDid),
                                                kTextDidAttempts);
  if (date) info.manufacturing_date = manufacturing_date_from(date->messages);

  info.serial_number = co_await read_ascii_did(address, std::string(kSerialNumberDid));
  // Only the two part numbers and the date count as a response; a serial number alone does not.
  info.responded = info.software_part_number || info.hardware_part_number || info.manufacturing_date;
  co_return info;
}

}  // namespace kestrune::obd::diagnostics
