// The host policy on a stopped run: `validate_runtime_limits` checks the run's capabilities
// before it takes the policy's limits, so a caller that skips the snapshot layer's checks still
// cannot resume a run that holds a capability the policy leaves out.
#include <gtest/gtest.h>

#include "vm/interpreter.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::run_source;

// A run stopped on `cap`, with a host function value of `other` held in a binding.
Runtime stopped_run() {
  StartOptions options;
  options.capabilities = {"cap", "other"};
  auto run = run_source("let held = other;\ncap(1);\nheld", options);
  EXPECT_TRUE(run.outcome && run.outcome->ok()) << run.summary();
  auto& suspended = std::get<SuspendedOutcome>(run.outcome->value());
  return std::move(suspended.execution->runtime);
}

TEST(ResumePolicy, CapabilitiesAreCheckedBeforeTheLimitsAreTaken) {
  runtime::RuntimeLimits raised;
  raised.instruction_budget = 5'000'000;
  const struct {
    const char* name;
    std::vector<std::string> capabilities;
    const char* error;  // empty: accepted
  } rows[] = {
      {"every capability allowed", {"cap", "other"}, ""},
      {"the held host function refused",
       {"cap"},
       "snapshot policy rejected unauthorized capability `other`"},
      {"the suspended call refused",
       {"other"},
       "snapshot policy rejected unauthorized capability `cap`"},
  };
  for (const auto& row : rows) {
    Runtime runtime = stopped_run();
    const runtime::RuntimeLimits before = runtime.limits;
    runtime.requires_host_policy = true;
    const base::Status status = validate_runtime_limits(runtime, {row.capabilities, raised});
    if (*row.error == '\0') {
      EXPECT_TRUE(status.ok()) << row.name << ": " << status.error().message();
      EXPECT_EQ(runtime.limits, raised) << row.name;
      EXPECT_FALSE(runtime.requires_host_policy) << row.name;
      continue;
    }
    ASSERT_FALSE(status.ok()) << row.name;
    EXPECT_EQ(status.error().kind(), base::ErrorKind::Serialization) << row.name;
    EXPECT_EQ(status.error().message(), row.error) << row.name;
    // Refused before the limits are taken: the run keeps its own and still needs a policy.
    EXPECT_EQ(runtime.limits, before) << row.name;
    EXPECT_TRUE(runtime.requires_host_policy) << row.name;
  }
}

TEST(ResumePolicy, PrepareResumeAppliesTheCapabilityCheck) {
  Runtime runtime = stopped_run();
  ResumeOptions options;
  options.policy = ResumePolicy{{"cap"}, runtime.limits};
  const base::Status status = prepare_resume(runtime, options);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "snapshot policy rejected unauthorized capability `other`");
}

}  // namespace
}  // namespace quindle::vm
