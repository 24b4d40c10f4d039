/*
 * Checks that the command dispatcher accepts only exact command names, refusing others without
 * running their callback, and that a known command answers through its callback.
 */
#include "main/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/run_async.hpp"

namespace kestrune {
namespace {

TEST(Dispatcher, MatchesNamesExactlyAndAnswersTheStatus) {
  // Two worker threads. The dispatcher and the app state it owns run on the same executor.
  test::AsyncRuntime runtime(2);
  Dispatcher dispatcher(runtime.executor(), make_app_state(runtime.executor()));

  // Case, a trailing space, an empty name and a prefixed name are all refused. dispatch returns
  // false and the callback must never run.
  for (const auto* name :
       {"read_VIN", "Get_Connection_Status", "get_connection_status ", "", "shell:version"}) {
    EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), [](CommandResult) { FAIL() << "must not run"; }))
        << name;
  }

  // The callback may run on a worker thread; the promise carries its result back, and get() blocks
  // until it is set.
  std::promise<CommandResult> answered;
  ASSERT_TRUE(dispatcher.dispatch("get_connection_status", Json::object(),
                                  [&](CommandResult r) { answered.set_value(std::move(r)); }));
  const auto result = answered.get_future().get();
  ASSERT_TRUE(result.has_value()) << result.error();
  // A fresh app state with no adapter reports "disconnected".
  EXPECT_EQ(*result, "disconnected");
}

}  // namespace
}  // namespace kestrune
