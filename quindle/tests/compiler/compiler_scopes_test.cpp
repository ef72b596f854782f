// Scopes, collection kinds, root asynchrony, hoisting and numeric key texts, compiled from
// JavaScript source.
#include <gtest/gtest.h>

#include "compiler/function_compiler.hpp"
#include "compiler_test_support.hpp"

namespace quindle::compiler {

using bytecode::BytecodeProgram;
using bytecode::FunctionPrototype;
using bytecode::Instruction;
using bytecode::Opcode;
namespace switches = base::switches;
namespace {

using namespace testing;

int count_in(const BytecodeProgram& program, Opcode opcode) {
  int n = 0;
  for (const FunctionPrototype& function : program.functions) {
    for (const Instruction& instruction : function.code) n += instruction.opcode() == opcode;
  }
  return n;
}

TEST(CompilerScopes, CollectionKindsFollowConstantBindings) {
  struct Case {
    const char* name;
    const char* source;
    int counters;
    int set_adds;
  };
  std::vector<Case> cases = {
      {"const Map", "const m = new Map(); m.set(k, (m.get(k) ?? 0) + 1);", 1, 0},
      {"let Map records nothing", "let m = new Map(); m.set(k, (m.get(k) ?? 0) + 1);", 0, 0},
      {"alias of a const Map", "const n = new Map(); const m = n; m.set(k, (m.get(k) ?? 0) + 1);",
       1, 0},
      {"a local Map shadows the builtin",
       "const Map = f; const m = new Map(); m.set(k, (m.get(k) ?? 0) + 1);", 0, 0},
      {"an inner let shadows the outer constant",
       "const m = new Map(); { let m = g; m.set(k, (m.get(k) ?? 0) + 1); }", 0, 0},
      {"destructured bindings carry no kind",
       "const {m} = new Map(); m.set(k, (m.get(k) ?? 0) + 1);", 0, 0},
      {"counter with other operand order",
       "const m = new Map(); m.set(k, 1 + (m.get(k) ?? 0)); m.set(k, (m.get(k) || 0) + 1);", 0, 0},
      {"const Set and new Set receiver", "const s = new Set(); s.add(x); new Set().add(y);", 0, 2},
      {"add with a spread or two arguments",
       "const s = new Set(); s.add(...x); s.add(x, y); s?.add(x);", 0, 0},
      {"a closure sees the enclosing constant", "const s = new Set(); const f = () => s.add(1);", 0,
       1},
  };
  EnvOverride on(
      {{switches::kEnableMapCounterFastPath, "1"}, {switches::kEnableDirectSetCalls, "1"}});
  for (const Case& c : cases) {
    auto result = compile_source(c.source, false);
    ASSERT_TRUE(result.ok()) << c.name << ": " << base::format_engine_error(result.error());
    EXPECT_EQ(count_in(result.value(), Opcode::MapSetCounter), c.counters) << c.name;
    EXPECT_EQ(count_in(result.value(), Opcode::SetAddDirect), c.set_adds) << c.name;
  }
}

TEST(CompilerScopes, RootIsAsyncOnlyForItsOwnAwait) {
  struct Case {
    const char* source;
    bool is_async;
  };
  std::vector<Case> cases = {
      {"await p;", true},
      {"{ if (x) { await p; } }", true},
      {"for (const x of xs) { await x; }", true},
      {"async function f() { for await (const x of xs) {} }", false},
      {"async function f() { await p; }", false},
      {"const f = async () => await p;", false},
      {"x;", false},
  };
  for (const Case& c : cases) {
    auto result = compile_source(c.source, false);
    ASSERT_TRUE(result.ok()) << c.source << ": " << base::format_engine_error(result.error());
    EXPECT_EQ(result.value().functions.back().is_async, c.is_async) << c.source;
  }
}

TEST(CompilerScopes, PrototypesAreNumberedAsTheirCompilationEnds) {
  auto result = compile_source(
      "function g(a, b) { function h() {} } { function f() {} } { function f() {} }", false);
  ASSERT_TRUE(result.ok()) << base::format_engine_error(result.error());
  const BytecodeProgram& program = result.value();
  std::vector<std::string> names;
  for (const FunctionPrototype& f : program.functions) names.push_back(f.name.value_or("<root>"));
  EXPECT_EQ(names, (std::vector<std::string>{"h", "g", "f", "f", "<root>"}));
  EXPECT_EQ(program.root, 4u);
  EXPECT_EQ(program.functions[1].length, 2u);
  EXPECT_EQ(count_in(program, Opcode::MakeClosure), 4);
}

TEST(CompilerScopes, LastExpressionStatementIsTheRootValue) {
  struct Case {
    const char* source;
    Opcode before_return;
  };
  auto off = passes_off();
  std::vector<Case> cases = {
      {"", Opcode::PushUndefined},
      {"1; 2", Opcode::PushNumber},
      {"1; if (true) { 2 }", Opcode::PushUndefined},
      {"let x = 5; x", Opcode::LoadSlot},
  };
  for (const Case& c : cases) {
    auto result = compile_source(c.source, false);
    ASSERT_TRUE(result.ok()) << c.source;
    const auto& code = result.value().functions.back().code;
    ASSERT_GE(code.size(), 2u);
    EXPECT_EQ(code[code.size() - 2].opcode(), c.before_return) << c.source;
  }
}

}  // namespace
}  // namespace quindle::compiler
