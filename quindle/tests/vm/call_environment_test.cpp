// The environment a plain call makes: the first call of a function binds its parameters step by
// step, later calls in one step from the plan it learned. Both must leave the same records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/environment.hpp"
#include "vm/interpreter.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::run_source;

// What a binding of the callee's environment holds, in binding order.
struct BindingSeen {
  std::string name;
  std::string value;
  std::uint64_t cell_bytes = 0;
  bool is_mutable = false;
  bool initialized = false;
};

struct EnvironmentSeen {
  std::vector<BindingSeen> bindings;
  std::uint64_t accounted_bytes = 0;
};

// Runs `source`, which stops at a host call inside the callee, and reads the callee's
// environment from the stopped runtime.
EnvironmentSeen environment_at_stop(const std::string& source) {
  StartOptions options;
  options.capabilities.push_back("cap");
  auto run = run_source(source, options);
  EnvironmentSeen seen;
  EXPECT_TRUE(run.outcome && run.outcome->ok()) << run.summary();
  if (!run.outcome || !run.outcome->ok()) return seen;
  auto* suspended = std::get_if<SuspendedOutcome>(&run.outcome->value());
  EXPECT_NE(suspended, nullptr) << run.summary();
  if (suspended == nullptr) return seen;
  Runtime& stopped = suspended->execution->runtime;
  EXPECT_EQ(stopped.frames.size(), 2u);
  const runtime::Environment* env = stopped.envs.get(stopped.frames.back().env);
  EXPECT_NE(env, nullptr);
  if (env == nullptr) return seen;
  for (const auto& [name, binding] : env->bindings) {
    const runtime::Cell* cell = stopped.cells.get(binding.key());
    EXPECT_NE(cell, nullptr) << name.view();
    if (cell == nullptr) continue;
    // A binding that keeps its cell's address keeps the one its key names.
    if (binding.cell() != nullptr) {
      EXPECT_EQ(binding.cell(), cell) << name.view();
    }
    auto text = coerce_to_string(stopped, cell->value);
    seen.bindings.push_back({std::string(name.view()), text ? *text : "<unprintable>",
                             cell->accounted_bytes, cell->is_mutable, cell->initialized});
  }
  seen.accounted_bytes = env->accounted_bytes;
  return seen;
}

TEST(CallEnvironment, CallsEnteredInOneStepMakeTheBindingsOfTheFirstCall) {
  const struct {
    const char* name;
    const char* params;
    const char* args;
    // How the function is called: plainly, or as a method of `o` (its receiver).
    const char* call = "f";
  } cases[] = {
      {"no parameter", "", "1"},
      {"one number", "a", "1"},
      {"one string", "a", "'text'"},
      {"fewer arguments than parameters", "a, b, c", "1"},
      {"more arguments than parameters", "a", "1, 'two', 3"},
      {"three mixed", "a, b, c", "'x', 2, true"},
      {"no argument", "a, b", ""},
      {"object and array", "a, b", "{k: 1}, [1, 2]"},
      {"two numbers", "a, b", "1, 2"},
      {"three plain values", "a, b, c", "1, null, false"},
      {"a closure argument", "a, b", "1, () => 2"},
      {"as a method", "a, b", "1, 2", "o.f"},
      {"as a method with a string", "a", "'s'", "o.f"},
      // Bindings past the environment's inline entries.
      {"four numbers", "a, b, c, d", "1, 2, 3, 4"},
      {"five parameters, two arguments", "a, b, c, d, e", "1, 2"},
      {"four with a string", "a, b, c, d", "'s', 2, 3, 4"},
  };
  for (const auto& c : cases) {
    // The function stops on its first call in one run and on its second in the other.
    const auto source = [&](int stop_at) {
      return "let calls = 0;\nfunction f(" + std::string(c.params) +
             ") { calls = calls + 1; if (calls === " + std::to_string(stop_at) +
             ") cap(1); return 0; }\nconst o = {f};\n" + c.call + "(" + c.args + ");\n" +
             c.call + "(" + c.args + ");\n";
    };
    const EnvironmentSeen first = environment_at_stop(source(1));
    const EnvironmentSeen second = environment_at_stop(source(2));
    ASSERT_FALSE(first.bindings.empty()) << c.name;
    EXPECT_EQ(first.bindings.front().name, "this") << c.name;
    ASSERT_EQ(first.bindings.size(), second.bindings.size()) << c.name;
    for (std::size_t i = 0; i < first.bindings.size(); ++i) {
      const BindingSeen& a = first.bindings[i];
      const BindingSeen& b = second.bindings[i];
      EXPECT_EQ(a.name, b.name) << c.name << " binding " << i;
      EXPECT_EQ(a.value, b.value) << c.name << " binding " << i;
      EXPECT_EQ(a.cell_bytes, b.cell_bytes) << c.name << " binding " << i;
      EXPECT_EQ(a.is_mutable, b.is_mutable) << c.name << " binding " << i;
      EXPECT_EQ(a.initialized, b.initialized) << c.name << " binding " << i;
    }
    EXPECT_EQ(first.accounted_bytes, second.accounted_bytes) << c.name;
  }
}

// A closure passed to a plain function takes its parameter's name where it has none: the empty
// one, for good, so that binding it again under a script name (in the callee or the caller)
// leaves it unnamed; a named one keeps its name. Calls after the first are entered in one step.
TEST(CallEnvironment, ClosureArgumentsTakeTheirParametersNames) {
  const testing::ProgramCase cases[] = {
      {"unnamed and named closures",
       "const take = (f) => f;\n"
       "[take(() => 1).name, take(function g() {}).name, take(() => 2).name].join('|')",
       "|g|"},
      {"bound again by the caller", "const take = (f) => f; take(() => 0);\n"
                                    "const h = take(() => 1); '[' + h.name + ']' + h()",
       "[]1"},
      {"bound again by the callee",
       "function outer(a, cb) { const inner = cb; return inner.name + inner(a); }\n"
       "outer(1, () => 5) + outer(2, (x) => x)",
       "52"},
      {"a closure named before", "const h = () => 4; const take = (f, g) => g;\n"
                                 "take(h, h).name + take(0, h).name",
       "hh"},
      {"passed from a callback",
       "[1, 2].map((x) => ((f) => f)(() => x)).map((f) => '<' + f.name + '>' + f()).join()",
       "<>1,<>2"},
  };
  testing::expect_programs(cases);
}

}  // namespace
}  // namespace quindle::vm
