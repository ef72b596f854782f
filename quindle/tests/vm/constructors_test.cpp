// `new` on the built-in constructors: the values they make, their argument forms, their error
// texts, and the accounting of collections filled from iterables.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/heap_accounting.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::run_source;

using testing::ProgramCase;

TEST(Constructors, ProgramsGiveTheirResults) {
  // Where keys repeat, the numbers follow from the remainders. With i % 40 over 100 elements the
  // set keeps 40 values and the last is 39. With 'k' + (i % 45) over 50 pairs, k0 is written at i
  // = 0 and again at i = 45, so the first entry holds 45 and entry 44 is k44. Dividing 1 by the
  // stored zero tells +0 from -0, and the SameValueZero row keeps three keys: zero, NaN and the
  // text '0'.
  const ProgramCase cases[] = {
      {"map keeps the first position and the last value",
       "const m = new Map([[1, 'a'], [2, 'x'], [1, 'b']]); m.size + ':' + [...m][0]", "2:1,b"},
      {"map without argument", "new Map().size", "0"},
      {"map of null", "new Map(null).size", "0"},
      {"map of a map", "new Map(new Map([[1, 2], [3, 4]])).size", "2"},
      {"map pair elements may be missing", "'' + [...new Map([[], [1]])]", ",,1,"},
      {"set of a string in first-seen order", "'' + [...new Set('abca')]", "a,b,c"},
      {"set keys are SameValueZero", "new Set([-0, 0, 0 / 0, 0 / 0, '0']).size", "3"},
      {"set stores -0 as +0", "1 / [...new Set([-0])][0]", "inf"},
      {"set of a set", "'' + [...new Set(new Set([2, 1]))]", "2,1"},
      {"set past the index threshold",
       "const a = []; for (let i = 0; i < 100; i++) a[i] = i % 40; const s = new Set(a); "
       "s.size + ':' + [...s][39]",
       "40:39"},
      {"map of text keys past the index threshold",
       "const a = []; for (let i = 0; i < 50; i++) a[i] = ['k' + (i % 45), i]; "
       "const m = new Map(a); m.size + ':' + [...m][0][1] + ':' + [...m][44][0]",
       "45:45:k44"},
      {"new of a closure", "new (function () {})()",
       "<Runtime> Error: only conservative built-in constructors are supported in v1"},
      {"new of a non-constructor built-in", "new Math.max()",
       "<Runtime> Error: only conservative built-in constructors are supported in v1"},
      {"new of an object", "new ({})()",
       "<Runtime> Error: only conservative built-in constructors are supported in v1"},
      {"Function", "new Math.max.constructor('return 1')",
       "<Runtime> TypeError: Function constructor is unavailable in the supported surface"},
      {"date with two arguments", "new Date(1, 2)",
       "<Runtime> TypeError: Date currently supports zero or one constructor argument"},
      {"date of null", "new Date(null)",
       "<Runtime> TypeError: Date currently supports only numeric, string, or Date arguments"},
      {"map of non-pairs", "new Map([1])",
       "<Runtime> TypeError: Map constructor expects an iterable of [key, value] pairs"},
      {"map of a number", "new Map(5)",
       "<Runtime> TypeError: value is not iterable in the supported surface"},
      {"set of an object", "new Set({})",
       "<Runtime> TypeError: value is not iterable in the supported surface"},
      {"promise without executor", "new Promise()",
       "<Runtime> TypeError: Promise constructor expects a callable executor"},
      {"promise with a number", "new Promise(5)",
       "<Runtime> TypeError: Promise constructor expects a callable executor"},
  };
  testing::expect_programs(cases);
}

// The object a program's result names, with the run kept alive for inspection.
struct Constructed {
  testing::Run run;
  // Points into the object store of run's runtime, so it must not outlive run. It stays null when
  // the program fails, when its result is not an object or when the key finds nothing; construct
  // has then already reported a failure.
  const runtime::HeapObject* object = nullptr;
};

Constructed construct(const char* source) {
  Constructed made{run_source(source)};
  // EXPECT with an early return stands in for ASSERT, because gtest's ASSERT macros can only be
  // used in functions that return void.
  EXPECT_TRUE(made.run.completed()) << source << ": " << made.run.summary();
  if (!made.run.completed()) return made;
  const Value& result = std::get<CompletedOutcome>(made.run.outcome->value()).root_result;
  EXPECT_TRUE(result.is_object()) << source;
  if (result.is_object()) made.object = made.run.runtime->objects.get(result.as_object());
  EXPECT_NE(made.object, nullptr) << source;
  return made;
}

TEST(Constructors, WrappersHoldTheConvertedPrimitive) {
  struct Case {
    const char* source;
    double number;  // NumberObject and Date cases
  };
  // A missing argument converts like undefined, so Number holds NaN. Numeric dates are cut toward
  // zero (-1.7 gives -1) and are valid up to 8.64e15 ms, the instant +275760-09-13T00:00Z; one
  // millisecond more gives NaN. In texts, fraction digits past the third are dropped (.1239 gives
  // 123), and an offset is subtracted: midnight at +01:30 is 90 minutes before the epoch,
  // -5,400,000. A time needs both its seconds and a zone.
  const Case numbers[] = {
      {"new Number()", std::nan("")},
      {"new Number('2')", 2},
      {"new Number(true)", 1},
      {"new Date(0)", 0},
      {"new Date(-0)", 0},
      {"new Date(1.7)", 1},
      {"new Date(-1.7)", -1},
      {"new Date(9e15)", std::nan("")},
      {"new Date(new Date(5))", 5},
      {"new Date(undefined)", std::nan("")},
      {"new Date('1970-01-02')", 86'400'000},
      {"new Date('2000-02-29T12:30:15.5Z')", 951'827'415'500},
      {"new Date('1970-01-01T00:00:00.1239Z')", 123},
      {"new Date('1970-01-01T00:00:00+01:30')", -5'400'000},
      {"new Date('-000001-01-01T00:00:00.000Z')", -62'198'755'200'000},
      {"new Date('+275760-09-13T00:00:00.000Z')", 8.64e15},
      {"new Date('+275760-09-13T00:00:00.001Z')", std::nan("")},
      {"new Date('2001-02-29')", std::nan("")},
      {"new Date('1970-01-01 00:00:00Z')", std::nan("")},
      {"new Date('1970-01-01T00:00Z')", std::nan("")},
      {"new Date('1970-01-01T00:00:00')", std::nan("")},
      {"new Date('1970-01-01T24:00:00Z')", std::nan("")},
      {"new Date('1970')", std::nan("")},
      {"new Date(' 1970-01-01')", std::nan("")},
  };
  for (const auto& c : numbers) {
    auto made = construct(c.source);
    if (made.object == nullptr) continue;
    double held = std::nan("");
    if (const auto* n = std::get_if<runtime::NumberObjectKind>(&made.object->kind)) {
      held = n->value;
    } else if (const auto* d = std::get_if<runtime::DateKind>(&made.object->kind)) {
      held = d->time_value;
    } else {
      ADD_FAILURE() << c.source << " made another kind of object";
      // held is still NaN at this point, which a row expecting NaN would accept, so the comparison
      // below has to be skipped.
      continue;
    }
    // NaN compares unequal to itself, so EXPECT_EQ cannot check these rows.
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(held)) << c.source << " holds " << held;
    } else {
      EXPECT_EQ(held, c.number) << c.source;
      // 0 == -0 holds, so the comparison above cannot see the sign. This is what checks that `new
      // Date(-0)` stores +0.
      EXPECT_FALSE(std::signbit(held) && held == 0) << c.source << " holds -0";
    }
  }
  // Truthiness decides, not the content of the text: '0' is not empty and gives true, while 0n,
  // NaN and a missing argument give false.
  const std::pair<const char*, bool> booleans[] = {
      {"new Boolean('')", false},    {"new Boolean('0')", true}, {"new Boolean(0n)", false},
      {"new Boolean(0 / 0)", false}, {"new Boolean({})", true},  {"new Boolean()", false},
  };
  for (const auto& [source, expected] : booleans) {
    auto made = construct(source);
    if (made.object == nullptr) continue;
    const auto* b = std::get_if<runtime::BooleanObjectKind>(&made.object->kind);
    // A wrong kind ends the whole test, whereas a null object only skips its row, since construct
    // has already reported it.
    ASSERT_NE(b, nullptr) << source;
    EXPECT_EQ(b->value, expected) << source;
  }
  // The argument goes through the ordinary text conversion: an array is joined with commas and a
  // missing argument reads as undefined.
  const std::pair<const char*, const char*> strings[] = {
      {"new String(12)", "12"}, {"new String()", "undefined"}, {"new String([1, 2])", "1,2"}};
  for (const auto& [source, expected] : strings) {
    auto made = construct(source);
    if (made.object == nullptr) continue;
    const auto* s = std::get_if<runtime::StringObjectKind>(&made.object->kind);
    ASSERT_NE(s, nullptr) << source;
    EXPECT_EQ(s->text, expected) << source;
  }
}

TEST(Constructors, DateWithoutArgumentHoldsTheClock) {
  auto made = construct("new Date()");
  if (made.object == nullptr) return;
  const auto* date = std::get_if<runtime::DateKind>(&made.object->kind);
  ASSERT_NE(date, nullptr);
  // The stored time must be a whole number of milliseconds, so a clock with a finer resolution has
  // to be cut before it is stored.
  EXPECT_EQ(date->time_value, std::trunc(date->time_value));
  EXPECT_GT(date->time_value, 1.6e12);  // after September 2020
}

TEST(Constructors, ErrorConstructorsMakeErrorObjects) {
  const std::pair<const char*, const char*> cases[] = {
      {"new Error('x')", "Error"},
      {"new TypeError('bad')", "TypeError"},
      {"new RangeError()", "RangeError"},
  };
  for (const auto& [source, name] : cases) {
    auto made = construct(source);
    if (made.object == nullptr) continue;
    const auto* error = std::get_if<runtime::ErrorKindData>(&made.object->kind);
    ASSERT_NE(error, nullptr) << source;
    // The kind data holds the constructor's name, not the message: `new Error('x')` gives "Error"
    // here.
    EXPECT_EQ(error->text, name) << source;
  }
}

// Reserved room, index rebuilds and compaction must leave every record at its size formula.
TEST(Constructors, FilledCollectionsKeepTheirAccounting) {
  // Most sources offer more items than they keep: 'abcabc' has six characters for three entries,
  // and the 60 pairs have 50 distinct keys. The surplus room has to be given back afterwards. `new
  // Map()` covers a collection that was never filled.
  const char* sources[] = {
      "new Map([[1, 'a'], [1, 'b'], [2, 'c']])",
      "new Set('abcabc')",
      "const a = []; for (let i = 0; i < 100; i++) a[i] = i % 40; new Set(a)",
      "const a = []; for (let i = 0; i < 60; i++) a[i] = ['k' + (i % 50), 'v' + i]; new Map(a)",
      "new Set(new Set([1, 2, 3]))",
      "new Map()",
  };
  for (const char* source : sources) {
    auto run = run_source(source);
    ASSERT_TRUE(run.completed()) << source << ": " << run.summary();
    // nullopt means that no record was found whose accounted size differs from its computed one.
    EXPECT_EQ(runtime::verify_heap_accounting(*run.runtime), std::nullopt) << source;
    const Value& result = std::get<CompletedOutcome>(run.outcome->value()).root_result;
    if (result.is_map()) {
      const auto* map = run.runtime->maps.get(result.as_map());
      ASSERT_NE(map, nullptr);
      // entries also counts reserved places not yet used, while size counts the live keys. They
      // are equal only once the unused places are gone: 'abcabc' must end with 3 entries, not 6.
      EXPECT_EQ(map->entries.size(), map->size) << source << ": reserved room left over";
    } else if (result.is_set()) {
      const auto* set = run.runtime->sets.get(result.as_set());
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->entries.size(), set->size) << source << ": reserved room left over";
    }
  }
}

TEST(Constructors, HugeSizeHintFailsOnTheHeapLimit) {
  StartOptions options;
  // 40,000 markers of 32 bytes need 1,280,000 bytes, over this limit. The text has just one
  // distinct character, so the finished set would be tiny; it is the reservation that must fail.
  options.limits.heap_limit_bytes = 1'000'000;
  // 40,000 characters reserve 40,000 markers of 32 bytes: beyond the limit before any entry.
  auto run = run_source("new Set('" + std::string(40'000, 'x') + "')", options);
  EXPECT_EQ(run.summary(), "<Limit> heap limit exceeded");
}

}  // namespace
}  // namespace quindle::vm
