// The bytecode validator over hand-made programs: every message, and the sound shapes it accepts.
#include <gtest/gtest.h>

#include "compiler/validator.hpp"

namespace quindle::compiler {

using base::format_engine_error;
using bytecode::BytecodeProgram;
using bytecode::FunctionPrototype;
using bytecode::Instruction;
using bytecode::kPlaceholderTarget;
namespace ins = bytecode::ins;
using frontend::Pattern;
using frontend::PropertyName;
namespace {

using frontend::Box;

// Runs the bytecode validator on hand-assembled programs that a working compiler would not emit,
// and on small sound ones that it must accept. The helpers wrap an instruction list into a
// function and then into a one-function program, and cases that need more edit the result before
// storing it. Bad programs sit in one table with the expected reason and complete message. The
// rejecting test checks both entry points against it: the one that returns a failure and the one
// that returns a status. Instruction positions and function indexes are part of the messages, so
// editing a code list usually means editing its text.
Pattern identifier(std::string name) { return Pattern{Pattern::Identifier{{}, std::move(name)}}; }

FunctionPrototype function_of(std::vector<Instruction> code) {
  FunctionPrototype function;
  function.code = std::move(code);
  return function;
}

// The root index keeps its default, which has to select the single function added here.
BytecodeProgram program_of(std::vector<Instruction> code) {
  BytecodeProgram program;
  program.functions.push_back(function_of(std::move(code)));
  return program;
}

// {a, b: [c]} as a parameter pattern.
Pattern nested_parameter() {
  // The names this pattern binds, in walk order, are a and then c. The key b binds nothing itself,
  // since its value is the nested array pattern.
  Pattern::Array array;
  array.elements.push_back(identifier("c"));
  Pattern::Object object;
  object.properties.push_back({{}, PropertyName{PropertyName::Identifier{"a"}}, identifier("a")});
  object.properties.push_back({{}, PropertyName{PropertyName::Identifier{"b"}}, Pattern{array}});
  return Pattern{object};
}

// The message is the text of the failure itself, without the prefix that the status form adds.
struct BadCase {
  const char* name;
  BytecodeProgram program;
  ValidationReason reason;
  const char* message;
};

std::vector<BadCase> bad_cases() {
  std::vector<BadCase> cases;
  cases.push_back({"no functions", BytecodeProgram{}, ValidationReason::NoFunctions,
                   "bytecode validation failed: program defines no functions"});
  {
    BytecodeProgram program = program_of({ins::Return{}});
    // With one function the only valid index is 0, so 1 is the first value out of range.
    program.root = 1;
    cases.push_back(
        {"root out of range", program, ValidationReason::RootOutOfRange,
         "bytecode validation failed: root function 1 is out of range for 1 functions"});
  }
  // JumpIfFalse leaves its operand on the stack, so the branch reaches instruction 3 with depth 1.
  // The path that falls through runs Pop first and arrives with depth 0. The message calls the
  // state recorded first existing and the later one new, so it also fixes the order in which the
  // two paths are explored.
  cases.push_back(
      {"inconsistent depth at a merge",
       program_of({ins::PushNumber{1}, ins::JumpIfFalse{3}, ins::Pop{}, ins::Return{}}),
       ValidationReason::InconsistentState,
       "bytecode validation failed: function 0 instruction 3 has inconsistent validation state: "
       "existing=ValidationState { stack_depth: 1, scope_depth: 0, handler_depth: 0, "
       "pending_depth: 0 }, new=ValidationState { stack_depth: 0, scope_depth: 0, handler_depth: "
       "0, pending_depth: 0 }"});
  // Both paths reach instruction 4 with one value on the stack. The branch from 1 skips
  // PushHandler and has handler depth 0, while the other path has pushed a handler and arrives
  // with 1. This shows that equal stack depths are not enough for a merge.
  cases.push_back(
      {"inconsistent handler at a merge",
       program_of({ins::PushBool{true}, ins::JumpIfTrue{4}, ins::PushHandler{std::nullopt, 6},
                   ins::Jump{4}, ins::Pop{}, ins::Return{}, ins::Return{}}),
       ValidationReason::InconsistentState,
       "bytecode validation failed: function 0 instruction 4 has inconsistent validation state: "
       "existing=ValidationState { stack_depth: 1, scope_depth: 0, handler_depth: 0, "
       "pending_depth: 0 }, new=ValidationState { stack_depth: 1, scope_depth: 0, handler_depth: "
       "1, pending_depth: 0 }"});
  cases.push_back({"empty code", program_of({}), ValidationReason::EmptyCode,
                   "bytecode validation failed: function 0 has no instructions"});
  cases.push_back({"no final return", program_of({ins::PushNull{}}),
                   ValidationReason::MissingReturn,
                   "bytecode validation failed: function 0 does not end in Return"});
  // The MakeClosure follows a Return and nothing jumps to it, so following control flow from the
  // start would not find it. The check on closure targets has to cover the whole list. Index 1 is
  // missing because the program has one function, at index 0.
  cases.push_back(
      {"closure target missing even when unreachable",
       program_of({ins::Return{}, ins::MakeClosure{1}, ins::Return{}}),
       ValidationReason::MissingClosureTarget,
       "bytecode validation failed: function 0 instruction 1 references missing closure target 1"});
  cases.push_back({"catch target outside the code",
                   program_of({ins::PushHandler{9, std::nullopt}, ins::Return{}}),
                   ValidationReason::InvalidExceptionTarget,
                   "bytecode validation failed: function 0 instruction 0 references an invalid "
                   "exception target"});
  // The catch target 1 is valid here, which leaves the finally target as the cause. It equals the
  // code length, 2, so one past the end already counts as outside.
  cases.push_back({"finally target outside the code",
                   program_of({ins::PushHandler{1, 2}, ins::Return{}}),
                   ValidationReason::InvalidExceptionTarget,
                   "bytecode validation failed: function 0 instruction 0 references an invalid "
                   "exception target"});
  // The number in the message is the placeholder itself, the largest 64-bit unsigned value. A jump
  // that was not patched is thus reported as an ordinary invalid target.
  cases.push_back({"unpatched jump", program_of({ins::Jump{kPlaceholderTarget}, ins::Return{}}),
                   ValidationReason::InvalidJumpTarget,
                   "bytecode validation failed: function 0 instruction 0 jumps to invalid target "
                   "18446744073709551615"});
  // Targets of EnterFinally and PushPendingJump count as jumps, although they belong to finally
  // handling. The exception target reason is for the operands of PushHandler.
  cases.push_back(
      {"finally exit outside the code", program_of({ins::EnterFinally{2}, ins::Return{}}),
       ValidationReason::InvalidJumpTarget,
       "bytecode validation failed: function 0 instruction 0 jumps to invalid target 2"});
  cases.push_back(
      {"pending jump outside the code", program_of({ins::PushPendingJump{5, 0, 0}, ins::Return{}}),
       ValidationReason::InvalidJumpTarget,
       "bytecode validation failed: function 0 instruction 0 jumps to invalid target 5"});
  {
    FunctionPrototype function = function_of({ins::Return{}});
    // The pattern binds r while the list of rest names stays empty, so the two disagree.
    function.rest = identifier("r");
    BytecodeProgram program;
    program.functions.push_back(function);
    cases.push_back({"rest names missing", program, ValidationReason::RestMetadataMismatch,
                     "bytecode validation failed: function 0 rest binding metadata does not match "
                     "the destructuring pattern"});
  }
  {
    FunctionPrototype function = function_of({ins::Return{}});
    function.params = {identifier("a"), nested_parameter()};
    // The second entry holds the right names in the wrong order: the pattern yields a, then c.
    // Comparing them as sets would miss this. The first parameter matches, so the message must
    // name parameter 1.
    function.param_binding_names = {{"a"}, {"c", "a"}};
    BytecodeProgram program;
    program.functions.push_back(function);
    cases.push_back({"parameter names out of walk order", program,
                     ValidationReason::ParameterMetadataMismatch,
                     "bytecode validation failed: function 0 parameter 1 binding metadata does not "
                     "match the destructuring pattern"});
  }
  {
    FunctionPrototype function = function_of({ins::Return{}});
    // One parameter with no metadata entry at all is a length error, reported apart from an entry
    // whose names differ.
    function.params = {identifier("a")};
    BytecodeProgram program;
    program.functions.push_back(function);
    cases.push_back({"parameter metadata length", program,
                     ValidationReason::ParameterMetadataLength,
                     "bytecode validation failed: function 0 parameter binding metadata length 0 "
                     "does not match parameter count 1"});
  }
  cases.push_back(
      {"pop env at depth 0", program_of({ins::PopEnv{}, ins::Return{}}),
       ValidationReason::EmptyScopeStack,
       "bytecode validation failed: function 0 instruction 0 pops an empty scope stack"});
  cases.push_back(
      {"pop handler at depth 0", program_of({ins::PopHandler{}, ins::Return{}}),
       ValidationReason::EmptyHandlerStack,
       "bytecode validation failed: function 0 instruction 0 pops an empty handler stack"});
  // The operands of PushPendingJump are the target, the handler depth and the scope depth, in that
  // order. Here the scope depth is 1 while the current one is 0; a pending jump may leave scopes
  // but not enter them.
  cases.push_back({"pending jump to a deeper scope",
                   program_of({ins::PushPendingJump{1, 0, 1}, ins::Return{}}),
                   ValidationReason::ScopeDepthTarget,
                   "bytecode validation failed: function 0 instruction 0 targets scope depth 1 "
                   "from depth 0"});
  cases.push_back({"pop on an empty stack", program_of({ins::Pop{}, ins::Return{}}),
                   ValidationReason::StackDepth,
                   "bytecode validation failed: function 0 instruction 0 requires stack depth 1, "
                   "found 0"});
  // One argument, the callee and the this value need three stack entries, and PushUndefined
  // supplies one.
  cases.push_back({"call short of arguments",
                   program_of({ins::PushUndefined{}, ins::Call{std::nullopt, 1, true, false, {}},
                               ins::Return{}}),
                   ValidationReason::StackDepth,
                   "bytecode validation failed: function 0 instruction 1 requires stack depth 3, "
                   "found 1"});
  // The same rule for handlers: the second operand asks for depth 2 where none has been pushed.
  cases.push_back({"pending jump to a deeper handler",
                   program_of({ins::PushPendingJump{1, 2, 0}, ins::Return{}}),
                   ValidationReason::HandlerDepthTarget,
                   "bytecode validation failed: function 0 instruction 0 targets handler depth 2 "
                   "from depth 0"});
  cases.push_back({"continue without pending", program_of({ins::ContinuePending{}, ins::Return{}}),
                   ValidationReason::NoPendingCompletion,
                   "bytecode validation failed: function 0 instruction 0 resumes without a pending "
                   "completion"});
  {
    BytecodeProgram program = program_of({ins::Return{}});
    program.functions.push_back(function_of({ins::Pop{}, ins::Return{}}));
    // Function 0 is sound and the faulty one comes second, so the message has to carry the index 1
    // even though that function is the root.
    program.root = 1;
    cases.push_back({"later function named by index", program, ValidationReason::StackDepth,
                     "bytecode validation failed: function 1 instruction 0 requires stack depth 1, "
                     "found 0"});
  }
  return cases;
}

TEST(BytecodeValidator, RejectsEachBadProgramWithItsMessage) {
  for (const BadCase& c : bad_cases()) {
    std::optional<ValidationFailure> found = find_validation_failure(c.program);
    // The test must stop here when nothing is found, because the next lines read through the
    // optional.
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(found->reason, c.reason) << c.name;
    EXPECT_EQ(found->message, c.message) << c.name;
    base::Status status = validate_bytecode(c.program);
    ASSERT_FALSE(status.ok()) << c.name;
    // The status form must carry the same text, with the error kind in front.
    EXPECT_EQ(format_engine_error(status.error()), std::string("Validation: ") + c.message)
        << c.name;
  }
}

TEST(BytecodeValidator, AcceptsSoundShapes) {
  struct Case {
    const char* name;
    BytecodeProgram program;
  };
  std::vector<Case> cases;
  cases.push_back({"lone return", program_of({ins::Return{}})});
  // Return does not require an empty stack, so two leftover values are accepted.
  cases.push_back(
      {"return with values left", program_of({ins::PushNull{}, ins::PushNull{}, ins::Return{}})});
  // The catch target starts with the depths the PushHandler saw before it ran.
  cases.push_back({"try/catch", program_of({ins::PushHandler{4, std::nullopt}, ins::PopHandler{},
                                            ins::Jump{6}, ins::Return{}, ins::BeginCatch{},
                                            ins::Pop{}, ins::PushUndefined{}, ins::Return{}})});
  // try {} finally {}: the normal exit and the exceptional entry both reach F with one pending.
  cases.push_back(
      {"try/finally", program_of({ins::PushHandler{std::nullopt, 4}, ins::PopHandler{},
                                  ins::PushPendingJump{6, 0, 0}, ins::Jump{4}, ins::EnterFinally{5},
                                  ins::ContinuePending{}, ins::PushUndefined{}, ins::Return{}})});
  // Spread then element on one branch, a plain value on the other, joined at equal depth.
  cases.push_back({"spread array on one branch",
                   program_of({ins::PushBool{true}, ins::JumpIfFalse{8}, ins::Pop{},
                               ins::MakeArray{0}, ins::PushNull{}, ins::ArrayExtend{},
                               ins::PushNumber{1}, ins::ArrayPush{}, ins::Return{}})});
  {
    FunctionPrototype function = function_of({ins::Return{}});
    function.params = {nested_parameter()};
    // The names follow the walk order of nested_parameter: a, then c from inside the array. The
    // key b must not appear.
    function.param_binding_names = {{"a", "c"}};
    function.rest = identifier("r");
    function.rest_binding_names = {"r"};
    BytecodeProgram program = program_of({ins::MakeClosure{0}, ins::Return{}});
    // Inserting at the front moves the existing function from index 0 to 1, so root has to be set
    // to 1 afterwards. The MakeClosure{0} in it was written for the final layout, where index 0 is
    // the function with the metadata.
    program.functions.insert(program.functions.begin(), function);
    program.root = 1;
    cases.push_back({"parameter metadata in walk order", program});
  }
  for (const Case& c : cases) {
    std::optional<ValidationFailure> found = find_validation_failure(c.program);
    EXPECT_FALSE(found.has_value()) << c.name << ": " << (found ? found->message : "");
  }
}

}  // namespace
}  // namespace quindle::compiler
