// The dispatch loop's decoded code: which runs of instructions are fused, and that a fused run
// reads exactly as its instructions stepped one at a time (results, error texts, the instruction
// count and the bindings at the instruction where an exhausted budget stops the run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytecode/decoded_code.hpp"
#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm::testing {
namespace {

using bytecode::DecodedOp;
using bytecode::Instruction;
namespace ins = bytecode::ins;

// Decodes short hand-built instruction vectors and compares chosen fields of the resulting records
// with expected values; later tests compile source text and run it. A record sits at the same
// index as its instruction, so a test looks at the first record of a run for the fused operation
// and then at the records inside it, where a jump could land. Whatever `op` becomes, `base` is
// expected to name the instruction's own opcode. The last test passes each source to run_state
// twice under one budget, fused and unfused, and compares the two strings. Every test builds its
// own code, so their order does not matter.
TEST(DecodedCode, FusesRunsAndKeepsTheLaterRecordsPlain) {
  // Jump operands are positions in this vector, and the checks below index it by number. Inserting
  // or removing an instruction therefore shifts the targets 12 and 5, the expected record indices,
  // and the edit of index 3 near the end of the test.
  const std::vector<Instruction> code = {
      ins::LoadSlot{0, 1},  // 0: LoadSlot, Dup, Update, Store, Pop
      ins::Dup{},           // 1
      ins::Update{bytecode::UpdateOperator::Increment},
      ins::StoreSlotDiscard{0, 1},                 // 3
      ins::Pop{},                                  // 4
      ins::LoadSlot{2, 0},                         // 5: LoadSlot, PushNumber, Binary
      ins::PushNumber{7},                          // 6: PushNumber, Binary
      ins::Binary{frontend::BinaryOperator::Rem},  // 7
      ins::JumpIfFalse{12},                        // 8: its target holds a Pop
      ins::Pop{},                                  // 9
      ins::JumpIfFalse{5},                         // 10: its target holds no Pop
      ins::Pop{},                                  // 11
      ins::Pop{},                                  // 12
      ins::LoadSlot{uint64_t{1} << 40, 0},         // 13: a depth too large for the record
      ins::Return{},                               // 14
  };
  const auto records = bytecode::decode_code(code);
  // This has to hold before any indexing: fusing does not shorten the result. A run of five
  // instructions still yields five records, the first standing for the whole run and the others
  // describing what happens when execution enters at their own index.
  ASSERT_EQ(records.size(), code.size());
  EXPECT_EQ(records[0].op, DecodedOp::StepSlot);
  // Index 1 lies inside the run that starts at 0, yet its record is an ordinary Dup. If it were
  // marked as consumed, a jump to index 1 would have nothing to execute.
  EXPECT_EQ(records[1].op, DecodedOp::Dup);
  EXPECT_EQ(records[3].op, DecodedOp::StoreSlotDiscard);
  EXPECT_EQ(records[5].op, DecodedOp::LoadSlotPushNumberBinary);
  EXPECT_EQ(records[6].op, DecodedOp::PushNumberBinary);
  // The literal is held in the record itself as a number, so 7 is compared as 7.0.
  EXPECT_EQ(records[6].number, 7.0);
  EXPECT_EQ(records[7].op, DecodedOp::BinaryThen);  // the branch after it is its tail
  EXPECT_EQ(records[8].op, DecodedOp::JumpIfFalsePop);
  // For a JumpIfFalsePop the flag tells whether the target is a Pop as well. Target 12 holds one,
  // so the flag is 1; the branch at index 10 goes to 5, a LoadSlot, so its flag is 0. The
  // operation is the same in both cases because a Pop follows each branch directly.
  EXPECT_EQ(records[8].flag, 1);
  EXPECT_EQ(records[10].op, DecodedOp::JumpIfFalsePop);
  EXPECT_EQ(records[10].flag, 0);
  // A depth of 2^40 does not fit the record's operand, so the record becomes Generic. Only `base`
  // still tells that the instruction is a LoadSlot, which is why it is checked separately here.
  EXPECT_EQ(records[13].op, DecodedOp::Generic);
  EXPECT_EQ(records[13].base, bytecode::Opcode::LoadSlot);
  // Covers fused, plain and Generic records alike: replacing the operation must not lose the
  // opcode at that index.
  for (std::size_t at = 0; at < code.size(); ++at) {
    EXPECT_EQ(records[at].base, code[at].opcode()) << at;
  }
  // A step whose value is used, after the value or before it, of the binding it read.
  const std::vector<Instruction> steps = {
      ins::LoadSlot{1, 2},  // 0: `x++` as a value
      ins::Dup{},
      ins::Update{bytecode::UpdateOperator::Increment},
      ins::StoreSlotDiscard{1, 2},
      ins::LoadSlot{0, 3},  // 4: `--y` as a value
      ins::Update{bytecode::UpdateOperator::Decrement},
      ins::StoreSlot{0, 3},
      ins::LoadSlot{0, 3},  // 7: stored into another binding
      ins::Update{bytecode::UpdateOperator::Decrement},
      ins::StoreSlot{0, 4},
      ins::Return{},
  };
  const auto stepped = bytecode::decode_code(steps);
  // The difference from StepSlot is the missing Pop. The old value is pushed and duplicated, the
  // copy is incremented and stored, and with no Pop after the store the old value stays on the
  // stack as the result of `x++`.
  EXPECT_EQ(stepped[0].op, DecodedOp::StepSlotKeep);
  EXPECT_EQ(stepped[1].op, DecodedOp::Dup);
  // Here there is no Dup and the store is a StoreSlot, which leaves the new value on the stack, as
  // `--y` needs. The run is three instructions long, indices 4 to 6.
  EXPECT_EQ(stepped[4].op, DecodedOp::StepSlotValue);
  // The load reads {0, 3} but the store writes {0, 4}. A fused step names a single binding for
  // both, so folding these three would write the wrong one; the load stays plain.
  EXPECT_EQ(stepped[7].op, DecodedOp::LoadSlot);
  // A switch's case tests: the discriminant duplicated and compared, the branch as the tail; a
  // case's break.
  const std::vector<Instruction> cases = {
      ins::Dup{},                                       // 0: Dup, LoadSlot, Binary, branch
      ins::LoadSlot{1, 0},                              // 1
      ins::Binary{frontend::BinaryOperator::StrictEq},  // 2
      ins::JumpIfFalse{7},                              // 3
      ins::Pop{},                                       // 4
      ins::Pop{},                                       // 5: Pop, Jump
      ins::Jump{12},                                    // 6
      ins::Pop{},                                       // 7
      ins::Dup{},                                       // 8: Dup, PushNumber, Binary
      ins::PushNumber{2},                               // 9
      ins::Binary{frontend::BinaryOperator::StrictEq},  // 10
      ins::Pop{},                                       // 11
      ins::Return{},                                    // 12
  };
  const auto tested = bytecode::decode_code(cases);
  // The run covers indices 0 to 2 and the branch at 3 is its tail. It is not a chain of case
  // tests: the miss leads through the Pop at 7 to another comparison at 8, but no branch follows
  // that one.
  EXPECT_EQ(tested[0].op, DecodedOp::DupLoadSlotBinary);
  EXPECT_EQ(tested[0].flag, bytecode::kTailBranch);
  EXPECT_EQ(tested[1].op, DecodedOp::LoadSlotBinary);
  // Pop and Jump fuse when entered at the Pop, while the Jump at 6 keeps its own record for code
  // that arrives there directly.
  EXPECT_EQ(tested[5].op, DecodedOp::PopJump);
  EXPECT_EQ(tested[6].op, DecodedOp::Jump);
  EXPECT_EQ(tested[8].op, DecodedOp::DupPushNumberBinary);
  // The instruction after this comparison is a Pop rather than a branch, so the run has no tail
  // and its flag is 0.
  EXPECT_EQ(tested[8].flag, 0);
  // Case tests that fall one to the next are a chain, found from each of its tests; the last
  // keeps its own run, and a test whose branch finds no Pop at its target ends the chain.
  std::vector<Instruction> chain;
  // Each pass appends eight instructions, so the tests start at 0, 8 and 16. A failed test jumps
  // to the last of its eight, a Pop at 7, 15 or 23, and falls from there into the next test.
  for (int k = 0; k < 3; ++k) {
    // Computed before the pushes of this pass, so it is the start plus 7: 0 + 7 = 7 on the first
    // pass, 8 + 7 = 15 on the second. Changing the number of instructions pushed below means
    // changing this offset too.
    const auto next = static_cast<std::uint64_t>(chain.size() + 7);
    chain.push_back(ins::Dup{});
    // The middle test compares with a binding and the outer two with a number, so the chain has to
    // accept both forms of operand.
    chain.push_back(k == 1 ? Instruction(ins::LoadSlot{0, 0}) : Instruction(ins::PushNumber{1}));
    chain.push_back(ins::Binary{frontend::BinaryOperator::StrictEq});
    chain.push_back(ins::JumpIfFalse{next});
    chain.push_back(ins::Pop{});
    chain.push_back(ins::Pop{});
    chain.push_back(ins::Return{});
    chain.push_back(ins::Pop{});
  }
  // Gives the third test something to fall into after its Pop at 23. It is no case test, so the
  // chain ends there.
  chain.push_back(ins::Return{});
  const auto chained = bytecode::decode_code(chain);
  EXPECT_EQ(chained[0].op, DecodedOp::SwitchCases);
  // `a` counts the tests from this one to the end of the chain: 3 at index 0 and 2 at index 8. The
  // third test would count only itself, and a single test is not made a chain, so index 16 keeps
  // DupPushNumberBinary.
  EXPECT_EQ(chained[0].a, 3u);
  EXPECT_EQ(chained[8].op, DecodedOp::SwitchCases);
  EXPECT_EQ(chained[8].a, 2u);
  EXPECT_EQ(chained[16].op, DecodedOp::DupPushNumberBinary);
  // Index 23 is where the third test's branch goes. Without a Pop there the third test no longer
  // belongs to the chain, so the count at 0 drops from 3 to 2, and the second test, now last,
  // shows its own run again.
  chain[23] = ins::Return{};
  const auto shorter = bytecode::decode_code(chain);
  EXPECT_EQ(shorter[0].op, DecodedOp::SwitchCases);
  EXPECT_EQ(shorter[0].a, 2u);
  EXPECT_EQ(shorter[8].op, DecodedOp::DupLoadSlotBinary);
  // Now the second test's branch target is not a Pop either. Only the first test qualifies, and
  // one test does not make a chain, so it falls back to the run for a duplicated value compared
  // with a number.
  chain[15] = ins::Return{};
  EXPECT_EQ(bytecode::decode_code(chain)[0].op, DecodedOp::DupPushNumberBinary);
  // An element read at a binding's index, of an array read before it; a push before such a
  // read stays alone.
  const std::vector<Instruction> reads = {
      ins::LoadSlotLoadSlotGetPropComputed{1, 0, 0, 0, false},  // 0: `b[k]`
      ins::LoadSlot{0, 1},                                      // 1: then `[j]`
      ins::GetPropComputed{false},                              // 2
      ins::LoadSlot{0, 2},                                      // 3: a push, then the read
      ins::LoadSlot{0, 1},                                      // 4
      ins::GetPropComputed{false},                              // 5
      ins::Return{},                                            // 6
  };
  const auto read = bytecode::decode_code(reads);
  // The array comes from the instruction at 0, which is itself one instruction that loads two
  // bindings and reads an element. Its result is already on the stack, so only the index load and
  // the read at 1 and 2 have to fuse.
  EXPECT_EQ(read[1].op, DecodedOp::LoadSlotGetPropComputed);
  EXPECT_EQ(read[2].op, DecodedOp::GetPropComputed);
  // Two neighbouring loads could fuse as a pair of pushes, but that would swallow the load at 4
  // and leave its element read alone. The first push gives way so that the longer-reaching run at
  // 4 can form.
  EXPECT_EQ(read[3].op, DecodedOp::LoadSlot);
  EXPECT_EQ(read[4].op, DecodedOp::LoadSlotGetPropComputed);
  // A StepSlot needs the store to write the binding it read.
  std::vector<Instruction> other = code;
  // Only the store's slot changes, from 1 to 2, while the load still reads slot 1. That alone must
  // undo the fusion.
  other[3] = ins::StoreSlotDiscard{0, 2};
  EXPECT_EQ(bytecode::decode_code(other)[0].op, DecodedOp::LoadSlot);
  // The run at 5 covers 5 to 7, and the JumpIfFalse at 8 joins it as a tail.
  EXPECT_EQ(records[5].flag, bytecode::kTailBranch);
  EXPECT_EQ(records[0].flag, 0);  // no Jump after the StepSlot
  // With fusion off, each record is expected to carry its instruction's own operation. The
  // comparison goes through the numeric values because `op` and `base` are different enums; the
  // opcodes used here must keep equal numbers in both.
  const auto unfused = bytecode::decode_code(code, false);
  for (std::size_t at = 0; at < code.size(); ++at) {
    // The oversized depth makes this record Generic with or without fusion, so its operation
    // cannot match its opcode.
    if (at == 13) continue;
    EXPECT_EQ(static_cast<std::size_t>(unfused[at].base), static_cast<std::size_t>(unfused[at].op))
        << at;
  }
}

// Each row lists the expected operation of every record, not just the first, so a row fails both
// when a run does not form and when a record inside a run was altered. A declaration fuses forward
// over its value and its binding, and a block's PushEnv or PopEnv fuses with what follows it.
TEST(DecodedCode, DeclarationsFuseWithTheirValuesAndTheirBlocks) {
  using frontend::Pattern;
  // Makes the instruction that binds the value on top of the stack to one name. The rows vary this
  // name against the declared one, since a declaration may only absorb a binding of the same name.
  const auto bind = [](const char* name) {
    return Instruction(ins::InitializePattern{Pattern{Pattern::Identifier{{}, name}}});
  };
  struct Case {
    const char* name;
    std::vector<Instruction> code;
    std::vector<DecodedOp> ops;  // the operation of each record
  };
  // Near misses stand beside the rows that fuse. Only a number, undefined or a slot's value is
  // shown fusing with a declaration; a string does not. In the row with Jump{5} the code has two
  // instructions, so the target lies beyond position 2: the jump becomes Generic and the PopEnv
  // cannot take it along. With Jump{0} both are decoded and PopEnvJump forms.
  const std::vector<Case> cases = {
      {"a number bound",
       {ins::DeclareName{"x", true}, ins::PushNumber{1}, bind("x")},
       {DecodedOp::DeclareNameInitialize, DecodedOp::PushNumber, DecodedOp::InitializePattern}},
      {"undefined bound",
       {ins::DeclareName{"x", true}, ins::PushUndefined{}, bind("x")},
       {DecodedOp::DeclareNameInitialize, DecodedOp::PushUndefined, DecodedOp::InitializePattern}},
      {"a binding's value bound",
       {ins::DeclareName{"x", false}, ins::LoadSlot{1, 0}, bind("x")},
       {DecodedOp::DeclareNameInitialize, DecodedOp::LoadSlot, DecodedOp::InitializePattern}},
      {"another name bound",
       {ins::DeclareName{"x", true}, ins::PushNumber{1}, bind("y")},
       {DecodedOp::DeclareName, DecodedOp::PushNumber, DecodedOp::InitializePattern}},
      {"a value of another kind",
       {ins::DeclareName{"x", true}, ins::PushString{"s"}, bind("x")},
       {DecodedOp::DeclareName, DecodedOp::PushString, DecodedOp::InitializePattern}},
      {"a block that opens with a declaration",
       {ins::PushEnv{}, ins::DeclareName{"x", true}, ins::PushNumber{1}, bind("x")},
       {DecodedOp::PushEnvDeclare, DecodedOp::DeclareNameInitialize, DecodedOp::PushNumber,
        DecodedOp::InitializePattern}},
      {"a block that opens otherwise",
       {ins::PushEnv{}, ins::PushNumber{1}, ins::Pop{}},
       {DecodedOp::PushEnv, DecodedOp::PushNumber, DecodedOp::Pop}},
      {"a block's end before a loop's step",
       {ins::PopEnv{}, ins::LoadSlot{0, 0}, ins::Dup{},
        ins::Update{bytecode::UpdateOperator::Increment}, ins::StoreSlotDiscard{0, 0}, ins::Pop{}},
       {DecodedOp::PopEnvStepSlot, DecodedOp::StepSlot, DecodedOp::Dup, DecodedOp::Update,
        DecodedOp::StoreSlotDiscard, DecodedOp::Pop}},
      {"a block's end before a jump",
       {ins::PopEnv{}, ins::Jump{0}},
       {DecodedOp::PopEnvJump, DecodedOp::Jump}},
      {"a block's end before a jump past the end",
       {ins::PopEnv{}, ins::Jump{5}},
       {DecodedOp::PopEnv, DecodedOp::Generic}},
      {"a temporary taking the value on the stack",
       {ins::PushNumber{1}, ins::DeclareName{"t", true}, bind("t")},
       {DecodedOp::PushNumber, DecodedOp::PatternTemporary, DecodedOp::InitializePattern}},
      {"another name bound after a declaration",
       {ins::PushNumber{1}, ins::DeclareName{"t", true}, bind("u")},
       {DecodedOp::PushNumber, DecodedOp::DeclareName, DecodedOp::InitializePattern}},
  };
  for (const Case& c : cases) {
    const auto records = bytecode::decode_code(c.code);
    // Guards the loop below, which indexes the expected operations with the record's position. A
    // row with one operation too few stops the test here instead of reading past its list.
    ASSERT_EQ(records.size(), c.ops.size()) << c.name;
    for (std::size_t at = 0; at < records.size(); ++at) {
      EXPECT_EQ(records[at].op, c.ops[at]) << c.name << " at " << at;
      EXPECT_EQ(records[at].base, c.code[at].opcode()) << c.name << " at " << at;
    }
  }
}

// A block that opens with several declarations makes them at once: as many as follow its PushEnv
// with names no two of which are the same, up to the longest run.
TEST(DecodedCode, BlocksCountTheDeclarationsTheyMakeAtOnce) {
  using frontend::Pattern;
  // Builds a PushEnv, one declaration for each name, then a push and a Pop. The two closing
  // instructions end the run by something other than a repeated name.
  const auto declares = [](std::initializer_list<const char*> names) {
    std::vector<Instruction> code{ins::PushEnv{}};
    for (const char* name : names) code.push_back(ins::DeclareName{name, true});
    code.push_back(ins::PushNumber{1});
    code.push_back(ins::Pop{});
    return code;
  };
  std::vector<Instruction> many{ins::PushEnv{}};
  // Twenty distinct names, n0 to n19, so nothing but the limit can end the run. This needs
  // kLongestDeclarationRun to be at most 20; if it is raised above that, more names are needed
  // here or the expected value cannot be reached.
  for (int i = 0; i < 20; ++i) many.push_back(ins::DeclareName{"n" + std::to_string(i), false});
  std::vector<Instruction> bound = declares({"x", "y"});
  // The three edits leave PushEnv, w, x, y, a binding of w, Pop. The insertion moves the push from
  // index 3 to 4, which is why index 4 is the one overwritten next. All three declarations count
  // although the binding after them belongs to the first, not the last.
  bound.insert(bound.begin() + 1, ins::DeclareName{"w", true});
  bound[4] = ins::InitializePattern{Pattern{Pattern::Identifier{{}, "w"}}};
  struct Case {
    const char* name;
    std::vector<Instruction> code;
    uint8_t run;  // the PushEnvDeclare record's `sub`
  };
  // For x, y, x, z the run ends before the second x, giving 2, and the z behind it is not reached.
  // For x, x the distinct part is a single name, which reads as 0 rather than 1.
  const std::vector<Case> cases = {
      {"one declaration", declares({"x"}), 0},
      {"distinct names", declares({"x", "y", "z"}), 3},
      {"a name repeated", declares({"x", "y", "x", "z"}), 2},
      {"a name repeated at once", declares({"x", "x"}), 0},
      {"more than the longest run", many, bytecode::kLongestDeclarationRun},
      {"hoisted names, then a value", bound, 3},
  };
  for (const Case& c : cases) {
    const auto records = bytecode::decode_code(c.code);
    EXPECT_EQ(records[0].op, DecodedOp::PushEnvDeclare) << c.name;
    EXPECT_EQ(records[0].sub, c.run) << c.name;
  }
}

// The elements of a destructuring pattern: groups of a read of the source's binding by name, an
// element or member read and a binding of it, fused from the first read for as many groups as
// follow one another over the same source.
TEST(DecodedCode, PatternElementsFuseGroupsOverOneSource) {
  using frontend::Pattern;
  const auto bind = [](const char* name) {
    return Instruction(ins::InitializePattern{Pattern{Pattern::Identifier{{}, name}}});
  };
  const auto read = [](const char* name) { return Instruction(ins::LoadName{name}); };
  struct Case {
    const char* name;
    std::vector<Instruction> code;
    DecodedOp first;
    // The expected `sub` of the first record. Zero marks a row where no group forms; `sub` is then
    // not compared, since the record is a plain LoadName.
    std::uint8_t groups;
  };
  // The count stops at the first group that does not fit. In the row that reads t and then u the
  // second group is complete but its source differs, so the count is 1. In the nested row the
  // source matches but a DeclareName stands where the binding should be, and the count is again 1.
  const std::vector<Case> cases = {
      {"array elements bound",
       {read("t"), ins::PatternArrayIndex{0}, bind("a"), read("t"), ins::PatternArrayIndex{1},
        bind("b")},
       DecodedOp::PatternElements, 2},
      {"members bound and stored",
       {read("t"), ins::GetPropStatic{"x", false}, bind("x"), read("t"),
        ins::GetPropStatic{"y", false}, ins::StoreSlotDiscard{0, 1}},
       DecodedOp::PatternElements, 2},
      {"a second group over another source",
       {read("t"), ins::PatternArrayIndex{0}, bind("a"), read("u"), ins::PatternArrayIndex{1},
        bind("b")},
       DecodedOp::PatternElements, 1},
      {"a nested pattern after the first group",
       {read("t"), ins::PatternArrayIndex{0}, bind("a"), read("t"), ins::PatternArrayIndex{1},
        ins::DeclareName{"n", true}},
       DecodedOp::PatternElements, 1},
      {"an element with a default",
       {read("t"), ins::GetPropStatic{"x", false}, ins::DeclareName{"d", true}},
       DecodedOp::LoadName, 0},
      {"a read by name of another use",
       {read("t"), ins::PushNumber{1}, ins::Binary{frontend::BinaryOperator::Add}},
       DecodedOp::LoadName, 0},
      {"a rest element",
       {read("t"), ins::PatternArrayRest{1}, bind("r")},
       DecodedOp::LoadName, 0},
  };
  for (const Case& c : cases) {
    const auto records = bytecode::decode_code(c.code);
    ASSERT_EQ(records.size(), c.code.size()) << c.name;
    EXPECT_EQ(records[0].op, c.first) << c.name;
    if (c.groups != 0) {
      EXPECT_EQ(records[0].sub, c.groups) << c.name;
    }
    // Entering at the second group must find a run of its own with one group fewer: 2 at index 0
    // means 1 at index 3. Rows with one group make no claim about index 3.
    if (c.groups > 1) {
      EXPECT_EQ(records[3].op, DecodedOp::PatternElements) << c.name;
      EXPECT_EQ(records[3].sub, c.groups - 1) << c.name;
    }
    for (std::size_t at = 0; at < records.size(); ++at) {
      EXPECT_EQ(records[at].base, c.code[at].opcode()) << c.name << " at " << at;
      // The element reads and bindings inside the groups stay as they would be alone (each
      // later group's read starts a run of the groups from there).
      if (at % 3 != 0 && at < 3 * std::size_t{c.groups}) {
        // Decoding the single instruction by itself gives the operation it has with no neighbours
        // to fuse with. Only `op` is compared, because the other fields may depend on the
        // surrounding code.
        EXPECT_EQ(records[at].op, bytecode::decode_code({c.code[at]})[0].op)
            << c.name << " at " << at;
      }
    }
  }
}

// A name read or bound by name carries the text of the code's first declaration of it (the text
// a binding it declares borrows), else its own; a pattern that binds no lone name carries none.
// A declaration carries its own.
TEST(DecodedCode, NameReadsCarryTheTextTheirDeclarationBinds) {
  using frontend::Pattern;
  Pattern array{Pattern::Array{}};
  const std::vector<Instruction> code = {
      ins::LoadName{"x"},  // 0: read before the declaration
      ins::DeclareName{"x", true},
      ins::DeclareName{"x", false},  // 2: a second declaration of the same name
      ins::LoadName{"x"},
      ins::InitializePattern{Pattern{Pattern::Identifier{{}, "x"}}},
      ins::LoadName{"y"},  // 5: never declared here
      ins::InitializePattern{Pattern{Pattern::Identifier{{}, "y"}}},
      ins::InitializePattern{array},  // 7
  };
  const auto records = bytecode::decode_code(code);
  // The expected text is that of the declaration at 1. The second declaration of x at 2 must not
  // replace it, not even for the read at 3 and the binding at 4, which come after it.
  const std::string* declared = &code[1].as<ins::DeclareName>().name;
  // Index 0 comes before the declaration, so the decoder cannot settle names in one forward pass
  // over the code without missing this read.
  for (const std::size_t at : {0, 3, 4}) {
    EXPECT_EQ(&bytecode::record_name(records[at]), declared) << at;
  }
  // y has no declaration in this code, so the read at 5 and the binding at 6 each point at their
  // own string. They are two different addresses although the names are equal.
  EXPECT_EQ(&bytecode::record_name(records[5]), &code[5].as<ins::LoadName>().name);
  const auto& own = std::get<Pattern::Identifier>(code[6].as<ins::InitializePattern>().pattern.node);
  EXPECT_EQ(&bytecode::record_name(records[6]), &own.name);
  // An array pattern has no single name to point at. Here `b` is 0, so record_name has nothing to
  // return for such a record.
  EXPECT_EQ(records[7].b, 0u);
  // A declaration carries its own name and whether its binding is mutable.
  for (const std::size_t at : {1, 2}) {
    // Declarations do not follow the rule for reads: the second one points at its own string, not
    // at the first one's. `a` holds the mutable flag here, so the expected values are 1 at index 1
    // and 0 at index 2.
    const auto& declare = code[at].as<ins::DeclareName>();
    EXPECT_EQ(&bytecode::record_name(records[at]), &declare.name) << at;
    EXPECT_EQ(records[at].a, declare.mutable_ ? 1u : 0u) << at;
  }
  // No operation in this vector is a fused one. Indices 2 to 4 look like a declaration with its
  // value and its binding, but the value comes from a LoadName, which is not among the kinds a
  // declaration absorbs.
  for (std::size_t at = 0; at < code.size(); ++at) {
    EXPECT_EQ(records[at].op, static_cast<DecodedOp>(code[at].opcode())) << at;
  }
}

// Name reads and initializations carry where the running environment holds their binding as
// the code lays out its environments: the call's (`this`, the parameters, then the declarations),
// a block's from its PushEnv on, the branch a jump skips to, a loop's body, a catch block.
TEST(DecodedCode, NameSitesCarryTheirBindingsPositions) {
  auto program = compile_or_fail(
      "function f(a, { b, c = 1 }) {\n"
      "  let d = 0;\n"
      "  if (a) { const e = a; d = e; } else { let g; g = b; d = g; }\n"
      "  for (const [x] of [[1]]) { const y = x; d = d + y; }\n"
      "  try { d = d + c; } catch (err) { const m = err; d = m; }\n"
      "  return d;\n"
      "}\n"
      "f(1, { b: 2 });");
  ASSERT_NE(program, nullptr);
  const auto& code = program->functions[0].code;
  // The result is a bare pointer without a length. The loop below is bounded by the code's size
  // and uses the same index for the instruction and its record.
  const bytecode::DecodedInstruction* records = bytecode::decoded_code(*program, 0);
  // The name each record reads or initializes, and the position it carries (-1: none).
  std::string sites;
  // Builds one text from all sites in code order, so a missing, extra or reordered site shows up
  // in a single comparison. Instructions that are neither a read by name nor an initialization are
  // passed over.
  for (std::size_t at = 0; at < code.size(); ++at) {
    std::string name;
    if (const auto* load = code[at].get_if<ins::LoadName>()) name = load->name;
    if (const auto* initialize = code[at].get_if<ins::InitializePattern>()) {
      // This expects every InitializePattern in `f` to bind a lone name: std::get throws for any
      // other pattern. The destructuring in the source meets this because it has been broken into
      // temporaries and single bindings.
      name = std::get<frontend::Pattern::Identifier>(initialize->pattern.node).name;
    }
    if (name.empty()) continue;
    // Names of temporaries begin with a NUL character. Only what follows their last underscore is
    // kept, with a tilde in front, so the expected text stays printable.
    if (name.front() == '\0') name = "~" + name.substr(name.rfind('_') + 1);
    // The record stores the position plus one, so that 0 can mean none. d at position 8 is stored
    // as 9 and printed as 8. The cast to int comes before the subtraction, so a stored 0 prints as
    // -1 instead of wrapping around.
    sites += name + "@" + std::to_string(static_cast<int>(records[at].a) - 1) + " ";
  }
  // this, the two parameters, a, b, c, the pattern's temporaries (~0, ~1), d; blocks from 0.
  EXPECT_EQ(sites,
            "a@3 ~0@6 ~0@6 b@4 ~0@6 ~1@7 ~1@7 ~1@7 c@5 d@8 e@0 g@0 ~2@0 ~3@1 ~3@1 x@0 y@0 err@0 "
            "m@0 ");
  // The root's own environment is not laid out by a call: its names carry no position.
  const auto root = program->root;
  const bytecode::DecodedInstruction* root_records = bytecode::decoded_code(*program, root);
  for (std::size_t at = 0; at < program->functions[root].code.size(); ++at) {
    if (program->functions[root].code[at].opcode() == bytecode::Opcode::InitializePattern) {
      // Stored 0 means no position, so these bindings have to be found by name.
      EXPECT_EQ(root_records[at].a, 0u) << at;
    }
  }
}

// The flag of a fused record names the instructions after the run that are carried out with it.
// The checks read the flag at each possible entry point, because a run entered later has a shorter
// head but can have the same tail.
TEST(DecodedCode, ValueTailsFollowTheFusedRuns) {
  using frontend::BinaryOperator;
  const std::vector<Instruction> code = {
      ins::LoadSlot{0, 0},                               // 0: LoadSlot, LoadSlot, Binary
      ins::LoadSlot{1, 2},                               // 1: LoadSlot, Binary
      ins::Binary{BinaryOperator::Mul},                  // 2: Binary, then a Binary and a store
      ins::Binary{BinaryOperator::Add},                  // 3: Binary, then the store
      ins::StoreSlotDiscard{0, 1},                       // 4
      ins::LoadSlot{0, 0},                               // 5: LoadSlot, PushNumber, Binary
      ins::PushNumber{10},                               // 6: PushNumber, Binary
      ins::Binary{BinaryOperator::LessThan},             // 7: Binary, then the branch
      ins::JumpIfFalse{14},                              // 8: its target holds a Pop
      ins::Pop{},                                        // 9
      ins::LoadSlot{0, 0},                               // 10: StepSlot, the Jump, the test
      ins::Dup{},                                        // 11
      ins::Update{bytecode::UpdateOperator::Decrement},  // 12
      ins::StoreSlotDiscard{0, 0},                       // 13
      ins::Pop{},                                        // 14
      ins::Jump{5},                                      // 15
      ins::Return{},                                     // 16
  };
  const auto records = bytecode::decode_code(code);
  EXPECT_EQ(records[0].op, DecodedOp::LoadSlotLoadSlotBinary);
  // The head covers 0 to 2, the tail the Add at 3 and the store at 4: five instructions in one
  // record. Entering at 1 reaches the same tail with a head of two, and entering at 3 leaves only
  // the store.
  EXPECT_EQ(records[0].flag, bytecode::kTailBinary | bytecode::kTailStore);
  EXPECT_EQ(records[1].op, DecodedOp::LoadSlotBinary);
  EXPECT_EQ(records[1].flag, bytecode::kTailBinary | bytecode::kTailStore);
  EXPECT_EQ(records[2].op, DecodedOp::BinaryThen);
  EXPECT_EQ(records[3].op, DecodedOp::BinaryThen);
  EXPECT_EQ(records[3].flag, bytecode::kTailStore);
  EXPECT_EQ(records[4].op, DecodedOp::StoreSlotDiscard);
  EXPECT_EQ(records[5].op, DecodedOp::LoadSlotPushNumberBinary);
  EXPECT_EQ(records[5].flag, bytecode::kTailBranch);
  EXPECT_EQ(records[6].op, DecodedOp::PushNumberBinary);
  EXPECT_EQ(records[6].flag, bytecode::kTailBranch);
  EXPECT_EQ(records[7].op, DecodedOp::BinaryThen);
  EXPECT_EQ(records[8].op, DecodedOp::JumpIfFalsePop);
  EXPECT_EQ(records[8].flag, 1);
  EXPECT_EQ(records[10].op, DecodedOp::StepSlot);
  // After the step at 10 to 14 the Jump at 15 leads to 5, where a slot is compared with a number
  // and a branch follows. Both flags are set, so one record covers the step, the way back and the
  // loop's next test.
  EXPECT_EQ(records[10].flag, bytecode::kTailJump | bytecode::kTailLoopTest);
  // A step whose Jump goes to a test that is not a comparison (<, <=, >, >=) takes the Jump alone.
  std::vector<Instruction> equality = code;
  equality[7] = ins::Binary{BinaryOperator::StrictEq};
  EXPECT_EQ(bytecode::decode_code(equality)[10].flag, bytecode::kTailJump);
  // Tail length counts instructions, not flags. A Binary and a store make 2, and a branch alone
  // also makes 2 because the Pop behind it belongs to it. For the run at 5 that is a head of 3
  // plus 2, which ends just before index 10.
  EXPECT_EQ(bytecode::tail_length(records[0].flag), 2u);
  EXPECT_EQ(bytecode::tail_length(records[5].flag), 2u);
  // A number operand and its Binary after the value, before the other tails.
  const std::vector<Instruction> chained = {
      ins::LoadSlot{0, 0},                    // 0: LoadSlot, PushNumber, Binary
      ins::PushNumber{7},                     // 1
      ins::Binary{BinaryOperator::Rem},       // 2
      ins::PushNumber{3},                     // 3: the number tail
      ins::Binary{BinaryOperator::LessThan},  // 4
      ins::JumpIfFalse{8},                    // 5: then the branch
      ins::Pop{},                             // 6
      ins::Return{},                          // 7
      ins::Pop{},                             // 8
  };
  const auto chain = bytecode::decode_code(chained);
  EXPECT_EQ(chain[0].op, DecodedOp::LoadSlotPushNumberBinary);
  EXPECT_EQ(chain[0].flag, bytecode::kTailNumber | bytecode::kTailBranch);
  // The number tail is a PushNumber and its Binary, the branch tail the JumpIfFalse and its Pop: 2
  // + 2 = 4. With the three instructions of the head the record covers indices 0 to 6.
  EXPECT_EQ(bytecode::tail_length(chain[0].flag), 4u);
  EXPECT_EQ(chain[1].op, DecodedOp::PushNumberBinary);
  // Entered at 1 the slot is no longer part of the head, but both tails remain. At 3 the number
  // tail has itself become the head, so only the branch is left in the flag.
  EXPECT_EQ(chain[1].flag, bytecode::kTailNumber | bytecode::kTailBranch);
  EXPECT_EQ(chain[2].op, DecodedOp::BinaryThen);
  EXPECT_EQ(chain[3].op, DecodedOp::PushNumberBinary);
  EXPECT_EQ(chain[3].flag, bytecode::kTailBranch);
  // A value that initializes a lone name takes the InitializePattern as its tail; one that
  // initializes any other pattern does not.
  using frontend::Pattern;
  const std::vector<Instruction> initialized = {
      ins::LoadSlot{0, 0},                                            // 0: x * 2, then bound
      ins::PushNumber{2},                                             // 1
      ins::Binary{BinaryOperator::Mul},                               // 2
      ins::InitializePattern{Pattern{Pattern::Identifier{{}, "v"}}},  // 3
      ins::LoadSlot{0, 0},                                            // 4: x - y, then bound
      ins::LoadSlot{0, 1},                                            // 5
      ins::Binary{BinaryOperator::Sub},                               // 6
      ins::InitializePattern{Pattern{Pattern::Array{}}},              // 7
  };
  const auto bound = bytecode::decode_code(initialized);
  EXPECT_EQ(bound[0].op, DecodedOp::LoadSlotPushNumberBinary);
  // A binding is one instruction, so the tail length is 1 and the whole run is the four
  // instructions 0 to 3.
  EXPECT_EQ(bound[0].flag, bytecode::kTailInitialize);
  EXPECT_EQ(bytecode::tail_length(bound[0].flag), 1u);
  EXPECT_EQ(bound[3].op, DecodedOp::InitializePattern);
  EXPECT_EQ(bound[4].op, DecodedOp::LoadSlotLoadSlotBinary);
  // The head still fuses, only the tail is refused: binding an array pattern is more than storing
  // the value under one name, so index 7 runs as its own instruction.
  EXPECT_EQ(bound[4].flag, 0);
  // Two pushes fuse unless the second starts a fused run of its own.
  const std::vector<Instruction> pushes = {
      ins::LoadSlot{0, 0},               // 0: alone, the pushes after it fuse
      ins::LoadSlot{1, 1},               // 1: LoadSlot, PushNumber
      ins::PushNumber{2},                // 2
      ins::LoadSlot{0, 1},               // 3: LoadSlot, LoadSlot
      ins::LoadSlot{0, 2},               // 4
      ins::Return{},                     // 5
      ins::LoadSlot{0, 1},               // 6: alone, a LoadSlot, PushNumber, Binary follows
      ins::LoadSlot{0, 2},               // 7
      ins::PushNumber{1},                // 8
      ins::Binary{BinaryOperator::Sub},  // 9
      ins::Return{},                     // 10
  };
  const auto pushed = bytecode::decode_code(pushes);
  // Pairing from the front would join 0 with 1 and leave the PushNumber at 2 alone. The expected
  // result shows the opposite choice: of three pushes in a row, the first stays alone and the last
  // two form the pair.
  EXPECT_EQ(pushed[0].op, DecodedOp::LoadSlot);
  EXPECT_EQ(pushed[1].op, DecodedOp::LoadSlotPush);
  EXPECT_EQ(pushed[2].op, DecodedOp::PushNumber);
  EXPECT_EQ(pushed[3].op, DecodedOp::LoadSlotPush);
  EXPECT_EQ(pushed[4].op, DecodedOp::LoadSlot);
  // Same rule with a longer run behind it. Taking 6 and 7 as a pair would break up the slot,
  // number and Sub at 7 to 9, so 6 stays a plain load.
  EXPECT_EQ(pushed[6].op, DecodedOp::LoadSlot);
  EXPECT_EQ(pushed[7].op, DecodedOp::LoadSlotPushNumberBinary);
  // A Binary is fused alone only where a tail follows it.
  std::vector<Instruction> lone = {ins::Binary{BinaryOperator::Add}, ins::Return{}};
  // A Return follows, which is not a tail. BinaryThen would gain nothing here, so the plain
  // operation is kept.
  EXPECT_EQ(bytecode::decode_code(lone)[0].op, DecodedOp::Binary);
  // A tail instruction whose operand does not fit its record ends the tail before it.
  std::vector<Instruction> far = code;
  far[4] = ins::StoreSlotDiscard{uint64_t{1} << 40, 1};
  // With the store's depth at 2^40 the tail of the run at 0 shrinks from two instructions to one.
  // The Add is still taken along and execution continues at the store. At index 3 the store was
  // the only tail, so the BinaryThen there turns back into a plain Binary.
  EXPECT_EQ(bytecode::decode_code(far)[0].flag, bytecode::kTailBinary);
  EXPECT_EQ(bytecode::decode_code(far)[3].op, DecodedOp::Binary);
}

// Covers three heads: two property reads, a slot and a read, and a single read whose left operand
// is already on the stack. Each ends in its Binary, and a property write or a slot store may
// follow as the tail.
TEST(DecodedCode, PropertyReadsFuseWithTheirOperatorsAndWritesFollowAsTails) {
  using frontend::BinaryOperator;
  const std::vector<Instruction> code = {
      ins::LoadSlot{0, 0},                                   // 0: the object
      ins::LoadSlotGetPropStatic{0, 0, "x", false},          // 1: two reads, their Binary
      ins::LoadSlotGetPropStatic{0, 0, "y", false},          // 2: a read, its Binary
      ins::Binary{BinaryOperator::Add},                      // 3: Binary, then the write
      ins::SetPropStaticDiscard{"z"},                        // 4
      ins::LoadSlot{1, 2},                                   // 5: a slot, a read, their Binary
      ins::LoadSlotGetPropStatic{0, 0, "z", false},          // 6: a read, its Binary
      ins::Binary{BinaryOperator::Add},                      // 7
      ins::LoadSlotGetPropStatic{0, 0, "x", false},          // 8: a read, its Binary, the store
      ins::Binary{BinaryOperator::Sub},                      // 9
      ins::StoreSlotDiscard{1, 2},                           // 10
      ins::LoadSlotGetPropStatic{uint64_t{1} << 40, 0, "x", false},  // 11: too deep to fuse
      ins::Binary{BinaryOperator::Add},                      // 12
      ins::Return{},                                         // 13
  };
  const auto records = bytecode::decode_code(code);
  // The object pushed here is the receiver of the write at 4 and lies below the operands until
  // then. It must not join the reads that follow, or the run at 1 to 3 would be lost.
  EXPECT_EQ(records[0].op, DecodedOp::LoadSlot);
  EXPECT_EQ(records[1].op, DecodedOp::GetPropStaticPairBinary);
  // Two reads and their Add are the head, the write to z the tail, so this record covers indices 1
  // to 4. Entering at 2 or 3 drops one read after the other from the head and keeps the same tail.
  EXPECT_EQ(records[1].flag, bytecode::kTailSetProp);
  EXPECT_EQ(records[2].op, DecodedOp::GetPropStaticBinary);
  EXPECT_EQ(records[2].flag, bytecode::kTailSetProp);
  EXPECT_EQ(records[3].op, DecodedOp::BinaryThen);
  EXPECT_EQ(records[3].flag, bytecode::kTailSetProp);
  EXPECT_EQ(records[4].op, DecodedOp::SetPropStaticDiscard);
  EXPECT_EQ(records[5].op, DecodedOp::LoadSlotGetPropStaticBinary);
  // The head at 5 ends with the Add at 7. The read at 8 starts a run of its own with the Sub at 9
  // and the store at 10.
  EXPECT_EQ(records[5].flag, 0);  // a read follows, no tail
  EXPECT_EQ(records[6].op, DecodedOp::GetPropStaticBinary);
  EXPECT_EQ(records[8].op, DecodedOp::GetPropStaticBinary);
  EXPECT_EQ(records[8].flag, bytecode::kTailStore);
  EXPECT_EQ(records[11].op, DecodedOp::Generic);
  // The read before it is Generic and cannot take the Add along, and the Return after it is no
  // tail, so the Add stays plain as well.
  EXPECT_EQ(records[12].op, DecodedOp::Binary);
  // This combination does not occur in the code above, so its length is checked directly: one
  // instruction for the operator and one for the write.
  EXPECT_EQ(bytecode::tail_length(bytecode::kTailBinary | bytecode::kTailSetProp), 2u);
  for (std::size_t at = 0; at < code.size(); ++at) {
    EXPECT_EQ(records[at].base, code[at].opcode()) << at;
  }
}

TEST(DecodedCode, DecodedFunctionsEndWithTheEndRecordAndJumpsStayWithinIt) {
  auto program = compile_or_fail("let a = 1; a + 2");
  ASSERT_TRUE(program);
  const std::size_t size = program->functions[program->root].code.size();
  const bytecode::DecodedInstruction* records = bytecode::decoded_code(*program, program->root);
  // decoded_code places one record more than there are instructions, at the index equal to the
  // code's size, so running off the end lands on a record. The vectors returned by decode_code do
  // not have it; their size equals the code's.
  EXPECT_EQ(records[size].op, DecodedOp::End);
  // Targets up to the End record are decoded; one past it is left to the full instruction.
  const std::vector<Instruction> code = {ins::Jump{5},          ins::JumpIfFalse{6},
                                        ins::JumpIfTrue{2},    ins::JumpIfNullish{5},
                                        ins::JumpIfNullish{6}};
  const auto decoded = bytecode::decode_code(code);
  EXPECT_EQ(decoded[0].op, DecodedOp::Jump);
  EXPECT_EQ(decoded[0].b, 5u);
  EXPECT_EQ(decoded[1].op, DecodedOp::Generic);
  EXPECT_EQ(decoded[1].base, bytecode::Opcode::JumpIfFalse);
  EXPECT_EQ(decoded[2].op, DecodedOp::JumpIfTrue);
  EXPECT_EQ(decoded[3].op, DecodedOp::JumpIfNullish);
  EXPECT_EQ(decoded[3].b, 5u);
  EXPECT_EQ(decoded[4].op, DecodedOp::Generic);
  EXPECT_EQ(decoded[4].base, bytecode::Opcode::JumpIfNullish);
}

// Code that leaves its instructions (as programs read from bytes may, unvalidated) stops where
// the instruction pointer went, with the instructions before it counted.
TEST(DecodedCode, LeavingTheCodeStopsAtTheTarget) {
  // `ip` and `instructions` are the state expected once the loop has stopped. The pointer is the
  // place that was jumped to, not the jump, and the jump itself counts as executed.
  struct Case {
    const char* name;
    std::vector<Instruction> code;
    std::uint64_t ip;
    std::uint64_t instructions;
  };
  // In the row with the fused branch, 2 < 1 is false, so the branch goes to 5. The Pop there still
  // belongs to the code and is run along with the branch, giving two pushes, a comparison, a
  // branch and a Pop: a count of 5 and a pointer of 6. In the row before it the target is the end
  // itself, so there is no Pop to run and the count is 4.
  const std::vector<Case> cases = {
      {"past the last instruction", {ins::PushNumber{1}, ins::Pop{}}, 2, 2},
      {"a jump to the end", {ins::PushNumber{1}, ins::Pop{}, ins::Jump{3}}, 3, 3},
      {"a jump far past the end", {ins::PushNumber{1}, ins::Pop{}, ins::Jump{40}}, 40, 3},
      {"a branch past the end", {ins::PushBool{false}, ins::JumpIfFalse{9}, ins::Pop{}}, 9, 2},
      {"a nullish branch to the end", {ins::PushNull{}, ins::JumpIfNullish{3}, ins::Pop{}}, 3, 2},
      {"a nullish branch past the end", {ins::PushNull{}, ins::JumpIfNullish{9}, ins::Pop{}}, 9, 2},
      {"a nullish branch to the largest target",
       {ins::PushUndefined{}, ins::JumpIfNullish{UINT64_MAX}, ins::Pop{}}, UINT64_MAX, 2},
      {"a nullish branch not taken, then past the end",
       {ins::PushNumber{0}, ins::JumpIfNullish{9}, ins::Jump{7}}, 7, 3},
      {"a branch to the end",
       {ins::PushNumber{2}, ins::PushNumber{1}, ins::Binary{frontend::BinaryOperator::LessThan},
        ins::JumpIfFalse{5}, ins::Pop{}},
       5,
       4},
      {"a fused branch and the Pop at its target, the last instruction",
       {ins::PushNumber{2}, ins::PushNumber{1}, ins::Binary{frontend::BinaryOperator::LessThan},
        ins::JumpIfFalse{5}, ins::Pop{}, ins::Pop{}},
       6,
       5},
      {"a throw into a catch target past the end",
       {ins::PushHandler{6, std::nullopt}, ins::PushNumber{1}, ins::Throw{}},
       6,
       3},
      {"a throw into a catch target at the end",
       {ins::PushHandler{3, std::nullopt}, ins::PushNumber{1}, ins::Throw{}},
       3,
       3},
  };
  auto valid = compile_or_fail("0");
  ASSERT_TRUE(valid);
  for (const Case& c : cases) {
    // A fresh runtime for each case: the instruction counter and the frames are compared with
    // absolute values, so nothing may be left over from the case before.
    auto instantiated = instantiate_runtime(valid, {});
    ASSERT_TRUE(instantiated.ok()) << c.name;
    Runtime rt = std::move(instantiated).value();
    auto env = runtime::allocate_environment(rt, rt.globals);
    ASSERT_TRUE(env.ok()) << c.name;
    // The frame is pushed by function index. The edited copy made next keeps the same root index,
    // so the frame refers to the replaced code once the loop is given that copy.
    ASSERT_TRUE(push_call_frame(rt, valid->root, *env, {}, Value::undefined(), {}).ok()) << c.name;
    // The code is replaced in a copy, so that `valid` still holds what was compiled when the next
    // case starts from it.
    auto edited = std::make_shared<bytecode::BytecodeProgram>(*valid);
    edited->functions[edited->root].code = c.code;
    const bytecode::ProgramRef program = edited;
    runtime::GcTrigger trigger;
    auto step = run_interpreter_loop(rt, program, trigger);
    // Every row must end in an error, including those that only reach the position right after the
    // last instruction: running out of code is not a normal return.
    ASSERT_FALSE(step.ok()) << c.name;
    EXPECT_EQ(step.error().message(), "instruction pointer out of range") << c.name;
    // The frame has to survive the error, since the next check reads its pointer. An unwound frame
    // would leave `back()` without an element.
    ASSERT_EQ(rt.frames.size(), 1u) << c.name;
    EXPECT_EQ(rt.frames.back().ip, c.ip) << c.name;
    EXPECT_EQ(rt.instruction_counter, c.instructions) << c.name;
  }
}

// What a run leaves behind: its summary, the instruction count, the heap bytes, the property
// counters, the top frame's ip and the values of the named bindings seen from the top frame.
std::string run_state(const std::string& source, bool fuse, std::uint64_t budget,
                      const std::vector<std::string>& bindings) {
  auto program = compile_or_fail(source);
  if (!program) return "<no program>";
  if (!fuse) {
    // EXPECT rather than ASSERT because this function returns a string, and a fatal GoogleTest
    // assertion needs a void function. Fusion is turned off before the runtime is made, so the
    // program is never started with fused records in this mode.
    EXPECT_TRUE(bytecode::decode_without_fusion(*program));
  }
  runtime::RuntimeLimits limits;
  // The budget is the stopping point under test. Both modes get the same number, and a run that
  // has used it up partway through a fused group must show the state that single steps would have
  // left there.
  limits.instruction_budget = budget;
  StartOptions options;
  options.limits = limits;
  auto instantiated = instantiate_runtime(program, options);
  if (!instantiated.ok()) return "<no runtime>";
  Run run;
  run.runtime = std::make_unique<Runtime>(std::move(instantiated).value());
  Runtime& rt = *run.runtime;
  // Set after the runtime exists but before execution starts, so profiling is on for the whole run
  // and in both modes alike.
  rt.profiling_enabled = true;
  run.outcome.emplace(start_program_execution(rt));
  const runtime::RuntimeMetrics& m = rt.metrics;
  // The counters are turned into text before any binding is looked up, so that the lookups and
  // conversions below cannot change the heap or property figures being compared.
  std::string state = run.summary() + " instr=" + std::to_string(rt.instruction_counter) +
                      " heap=" + std::to_string(rt.heap_bytes_in_use) +
                      " reads=" + std::to_string(m.static_property_reads) + "/" +
                      std::to_string(m.computed_property_reads) +
                      " ic=" + std::to_string(m.property_ic_hits) + "/" +
                      std::to_string(m.property_ic_misses) + "/" +
                      std::to_string(m.property_ic_deopts) +
                      " hot=" + std::to_string(m.feedback_hot_property_sites);
  // Without a frame there is no pointer to report and no environment to search, so the state ends
  // with the counters.
  if (rt.frames.empty()) return state;
  state += " ip=" + std::to_string(rt.frames.back().ip);
  for (const std::string& name : bindings) {
    auto value = runtime::load_name(rt, rt.frames.back().env, name);
    // A name that cannot be read, for example one whose declaration has not run when the budget
    // ends, contributes its error message instead of a value. Stopping one instruction too early
    // or too late around a declaration therefore also changes the text.
    auto text = value ? coerce_to_string(rt, *value) : Result<std::string>(value.error());
    state += " " + name + "=" + (text ? *text : text.error().message());
  }
  return state;
}

// No expected result is written down: the unfused run is the reference. Trying each budget in turn
// places the stop at every instruction the program reaches within the range, including those in
// the middle of a fused run. For a run of five instructions with three left in the budget, the
// pointer, the count and the bindings must be those after the third.
TEST(DecodedCode, FusedRunsStopWhereSingleStepsStop) {
  struct Case {
    const char* name;
    std::string source;
    // Looked up from the top frame's environment when a run stops with frames left. A name listed
    // here should be one the source declares at its outer level, so that it can be found from
    // blocks and called functions too.
    std::vector<std::string> bindings;
    // Has to reach far enough into the source to cover the code the case is about. The cost grows
    // with it, as every budget means two complete compilations and runs.
    std::uint64_t budgets;  // every budget from 0 up to this one is tried
  };
  // The sources mix plain numbers with operands that a fused path has to hand on: texts, NaN,
  // null, constants that are assigned to and bindings still in their dead zone. A small one to
  // follow by hand is the source with x and n: the first pass makes x 'a0' and n 0 + 1 - 1 = 0,
  // the nine others each take 1 from n, so x.length + n is 11 - 9 = 2.
  const std::vector<Case> cases = {
      {"counters stepped in a loop",
       "let a = 0; let b = 1; while (true) { a++; b = b * 2 % 97; if (a % 3 === 0) b--; }",
       {"a", "b"},
       400},
      {"loop steps and the tests they jump to: every comparison, bounds in bindings and "
       "operands that are not numbers",
       "let s = 0; let n = 6; const m = 'x'; const f = NaN; const r = [];\n"
       "for (let i = 0; i < n; i++) { const t = i * 2; s = s + t; if (i === 3) n = n + 1; }\n"
       "for (let i = 8; i >= 0; i--) { const t = i; s = s - t; }\n"
       "for (let i = 0; i <= 4; i++) { let u = i; r.push(u); }\n"
       "for (let i = 9; i > n; i--) { const v = i; s = s + v; }\n"
       "for (let i = 0; i < m; i++) { const w = i; r.push(w); }\n"
       "for (let i = 0; i < f; i++) { const w = i; r.push(w); }\n"
       "for (let i = 0; i < 3; i++) { const w = i; if (i === 1) n = 'b'; r.push(w < n); }\n"
       "for (let i = 0; i < 4; i++) { const w = i; if (i === 2) i = 'a' + i; r.push(w); }\n"
       "for (let i = 0; i < 5; i++) r.push(i);\n"
       "s + ':' + n + ':' + r.join()",
       {"s", "n"},
       1000},
      {"arithmetic with branches",
       "let s = 0; for (let i = 0; i < 30; i++) { const t = i * 2 + (i - 1) / 3;\n"
       "  if (t < 20) s = s + t; else s = s - 1; } s",
       {"s"},
       900},
      {"strings and mixed operands take the general path",
       "let x = 'a'; let n = 0; for (let i = 0; i < 10; i++) { x = x + i; n = n + (x === 'a0' ? 1 "
       ": 0); n--; }\n"
       "x.length + n",
       {"x", "n"},
       300},
      {"value tails: branches, stores and a second operator",
       "let s = 0; let t = 'x'; let u = 1; const k = 3;\n"
       "for (let i = 0; i < 40; i++) {\n"
       "  s = s + i * 2; u = u * 3 % 101;\n"
       "  if (i % 4 < 2) s = s - u; else t = t + i;\n"
       "  if (i < 20 && s > 5) u = s - u * 2;\n"
       "  t = i % 5 === 0 ? 'y' + i : t; s = (t === 'y5') + s;\n"
       "  let w = i; while (w > i - 3) w--;\n"
       "}\n"
       "s + ':' + t + ':' + u",
       {"s", "t", "u"},
       1500},
      {"tails that are not the plain case",
       "let a = 1; let b = 'q'; const c = 2; let n = null; let r = [];\n"
       "for (let i = 0; i < 6; i++) {\n"
       "  a = a + (b + i).length; b = i + b; r.push(a < b);\n"
       "  try { c = c * i; } catch (e) { r.push(e.message); }\n"
       "  try { r.push(n + i * 2 < 3); } catch (e) { r.push(e.message); }\n"
       "  if (i * 2 - 3) r.push('t'); if (b < 'z') a = a - 1;\n"
       "}\n"
       "r.join() + a",
       {"a", "b"},
       600},
      {"number operands chained after a value",
       "let s = 0; let b = true; let n = 'n';\n"
       "for (let i = 0; i < 25; i++) {\n"
       "  const t = i * 3 + (i - 2) / 4; if (t % 7 < 3) s = s + t * 0.5; else s = s - 1;\n"
       "  b = (i < 9) * 2 === 2; n = n + i % 4 * 2; s = (s - i) % 13 * 2 + s;\n"
       "  if ((i === 3) < 1) s = s + 1; s = -0 * 1 + (s - s) * -1;\n"
       "}\n"
       "s + ':' + b + ':' + n + ':' + (1 / s)",
       {"s", "b", "n"},
       1500},
      {"property reads and writes of plain objects inside fused runs",
       "let sum = 0; const pts = [];\n"
       "for (let i = 0; i < 6; i++) pts[pts.length] = { x: i, y: i * 2, z: 0, s: 'p' + i };\n"
       "for (let r = 0; r < 4; r++) {\n"
       "  for (let k = 0; k < pts.length; k++) {\n"
       "    const p = pts[k]; const q = pts[(k + 1) % pts.length];\n"
       "    p.z = p.x + p.y; sum = sum + p.z - p.x; sum = sum + p.x * q.y - q.z;\n"
       "    p.z = p.x - q.y * 2; if (p.x < q.x) sum = sum + 1;\n"
       "    sum = sum - p.s.length + (p.w === undefined) + p.x % 7;\n"
       "  }\n"
       "}\n"
       "sum",
       {"sum"},
       1600},
      {"property runs whose receivers or operands are not the plain case",
       "const objs = [{ a: 1, b: 'x', c: 2 }, { a: 'y', b: 2, c: null }, { a: 3, b: 4 }];\n"
       "const m = new Map(); m.set('k', 1); const arr = [1, 2, 3]; const s = 'hey';\n"
       "let acc = 0; let t = '';\n"
       "for (let i = 0; i < 6; i++) {\n"
       "  const o = objs[i % 3]; t = t + (o.a + o.b); acc = acc + o.c * 2;\n"
       "  o.c = o.a + o.b; o.d = o.a * 2; o.a = o.a + 1; o.b = o.b + o.a;\n"
       "  acc = acc + arr.length - m.size + s.length * 2 + (o.constructor === Object);\n"
       "  const w = arr; w.q = w.length + m.size;\n"
       "}\n"
       "try { const u = undefined; acc = acc + u.x + u.y; } catch (e) { t = t + e.message; }\n"
       "t + acc",
       {"acc", "t"},
       900},
      {"property runs over shaped objects: iterator steps at one site and at many",
       "const it = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12].values(); let total = 0;\n"
       "const steps = [];\n"
       "for (let i = 0; i < 12; i++) {\n"
       "  const st = it.next(); steps.push(st);\n"
       "  total = total + st.value * 2 + st.done; total = st.value + st.value + total;\n"
       "}\n"
       "for (let i = 0; i < 12; i++) { const st = steps[i]; st.value = st.value + st.done;\n"
       "  total = total + st.value; }\n"
       "total",
       {"total"},
       700},
      {"lengths of strings and arrays inside fused runs: loop bounds, both operands, texts "
       "beyond ASCII, growing arrays and a site that has seen other receivers",
       "const s = 'h\\u00e9llo\\u{1F600}'; const a = [1, 2]; const e = []; let n = 0; let t = '';\n"
       "function len(x) { return 0 + x.length; }\n"
       "for (let i = 0; i < 10; i++) n = n + len({ length: i }) + len('ab') + len(a);\n"
       "for (let i = 0; i < s.length; i++) { n = n + i; a.push(i); }\n"
       "for (let i = 0; i < a.length; i++) { const k = i; n = n + k + (e.length < k); }\n"
       "for (let i = 0; i < 4; i++) {\n"
       "  n = n + s.length * 2 - a.length + (s.length - a.length) + e.length;\n"
       "  t = t + s.length + a.length; n = n + (i < a.length && i > s.length) + (i > 2 || i);\n"
       "  const o = { length: i }; n = n + o.length - s.length + (o.length < a.length);\n"
       "  const w = i % 2 ? s : a; n = n + w.length + (i < w.length);\n"
       "}\n"
       "n + ':' + t",
       {"n", "t"},
       1200},
      {"pushes of call operands, one of them in its dead zone",
       "function f(a, b) { return a * 3 - b; }\n"
       "let s = 1; let r = [];\n"
       "for (let i = 0; i < 12; i++) {\n"
       "  s = f(s, i) % 1000; s = f(i, 2) + f(s, s);\n"
       "  try { r.push(f(s, t)); let t = i; } catch (e) { r.push(e.message); }\n"
       "}\n"
       "s + ':' + r.join()",
       {"s"},
       900},
      {"steps whose values are used: numbers, texts, constants, globals and closures",
       "let g = 0; const k = 5; let s = 'a'; let u; let r = [];\n"
       "const stack = []; let sp = 0; let pc = 0; const code = [3, 1, 4, 1, 5, 9];\n"
       "function f() { let n = 0; return () => n++ + ++n; }\n"
       "const h = f();\n"
       "for (let i = 0; i < 6; i++) {\n"
       "  stack[sp++] = code[pc++]; r.push(stack[--sp] + ++sp, g++, ++g, h());\n"
       "  let j = -0; r.push(1 / j--, 1 / ++j);\n"
       "  try { r.push(k++); } catch (e) { r.push(e.message); }\n"
       "  try { r.push(++k); } catch (e) { r.push(e.message); }\n"
       "  r.push(s++, ++s, u++, ++u);\n"
       "  try { r.push(z++); } catch (e) { r.push(e.message); } let z = 1;\n"
       "}\n"
       "r.join() + ':' + sp + ':' + pc",
       {"g", "sp", "pc"},
       900},
      {"operators on every pair of numbers and other operands",
       "const v = [6, -0, 2.5, NaN, 'x', '3', null, true, undefined, {}];\n"
       "let r = []; let s = 0;\n"
       "for (let i = 0; i < v.length; i++) {\n"
       "  for (let j = 0; j < v.length; j++) {\n"
       "    try { r.push(v[i] + v[j], v[i] - v[j], v[i] * v[j], 1 / (v[i] * v[j]), v[i] / v[j],\n"
       "                 v[i] % v[j], 1 / (v[i] % v[j]), v[i] ** v[j], v[i] == v[j], v[i] === v[j],\n"
       "                 v[i] != v[j], v[i] !== v[j], v[i] < v[j], v[i] <= v[j], v[i] > v[j],\n"
       "                 v[i] >= v[j]); } catch (e) { r.push(e.message); }\n"
       "    s = s + r.length;\n"
       "  }\n"
       "}\n"
       "r.join()",
       {"s"},
       2500},
      {"switches: case tests against bindings and numbers, breaks and fall-through",
       "const A = 1, B = 'b'; let n = 0; let t = ''; let r = [];\n"
       "for (let i = 0; i < 14; i++) {\n"
       "  const v = i % 5 === 4 ? 'b' : i % 5;\n"
       "  switch (v) { case A: n = n + 1; break; case B: t = t + v; break;\n"
       "    case 2: n = n * 3; case 3: n = n - 1; break; default: r.push(v); }\n"
       "  switch (i) { case 0: case 7: r.push(i); break; case n: t = t + n; }\n"
       "  let w = i; while (true) { if (w > 3) break; w++; }\n"
       "}\n"
       "n + ':' + t + ':' + r.join()",
       {"n", "t"},
       1400},
      {"switches over numbers: long chains of literal and constant cases, NaN, -0, texts, "
       "cases in their dead zone and bindings that hold other values",
       "const A = 3, B = 'x', N = NaN; let n = 0; let t = ''; const r = [];\n"
       "const vs = [0, 1, 2, 3, 4, 5, 6, 7, -0, NaN, '2', 'x', null, 9, 2.5];\n"
       "for (let i = 0; i < vs.length; i++) {\n"
       "  const v = vs[i];\n"
       "  switch (v) { case 0: n = n + 1; break; case 1: n = n * 2; break; case 2: t = t + 'b';\n"
       "    break; case A: n = n - 3; break; case 4: case 5: n = n + 5; break; case B: t = t + v;\n"
       "    break; case N: t = t + 'nan'; break; case 6: n = n % 7; case 7: n = n + 7; break;\n"
       "    case 2.5: t = t + 'h'; break; default: r.push(v); }\n"
       "  switch (i) { case 1: r.push('a'); break; case 2: r.push('b'); break; case C: r.push('c'); }\n"
       "}\n"
       "let C = 4;\n"
       "n + ':' + t + ':' + r.join()",
       {"n", "t"},
       1800},
      {"constants, dead zones and errors inside fused runs",
       "const c = 1; let r = [];\n"
       "try { c++; } catch (e) { r.push(e.message); }\n"
       "function f() { const v = z + 1; let z = 0; return v; }\n"
       "try { f(); } catch (e) { r.push(e.message); }\n"
       "let u; try { u = undefined; u++; r.push(String(u)); } catch (e) { r.push(e.message); }\n"
       "r.join(' / ')",
       {"c"},
       120},
      {"element reads at a binding's index: holes, the end, texts, fractions and other receivers",
       "const g = [[1, 2, 3], [4, , 6], 'xyz', { 1: 'o' }, [[7]], null];\n"
       "let s = 0; let t = ''; const keys = [0, 1, 2, 3, -1, 1.5, '1', NaN];\n"
       "for (let i = 0; i < g.length; i++) {\n"
       "  for (let k = 0; k < keys.length; k++) {\n"
       "    const j = keys[k];\n"
       "    try { const v = g[i][j]; s = s + (v === undefined) + (typeof v === 'number' ? v : 0);\n"
       "      t = t + typeof v; } catch (e) { t = t + e.message; }\n"
       "  }\n"
       "}\n"
       "s + ':' + t",
       {"s", "t"},
       1500},
      {"declarations in blocks: plain values, dead zones, constants, shadowing and closures",
       "function mk() { return () => 1; }\n"
       "let r = 0; const k = 2; let w = 0; const fs = [];\n"
       "for (let i = 0; i < 6; i++) {\n"
       "  const a = i; let b = 1; let u; const c = k;\n"
       "  { let a = b; const d = a; r = r + d + c + (u === undefined); }\n"
       "  try { const e = f; let f = 1; } catch (x) { r = r + 1; }\n"
       "  try { const g = 1; g = 2; } catch (x) { r = r + 2; }\n"
       "  { const m = mk(); w = mk(); const v = w; fs.push(m.name + v.name); }\n"
       "  switch (i % 3) { case 0: let q = i; r = r + q; break; default: const z = b; r = r - z; }\n"
       "}\n"
       "r + fs.join()",
       {"r", "w"},
       1200},
      {"declarations initialized by the values of fused runs: operators, tails, members, "
       "dead zones, shadowing and closures over them",
       "const o = { x: 2, y: 3 }; let r = 0; const q = 7 * 3; let n = 'n';\n"
       "function f(a, b) { const p = a * b; let m = a - 1 + b; const c = o.x + o.y;\n"
       "  const d = (a < b) === true; const e = p % 5 * 2; return p + m + c + d + e; }\n"
       "for (let i = 0; i < 8; i++) {\n"
       "  const t = i * 2; let u = t + i; const v = o.x * o.y; const w = u < t; const k = -t;\n"
       "  const s = n + i; const g = r - i * 3 + 1; r = r + t + u + v + w + f(i, t) + s.length + g;\n"
       "  try { const z = y + 1; const y = i * 2; r = r + z; } catch (e) { r = r + 1; }\n"
       "  { const t = i * 3; const h = () => t; const l = t + 1; r = r + h() + l; }\n"
       "  const m = {}; const c = m.x + 1; r = r + (c === c);\n"
       "}\n"
       "r + q",
       {"r", "q"},
       1500},
      {"block bodies of loops left by their jumps: while, for-of, continue and break, and "
       "bodies that close over their bindings",
       "let s = 0; let i = 0; const fs = [];\n"
       "while (i < 12) { let t = i * 2; s = s + t; i++; if (i % 4 === 0) continue; s--; }\n"
       "for (const v of [1, 2, 3, 4]) { const w = v; fs.push(() => w); if (w > 2) break; }\n"
       "do { let u = s; s = u - 1; } while (s > 40);\n"
       "s + ':' + fs.map((f) => f()).join()",
       {"s", "i"},
       700},
      {"concatenations inside fused runs: stores and declarations of the text, a text and "
       "itself, numbers on either side, long texts and operands that are not texts",
       "let s = ''; let t = 'ab'; let u = ''; const parts = []; let b = true;\n"
       "for (let i = 0; i < 24; i++) {\n"
       "  s = s + i; t = ' ' + t; u = u + t + s; const w = 'w' + i; parts.push(w + s.length);\n"
       "  const v = t + w; let x = w + v + i % 3; s = s + 1.5; x = x + x; u = i + u;\n"
       "  if (u.length > 700) u = 'u'; if (t.length > 40) t = t + t;\n"
       "  if (t.length > 200) t = 'ab'; const y = s + b + null; parts.push(y.length + x.length);\n"
       "  try { const z = q + 'z'; const q = 'q'; } catch (e) { parts.push(e.message); }\n"
       "}\n"
       "s.length + ':' + t.length + ':' + u.length + ':' + parts.join()",
       {"s", "t", "u"},
       1500},
      {"destructuring: array and object patterns into declarations and assignments, holes, the "
       "end, texts, closures, constants, sources that are not arrays and missing sources",
       "const src = [[1, 'two', , 4], { a: 1, b: 'bee', c: null }, 'xy', null, 7];\n"
       "let s = 0; let t = ''; let p = 1, q = 2; const kept = [];\n"
       "const [top, ...more] = src; const { length: count } = src;\n"
       "function mk() { return [() => 1, function () { return 2; }]; }\n"
       "for (let i = 0; i < 8; i++) {\n"
       "  const [a, b, c, d, e] = src[0];\n"
       "  const { a: x, b: y, z } = src[1];\n"
       "  s = s + a + d + (c === undefined) + (e === undefined) + x; t = t + b + y + z;\n"
       "  [p, q] = [q, p + i]; [s, t] = [s + 1, t];\n"
       "  const [f, g] = mk(); kept.push(f.name + g.name + f() + g());\n"
       "  try { const [m, n] = src[i % 5]; t = t + m + n; } catch (err) { t = t + err.message; }\n"
       "  try { const { length, k } = src[i % 5]; s = s + (length === undefined ? 0 : length) + (k === undefined); } catch (err) { t = t + err.message; }\n"
       "  const w = 5; try { [p, w] = [1, 2]; } catch (err) { t = t + err.message; }\n"
       "}\n"
       "s + ':' + t + ':' + p + ':' + q + ':' + kept.join() + top.length + more.length + count",
       {"s", "t", "p", "q"},
       1500},
      {"for-of heads: arrays grown and cut while iterated, holes, keys, Map and Set entries with "
       "deletes, strings, break, continue, throws and values that are not iterable",
       "const a = [1, 'two', 3]; a[6] = 7; let s = 0; let t = '';\n"
       "for (const v of a) { if (v === 3) a.push(4); if (v === 7) a.length = 8; t = t + v; }\n"
       "for (const k of a.keys()) { if (k === 2) continue; s = s + k; }\n"
       "const m = new Map([['x', 1], ['y', 2], ['z', 3]]); const st = new Set([5, 6, 7]);\n"
       "for (const [k, v] of m) { if (v === 1) m.delete('y'); t = t + k; s = s + v; }\n"
       "for (const v of st) { if (v === 6) break; s = s + v; st.add(v + 10); }\n"
       "for (const c of 'h\u00e9y') t = t + c;\n"
       "for (const {p, q} of [{p: 1, q: 2}, {p: 3}]) s = s + p + (q === undefined);\n"
       "try { for (const v of a) { if (v === 'two') throw v; } } catch (e) { t = t + e; }\n"
       "try { for (const v of 5) s = s + v; } catch (e) { t = t + e.message; }\n"
       "for (const v of []) s = s + v;\n"
       "s + ':' + t",
       {"s", "t"},
       900},
  };
  for (const Case& c : cases) {
    // Both ends are included, so a limit of 400 means 401 budgets and 802 runs. Budget 0 checks
    // that nothing runs, and nothing is reported differently, when no instruction is allowed at
    // all.
    for (std::uint64_t budget = 0; budget <= c.budgets; ++budget) {
      EXPECT_EQ(run_state(c.source, true, budget, c.bindings),
                run_state(c.source, false, budget, c.bindings))
          << c.name << " with a budget of " << budget;
    }
    // Large enough for the sources that end to finish, so their final summary is compared too. It
    // is still a limit: the first source loops forever, and its two runs are compared where this
    // budget stops them.
    const std::uint64_t unlimited = 1'000'000;
    EXPECT_EQ(run_state(c.source, true, unlimited, c.bindings),
              run_state(c.source, false, unlimited, c.bindings))
        << c.name;
  }
}

}  // namespace
}  // namespace quindle::vm::testing
