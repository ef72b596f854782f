// The instruction list: order, names, operand kinds, stack effects and listing text.
#include <gtest/gtest.h>

#include "bytecode/instruction.hpp"
#include "bytecode/program.hpp"

namespace quindle::compiler {

using bytecode::for_each_target;
using bytecode::format_instruction;
using bytecode::Instruction;
using bytecode::instruction_name;
using bytecode::kPlaceholderTarget;
using bytecode::stack_effect;
namespace ins = bytecode::ins;
using frontend::BinaryOperator;
using frontend::PropertyName;
namespace {

// Pins down what can be seen of a bytecode instruction from outside: its opcode number and name,
// its listing text, the jump targets it carries and its effect on the stack. The tests build
// instructions as literals, so no compiler is involved and a failure points at the instruction
// definitions. The target test also writes through the references it visits, which shows that
// targets can be rewritten in place.
TEST(InstructionSet, OrderIsTheByteFormatNumbering) {
  struct Case {
    Instruction instruction;
    int number;
    const char* name;
  };
  // The rows are samples, not the full list. Inserting an instruction between LoadName (10) and
  // InitializePattern (19) would make the latter 20 and fail its row.
  std::vector<Case> cases = {
      {ins::PushUndefined{}, 0, "PushUndefined"},
      {ins::PushRegExp{}, 5, "PushRegExp"},
      {ins::LoadName{}, 10, "LoadName"},
      {ins::InitializePattern{}, 19, "InitializePattern"},
      {ins::MakeObject{}, 28, "MakeObject"},
      {ins::Unary{}, 38, "Unary"},
      {ins::Dup2{}, 47, "Dup2"},
      {ins::PushHandler{}, 48, "PushHandler"},
      {ins::ContinuePending{}, 56, "ContinuePending"},
      {ins::Call{}, 61, "Call"},
      {ins::CallWithArray{}, 65, "CallWithArray"},
      {ins::Return{}, 69, "Return"},
      {ins::PushBigInt{}, 70, "PushBigInt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.instruction.opcode()), c.number) << c.name;
    EXPECT_EQ(instruction_name(c.instruction), c.name);
  }
}

TEST(InstructionSet, ListingShowsOperandsInFieldOrder) {
  struct Case {
    Instruction instruction;
    const char* text;
  };
  // The string needs its explicit length of 10, the NUL plus nine characters: built from the bare
  // literal it would end at the leading NUL and be empty.
  std::vector<Case> cases = {
      {ins::LoadSlot{1, 2}, "LoadSlot depth=1 slot=2"},
      {ins::PushNumber{1.5}, "PushNumber value=1.5"},
      {ins::PushString{std::string("\0quindle_x", 10)}, "PushString value=\"\\0quindle_x\""},
      {ins::DeclareName{"a", true}, "DeclareName name=\"a\" mutable=true"},
      {ins::PushHandler{std::nullopt, 7}, "PushHandler catch=- finally=7"},
      {ins::Jump{kPlaceholderTarget}, "Jump target=?"},
      {ins::Call{"push", 1, true, false, {3, 9}},
       "Call name=\"push\" argc=1 with_this=true optional=false span=3..9"},
      {ins::Binary{BinaryOperator::StrictEq}, "Binary op=StrictEq"},
      {ins::MakeObject{
           {PropertyName{PropertyName::Identifier{"a"}}, PropertyName{PropertyName::Number{1.5}}}},
       "MakeObject keys=[\"a\", 1.5]"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_instruction(c.instruction), c.text);
}

TEST(InstructionSet, TargetsAreVisitedByDeclaredKind) {
  // Depth and slot operands must not be taken for targets, so the zeros of PushPendingJump and
  // both sixes of LoadSlot stay out of the result, as does the absent catch target.
  std::vector<Instruction> code = {ins::PushHandler{3, 5}, ins::PushPendingJump{8, 0, 0},
                                   ins::EnterFinally{9},   ins::JumpIfNullish{4},
                                   ins::LoadSlot{6, 6},    ins::PushHandler{std::nullopt, 2}};
  std::vector<uint64_t> seen;
  for (Instruction& instruction : code) {
    // The post-increment records the old target and stores the new one in the instruction, so the
    // finally target 5 is seen as 5 and then reads 6.
    for_each_target(instruction, [&](uint64_t& target) { seen.push_back(target++); });
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{3, 5, 8, 9, 4, 2}));
  EXPECT_EQ(code[0].as<ins::PushHandler>().finally_, 6u);
}

TEST(InstructionSet, StackEffectsFollowTheOperands) {
  // Two arguments, the callee and the this value make four.
  EXPECT_EQ(stack_effect(ins::Call{std::nullopt, 2, true, false, {}}).needs, 4u);
  EXPECT_EQ(stack_effect(ins::CallWithArray{std::nullopt, false, false, {}}).pops, 2u);
  EXPECT_EQ(stack_effect(ins::DupGetPropStatic{"a", false}).pops, 0u);
  EXPECT_EQ(stack_effect(ins::Dup2{}).pushes, 4u);
  EXPECT_EQ(stack_effect(ins::MakeArray{3}).needs, 3u);
}

}  // namespace
}  // namespace quindle::compiler
