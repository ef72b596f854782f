// String methods run from scripts: conversions of receivers and arguments, character indexes,
// case mapping, the ASCII fast paths' counters, and the bound on the texts the methods build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/env_switches.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::vm::testing {
namespace {

// Runs short scripts through the virtual machine and compares the text of their result, or of the
// error that stopped them, with the text expected. Most tests hand a table of name, source and
// expected text to expect_programs, so a behaviour is pinned by adding a row. The last two need
// more than a result: they run the script themselves, then read counters and call site notes from
// the runtime it left behind. A script's value is that of its last expression, which is why many
// rows join several results with '|' or gather them in an array.
TEST(StringMethods, IndexingAndCutting) {
  // Indexes count whole characters, so '😀a'.at(0) is the full emoji, and fractions are cut toward
  // zero: at(1.9) reads index 1 and at(-0.5) index 0. Negative positions count from the end in
  // slice, where slice(-2) of 'abc' starts at 3 - 2 = 1, but become 0 in substring. Reversed
  // bounds give an empty slice(2, 1), while substring(2, 0) swaps them and gives 'ab'. An end
  // passed as undefined counts as 0 here, unlike an end left out.
  const ProgramCase cases[] = {
      {"at negative", "'abc'.at(-1)", "c"},
      {"at past end", "'abc'.at(3) === undefined && 'abc'.at(-4) === undefined", "true"},
      {"at absent", "'abc'.at()", "a"},
      {"at astral", "'😀a'.at(0)", "😀"},
      {"at fraction", "'abc'.at(1.9) + 'abc'.at(-0.5)", "ba"},
      {"charAt clamps", "'abc'.charAt(-1) + '|' + 'abc'.charAt(3) + '|' + 'abc'.charAt(NaN)",
       "a||a"},
      {"charAt infinity", "'abc'.charAt(Infinity) === ''", "true"},
      {"slice", "'abc'.slice(-2) + '|' + 'abc'.slice(2, 1) + '|' + 'abc'.slice(-Infinity)",
       "bc||abc"},
      {"slice present undefined end", "'abc'.slice(1, undefined) + '|' + 'abc'.slice(1)", "|bc"},
      {"slice characters", "'héllo'.slice(1, 3)", "él"},
      {"substring swaps",
       "'abc'.substring(2, 0) + '|' + 'abc'.substring(-1) + '|' + "
       "'abc'.substring(1, 1e300)",
       "ab|abc|bc"},
      {"position text", "'abc'.charAt('2') + 'abc'.charAt('x')", "ca"},
      {"length counts characters", "'😀é'.length", "2"},
      {"charAt and at agree with slice over a long mixed text",
       "const t = ('é😀ab').repeat(400); let ok = true;"
       " for (let i = 0; i < t.length; i += 3) {"
       "   ok = ok && t.charAt(i) === t.slice(i, i + 1) &&"
       "     t.at(-i - 1) === t.slice(t.length - i - 1, t.length - i); }"
       " ok + ':' + 'x'.charAt(0) + 'é'.at(0) + 'é'.at(-1)",
       "true:xéé"},
      {"BigInt position", "'abc'.slice(1n)",
       "<Runtime> TypeError: cannot coerce BigInt values to numbers"},
  };
  // In the long mixed text the step of 3 shares no factor with the period of 4, so the loop lands
  // on é, 😀, a and b in turn. With 1600 characters it reads from both ends, and a cached position
  // that drifted would make charAt or at disagree with slice.
  expect_programs(cases);
}

// Texts cut from a subject, built by padding, mapped, matched or replaced know their character
// counts from their parts: each result's length, its characters read back and a concatenation onto
// it must be those of the same text written out, for ASCII and non-ASCII subjects alike.
TEST(StringMethods, ResultsCountTheirCharacters) {
  const ProgramCase cases[] = {
      {"results of ascii and non-ascii subjects",
       "const probe = (r) => r.length + ':' + r.at(-1) + ':' + (r + 'é').length + ':' +"
       "  [...r].length;"
       "const run = (t) => [t.slice(1, 6), t.substring(2), ('  ' + t + ' ').trim(), t.trimEnd(),"
       "  t.padStart(30, 'ab'), t.padEnd(31, 'é'), t.padStart(25), t.toUpperCase(),"
       "  t.toLowerCase(),"
       "  ...t.split(' '), ...t.split(/([o])/), ...t.split(''), ...t.split('o', 2),"
       "  ...(/(\\w+) (\\w+)/.exec(t) ?? []), ...(t.match(/o\\w/g) ?? []),"
       "  t.replace(/o/g, '0'), t.replace('o', 'é'), t.replace(/(o)(.)/, '$2$1$&'),"
       "  t.replaceAll('l', '')]"
       "  .map(probe).join(',');"
       "run('hello world of words') + '|' + run('héllo wörld of words') + '|' + run('ab') + '|'"
       "  + run('é')",
       "5: :6:5,18:s:19:18,20:s:21:20,20:s:21:20,30:s:31:30,31:é:32:31,25:s:26:25,20:S:21:20,20:"
       "s:21:20,5:o:6:5,5:d:6:5,2:f:3:2,5:s:6:5,4:l:5:4,1:o:2:1,2:w:3:2,1:o:2:1,4: :5:4,1:o:2:1,"
       "3:w:4:3,1:o:2:1,3:s:4:3,1:h:2:1,1:e:2:1,1:l:2:1,1:l:2:1,1:o:2:1,1: :2:1,1:w:2:1,1:o:2:1,"
       "1:r:2:1,1:l:2:1,1:d:2:1,1: :2:1,1:o:2:1,1:f:2:1,1: :2:1,1:w:2:1,1:o:2:1,1:r:2:1,1:d:2:1,"
       "1:s:2:1,4:l:5:4,2:w:3:2,11:d:12:11,5:o:6:5,5:d:6:5,2:r:3:2,2:f:3:2,2:r:3:2,20:s:21:20,20"
       ":s:21:20,22:s:23:22,17:s:18:17|5: :6:5,18:s:19:18,20:s:21:20,20:s:21:20,30:s:31:30,31:é:"
       "32:31,25:s:26:25,20:S:21:20,20:s:21:20,5:o:6:5,5:d:6:5,2:f:3:2,5:s:6:5,4:l:5:4,1:o:2:1,7"
       ": :8:7,1:o:2:1,3:w:4:3,1:o:2:1,3:s:4:3,1:h:2:1,1:é:2:1,1:l:2:1,1:l:2:1,1:o:2:1,1: :2:1,1"
       ":w:2:1,1:ö:2:1,1:r:2:1,1:l:2:1,1:d:2:1,1: :2:1,1:o:2:1,1:f:2:1,1: :2:1,1:w:2:1,1:o:2:1,1"
       ":r:2:1,1:d:2:1,1:s:2:1,4:l:5:4,7: :8:7,11:d:12:11,5:o:6:5,5:d:6:5,2:f:3:2,2:r:3:2,20:s:2"
       "1:20,20:s:21:20,22:s:23:22,17:s:18:17|1:b:2:1,0:undefined:1:0,2:b:3:2,2:b:3:2,30:b:31:30"
       ",31:é:32:31,25:b:26:25,2:B:3:2,2:b:3:2,2:b:3:2,2:b:3:2,1:a:2:1,1:b:2:1,2:b:3:2,2:b:3:2,2"
       ":b:3:2,2:b:3:2,2:b:3:2|0:undefined:1:0,0:undefined:1:0,1:é:2:1,1:é:2:1,30:é:31:30,31:é:3"
       "2:31,25:é:26:25,1:É:2:1,1:é:2:1,1:é:2:1,1:é:2:1,1:é:2:1,1:é:2:1,1:é:2:1,1:é:2:1,1:é:2:1,"
       "1:é:2:1"},
  };
  // The expected text also fixes that \w takes in é and ö: on 'héllo wörld of words' exec yields
  // pieces of 11, 5 and 5 characters, the same sizes as for the ASCII subject. The split at 'o'
  // differs between the two, because ö is no 'o': its second piece is ' wörld ' with 7 characters,
  // against ' w' with 2.
  expect_programs(cases);
}

TEST(StringMethods, Receivers) {
  // A primitive number or null is refused, but a Number or Boolean wrapper is converted to its
  // text, so trim on new Number(42) gives "42". toString and valueOf are stricter and refuse a
  // Number wrapper; valueOf takes a String wrapper and returns the text inside. The error names
  // the method called, and a script can catch it as a TypeError.
  const ProgramCase cases[] = {
      {"number receiver", "''.trim.call(42)",
       "<Runtime> TypeError: String.prototype.trim called on incompatible receiver"},
      {"null receiver", "''.at.call(null)",
       "<Runtime> TypeError: String.prototype.at called on incompatible receiver"},
      {"number wrapper", "''.trim.call(new Number(42))", "42"},
      {"boolean wrapper", "''.toUpperCase.call(new Boolean(true))", "TRUE"},
      {"toString of number wrapper", "''.toString.call(new Number(1))",
       "<Runtime> TypeError: String.prototype.toString called on incompatible receiver"},
      {"valueOf of number wrapper", "''.valueOf.call(new Number(1))",
       "<Runtime> TypeError: String.prototype.valueOf called on incompatible receiver"},
      {"valueOf of string wrapper", "''.valueOf.call(new String('x'))", "x"},
      {"caught as TypeError", "let r; try { ''.trim.call(1); } catch (e) { r = e.name; } r",
       "TypeError"},
  };
  expect_programs(cases);
}

// String(x): integers' texts are written straight into the string, other values go through
// ToString; both must give the engine's number texts, and a string comes back as an equal text.
TEST(StringMethods, StringConversionTexts) {
  // The bounds row sits on the edge of signed 64-bit integers. 9223372036854775807 has no exact
  // double and rounds up to 2^63, one past that range, so its text is the short digits filled with
  // zeros; -2^63 is in range and keeps all its digits. Negative zero loses its sign, and -Infinity
  // reads "-inf" in this engine. In the append row, s comes first in the result without the '!',
  // which shows that growing t left the text it was made from alone.
  const ProgramCase cases[] = {
      {"integers", "String(0) + '|' + String(-0) + '|' + String(-42) + '|' + String(7)",
       "0|0|-42|7"},
      {"integers at the 2^63 bounds",
       "String(9223372036854775807) + '|' + String(-9223372036854775808)",
       "9223372036854776000|-9223372036854775808"},
      {"large and small numbers", "String(1e21) + '|' + String(2 ** 70) + '|' + String(1e-7)",
       "1e+21|1.1805916207174113e+21|0.0000001"},
      {"fractions and the rest", "String(2.5) + String(NaN) + String(-Infinity) + String(null)",
       "2.5NaN-infnull"},
      {"strings", "const s = 'x'.repeat(300); String(s) === s && String('a') + String('')", "a"},
      {"string then appended", "let s = 'ab'.repeat(10); let t = String(s); t += '!'; s + t",
       "abababababababababababababababababababab!"},
      {"no argument and objects", "String() + '|' + String([1, [2]]) + '|' + String({})",
       "undefined|1,2|[object Object]"},
  };
  expect_programs(cases);
}

TEST(StringMethods, PadTrimConcatRepeat) {
  const ProgramCase cases[] = {
      {"padStart", "'abc'.padStart(6, '12')", "121abc"},
      {"padEnd by characters", "'abc'.padEnd(6, '😀é')", "abc😀é😀"},
      {"padStart spaces", "'[' + 'abc'.padStart(5) + ']'", "[  abc]"},
      {"pad no-ops", "'abc'.padStart(2) + 'abc'.padStart(-1) + 'abc'.padStart(5, '')", "abcabcabc"},
      {"pad present undefined", "'abc'.padEnd(5, undefined) + '|' + 'abc'.padEnd(5) + '|'",
       "abcun|abc  |"},
      {"pad number fill", "'a'.padStart(3, 7)", "77a"},
      {"pad astral receiver", "'😀'.padStart(3, 'x')", "xx😀"},
      {"trim white space", "'\\u00a0 x \\u3000'.trim() + '|' + '\\u0085x'.trimStart()", "x|x"},
      {"trim keeps BOM", "'\\ufeffx'.trim().length", "2"},
      {"trimEnd", "'  x  '.trimEnd() + '|'", "  x|"},
      {"concat", "'a'.concat(1, null, undefined, true)", "a1nullundefinedtrue"},
      {"repeat",
       "'ab'.repeat(0) + '|' + 'ab'.repeat(-0) + '|' + 'ab'.repeat(2.9) + '|' + "
       "'ab'.repeat('2') + '|' + ''.repeat(5)",
       "||abab|abab|"},
      {"repeat negative", "'ab'.repeat(-1)", "<Runtime> RangeError: Invalid count value"},
      {"repeat negative fraction", "'ab'.repeat(-0.5)",
       "<Runtime> RangeError: Invalid count value"},
      {"repeat infinity", "'ab'.repeat(Infinity)", "<Runtime> RangeError: Invalid count value"},
      {"repeat absent", "'ab'.repeat()", "<Runtime> RangeError: Invalid count value"},
  };
  // repeat cuts 2.9 to 2 and accepts -0, yet refuses -0.5, which would also cut to zero: the sign
  // has to be tested before the fraction is dropped. A missing count is refused as well and is not
  // read as 0.
  expect_programs(cases);
}

// The methods that build texts refuse a result the heap limit could never hold, before they
// reserve memory for it.
TEST(StringMethods, BuiltTextsStayWithinTheHeapLimit) {
  // Counts such as 1e300 or Infinity must not wrap when multiplied by a text's length, or a huge
  // request would look small and pass the bound. The concat row asks for 9 * 1048576 bytes and the
  // two replace rows for ten times the subject, while one such text alone fits. In the split row
  // the subject fits and the list of 1048576 pieces does not, so lists are bounded too. The last
  // row would give "caught" if a script could handle the limit error, so it must end the run.
  const ProgramCase cases[] = {
      {"repeat 2**33", "'x'.repeat(2 ** 33)", "<Limit> heap limit exceeded"},
      {"repeat huge count", "'xy'.repeat(1e300)", "<Limit> heap limit exceeded"},
      {"padStart huge", "'x'.padStart(2 ** 40, 'ab')", "<Limit> heap limit exceeded"},
      {"padEnd huge", "'x'.padEnd(Infinity)", "<Limit> heap limit exceeded"},
      {"concat doubling", "let s = 'x'.repeat(1048576); s.concat(s, s, s, s, s, s, s, s)",
       "<Limit> heap limit exceeded"},
      {"replaceAll growth", "let s = 'x'.repeat(1048576); s.replaceAll('x', 'yyyyyyyyyy').length",
       "<Limit> heap limit exceeded"},
      {"replace template growth",
       "let s = 'x'.repeat(1048576); s.replace(/x+/, '$&$&$&$&$&$&$&$&$&$&').length",
       "<Limit> heap limit exceeded"},
      {"split empty of large", "'x'.repeat(1048576).split('').length",
       "<Limit> heap limit exceeded"},
      {"not a limit error when it fits", "'x'.repeat(1048576).length", "1048576"},
      {"not catchable", "let r = 'no'; try { 'x'.repeat(2 ** 33); } catch (e) { r = 'caught'; } r",
       "<Limit> heap limit exceeded"},
  };
  expect_programs(cases);
}

TEST(StringMethods, LiteralSearches) {
  // Results are character indexes: in 'aé😀b' the b is at 3, whatever the encoded sizes before it.
  // Start positions are clamped, so an empty needle sought from 10 in 'abc' is found at 3. For
  // lastIndexOf, NaN and an explicit undefined both act as 0, which finds the 'a' at 0 but no 'c'.
  // Needles are turned into text first: 12 is found at 3 in 'x1é12', and /b/ is searched as the
  // three characters of its source form.
  const ProgramCase cases[] = {
      {"includes",
       "'' + 'abc'.includes('') + 'abc'.includes('', 10) + 'abc'.includes('c', -5) + "
       "'abc'.includes('a', 1) + 'undefined'.includes()",
       "truetruetruefalsetrue"},
      {"indexOf",
       "[ 'abc'.indexOf('', 10), 'abc'.indexOf('c', -1), 'aé😀b'.indexOf('b'), "
       "'abc'.indexOf('d'), 'abc'.indexOf(), 'é😀é😀'.indexOf('é', 1) ]",
       "3,2,3,-1,-1,2"},
      {"lastIndexOf",
       "[ 'abcabc'.lastIndexOf('c'), 'abcabc'.lastIndexOf('c', 4), "
       "'abcabc'.lastIndexOf('a', NaN), 'abcabc'.lastIndexOf('c', undefined), "
       "'abc'.lastIndexOf(''), 'abc'.lastIndexOf('', 1), "
       "'abc'.lastIndexOf('abcd'), '😀😀'.lastIndexOf('😀') ]",
       "5,2,0,-1,3,1,-1,1"},
      {"startsWith",
       "'' + 'abc'.startsWith('b', 1) + 'abc'.startsWith('', 99) + "
       "'abc'.startsWith('abcd') + 'é😀'.startsWith('😀', 1)",
       "truetruefalsetrue"},
      {"endsWith",
       "'' + 'abc'.endsWith('b', 2) + 'abc'.endsWith('c', undefined) + "
       "'abc'.endsWith('') + '😀a'.endsWith('😀', 1) + 'abc'.endsWith('abc', 99)",
       "truefalsetruetruetrue"},
      {"regexp searched as text", "'a/b/c'.includes(/b/) + '|' + 'abc'.includes(/b/)",
       "true|false"},
      {"needles converted or read in place",
       "const s = 'x1é12'; [s.indexOf(12), s.indexOf(s), s.lastIndexOf(1), s.includes(true)]",
       "3,0,3,false"},
      // Reads of a long non-ASCII text forward, backward and at jumps by character index.
      {"positions in a long non-ASCII text",
       "const t = 'é😀a'.repeat(500); let h = 0; "
       "for (let i = 0; i < t.length; i += 7) h += t.charAt(i) === 'a' ? 1 : 0; "
       "for (let i = t.length - 1; i >= 0; i -= 5) h += t.charAt(i) === '😀' ? 1 : 0; "
       "[h, t.indexOf('a', 1000), t.slice(1499), t.at(-2), t.lastIndexOf('é', 3)]",
       "171,1001,a,😀,3"},
  };
  // The 171 in the long text row can be worked out: the text has 1500 characters with period 3.
  // Steps of 7 from 0 meet 'a' 71 times, and steps of 5 back from 1499 meet '😀' 100 times. Index
  // 1000 holds '😀', so the next 'a' is at 1001. Changing either step or the repeat count changes
  // these numbers.
  expect_programs(cases);
}

TEST(StringMethods, CaseMapping) {
  // Mapping can change the length: 'ß' becomes two letters and U+0130 becomes 'i' plus a combining
  // dot, so a result cannot reuse the receiver's character count. Sigma depends on its neighbours:
  // at the end of a word after a letter it becomes U+03C2, but alone or before a letter U+03C3.
  // The printable ASCII row covers the characters that border the letter ranges, such as '@', '[',
  // '`' and '{', which an off-by-one range test would alter.
  const ProgramCase cases[] = {
      {"ascii", "'ABC-xyz'.toLowerCase() + 'ABC-xyz'.toUpperCase()", "abc-xyzABC-XYZ"},
      {"every printable ascii character",
       "const t = ' !\"#$%&\\'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\\\]^"
       "_`abcdefghijklmnopqrstuvwxyz{|}~'; t.toLowerCase() + '|' + t.toUpperCase()",
       " !\"#$%&'()*+,-./0123456789:;<=>?@abcdefghijklmnopqrstuvwxyz[\\]^_`abcdefghijklm"
       "nopqrstuvwxyz{|}~| !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ["
       "\\]^_`ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~"},
      {"latin", "'ÀB'.toLowerCase()", "àb"},
      {"sharp s", "'ß'.toUpperCase()", "SS"},
      {"dotted I", "'\\u0130'.toLowerCase() === 'i\\u0307' && '\\u0130'.toLowerCase().length", "2"},
      {"final sigma", "'ΟΔΟΣ'.toLowerCase()", "οδος"},
      {"final sigma code", "'ΟΔΟΣ'.toLowerCase().at(-1) === '\\u03c2'", "true"},
      {"lone sigma", "'Σ'.toLowerCase() === '\\u03c3'", "true"},
      {"sigma before a letter", "'ΣΑ'.toLowerCase() === '\\u03c3\\u03b1'", "true"},
  };
  expect_programs(cases);
}

// With profiling on, each method moves exactly its counters.
TEST(StringMethods, FastPathCounters) {
  struct Row {
    const char* source;
    // A pointer to member, so that one loop can check a different counter for each row.
    std::uint64_t runtime::RuntimeMetrics::*counter;
    std::uint64_t expected;
  };
  using M = runtime::RuntimeMetrics;
  // Rows that depend on the switch expect 0 when it is off, for fallbacks as well as hits: a fast
  // path that is never tried cannot fall back. The token regex rows expect 1 either way, so they
  // do not follow this switch.
  const bool fast = base::ascii_string_fast_paths_enabled();
  // Two rows on one source check separate counters, as with 'abc'.toUpperCase(), which counts one
  // conversion and, with the switch on, one hit. A non-ASCII receiver forces the fallback, and so
  // does a '$&' replacement in the cleanup path. lastIndexOf counts as a literal search but is
  // expected to leave the substring hits at 0.
  const Row rows[] = {
      {"'abc'.toUpperCase()", &M::string_case_conversions, 1},
      {"'abc'.toUpperCase()", &M::ascii_case_fast_path_hits, fast ? 1u : 0u},
      {"'é'.toUpperCase()", &M::ascii_case_fast_path_fallbacks, fast ? 1u : 0u},
      {"'abc'.indexOf('b'); 'abc'.lastIndexOf('b')", &M::literal_string_searches, 2},
      {"'abc'.includes('b')", &M::ascii_substring_fast_path_hits, fast ? 1u : 0u},
      {"'abé'.endsWith('b')", &M::ascii_substring_fast_path_fallbacks, fast ? 1u : 0u},
      {"'abc'.lastIndexOf('b')", &M::ascii_substring_fast_path_hits, 0},
      {"'hot dog'.match(/cat|dog/g)", &M::ascii_token_regex_fast_path_hits, 1},
      {"'hot dög'.match(/cat|dog/g)", &M::ascii_token_regex_fast_path_fallbacks, 1},
      {"'a  b'.replaceAll(/\\s+/g, '-')", &M::ascii_cleanup_fast_path_hits, fast ? 1u : 0u},
      {"'a  b'.replaceAll(/\\s+/g, '$&')", &M::ascii_cleanup_fast_path_fallbacks, fast ? 1u : 0u},
      {"/a/.exec('a'); 'a'.split(/a/); 'a'.search(/a/)", &M::regex_search_or_replacements, 3},
  };
  for (const Row& row : rows) {
    auto program = compile_or_fail(row.source);
    ASSERT_TRUE(program);
    // A new runtime per row keeps one script's counts out of the next row's total.
    auto runtime = instantiate_runtime(program, StartOptions{});
    ASSERT_TRUE(runtime.ok());
    // Set before execution starts, because the counts wanted are those made while the script runs.
    runtime->profiling_enabled = true;
    auto outcome = start_program_execution(*runtime);
    ASSERT_TRUE(outcome.ok()) << row.source << ": " << outcome.error().message();
    // Member access binds tighter than .*, so this reads the field of metrics that row.counter
    // points to.
    EXPECT_EQ(runtime->metrics.*row.counter, row.expected) << row.source;
  }
}

// String builtin calls note their sites: a site that sees one method turns hot at its eighth
// call, a site that sees two methods is polymorphic and never hot, one called fewer times stays
// cold, and a site whose receiver is a string only now and then notes those calls alone.
TEST(StringMethods, CallsNoteTheirSites) {
  // The sum proves that the loops took the intended paths: 20 trims of length 2 give 40, ten trims
  // and ten slices give 20 + 40, five one-digit texts give 5, and the last loop adds 1 twenty
  // times, 125 in all. In that loop i % 4 is 0 for i = 0, 4, 8, 12 and 16, so the string receiver
  // turns up five times and the array the other fifteen.
  const auto run = run_source(
      "const names = ['trim', 'slice']; const list = [1, 2]; let n = 0;"
      " for (let i = 0; i < 20; i++) n += ' ab '.trim().length;"
      " for (let i = 0; i < 20; i++) n += ' ab '[names[i % 2]]().length;"
      " for (let i = 0; i < 5; i++) n += String(i).length;"
      " for (let i = 0; i < 20; i++) { const o = i % 4 ? list : 'xy'; n += o.slice(1).length; }"
      " n");
  ASSERT_EQ(run.summary(), "125");
  // Each note holds the number of calls, then whether the site is hot, then whether it is
  // polymorphic, in source order of the loops. The last entry is 5 and not 20 because the array
  // calls are not counted, which also keeps that site below the hot threshold.
  const std::vector<BuiltinSiteNote> expected = {
      {20, true, false}, {20, false, true}, {5, false, false}, {5, false, false}};
  EXPECT_EQ(builtin_site_notes(run, runtime::BuiltinSiteKind::String), expected);
  EXPECT_EQ(runtime::collect_runtime_metrics(*run.runtime).feedback_hot_string_sites, 1u);
}

}  // namespace
}  // namespace quindle::vm::testing
