#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "obd/diagnostics/modules.hpp"
#include "obd/diagnostics/records.hpp"
#include "obd/diagnostics/standard_records.hpp"
#include "obd/diagnostics/vehicle_records.hpp"
#include "obd/elm327/adapter.hpp"
#include "obd/elm327/response.hpp"

namespace kestrune::obd::diagnostics {

// Runs the OBD-II and manufacturer diagnostic services over the shared adapter. It lives
// behind the engine lock in AppState: a command takes the lock and keeps it until its answer
// is complete, so the operations below assume they run one at a time.
class DiagnosticsEngine {
 public:
  explicit DiagnosticsEngine(std::shared_ptr<elm327::ELM327Adapter> adapter) : adapter_(std::move(adapter)) {}

  const std::shared_ptr<elm327::ELM327Adapter>& adapter() const { return adapter_; }
  // When on, every diagnostic query answers sample data. Nothing in the application sets it.
  bool demo_mode() const { return demo_mode_; }

  // --- Live data (pids.cpp) -----------------------------------------------------------------

  // Decodes a service 01/02 value by the PID table; `data` is the hex after the echo.
  static Result<double> decode_pid_value(std::string_view pid, std::string_view data);
  // The values of a service 01 answer (41, then each PID and its data bytes), by PID; a value
  // that cannot be decoded is left out, and so is everything after a PID of unknown size.
  static std::map<std::uint8_t, double> decode_pid_values(const elm327::AssembledAnswer& answer);
  // One service 01 request (e.g. "010C") to the powertrain module, decoded.
  boost::asio::awaitable<Result<double>> read_pid(std::string request);
  // Twelve current values from the powertrain module, up to six per request where the module
  // takes several (learnt at the first such request over a link); never fails (a failed value
  // is 0).
  boost::asio::awaitable<LiveData> read_live_data();
  static LiveData synthetic_live_data(std::uint64_t now_ms);

  // --- Every standard value: service 01 by the PID table (standard_values.cpp) ----------------

  // Each requested PID of the service 01 messages of an answer (41, then PIDs and their data),
  // parsed by PID and the table's length, so that a value never shifts onto another PID. A PID
  // of unknown size ends the parse of its message unless it was asked for alone, when the rest of
  // the message is its data; requested PIDs the answer does not carry say why.
  static std::vector<PidReading> parse_pid_answer(const elm327::AssembledAnswer& answer,
                                                  std::span<const std::uint8_t> requested);
  // The service 01 PIDs `address` supports, by its support bitmaps (0100, 0120, ... for as long as
  // each says the next exists); held per module for as long as the link.
  boost::asio::awaitable<Result<std::vector<SupportedPid>>> supported_pids(std::string address);
  // The values of `pids` (every supported one when empty), up to six per request where the module
  // takes several; in the order asked.
  boost::asio::awaitable<Result<std::vector<PidReading>>> read_pids(std::string address,
                                                                    std::vector<std::uint8_t> pids);

  // --- On-board monitor tests, service 06 (monitor_tests.cpp) --------------------------------

  // The tests of one monitor's answer (46, then MID, TID, UASID, value, min, max per test).
  static std::vector<MonitorTest> parse_monitor_tests(const elm327::AssembledAnswer& answer,
                                                      std::uint8_t mid);
  // A test's value and limits in the unit of its scaling id; unit "raw" for an unknown one.
  static MonitorTest monitor_test(std::uint8_t tid, std::uint8_t uasid, std::uint16_t value,
                                  std::uint16_t min, std::uint16_t max);
  static std::string monitor_name(std::uint8_t mid);
  // Every supported monitor of `address` with its test results.
  boost::asio::awaitable<Result<std::vector<MonitorResult>>> read_monitor_tests(std::string address);

  // --- Vehicle information, service 09 (vehicle_information.cpp) -----------------------------

  // The four-byte check values of a 0906 answer, as hex.
  static std::vector<std::string> cvns_from(const elm327::AssembledAnswer& answer);
  // The named counters of a 0908 (spark) or 090B (compression ignition) answer.
  static std::vector<ObdVehicleInformation::Counter> tracking_from(const elm327::AssembledAnswer& answer,
                                                                   std::uint8_t item);
  boost::asio::awaitable<Result<ObdVehicleInformation>> read_vehicle_information(std::string address);

  // --- Trouble codes and freeze frame (dtcs.cpp) ---------------------------------------------

  // The codes of an OBD-II answer (43/47/4A, a count byte, then two bytes per code), from
  // every message that carries the status's answer.
  static std::vector<DTC> parse_dtc_response(const elm327::AssembledAnswer& answer, DTCStatus status);
  // The codes of a ReadDTCInformation answer (59 02, availability mask, then four bytes per
  // code: two of the code, failure type, status) whose status bit matches `status`: confirmed
  // for stored, pending for pending; a module of this kind has no permanent codes. Each code
  // appears once, however many failure types it is listed with.
  static std::vector<DTC> parse_dtc_information(const elm327::AssembledAnswer& answer, DTCStatus status);
  static DTCResult mock_read_dtcs(const std::string& address, DTCStatus status);
  // Reads the codes by the OBD-II service; a module that refuses it (body, cluster and
  // infotainment modules speak only ISO 14229) is read with ReadDTCInformation instead.
  boost::asio::awaitable<Result<DTCResult>> read_dtcs(std::string address, DTCStatus status);
  // Clears by service 04, or by ClearDiagnosticInformation (14 FFFFFF) for a module that
  // refuses it.
  boost::asio::awaitable<Result<bool>> clear_dtcs(std::string address, std::string_view confirmation_token);
  boost::asio::awaitable<Result<double>> read_freeze_pid(std::string_view pid, std::string_view frame);
  boost::asio::awaitable<FreezeFrameData> read_freeze_frame(std::string dtc_code);

  // --- Readiness monitors (readiness.cpp) ----------------------------------------------------

  boost::asio::awaitable<IMReadinessData> read_im_readiness();
  static IMReadinessData mock_im_readiness(std::uint64_t now_ms);
  // The readiness record from the status bytes of PID 01 (A, B) and the effective C and D.
  static IMReadinessData readiness_from_bytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                              std::uint64_t timestamp_ms);

  // --- Module discovery and vehicle identity (discovery.cpp) ---------------------------------

  // Probes the known modules on the current network: those the module table puts on `network`
  // ("HS-CAN", "MS-CAN"), or every one when none is named; sample list while not connected.
  boost::asio::awaitable<std::vector<ECUModule>> scan_modules(
      std::optional<std::string> network = std::nullopt);
  static std::vector<ECUModule> mock_scan_modules();
  // VIN, calibration identifiers and ECU name of the powertrain module; never fails.
  boost::asio::awaitable<VehicleInfoData> read_vehicle_info();
  static VehicleInfoData mock_vehicle_info();
  // Part numbers, manufacturing date and serial number of one module; never fails.
  boost::asio::awaitable<ECUSoftwareInfo> read_ecu_software_info(std::string address);
  static ECUSoftwareInfo mock_ecu_software_info(std::string_view address);
  // Year, make, model, engine and plant; nothing unless the VIN is 17 ASCII characters.
  static std::optional<VINDecoded> decode_vin(std::string_view vin);

  // A service 09 item (e.g. "04") of the powertrain module, two attempts.
  boost::asio::awaitable<Result<elm327::ModuleAnswer>> read_mode09_pid(std::string pid);
  // A text identifier (e.g. "F189"), trimmed; nothing when unread or empty.
  boost::asio::awaitable<std::optional<std::string>> read_ascii_did(std::string address, std::string did);

  // The stored-code count of a 0101 answer (0 when unreadable).
  static std::uint32_t dtc_count_from(const elm327::AssembledAnswer& answer);
  // The identifiers of a 0904 answer, separated by zero bytes.
  static std::vector<std::string> calibration_ids_from(const elm327::AssembledAnswer& answer);
  // The printable characters after the three echo bytes of the messages that begin with
  // `prefix` (49 0A for the ECU name, 62 F1 89 for a text identifier), trimmed.
  static std::optional<std::string> printable_text_from(const elm327::AssembledAnswer& answer,
                                                        std::span<const std::uint8_t> prefix);
  // The three BCD bytes of a 22F18B answer as a date "2023-11-05".
  static std::optional<std::string> manufacturing_date_from(const elm327::AssembledAnswer& answer);

  // --- Ford extended data (ford.cpp) ----------------------------------------------------------

  // One data byte of a manufacturer identifier (request "22" + DID), or the word of the first
  // two (256 * first + second).
  boost::asio::awaitable<Result<double>> read_mode22(std::string address, std::string request);
  boost::asio::awaitable<Result<double>> read_mode22_word(std::string address, std::string request);
  // The first `bytes` data bytes after 62 and the identifier of `request` ("224001"), as one
  // number; a NoData error naming `address` when the answer holds none.
  static Result<double> mode22_value(const elm327::AssembledAnswer& answer, std::string_view request,
                                     std::size_t bytes, const std::string& address);
  // Ten manufacturer values from five modules; a value that cannot be read stays empty.
  boost::asio::awaitable<FordExtendedData> read_ford_extended();
  static FordExtendedData mock_ford_extended(std::uint64_t timestamp_ms);
  static TransferCaseMode transfer_case_mode_from(std::optional<double> byte);
  static ExhaustValveState exhaust_valve_state_from(std::optional<double> byte);
  // Gauge boost from absolute manifold pressure: 0 at or below one standard atmosphere.
  static double boost_psi_from_kpa(double kpa);

 private:
  // Which trouble-code services a module answers: learnt at its first read or clear, and
  // held for as long as the link it was learnt over.
  enum class CodeService : std::uint8_t { obd, uds };
  std::optional<CodeService> known_code_service(const std::string& address);
  void remember_code_service(const std::string& address, CodeService service);
  // A request of the trouble-code services: `obd`, or `uds` when the module refused `obd` or
  // is known to speak only ISO 14229. A refusal of a service every OBD-II module offers
  // (`obd_required`) that `uds` then answers is remembered.
  boost::asio::awaitable<Result<std::pair<CodeService, elm327::AssembledAnswer>>> code_request(
      const std::string& address, std::string obd, std::string uds, bool obd_required);

  // Whether a module answers a service 01 request for several values, as learnt over the
  // current link.
  std::optional<bool> takes_several_values(const std::string& address) const;
  void remember_several_values(const std::string& address, bool takes);
  // The values of `pids` (none a support bitmap), up to six per request where the module takes
  // several; a value a request for several did not bring is asked for alone.
  boost::asio::awaitable<std::vector<PidReading>> read_pid_readings(std::string address,
                                                                    std::vector<std::uint8_t> pids);
  // What is learnt per module holds only for the link it was learnt over.
  void forget_other_links();

  std::shared_ptr<elm327::ELM327Adapter> adapter_;
  bool demo_mode_ = false;
  std::uint64_t learnt_link_ = 0;
  std::map<std::string, bool> several_values_;
  std::map<std::string, std::vector<SupportedPid>> supported_pids_;
  std::uint64_t code_services_link_ = 0;
  std::map<std::string, CodeService> code_services_;
};

// The text the interface sends with every clear-codes request.
inline constexpr std::string_view kClearDtcsConfirmation = "I_CONFIRM_CLEAR_DTCS";

// Milliseconds since 1970-01-01 UTC (0 if the clock is before it).
std::uint64_t now_ms();

}  // namespace kestrune::obd::diagnostics
