// The array builder (spreads charge the instruction budget per value and end on its limit) and
// the descriptive error of member calls that the supported surface lacks.
#include <gtest/gtest.h>

#include "vm/instruction_support.hpp"
#include "vm/unsupported_members.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::run_source;

// Runs small scripts in the engine and checks what array spreads cost, how they end at a limit,
// and which error an unsupported member call gives. Costs are read from the runtime's instruction
// counter after a run, and comparing two scripts of the same shape cancels everything but the
// spread itself. The refusal test calls the builder directly on the runtime of a finished run,
// while the member tests compare the run's summary text or look names up by builtin id.
std::uint64_t instructions_of(const std::string& source) {
  auto run = run_source(source);
  EXPECT_TRUE(run.completed()) << source << ": " << run.summary();
  // The expectation above does not stop the test, so a run without a runtime must be handled here;
  // it counts as 0.
  return run.runtime ? run.runtime->instruction_counter : 0;
}

TEST(ArrayBuilder, SpreadChargesOneInstructionPerValue) {
  // The same code over ten elements and over one: the difference is the builder's charge.
  const std::uint64_t ten = instructions_of("const a = []; a[9] = 0; [...a]");
  const std::uint64_t one = instructions_of("const a = []; a[0] = 0; [...a]");
  // Storing at index 9 gives length 10 and at index 0 length 1, so the spreads differ by 10 - 1 =
  // 9 values.
  EXPECT_EQ(ten - one, 9u);
  // Spreading into call arguments is charged the same way, here over the ten characters of a
  // string against none.
  const std::uint64_t call_ten = instructions_of("function f() {} const s = 'abcdefghij'; f(...s)");
  const std::uint64_t call_none = instructions_of("function f() {} const s = ''; f(...s)");
  EXPECT_EQ(call_ten - call_none, 10u);
}

TEST(ArrayBuilder, BigSpreadEndsOnTheInstructionBudget) {
  StartOptions options;
  options.limits.instruction_budget = 5'000;
  // Holes are built by one store; spreading them costs one instruction each.
  auto run = run_source("const a = []; a[99999] = 1; const b = [...a]; b.length", options);
  // A store at index 99999 makes the length 100000, far more values than 5,000 instructions can
  // pay for, so the run has to end during the spread.
  EXPECT_EQ(run.summary(), "<Limit> instruction budget exhausted");
  ASSERT_TRUE(run.runtime);
  // The instruction that goes over the budget is counted as well: 5,000 + 1.
  EXPECT_EQ(run.runtime->instruction_counter, 5'001u);
  // Large enough for the 100,000 charged values and the rest of the script, so the same source now
  // completes.
  options.limits.instruction_budget = 1'000'000;
  EXPECT_EQ(run_source("const a = []; a[99999] = 1; const b = [...a]; b.length", options).summary(),
            "100000");
}

TEST(ArrayBuilder, RefusesBadTargetsAndMissingFrames) {
  // The finished run supplies a live runtime and a real array value; `run` must outlive both uses
  // because `array` refers into its outcome.
  auto run = run_source("[1, 2]");
  ASSERT_TRUE(run.completed());
  const Value& array = std::get<CompletedOutcome>(run.outcome->value()).root_result;
  // No frame is active here either, yet the error names the target, so the target is checked
  // before the frame.
  auto not_array = extend_array(*run.runtime, Value::number(1), array);
  ASSERT_FALSE(not_array.ok());
  EXPECT_TRUE(not_array.error().is_runtime_message("array builder target is not an array"));
  // The run is over: no frame is left to hold the temporaries.
  auto no_frame = extend_array(*run.runtime, array, array);
  ASSERT_FALSE(no_frame.ok());
  EXPECT_TRUE(no_frame.error().is_runtime_message("no active frame available for temporary roots"));
}

TEST(UnsupportedMembers, CallsNameTheReceiverAndMember) {
  struct Case {
    const char* source;
    const char* receiver_and_member;
  };
  // The name depends on the kind of receiver. Primitives and their wrapper objects share a
  // prototype name, except that a BigInt is just "value". Functions of every sort shown give
  // Function.prototype, but a constructor such as Map gives its own name. Map.prototype keeps its
  // ".prototype", whereas Error.prototype is reported as plain "Error" and an instance of
  // TypeError as "TypeError.prototype".
  const Case cases[] = {
      {"'abc'.frobnicate()", "String.prototype.frobnicate"},
      {"Math.imul(1, 2)", "Math.imul"},
      {"({}).foo()", "Object.prototype.foo"},
      {"(5).foo()", "Number.prototype.foo"},
      {"true.foo()", "Boolean.prototype.foo"},
      {"(10n).foo()", "value.foo"},
      {"[].foo()", "Array.prototype.foo"},
      {"new Map().foo()", "Map.prototype.foo"},
      {"new Set().foo()", "Set.prototype.foo"},
      {"(() => 1).foo()", "Function.prototype.foo"},
      {"(function () {}).bind(null).foo()", "Function.prototype.foo"},
      {"Math.max.foo()", "Function.prototype.foo"},
      {"Map.foo()", "Map.foo"},
      {"Intl.NumberFormat.foo()", "Intl.NumberFormat.foo"},
      {"Intl.foo()", "Intl.foo"},
      {"JSON.foo()", "JSON.foo"},
      {"console.foo()", "console.foo"},
      {"Map.prototype.foo()", "Map.prototype.foo"},
      {"Intl.DateTimeFormat.prototype.foo()", "Intl.DateTimeFormat.prototype.foo"},
      {"Error.prototype.foo()", "Error.foo"},
      {"TypeError.prototype.foo()", "TypeError.foo"},
      {"new Date(0).foo()", "Date.prototype.foo"},
      {"new Number(1).foo()", "Number.prototype.foo"},
      {"new String('').foo()", "String.prototype.foo"},
      {"new Boolean(1).foo()", "Boolean.prototype.foo"},
      {"new TypeError('x').foo()", "TypeError.prototype.foo"},
      {"/x/.foo()", "RegExp.prototype.foo"},
  };
  for (const auto& c : cases) {
    // The whole summary is compared, so "Math.imul" must yield "<Runtime> TypeError: Math.imul is
    // not supported" and nothing more.
    EXPECT_EQ(run_source(c.source).summary(),
              std::string("<Runtime> TypeError: ") + c.receiver_and_member + " is not supported")
        << c.source;
  }
}

TEST(UnsupportedMembers, ConstructorNames) {
  using runtime::BuiltinFunctionId;
  EXPECT_EQ(builtin_constructor_name(BuiltinFunctionId::IntlDateTimeFormatCtor),
            "Intl.DateTimeFormat");
  EXPECT_EQ(builtin_constructor_name(BuiltinFunctionId::SyntaxErrorCtor), "SyntaxError");
  // Builtins that are not constructors fall back to Function.prototype, which agrees with the
  // Math.max.foo() row above.
  EXPECT_EQ(builtin_constructor_name(BuiltinFunctionId::MathMax), "Function.prototype");
  EXPECT_EQ(builtin_constructor_name(BuiltinFunctionId::FunctionCall), "Function.prototype");
}

}  // namespace
}  // namespace quindle::vm
