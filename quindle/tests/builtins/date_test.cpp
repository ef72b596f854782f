// Date builtins: ISO texts in and out, the time clip, UTC fields and receiver checks.
#include <gtest/gtest.h>

#include "vm/vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::expect_programs;
using testing::ProgramCase;

TEST(DateBuiltins, TimeValuesAndTexts) {
  const ProgramCase cases[] = {
      {"leap day", "new Date('2024-02-29').getTime()", "1709164800000"},
      {"no leap day", "new Date('2023-02-29').getTime()", "NaN"},
      {"month 13", "new Date('2024-13-01').getTime()", "NaN"},
      {"no seconds", "new Date('2024-01-01T10:00').getTime()", "NaN"},
      {"no zone", "new Date('2024-01-01T10:00:00').getTime()", "NaN"},
      {"one fraction digit",
       "new Date('2024-01-01T10:00:00.5Z').getTime() - new Date('2024-01-01T10:00:00Z').getTime()",
       "500"},
      {"fraction digits past three ignored",
       "new Date('2024-01-01T10:00:00.1239Z').getTime() % 1000", "123"},
      {"empty fraction", "new Date('2024-01-01T10:00:00.Z').getTime()", "NaN"},
      {"positive offset", "new Date('2024-01-01T00:00:00+01:00').getTime()", "1704063600000"},
      {"negative offset", "new Date('2024-01-01T00:00:00-01:00').getTime()", "1704070800000"},
      {"last clipped instant", "new Date('+275760-09-13T00:00:00.000Z').getTime()", "8640000000000000"},
      {"past the clip", "new Date('+275760-09-13T00:00:00.001Z').getTime()", "NaN"},
      {"compact form refused", "new Date('20240101').getTime()", "NaN"},
      {"-0 clips to +0", "1 / new Date(-0).getTime()", "inf"},
      {"truncated", "new Date(1.9).getTime()", "1"},
      {"undefined is invalid", "new Date(undefined).getTime()", "NaN"},
      {"epoch text", "new Date(0).toISOString()", "1970-01-01T00:00:00.000Z"},
      {"negative year", "new Date(-62198755200000).toISOString()", "-000001-01-01T00:00:00.000Z"},
      {"largest year", "new Date(8.64e15).toISOString()", "+275760-09-13T00:00:00.000Z"},
      {"year zero", "new Date('0000-06-01').toISOString()", "0000-06-01T00:00:00.000Z"},
      {"year 10000", "new Date('+010000-01-01').toJSON()", "+010000-01-01T00:00:00.000Z"},
      {"invalid toJSON", "new Date(NaN).toJSON() === null", "true"},
      {"UTC fields before the epoch",
       "const d = new Date(-1); [d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds()]",
       "1969,11,31,23,59,59"},
      {"UTC fields of an invalid date", "new Date(NaN).getUTCMonth()", "NaN"},
      {"a Date argument", "new Date(new Date(5)).valueOf()", "5"},
      {"now is a number", "typeof Date.now()", "number"},
  };
  expect_programs(cases);
}

TEST(DateBuiltins, Errors) {
  const ProgramCase cases[] = {
      {"invalid toISOString",
       "let r; try { new Date(NaN).toISOString() } catch (e) { r = e.name + ': ' + e.message } r",
       "RangeError: Invalid time value"},
      {"null argument",
       "let r; try { new Date(null) } catch (e) { r = e.message } r",
       "Date currently supports only numeric, string, or Date arguments"},
      {"receiver check",
       "const f = new Date(0).getUTCDate; let r; try { f.call({}) } catch (e) { r = e.message } r",
       "Date.prototype.getUTCDate called on incompatible receiver"},
      {"called without new", "let r; try { Date() } catch (e) { r = e.message } r",
       "Date constructor must be called with new"},
  };
  expect_programs(cases);
}

}  // namespace
}  // namespace quindle::vm
