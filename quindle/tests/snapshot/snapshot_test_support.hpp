// Shared helpers of the snapshot tests: runs stopped at a host call, and their texts.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "snapshot/program_bytes.hpp"
#include "snapshot/snapshot.hpp"
#include "vm/conversions.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::snapshot::testing {

/// The source of tests/data/suspending/<name>.js.
inline std::string suspending_program(const std::string& name) {
  std::ifstream file(std::string(QUINDLE_TEST_DATA_DIR) + "/suspending/" + name + ".js");
  std::stringstream source;
  source << file.rdbuf();
  EXPECT_FALSE(source.str().empty()) << name;
  return source.str();
}

/// The capabilities every test program may call.
inline std::vector<std::string> test_capabilities() { return {"lookup", "note", "console.log"}; }

inline vm::StartOptions test_start_options() {
  vm::StartOptions options;
  options.capabilities = test_capabilities();
  return options;
}

inline vm::ResumePolicy test_policy() {
  vm::ResumePolicy policy;
  policy.capabilities = test_capabilities();
  return policy;
}

/// "capability(first argument)" of a stop, the argument as text.
inline std::string stop_text(const vm::SuspendedExecution& execution) {
  std::string arg;
  if (!execution.args.empty()) {
    const runtime::StructuredValue& first = execution.args[0];
    if (first.kind() == runtime::StructuredKind::String) arg = first.as_string();
    if (first.kind() == runtime::StructuredKind::Number) {
      arg = std::to_string(static_cast<long long>(first.as_number().finite));
    }
  }
  return execution.capability + "(" + arg + ")";
}

/// The completed result as text, or "<error> message".
inline std::string outcome_text(runtime::Runtime& runtime,
                                const base::Result<vm::ExecutionOutcome>& outcome) {
  if (!outcome.ok()) return "<error> " + outcome.error().message();
  if (const auto* suspended = std::get_if<vm::SuspendedOutcome>(&outcome.value())) {
    return "<suspended " + suspended->execution->capability + ">";
  }
  auto text =
      vm::coerce_to_string(runtime, std::get<vm::CompletedOutcome>(outcome.value()).root_result);
  return text.ok() ? *text : "<unprintable>";
}

/// The runtime of the program's first stop at a host call.
inline base::Result<runtime::Runtime> suspend_program(bytecode::ProgramRef program) {
  auto outcome = start_program_raw(std::move(program), test_start_options());
  if (!outcome.ok()) return std::move(outcome).error();
  auto* suspended = std::get_if<vm::SuspendedOutcome>(&outcome.value());
  if (suspended == nullptr) return base::runtime_error("the program did not stop");
  return std::move(suspended->execution->runtime);
}

inline base::Result<runtime::Runtime> suspend(const std::string& source) {
  auto program = vm::testing::compile_or_fail(source);
  if (!program) return base::runtime_error("no program");
  return suspend_program(std::move(program));
}

/// Dumps and loads a runtime through the raw or the detached form.
inline base::Result<runtime::Runtime> load(const runtime::Runtime& runtime, bool detached,
                                           bytecode::ProgramRef program) {
  if (!detached) {
    auto bytes = serialize_snapshot(runtime);
    if (!bytes.ok()) return std::move(bytes).error();
    return deserialize_snapshot(*bytes);
  }
  auto bytes = serialize_detached_snapshot(runtime);
  if (!bytes.ok()) return std::move(bytes).error();
  return deserialize_detached_snapshot(*bytes, std::move(program));
}

inline runtime::Runtime copy_runtime(const runtime::Runtime& runtime) { return runtime; }

}  // namespace quindle::snapshot::testing
