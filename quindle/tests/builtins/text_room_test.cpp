// The builtins and conversions that bound the texts and lists they build by the heap room left:
// a size past the room is measured again after one collection before it is refused, so whether
// a call fits does not depend on when the collector last ran.
#include <gtest/gtest.h>

#include <string>

#include "vm/vm_test_support.hpp"

namespace quindle::vm::testing {
namespace {

constexpr std::uint64_t kHeapLimit = 400'000;

struct Outcome {
  std::string summary;
  std::uint64_t collections = 0;
};

// Runs `setup`, then makes `waste` bytes of garbage that no collection has seen (the loop's
// collections run while it is still held; the last allocation collects it only when every
// allocation collects), then `call`.
Outcome run_after_waste(const std::string& setup, std::uint64_t waste, const std::string& call,
                        bool collect_every_allocation) {
  const std::string source = setup +
                             "\nlet waste = ['y'.repeat(" + std::to_string(waste) +
                             ")];\n"
                             "let n = 0;\n"
                             "for (let i = 0; i < 40; i++) n += [i].length;\n"
                             "waste = null;\n"
                             "let last = [n];\n" +
                             call;
  Outcome outcome;
  auto program = compile_or_fail(source);
  if (!program) return outcome;
  StartOptions options;
  options.limits.heap_limit_bytes = kHeapLimit;
  auto instantiated = instantiate_runtime(std::move(program), options);
  if (!instantiated.ok()) {
    outcome.summary = "<instantiate> " + instantiated.error().message();
    return outcome;
  }
  Run run;
  run.runtime = std::make_unique<Runtime>(std::move(instantiated).value());
  run.runtime->profiling_enabled = true;
  run.runtime->collect_every_allocation = collect_every_allocation;
  run.outcome.emplace(start_program_execution(*run.runtime));
  outcome.summary = run.summary();
  outcome.collections = run.runtime->metrics.gc_collections;
  return outcome;
}

TEST(TextRoom, ASizePastTheRoomIsMeasuredAfterOneCollection) {
  struct Row {
    const char* site;
    const char* setup;
    std::uint64_t waste;
    const char* fits;  // fits the heap only once the waste is collected
    const char* result;
    const char* over;  // does not fit even then
  } rows[] = {
      {"split by text", "const t = 'ab😀'.repeat(8000);", 250'000, "t.split('😀').length", "8001",
       "t.split('').length"},
      {"split by RegExp", "const t = 'a😀'.repeat(3000);", 250'000, "t.split(/😀/).length",
       "3001", "(t + t + t).split(/😀/).length"},
      {"replaceAll of a text", "const t = 'a😀'.repeat(3000);", 250'000,
       "t.replaceAll('😀', '').length", "3000", "(t + t).replaceAll('😀', '').length"},
      {"replace by a global RegExp", "const t = 'a😀'.repeat(3000);", 250'000,
       "t.replace(/😀/g, '').length", "3000", "(t + t).replace(/😀/g, '').length"},
      // The ASCII cleanup fast path takes this one when its switch is on.
      {"replaceAll cleanup", "const t = ('a'.repeat(60) + ' ').repeat(1500);", 230'000,
       "t.replaceAll(/\\s+/g, 'b'.repeat(40)).length", "150000",
       "t.replaceAll(/\\s+/g, 'b'.repeat(200)).length"},
      {"replaced text", "const t = 'b'.repeat(30000);", 250'000,
       "t.replace(/(b+)/, '$1$1$1$1$1').length", "150000",
       "t.replace(/(b+)/, '$1'.repeat(20)).length"},
      {"padStart", "", 250'000, "'x'.padStart(150000, 'é').length", "150000",
       "'x'.padStart(450000).length"},
      {"repeat", "", 250'000, "'xy'.repeat(75000).length", "150000",
       "'xy'.repeat(225000).length"},
      {"concat", "const u = 'z'.repeat(30000);", 250'000, "u.concat(u, u, u, u).length", "150000",
       "u.concat(u, u, u, u, u, u, u, u, u, u, u, u, u, u, u).length"},
      {"toUpperCase", "const u = 'z'.repeat(70000);", 260'000, "u.toUpperCase().length", "70000",
       "(u + u + u + u + u + u).toUpperCase().length"},
      // Arrays that share their parts: the text doubles at each level.
      {"array text", "let w = ['q'.repeat(5000)]; for (let i = 0; i < 5; i++) w = [w, w];",
       250'000, "String(w).length", "160031", "String([w, w, w]).length"},
      // The object looked up is held only by the operator while the key's text collects.
      {"array key of in", "let w = ['q'.repeat(5000)]; for (let i = 0; i < 5; i++) w = [w, w];",
       250'000, "w in {k: 1}", "false", "[w, w, w] in {k: 1}"},
      // The replacer's result is held by nothing but the conversion of it.
      {"replacer result", "let w = ['q'.repeat(5000)]; for (let i = 0; i < 4; i++) w = [w, w];",
       250'000, "'abc'.replace('b', () => [w, w]).length", "160033",
       "'abc'.replace('b', () => [w, w, w, w, w, w]).length"},
      // Not texts, bounded alike: flat's element list and a BigInt power's digits.
      {"flat", "const s = 'k'.repeat(1000); const a = []; for (let i = 0; i < 60; i++) "
       "a.push([s, s]);", 180'000, "a.flat().length", "120", "[a, a, a].flat(2).length"},
      {"BigInt power", "", 250'000, "2n ** 1200000n > 0n", "true", "2n ** 3600000n > 0n"},
  };
  for (const Row& row : rows) {
    const Outcome before = run_after_waste(row.setup, row.waste, "0", false);
    ASSERT_EQ(before.summary, "0") << row.site;
    for (const bool every : {false, true}) {
      const Outcome fits = run_after_waste(row.setup, row.waste, row.fits, every);
      EXPECT_EQ(fits.summary, row.result) << row.site << (every ? " (collect every)" : "");
      const Outcome over = run_after_waste(row.setup, row.waste, row.over, every);
      EXPECT_EQ(over.summary, "<Limit> heap limit exceeded")
          << row.site << (every ? " (collect every)" : "");
    }
    // In a plain run the waste is still there when the call starts: the call itself collects
    // (the replacer's own run may add a collection of its own).
    EXPECT_GT(run_after_waste(row.setup, row.waste, row.fits, false).collections,
              before.collections)
        << row.site;
  }
}

}  // namespace
}  // namespace quindle::vm::testing
