#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "obd/diagnostics/modules.hpp"
#include "obd/diagnostics/records.hpp"
#include "obd/elm327/adapter.hpp"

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
  // One service 01 request (e.g. "010C") to the powertrain module, decoded.
  boost::asio::awaitable<Result<double>> read_pid(std::string request);
  // Twelve current values from the powertrain module; never fails (a failed value is 0).
  boost::asio::awaitable<LiveData> read_live_data();
  static LiveData synthetic_live_data(std::uint64_t now_ms);

  // --- Trouble codes and freeze frame (dtcs.cpp) ---------------------------------------------

  static std::vector<DTC> parse_dtc_response(const elm327::ResponseLines& lines, DTCStatus status);
  static DTCResult mock_read_dtcs(const std::string& address, DTCStatus status);
  boost::asio::awaitable<Result<DTCResult>> read_dtcs(std::string address, DTCStatus status);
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

  // --- Ford extended data (ford.cpp) ----------------------------------------------------------

 private:
  std::shared_ptr<elm327::ELM327Adapter> adapter_;
  bool demo_mode_ = false;
};

// The text the interface sends with every clear-codes request.
inline constexpr std::string_view kClearDtcsConfirmation = "I_CONFIRM_CLEAR_DTCS";

// Milliseconds since 1970-01-01 UTC (0 if the clock is before it).
std::uint64_t now_ms();

}  // namespace kestrune::obd::diagnostics
