// Date builtins: ISO texts in and out, the time clip, UTC fields and receiver checks.
#include <gtest/gtest.h>

#include "builtins/dispatch.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::vm {
namespace {

using testing::expect_programs;
using testing::ProgramCase;

// A date without a time is read as UTC, but a time needs both seconds and a zone, or the result is
// NaN. An offset is subtracted: midnight at +01:00 is 1704063600000, one hour before midnight UTC
// at 1704067200000. Fraction digits count by place and are cut, not rounded, so `.5` is 500 ms and
// `.1239` is 123 ms.
TEST(DateBuiltins, TimeValuesAndTexts) {
  // The rows at +275760-09-13 stand on both sides of the largest time value, 8640000000000000,
  // where one more millisecond gives NaN. Dividing 1 by the time value is what tells the zeros
  // apart, as -0 would give `-inf`.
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

// If nothing is thrown, `r` stays undefined and the row fails, so a missing error can't pass
// unseen. `new Date(null)` is refused here, while standard JavaScript reads null as 0.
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

// Only restored bytes can hand a Date method a stale key: the UTC getters report it as a lost
// record, the other methods as a receiver that is no Date.
TEST(DateBuiltins, StaleReceiverKeys) {
  testing::Run run = testing::run_source("new Date(0)");
  ASSERT_TRUE(run.completed()) << run.summary();
  // The program's result is the Date itself, so its key can be taken from the outcome. `std::get`
  // needs a completed run, which the assertion above guarantees.
  const runtime::ObjectKey key =
      std::get<CompletedOutcome>(run.outcome->value()).root_result.as_object();
  // The key names the same slot with a version the slot doesn't have, so looking it up finds no
  // record although the Date is still alive.
  const Value stale = Value::object(runtime::ObjectKey{key.idx, key.version + 2});
  const struct {
    runtime::BuiltinFunctionId id;
    const char* expected;
  } rows[] = {
      {runtime::BuiltinFunctionId::DateGetUTCFullYear, "object missing"},
      {runtime::BuiltinFunctionId::DateGetUTCSeconds, "object missing"},
      {runtime::BuiltinFunctionId::DateGetTime,
       "TypeError: Date.prototype.getTime called on incompatible receiver"},
      {runtime::BuiltinFunctionId::DateToJSON,
       "TypeError: Date.prototype.toJSON called on incompatible receiver"},
  };
  for (const auto& row : rows) {
    // Calls the dispatcher directly with the stale value as receiver, since no program can form
    // such a key. A getter that skipped the lookup's failure would read a record that isn't there.
    auto result = builtins::call_builtin(*run.runtime, Value::builtin(row.id), stale, {});
    ASSERT_FALSE(result.ok()) << row.expected;
    EXPECT_EQ(result.error().message(), row.expected);
  }
  // The same getter with the live key is the counter-check: it gives 1970 for time 0, so the
  // failures above come from the version and not from calling the builtin outside a running
  // program.
  auto live = builtins::call_builtin(*run.runtime,
                                     Value::builtin(runtime::BuiltinFunctionId::DateGetUTCFullYear),
                                     Value::object(key), {});
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(live->as_number(), 1970);
}

}  // namespace
}  // namespace quindle::vm
