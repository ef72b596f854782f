// Work that grows with its inputs inside one operator or builtin call is charged to the
// instruction budget. These used to cost one instruction whatever their size, so that a script
// under the default limits held its thread for minutes: big-number products, quotients and
// powers, literal and pattern searches over long texts, the backward search of lastIndexOf and
// the building of long texts.
#include <gtest/gtest.h>

#include <string>

#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::run_source;

StartOptions with_budget(std::uint64_t budget) {
  StartOptions options;
  options.limits.instruction_budget = budget;
  return options;
}

// Each row's expression does one long piece of work after a setup: with room it gives its
// result and charges at least `min_charged` instructions more than the setup alone; within a
// small budget the same program ends with the budget's Limit error.
TEST(NativeWork, LongWorkIsChargedInProportion) {
  struct Case {
    const char* name;
    const char* setup;
    const char* expression;
    const char* result;
    std::uint64_t min_charged;
  };
  const char* kText = "const s = 'ab'.repeat(200000);";  // 400,000 bytes
  const char* kWide = "const s = '\xC3\xA9'.repeat(200000);";  // é, 400,000 bytes
  const char* kBig = "const x = 3n ** 200000n;";  // 95,425 digits
  const Case cases[] = {
      {"BigInt product", "const x = 3n ** 60000n;", "String((x * x) % 7n)", "1", 20'000},
      {"BigInt quotient", "const x = 7n ** 60000n; const y = 3n ** 40000n;",
       "String((x / y) % 7n)", "4", 50'000},
      {"BigInt remainder", "const x = 7n ** 60000n; const y = 3n ** 40000n;",
       "String((x % y) % 7n)", "5", 50'000},
      {"BigInt power", "", "String((3n ** 100000n) % 7n)", "4", 10'000},
      {"includes", kText, "s.includes('aa')", "false", 3'000},
      {"indexOf", kText, "s.indexOf('bb')", "-1", 3'000},
      {"indexOf on a wide text", kWide, "s.indexOf('e')", "-1", 3'000},
      {"lastIndexOf", kText, "s.lastIndexOf('bb')", "-1", 3'000},
      {"lastIndexOf of a long needle", kText, "s.lastIndexOf('a' + s.slice(0, 100000))",
       "-1", 3'000},
      {"search", kText, "s.search('aa')", "-1", 3'000},
      {"match", kText, "s.match('aa')", "null", 3'000},
      {"matchAll", kText, "[...s.matchAll('aa')].length", "0", 3'000},
      {"split", kText, "s.split('aa').length", "1", 3'000},
      {"replaceAll", kText, "s.replaceAll('aa', '').length", "400000", 3'000},
      {"replaceAll writing a long text", kText,
       "'ab'.repeat(1000).replaceAll('a', 'x'.repeat(1000)).length", "1001000", 6'000},
      {"replace with a pattern", kText, "s.replace(/c/g, '').length", "400000", 3'000},
      {"RegExp test", kText, "/aa/.test(s)", "false", 3'000},
      {"RegExp exec from lastIndex", kText, "const r = /c/g; r.lastIndex = 5; r.exec(s)", "null",
       3'000},
      {"split by a pattern", kText, "s.split(/c/).length", "1", 3'000},
      {"repeat", kText, "s.repeat(3).length", "1200000", 9'000},
      {"padEnd", kText, "s.padEnd(800000, 'xy').length", "800000", 6'000},
      {"join", "const a = []; for (let i = 0; i < 100; i++) a.push('x'.repeat(4000));",
       "a.join().length", "400099", 3'000},
      {"concatenation copying a text whole again", kText, "[s + s, s + s][1].length", "800000",
       6'000},
      {"case mapping", kWide, "s.toUpperCase().length", "200000", 6'000},
      // The decimal text of a large BigInt, by every road a conversion takes.
      {"BigInt text", kBig, "String(x).length", "95425", 10'000},
      {"BigInt text in a template", kBig, "`${x}`.length", "95425", 10'000},
      {"BigInt text by concatenation", kBig, "(x + '').length", "95425", 10'000},
      {"BigInt text joined", kBig, "[x].join().length", "95425", 10'000},
      {"BigInt text of a nested array", kBig, "String([[1, x]]).length", "95427", 10'000},
      {"BigInt text as an argument", kBig, "'a'.concat(x).length", "95426", 10'000},
      {"BigInt property key", kBig, "const o = {}; o[x] = 1; Object.keys(o)[0].length", "95425",
       10'000},
  };
  for (const Case& c : cases) {
    const std::string program = std::string(c.setup) + c.expression;
    auto full = run_source(program, with_budget(100'000'000));
    EXPECT_EQ(full.summary(), c.result) << c.name;
    auto setup_only = run_source(std::string(c.setup) + "0", with_budget(100'000'000));
    ASSERT_TRUE(full.runtime && setup_only.runtime) << c.name;
    EXPECT_GE(full.runtime->instruction_counter,
              setup_only.runtime->instruction_counter + c.min_charged)
        << c.name;
    const std::uint64_t small = setup_only.runtime->instruction_counter + c.min_charged / 2;
    EXPECT_EQ(run_source(program, with_budget(small)).summary(),
              "<Limit> instruction budget exhausted")
        << c.name;
  }
}

// A one-character text is one of the process-wide character strings, which every run shares:
// copying it whole into a long concatenation charges the same in every run of the process, and
// the same the second time in a run as the first. 639 appended bytes are free; the one byte
// more of a whole copy would bring the first instruction due.
TEST(NativeWork, ConcatenationOntoACharacterChargesAlikeInEveryRun) {
  const std::string setup = "const s = 'a'.repeat(639);";
  const auto counter = [](const std::string& source) {
    auto run = run_source(source, with_budget(100'000'000));
    EXPECT_TRUE(run.runtime) << source;
    return run.runtime ? run.runtime->instruction_counter : 0;
  };
  const std::string once = setup + "('~' + s).length";
  const std::string twice = setup + "const c = '~'; (c + s).length + (c + s).length";
  const std::uint64_t first = counter(once);
  EXPECT_EQ(counter(once), first);
  EXPECT_EQ(counter(twice), counter(twice));
  EXPECT_EQ(run_source(twice).summary(), "1280");
}

// The text of an exception that escapes the script is made after the last instruction: a large
// BigInt's is charged there too, and one that costs more than the budget left is not made.
TEST(NativeWork, UncaughtBigIntTextIsCharged) {
  const std::string setup = "const x = 3n ** 200000n;";
  auto setup_only = run_source(setup + "0", with_budget(100'000'000));
  ASSERT_TRUE(setup_only.runtime);
  const std::uint64_t setup_instructions = setup_only.runtime->instruction_counter;
  auto thrown = run_source(setup + "throw x", with_budget(100'000'000));
  EXPECT_EQ(thrown.summary().substr(0, 15), "<Runtime> 17821") << thrown.summary().substr(0, 40);
  EXPECT_EQ(run_source(setup + "throw x", with_budget(setup_instructions + 1'000)).summary(),
            "<Limit> instruction budget exhausted");
}

// The hostile loops of the slow scripts, under the default limits: each ends with the budget's
// error (the bench under bench/engine measures how long they take).
TEST(NativeWork, HostileLoopsEndAtTheDefaultBudget) {
  const char* programs[] = {
      "let x = 3n ** 100000n; while (true) x * x;",
      "const x = 7n ** 100000n; const y = 3n ** 50000n; while (true) x / y;",
      "let i = 0n; while (true) { 3n ** (100000n + i); i++; }",
      "const s = 'a'.repeat(200000); const n = 'a'.repeat(20000) + 'b'; while (true) s.includes(n);",
      "const s = 'a'.repeat(200000); const n = 'b' + 'a'.repeat(1000); while (true) s.lastIndexOf(n);",
      "const s = 'a'.repeat(200000); while (true) /b/.test(s);",
      "const s = '\xC3\xA9'.repeat(200000); let i = 0; while (true) { s.charAt(i % 200000); "
      "s[(i * 3) % 200000]; i++; }",
      "const s = 'a'.repeat(300000); while (true) { for (const c of s) {} }",
      "while (true) 'abc'.repeat(200000);",
      "const s = 'x'.repeat(300000); while (true) s + s;",
      "const x = 3n ** 1000000n; while (true) String(x);",
      // The heap kept at seven eighths of its limit: every allocating instruction collects.
      "const keep = []; for (let i = 0; i < 54000; i++) keep.push([i]); "
      "let n = 0; while (true) { const a = [n]; n++; }",
  };
  for (const char* program : programs) {
    EXPECT_EQ(run_source(program).summary(), "<Limit> instruction budget exhausted") << program;
  }
}

}  // namespace
}  // namespace quindle::vm
