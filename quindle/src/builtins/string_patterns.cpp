// String match, matchAll, search and split, and the literal match lists they share with
// replace and replaceAll.
#include "builtins/string_patterns.hpp"

#include <cmath>
#include <limits>

#include "base/env_switches.hpp"
#include "builtins/regexp.hpp"
#include "builtins/string_literal_matches.hpp"
#include "builtins/string_support.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/conversions.hpp"
#include "vm/native_work.hpp"

namespace quindle::builtins {

using base::Result;

using runtime::RuntimeMetrics;

namespace {
// The work of one match record or list element, in searched bytes: making it (and the string
// value it becomes) costs about as much as searching this many bytes.
constexpr std::uint64_t kMatchWork = 32;
}  // namespace

Result<std::vector<RegexMatch>> literal_matches(runtime::Runtime& runtime,
                                                SubjectPositions& subject, std::string_view literal,
                                                bool all) {
  const std::string_view text = subject.text();
  // The list holds no record: a collection for room reclaims nothing it needs.
  TextRoom room(runtime);
  std::uint64_t held = 0;
  std::vector<RegexMatch> matches;
  vm::WorkMeter meter(runtime, vm::kSearchWork);
  auto add = [&](std::size_t start_byte, std::size_t end_byte) -> base::Status {
    QUINDLE_TRY(meter.add(kMatchWork));
    held += sizeof(RegexMatch);
    QUINDLE_TRY(room.fit(held));
    RegexMatch match;
    match.start_byte = start_byte;
    match.end_byte = end_byte;
    match.start = subject.char_of(start_byte);
    match.end = subject.char_of(end_byte);
    // A search for every occurrence most often finds a handful: room for them at once.
    if (matches.empty()) matches.reserve(all ? 8 : 1);
    matches.push_back(std::move(match));
    return base::Status();
  };
  if (literal.empty()) {
    const std::uint64_t count = subject.char_count();
    for (std::uint64_t i = 0; i <= count; ++i) {
      const std::size_t at = subject.byte_of(i);
      QUINDLE_TRY(add(at, at));
      if (!all) break;
    }
    return matches;
  }
  for (std::size_t from = 0;;) {
    const std::size_t found = runtime::find_bytes(text, literal, from);
    QUINDLE_TRY(meter.add(found == std::string_view::npos ? text.size() - from
                                                          : found - from + literal.size()));
    if (found == std::string_view::npos) break;
    QUINDLE_TRY(add(found, found + literal.size()));
    if (!all) break;
    from = found + literal.size();
  }
  return matches;
}

namespace {

// Counters of a literal match or search: the search itself, and the ASCII path decision.
void count_literal(runtime::Runtime& runtime, const Value& subject, std::string_view literal) {
  count(runtime, &RuntimeMetrics::literal_string_searches);
  // The texts are looked at only for the counters, which move only in a profiled run.
  if (runtime.profiling_enabled && base::ascii_string_fast_paths_enabled()) {
    const bool ascii = subject.as_engine_string().is_ascii() && runtime::is_ascii_text(literal);
    count(runtime, ascii ? &RuntimeMetrics::ascii_substring_fast_path_hits
                         : &RuntimeMetrics::ascii_substring_fast_path_fallbacks);
  }
}

// The literal-alternation fast path with its counters, or none when the engine must answer.
std::optional<std::vector<RegexMatch>> try_alternation(runtime::Runtime& runtime,
                                                       std::string_view subject,
                                                       const PatternArgument& pattern, bool all) {
  if (!is_literal_alternation(pattern.pattern, pattern.flags)) return std::nullopt;
  auto matches = match_literal_alternation(subject, pattern.pattern, pattern.flags, all);
  count(runtime, matches ? &RuntimeMetrics::ascii_token_regex_fast_path_hits
                         : &RuntimeMetrics::ascii_token_regex_fast_path_fallbacks);
  return matches;
}

base::Status reset_last_index(runtime::Runtime& runtime, runtime::ObjectKey key) {
  auto record = regexp_record_of_object(runtime, key);
  QUINDLE_TRY(record);
  (*record)->last_index = 0;
  return base::Status();
}

Result<std::vector<RegexMatch>> all_regexp_matches(runtime::Runtime& runtime,
                                                   SubjectPositions& positions,
                                                   const PatternArgument& pattern) {
  if (auto fast = try_alternation(runtime, positions.text(), pattern, true))
    return std::move(*fast);
  return regexp_for_string_method(runtime, pattern.pattern, pattern.flags, positions, true);
}

}  // namespace

Result<Value> string_match(Runtime& runtime, Value subject, const Args& args) {
  auto pattern = string_pattern_argument(runtime, argument(args, 0), "match");
  QUINDLE_TRY(pattern);
  SubjectPositions positions(subject.as_engine_string());
  if (!pattern->is_regexp) {
    count_literal(runtime, subject, pattern->literal);
    auto found = literal_matches(runtime, positions, pattern->literal, false);
    QUINDLE_TRY(found);
    if (found->empty()) return Value::null();
    return build_regexp_exec_result(runtime, subject, found->front());
  }
  count(runtime, &RuntimeMetrics::regex_search_or_replacements);
  if (!pattern->global()) {
    auto match = search_regexp_from(runtime, pattern->pattern, pattern->flags, positions, 0);
    QUINDLE_TRY(match);
    if (!*match) return Value::null();
    return build_regexp_exec_result(runtime, subject, **match);
  }
  QUINDLE_TRY(reset_last_index(runtime, pattern->key));
  auto matches = all_regexp_matches(runtime, positions, *pattern);
  QUINDLE_TRY(matches);
  if (matches->empty()) return Value::null();
  std::vector<Value> texts;
  texts.reserve(matches->size());
  const std::string_view text = subject.text();
  for (const RegexMatch& m : *matches) {
    texts.push_back(Value::string(text.substr(m.start_byte, m.end_byte - m.start_byte)));
  }
  auto array = runtime::allocate_array_from_values(runtime, std::move(texts));
  QUINDLE_TRY(array);
  return Value::array(*array);
}

Result<Value> string_search(Runtime& runtime, Value subject, const Args& args) {
  auto pattern = string_pattern_argument(runtime, argument(args, 0), "search");
  QUINDLE_TRY(pattern);
  const std::string_view text = subject.text();
  if (!pattern->is_regexp) {
    count_literal(runtime, subject, pattern->literal);
    const runtime::EngineString& hay = subject.as_engine_string();
    const std::size_t found = runtime::find_bytes(text, pattern->literal, 0);
    QUINDLE_TRY(vm::charge_work(
        runtime, vm::kSearchWork,
        found == std::string_view::npos ? text.size() : found + pattern->literal.size()));
    return Value::number(
        found == std::string_view::npos ? -1.0 : static_cast<double>(hay.char_index_of(found)));
  }
  count(runtime, &RuntimeMetrics::regex_search_or_replacements);
  if (auto fast = try_alternation(runtime, text, *pattern, false)) {
    return Value::number(fast->empty() ? -1.0 : static_cast<double>(fast->front().start));
  }
  SubjectPositions positions(subject.as_engine_string());
  auto match = search_regexp_from(runtime, pattern->pattern, pattern->flags, positions, 0,
                                  MatchDetail::WholeMatch);
  QUINDLE_TRY(match);
  return Value::number(*match ? static_cast<double>((*match)->start) : -1.0);
}

Result<Value> string_match_all(Runtime& runtime, Value subject, const Args& args) {
  auto pattern = string_pattern_argument(runtime, argument(args, 0), "matchAll");
  QUINDLE_TRY(pattern);
  SubjectPositions positions(subject.as_engine_string());
  std::vector<RegexMatch> matches;
  if (!pattern->is_regexp) {
    count(runtime, &RuntimeMetrics::literal_string_searches);
    auto found = literal_matches(runtime, positions, pattern->literal, true);
    QUINDLE_TRY(found);
    matches = std::move(*found);
  } else {
    count(runtime, &RuntimeMetrics::regex_search_or_replacements);
    if (!pattern->global()) {
      return base::runtime_error("TypeError: String.prototype.matchAll requires a global RegExp");
    }
    QUINDLE_TRY(reset_last_index(runtime, pattern->key));
    auto found = all_regexp_matches(runtime, positions, *pattern);
    QUINDLE_TRY(found);
    matches = std::move(*found);
  }
  auto list = build_exec_result_list(runtime, subject, matches);
  QUINDLE_TRY(list);
  runtime::NativeRootScope roots(runtime);
  roots.hold(*list);
  runtime::IteratorState state;
  state.kind = runtime::IteratorKind::ArrayValues;
  state.array = list->as_array();
  auto iterator = runtime::allocate_iterator(runtime, std::move(state));
  QUINDLE_TRY(iterator);
  return Value::iterator(*iterator);
}

// ---- split ----

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// The elements of a split, with their text bytes kept within the heap room. The parts are
// strings and undefined, which hold no record: a collection for room reclaims nothing of them
// (the separator RegExp is an argument, which the caller holds).
class SplitList {
 public:
  SplitList(runtime::Runtime& runtime, std::uint64_t limit) : room_(runtime), limit_(limit) {}
  bool full() const { return values_.size() >= limit_; }
  base::Status add(Value value) {
    held_ += sizeof(Value) + (value.is_string() ? value.text().size() : 0);
    QUINDLE_TRY(room_.fit(held_));
    // Most splits give a handful of parts: room for them at once.
    if (values_.empty()) values_.reserve(std::min<std::uint64_t>(limit_, kFirstRoom));
    array_bytes_ += runtime::kArrayElementBytes + runtime::counted_value_bytes(value);
    values_.emplace_back(std::move(value));
    return base::Status();
  }
  // The parts, as the elements of the result array.
  std::vector<runtime::MaybeValue> take() { return std::move(values_); }
  // What the result array is charged (runtime::array_bytes of it), summed as the parts came.
  std::uint64_t array_bytes() const { return array_bytes_; }

 private:
  static constexpr std::uint64_t kFirstRoom = 8;
  TextRoom room_;
  std::uint64_t limit_;
  std::uint64_t held_ = 0;
  std::uint64_t array_bytes_ = runtime::kArrayRecordBytes;
  std::vector<runtime::MaybeValue> values_;
};

Result<Value> finish_split(Runtime& runtime, SplitList& list) {
  // The array allocate_array makes of the parts, made in its slot when its charge needs no
  // collection.
  const std::uint64_t bytes = list.array_bytes();
  if (runtime::fits_without_collection(runtime, bytes, 1)) {
    if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.array_allocations, 1);
    runtime::add_allocations_to_totals(runtime, bytes, 1);
    const auto [key, array] = runtime.arrays.emplace_record();
    array->elements.storage() = list.take();
    array->accounted_bytes = bytes;
    return Value::array(key);
  }
  auto array = runtime::allocate_array(runtime, list.take(), runtime::PlainProperties{});
  QUINDLE_TRY(array);
  return Value::array(*array);
}

// A part of a subject as a string value (`ascii`: the subject is ASCII, and so is the part).
Value part_of(std::string_view part, bool ascii) {
  return ascii ? Value::ascii_string(part) : Value::string(part);
}

// split by a text separator `d` (searched as bytes), into `list`.
Result<Value> split_by_text(Runtime& runtime, SplitList& list, const Value& subject,
                            std::string_view d) {
  const std::string_view text = subject.text();
  const bool ascii = subject.as_engine_string().is_ascii();
  count(runtime, &RuntimeMetrics::literal_string_searches);
  vm::WorkMeter meter(runtime, vm::kSearchWork);
  if (d.empty()) {
    for (std::size_t at = 0; at < text.size() && !list.full();) {
      QUINDLE_TRY(meter.add(kMatchWork));
      std::size_t width = 1;
      while (at + width < text.size() &&
             (static_cast<unsigned char>(text[at + width]) & 0xC0) == 0x80) {
        ++width;
      }
      QUINDLE_TRY(list.add(part_of(text.substr(at, width), ascii)));
      at += width;
    }
    return finish_split(runtime, list);
  }
  std::size_t from = 0;
  while (!list.full()) {
    const std::size_t found = runtime::find_bytes(text, d, from);
    QUINDLE_TRY(
        meter.add(kMatchWork + (found == std::string_view::npos ? text.size() - from
                                                                : found - from + d.size())));
    if (found == std::string_view::npos) {
      QUINDLE_TRY(list.add(part_of(text.substr(from), ascii)));
      break;
    }
    QUINDLE_TRY(list.add(part_of(text.substr(from, found - from), ascii)));
    from = found + d.size();
  }
  return finish_split(runtime, list);
}

}  // namespace

Result<Value> string_split(Runtime& runtime, Value subject, const Args& args) {
  std::uint64_t limit = kNoLimit;
  if (args.size() > 1) {
    auto x = vm::coerce_to_number(runtime, args[1]);
    QUINDLE_TRY(x);
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    const double t = std::trunc(*x);
    if (std::isnan(*x) || t <= 0) {
      limit = 0;
    } else {
      limit = t >= 9223372036854775808.0 ? kMax : static_cast<std::uint64_t>(t);
    }
  }
  SplitList list(runtime, limit);
  if (limit == 0) return finish_split(runtime, list);
  if (args.empty() || args[0].is_undefined()) {
    QUINDLE_TRY(list.add(subject));
    return finish_split(runtime, list);
  }
  const std::string_view text = subject.text();
  // A String separator is read in place; any other is converted to a pattern argument.
  if (args[0].is_string()) return split_by_text(runtime, list, subject, args[0].text());
  auto separator = string_pattern_argument(runtime, args[0], "split");
  QUINDLE_TRY(separator);
  if (!separator->is_regexp) return split_by_text(runtime, list, subject, separator->literal);
  count(runtime, &RuntimeMetrics::regex_search_or_replacements);
  SubjectPositions positions(subject.as_engine_string());
  auto matches =
      regexp_for_string_method(runtime, separator->pattern, separator->flags, positions, true);
  QUINDLE_TRY(matches);
  std::size_t p = 0;
  vm::WorkMeter meter(runtime, vm::kSearchWork);
  for (const RegexMatch& m : *matches) {
    if (list.full()) break;
    QUINDLE_TRY(meter.add(kMatchWork + (m.end_byte - p)));
    QUINDLE_TRY(list.add(part_of(text.substr(p, m.start_byte - p), positions.ascii())));
    for (const auto& capture : m.captures) {
      if (list.full()) break;
      QUINDLE_TRY(list.add(capture ? part_of(*capture, positions.ascii()) : Value::undefined()));
    }
    p = m.end_byte;
  }
  if (!list.full()) QUINDLE_TRY(list.add(part_of(text.substr(p), positions.ascii())));
  return finish_split(runtime, list);
}

}  // namespace quindle::builtins
