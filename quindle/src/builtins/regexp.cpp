// The RegExp builtins (the constructor, exec and test) and the searches they share with the
// String methods.
#include "builtins/regexp.hpp"

#include "builtins/families.hpp"
#include "builtins/string_support.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/conversions.hpp"
#include "vm/properties.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using base::Status;
using runtime::BuiltinFunctionId;
using runtime::ObjectKey;
using runtime::RegExpObject;

constexpr const char* kRegExpMissing = "regexp missing";
constexpr const char* kExecReceiver =
    "TypeError: RegExp.prototype.exec called on incompatible receiver";
constexpr const char* kTestReceiver =
    "TypeError: RegExp.prototype.test called on incompatible receiver";

// What a match held in a list costs outside the heap accounting, roughly.
std::uint64_t match_list_bytes(const RegexMatch& match) {
  std::uint64_t bytes = sizeof(RegexMatch);
  for (const auto& capture : match.captures) {
    bytes += sizeof(capture) + (capture ? capture->size() : 0);
  }
  for (const auto& [name, text] : match.named_groups) {
    bytes += sizeof(name) + name.size() + sizeof(text) + (text ? text->size() : 0);
  }
  return bytes;
}

/// The RegExp object a receiver names, or none.
std::optional<ObjectKey> regexp_receiver(const runtime::Runtime& runtime, const Value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto* object = runtime.objects.get(value.as_object());
  if (object == nullptr || !std::holds_alternative<RegExpObject>(object->kind)) return std::nullopt;
  return value.as_object();
}

// exec's search with the lastIndex rules of global and sticky patterns.
Result<std::optional<RegexMatch>> regexp_builtin_exec(runtime::Runtime& runtime, ObjectKey key,
                                                      const Value& subject, MatchDetail detail) {
  auto record = regexp_record_of_object(runtime, key);
  QUINDLE_TRY(record);
  // The record's texts are read in place: compiling and searching touch no heap record, so it
  // stays where it is until the search is done.
  auto compiled = compile_regexp(runtime, (*record)->pattern, (*record)->flags);
  QUINDLE_TRY(compiled);
  const bool moves = compiled->flags.global || compiled->flags.sticky;
  SubjectPositions positions(subject.as_engine_string());
  auto match =
      regexp_search(runtime, *compiled, positions, moves ? (*record)->last_index : 0, detail);
  QUINDLE_TRY(match);
  if (moves) {
    std::uint64_t next = 0;
    if (*match) {
      const RegexMatch& m = **match;
      next = m.start_byte == m.end_byte ? std::min(m.start + 1, positions.char_count()) : m.end;
    }
    auto again = regexp_record_of_object(runtime, key);
    QUINDLE_TRY(again);
    (*again)->last_index = next;
  }
  return std::move(*match);
}

Result<Value> regexp_ctor(runtime::Runtime& runtime, const Args& args) {
  const Value& pattern_arg = argument(args, 0);
  const Value& flags_arg = argument(args, 1);
  std::string pattern;
  std::string flags;
  if (auto key = regexp_receiver(runtime, pattern_arg)) {
    const auto& record = std::get<RegExpObject>(runtime.objects.get(*key)->kind);
    pattern = record.pattern;
    if (flags_arg.is_undefined()) {
      flags = record.flags;
    } else {
      auto text = vm::coerce_to_string(runtime, flags_arg);
      QUINDLE_TRY(text);
      flags = std::move(*text);
    }
  } else {
    if (!pattern_arg.is_undefined()) {
      auto text = vm::coerce_to_string(runtime, pattern_arg);
      QUINDLE_TRY(text);
      pattern = std::move(*text);
    }
    if (!flags_arg.is_undefined()) {
      auto text = vm::coerce_to_string(runtime, flags_arg);
      QUINDLE_TRY(text);
      flags = std::move(*text);
    }
  }
  return new_regexp_object(runtime, std::move(pattern), std::move(flags));
}

// exec and test: the receiver check first, then the subject, the count and the search.
Result<std::optional<RegexMatch>> exec_for(runtime::Runtime& runtime, const Value& this_value,
                                           const Args& args, const char* receiver_error,
                                           MatchDetail detail, Value& subject) {
  auto key = regexp_receiver(runtime, this_value);
  if (!key) return base::runtime_error(receiver_error);
  const Value& argument_value = argument(args, 0);
  if (argument_value.is_string()) {
    subject = argument_value;  // searched in place: its index of positions is kept with it
  } else {
    auto text = vm::coerce_to_string(runtime, argument_value);
    QUINDLE_TRY(text);
    subject = Value::string(std::move(*text));
  }
  count(runtime, &runtime::RuntimeMetrics::regex_search_or_replacements);
  return regexp_builtin_exec(runtime, *key, subject, detail);
}

}  // namespace

Result<runtime::RegExpObject*> regexp_record_of_object(runtime::Runtime& runtime, ObjectKey key) {
  auto* object = runtime.objects.get(key);
  if (object == nullptr) return vm::object_missing_error();
  auto* record = std::get_if<RegExpObject>(&object->kind);
  if (record == nullptr) return base::runtime_error(kRegExpMissing);
  return record;
}

Result<Value> new_regexp_object(runtime::Runtime& runtime, std::string pattern, std::string flags) {
  QUINDLE_TRY(compile_regexp(runtime, pattern, flags));
  auto key = runtime::allocate_object(runtime, runtime::PlainProperties(),
                                      RegExpObject{std::move(pattern), std::move(flags), 0});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

Result<Value> new_regexp_object_of(runtime::Runtime& runtime, std::string_view pattern,
                                   std::string_view flags) {
  QUINDLE_TRY(check_regexp(runtime, pattern, flags));
  // The record allocate_object makes of the two texts and no properties, and its charge (the
  // record and the texts' bytes), made at once when the charge needs no collection.
  const std::uint64_t size = runtime::kObjectRecordBytes + pattern.size() + flags.size();
  if (!runtime::fits_without_collection(runtime, size, 1)) {
    auto key = runtime::allocate_object(
        runtime, runtime::PlainProperties(),
        RegExpObject{std::string(pattern), std::string(flags), 0});
    QUINDLE_TRY(key);
    return Value::object(*key);
  }
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.object_allocations, 1);
  runtime::add_allocations_to_totals(runtime, size, 1);
  runtime::HeapObject object;
  object.kind.emplace<RegExpObject>().pattern.assign(pattern);
  std::get<RegExpObject>(object.kind).flags.assign(flags);
  object.accounted_bytes = size;
  return Value::object(runtime.objects.insert(std::move(object)));
}

Result<std::optional<RegexMatch>> search_regexp_from(runtime::Runtime& runtime,
                                                     std::string_view pattern,
                                                     std::string_view flags,
                                                     SubjectPositions& subject, std::uint64_t start,
                                                     MatchDetail detail) {
  auto compiled = compile_regexp(runtime, pattern, flags);
  QUINDLE_TRY(compiled);
  return regexp_search(runtime, *compiled, subject, start, detail);
}

Result<std::vector<RegexMatch>> regexp_for_string_method(runtime::Runtime& runtime,
                                                         std::string_view pattern,
                                                         std::string_view flags,
                                                         SubjectPositions& subject, bool all) {
  auto compiled = compile_regexp(runtime, pattern, flags);
  QUINDLE_TRY(compiled);
  // The list holds no record: a collection for room reclaims nothing it needs.
  TextRoom room(runtime);
  std::uint64_t held = 0;
  std::vector<RegexMatch> matches;
  std::uint64_t index = 0;
  const std::uint64_t count = subject.char_count();
  while (true) {
    auto match = regexp_search(runtime, *compiled, subject, index);
    QUINDLE_TRY(match);
    if (!*match) break;
    held += match_list_bytes(**match);
    QUINDLE_TRY(room.fit(held));
    const bool empty = (*match)->start_byte == (*match)->end_byte;
    index = empty ? (*match)->start + 1 : (*match)->end;
    // A global search most often finds a handful: room for them at once.
    if (matches.empty()) matches.reserve(all ? 8 : 1);
    matches.push_back(std::move(**match));
    if (!all || index > count) break;
  }
  return matches;
}

namespace {
// Out of line: inlined, the list's growth code would take from the unit's inlining budget,
// which the JSON reader of the same unit spends.
[[gnu::noinline]] void reserve_properties(runtime::PlainProperties& properties, std::size_t n) {
  properties.reserve(n);
}
}  // namespace

Result<Value> build_regexp_exec_result(runtime::Runtime& runtime, const Value& subject,
                                       const RegexMatch& match) {
  const std::string_view text = subject.text();
  // The texts of a match are parts of the subject: ASCII when it is (its flag is known once it
  // was searched).
  const bool ascii = subject.as_engine_string().is_ascii();
  const auto part = [ascii](std::string_view piece) {
    return ascii ? Value::ascii_string(piece) : Value::string(piece);
  };
  runtime::NativeRootScope roots(runtime);
  runtime::PlainProperties properties;
  // index, input and (with named groups) groups: room for them at once.
  reserve_properties(properties, match.named_groups.empty() ? 2 : 3);
  properties.append_new("index", Value::number(static_cast<double>(match.start)));
  properties.append_new("input", subject);
  if (!match.named_groups.empty()) {
    runtime::PlainProperties groups;
    for (const auto& [name, capture] : match.named_groups) {
      groups.insert_or_assign(name, capture ? part(*capture) : Value::undefined());
    }
    auto object = runtime::allocate_object_with_properties(runtime, std::move(groups));
    QUINDLE_TRY(object);
    roots.hold(*object);
    properties.append_new("groups", Value::object(*object));
  }
  std::vector<runtime::MaybeValue> elements;
  elements.reserve(match.captures.size() + 1);
  elements.emplace_back(part(text.substr(match.start_byte, match.end_byte - match.start_byte)));
  for (const auto& capture : match.captures) {
    elements.emplace_back(capture ? part(*capture) : Value::undefined());
  }
  auto array = runtime::allocate_array(runtime, std::move(elements), std::move(properties));
  QUINDLE_TRY(array);
  return Value::array(*array);
}

Result<Value> build_exec_result_list(runtime::Runtime& runtime, const Value& subject,
                                     const std::vector<RegexMatch>& matches) {
  runtime::NativeRootScope roots(runtime);
  std::vector<Value> results;
  results.reserve(matches.size());
  for (const RegexMatch& match : matches) {
    auto result = build_regexp_exec_result(runtime, subject, match);
    QUINDLE_TRY(result);
    roots.hold(*result);
    results.push_back(std::move(*result));
  }
  auto array = runtime::allocate_array_from_values(runtime, std::move(results));
  QUINDLE_TRY(array);
  return Value::array(*array);
}

Result<Value> call_regexp_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                  const Args& args) {
  runtime::NativeRootScope roots(runtime);
  roots.hold(this_value);
  switch (callee.builtin_id()) {
    case BuiltinFunctionId::RegExpCtor:
      return regexp_ctor(runtime, args);
    case BuiltinFunctionId::RegExpExec: {
      Value subject;
      auto match =
          exec_for(runtime, this_value, args, kExecReceiver, MatchDetail::Captures, subject);
      QUINDLE_TRY(match);
      if (!*match) return Value::null();
      return build_regexp_exec_result(runtime, subject, **match);
    }
    case BuiltinFunctionId::RegExpTest: {
      Value subject;
      auto match =
          exec_for(runtime, this_value, args, kTestReceiver, MatchDetail::WholeMatch, subject);
      QUINDLE_TRY(match);
      return Value::boolean(match->has_value());
    }
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
