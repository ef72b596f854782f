// The Date builtins: the clock, the time value and the UTC field getters, and the ISO text.
// Dates are UTC only and never change after construction.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "builtins/families.hpp"
#include "builtins/receiver_checks.hpp"
#include "runtime/builtin_function_id.hpp"
#include "runtime/runtime.hpp"
#include "vm/date_values.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using runtime::BuiltinFunctionId;
using runtime::ValueTag;
using Id = BuiltinFunctionId;

// Raised for toISOString alone; toJSON answers null where there is no ISO text.
constexpr const char* kInvalidTimeValue = "RangeError: Invalid time value";

// The name goes only into the receiver error's text. The default stands for getUTCSeconds, so an
// id added to the family without its own case here would be reported under that name.
std::string_view method_name(Id id) {
  switch (id) {
    case Id::DateGetTime:
      return "getTime";
    case Id::DateValueOf:
      return "valueOf";
    case Id::DateToISOString:
      return "toISOString";
    case Id::DateToJSON:
      return "toJSON";
    case Id::DateGetUTCFullYear:
      return "getUTCFullYear";
    case Id::DateGetUTCMonth:
      return "getUTCMonth";
    case Id::DateGetUTCDate:
      return "getUTCDate";
    case Id::DateGetUTCHours:
      return "getUTCHours";
    case Id::DateGetUTCMinutes:
      return "getUTCMinutes";
    default:
      return "getUTCSeconds";
  }
}

/// The time value of a live Date object receiver, or the receiver error naming the method (a
/// stale key included). The UTC getters check their receiver with this_date_fields instead.
Result<double> this_time_value(const Runtime& runtime, const Value& receiver,
                               std::string_view method) {
  // The tag is tested before as_object reads the key. A non-object, a key with no live record and
  // an object of another kind all fall through to the one error below.
  if (receiver.tag() == ValueTag::Object) {
    if (const auto* object = runtime.objects.get(receiver.as_object())) {
      if (const auto* date = std::get_if<runtime::DateKind>(&object->kind)) {
        return date->time_value;
      }
    }
  }
  return base::runtime_error("TypeError: Date.prototype." + std::string(method) +
                             " called on incompatible receiver");
}

// Empty `fields` means the receiver passed its check but has no calendar fields, so the getter
// answers NaN instead of failing.
Value field_or_nan(const std::optional<vm::UtcDateFields>& fields, Id id) {
  if (!fields) return Value::number(std::numeric_limits<double>::quiet_NaN());
  switch (id) {
    case Id::DateGetUTCFullYear:
      return Value::number(static_cast<double>(fields->year));
    case Id::DateGetUTCMonth:
      // The fields count months from 1 and scripts count them from 0: January is held as 1 and
      // answered as 0, December as 12 and answered as 11.
      return Value::number(fields->month - 1);
    case Id::DateGetUTCDate:
      return Value::number(fields->day);
    case Id::DateGetUTCHours:
      return Value::number(fields->hour);
    case Id::DateGetUTCMinutes:
      return Value::number(fields->minute);
    default:
      return Value::number(fields->second);
  }
}

}  // namespace

Result<Value> call_date_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                const Args&) {
  const Id id = callee.builtin_id();
  switch (id) {
    case Id::DateNow:
      // Answered before any receiver check, since now() reads nothing from `this`.
      return Value::number(vm::date_now());
    case Id::DateGetTime:
    case Id::DateValueOf:
    case Id::DateToISOString:
    case Id::DateToJSON:
      break;
    // Every id not listed above is taken for a UTC getter. These leave here with their own
    // receiver check, so only the four time value methods go on below.
    default: {
      auto fields = this_date_fields(runtime, this_value, method_name(id));
      QUINDLE_TRY(fields);
      return field_or_nan(*fields, id);
    }
  }
  auto time = this_time_value(runtime, this_value, method_name(id));
  QUINDLE_TRY(time);
  // Returned before any formatting, so a NaN time value reaches the script as NaN and raises no
  // error.
  if (id == Id::DateGetTime || id == Id::DateValueOf) return Value::number(*time);
  auto text = vm::format_iso_date_string(*time);
  if (text) return Value::string(std::move(*text));
  // With no text to give, the two ISO methods part: toJSON yields null, toISOString fails with the
  // RangeError.
  if (id == Id::DateToJSON) return Value::null();
  return base::runtime_error(kInvalidTimeValue);
}

}  // namespace quindle::builtins
