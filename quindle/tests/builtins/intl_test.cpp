// Intl.NumberFormat and Intl.DateTimeFormat: the en-US texts, the option rules and their errors.
#include <gtest/gtest.h>

#include <string>

#include "vm/vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::run_source;

struct Row {
  const char* expression;
  const char* expected;
};

// Runs a new program per row, so nothing that one expression changes reaches the next. The prelude
// is joined directly to `let r`, so it has to end with a semicolon or a space. A thrown error
// becomes `Name: message`, which lets texts and errors share one column of expected values.
void expect_rows(const char* prelude, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // The row is placed after `r = ` and must therefore be a single expression. The final `r`
    // makes its value the result of the program.
    const std::string source = std::string(prelude) + "let r; try { r = " + row.expression +
                               " } catch (e) { r = e.name + ': ' + e.message } r";
    EXPECT_EQ(run_source(source).summary(), row.expected) << row.expression;
  }
}

// Ties go to the even digit: with no fraction digits 2.5 gives 2 and 3.5 gives 4. A minimum of 2
// leaves the usual maximum of 3 in place, so 1.23456 becomes 1.235. Percent multiplies first and
// shows no fraction by default, so 0.256 is 25.6 and then 26%. Infinity is written `inf` and gets
// no percent sign.
TEST(IntlBuiltins, NumberFormatTexts) {
  expect_rows("const n = (x, o) => new Intl.NumberFormat('en-US', o).format(x);",
              {{"n(1234567.891)", "1,234,567.891"},
               {"n(0.5)", "0.5"},
               {"n(-0)", "-0"},
               {"n(0.256, {style: 'percent'})", "26%"},
               {"n(1234.5, {style: 'currency', currency: 'USD'})", "$1,234.50"},
               {"n(-5, {style: 'currency', currency: 'USD'})", "-$5.00"},
               {"n(1e21)", "1,000,000,000,000,000,000,000"},
               {"n(2.5, {maximumFractionDigits: 0})", "2"},
               {"n(3.5, {maximumFractionDigits: 0})", "4"},
               {"n(1, {minimumFractionDigits: 2})", "1.00"},
               {"n(1.23456, {minimumFractionDigits: 2})", "1.235"},
               {"n(1234.5, {useGrouping: false})", "1234.5"},
               {"n(1/0, {style: 'percent'})", "inf"},
               {"n(-1/0)", "-inf"},
               {"new Intl.NumberFormat().format()", "NaN"},
               {"n('12.5')", "12.5"},
               {"n(12, {currency: 'EUR'})", "12"},
               {"new Intl.NumberFormat(['en-US', 'fr']).format(1)", "1"},
               {"Intl.NumberFormat([], null).format(1)", "1"}});
}

// An option name that isn't supported is refused by its presence, even when its value is
// undefined. Digit counts are cut to whole numbers before use, so 20.7 counts as 20 and passes
// while 21 is out of range. Percent has a default maximum of 0, which a minimum of 1 exceeds. A
// currency is checked only for the currency style; otherwise `EUR` is kept and reported unchanged.
TEST(IntlBuiltins, NumberFormatOptionErrors) {
  expect_rows("const make = (l, o) => new Intl.NumberFormat(l, o);",
              {{"make('en')", "TypeError: Intl currently supports only the `en-US` locale"},
               {"make(['fr', 'en-US'])", "TypeError: Intl currently supports only the `en-US` locale"},
               {"make(undefined, 'x')",
                "TypeError: Intl options must be a plain object in the supported surface"},
               {"make(undefined, {notation: undefined})",
                "TypeError: Intl.NumberFormat does not support the `notation` option"},
               {"make(undefined, {style: 'unit'})",
                "TypeError: Intl.NumberFormat currently supports `decimal`, `percent`, or `currency` styles"},
               {"make(undefined, {style: 'currency'})",
                "TypeError: Intl.NumberFormat currency style currently supports only `USD`"},
               {"make(undefined, {style: 'currency', currency: 'usd'})",
                "TypeError: Intl.NumberFormat currency style currently supports only `USD`"},
               {"make(undefined, {maximumFractionDigits: 21})",
                "RangeError: Intl `maximumFractionDigits` must be between 0 and 20"},
               {"make(undefined, {maximumFractionDigits: 20.7}).resolvedOptions().maximumFractionDigits",
                "20"},
               {"make(undefined, {minimumFractionDigits: 1, style: 'percent'})",
                "RangeError: Intl.NumberFormat minimumFractionDigits cannot exceed maximumFractionDigits"},
               {"make(undefined, {useGrouping: 'false'})",
                "TypeError: Intl `useGrouping` must be a boolean in the supported surface"},
               {"make().format(1n)", "TypeError: cannot coerce BigInt values to numbers"},
               {"make().format.call({}, 1)",
                "TypeError: Intl.NumberFormat.prototype.format called on incompatible receiver"},
               {"make(undefined, {currency: 'EUR'}).resolvedOptions().currency", "EUR"}});
}

// Naming any field replaces the default of month, day and year, so `{hour: 'numeric'}` shows no
// date, while a field set to undefined doesn't count as named. Hours run on a twelve-hour clock:
// hour 0 is 12 AM, hour 12 is 12 PM and hour 23 is 11 PM. The year -1 is written in two digits as
// 99, its remainder modulo 100 taken as positive.
TEST(IntlBuiltins, DateTimeFormatTexts) {
  expect_rows(
      "const d = new Date('2024-03-05T13:05:09Z');"
      "const f = (o, t) => new Intl.DateTimeFormat('en-US', o).format(t === undefined ? d : t);",
      {{"f()", "3/5/2024"},
       {"f({year: '2-digit', month: '2-digit', day: '2-digit'})", "03/05/24"},
       {"f({hour: 'numeric', minute: '2-digit'})", "1:05 PM"},
       {"f({hour: '2-digit', minute: '2-digit', second: '2-digit'})", "01:05:09 PM"},
       {"f({month: 'numeric', day: 'numeric', hour: 'numeric', minute: '2-digit'})", "3/5, 1:05 PM"},
       {"f({minute: '2-digit', second: '2-digit'})", "05:09"},
       {"f({year: 'numeric'})", "2024"},
       {"f({hour: 'numeric'}, 0)", "12 AM"},
       {"f({hour: 'numeric'}, 43200000)", "12 PM"},
       {"f({hour: 'numeric'}, 82800000)", "11 PM"},
       {"f({year: undefined}, 0)", "1/1/1970"},
       {"f(undefined, '1970-01-01') === f(undefined, 0)", "true"},
       {"f(undefined, -62198755200000)", "1/1/-1"},
       {"f({year: '2-digit', month: 'numeric', day: 'numeric'}, -62198755200000)", "1/1/99"},
       {"f({timeZone: 'UTC'}, 0)", "1/1/1970"}});
}

// A locale list that holds itself used to be followed forever; nesting is looked into up to 128
// arrays, and a cycle or deeper nesting is refused like any other locale.
TEST(IntlBuiltins, NestedLocaleListsEndAtTheirLimit) {
  // `nest(n)` wraps the locale in n arrays, so 128 and 129 stand on both sides of the limit.
  // `cycle` comes back to itself after one array and `pair` after two, so a check that compares a
  // list only with its direct parent would miss the second. The prelude is built anew for each
  // row.
  expect_rows(
      "const nest = (n) => { let a = 'en-US'; for (let i = 0; i < n; i++) a = [a]; return a };"
      "const cycle = []; cycle.push(cycle); const pair = [[]]; pair[0].push(pair);",
      {{"new Intl.NumberFormat(cycle)", "TypeError: Intl currently supports only the `en-US` locale"},
       {"new Intl.DateTimeFormat(cycle)",
        "TypeError: Intl currently supports only the `en-US` locale"},
       {"new Intl.NumberFormat(pair)", "TypeError: Intl currently supports only the `en-US` locale"},
       {"new Intl.NumberFormat(nest(128)).resolvedOptions().locale", "en-US"},
       {"new Intl.DateTimeFormat(nest(128)).resolvedOptions().locale", "en-US"},
       {"new Intl.NumberFormat(nest(129))",
        "TypeError: Intl currently supports only the `en-US` locale"}});
}

// `keys` lists the defined fields in a fixed order, each followed by a space, which is why the
// expected texts end with one. With only `hour` given, the year, month and day of the default are
// gone. The zone name is matched with its case, so `utc` is refused. The time 8.64e15 + 1 is one
// millisecond past the range of a Date.
TEST(IntlBuiltins, DateTimeFormatOptionsAndErrors) {
  expect_rows(
      "const make = (o) => new Intl.DateTimeFormat('en-US', o);"
      "const keys = (o) => { let t = ''; const r = make(o).resolvedOptions();"
      "  for (const k of ['locale', 'timeZone', 'year', 'month', 'day', 'hour', 'minute', 'second'])"
      "    if (r[k] !== undefined) t += k + '=' + r[k] + ' ';"
      "  return t };",
      {{"make({timeZone: 'utc'})",
        "TypeError: Intl.DateTimeFormat currently supports only the `UTC` timeZone"},
       {"make({weekday: 'long'})",
        "TypeError: Intl.DateTimeFormat does not support the `weekday` option"},
       {"make({year: 'long'})", "TypeError: Intl.year only supports `numeric` or `2-digit`"},
       {"make({month: 2})", "TypeError: Intl.month only supports `numeric` or `2-digit`"},
       {"make().format(0/0)", "RangeError: Invalid time value"},
       {"make().format('not a date')", "RangeError: Invalid time value"},
       {"make().format(8.64e15 + 1)", "RangeError: Invalid time value"},
       {"make().format(null)",
        "TypeError: Date currently supports only numeric, string, or Date arguments"},
       {"make().resolvedOptions.call(new Intl.NumberFormat())",
        "TypeError: Intl.DateTimeFormat.prototype.resolvedOptions called on incompatible receiver"},
       {"keys()", "locale=en-US timeZone=UTC year=numeric month=numeric day=numeric "},
       {"keys({hour: '2-digit'})", "locale=en-US timeZone=UTC hour=2-digit "}});
}

}  // namespace
}  // namespace quindle::vm
