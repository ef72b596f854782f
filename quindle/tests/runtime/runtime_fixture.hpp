// Shared helpers of the runtime tests: small programs and fresh runtimes.
#pragma once

#include <memory>
#include <string>

#include "bytecode/program.hpp"
#include "runtime/builtin_image.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime::testing {

/// Function 0: named "named", 1: an arrow, 2: anonymous; the root (3) last.
inline bytecode::ProgramRef test_program() {
  auto program = std::make_shared<bytecode::BytecodeProgram>();
  auto function = [](std::optional<std::string> name, bool arrow) {
    bytecode::FunctionPrototype f;
    f.name = std::move(name);
    f.is_arrow = arrow;
    f.code.emplace_back(bytecode::ins::PushUndefined{});
    f.code.emplace_back(bytecode::ins::Return{});
    return f;
  };
  program->functions.push_back(function("named", false));
  program->functions.push_back(function(std::nullopt, true));
  program->functions.push_back(function(std::nullopt, false));
  program->functions.push_back(function(std::nullopt, false));
  program->root = 3;
  return program;
}

/// An empty runtime (no builtins). `exact` turns the collect-at-every-
/// allocation debug switch off for tests that count collections.
inline Runtime empty_runtime(RuntimeLimits limits = {}, bool exact = false) {
  Runtime runtime = new_runtime_heap(test_program(), limits);
  if (exact) runtime.collect_every_allocation = false;
  return runtime;
}

/// A runtime holding a copy of the builtin image.
inline Runtime image_runtime(RuntimeLimits limits = {}, bool exact = false) {
  Runtime runtime = empty_runtime(limits, exact);
  (void)copy_image_into_runtime(builtin_runtime_image(), runtime);
  return runtime;
}

}  // namespace quindle::runtime::testing

/// Every record's accounting matches its contents and the totals match the records.
#define EXPECT_HEAP_CONSISTENT(rt) \
  EXPECT_EQ(::quindle::runtime::verify_heap_accounting(rt), std::nullopt)
