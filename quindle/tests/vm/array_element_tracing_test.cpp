// Arrays of values that refer to nothing are passed by in collections once a collection has read
// them: every way a script can put a record into an array's elements must have them read again,
// or the record is reclaimed while the array still names it. Each program fills an array with
// numbers, lets collections run over it, puts a new record in by one write path, lets
// collections run again and reads the record back; with a collection before every allocation
// the array is passed by between any two steps that allocate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/heap_accounting.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::ProgramCase;

testing::Run run_collecting(const std::string& source, bool every_allocation) {
  testing::Run run;
  auto program = testing::compile_or_fail(source);
  auto instantiated = instantiate_runtime(program, StartOptions{});
  EXPECT_TRUE(instantiated.ok());
  if (!instantiated.ok()) return run;
  run.runtime = std::make_unique<Runtime>(std::move(instantiated).value());
  run.runtime->collect_every_allocation = every_allocation;
  run.outcome.emplace(start_program_execution(*run.runtime));
  return run;
}

TEST(ArrayElementTracing, EveryWritePathKeepsTheRecordItPutsIn) {
  // `churn` allocates N small arrays: enough for the trigger to run collections, or, with a
  // collection before every allocation, a few more collections.
  const std::string prelude =
      "const a = []; for (let i = 0; i < 40; i++) a.push(i);\n"
      "function churn() { let t = 0; for (let k = 0; k < N; k++) t += [k].length; return t; }\n"
      "churn();\n";
  const std::vector<ProgramCase> cases = {
      {"index store", "a[3] = {v: 'k'}; churn(); a[3].v", "k"},
      {"append by index", "a[a.length] = {v: 'k'}; churn(); a[40].v", "k"},
      {"store past the end", "a[50] = {v: 'k'}; churn(); a[50].v + a.length", "k51"},
      {"store by text key", "a['7'] = {v: 'k'}; churn(); a[7].v", "k"},
      {"push one", "a.push({v: 'k'}); churn(); a[40].v", "k"},
      {"push many", "a.push(1, {v: 'k'}, 2); churn(); a[41].v", "k"},
      {"splice insert", "a.splice(5, 0, {v: 'k'}); churn(); a[5].v + a.length", "k41"},
      {"splice replace", "a.splice(5, 2, {v: 'k'}); churn(); a[5].v + a.length", "k39"},
      {"fill", "a.fill({v: 'k'}, 10, 12); churn(); a[11].v", "k"},
      {"reverse", "a[0] = {v: 'k'}; churn(); a.reverse(); churn(); a[39].v", "k"},
      {"sort with an allocating comparator",
       "a[9] = {v: 'k'}; const n = (x) => (typeof x === 'object' ? -1 : x);"
       "a.sort((x, y) => [n(x)][0] - n(y)); churn(); a[0].v + a[39]",
       "k39"},
      {"pop and push", "a.pop(); churn(); a.push({v: 'k'}); churn(); a[39].v", "k"},
      {"map results", "const m = a.map((x) => (x === 3 ? {v: 'k'} : x)); churn(); m[3].v", "k"},
      {"filter results",
       "const f = a.filter((x) => x < 5); churn(); f.push({v: 'k'}); churn(); f[5].v", "k"},
      {"concat then store", "const c = a.concat([1, 2]); churn(); c[1] = {v: 'k'}; churn(); c[1].v",
       "k"},
      {"slice then store", "const s = a.slice(2); churn(); s[0] = {v: 'k'}; churn(); s[0].v", "k"},
      {"spread then store", "const s = [...a]; churn(); s[2] = {v: 'k'}; churn(); s[2].v", "k"},
      {"destructuring target", "[a[2]] = [{v: 'k'}]; churn(); a[2].v", "k"},
      {"for-of target", "for (a[4] of [{v: 'k'}]) {} churn(); a[4].v", "k"},
      {"compound update", "a[6] += 'x'; churn(); a[6] = [a[6]]; churn(); a[6][0]", "6x"},
      {"Object.assign onto an array", "Object.assign(a, {8: {v: 'k'}}); churn(); a[8].v", "k"},
      {"length grown then stored",
       "a.length = 60; churn(); a[59] = {v: 'k'}; churn(); a[59].v + a.length", "k60"},
      {"array of arrays", "const g = [1, 2]; churn(); g[0] = [{v: 'k'}]; churn(); g[0][0].v", "k"},
      {"spread into push", "a.push(...[1, {v: 'k'}]); churn(); a[41].v", "k"},
      {"spread of records", "const s = [...[{v: 'k'}], ...a]; churn(); s[0].v + s.length", "k41"},
      {"closure element", "a[1] = () => 'k'; churn(); a[1]()", "k"},
      {"Array.from then store",
       "const r = Array.from(a); churn(); r[1] = {v: 'k'}; churn(); r[1].v", "k"},
  };
  for (bool every_allocation : {false, true}) {
    const std::string count = every_allocation ? "const N = 20;\n" : "const N = 5000;\n";
    for (const ProgramCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (every_allocation ? ", collecting" : ""));
      auto run = run_collecting(count + prelude + c.source, every_allocation);
      EXPECT_EQ(run.summary(), c.expected);
      ASSERT_NE(run.runtime, nullptr);
      EXPECT_GT(run.runtime->metrics.gc_collections, 1u);
      EXPECT_EQ(runtime::verify_heap_accounting(*run.runtime), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace quindle::vm
