// Shared helpers of the interpreter tests: compile a script, start it, and read its outcome.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compile.hpp"
#include "vm/conversions.hpp"
#include "vm/interpreter.hpp"

namespace quindle::vm::testing {

using base::EngineError;
using base::error_kind_name;
using base::format_engine_error;
using base::Result;

/// A started run: the runtime it ran on and what the start delivered.
struct Run {
  std::unique_ptr<Runtime> runtime;
  std::optional<Result<ExecutionOutcome>> outcome;

  bool completed() const {
    return outcome && outcome->ok() && std::holds_alternative<CompletedOutcome>(outcome->value());
  }
  /// The completed result as text, or "<Kind> <message>" of the error, or "<suspended cap>".
  std::string summary() const {
    if (!outcome) return "<not started>";
    if (!outcome->ok()) {
      const EngineError& error = outcome->error();
      return std::string("<") + std::string(error_kind_name(error.kind())) + "> " + error.message();
    }
    if (const auto* suspended = std::get_if<SuspendedOutcome>(&outcome->value())) {
      return "<suspended " + suspended->execution->capability + ">";
    }
    auto text =
        coerce_to_string(*runtime, std::get<CompletedOutcome>(outcome->value()).root_result);
    return text ? *text : "<unprintable> " + text.error().message();
  }
};

inline bytecode::ProgramRef compile_or_fail(const std::string& source) {
  auto compiled = compiler::compile_source(source, false);
  EXPECT_TRUE(compiled.ok()) << source << "\n"
                             << (compiled.ok() ? "" : format_engine_error(compiled.error()));
  if (!compiled.ok()) return nullptr;
  return std::make_shared<const bytecode::BytecodeProgram>(std::move(compiled).value());
}

inline Run start_program(bytecode::ProgramRef program, StartOptions options = {}) {
  Run run;
  auto instantiated = instantiate_runtime(std::move(program), options);
  if (!instantiated.ok()) {
    run.outcome.emplace(std::move(instantiated).error());
    return run;
  }
  run.runtime = std::make_unique<Runtime>(std::move(instantiated).value());
  run.outcome.emplace(start_program_execution(*run.runtime));
  return run;
}

inline Run run_source(const std::string& source, StartOptions options = {}) {
  auto program = compile_or_fail(source);
  if (!program) return Run{};
  return start_program(std::move(program), std::move(options));
}

/// One row of a program table: a script and the summary of its run.
struct ProgramCase {
  const char* name;
  std::string source;
  const char* expected;  // result text, or "<Kind> message"
};

/// Runs every row on a fresh runtime and compares its summary.
template <class Cases>
void expect_programs(const Cases& cases) {
  for (const ProgramCase& c : cases) {
    EXPECT_EQ(run_source(c.source).summary(), c.expected) << c.name << ": " << c.source;
  }
}

/// A builtin call site's note as a run left it: its call count and whether it was found hot or
/// polymorphic.
struct BuiltinSiteNote {
  std::uint32_t calls;
  bool hot, polymorphic;
  bool operator==(const BuiltinSiteNote&) const = default;
};

/// The notes of a run's builtin call sites of one kind, in the order the runtime keeps them.
inline std::vector<BuiltinSiteNote> builtin_site_notes(const Run& run,
                                                       runtime::BuiltinSiteKind kind) {
  std::vector<BuiltinSiteNote> notes;
  for (const auto& [site, note] : run.runtime->builtin_call_sites) {
    if (note.site_kind == kind) notes.push_back({note.call_count, note.hot, note.polymorphic});
  }
  return notes;
}

}  // namespace quindle::vm::testing
