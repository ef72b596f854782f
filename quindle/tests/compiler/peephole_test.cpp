// The peephole passes and the environment switches: each pass on small code lists, the switch
// reader, and every combination of switches producing programs that validate.
#include <gtest/gtest.h>

#include "compiler/peephole.hpp"
#include "compiler_test_support.hpp"
#include "tree_builders.hpp"

namespace quindle::compiler {

using bytecode::BytecodeProgram;
using bytecode::format_code;
using bytecode::Instruction;
using bytecode::Opcode;
namespace ins = bytecode::ins;
using base::env_flag_enabled;
using base::env_value_enabled;
using base::feedback_property_patching_enabled;
using frontend::BinaryOperator;
namespace switches = base::switches;
namespace {

using namespace testing;

// Compares short bytecode lists before and after the peephole passes, and checks how environment
// switches steer the compiler. The pass tests hand a code list to one pass and compare the
// listing, so a wrongly remapped jump target shows up as differing text. This helper turns a
// failed result into an "error: " string, which then fails the same comparison instead of needing
// its own check. The switch tests set their variables through EnvOverride before compiling,
// because the setting must be in place when compile_to_bytecode runs, and then count opcodes or
// validate the program.
std::string listing(const base::Result<Code>& code) {
  if (!code) return "error: " + base::format_engine_error(code.error());
  return format_code(code.value());
}

TEST(Peephole, DiscardFusionKeepsTargets) {
  struct Case {
    const char* name;
    Code code;
    const char* expected;
  };
  // In the first case the Pop at index 2 disappears, so Return moves from 3 to 2 and the jump must
  // follow it. In the second, the jump lands on the Pop without having run the store. Fusing the
  // two would take away the pop that this path still needs.
  std::vector<Case> cases = {
      {"store then pop fuses and the jump to Return is remapped",
       {ins::Jump{3}, ins::StoreSlot{0, 1}, ins::Pop{}, ins::Return{}},
       "0: Jump target=2\n1: StoreSlotDiscard depth=0 slot=1\n2: Return\n"},
      {"a pop that is a jump target stays",
       {ins::JumpIfTrue{2}, ins::StoreGlobal{"g"}, ins::Pop{}, ins::Return{}},
       "0: JumpIfTrue target=2\n1: StoreGlobal name=\"g\"\n2: Pop\n3: Return\n"},
      {"every store form",
       {ins::StoreName{"n"}, ins::Pop{}, ins::SetPropStatic{"p"}, ins::Pop{},
        ins::SetPropComputed{}, ins::Pop{}, ins::Return{}},
       "0: StoreNameDiscard name=\"n\"\n1: SetPropStaticDiscard name=\"p\"\n"
       "2: SetPropComputedDiscard\n3: Return\n"},
  };
  for (Case& c : cases) EXPECT_EQ(listing(fuse_discards(c.code)), c.expected) << c.name;
}

TEST(Peephole, StackNoopsAreRemovedOnlyWithoutTargets) {
  struct Case {
    const char* name;
    Code code;
    const char* expected;
  };
  // In the second case two values become three after Dup and five after Dup2, and the two pops
  // bring the depth back to three. Dup2 therefore cancels against both pops while Dup has to stay.
  // In the third, the jump enters at the Pop without passing the Dup, so removing the pair would
  // leave one value too many on that path.
  std::vector<Case> cases = {
      {"dup pop",
       {ins::PushNull{}, ins::Dup{}, ins::Pop{}, ins::Return{}},
       "0: PushNull\n1: Return\n"},
      {"dup dup2 pop pop keeps the dup",
       {ins::PushNull{}, ins::PushNull{}, ins::Dup{}, ins::Dup2{}, ins::Pop{}, ins::Pop{},
        ins::Return{}},
       "0: PushNull\n1: PushNull\n2: Dup\n3: Return\n"},
      {"a marked pop keeps both",
       {ins::PushNull{}, ins::JumpIfTrue{3}, ins::Dup{}, ins::Pop{}, ins::Return{}},
       "0: PushNull\n1: JumpIfTrue target=3\n2: Dup\n3: Pop\n4: Return\n"},
  };
  for (Case& c : cases) EXPECT_EQ(listing(remove_stack_noops(c.code)), c.expected) << c.name;
}

TEST(Peephole, SuperinstructionsFuseWithinBlocks) {
  struct Case {
    const char* name;
    Code code;
    const char* expected;
  };
  // A fused instruction has no address for its middle parts, so a jump to the second load rules
  // out the fusion in the second case. In the third, Dup and GetPropStatic could also fuse as a
  // pair, as the last case shows, but the longer match that includes the load has to win.
  std::vector<Case> cases = {
      {"load load computed",
       {ins::LoadSlot{0, 2}, ins::LoadSlot{0, 3}, ins::GetPropComputed{}, ins::Return{}},
       "0: LoadSlotLoadSlotGetPropComputed object_depth=0 object_slot=2 property_depth=0 "
       "property_slot=3 optional=false\n1: Return\n"},
      {"a target between blocks the fusion",
       {ins::JumpIfTrue{2}, ins::LoadSlot{0, 2}, ins::LoadSlot{0, 3}, ins::GetPropComputed{},
        ins::Return{}},
       "0: JumpIfTrue target=2\n1: LoadSlot depth=0 slot=2\n2: LoadSlot depth=0 slot=3\n"
       "3: GetPropComputed optional=false\n4: Return\n"},
      {"load dup static wins over load static",
       {ins::LoadSlot{1, 0}, ins::Dup{}, ins::GetPropStatic{"m", true}, ins::Return{}},
       "0: LoadSlotDupGetPropStatic depth=1 slot=0 name=\"m\" optional=true\n1: Return\n"},
      {"dup static",
       {ins::PushNull{}, ins::Dup{}, ins::GetPropStatic{"a", false}, ins::Return{}},
       "0: PushNull\n1: DupGetPropStatic name=\"a\" optional=false\n2: Return\n"},
  };
  for (Case& c : cases) EXPECT_EQ(listing(fuse_superinstructions(c.code)), c.expected) << c.name;
}

TEST(Peephole, TopOfStackPassReusesKnownValues) {
  struct Case {
    const char* name;
    Code code;
    const char* expected;
  };
  // Minus zero and zero compare equal as doubles, so a plain comparison would wrongly turn the
  // second push into Dup and yield -0. StoreSlot leaves its value on the stack, which is why
  // loading the same slot next can become Dup. After PushEnv the same depth and slot refer to a
  // different scope, so what was known about them no longer holds.
  std::vector<Case> cases = {
      {"equal numbers",
       {ins::PushNumber{1.5}, ins::PushNumber{1.5}, ins::Return{}},
       "0: PushNumber value=1.5\n1: Dup\n2: Return\n"},
      {"minus zero and zero differ",
       {ins::PushNumber{-0.0}, ins::PushNumber{0.0}, ins::Return{}},
       "0: PushNumber value=-0\n1: PushNumber value=0\n2: Return\n"},
      {"a stored value is known",
       {ins::LoadSlot{0, 0}, ins::StoreSlot{0, 1}, ins::LoadSlot{0, 1}, ins::Return{}},
       "0: LoadSlot depth=0 slot=0\n1: StoreSlot depth=0 slot=1\n2: Dup\n3: Return\n"},
      {"push env forgets bindings",
       {ins::LoadSlot{0, 0}, ins::StoreSlot{0, 1}, ins::PushEnv{}, ins::LoadSlot{0, 1},
        ins::Return{}},
       "0: LoadSlot depth=0 slot=0\n1: StoreSlot depth=0 slot=1\n2: PushEnv\n"
       "3: LoadSlot depth=0 slot=1\n4: Return\n"},
  };
  for (Case& c : cases) EXPECT_EQ(listing(fold_stack_top(c.code)), c.expected) << c.name;
}

TEST(Peephole, DefaultPassesOnCompiledCode) {
  // x = 1 as a statement: StoreSlot, Pop fuse into StoreSlotDiscard by default.
  std::vector<Stmt> program;
  program.push_back(let("x", num(0)));
  program.push_back(expr(assign(target("x"), num(1))));
  // The value of this last expression is the program's result, so no Pop follows the Call in the
  // listing. The span 1..9 comes from the call builder.
  program.push_back(expr(call(member(id("x"), "f"), {})));
  // A null value means unset, so the defaults are tested whatever the surrounding environment
  // holds.
  EnvOverride clear({{switches::kDisableDiscardPeephole, nullptr},
                     {switches::kEnableTopOfStackPeephole, nullptr},
                     {switches::kDisableStackNoopPeephole, nullptr},
                     {switches::kDisableSuperinstructionPeephole, nullptr}});
  EXPECT_EQ(listing_of(compile_to_bytecode(program, {0, 9})),
            "function 0 (root)\n"
            "0: DeclareName name=\"x\" mutable=true\n"
            "1: PushNumber value=0\n"
            "2: InitializePattern pattern=Identifier(\"x\")\n"
            "3: PushNumber value=1\n"
            "4: StoreSlotDiscard depth=0 slot=1\n"
            "5: LoadSlotDupGetPropStatic depth=0 slot=1 name=\"f\" optional=false\n"
            "6: Call name=\"f\" argc=0 with_this=true optional=false span=1..9\n"
            "7: Return\n");
}

TEST(EnvSwitches, ValuesReadAsOnOrOff) {
  struct Case {
    const char* value;
    bool on;
  };
  // Off means unset, empty, exactly "0", or "false" in any letter case. Nothing is trimmed or
  // parsed as a number, so " 0" and "00" are on. The lone byte 0xff is not valid UTF-8 and reads
  // as off, while the valid two-byte sequence after it reads as on.
  std::vector<Case> cases = {
      {nullptr, false}, {"", false},    {"0", false},     {"false", false}, {"FALSE", false},
      {"fAlSe", false}, {"1", true},    {"yes", true},    {" 0", true},     {"00", true},
      {"no", true},     {"true", true}, {"false ", true}, {"\xff", false},  {"\xc3\xa9", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(env_value_enabled(c.value), c.on) << (c.value ? c.value : "(unset)");
    // The same value now goes through the real environment, so both readers must agree.
    EnvOverride set({{switches::kEnableDirectSetCalls, c.value}});
    EXPECT_EQ(env_flag_enabled(switches::kEnableDirectSetCalls), c.on);
  }
}

TEST(EnvSwitches, RuntimeSwitchesAreReadOncePerProcess) {
  bool first = feedback_property_patching_enabled();
  // Flipping to the opposite of the first answer makes the check meaningful whichever way the
  // process was started.
  EnvOverride flip({{switches::kEnableFeedbackPropertyPatching, first ? "0" : "1"}});
  EXPECT_EQ(feedback_property_patching_enabled(), first);
}

TEST(EnvSwitches, MapCounterAndDirectSetFastPaths) {
  // const m = new Map(); const s = new Set(); m.set(k, (m.get(k) ?? 0) + 1); s.add(x); s.has(x)
  auto counter = [](std::string map, std::string get_map, std::string k1, std::string k2) {
    Expr read = call(member(id(get_map), "get"), {id(k2)});
    // The map that is read and the key that is read are separate parameters, so a caller can break
    // one match at a time.
    Expr value = binary(BinaryOperator::Add,
                        logical(LogicalOperator::NullishCoalesce, std::move(read), num(0)), num(1));
    return expr(call(member(id(map), "set"), {id(k1), std::move(value)}));
  };
  auto program = [&] {
    std::vector<Stmt> p;
    p.push_back(const_("m", construct("Map")));
    p.push_back(const_("s", construct("Set")));
    // This is the one counter that may become MapSetCounter. The next reads from n but writes to
    // m, and the third writes key k but reads key j, so neither is an increment of a single entry.
    p.push_back(counter("m", "m", "k", "k"));
    p.push_back(counter("m", "n", "k", "k"));
    p.push_back(counter("m", "m", "k", "j"));
    // One of the three add calls may go direct: the next has two arguments and the last is an
    // optional call. The has call qualifies although its receiver is a fresh Set with no binding,
    // so the kind can also come from the expression itself.
    p.push_back(expr(call(member(id("s"), "add"), {id("x")})));
    p.push_back(expr(call(member(id("s"), "add"), {id("x"), id("y")})));
    p.push_back(expr(call(member(construct("Set"), "has"), {id("x")})));
    p.push_back(expr(call(member(id("s"), "add"), {id("x")}, true)));
    return p;
  };
  auto count = [](const BytecodeProgram& p, Opcode op) {
    int n = 0;
    // The programs counted here contain no function literals, so the last prototype is the root.
    for (const Instruction& i : p.functions.back().code) n += i.opcode() == op;
    return n;
  };
  {
    EnvOverride on(
        {{switches::kEnableMapCounterFastPath, "1"}, {switches::kEnableDirectSetCalls, "yes"}});
    auto result = compile_to_bytecode(program(), {0, 9});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(count(result.value(), Opcode::MapSetCounter), 1);
    EXPECT_EQ(count(result.value(), Opcode::SetAddDirect), 1);
    EXPECT_EQ(count(result.value(), Opcode::SetHasDirect), 1);
  }
  {
    EnvOverride off(
        {{switches::kEnableMapCounterFastPath, "FALSE"}, {switches::kEnableDirectSetCalls, ""}});
    auto result = compile_to_bytecode(program(), {0, 9});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(count(result.value(), Opcode::MapSetCounter), 0);
    EXPECT_EQ(count(result.value(), Opcode::SetAddDirect), 0);
    EXPECT_EQ(count(result.value(), Opcode::SetHasDirect), 0);
  }
  {
    // let bindings carry no collection kind.
    EnvOverride on({{switches::kEnableDirectSetCalls, "1"}});
    std::vector<Stmt> p;
    // A let can be assigned another value later, so its initializer does not prove what it holds
    // at the call.
    p.push_back(let("s", construct("Set")));
    p.push_back(expr(call(member(id("s"), "add"), {id("x")})));
    auto result = compile_to_bytecode(p, {0, 9});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(count(result.value(), Opcode::SetAddDirect), 0);
  }
}

// Every combination of the six compile-time switches compiles every sample program into code
// that validates.
TEST(EnvSwitches, EveryCombinationValidates) {
  const char* names[] = {
      switches::kDisableDiscardPeephole,   switches::kEnableTopOfStackPeephole,
      switches::kDisableStackNoopPeephole, switches::kDisableSuperinstructionPeephole,
      switches::kEnableMapCounterFastPath, switches::kEnableDirectSetCalls};
  std::vector<GoldenCase> samples = golden_cases();
  // Each bit of the mask drives the switch at the same index in names, so mask 5 sets entries 0
  // and 2 to "1" and the others to "0". The bounds 64 and 6 are written out and must grow together
  // with the array.
  for (unsigned mask = 0; mask < 64; ++mask) {
    std::vector<std::pair<const char*, const char*>> values;
    for (unsigned bit = 0; bit < 6; ++bit)
      values.push_back({names[bit], (mask >> bit) & 1 ? "1" : "0"});
    EnvOverride set(values);
    for (const GoldenCase& sample : samples) {
      auto result = compile_to_bytecode(sample.program, {0, 100});
      // This must stop the test on failure, since the next check reads the result's value.
      ASSERT_TRUE(result.ok()) << sample.name << " mask " << mask << ": "
                               << base::format_engine_error(result.error());
      EXPECT_FALSE(find_validation_failure(result.value()).has_value()) << sample.name;
    }
  }
}

}  // namespace
}  // namespace quindle::compiler
