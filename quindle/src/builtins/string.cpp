// The String methods: the family entry, receiver and argument conversion, and the methods that
// index, cut, pad, trim, repeat, search literally and map case. The pattern-taking methods are
// in string_patterns.cpp and string_replace.cpp.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

#include "base/env_switches.hpp"
#include "builtins/string_patterns.hpp"
#include "builtins/string_support.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/conversions.hpp"
#include "vm/native_work.hpp"
#include "vm/properties.hpp"

namespace quindle::builtins {

using base::Result;
using base::Status;

using runtime::BuiltinFunctionId;
using runtime::EngineString;
using runtime::RuntimeMetrics;

// ---- Shared conversions ----

Status check_text_room(runtime::Runtime& runtime, std::uint64_t bytes) {
  if (bytes <= heap_room(runtime)) return Status();
  return TextRoom(runtime).fit(bytes);
}

Status TextRoom::fit_after_collection(std::uint64_t held) {
  auto room = vm::heap_room_after_collection(runtime_);
  QUINDLE_TRY(room);
  room_ = *room;
  if (held > room_) return runtime::heap_limit_exceeded_error();
  return Status();
}

Result<Value> this_string_for_method(const runtime::Runtime& runtime, Value receiver,
                                     std::string_view name) {
  if (receiver.is_string()) return receiver;
  if (receiver.is_object()) {
    const auto* object = runtime.objects.get(receiver.as_object());
    if (object == nullptr) return vm::object_missing_error();
    if (const auto* wrapper = std::get_if<runtime::StringObjectKind>(&object->kind)) {
      return Value::string(wrapper->text);
    }
    if (const auto* number = std::get_if<runtime::NumberObjectKind>(&object->kind)) {
      return Value::ascii_string(base::number_to_key_text(number->value));
    }
    if (const auto* boolean = std::get_if<runtime::BooleanObjectKind>(&object->kind)) {
      return Value::string(boolean->value ? "true" : "false");
    }
  }
  return base::runtime_error("TypeError: String.prototype." + std::string(name) +
                             " called on incompatible receiver");
}

bool is_callable_value(const runtime::Runtime&, const Value& value) {
  // A bound function object is an object here: it is converted with ToString.
  return value.is_closure() || value.is_builtin() || value.is_host_function();
}

Result<PatternArgument> string_pattern_argument(runtime::Runtime& runtime, const Value& value,
                                                std::string_view name) {
  PatternArgument argument;
  // A string is its own text (what the conversion below gives it).
  if (value.is_string()) {
    argument.literal.assign(value.text());
    return argument;
  }
  if (value.is_object()) {
    const auto* object = runtime.objects.get(value.as_object());
    if (object != nullptr) {
      if (const auto* regexp = std::get_if<runtime::RegExpObject>(&object->kind)) {
        argument.is_regexp = true;
        argument.key = value.as_object();
        argument.pattern = regexp->pattern;
        argument.flags = regexp->flags;
        return argument;
      }
    }
  }
  if (is_callable_value(runtime, value)) {
    return base::runtime_error("TypeError: String.prototype." + std::string(name) +
                               " does not support callback patterns");
  }
  auto text = vm::coerce_to_string(runtime, value);
  QUINDLE_TRY(text);
  argument.literal = std::move(*text);
  return argument;
}

std::int64_t integer_position(double x) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(x) || x == 0) return 0;
  const double t = std::trunc(x);
  if (t >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (t <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

namespace {

constexpr std::string_view kInvalidCount = "RangeError: Invalid count value";

Result<std::int64_t> position_argument(const runtime::Runtime& runtime, const Value& value) {
  if (value.is_number()) return integer_position(value.as_number());
  auto number = vm::coerce_to_number(runtime, value);
  QUINDLE_TRY(number);
  return integer_position(*number);
}

std::uint64_t clamp_to(std::int64_t value, std::uint64_t n) {
  if (value < 0) return 0;
  return static_cast<std::uint64_t>(value) > n ? n : static_cast<std::uint64_t>(value);
}

std::uint64_t char_count_of(const Value& text) { return text.as_engine_string().char_count(); }

Value range_of(const Value& text, std::uint64_t from, std::uint64_t to) {
  if (from == 0 && to >= char_count_of(text)) return text;
  const EngineString& s = text.as_engine_string();
  const std::size_t a = s.byte_offset_of(from);
  const std::size_t b = s.byte_offset_of(to);
  // A part of an ASCII text is ASCII (the offsets above asked for the flag).
  if (s.is_ascii()) return Value::ascii_string(s.text().substr(a, b - a));
  return Value::string(s.text().substr(a, b - a));
}

// range_of(text, k, k + 1) for a character index below the count, found with one lookup.
Value char_of(const Value& text, std::uint64_t k) {
  const EngineString& s = text.as_engine_string();
  if (k == 0 && s.char_count() == 1) return text;
  const std::optional<std::string_view> slice = s.char_slice_at(k);
  return slice ? Value::string(*slice) : Value::string("");
}

// ---- at, charAt, slice, substring ----

Result<Value> string_at(const runtime::Runtime& runtime, const Value& s, const Args& args) {
  auto i = position_argument(runtime, argument(args, 0));
  QUINDLE_TRY(i);
  const auto n = static_cast<std::int64_t>(char_count_of(s));
  const std::int64_t k = *i >= 0 ? *i : n + *i;
  if (k < 0 || k >= n) return Value::undefined();
  return char_of(s, static_cast<std::uint64_t>(k));
}

Result<Value> string_char_at(const runtime::Runtime& runtime, const Value& s, const Args& args) {
  auto p = position_argument(runtime, argument(args, 0));
  QUINDLE_TRY(p);
  const std::uint64_t n = char_count_of(s);
  const std::uint64_t at = clamp_to(*p, n);
  if (at == n) return Value::string("");
  return char_of(s, at);
}

std::uint64_t relative_position(std::int64_t value, std::uint64_t n) {
  if (value >= 0) return clamp_to(value, n);
  const std::int64_t shifted = static_cast<std::int64_t>(n) + value;  // no overflow: n < 2^63
  return shifted < 0 ? 0 : static_cast<std::uint64_t>(shifted);
}

Result<Value> string_slice(const runtime::Runtime& runtime, const Value& s, const Args& args) {
  const std::uint64_t n = char_count_of(s);
  auto start = position_argument(runtime, argument(args, 0));
  QUINDLE_TRY(start);
  const std::uint64_t from = relative_position(*start, n);
  std::uint64_t to = n;
  if (args.size() > 1) {
    auto end = position_argument(runtime, args[1]);
    QUINDLE_TRY(end);
    to = relative_position(*end, n);
  }
  if (to < from) to = from;
  return range_of(s, from, to);
}

Result<Value> string_substring(const runtime::Runtime& runtime, const Value& s, const Args& args) {
  const std::uint64_t n = char_count_of(s);
  auto start = position_argument(runtime, argument(args, 0));
  QUINDLE_TRY(start);
  const std::uint64_t a = clamp_to(*start, n);
  std::uint64_t b = n;
  if (args.size() > 1) {
    auto end = position_argument(runtime, args[1]);
    QUINDLE_TRY(end);
    b = clamp_to(*end, n);
  }
  return range_of(s, std::min(a, b), std::max(a, b));
}

// ---- padStart, padEnd, trim, concat, repeat ----

enum class PadSide { Start, End };

Result<Value> string_pad(runtime::Runtime& runtime, const Value& s, const Args& args,
                         PadSide side) {
  auto target = position_argument(runtime, argument(args, 0));
  QUINDLE_TRY(target);
  const std::uint64_t n = char_count_of(s);
  if (*target <= 0 || static_cast<std::uint64_t>(*target) <= n) return s;
  // A String fill is read in place; any other is converted to its text.
  std::string converted;
  std::string_view fill = " ";
  if (args.size() > 1) {
    if (args[1].is_string()) {
      fill = args[1].text();
    } else {
      auto text = vm::coerce_to_string(runtime, args[1]);
      QUINDLE_TRY(text);
      converted = std::move(*text);
      fill = converted;
    }
  }
  if (fill.empty()) return s;
  const std::uint64_t missing = static_cast<std::uint64_t>(*target) - n;
  const std::uint64_t fill_chars = runtime::string_char_count(fill);
  const std::uint64_t whole = missing / fill_chars;
  const std::uint64_t rest = missing % fill_chars;
  const std::size_t rest_bytes = runtime::char_index_to_byte_offset(fill, rest);
  // Refuse before building: the result must fit the heap room. A size past 64 bits could
  // never fit: refused as it is, with no collection.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (whole > (kMax - rest_bytes - s.text().size()) / fill.size()) {
    return runtime::heap_limit_exceeded_error();
  }
  const std::uint64_t pad_bytes = whole * fill.size() + rest_bytes;
  QUINDLE_TRY(check_text_room(runtime, pad_bytes + s.text().size()));
  QUINDLE_TRY(vm::charge_work(runtime, vm::kTextWork, pad_bytes + s.text().size()));
  std::string out;
  out.reserve(pad_bytes + s.text().size());
  if (side == PadSide::End) out += s.text();
  if (fill.size() == 1) {
    out.append(whole, fill[0]);
  } else {
    for (std::uint64_t i = 0; i < whole; ++i) out += fill;
  }
  out.append(fill.substr(0, rest_bytes));
  if (side == PadSide::Start) out += s.text();
  // Texts whose counts are their byte lengths are ASCII.
  if (n == s.text().size() && fill_chars == fill.size()) return Value::ascii_string(std::move(out));
  return Value::string(std::move(out));
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The scalar value of the character starting at `at` and its width.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1};
  const std::size_t width = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t c = b0 & (width == 2 ? 0x1F : width == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < width && at + i < text.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return {c, width};
}

enum class TrimSides { Both, Start, End };

Value string_trim(const Value& s, TrimSides sides) {
  const std::string_view text = s.text();
  std::size_t begin = 0;
  std::size_t end = text.size();
  if (sides != TrimSides::End) {
    while (begin < end) {
      auto [c, width] = decode_at(text, begin);
      if (!is_white_space(c)) break;
      begin += width;
    }
  }
  if (sides != TrimSides::Start) {
    while (end > begin) {
      std::size_t at = end - 1;
      while (at > begin && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
      if (!is_white_space(decode_at(text, at).first)) break;
      end = at;
    }
  }
  if (begin == 0 && end == text.size()) return s;
  if (s.as_engine_string().is_ascii()) return Value::ascii_string(text.substr(begin, end - begin));
  return Value::string(text.substr(begin, end - begin));
}

Result<Value> string_concat(runtime::Runtime& runtime, const Value& s, const Args& args) {
  if (args.empty()) return s;
  std::string out(s.text());
  for (const Value& arg : args) {
    auto text = vm::coerce_to_string(runtime, arg);
    QUINDLE_TRY(text);
    QUINDLE_TRY(check_text_room(runtime, out.size() + text->size()));
    out += *text;
  }
  QUINDLE_TRY(vm::charge_work(runtime, vm::kTextWork, out.size()));
  return Value::string(std::move(out));
}

Result<Value> string_repeat(runtime::Runtime& runtime, const Value& s, const Args& args) {
  auto x = vm::coerce_to_number(runtime, argument(args, 0));
  QUINDLE_TRY(x);
  if (std::isnan(*x) || std::isinf(*x) || (*x < 0)) return base::runtime_error(kInvalidCount);
  const auto k = static_cast<std::uint64_t>(integer_position(*x));
  const std::string_view text = s.text();
  if (k == 0 || text.empty()) return Value::string("");
  // The size is checked before anything is reserved; a count past the heap room fails here
  // (a size past 64 bits could never fit: refused with no collection).
  if (k > std::numeric_limits<std::uint64_t>::max() / text.size()) {
    return runtime::heap_limit_exceeded_error();
  }
  const std::uint64_t total = k * text.size();
  QUINDLE_TRY(check_text_room(runtime, total));
  QUINDLE_TRY(vm::charge_work(runtime, vm::kTextWork, total));
  std::string out;
  out.reserve(total);
  out += text;
  while (out.size() * 2 <= total) out.append(out.data(), out.size());
  out.append(out.data(), total - out.size());
  return Value::string(std::move(out));
}

// ---- includes, indexOf, lastIndexOf, startsWith, endsWith ----

// The fast-path decision: with the switch on, a hit when both texts are ASCII, else a fallback
// (the search itself is the same either way).
void count_substring_path(runtime::Runtime& runtime, const Value& s, std::string_view needle) {
  // The texts are looked at only for the counters, which move only in a profiled run.
  if (!runtime.profiling_enabled || !base::ascii_string_fast_paths_enabled()) return;
  const bool ascii = s.as_engine_string().is_ascii() && runtime::is_ascii_text(needle);
  count(runtime, ascii ? &RuntimeMetrics::ascii_substring_fast_path_hits
                       : &RuntimeMetrics::ascii_substring_fast_path_fallbacks);
}

enum class Search { Includes, IndexOf, StartsWith, EndsWith, LastIndexOf };

Result<Value> string_search_literal(runtime::Runtime& runtime, const Value& s, const Args& args,
                                    Search kind) {
  // A String needle is read in place; any other is converted to its text.
  const Value& needle_value = argument(args, 0);
  std::string converted;
  if (!needle_value.is_string()) {
    auto needle_text = vm::coerce_to_string(runtime, needle_value);
    QUINDLE_TRY(needle_text);
    converted = std::move(*needle_text);
  }
  const std::string_view needle = needle_value.is_string() ? needle_value.text() : converted;
  count(runtime, &RuntimeMetrics::literal_string_searches);
  const EngineString& hay = s.as_engine_string();
  const std::uint64_t n = hay.char_count();
  const std::string_view text = hay.text();
  if (kind == Search::EndsWith) {
    count_substring_path(runtime, s, needle);
    std::uint64_t end = n;
    if (args.size() > 1) {
      auto p = position_argument(runtime, args[1]);
      QUINDLE_TRY(p);
      end = clamp_to(*p, n);
    }
    const std::size_t end_byte = hay.byte_offset_of(end);
    return Value::boolean(end_byte >= needle.size() &&
                          text.substr(end_byte - needle.size(), needle.size()) == needle);
  }
  if (kind == Search::LastIndexOf) {
    std::uint64_t start = n;
    if (args.size() > 1) {
      auto p = position_argument(runtime, args[1]);
      QUINDLE_TRY(p);
      start = clamp_to(*p, n);
    }
    const std::uint64_t m = runtime::string_char_count(needle);
    if (m == 0) return Value::number(static_cast<double>(start));
    if (m > n) return Value::number(-1);
    // A byte-wise search backwards from the last start the position allows: on valid UTF-8
    // texts it finds the same occurrence as a comparison of characters.
    const std::size_t from = hay.byte_offset_of(std::min(start, n - m));
    const std::size_t found = runtime::find_last_bytes(text, needle, from);
    const std::size_t window = std::min(text.size(), from + needle.size());
    QUINDLE_TRY(vm::charge_work(runtime, vm::kSearchWork,
                                found == std::string_view::npos ? window : window - found));
    if (found == std::string_view::npos) return Value::number(-1);
    return Value::number(static_cast<double>(hay.char_index_of(found)));
  }
  std::uint64_t start = 0;
  if (args.size() > 1) {
    auto p = position_argument(runtime, args[1]);
    QUINDLE_TRY(p);
    start = clamp_to(*p, n);
  }
  count_substring_path(runtime, s, needle);
  const std::size_t start_byte = hay.byte_offset_of(start);
  if (kind == Search::StartsWith) {
    return Value::boolean(text.substr(start_byte, needle.size()) == needle);
  }
  const std::size_t found = runtime::find_bytes(text, needle, start_byte);
  QUINDLE_TRY(vm::charge_work(runtime, vm::kSearchWork,
                              found == std::string_view::npos
                                  ? text.size() - start_byte
                                  : found - start_byte + needle.size()));
  if (kind == Search::Includes) return Value::boolean(found != std::string_view::npos);
  if (found == std::string_view::npos) return Value::number(-1);
  if (needle.empty()) return Value::number(static_cast<double>(start));
  return Value::number(static_cast<double>(hay.char_index_of(found)));
}

// ---- toLowerCase, toUpperCase ----

enum class Case { Lower, Upper };

Result<Value> string_case(runtime::Runtime& runtime, const Value& s, Case mapping) {
  count(runtime, &RuntimeMetrics::string_case_conversions);
  // Full case mapping costs a few times a plain copy a byte; the ASCII path is charged alike, so
  // that its switch changes no figure.
  QUINDLE_TRY(vm::charge_work(runtime, vm::kTextWork, s.text().size() * 4));
  const std::string_view text = s.text();
  // The string keeps its ASCII flag, so the test costs no scan after the first.
  const bool ascii = s.as_engine_string().is_ascii();
  if (base::ascii_string_fast_paths_enabled()) {
    if (ascii) {
      count(runtime, &RuntimeMetrics::ascii_case_fast_path_hits);
      // Bounded as the mapping below is: the switch changes no result.
      std::string out = runtime::map_ascii_case(text, mapping == Case::Lower);
      QUINDLE_TRY(check_text_room(runtime, out.size()));
      return Value::ascii_string(std::move(out));
    }
    count(runtime, &RuntimeMetrics::ascii_case_fast_path_fallbacks);
  }
  if (ascii) {
    // The full mappings of ASCII characters are the ASCII letter mappings alone, so an ASCII
    // text is mapped byte by byte, with no UTF-16 round trip. This is the mapping itself, not
    // the switch's fast path: it moves no counter.
    std::string out = runtime::map_ascii_case(text, mapping == Case::Lower);
    QUINDLE_TRY(check_text_room(runtime, out.size()));
    return Value::ascii_string(std::move(out));
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale gives the default full mappings, final sigma included.
  if (mapping == Case::Lower) {
    unicode.toLower(icu::Locale::getRoot());
  } else {
    unicode.toUpper(icu::Locale::getRoot());
  }
  std::string out;
  unicode.toUTF8String(out);
  QUINDLE_TRY(check_text_room(runtime, out.size()));
  return Value::string(std::move(out));
}

// toString and valueOf accept only strings and String wrappers.
Result<Value> this_string_value(const runtime::Runtime& runtime, Value receiver,
                                std::string_view name) {
  if (receiver.is_string()) return receiver;
  if (receiver.is_object()) {
    const auto* object = runtime.objects.get(receiver.as_object());
    if (object == nullptr) return vm::object_missing_error();
    if (const auto* wrapper = std::get_if<runtime::StringObjectKind>(&object->kind)) {
      return Value::string(wrapper->text);
    }
  }
  return base::runtime_error("TypeError: String.prototype." + std::string(name) +
                             " called on incompatible receiver");
}

// The JavaScript name of each String method identity, in identity order.
constexpr const char* kMethodNames[] = {
    "trim",        "trimStart", "trimEnd",  "includes", "startsWith", "endsWith",    "indexOf",
    "lastIndexOf", "charAt",    "at",       "slice",    "substring",  "toLowerCase", "toUpperCase",
    "repeat",      "concat",    "padStart", "padEnd",   "split",      "replace",     "replaceAll",
    "search",      "match",     "matchAll", "toString", "valueOf"};
static_assert(std::size(kMethodNames) ==
              static_cast<std::size_t>(BuiltinFunctionId::StringValueOf) -
                  static_cast<std::size_t>(BuiltinFunctionId::StringTrim) + 1);

}  // namespace

Result<Value> call_string_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                  const Args& args) {
  using Id = BuiltinFunctionId;
  const Id id = callee.builtin_id();
  const char* name =
      kMethodNames[static_cast<std::size_t>(id) - static_cast<std::size_t>(Id::StringTrim)];
  if (id == Id::StringToString || id == Id::StringValueOf) {
    return this_string_value(runtime, std::move(this_value), name);
  }
  // A string receiver is its own subject: the conversion is taken for the others alone.
  Value subject;
  if (this_value.is_string()) [[likely]] {
    subject = std::move(this_value);
  } else {
    auto converted = this_string_for_method(runtime, std::move(this_value), name);
    QUINDLE_TRY(converted);
    subject = std::move(*converted);
  }
  const Value& s = subject;
  switch (id) {
    case Id::StringTrim:
      return string_trim(s, TrimSides::Both);
    case Id::StringTrimStart:
      return string_trim(s, TrimSides::Start);
    case Id::StringTrimEnd:
      return string_trim(s, TrimSides::End);
    case Id::StringIncludes:
      return string_search_literal(runtime, s, args, Search::Includes);
    case Id::StringStartsWith:
      return string_search_literal(runtime, s, args, Search::StartsWith);
    case Id::StringEndsWith:
      return string_search_literal(runtime, s, args, Search::EndsWith);
    case Id::StringIndexOf:
      return string_search_literal(runtime, s, args, Search::IndexOf);
    case Id::StringLastIndexOf:
      return string_search_literal(runtime, s, args, Search::LastIndexOf);
    case Id::StringCharAt:
      return string_char_at(runtime, s, args);
    case Id::StringAt:
      return string_at(runtime, s, args);
    case Id::StringSlice:
      return string_slice(runtime, s, args);
    case Id::StringSubstring:
      return string_substring(runtime, s, args);
    case Id::StringToLowerCase:
      return string_case(runtime, s, Case::Lower);
    case Id::StringToUpperCase:
      return string_case(runtime, s, Case::Upper);
    case Id::StringRepeat:
      return string_repeat(runtime, s, args);
    case Id::StringConcat:
      return string_concat(runtime, s, args);
    case Id::StringPadStart:
      return string_pad(runtime, s, args, PadSide::Start);
    case Id::StringPadEnd:
      return string_pad(runtime, s, args, PadSide::End);
    case Id::StringSplit:
      return string_split(runtime, std::move(subject), args);
    case Id::StringReplace:
      return string_replace(runtime, std::move(subject), args);
    case Id::StringReplaceAll:
      return string_replace_all(runtime, std::move(subject), args);
    case Id::StringSearch:
      return string_search(runtime, std::move(subject), args);
    case Id::StringMatch:
      return string_match(runtime, std::move(subject), args);
    case Id::StringMatchAll:
      return string_match_all(runtime, std::move(subject), args);
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
