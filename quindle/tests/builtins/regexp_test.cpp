// RegExp objects and searches run from scripts: flags, the pattern grammar, exec and test with
// lastIndex, the String methods that take patterns, templates and replacer calls, and the
// compile cache's bound.
#include <gtest/gtest.h>

#include "builtins/regexp_engine.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::vm::testing {
namespace {

// Runs short scripts through the VM and checks the text of their result, or, for accounting and
// caching, what the runtime holds afterwards. Behaviour cases are tables of a name, a script and
// the expected text, given to expect_programs; an uncaught error reads as its kind in angle
// brackets, then its type and message. The other tests compile a source, make a runtime, run it,
// and then walk its object or array store or read its regex cache statistics. Script text is
// unescaped by C++ first, so a pattern backslash takes two in a regexp literal but four in a
// string passed to the constructor.
TEST(RegExpObjects, FlagsAndConstruction) {
  // Calling RegExp on a RegExp, even without new, gives a fresh object: source and flags are
  // copied but lastIndex starts at 0, and flags passed explicitly replace the copied ones. Flags
  // keep the order they were written in, and they are checked before the pattern, so '[a' with 'v'
  // reports the flag and not the unclosed class. A literal with a bad pattern throws only when it
  // is evaluated, which is why it sits inside an arrow function called within the try.
  const ProgramCase cases[] = {
      {"no arguments", "let r = new RegExp(); r.source + '|' + r.flags + '|' + r.test('x')",
       "||true"},
      {"copy keeps flags",
       "let a = /ab/gi; a.lastIndex = 3; let b = RegExp(a); "
       "[b.source, b.flags, b.lastIndex, a === b]",
       "ab,gi,0,false"},
      {"copy with flags", "new RegExp(/ab/gi, 'y').flags", "y"},
      {"flag order kept", "new RegExp('a', 'yg').flags", "yg"},
      {"duplicate flag", "new RegExp('a', 'gig')",
       "<Runtime> SyntaxError: duplicate regular expression flag `g`"},
      {"unsupported flag", "new RegExp('a', 'gd')",
       "<Runtime> SyntaxError: unsupported regular expression flag `d`"},
      {"flag before pattern error", "new RegExp('[a', 'v')",
       "<Runtime> SyntaxError: unsupported regular expression flag `v`"},
      {"number pattern", "new RegExp(123).source + new RegExp(null).source", "123null"},
      {"flag booleans",
       "let r = /a/gimsuy; [r.global, r.ignoreCase, r.multiline, r.dotAll, "
       "r.unicode, r.sticky]",
       "true,true,true,true,true,true"},
      {"literals are distinct", "let f = () => /a/g; f() === f()", "false"},
      {"literal as the constructor makes it",
       "let r = /x+y/gi; [r.source, r.flags, r.lastIndex, r.test('aXXy'), r.lastIndex]",
       "x+y,gi,0,true,4"},
      {"literal refused as the constructor refuses",
       "let r = []; for (const f of [() => /a(?=b)/, () => new RegExp('a(?=b)')]) "
       "{ try { f(); } catch (e) { r.push(e.name + ': ' + e.message); } } "
       "r[0] === r[1] ? r[0] : r.join(' / ')",
       "SyntaxError: invalid regular expression: look-around is not supported"},
      {"literal syntax error is catchable",
       "let r; try { new RegExp('(?=a)'); } catch (e) { r = e.name; } r", "SyntaxError"},
  };
  expect_programs(cases);
}

// A literal's object is the record and charge the constructor makes of the same texts: each
// record is charged its size, and the heap grows by those sizes alone next to the same program
// keeping numbers instead. With a collection before every allocation the literal takes the
// general charge.
TEST(RegExpObjects, LiteralsAreChargedAsTheConstructorChargesThem) {
  // Heap and live count the whole runtime; the regexp fields count RegExp records alone, so the
  // growth of the first two can be set against the last two.
  struct Totals {
    std::uint64_t heap = 0;
    std::uint64_t live = 0;
    std::uint64_t regexp_bytes = 0;
    std::uint64_t regexps = 0;
  };
  const auto run = [](const char* source) {
    auto program = compile_or_fail(source);
    auto runtime = instantiate_runtime(program, StartOptions{});
    EXPECT_TRUE(runtime.ok());
    Totals totals;
    // The lambda returns a value, so the fatal ASSERT macros cannot be used in it. EXPECT records
    // the failure and this early return keeps the empty result from being dereferenced.
    if (!runtime.ok()) return totals;
    auto outcome = start_program_execution(*runtime);
    EXPECT_TRUE(outcome.ok()) << source;
    runtime->objects.for_each([&](runtime::ObjectKey, const runtime::HeapObject& object) {
      if (!std::holds_alternative<runtime::RegExpObject>(object.kind)) return;
      ++totals.regexps;
      totals.regexp_bytes += object.accounted_bytes;
      // The charge stored in the record must equal the size computed afresh from its contents; a
      // mismatch would mean the charge and the size rule had drifted apart.
      EXPECT_EQ(object.accounted_bytes, runtime::object_bytes(object)) << source;
    });
    totals.heap = runtime->heap_bytes_in_use;
    totals.live = runtime->live_allocations;
    return totals;
  };
  // The baseline keeps an array of the same length holding numbers, so the array's own cost
  // cancels out and any difference in the totals comes from the three RegExp objects.
  const Totals none = run("const kept = [0, 0, 0]; kept.length");
  const Totals literals = run("const kept = [/ab+c/gi, /x/, /\\d{2}-é/y]; kept.length");
  EXPECT_EQ(literals.regexps, 3u);
  // Beyond its fixed record, an object is charged the UTF-8 bytes of its source and flags: ab+c is
  // 4 and gi 2, x is 1 with no flags, and \d{2}-é is 8, because é takes two bytes, with y adding
  // 1. That makes 16 bytes over three records.
  EXPECT_EQ(literals.regexp_bytes, 3 * runtime::kObjectRecordBytes + 4 + 2 + 1 + 8 + 1);
  EXPECT_EQ(literals.heap, none.heap + literals.regexp_bytes);
  EXPECT_EQ(literals.live, none.live + 3);
  // The string needs the extra level of escaping to yield the same \d{2}-é text as the literal;
  // with a different source length the byte totals could not agree.
  const Totals constructed = run(
      "const kept = [new RegExp('ab+c', 'gi'), new RegExp('x'), new RegExp('\\\\d{2}-é', 'y')];"
      " kept.length");
  EXPECT_EQ(constructed.regexp_bytes, literals.regexp_bytes);
  EXPECT_EQ(constructed.live, literals.live);
}

// Under a collection before every allocation a literal is charged by the general steps.
TEST(RegExpObjects, LiteralsUnderCollectionsBeforeEveryAllocation) {
  auto program = compile_or_fail(
      "const kept = []; for (let i = 0; i < 4; i++) kept.push(/a(b)c/g); kept[3].exec('abc')[1]");
  auto runtime = instantiate_runtime(program, StartOptions{});
  ASSERT_TRUE(runtime.ok());
  // Set between instantiation and the start, so that it covers every allocation the script makes.
  // The objects already pushed have to survive through kept while later ones are being made.
  runtime->collect_every_allocation = true;
  auto outcome = start_program_execution(*runtime);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  std::uint64_t regexps = 0;
  runtime->objects.for_each([&](runtime::ObjectKey, const runtime::HeapObject& object) {
    if (!std::holds_alternative<runtime::RegExpObject>(object.kind)) return;
    ++regexps;
    EXPECT_EQ(object.accounted_bytes, runtime::object_bytes(object));
  });
  // The literal is evaluated once per iteration and makes a new object each time, so four passes
  // leave four records, all reachable from kept.
  EXPECT_EQ(regexps, 4u);
}

// Fixes where the accepted grammar differs from what a script author may expect. Look-around,
// back-references and octal escapes are refused with a SyntaxError. Nesting of 250 groups compiles
// and 251 does not. The classes follow Unicode even without the u flag: \d takes Arabic-Indic
// digits, \w takes é, and \s takes U+3000 and the no-break space. Case folding pairs single
// characters, so É matches é, but ß does not match SS.
TEST(RegExpObjects, PatternGrammar) {
  const ProgramCase cases[] = {
      {"look-ahead refused", "new RegExp('a(?=b)')",
       "<Runtime> SyntaxError: invalid regular expression: look-around is not supported"},
      {"look-behind refused", "new RegExp('(?<!a)b')",
       "<Runtime> SyntaxError: invalid regular expression: look-around is not supported"},
      {"back-reference refused", "new RegExp('(a)\\\\1')",
       "<Runtime> SyntaxError: invalid regular expression: back-references and octal escapes "
       "are not supported"},
      {"octal refused", "new RegExp('\\\\0')",
       "<Runtime> SyntaxError: invalid regular expression: back-references and octal escapes "
       "are not supported"},
      {"any-byte escape refused", "new RegExp('\\\\C')",
       "<Runtime> SyntaxError: invalid regular expression: unsupported escape sequence \\C"},
      {"quoting escape refused", "new RegExp('\\\\Qa\\\\E')",
       "<Runtime> SyntaxError: invalid regular expression: unsupported escape sequence \\Q"},
      {"extended flag refused", "new RegExp('(?x) a')",
       "<Runtime> SyntaxError: invalid regular expression: unsupported group flag `x`"},
      {"nesting limit", "new RegExp('('.repeat(251) + ')'.repeat(251))",
       "<Runtime> SyntaxError: invalid regular expression: pattern nests deeper than 250"},
      {"nesting at the limit", "new RegExp('('.repeat(250) + 'a' + ')'.repeat(250)).test('a')",
       "true"},
      {"both group spellings",
       "let m = /(?<y>\\d+)-(?P<z>\\d+)/.exec('x12-34'); m.groups.y + '/' + m.groups.z", "12/34"},
      {"unicode digit", "/^\\d+$/.test('١٢٣') + '|' + /^\\d$/.test('x')", "true|false"},
      {"unicode word and space", "/^\\w+\\s\\w+$/.test('héllo\\u3000wörld')", "true"},
      {"non-space in class", "/^[\\S]+$/.test('aé') + '|' + /[\\S]/.test('\\u00a0')", "true|false"},
      {"not word outside class", "'aé-b'.split(/\\W/)", "aé,b"},
      {"unicode escapes", "/\\u00e9\\u{1F600}/.test('é😀')", "true"},
      {"escaped slash", "/a\\/b/.test('a/b')", "true"},
      {"case-insensitive unicode", "/straße/i.test('STRASSE') + '|' + /é/i.test('É')",
       "false|true"},
      {"u flag changes nothing", "/./u.exec('😀')[0] === /./.exec('😀')[0]", "true"},
  };
  expect_programs(cases);
}

// Builds all 128 ASCII characters from two hex digits, so hi 4 and lo 1 give A, and tries each one
// alone and again with é appended. In the first case the caret holds the match to that first
// character. In the second the pattern is a bare class, so the results of replace are compared on
// their first character alone, because é may itself match and be replaced. A mismatch is listed by
// form, flags and hex digits, which names the failing combination directly.
TEST(RegExpObjects, ClassesReadTheSameOverAsciiAndUnicodeText) {
  // An ASCII subject is searched with ASCII forms of \d, \s and \w: each class, bare, in a class
  // and in a negated class, with and without case folding, must take exactly the ASCII
  // characters it takes from a subject that also holds a non-ASCII character.
  const ProgramCase cases[] = {
      {"each class picks the same characters",
       "const forms = ['\\\\d', '\\\\D', '\\\\s', '\\\\S', '\\\\w', '\\\\W', '[\\\\d]', '[\\\\D]',"
       " '[\\\\s]', '[\\\\S]', '[\\\\w]', '[^\\\\d]', '[^\\\\D]', '[^\\\\s]', '[^\\\\S]', "
       "'[^\\\\w]',"
       " '[\\\\dk_]', '[^\\\\ds]', '[\\\\s\\\\w]', '[^\\\\s\\\\d]'];"
       "let bad = [];"
       "for (const f of forms) for (const flags of ['', 'i']) {"
       "  const r = new RegExp('^' + f, flags);"
       "  for (const hi of '01234567') for (const lo of '0123456789abcdef') {"
       "    const ch = JSON.parse('\"\\\\u00' + hi + lo + '\"');"
       "    if (r.test(ch) !== r.test(ch + '\\u00e9')) bad.push(f + flags + hi + lo);"
       "  }"
       "} bad.length === 0 ? 'same' : bad.join(' ')",
       "same"},
      {"a one-class pattern picks the same characters",
       "const forms = ['\\\\d', '\\\\S', '\\\\W', '[aeiou]', '[^a-z0-9]', '[\\\\s,;]', '[]x]',"
       " '[^]x]', '[\\\\]\\\\-]', '[\\\\x41-\\\\x43]', '[\\\\p{Lu}_]', '[\\\\u0061]'];"
       "let bad = [];"
       "for (const f of forms) for (const flags of ['', 'i', 'g', 'y']) {"
       "  const r = new RegExp(f, flags);"
       "  for (const hi of '01234567') for (const lo of '0123456789abcdef') {"
       "    const ch = JSON.parse('\"\\\\u00' + hi + lo + '\"');"
       "    if (ch.replace(r, '#') !== (ch + '\\u00e9').replace(r, '#').slice(0, 1)) "
       "      bad.push(f + flags + hi + lo);"
       "  }"
       "} bad.length === 0 ? 'same' : bad.join(' ')",
       "same"},
      {"one-class searches over ascii text",
       "const s = 'a1 b2;c3'; const r = /[\\d;]/g; const seen = [];"
       "while (r.exec(s) !== null) seen.push(r.lastIndex);"
       "const y = /[a-c]/y; y.lastIndex = 3;"
       "[seen.join(), s.replace(/[^a-z]/g, ''), s.split(/[ ;]/).join('|'), s.search(/\\s/),"
       " y.test(s), y.lastIndex, y.test(s), /[A-C]/i.exec(s).index, 'xyz'.match(/\\d/g)].join(' ')",
       "2,5,6,8 abc a1|b2|c3 2 true 4 false 0 "},
      {"captures and positions agree",
       "const r = /(\\d+)-(\\w+)\\s+(\\S*)(x)?$/;"
       "const a = r.exec('id 12-ab_9   k:v'); const u = r.exec('\\u00e9 12-ab_9   k:v');"
       "[a.index, a.slice(), u.index, u.slice()].join('|')",
       "3|12-ab_9   k:v,12,ab_9,k:v,|2|12-ab_9   k:v,12,ab_9,k:v,"},
      {"test moves lastIndex past the whole match",
       "const r = /\\d(\\d)/g; const seen = [];"
       "while (r.test('a12b345')) seen.push(r.lastIndex); seen.join()",
       "3,6"},
      {"search finds the match start",
       "'ab 12'.search(/(\\s)(\\d)/) + '|' + 'é 12'.search(/\\s\\d/)", "2|1"},
  };
  expect_programs(cases);
}

TEST(RegExpExec, LastIndexRules) {
  // Only global and sticky patterns read or write lastIndex. A failed match sets it back to 0. An
  // empty match moves it on by one but never past the end: x* over ab gives 0:1, 1:2, then 2:2 for
  // good, so a loop waiting for null would not end. A start past the end is a miss for /a/g, yet
  // an empty pattern matches at the end, index 2 of aa. Searching from lastIndex still sees the
  // earlier text, so ^ and \b are not satisfied merely by starting there. Indexes count
  // characters, not bytes.
  const ProgramCase cases[] = {
      {"non-global ignores lastIndex",
       "let r = /a/; r.lastIndex = 5; "
       "[r.exec('aa').index, r.lastIndex]",
       "0,5"},
      {"global advances then resets",
       "let r = /a/g; let m = r.exec('ba'); let out = [m.index, r.lastIndex]; "
       "out.length = 2; let n = r.exec('ba'); [out[0], out[1], n, r.lastIndex]",
       "1,2,,0"},
      {"empty matches at the end",
       "let r = /x*/g; let s = ''; for (let i = 0; i < 5; i++) { let m = r.exec('ab'); "
       "s += m.index + ':' + r.lastIndex + ' '; } s",
       "0:1 1:2 2:2 2:2 2:2 "},
      {"lastIndex past the end", "let r = /a/g; r.lastIndex = 10; [r.exec('aa'), r.lastIndex]",
       ",0"},
      {"empty pattern past the end",
       "let r = /(?:)/g; r.lastIndex = 10; [r.exec('aa').index, r.lastIndex]", "2,2"},
      {"sticky",
       "let r = /b/y; let a = r.exec('ab'); let b = r.lastIndex; r.lastIndex = 1; "
       "let c = r.exec('ab'); [a, b, c.index, r.lastIndex]",
       ",0,1,2"},
      {"caret sees the text before", "let r = /^a/g; r.lastIndex = 1; r.test('aa')", "false"},
      {"word boundary sees the text before", "let r = /\\bb/g; r.lastIndex = 1; r.test('ab')",
       "false"},
      {"multiline caret", "let r = /^b/gm; r.lastIndex = 1; r.exec('a\\nb').index", "2"},
      {"character indexes", "let r = /b/g; let m = r.exec('éb'); [m.index, r.lastIndex]", "1,2"},
      {"absent groups", "let m = /(a)|(b)/.exec('b'); [m.length, m[1] === undefined, m[2]]",
       "3,true,b"},
      {"named group absent", "let m = /(?<x>a)?b/.exec('b'); ('x' in m.groups) + '|' + m.groups.x",
       "true|undefined"},
      {"no groups property", "'groups' in /a/.exec('a')", "false"},
      {"input and index", "let m = /b/.exec('abc'); m.input + m.index", "abc1"},
      {"exec without argument", "/undefined/.test()", "true"},
      {"exec receiver", "/a/.exec.call({}, 'a')",
       "<Runtime> TypeError: RegExp.prototype.exec called on incompatible receiver"},
      {"test receiver before argument", "/a/.test.call({}, 1n)",
       "<Runtime> TypeError: RegExp.prototype.test called on incompatible receiver"},
      {"lastIndex store",
       "let r = /a/g; r.lastIndex = -3.5; let a = r.lastIndex; "
       "r.lastIndex = '2'; [a, r.lastIndex]",
       "0,2"},
  };
  expect_programs(cases);
}

TEST(StringPatterns, MatchMatchAllSearch) {
  // A string pattern is plain text, not a regexp: 'b.' finds nothing in 'a.c abc', though /b./
  // would match bc. A missing pattern becomes the text undefined. Arrow functions are refused as
  // patterns, but a bound function is converted to its text and looked for like any string. With a
  // global RegExp, match returns bare texts with no index and resets lastIndex, while search
  // ignores lastIndex and leaves it as it was.
  const ProgramCase cases[] = {
      {"literal dot", "'a.c abc'.match('b.') === null && 'a.c'.match('.').index === 1", "true"},
      {"empty literal", "let m = 'ab'.match(''); [m[0] === '', m.index, 'ab'.search('')]",
       "true,0,0"},
      {"undefined literal", "'xundefined'.search() + '|' + 'undefined'.match()[0]", "1|undefined"},
      {"global no match resets", "let r = /z/g; r.lastIndex = 5; ['abc'.match(r), r.lastIndex]",
       ",0"},
      {"global match texts", "let m = 'a1b22'.match(/\\d+/g); [m.length, m, 'index' in m]",
       "2,1,22,false"},
      {"non-global match",
       "let r = /(b)/; r.lastIndex = 4; let m = 'abc'.match(r); "
       "[m[0], m[1], m.index, r.lastIndex]",
       "b,b,1,4"},
      {"matchAll needs global", "'a'.matchAll(/a/)",
       "<Runtime> TypeError: String.prototype.matchAll requires a global RegExp"},
      {"matchAll results", "let s = ''; for (const m of 'éaéa'.matchAll(/a/g)) s += m.index; s",
       "13"},
      {"matchAll empty literal", "let s = ''; for (const m of 'ab'.matchAll('')) s += m.index; s",
       "012"},
      {"search ignores lastIndex", "let r = /b/g; r.lastIndex = 2; ['abc'.search(r), r.lastIndex]",
       "1,2"},
      {"search sticky", "'ab'.search(/b/y)", "-1"},
      {"non-ascii literal index", "'éé😀x'.match('x').index", "3"},
      {"callback pattern", "'a'.match(() => 1)",
       "<Runtime> TypeError: String.prototype.match does not support callback patterns"},
      {"callback pattern split", "'a'.split(x => x)",
       "<Runtime> TypeError: String.prototype.split does not support callback patterns"},
      {"a bound function is a pattern by its text",
       "const g = ((x) => x).bind(null);"
       "['a' + g + 'b'.split(g).length, 'x'.split(g).join(), 'a'.match(g)]",
       "afunction () { [native code] }1,x,"},
      {"a bound function is a replacement by its text",
       "let n = 0; const g = (() => { n++; return 'q'; }).bind(null);"
       "'abc'.replace('b', g) + '|' + 'abc'.replaceAll(/b/g, g) + '|' + n",
       "afunction () { [native code] }c|afunction () { [native code] }c|0"},
      {"alternation",
       "let m = 'hotdog cat'.match(/cat|dog/g); m + '|' + "
       "'hotdog cat'.search(/cat|dog/g)",
       "dog,cat|3"},
      {"word boundary alternation",
       "let s = ''; for (const m of 'cats dog'.matchAll(/\\b(cat|dog)\\b/g)) "
       "s += m.index + m[0] + m[1]; s",
       "5dogdog"},
      {"alternation retries at a position", "'abc'.match(/\\b(ab|abc)\\b/g)[0]", "abc"},
  };
  expect_programs(cases);
}

TEST(StringPatterns, ReplaceAndReplaceAll) {
  // Dollar templates expand only when the pattern is a RegExp; with a text pattern the replacement
  // goes in as written. For /b(c)/ on abcd the match is bc, with a before it and d after. There $1
  // gives acd, $10 is group 1 followed by a 0 and gives ac0d, and $01 stays as text. A group that
  // does not exist expands to nothing. Replacers get the match, any captures, the position in
  // characters and the whole text, then a groups object if the pattern has named groups.
  const ProgramCase cases[] = {
      {"text pattern keeps dollars", "'abc'.replace('b', '[$&]') + 'abc'.replaceAll('b', '[$&]')",
       "a[$&]ca[$&]c"},
      {"regexp expands", "'abc'.replace(/b/g, '[$&]') + 'abc'.replaceAll(/b/g, '[$&]')",
       "a[b]ca[b]c"},
      {"empty text pattern", "'abc'.replace('', '-') + ' ' + 'abc'.replaceAll('', '-')",
       "-abc -a-b-c-"},
      {"absent pattern not called", "let n = 0; 'abc'.replace('z', () => { n++; return 'q'; }) + n",
       "abc0"},
      {"empty pattern callback positions",
       "let s = ''; 'ab'.replaceAll('', (m, p) => { s += '[' + m + p + ']'; return ''; }); s",
       "[0][1][2]"},
      {"replaceAll needs global", "'abab'.replaceAll(/b/, 'x')",
       "<Runtime> TypeError: String.prototype.replaceAll requires a global RegExp"},
      {"first and all", "'abab'.replace(/b/, 'x') + ' ' + 'abab'.replace(/b/g, 'x')", "axab axax"},
      {"lastIndex untouched", "let r = /b/g; r.lastIndex = 5; 'abab'.replace(r, 'x') + r.lastIndex",
       "axax5"},
      {"absent replacement", "'abc'.replace('b')", "aundefinedc"},
      {"no overlap", "'aaa'.replaceAll('aa', 'x')", "xa"},
      {"replacer throws",
       "let r; try { 'abc'.replace('b', () => { throw new Error('no'); }); } "
       "catch (e) { r = e.message; } r",
       "no"},
      {"templates",
       "let s = 'abcd', r = /b(c)/; [s.replace(r, '$`'), s.replace(r, \"$'\"), "
       "s.replace(r, '$$'), s.replace(r, 'x$'), s.replace(r, '$1'), "
       "s.replace(r, '$01'), s.replace(r, '$10'), s.replace(r, '[$2]'), "
       "s.replace(r, '[$<x>]'), s.replace(r, '$<x'), s.replace(r, '$x')]",
       "aad,add,a$d,ax$d,acd,a$01d,ac0d,a[]d,a[]d,a$<xd,a$xd"},
      {"named template", "'ab'.replace(/(?<y>b)(z)?/, '[$<y>|$2]')", "a[b|]"},
      {"replacer arguments",
       "let got = ''; 'abab'.replace(/b/g, (m, p, s) => { got += m + p + s + ';'; return m; }); "
       "got",
       "b1abab;b3abab;"},
      {"replacer position counts characters",
       "let p; 'ééb'.replace('b', (m, at) => { p = at; return m; }); p", "2"},
      {"replacer groups object",
       "let g; 'ab'.replace(/(?<x>a)(?<y>z)?/, (...args) => { g = args[args.length - 1]; "
       "return ''; }); ('y' in g) + '|' + g.x + '|' + g.y",
       "true|a|undefined"},
      {"replacer result converted", "'a-b'.replace(/-/g, () => 42)", "a42b"},
      {"cleanup whitespace", "'a \\t b'.replaceAll(/\\s+/g, '-')", "a-b"},
      {"cleanup removes capitals", "'Hello, World 1!'.replaceAll(/[^a-z0-9 ]+/g, '')",
       "ello orld 1"},
  };
  expect_programs(cases);
}

TEST(StringPatterns, Split) {
  // A limit is cut to a whole number, and NaN, negatives and an explicit undefined all become 0;
  // only leaving it out means no limit. A zero limit returns before the separator is examined, so
  // even a callback separator passes. 4294967296 must not wrap to 0. Empty matches cut at both
  // ends: /()/ on ab matches at 0, 1 and 2, giving four parts and three spliced captures, 7 in
  // all. Captures count towards the limit too, so a limit of 2 on a1b2c gives a,1.
  const ProgramCase cases[] = {
      {"text", "'a,b,c'.split(',').length + '|' + 'a,b,c'.split(',', 2)", "3|a,b"},
      {"zero limits",
       "['a,b,c'.split(',', 0).length, 'a,b,c'.split(',', NaN).length, "
       "'a,b,c'.split(',', -1).length, 'a,b,c'.split(',', 0.5).length]",
       "0,0,0,0"},
      {"limit before separator", "'a'.split(() => 1, 0).length", "0"},
      {"no separator",
       "'a,b,c'.split().length + '|' + 'a,b,c'.split(undefined)[0] + '|' + "
       "'a,b,c'.split(undefined, 0).length",
       "1|a,b,c|0"},
      {"present undefined limit", "'a,b,c'.split(',', undefined).length", "0"},
      {"empty separator",
       "'abc'.split('') + '|' + ''.split('').length + '|' + "
       "''.split(',').length",
       "a,b,c|0|1"},
      {"empty separator characters", "'é😀'.split('').length", "2"},
      // Every match cuts, the empty ones at both ends included.
      {"empty-matching regexp", "let p = 'abc'.split(/(?:)/); p.length + '|' + p", "5|,a,b,c,"},
      {"empty group regexp", "'ab'.split(/()/).length", "7"},
      {"empty subject", "''.split(/x/).length + '|' + ''.split(/(?:)/).length", "1|2"},
      {"captures spliced", "'a1b2c'.split(/(\\d)/) + '|' + 'a1b2c'.split(/(\\d)/, 2)",
       "a,1,b,2,c|a,1"},
      {"absent capture", "let p = 'ab'.split(/(x)?b/); [p.length, p[1] === undefined]", "3,true"},
      {"infinite limits", "'a,b'.split(',', Infinity).length + 'a,b'.split(',', 1e300).length",
       "4"},
      {"large limit not wrapped", "'a,b'.split(',', 4294967296).length", "2"},
  };
  expect_programs(cases);
}

// The parts of a split are an array charged as any array of the same values: each record its
// size, and the same totals as the literal array of those texts, by every kind of separator;
// under a collection before every allocation too.
TEST(StringPatterns, SplitArraysAreChargedAsArraysOfTheirParts) {
  struct Totals {
    std::uint64_t heap = 0;
    std::uint64_t live = 0;
    std::uint64_t arrays = 0;
  };
  // The size check on each array runs inside this lambda, so it covers both collection modes even
  // though the totals are compared in only one of them.
  const auto run = [](const char* source, bool every) {
    auto program = compile_or_fail(source);
    auto runtime = instantiate_runtime(program, StartOptions{});
    EXPECT_TRUE(runtime.ok());
    Totals totals;
    if (!runtime.ok()) return totals;
    runtime->collect_every_allocation = every;
    auto outcome = start_program_execution(*runtime);
    EXPECT_TRUE(outcome.ok()) << source;
    runtime->arrays.for_each([&](runtime::ArrayKey, const runtime::ArrayObject& array) {
      ++totals.arrays;
      EXPECT_EQ(array.accounted_bytes, runtime::array_bytes(array)) << source;
    });
    totals.heap = runtime->heap_bytes_in_use;
    totals.live = runtime->live_allocations;
    return totals;
  };
  // Covers a text separator, an empty one, a regexp, a limit and no separator at all. The literal
  // program below must spell out exactly the same parts, including the empty string between the
  // two commas, or the heap totals would differ for reasons unrelated to charging.
  const char* const split =
      "const kept = ['ab,cdé,,x'.split(','), 'héllo'.split(''), 'a1b22c'.split(/\\d+/),"
      " 'a-b'.split('-', 1), 'q'.split()]; kept.length";
  const char* const literal =
      "const kept = [['ab', 'cdé', '', 'x'], ['h', 'é', 'l', 'l', 'o'], ['a', 'b', 'c'],"
      " ['a'], ['q']]; kept.length";
  for (const bool every : {false, true}) {
    const Totals parts = run(split, every);
    // Five split results and the kept array that holds them.
    EXPECT_EQ(parts.arrays, 6u) << every;
    if (every) continue;  // collections free different garbage in the two programs
    const Totals same = run(literal, every);
    EXPECT_EQ(parts.heap, same.heap);
    EXPECT_EQ(parts.live, same.live);
  }
}

TEST(StringPatterns, HostFunctionReplacerIsRefused) {
  StartOptions options;
  // Makes cap a host function the script can name. Calling it could suspend the run in the middle
  // of a replacement, so it is refused as a replacer with a TypeError.
  options.capabilities = {"cap"};
  EXPECT_EQ(run_source("'a'.replace('a', cap)", options).summary(),
            "<Runtime> TypeError: String.prototype.replace callback replacements do not support "
            "host suspensions");
}

TEST(StringPatterns, CancellationStopsSearches) {
  auto program = compile_or_fail("'aaaa'.replace(/a/g, 'b')");
  ASSERT_TRUE(program);
  StartOptions options;
  // The flag is already true when the runtime is made, so the outcome does not depend on timing or
  // on another thread.
  options.cancellation = std::make_shared<std::atomic<bool>>(true);
  auto runtime = instantiate_runtime(program, options);
  ASSERT_TRUE(runtime.ok());
  // Cancelled before the first instruction or at the first search: the run ends cancelled.
  auto outcome = start_program_execution(*runtime);
  // Fatal, because the next line reads the error, which exists only on a failed outcome.
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "execution cancelled");
}

TEST(RegexCache, ReusesAndStaysBounded) {
  // One literal in a loop compiles once; many distinct patterns keep the cache within bounds.
  auto program = compile_or_fail(
      "let n = 0; for (let i = 0; i < 50; i++) { if (/a+b/.test('aab')) n++; }"
      "for (let i = 0; i < 400; i++) { new RegExp('x' + i); } n");
  ASSERT_TRUE(program);
  StartOptions options;
  // The counts below hold only if both loops run to their end, so the budget is set far above what
  // 450 short iterations need.
  options.limits.instruction_budget = 10'000'000;
  auto runtime = instantiate_runtime(program, options);
  ASSERT_TRUE(runtime.ok());
  auto outcome = start_program_execution(*runtime);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const builtins::RegexCacheStats stats = builtins::regex_cache_stats(*runtime);
  // One build for /a+b/, reused for all 50 tests, and one for each of x0 to x399. No pattern is
  // asked for again after being evicted, so eviction adds no builds.
  EXPECT_EQ(stats.builds, 401u);
  // Equality, not just a bound: these small patterns must fill the cache by count before the byte
  // limit takes effect. Raising the entry limit above 401, or lowering the byte limit enough,
  // would break this and call for a different loop.
  EXPECT_EQ(stats.entries, builtins::kRegexCacheMaxEntries);
  EXPECT_LE(stats.approximate_bytes, builtins::kRegexCacheMaxBytes);
}

// The first case would fail if the cache key were pattern and flags simply joined: 'ag' without
// flags and 'a' with g would both read ag, yet on xa the first finds nothing and the second
// matches at 1. Three rounds make the later ones look up patterns already compiled. In the second
// case two literals are tried in each of two rounds with 300 other patterns after them, so n
// reaches 4 only if both still match, captures included, in the second round.
TEST(RegexCache, LookupsFindTheirOwnPattern) {
  // Recently used patterns are found again by their texts: a pattern ending in flag letters must
  // not be taken for a shorter one with flags, and an evicted pattern is built again.
  const ProgramCase cases[] = {
      {"pattern text and flags kept apart",
       "const r = []; for (let i = 0; i < 3; i++) {"
       "  r.push(new RegExp('ag').exec('xa'), new RegExp('a', 'g').exec('xa').index,"
       "         new RegExp('a', 'gi').exec('xA').index, new RegExp('agi').test('xagi'));"
       "} r.join()",
       ",1,1,true,,1,1,true,,1,1,true"},
      {"evicted while recent",
       "let n = 0; for (let round = 0; round < 2; round++) {"
       "  if (/a+b/.test('aab')) n++; if (/c(d)/.exec('cd')[1] === 'd') n++;"
       "  for (let i = 0; i < 300; i++) new RegExp('x' + i);"
       "} n",
       "4"},
  };
  expect_programs(cases);
}

TEST(RegexCache, BigPatternsEvictByBytes) {
  // Patterns of many alternatives weigh much more than their count.
  auto program = compile_or_fail(
      "for (let i = 0; i < 200; i++) { new RegExp('v' + i + '[\\p{L}\\p{N}]{1,1000}'); } 1");
  ASSERT_TRUE(program);
  StartOptions options;
  options.limits.instruction_budget = 10'000'000;
  auto runtime = instantiate_runtime(program, options);
  ASSERT_TRUE(runtime.ok());
  auto outcome = start_program_execution(*runtime);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const builtins::RegexCacheStats stats = builtins::regex_cache_stats(*runtime);
  // Each pattern contains its loop index, so all 200 are distinct and fewer entries than that
  // proves some were dropped. The byte total is printed on failure to show how near the limit the
  // cache stood.
  EXPECT_LT(stats.entries, 200u) << stats.approximate_bytes;
  EXPECT_LE(stats.approximate_bytes, builtins::kRegexCacheMaxBytes);
}

}  // namespace
}  // namespace quindle::vm::testing
