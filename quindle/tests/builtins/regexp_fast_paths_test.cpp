// The literal-alternation and cleanup fast paths against the general engine over generated
// inputs: each either declines or gives exactly the engine's matches and replacements.
#include <gtest/gtest.h>

#include <random>

#include "builtins/regexp.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::builtins {
namespace {

// The program is compiled but not started: the tests need a runtime just to hand to the regular
// expression functions and to read its instruction counter.
runtime::Runtime empty_runtime() {
  auto program = vm::testing::compile_or_fail("1");
  auto runtime = vm::instantiate_runtime(program, vm::StartOptions{});
  EXPECT_TRUE(runtime.ok());
  return std::move(runtime).value();
}

// Lengths run from 0 to max_length inclusive, so empty texts occur. The alphabet must not be
// empty, or size() - 1 wraps around, and must be ASCII, since single bytes are picked. The
// generator is advanced in place, so adding or reordering calls changes the later texts of a test.
std::string random_text(std::mt19937& rng, std::string_view alphabet, std::size_t max_length) {
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = length(rng); i > 0; --i) out += alphabet[pick(rng)];
  return out;
}

// Gives the reference answer. A failure is recorded and yields an empty list, so the caller can
// still compare.
std::vector<RegexMatch> engine_matches(runtime::Runtime& rt, std::string_view subject,
                                       std::string_view pattern, bool all) {
  SubjectPositions positions(subject);
  auto matches = regexp_for_string_method(rt, pattern, "g", positions, all);
  EXPECT_TRUE(matches.ok()) << pattern;
  return matches.ok() ? std::move(matches).value() : std::vector<RegexMatch>{};
}

// The first alternative that fits must win, not the longest: on 'abc' the pattern ab|abc|b takes
// ab. With boundaries the choice has to go on, as \b(ab|abc)\b on 'abc' finds no boundary after ab
// and must then take abc.
TEST(RegExpFastPaths, LiteralAlternationMatchesTheEngine) {
  runtime::Runtime rt = empty_runtime();
  std::mt19937 rng(20260101);
  const char* patterns[] = {"cat|dog",         "ab|abc|b", "(ab|a|b)", "\\b(ab|abc)\\b",
                            "\\b(a|b_|c1)\\b", "x-y|y",    "(a b|b)",  "aa|a"};
  for (const char* pattern : patterns) {
    ASSERT_TRUE(is_literal_alternation(pattern, "g")) << pattern;
    for (int round = 0; round < 300; ++round) {
      const std::string subject = random_text(rng, "abc dgot_1-yx", 24);
      for (bool all : {true, false}) {
        auto fast = match_literal_alternation(subject, pattern, "g", all);
        ASSERT_TRUE(fast.has_value());
        auto engine = engine_matches(rt, subject, pattern, all);
        // Fatal on purpose of the loop below, which indexes both lists up to the engine's size.
        ASSERT_EQ(fast->size(), engine.size()) << pattern << " on '" << subject << "'";
        for (std::size_t i = 0; i < engine.size(); ++i) {
          EXPECT_EQ((*fast)[i].start_byte, engine[i].start_byte) << pattern << " '" << subject;
          EXPECT_EQ((*fast)[i].end_byte, engine[i].end_byte) << pattern << " '" << subject;
          EXPECT_EQ((*fast)[i].captures, engine[i].captures) << pattern << " '" << subject;
        }
      }
    }
  }
}

// The refused rows are near misses: an empty branch, a single word, or boundaries outside a group,
// where each \b binds to one branch. A hyphen is refused between boundaries, though the test above
// has x-y|y recognised without them.
TEST(RegExpFastPaths, RecognisesOnlyPlainAlternations) {
  struct Row {
    const char* pattern;
    const char* flags;
    bool recognised;
  };
  const Row rows[] = {
      {"cat|dog", "g", true},
      {"cat|dog", "gi", false},
      {"cat|dog", "", false},
      {"cat|dog", "gy", false},
      {"c.t|dog", "g", false},
      {"ca*|dog", "g", false},
      {"cat|", "g", false},
      {"cat", "g", false},
      {"\\bcat|dog\\b", "g", false},
      {"\\b(cat|dog)\\b", "g", true},
      {"\\b(c-t|dog)\\b", "g", false},
      {"(cat|dog)", "g", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_literal_alternation(row.pattern, row.flags), row.recognised) << row.pattern;
  }
  // A recognised pattern can still be declined for its subject: here the text is not ASCII.
  EXPECT_FALSE(match_literal_alternation("hot dög", "cat|dog", "g", true).has_value());
}

TEST(RegExpFastPaths, CleanupScannersMatchTheEngine) {
  runtime::Runtime rt = empty_runtime();
  std::mt19937 rng(7);
  const char* patterns[] = {"[^a-z0-9 ]+", "[^\\w ]+", "\\s+"};
  for (const char* pattern : patterns) {
    for (int round = 0; round < 400; ++round) {
      const std::string subject = random_text(rng, "aZ9_ \t\n\r\v\f.,!-q", 20);
      const std::string replacement = random_text(rng, "-x", 2);
      auto fast = replace_all_regex_fast_path(subject, pattern, "g", replacement);
      ASSERT_TRUE(fast.has_value());
      std::string expected;
      std::size_t p = 0;
      // Rebuilds the replacement from the engine's matches: the text since the last match, then
      // the replacement. For 'a, b' with [^a-z0-9 ]+ and '-', the match covers bytes 1 to 2 and
      // the result is 'a- b'. The replacement alphabet has no dollar sign, so it can be appended
      // as it is.
      for (const RegexMatch& m : engine_matches(rt, subject, pattern, true)) {
        expected.append(subject, p, m.start_byte - p);
        expected += replacement;
        p = m.end_byte;
      }
      expected.append(subject, p);
      EXPECT_EQ(*fast, expected) << pattern << " on '" << subject << "'";
    }
  }
  EXPECT_FALSE(replace_all_regex_fast_path("a b", "\\s+", "g", "$&").has_value());
  EXPECT_FALSE(replace_all_regex_fast_path("a b", "\\s+", "gi", "-").has_value());
  EXPECT_FALSE(replace_all_regex_fast_path("a é", "\\s+", "g", "-").has_value());
}

// Searches `pattern` and the same pattern inside a non-capturing group (which no search answers
// without the matching library) from every start of random subjects: the two must give the same
// match and the same charge.
void expect_searches_as_the_engine(runtime::Runtime& rt, std::mt19937& rng, const char* pattern,
                                   const char* flags, std::string_view alphabet) {
  auto fast = compile_regexp(rt, pattern, flags);
  auto general = compile_regexp(rt, "(?:" + std::string(pattern) + ")", flags);
  ASSERT_TRUE(fast.ok() && general.ok()) << pattern << " /" << flags;
  for (int round = 0; round < 60; ++round) {
    std::string subject = random_text(rng, alphabet, 14);
    // A third of the rounds get a two-byte character, so byte and character offsets part and the
    // ASCII shortcuts meet other text. The literal is split because the hex escape would otherwise
    // take the a and b as further digits.
    if (round % 3 == 0) subject += "\xc3\xa9" "ab";
    SubjectPositions a(subject);
    SubjectPositions b(subject);
    const std::uint64_t count = a.char_count();
    // Starts count characters, not bytes, and include the end of the text, where a pattern such as
    // [ab]* can still match empty.
    for (std::uint64_t start = 0; start <= count; ++start) {
      const std::uint64_t before = rt.instruction_counter;
      auto x = regexp_search(rt, *fast, a, start, MatchDetail::Captures);
      const std::uint64_t fast_charge = rt.instruction_counter - before;
      auto y = regexp_search(rt, *general, b, start, MatchDetail::Captures);
      // Both searches add to one counter: from 100 to 103 and then to 106 gives a charge of 3 for
      // each.
      const std::uint64_t general_charge = rt.instruction_counter - before - fast_charge;
      ASSERT_TRUE(x.ok() && y.ok());
      ASSERT_EQ(x->has_value(), y->has_value()) << pattern << " /" << flags << " '" << subject;
      EXPECT_EQ(fast_charge, general_charge) << pattern << " /" << flags;
      if (!x->has_value()) continue;
      EXPECT_EQ((*x)->start_byte, (*y)->start_byte) << pattern << " /" << flags << " " << subject;
      EXPECT_EQ((*x)->end_byte, (*y)->end_byte) << pattern << " /" << flags << " " << subject;
      EXPECT_EQ((*x)->start, (*y)->start);
      EXPECT_EQ((*x)->end, (*y)->end);
    }
  }
}

TEST(RegExpFastPaths, LiteralPatternsSearchAsTheEngine) {
  // A pattern of literal characters is found without the matching library. Patterns with
  // syntax must keep their meaning.
  runtime::Runtime rt = empty_runtime();
  std::mt19937 rng(515);
  // Escapes that stand for one character are mixed with real syntax that looks close to it, such
  // as a.b beside a\.b, or a{2} and \bab. The pattern has to compile under each flag set,
  // including a] with u.
  const char* patterns[] = {"ab",    "a",   "a\\.b",  "\\n",     "a\\tb\\r",     "\\f\\v",
                            "x/y",   "\\/", "\\$\\^", "\\(a\\)", "\\[\\]\\{\\}", "a\\|b\\*",
                            "a.b",   "a|b", "ab*",    "^ab",     "ab$",          "a\\d",
                            "\\bab", "a]",  "a{2}",   "a\\\\b",  "\\x61",        "\\u0061"};
  const char* flag_sets[] = {"", "y", "m", "s", "u", "i", "gy"};
  for (const char* pattern : patterns) {
    for (const char* flags : flag_sets) {
      expect_searches_as_the_engine(rt, rng, pattern, flags, "abAB.x/y\\\n\t\r\f\v$^()[]{}|*");
    }
  }
}

TEST(RegExpFastPaths, RepeatedClassesSearchAsTheEngine) {
  // One class repeated is answered over ASCII text as the run of its characters; forms that
  // only look alike must keep their meaning.
  runtime::Runtime rt = empty_runtime();
  std::mt19937 rng(616);
  // The look-alikes break the simple run: \d+? stops after one digit, [ab]+b must give back its
  // last b, [a]\+ ends in a literal plus, [ab]* may match nothing and \s\s+ needs two blanks.
  const char* patterns[] = {"\\s+", "\\d+",  "\\W+",   "[a-c]+", "[^ab]+", "[.+]+", "[]a]+",
                            "a+",   "\\d+?", "[ab]+b", "\\++",   "[a]\\+", "[ab]*", "\\s\\s+"};
  const char* flag_sets[] = {"", "i", "y", "g", "m", "u"};
  for (const char* pattern : patterns) {
    for (const char* flags : flag_sets) {
      expect_searches_as_the_engine(rt, rng, pattern, flags, "aAbBc 1\t.+]_-");
    }
  }
}

}  // namespace
}  // namespace quindle::builtins
