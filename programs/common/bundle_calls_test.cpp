/*
 * Checks when deferred work runs by having each step append to a log and comparing the order at
 * the end. Inner blocks set the lifetime of the scopes, so a closing brace stands for a bundle
 * call returning.
 */
#include "programs/common/bundle_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardo::programs {
namespace {

TEST(BundleCallsTest, WorkWaitsForTheOutermostCallAndRunsInOrderBeforeTheIdleStep) {
  std::vector<std::string> log;
  BundleCalls calls([&] { log.push_back("idle"); });
  EXPECT_TRUE(calls.RunOrDefer([&] { log.push_back("now"); }));
  {
    BundleCalls::Scope outer(calls);
    EXPECT_FALSE(calls.RunOrDefer([&] { log.push_back("first"); }));
    {
      BundleCalls::Scope inner(calls);
      EXPECT_FALSE(calls.RunOrDefer([&] { log.push_back("second"); }));
    }
    // The inner scope has ended, but the depth only went from 2 to 1, so both pieces of work still
    // wait.
    EXPECT_TRUE(calls.InCall());
    log.push_back("outer call returns");
  }
  EXPECT_FALSE(calls.InCall());
  EXPECT_EQ(log,
            (std::vector<std::string>{"now", "outer call returns", "first", "second", "idle"}));
}

TEST(BundleCallsTest, DeferredWorkThatCallsAndDefersAgainStillRuns) {
  // A deferred destroy is itself a bundle call, during which more can be asked.
  std::vector<std::string> log;
  BundleCalls calls;
  {
    BundleCalls::Scope call(calls);
    // This work runs from the destructor of `call`, with the depth back at 0. Its own scope raises
    // the depth to 1 again, so the inner request is queued and runs when `destroy` ends, after the
    // second log entry.
    calls.RunOrDefer([&] {
      BundleCalls::Scope destroy(calls);
      calls.RunOrDefer([&] { log.push_back("asked during the deferred destroy"); });
      log.push_back("deferred destroy");
    });
  }
  EXPECT_EQ(log,
            (std::vector<std::string>{"deferred destroy", "asked during the deferred destroy"}));
}

}  // namespace
}  // namespace ardo::programs
