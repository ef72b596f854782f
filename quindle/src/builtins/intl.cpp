// Intl.NumberFormat and Intl.DateTimeFormat for the one locale "en-US" and the time zone "UTC".
// Everything outside that slice is refused with a clear error rather than approximated, and the
// texts are made here (not by a locale library) so they never drift with library versions.
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "builtins/families.hpp"
#include "runtime/builtin_function_id.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "runtime/runtime.hpp"
#include "vm/conversions.hpp"
#include "vm/date_values.hpp"
#include "vm/interpreter.hpp"

namespace quindle::builtins {

using base::Result;
using base::Status;
namespace {

using runtime::BuiltinFunctionId;
using runtime::DateTimeComponentStyle;
using runtime::IntlDateTimeFormatObject;
using runtime::IntlNumberFormatObject;
using runtime::NumberFormatStyle;
using runtime::ObjectKey;
using runtime::ValueTag;
using Id = BuiltinFunctionId;

// The match is exact, so "en" and "en-us" are refused. Both constructors store this text in the
// new record, and resolvedOptions reports it from there.
constexpr const char* kLocale = "en-US";
constexpr const char* kOnlyEnUs = "TypeError: Intl currently supports only the `en-US` locale";
constexpr const char* kOptionsObject =
    "TypeError: Intl options must be a plain object in the supported surface";
constexpr const char* kStyles =
    "TypeError: Intl.NumberFormat currently supports `decimal`, `percent`, or `currency` styles";
constexpr const char* kOnlyUsd =
    "TypeError: Intl.NumberFormat currency style currently supports only `USD`";
constexpr const char* kMinAboveMax =
    "RangeError: Intl.NumberFormat minimumFractionDigits cannot exceed maximumFractionDigits";
constexpr const char* kUseGrouping =
    "TypeError: Intl `useGrouping` must be a boolean in the supported surface";
constexpr const char* kOnlyUtc =
    "TypeError: Intl.DateTimeFormat currently supports only the `UTC` timeZone";
constexpr const char* kInvalidTimeValue = "RangeError: Invalid time value";

// Own keys of the options object are checked against this list by name alone, so an unlisted name
// is refused even when its value is undefined.
constexpr std::string_view kNumberFormatOptions[] = {"style", "currency", "minimumFractionDigits",
                                                     "maximumFractionDigits", "useGrouping"};
constexpr std::string_view kDateTimeFormatOptions[] = {"timeZone", "year",   "month", "day",
                                                       "hour",     "minute", "second"};
// The order is shared with `component`, which maps the same index to a record field. Reordering
// one without the other would store a style under the wrong name. It is also the order in which
// resolvedOptions lists the components.
constexpr std::string_view kComponentNames[] = {"year", "month", "day", "hour", "minute", "second"};

// ---- Shared option handling ----

// Arrays looked into for the first locale, the outermost one included. No program names a locale
// through more than a few arrays; a cycle (an array that holds itself) reaches the limit too.
constexpr std::size_t kLocaleArrayNesting = 128;

// Accepts undefined, "en-US", or an array that leads to one of these through its first present
// element. Later elements are not looked at: ["en-US", "de"] passes and ["de", "en-US"] fails.
// Null falls to the default case and is refused.
Status resolve_intl_locale(Runtime& runtime, const Value& value) {
  const Value* current = &value;
  std::size_t arrays = 0;
  while (true) {
    switch (current->tag()) {
      case ValueTag::Undefined:
        return Status();
      case ValueTag::String:
        if (current->text() == kLocale) return Status();
        return base::runtime_error(kOnlyEnUs);
      case ValueTag::Array: {
        // The count is tested before the array is entered, so 128 nested arrays are walked and the
        // 129th is refused with the same text as a foreign locale. Without the limit an array
        // whose first element is itself would keep the loop going.
        if (arrays == kLocaleArrayNesting) return base::runtime_error(kOnlyEnUs);
        // Each array past the outermost one costs an instruction.
        if (arrays > 0) QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
        ++arrays;
        const auto* array = runtime.arrays.get(current->as_array());
        if (array == nullptr) return base::runtime_error("array missing");
        const Value* first = nullptr;
        // Elements without a value are holes and are skipped, so [ , "en-US"] resolves to "en-US".
        // An element that holds undefined is present: it becomes `current` and ends the walk with
        // success.
        for (const auto& element : array->elements) {
          if (element.has_value()) {
            first = &*element;
            break;
          }
        }
        // An array that is empty or has nothing but holes counts as no locale given, just like
        // undefined.
        if (first == nullptr) return Status();
        current = first;  // nested arrays are looked into without recursion
        break;
      }
      default:
        return base::runtime_error(kOnlyEnUs);
    }
  }
}

/// The options object's key, or nothing for absent, undefined and null.
Result<std::optional<ObjectKey>> normalize_intl_options(const Value& value) {
  // Null is accepted here, unlike for the locale. Arrays have a tag of their own and so fall to
  // the default case with strings, numbers and the rest. The empty optional lets the readers below
  // treat absent options as an object without properties.
  switch (value.tag()) {
    case ValueTag::Undefined:
    case ValueTag::Null:
      return std::optional<ObjectKey>();
    case ValueTag::Object:
      return std::optional<ObjectKey>(value.as_object());
    default:
      return base::runtime_error(kOptionsObject);
  }
}

// `N` is deduced from the list passed in, so each constructor hands over its own array without a
// length. The constructors call this before reading an option, so an unknown name is reported
// ahead of a bad value: { style: "bogus", unit: "x" } fails on `unit`. The first unknown name in
// the order of `ordered_own_keys` decides the message.
template <std::size_t N>
Status reject_unsupported_intl_options(const Runtime& runtime, std::optional<ObjectKey> options,
                                       std::string_view constructor,
                                       const std::string_view (&supported)[N]) {
  if (!options) return Status();
  const auto* object = runtime.objects.get(*options);
  if (object == nullptr) return base::runtime_error("object missing");
  for (const std::string& name : runtime::ordered_own_keys(object->properties)) {
    bool known = false;
    for (std::string_view candidate : supported) known = known || candidate == name;
    if (!known) {
      return base::runtime_error("TypeError: Intl." + std::string(constructor) +
                                 " does not support the `" + name + "` option");
    }
  }
  return Status();
}

// No options object, no such property, and a property set to undefined all give undefined, so
// callers need a single test to choose the default. Errors are kept for an object key that the
// table does not know.
Result<Value> read_intl_option(const Runtime& runtime, std::optional<ObjectKey> options,
                               std::string_view name) {
  if (!options) return Value::undefined();
  const auto* object = runtime.objects.get(*options);
  if (object == nullptr) return base::runtime_error("object missing");
  const Value* found = runtime::find_object_property(object->properties, name);
  return found != nullptr ? *found : Value::undefined();
}

// There is no coercion here: 0 or "false" is an error rather than false. An empty result means the
// option was not given and leaves the default to the caller.
Result<std::optional<bool>> read_use_grouping_option(const Runtime& runtime,
                                                     std::optional<ObjectKey> options) {
  auto value = read_intl_option(runtime, options, "useGrouping");
  QUINDLE_TRY(value);
  if (value->tag() == ValueTag::Undefined) return std::optional<bool>();
  if (value->tag() != ValueTag::Bool) return base::runtime_error(kUseGrouping);
  return std::optional<bool>(vm::is_truthy(*value));
}

// Coerces to a number and drops the fraction before the range check, so 2.9 gives 2, 20.9 gives 20
// and -0.5 gives 0, while 21, -1 and the infinities are a RangeError. An empty result means not
// given, which differs from a given 0 because the defaults depend on the style.
Result<std::optional<std::uint64_t>> read_fraction_digits_option(const Runtime& runtime,
                                                                 std::optional<ObjectKey> options,
                                                                 std::string_view name) {
  auto value = read_intl_option(runtime, options, name);
  QUINDLE_TRY(value);
  if (value->tag() == ValueTag::Undefined) return std::optional<std::uint64_t>();
  auto number = vm::coerce_to_number(runtime, *value);
  QUINDLE_TRY(number);
  // NaN has to be handled before the check below, which would otherwise refuse it as not finite.
  if (std::isnan(*number)) return std::optional<std::uint64_t>(0);
  const double truncated = std::trunc(*number);
  // The upper bound of 20 also matters to `intl_number_format_format`, whose fixed buffer has to
  // hold that many fraction digits.
  if (!std::isfinite(truncated) || truncated < 0 || truncated > 20) {
    return base::runtime_error("RangeError: Intl `" + std::string(name) +
                               "` must be between 0 and 20");
  }
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(truncated));
}

// Finds the formatter state in the receiver's object kind. A formatter of the other type fails
// like any foreign object, because `get_if` matches exactly one `Record`. The pointer leads into
// the runtime's object table, so a caller that goes on to allocate an object must copy the record
// first.
template <class Record>
Result<const Record*> this_intl_record(const Runtime& runtime, const Value& receiver,
                                       std::string_view constructor, std::string_view method) {
  if (receiver.tag() == ValueTag::Object) {
    const auto* object = runtime.objects.get(receiver.as_object());
    if (object == nullptr) return base::runtime_error("object missing");
    if (const auto* record = std::get_if<Record>(&object->kind)) return record;
  }
  return base::runtime_error("TypeError: Intl." + std::string(constructor) + ".prototype." +
                             std::string(method) + " called on incompatible receiver");
}

// The record becomes the object's kind and the property list stays empty, so the settings are not
// readable as properties of the formatter. Scripts see them through resolvedOptions.
Result<Value> new_intl_object(Runtime& runtime, runtime::ObjectKind kind) {
  auto key = runtime::allocate_object(runtime, runtime::PlainProperties{}, std::move(kind));
  QUINDLE_TRY(key);
  return Value::object(*key);
}

Result<Value> new_plain_object(Runtime& runtime, runtime::PlainProperties properties) {
  auto key = runtime::allocate_object(runtime, std::move(properties), runtime::OrdinaryKind{});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

// ---- Intl.NumberFormat ----

std::string_view style_name(NumberFormatStyle style) {
  switch (style) {
    case NumberFormatStyle::Decimal:
      return "decimal";
    case NumberFormatStyle::Percent:
      return "percent";
    default:
      return "currency";
  }
}

// Checks run in a fixed order: locale, shape of the options, unknown names, style, currency,
// digits, grouping. The first failure decides the error. The object is allocated last, so a
// refused call leaves none behind.
Result<Value> intl_number_format_ctor(Runtime& runtime, const Args& args) {
  auto locale = resolve_intl_locale(runtime, argument(args, 0));
  QUINDLE_TRY(locale);
  auto options = normalize_intl_options(argument(args, 1));
  QUINDLE_TRY(options);
  auto unsupported =
      reject_unsupported_intl_options(runtime, *options, "NumberFormat", kNumberFormatOptions);
  QUINDLE_TRY(unsupported);
  IntlNumberFormatObject record;
  record.locale = kLocale;
  auto style = read_intl_option(runtime, *options, "style");
  QUINDLE_TRY(style);
  // Without a style option the record keeps the style it was initialised with. A given value is
  // coerced to text first and must then match one of the three names exactly.
  if (style->tag() != ValueTag::Undefined) {
    auto text = vm::coerce_to_string(runtime, *style);
    QUINDLE_TRY(text);
    if (*text == "decimal") {
      record.style = NumberFormatStyle::Decimal;
    } else if (*text == "percent") {
      record.style = NumberFormatStyle::Percent;
    } else if (*text == "currency") {
      record.style = NumberFormatStyle::Currency;
    } else {
      return base::runtime_error(kStyles);
    }
  }
  // The currency is stored whatever the style is. { style: "decimal", currency: "EUR" } is
  // therefore accepted, and resolvedOptions reports the currency although the formatted text does
  // not use it.
  auto currency = read_intl_option(runtime, *options, "currency");
  QUINDLE_TRY(currency);
  if (currency->tag() != ValueTag::Undefined) {
    auto text = vm::coerce_to_string(runtime, *currency);
    QUINDLE_TRY(text);
    record.currency = std::move(*text);
  }
  // `currency` is optional, and an empty optional compares unequal to "USD", so currency style
  // without a currency is refused by the same test as a foreign one.
  if (record.style == NumberFormatStyle::Currency && record.currency != "USD") {
    return base::runtime_error(kOnlyUsd);
  }
  auto minimum = read_fraction_digits_option(runtime, *options, "minimumFractionDigits");
  QUINDLE_TRY(minimum);
  auto maximum = read_fraction_digits_option(runtime, *options, "maximumFractionDigits");
  QUINDLE_TRY(maximum);
  const bool currency_style = record.style == NumberFormatStyle::Currency;
  // Defaults for minimum and maximum are 0 and 3 for decimal, 0 and 0 for percent, 2 and 2 for
  // currency.
  record.minimum_fraction_digits = minimum->value_or(currency_style ? 2 : 0);
  record.maximum_fraction_digits = maximum->value_or(record.style == NumberFormatStyle::Decimal ? 3
                                                     : currency_style                           ? 2
                                                                      : 0);
  // The comparison uses the values after defaults, so one option alone can fail it: a minimum of 4
  // in decimal style meets the default maximum of 3, and a maximum of 0 in currency style meets
  // the default minimum of 2.
  if (record.minimum_fraction_digits > record.maximum_fraction_digits) {
    return base::runtime_error(kMinAboveMax);
  }
  auto grouping = read_use_grouping_option(runtime, *options);
  QUINDLE_TRY(grouping);
  record.use_grouping = grouping->value_or(true);
  return new_intl_object(runtime, std::move(record));
}

/// "," to the left of every third character from the right (a leading "-" is kept in front).
std::string group_digits_en_us(std::string_view text) {
  // The sign is taken off first because it would count as a character: "-123" would otherwise
  // become "-,123".
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  std::string grouped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The remaining length decides where a comma goes. For "1234567" it is 6 at index 1 and 3 at
    // index 4, giving "1,234,567". The test `i > 0` keeps "123" from starting with a comma.
    if (i > 0 && (text.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(text[i]);
  }
  return sign + grouped;
}

// The digits are made from the magnitude, then trimmed and grouped, and the sign and the style's
// symbols are added last, so neither trimming nor grouping has to deal with them.
Result<Value> intl_number_format_format(Runtime& runtime, const Value& receiver, const Args& args) {
  auto record =
      this_intl_record<IntlNumberFormatObject>(runtime, receiver, "NumberFormat", "format");
  QUINDLE_TRY(record);
  const IntlNumberFormatObject& format = **record;
  auto x = vm::coerce_to_number(runtime, argument(args, 0));
  QUINDLE_TRY(x);
  // Percent scales before rounding, so the digit limits apply to the percentage: 0.256 becomes
  // 25.6 and, with the default of no fraction digits, "26%".
  const double v = format.style == NumberFormatStyle::Percent ? *x * 100 : *x;
  // These values return before any symbol is added, so currency and percent give the same bare
  // text. The test is on the scaled value: 1e308 in percent style overflows to infinity and gives
  // "inf".
  if (std::isnan(v)) return Value::string("NaN");
  if (std::isinf(v)) return Value::string(v > 0 ? "inf" : "-inf");
  // The exact decimal value of |v|, correctly rounded with ties to even (printf's rounding).
  char buffer[400];
  // The largest finite double has 309 integer digits. With the point, 20 fraction digits and the
  // terminator that is 331 characters, so the text fits the buffer and `length` is the full
  // length. With a maximum of 2, the exact tie 0.125 gives "0.12".
  const int length = std::snprintf(buffer, sizeof buffer, "%.*f",
                                   static_cast<int>(format.maximum_fraction_digits), std::fabs(v));
  std::string_view s(buffer, static_cast<std::size_t>(length));
  // With a maximum of 0 digits no point is printed. `dot` is then npos, `substr(0, dot)` takes the
  // whole text and the fraction is empty.
  const auto dot = s.find('.');
  std::string integer(s.substr(0, dot));
  std::string fraction(dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1));
  // Printing uses the maximum number of digits, and this cuts zeros back towards the minimum. With
  // 0 to 3 digits 1.5 goes from "1.500" to "1.5"; with a minimum of 2 it stops at "1.50".
  while (fraction.size() > format.minimum_fraction_digits && !fraction.empty() &&
         fraction.back() == '0') {
    fraction.pop_back();
  }
  if (format.use_grouping) integer = group_digits_en_us(integer);
  // The point is left out when no fraction remains, so 2 in decimal style gives "2" and not "2.".
  std::string number = fraction.empty() ? integer : integer + "." + fraction;
  // The sign comes from the sign bit and not from a comparison with zero, so -0 gives "-0", and so
  // does -0.0001 once it is rounded to three digits. In currency style the minus goes before the
  // dollar sign: -5 gives "-$5.00".
  switch (format.style) {
    case NumberFormatStyle::Decimal:
      return Value::string(std::signbit(*x) ? "-" + number : number);
    case NumberFormatStyle::Percent:
      return Value::string((std::signbit(v) ? "-" : "") + number + "%");
    default:
      return Value::string((std::signbit(*x) ? "-$" : "$") + number);
  }
}

Result<Value> intl_number_format_resolved_options(Runtime& runtime, const Value& receiver) {
  auto record = this_intl_record<IntlNumberFormatObject>(runtime, receiver, "NumberFormat",
                                                         "resolvedOptions");
  QUINDLE_TRY(record);
  const IntlNumberFormatObject format = **record;  // copied: allocation may move the table
  runtime::PlainProperties properties;
  properties.append_new("locale", Value::string(format.locale));
  properties.append_new("style", Value::string(style_name(format.style)));
  // The property is left out, not set to undefined, when no currency was given.
  if (format.currency) properties.append_new("currency", Value::string(*format.currency));
  properties.append_new("minimumFractionDigits",
                        Value::number(static_cast<double>(format.minimum_fraction_digits)));
  properties.append_new("maximumFractionDigits",
                        Value::number(static_cast<double>(format.maximum_fraction_digits)));
  properties.append_new("useGrouping", Value::boolean(format.use_grouping));
  return new_plain_object(runtime, std::move(properties));
}

// ---- Intl.DateTimeFormat ----

Result<std::optional<DateTimeComponentStyle>> read_date_time_component_option(
    const Runtime& runtime, std::optional<ObjectKey> options, std::string_view name) {
  using Style = std::optional<DateTimeComponentStyle>;
  // The value must already be a string, as nothing is coerced. Styles such as "long" or "short"
  // are refused with the component's name in the message. An empty result means the component is
  // not shown.
  auto value = read_intl_option(runtime, options, name);
  QUINDLE_TRY(value);
  if (value->tag() == ValueTag::Undefined) return Style();
  if (value->tag() == ValueTag::String) {
    if (value->text() == "numeric") return Style(DateTimeComponentStyle::Numeric);
    if (value->text() == "2-digit") return Style(DateTimeComponentStyle::TwoDigit);
  }
  return base::runtime_error("TypeError: Intl." + std::string(name) +
                             " only supports `numeric` or `2-digit`");
}

// Returns a pointer into `record`, so the constructor can write through it and resolvedOptions can
// read through it. The index must be below 6, as it is not checked here.
std::optional<DateTimeComponentStyle>* component(IntlDateTimeFormatObject& record,
                                                 std::size_t index) {
  std::optional<DateTimeComponentStyle>* fields[] = {&record.year, &record.month,  &record.day,
                                                     &record.hour, &record.minute, &record.second};
  return fields[index];
}

Result<Value> intl_date_time_format_ctor(Runtime& runtime, const Args& args) {
  auto locale = resolve_intl_locale(runtime, argument(args, 0));
  QUINDLE_TRY(locale);
  auto options = normalize_intl_options(argument(args, 1));
  QUINDLE_TRY(options);
  auto unsupported =
      reject_unsupported_intl_options(runtime, *options, "DateTimeFormat", kDateTimeFormatOptions);
  QUINDLE_TRY(unsupported);
  IntlDateTimeFormatObject record;
  record.locale = kLocale;
  record.time_zone = "UTC";
  auto zone = read_intl_option(runtime, *options, "timeZone");
  QUINDLE_TRY(zone);
  // The option can do no more than confirm the zone already set above: its text must be exactly
  // "UTC", so "utc" is refused.
  if (zone->tag() != ValueTag::Undefined) {
    auto text = vm::coerce_to_string(runtime, *zone);
    QUINDLE_TRY(text);
    if (*text != "UTC") return base::runtime_error(kOnlyUtc);
  }
  bool any = false;
  for (std::size_t i = 0; i < std::size(kComponentNames); ++i) {
    auto style = read_date_time_component_option(runtime, *options, kComponentNames[i]);
    QUINDLE_TRY(style);
    *component(record, i) = *style;
    any = any || style->has_value();
  }
  // Without any component the format falls back to a numeric date such as "3/7/2024". This also
  // covers options that hold just a timeZone. A single chosen component turns the fallback off, so
  // { hour: "numeric" } shows no date.
  if (!any) {
    record.year = record.month = record.day = DateTimeComponentStyle::Numeric;
  }
  return new_intl_object(runtime, std::move(record));
}

// "%02lld" sets a minimum width and does not cut: 7 becomes "07", but 2024 would stay "2024". That
// is why the caller reduces a two-digit year first. The longest 64-bit value takes 20 characters,
// so the buffer is large enough.
std::string component_text(std::int64_t value, DateTimeComponentStyle style) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer,
                style == DateTimeComponentStyle::TwoDigit ? "%02lld" : "%lld",
                static_cast<long long>(value));
  return buffer;
}

// The separator appears only between two non-empty sides. This lets the formatter add components
// one by one without tracking which came first: month and year without a day give "3/2024".
std::string join(const std::string& left, std::string_view separator, const std::string& right) {
  if (left.empty()) return right;
  if (right.empty()) return left;
  return left + std::string(separator) + right;
}

// Builds a date part and a time part separately and joins them with ", ". For 15:04:05 on 7 March
// 2024, all six components give "3/7/2024, 3:4:5 PM" as numeric and "03/07/24, 03:04:05 PM" as
// 2-digit.
Result<Value> intl_date_time_format_format(Runtime& runtime, const Value& receiver,
                                           const Args& args) {
  auto record =
      this_intl_record<IntlDateTimeFormatObject>(runtime, receiver, "DateTimeFormat", "format");
  QUINDLE_TRY(record);
  const IntlDateTimeFormatObject& format = **record;
  double time = 0;
  // A missing argument and undefined both mean the current time. Null does not, and goes through
  // the conversion below.
  if (args.empty() || args[0].tag() == ValueTag::Undefined) {
    time = vm::date_now();
  } else {
    auto value = vm::date_time_value_from_argument(runtime, args[0]);
    QUINDLE_TRY(value);
    time = *value;
  }
  auto fields = vm::utc_fields_from_time_value(time);
  // A time value that yields no calendar fields is an error here, not a text.
  if (!fields) return base::runtime_error(kInvalidTimeValue);
  std::string date;
  if (format.month) date = join(date, "/", component_text(fields->month, *format.month));
  if (format.day) date = join(date, "/", component_text(fields->day, *format.day));
  if (format.year) {
    std::int64_t year = fields->year;
    // The remainder of a negative year is negative in C++, so 100 is added and the remainder taken
    // again: -1 gives 99, while 2024 gives 24 either way.
    if (*format.year == DateTimeComponentStyle::TwoDigit) year = ((year % 100) + 100) % 100;
    date = join(date, "/", component_text(year, *format.year));
  }
  std::string time_text;
  // Minutes and seconds are joined first because the hour is put in front of them afterwards,
  // together with the AM or PM suffix. Without an hour there is no suffix, so minute and second
  // alone give "4:5".
  if (format.minute) time_text = component_text(fields->minute, *format.minute);
  if (format.second)
    time_text = join(time_text, ":", component_text(fields->second, *format.second));
  if (format.hour) {
    // Hours 0 and 12 both show as 12, told apart by the suffix: 0 gives "12 AM", 12 gives "12 PM"
    // and 15 gives "3 PM".
    const int hour = fields->hour % 12 == 0 ? 12 : fields->hour % 12;
    time_text = join(component_text(hour, *format.hour), ":", time_text) +
                (fields->hour < 12 ? " AM" : " PM");
  }
  return Value::string(join(date, ", ", time_text));
}

Result<Value> intl_date_time_format_resolved_options(Runtime& runtime, const Value& receiver) {
  auto record = this_intl_record<IntlDateTimeFormatObject>(runtime, receiver, "DateTimeFormat",
                                                           "resolvedOptions");
  QUINDLE_TRY(record);
  // The copy is not const because `component` takes a mutable record.
  IntlDateTimeFormatObject format = **record;  // copied: allocation may move the table
  runtime::PlainProperties properties;
  properties.append_new("locale", Value::string(format.locale));
  properties.append_new("timeZone", Value::string(format.time_zone));
  for (std::size_t i = 0; i < std::size(kComponentNames); ++i) {
    // Components the formatter does not show are left out of the result. After the constructor's
    // fallback, year, month and day are listed as "numeric" although the caller never named them.
    if (const auto& style = *component(format, i)) {
      properties.append_new(
          std::string(kComponentNames[i]),
          Value::string(*style == DateTimeComponentStyle::Numeric ? "numeric" : "2-digit"));
    }
  }
  return new_plain_object(runtime, std::move(properties));
}

}  // namespace

// The constructors get no receiver, while the four methods check theirs through
// `this_intl_record`. `this_value` is owned by this call, so the reference passed on stays valid
// until the method returns.
Result<Value> call_intl_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                const Args& args) {
  switch (callee.builtin_id()) {
    case Id::IntlNumberFormatCtor:
      return intl_number_format_ctor(runtime, args);
    case Id::IntlNumberFormatFormat:
      return intl_number_format_format(runtime, this_value, args);
    case Id::IntlNumberFormatResolvedOptions:
      return intl_number_format_resolved_options(runtime, this_value);
    case Id::IntlDateTimeFormatCtor:
      return intl_date_time_format_ctor(runtime, args);
    case Id::IntlDateTimeFormatFormat:
      return intl_date_time_format_format(runtime, this_value, args);
    case Id::IntlDateTimeFormatResolvedOptions:
      return intl_date_time_format_resolved_options(runtime, this_value);
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
