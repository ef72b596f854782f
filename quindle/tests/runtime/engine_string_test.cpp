// Engine strings: character counts, indexes, cuts, searches, case and keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compiler/function_compiler.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/value.hpp"

namespace quindle::runtime {
namespace {

const std::string kMixed = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, é, 😀 (7 bytes)

TEST(EngineString, CharacterCounts) {
  struct Case {
    std::string text;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"\xF0\x9F\x98\x80", 1},
      {"\xC3\xA9", 1},
      {"e\xCC\x81", 2},
      {"", 0},
      {kMixed, 3},
      {std::string(100, 'x') + "\xC3\xA9" + std::string(40, 'y'), 141},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_char_count(c.text), c.count) << c.text;
    EXPECT_EQ(EngineString(c.text).char_count(), c.count) << c.text;
  }
}

TEST(EngineString, AsciiScanFindsTheFirstHighByteAnywhere) {
  for (std::size_t length : {1u, 7u, 8u, 63u, 64u, 65u, 130u}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'a');
      text[at] = '\x80';
      ASSERT_FALSE(is_ascii_text(text)) << length << " " << at;
    }
    EXPECT_TRUE(is_ascii_text(std::string(length, 'a')));
  }
}

TEST(EngineString, IndexesAndRanges) {
  EXPECT_EQ(*string_char_slice_at(kMixed, 2), "\xF0\x9F\x98\x80");
  EXPECT_FALSE(string_char_slice_at(kMixed, 3));
  EXPECT_FALSE(string_char_slice_at("", 0));
  EXPECT_EQ(char_index_to_byte_offset(kMixed, 2), 3u);
  EXPECT_EQ(char_index_to_byte_offset(kMixed, 3), 7u);
  EXPECT_EQ(char_index_to_byte_offset(kMixed, 100), 7u);
  EXPECT_EQ(byte_offset_to_char_index(kMixed, 3), 2u);
  EXPECT_EQ(byte_offset_to_char_index(kMixed, 7), 3u);
  EXPECT_EQ(string_char_range("h\xC3\xA9llo", 1, 3), "\xC3\xA9l");
  EXPECT_EQ(string_char_range("abc", 2, 10), "c");
  EXPECT_EQ(next_char_index("ab", 1), 2u);
  EXPECT_EQ(next_char_index("ab", 2), 2u);
  auto at = string_char_at_index(kMixed, 1);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->text(), "\xC3\xA9");
}

TEST(EngineString, LongNonAsciiSkipsByBlocks) {
  // 50 two-byte characters then an ASCII tail: block skipping must land on
  // character boundaries.
  std::string text;
  for (int i = 0; i < 50; ++i) text += "\xC3\xA9";
  text += "xyz";
  EXPECT_EQ(char_index_to_byte_offset(text, 40), 80u);
  EXPECT_EQ(*string_char_slice_at(text, 50), "x");
  EXPECT_EQ(*string_char_slice_at(text, 49), "\xC3\xA9");
  EXPECT_EQ(string_char_count(text), 53u);
}

// Long concatenations share a growable buffer with their left operand: every string must keep
// its own text however the buffer is extended afterwards, from whichever sharer.
TEST(EngineString, ConcatenationsSharingABufferKeepTheirTexts) {
  const std::string base(300, 'b');
  Value s = Value::string(base);
  Value t = Value::concatenated_string(s, "x");    // new buffer with room
  Value u = Value::concatenated_string(t, "yy");   // extends t's buffer in place
  Value v = Value::concatenated_string(t, "zzz");  // t no longer ends the buffer: a copy
  Value w = Value::concatenated_string(u, std::string(2000, 'q'));  // no room: a copy
  Value x = Value::concatenated_string(u, u.text());  // the buffer extended with its own bytes
  Value tail = Value::concatenated_string(Value::string("ab"), kMixed);  // short: plain text
  EXPECT_EQ(s.text(), base);
  EXPECT_EQ(t.text(), base + "x");
  EXPECT_EQ(u.text(), base + "xyy");
  EXPECT_EQ(v.text(), base + "xzzz");
  EXPECT_EQ(w.text(), base + "xyy" + std::string(2000, 'q'));
  EXPECT_EQ(x.text(), base + "xyy" + base + "xyy");
  EXPECT_EQ(tail.text(), "ab" + kMixed);
  EXPECT_EQ(tail.as_engine_string().char_count(), 5u);
  EXPECT_EQ(u.as_engine_string().char_count(), 303u);
  Value mixed = Value::concatenated_string(u, kMixed);
  EXPECT_FALSE(mixed.as_engine_string().is_ascii());
  EXPECT_EQ(mixed.as_engine_string().char_count(), 306u);
  EXPECT_EQ(mixed.as_engine_string().byte_offset_of(305), 306u);
  // Dropping the strings that made the buffer leaves the later ones intact.
  s = Value::undefined();
  t = Value::undefined();
  EXPECT_EQ(u.text(), base + "xyy");
  EXPECT_EQ(x.text().size(), 606u);
}

// The bytes a concatenation copies are what its charge counts, once they pass the free 512. A
// text grown by appends from nothing, through the short buffers of its first few hundred bytes,
// must copy what the rule for long texts says from its first long result on: that result's buffer
// holds twice its length, and a result that outgrows its buffer is copied whole into a new one
// twice as long as itself. Both ways of growing are checked: a new string per step (`s = s + x`,
// the left one still held) and appends in place (`s += x` on a string held once).
TEST(EngineString, AppendsCopyWhatTheLongTextRuleSays) {
  for (const std::size_t piece : {1u, 3u, 7u, 40u, 255u}) {
    for (const bool in_place : {false, true}) {
      Value s = Value::string("");
      std::size_t capacity = 0;  // the model's buffer, once the text is long
      for (int step = 0; step < 400; ++step) {
        const std::string right(piece, static_cast<char>('a' + step % 26));
        const std::size_t length = s.text().size();
        const std::size_t total = length + piece;
        const std::size_t copied =
            EngineString::concatenation_copy_bytes(s.as_engine_string(), piece);
        // A short text copies at most the result, which is never charged.
        std::size_t expected = std::min(copied, total);
        if (length >= 256) expected = capacity - length >= piece ? piece : total;
        ASSERT_EQ(copied, expected)
            << "piece " << piece << " step " << step << (in_place ? " in place" : "");
        if (total >= 256 && expected != piece) capacity = total * 2;
        const std::string before(s.text());
        if (!in_place || !EngineString::append_if_sole_holder(s.as_engine_string(), right)) {
          s = Value::concatenated_string(s, right);
        }
        ASSERT_EQ(s.text(), before + right);
      }
    }
  }
}

// A string grown in place must be, for every later concatenation, the string concatenated
// would have made: the same bytes copied (what charges count), whatever it started from (a
// literal's copied text of any length, a text taken from a std::string) and whatever it
// outgrows on the way; a buffer another string sees is left as it is.
TEST(EngineString, AppendsInPlaceLeaveTheStringConcatenationWouldMake) {
  const std::size_t probes[] = {1, 9, 100, 255, 256, 513, 1500};
  for (const std::size_t start : {0u, 5u, 15u, 16u, 40u, 250u, 300u}) {
    for (const std::size_t piece : {1u, 6u, 17u, 90u, 300u}) {
      for (const bool copied : {false, true}) {
        const std::string start_text(start, 's');
        Value grown = copied ? Value::string(std::string_view(start_text))
                             : Value::string(std::string(start_text));
        Value made = copied ? Value::string(std::string_view(start_text))
                            : Value::string(std::string(start_text));
        Value keeper;  // for some steps a second string shares `made`'s buffer
        for (int step = 0; step < 60; ++step) {
          const std::string right(piece + step % 3, static_cast<char>('a' + step % 26));
          if (!EngineString::append_if_sole_holder(grown.as_engine_string(), right)) {
            grown = Value::concatenated_string(grown, right);
          }
          made = Value::concatenated_string(made, right);
          ASSERT_EQ(grown.text(), made.text()) << start << " " << piece << " " << step;
          for (const std::size_t probe : probes) {
            ASSERT_EQ(EngineString::concatenation_copy_bytes(grown.as_engine_string(), probe),
                      EngineString::concatenation_copy_bytes(made.as_engine_string(), probe))
                << "start " << start << " piece " << piece << " step " << step << " probe "
                << probe;
          }
        }
        // Outgrowing its buffer, a string is a new one: no whole copy of it has been noted.
        const std::string big(5000, 'z');
        (void)grown.as_engine_string().note_whole_copy();
        ASSERT_TRUE(EngineString::append_if_sole_holder(grown.as_engine_string(), big));
        EXPECT_FALSE(grown.as_engine_string().note_whole_copy());
        // A buffer another string still sees is never written past its text nor replaced.
        keeper = grown;
        Value other = Value::concatenated_string(keeper, "k");
        keeper = Value::undefined();
        const std::string before(grown.text());
        const std::string other_before(other.text());
        if (EngineString::append_if_sole_holder(other.as_engine_string(), big)) {
          EXPECT_EQ(other.text(), other_before + big);
        }
        EXPECT_FALSE(EngineString::append_if_sole_holder(grown.as_engine_string(), "x"));
        EXPECT_EQ(grown.text(), before);
      }
    }
  }
}

// A short text, copied or taken from a std::string, grows in place as a text inside
// std::string's own bytes does: up to 15 bytes it stays where it is, past them it moves to a
// buffer, and a whole copy noted before the move is still noted after it while the text is
// under the long texts' length.
TEST(EngineString, ShortTextsKeepTheirNoteAsTheyGrow) {
  struct Case {
    std::size_t start, piece;
    bool noted_after;
  };
  const Case cases[] = {{0, 15, true},   {3, 12, true},    {3, 13, true},  {15, 1, true},
                        {10, 200, true}, {10, 246, false}, {1, 300, false}};
  for (const Case& c : cases) {
    for (const bool copied : {false, true}) {
      const std::string start_text(c.start, 'q');
      Value s = copied ? Value::string(std::string_view(start_text))
                       : Value::string(std::string(start_text));
      if (c.start == 1) s = Value::concatenated_string(Value::string(""), start_text);
      EXPECT_FALSE(s.as_engine_string().note_whole_copy());
      ASSERT_TRUE(
          EngineString::append_if_sole_holder(s.as_engine_string(), std::string(c.piece, 'r')));
      EXPECT_EQ(s.text(), start_text + std::string(c.piece, 'r'));
      EXPECT_EQ(s.as_engine_string().char_count(), c.start + c.piece);
      EXPECT_EQ(s.as_engine_string().note_whole_copy(), c.noted_after)
          << c.start << " + " << c.piece << (copied ? " copied" : " taken");
    }
  }
}

// A concatenation takes its ASCII flag and count from its parts instead of a scan: new strings,
// shared buffers and in-place appends, with the right part given as text, as a string and as
// an ASCII number text, must each report what a scan of the result finds.
TEST(EngineString, ConcatenationsKnowTheirFlagsFromTheirParts) {
  const std::string texts[] = {"", "ab", kMixed, std::string(300, 'a'),
                               std::string(290, 'b') + kMixed};
  for (const std::string& left_text : texts) {
    for (const std::string& right_text : texts) {
      for (int form = 0; form < 3; ++form) {
        const std::string right = form == 2 ? "1234" : right_text;
        Value left = Value::string(left_text);
        const Value right_value = Value::string(right);
        // A copy that is its holder's alone, so that the appends below grow it in place.
        std::unique_ptr<EngineString> grown(
            EngineString::concatenated(left.as_engine_string(), "x"));
        Value made = form == 0   ? Value::concatenated_string(left, right)
                     : form == 1 ? Value::concatenated_string(left, right_value)
                                 : Value::concatenated_ascii(left, right);
        if (form == 0) {
          (void)EngineString::append_if_sole_holder(*grown, right);
        } else if (form == 1) {
          (void)EngineString::append_if_sole_holder(*grown, right_value.as_engine_string());
        } else {
          (void)EngineString::append_ascii_if_sole_holder(*grown, right);
        }
        const EngineString* const strings[] = {&made.as_engine_string(), grown.get()};
        for (const EngineString* string : strings) {
          const std::string plain(string->text());
          ASSERT_EQ(string->is_ascii(), is_ascii_text(plain)) << left_text << " + " << right;
          ASSERT_EQ(string->char_count(), string_char_count(plain)) << left_text << " + " << right;
        }
      }
    }
  }
}

// String records are reused once dropped, on the thread that drops them: texts made from reused
// records, strings made on one thread and dropped on another, and more drops than are kept.
TEST(EngineString, RecordsDroppedAndMadeAgainKeepTheirTexts) {
  std::vector<Value> kept;
  for (int round = 0; round < 3; ++round) {
    std::vector<Value> made;
    for (int i = 0; i < 600; ++i) {
      made.push_back(Value::concatenated_string(Value::string("r" + std::to_string(round)),
                                                std::to_string(i) + std::string(20, 'x')));
    }
    for (int i = 0; i < 600; i += 97) kept.push_back(made[static_cast<std::size_t>(i)]);
  }
  std::vector<Value> handed;
  for (int i = 0; i < 400; ++i) handed.push_back(Value::string(std::string(30, 'h') + "-"));
  std::thread other([&handed, &kept] {
    handed.clear();
    std::vector<Value> local;
    for (int i = 0; i < 500; ++i) local.push_back(Value::string("t" + std::to_string(i) + "-long"));
    kept.push_back(local[123]);
  });
  other.join();
  ASSERT_EQ(kept.size(), 22u);
  EXPECT_EQ(kept[0].text(), "r00" + std::string(20, 'x'));
  EXPECT_EQ(kept[8].text(), "r1" + std::to_string(97) + std::string(20, 'x'));
  EXPECT_EQ(kept[20].text(), "r2" + std::to_string(582) + std::string(20, 'x'));
  EXPECT_EQ(kept[21].text(), "t123-long");
  Value again = Value::concatenated_string(kept[21], "!");
  EXPECT_EQ(again.text(), "t123-long!");
}

TEST(EngineString, FindFrom) {
  struct Case {
    std::string haystack, needle;
    std::uint64_t from;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {kMixed + "b", "b", 0, 3},
      {kMixed + "b", "b", 4, std::nullopt},
      {"abc", "", 5, 3},
      {"abc", "", 1, 1},
      {"abcabc", "ca", 0, 2},
      {"abc", "\xC3\xA9", 0, std::nullopt},
      {kMixed + kMixed, "\xC3\xA9", 2, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_find_from(c.haystack, c.needle, c.from), c.expected)
        << c.haystack << " / " << c.needle;
  }
}

// Indexed reads of a long non-ASCII string go through its index of character offsets: every
// answer must be the one the walk from the start gives, also after the text grew in place.
TEST(EngineString, OffsetsIndexAgreesWithTheWalk) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += i % 7 == 0   ? "\xF0\x9F\x98\x80"
            : i % 3 == 0 ? "\xC3\xA9"
            : i % 5 == 0 ? "\xE2\x82\xAC"
                         : "k";
  }
  auto check = [](const EngineString& string, const std::string& plain) {
    const std::uint64_t count = string_char_count(plain);
    ASSERT_EQ(string.char_count(), count);
    for (std::uint64_t i = 0; i <= count + 2; ++i) {
      const std::size_t byte = char_index_to_byte_offset(plain, i);
      ASSERT_EQ(string.byte_offset_of(i), byte) << i;
      ASSERT_EQ(string.char_slice_at(i), string_char_slice_at(plain, i)) << i;
      ASSERT_EQ(string.char_index_of(byte), std::min(i, count)) << i;
    }
    // Backwards, by steps short enough to be taken back from the last position and longer.
    for (const std::uint64_t step : {1u, 3u, 16u, 17u, 100u}) {
      for (std::uint64_t i = count;; i -= step) {
        ASSERT_EQ(string.byte_offset_of(i), char_index_to_byte_offset(plain, i)) << i;
        ASSERT_EQ(string.char_slice_at(i), string_char_slice_at(plain, i)) << i;
        if (i < step) break;
      }
    }
  };
  EngineString string(text);
  check(string, text);
  // A concatenation's sole holder grows in its buffer: the index built before is dropped.
  std::unique_ptr<EngineString> grown(EngineString::concatenated(string, "\xC3\xA9"));
  (void)grown->char_slice_at(2000);
  ASSERT_TRUE(EngineString::append_if_sole_holder(*grown, "ab\xE2\x82\xAC"));
  check(*grown, text +
                    "\xC3\xA9"
                    "ab\xE2\x82\xAC");
}

// A non-ASCII string remembers its last looked-up position and walks on from it: reads in any
// order (the same character again, the next one, forward by small steps, back, far jumps, past
// the end, the last character and the one after it), mixed between the two
// directions of lookup and with in-place growth in between, give the answers of the walk from
// the start.
TEST(EngineString, LookupsInAnyOrderAgreeWithTheWalk) {
  for (const int chars : {40, 700, 3000}) {
    std::string text;
    for (int i = 0; i < chars; ++i) {
      text += i % 7 == 0 ? "\xF0\x9F\x98\x80" : i % 3 == 0 ? "\xC3\xA9" : "k";
    }
    std::unique_ptr<EngineString> string(
        EngineString::concatenated(EngineString(text), "\xC3\xA9"));
    std::string plain = text + "\xC3\xA9";
    std::uint64_t state = 12345;
    std::uint64_t at = 0;
    for (int step = 0; step < 3000; ++step) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const std::uint64_t count = string_char_count(plain);
      switch ((state >> 33) % 8) {
        case 0:
          at = (state >> 40) % (count + 3);
          break;  // a jump, maybe past the end
        case 1:
          at = at >= 5 ? at - 5 : 0;
          break;  // a step back
        case 2:
          break;  // the same character again
        case 3:
          ++at;
          break;  // the next character
        case 4:
          at = count - 1 + (state >> 45) % 2;
          break;  // the last character or the end
        default:
          at += 1 + (state >> 50) % 4;
          break;  // steps forward
      }
      const std::size_t byte = char_index_to_byte_offset(plain, at);
      ASSERT_EQ(string->byte_offset_of(at), byte) << chars << " " << step;
      ASSERT_EQ(string->char_slice_at(at), string_char_slice_at(plain, at)) << step;
      const std::uint64_t back = (state >> 20) % (count + 1);
      ASSERT_EQ(string->char_index_of(char_index_to_byte_offset(plain, back)), back) << step;
      if (step % 500 == 499) {
        ASSERT_TRUE(EngineString::append_if_sole_holder(*string, "x\xE2\x82\xAC"));
        plain += "x\xE2\x82\xAC";
      }
    }
    EXPECT_EQ(string->char_count(), string_char_count(plain));
  }
}

// The backward search finds the last occurrence that starts at or before its bound, as a plain
// backward comparison does, on needles with and without repeated borders.
TEST(EngineString, FindLastBytes) {
  const std::string text = "abaabaababaabaabab";
  const std::string needles[] = {"a",    "b", "ab", "aba", "abaab",   "baab",
                                 "abab", "",  "x",  text,  text + "a"};
  for (const std::string& needle : needles) {
    for (std::size_t last = 0; last <= text.size() + 1; ++last) {
      EXPECT_EQ(find_last_bytes(text, needle, last), std::string_view(text).rfind(needle, last))
          << needle << " at " << last;
    }
  }
  EXPECT_EQ(find_bytes("abc", "", 3), 3u);
  EXPECT_EQ(find_bytes("abc", "", 4), std::string_view::npos);
  EXPECT_EQ(find_bytes("abcabc", "bc", 2), 4u);
}

// Every needle length on both sides of the short search (1, 2..16, longer) over texts on both
// sides of its length bound, from every start: the answer is the plain search's. Two-letter
// alphabets make near matches everywhere.
TEST(EngineString, FindBytesAgreesWithAPlainSearch) {
  std::mt19937 rng(2718);
  for (const std::size_t length : {0u, 1u, 17u, 255u, 256u, 257u, 300u, 700u}) {
    for (int round = 0; round < 6; ++round) {
      std::string text(length, 'a');
      for (char& c : text) c = (rng() % 4 == 0) ? 'b' : 'a';
      for (const std::size_t m : {1u, 2u, 3u, 5u, 15u, 16u, 17u, 40u}) {
        // A needle taken from the text (found at least once) and one of the near misses.
        std::string needle(m, 'a');
        if (length >= m) needle = text.substr(rng() % (length - m + 1), m);
        for (const std::string& probe : {needle, needle.substr(0, m - 1) + "c"}) {
          for (std::size_t from = 0; from <= length + 1; from += 1 + length / 64) {
            ASSERT_EQ(find_bytes(text, probe, from), std::string_view(text).find(probe, from))
                << "length " << length << " needle " << probe << " from " << from;
          }
        }
      }
    }
  }
}

TEST(EngineString, AsciiCaseMapping) {
  EXPECT_EQ(*ascii_to_lowercase("AbC-1"), "abc-1");
  EXPECT_EQ(*ascii_to_uppercase("AbC-1z"), "ABC-1Z");
  EXPECT_FALSE(
      ascii_to_lowercase("\xC3\x84"
                         "b"));
  EXPECT_FALSE(
      ascii_to_uppercase("\xC3\x84"
                         "b"));
}

TEST(EngineString, ArrayIndexKeys) {
  for (const char* key : {"0", "7", "4294967294"}) EXPECT_TRUE(parse_array_index(key)) << key;
  for (const char* key :
       {"", "00", "07", "+7", "-0", "1.0", " 1", "1e3", "4294967295", "+", "-", "99999999999"}) {
    EXPECT_FALSE(parse_array_index(key)) << key;
  }
  EXPECT_EQ(*parse_array_index("4294967294"), 4294967294u);
}

TEST(EngineString, EnumerationOrderOfKeys) {
  std::vector<std::string_view> keys = {"b", "10", "a", "2", "01", "4294967295"};
  std::vector<std::string> expected = {"2", "10", "b", "a", "01", "4294967295"};
  EXPECT_EQ(order_keys_for_enumeration(keys), expected);
}

TEST(EngineString, MatchTexts) {
  auto texts = collect_match_texts("hello world", {{0, 5}, {6, 11}, {5, 5}});
  EXPECT_EQ(texts, (std::vector<std::string>{"hello", "world", ""}));
}

}  // namespace
}  // namespace quindle::runtime
