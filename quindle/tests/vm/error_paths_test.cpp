// The interpreter's internal error texts, each reached by a crafted program. A program that the
// validator accepts is loaded from its program bytes, as a host would load it; the states the
// validator refuses are run from the unvalidated program, to show the interpreter's own check
// behind it. The texts no program can reach are listed at the end with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/validator.hpp"
#include "runtime/collector.hpp"
#include "snapshot/program_bytes.hpp"
#include "vm/interpreter.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using bytecode::BytecodeProgram;
using bytecode::FunctionPrototype;
using bytecode::Instruction;
namespace ins = bytecode::ins;

enum class Load : uint8_t {
  Bytes,        // passes the validator: serialized and loaded back through the program bytes
  Unvalidated,  // the validator refuses it: run as built, to reach the interpreter's check
};

struct ErrorPath {
  const char* name;
  std::vector<Instruction> code;  // the root function's code
  Load load;
  const char* expected;  // the run's summary: "<Kind> message"
};

BytecodeProgram root_program(std::vector<Instruction> code) {
  FunctionPrototype root;
  root.code = std::move(code);
  BytecodeProgram program;
  program.functions.push_back(std::move(root));
  return program;
}

// The program as the run gets it, or the reason it could not be loaded.
base::Result<bytecode::ProgramRef> loaded(const ErrorPath& row) {
  BytecodeProgram program = root_program(row.code);
  if (row.load == Load::Unvalidated) {
    EXPECT_TRUE(compiler::find_validation_failure(program).has_value())
        << row.name << ": the validator accepts it; load it from its bytes";
    return std::make_shared<const BytecodeProgram>(std::move(program));
  }
  auto bytes = snapshot::serialize_program(program);
  if (!bytes) return std::move(bytes).error();
  auto back = snapshot::deserialize_program(*bytes);
  if (!back) return std::move(back).error();
  return std::make_shared<const BytecodeProgram>(std::move(back).value());
}

constexpr base::SourceSpan kSpan{0, 1};

// clang-format off
// Columns: name, root code, how it is loaded, the run's end.
const std::vector<ErrorPath>& error_paths() {
  static const std::vector<ErrorPath> rows = {
      {"running off the end of the code", {ins::PushUndefined{}}, Load::Unvalidated,
       "<Runtime> Error: instruction pointer out of range"},
      {"Dup on an empty stack", {ins::Dup{}, ins::Return{}}, Load::Unvalidated,
       "<Runtime> Error: stack underflow"},
      {"JumpIfNullish on an empty stack",
       {ins::JumpIfNullish{2}, ins::PushUndefined{}, ins::Return{}}, Load::Unvalidated,
       "<Runtime> Error: stack underflow"},
      {"PopEnv without PushEnv", {ins::PopEnv{}, ins::PushUndefined{}, ins::Return{}},
       Load::Unvalidated, "<Runtime> Error: scope stack underflow"},
      {"PopHandler without PushHandler", {ins::PopHandler{}, ins::PushUndefined{}, ins::Return{}},
       Load::Unvalidated, "<Runtime> Error: handler stack underflow"},
      {"closure of a missing function", {ins::MakeClosure{7}, ins::Return{}}, Load::Unvalidated,
       "<Runtime> Error: function not found"},
      // The validator counts pending completions but does not require one at EnterFinally.
      {"EnterFinally with no pending completion",
       {ins::EnterFinally{1}, ins::PushUndefined{}, ins::Return{}}, Load::Bytes,
       "<Runtime> Error: missing pending completion"},
      // Nor does it follow the pending exception that BeginCatch takes.
      {"BeginCatch outside a catch", {ins::BeginCatch{}, ins::Return{}}, Load::Bytes,
       "<Runtime> Error: missing pending exception"},
      {"ContinuePending outside a finally block",
       {ins::PushUndefined{}, ins::PushPendingReturn{}, ins::ContinuePending{},
        ins::PushUndefined{}, ins::Return{}},
       Load::Bytes, "<Runtime> Error: missing active finally state"},
      // Two finally blocks serve the jump recorded last; the first takes it away, so the second
      // meets no completion at its index (the validator follows counts, not positions).
      {"finally block whose completion was taken",
       {ins::PushUndefined{}, ins::PushPendingReturn{}, ins::PushPendingJump{6, 0, 0},
        ins::EnterFinally{5}, ins::EnterFinally{5}, ins::ContinuePending{},
        ins::ContinuePending{}, ins::PushUndefined{}, ins::Return{}},
       Load::Bytes, "<Runtime> Error: active finally references missing completion"},
      // A jump recorded with one handler in force, carried out after the handler is gone.
      {"pending jump to a handler depth no longer there",
       {ins::PushHandler{std::nullopt, 5}, ins::PushPendingJump{7, 1, 0}, ins::PopHandler{},
        ins::EnterFinally{4}, ins::ContinuePending{}, ins::EnterFinally{6},
        ins::ContinuePending{}, ins::PopHandler{}, ins::PushUndefined{}, ins::Return{}},
       Load::Bytes, "<Runtime> Error: completion targets missing handler depth"},
      {"pending jump to a scope depth no longer there",
       {ins::PushEnv{}, ins::PushPendingJump{5, 0, 1}, ins::PopEnv{}, ins::EnterFinally{4},
        ins::ContinuePending{}, ins::PopEnv{}, ins::PushUndefined{}, ins::Return{}},
       Load::Bytes, "<Runtime> Error: completion targets missing scope depth"},
      {"BigInt literal that is no integer", {ins::PushBigInt{"12x"}, ins::Return{}}, Load::Bytes,
       "<Runtime> Error: invalid BigInt literal in bytecode"},
      {"ArrayPush onto a number",
       {ins::PushNumber{1}, ins::PushNumber{2}, ins::ArrayPush{}, ins::Return{}}, Load::Bytes,
       "<Runtime> Error: array builder target is not an array"},
      {"spread call with a number for its arguments",
       {ins::PushUndefined{}, ins::PushNumber{1},
        ins::CallWithArray{std::nullopt, false, false, kSpan}, ins::Return{}},
       Load::Bytes, "<Runtime> Error: argument builder target is not an array"},
      {"MapSetCounter on a number",
       {ins::PushNumber{1}, ins::PushString{"k"}, ins::MapSetCounter{kSpan}, ins::Return{}},
       Load::Bytes, "<Runtime> Error: optimized map counter update expected a Map receiver"},
  };
  return rows;
}
// clang-format on

TEST(InterpreterErrorPaths, CraftedProgramsReachEachText) {
  for (const ErrorPath& row : error_paths()) {
    auto program = loaded(row);
    ASSERT_TRUE(program) << row.name << ": " << base::format_engine_error(program.error());
    EXPECT_EQ(testing::start_program(*program).summary(), row.expected) << row.name;
  }
}

// The states of the run itself that no instruction makes, reached by the entry points with the
// state in place.
TEST(InterpreterErrorPaths, EntryPointsCheckTheirState) {
  auto program =
      std::make_shared<const BytecodeProgram>(root_program({ins::PushUndefined{}, ins::Return{}}));
  {
    // The validator refuses a root outside the functions, so only an unvalidated program
    // starts with one.
    BytecodeProgram outside = root_program({ins::PushUndefined{}, ins::Return{}});
    outside.root = 1;
    auto run = testing::start_program(std::make_shared<const BytecodeProgram>(outside));
    EXPECT_EQ(run.summary(), "<Runtime> root function not found");
  }
  {
    // A step after the last frame has returned (the drivers stop before it).
    auto runtime = instantiate_runtime(program, {});
    ASSERT_TRUE(runtime);
    runtime::GcTrigger trigger;
    auto step = run_interpreter_loop(*runtime, program, trigger);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(), base::kFramesLost);
    CallbackRunOptions options;
    auto callback = run_callback_frame(*runtime, 0, options);
    ASSERT_FALSE(callback);
    EXPECT_EQ(callback.error().message(), "missing callback frame");
    // The marker of a callback's exception with no exception parked.
    auto rethrown = throw_runtime_error(*runtime, base::runtime_error(base::kCallbackThrowMarker));
    ASSERT_FALSE(rethrown);
    EXPECT_EQ(rethrown.error().message(), "missing internal callback exception state");
  }
}

// Texts no program and no entry point can reach, and why:
// - "vm lost all frames" in `return_from_frame`: Return runs inside a step, which has found the
//   running frame before it began.
// - "missing callback result": a synchronous callback frame leaves by Return (which stores the
//   result), by a throw past it (which parks the exception, rethrown with the marker), or with
//   the nested run failing; an await cannot take it away, because an await moves no frame at or
//   below one that returns to native code.
// - "nested callback execution unexpectedly completed the program": no step completes a
//   program; completion is the driver's, once no frame is left, and a nested run stops above
//   its base frame.
// - "closure not found": a closure key in the operand stack or a binding is kept alive by
//   them, and the collector is the only one that removes closures.
// - "missing global object" (at the start and at LoadGlobalObject): the `globalThis` binding
//   comes with the builtin image, is constant for scripts, and host inputs and capabilities
//   become properties of the global object, never that binding.

}  // namespace
}  // namespace quindle::vm
