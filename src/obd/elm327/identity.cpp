// The adapter's own identification and the battery voltage it measures.
#include <charconv>
#include <cmath>

#include "obd/elm327/adapter.hpp"
#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace asio = boost::asio;

// Reads text like " +14.2 v " in steps: trim, drop trailing V or v letters, trim again to "+14.2",
// drop the plus sign, then parse 14.2. Any character left after the number gives no value.
std::optional<float> ELM327Adapter::parse_voltage(std::string_view text) {
  text = util::trim(text);
  while (text.ends_with('V')) text.remove_suffix(1);
  while (text.ends_with('v')) text.remove_suffix(1);
  // This second trim removes a space that stood between the number and its unit.
  text = util::trim(text);
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  float volts = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), volts);
  // A voltage is a finite number; "nan" or "inf" from a confused adapter is no reading.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(volts)) return std::nullopt;
  return volts;
}

asio::awaitable<Result<float>> ELM327Adapter::read_voltage() {
  auto answer = co_await send_command("ATRV");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // An empty or unparsable answer becomes 0.0, not an error. Only a failed exchange is reported as
  // one.
  if (answer->empty()) co_return 0.0f;
  co_return parse_voltage(answer->front()).value_or(0.0f);
}

asio::awaitable<Result<AdapterInfo>> ELM327Adapter::get_adapter_info() {
  // Each question gets three attempts, and the first failure ends the call. A field whose answer
  // had no lines falls back to "Unknown" or 0.0.
  auto version = co_await send_at_command("ATI", 3);
  if (!version) co_return std::unexpected(std::move(version.error()));
  auto protocol = co_await send_at_command("ATDP", 3);
  if (!protocol) co_return std::unexpected(std::move(protocol.error()));
  auto voltage = co_await send_at_command("ATRV", 3);
  if (!voltage) co_return std::unexpected(std::move(voltage.error()));

  AdapterInfo info;
  info.version = version->empty() ? "Unknown" : version->front();
  info.protocol = protocol->empty() ? "Unknown" : protocol->front();
  info.voltage = voltage->empty() ? 0.0f : parse_voltage(voltage->front()).value_or(0.0f);
  co_return info;
}

}  // namespace kestrune::obd::elm327
