#pragma once

#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <string>
#include <utility>

#include "main/dispatcher.hpp"
#include "support/run_async.hpp"

namespace kestrune::test {

// How often `part` stands in `text` (trace lines, mostly).
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What a failed call says: its kind and its message. A call that answered reads as kind "" and
// its answer.
struct Failed {
  std::string kind;
  std::string message;
  bool operator==(const Failed&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Failed& f) {
    return out << f.kind << ": " << f.message;
  }
};

inline Failed failure_of(const CommandResult& result) {
  if (result) return {"", "answered " + result->dump()};
  return {std::string(result.error().kind_name()), result.error().message()};
}

// The application's command layer over a fresh state, as the bridge drives it: a test
// calls commands by name and reads their answers (and, when it asks, the adapter's trace).
class CommandHarness : public testing::Test {
 protected:
  CommandResult call(const std::string& name, Json args = Json::object()) {
    std::promise<CommandResult> answered;
    EXPECT_TRUE(dispatcher_.dispatch(name, std::move(args), [&](CommandResult r) {
      answered.set_value(std::move(r));
    })) << name;
    auto result = answered.get_future().get();
    util::flush_standard_streams(AsyncRuntime::kOutputWait);  // the trace it printed is written out
    return result;
  }

  // The command's answer together with the trace lines the adapter printed meanwhile.
  std::pair<CommandResult, std::string> call_traced(const std::string& name, Json args = Json::object()) {
    testing::internal::CaptureStdout();
    auto result = call(name, std::move(args));
    return {std::move(result), testing::internal::GetCapturedStdout()};
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.run(std::move(task));
  }

  AsyncRuntime runtime_{2};
  std::shared_ptr<AppState> state_ = make_app_state(runtime_.executor());
  Dispatcher dispatcher_{runtime_.executor(), state_};
};

}  // namespace kestrune::test
