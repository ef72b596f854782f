// `new` on the supported built-in constructors: delegation to the call form, wrapper objects of
// primitives, dates, Maps and Sets filled from an iterable, and promises.
//
// Every argument is held in a root scope for the whole construction: the interpreter has
// already taken them off the operand stack, and any allocation here may collect.
#include <cmath>
#include <string>

#include "runtime/collection_storage.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/collection_entries.hpp"
#include "vm/conversions.hpp"
#include "vm/date_values.hpp"
#include "vm/instruction_support.hpp"
#include "vm/iterators.hpp"
#include "vm/properties.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;
using base::Status;

using runtime::BuiltinFunctionId;

namespace {

constexpr std::string_view kNotConstructible =
    "only conservative built-in constructors are supported in v1";
constexpr std::string_view kDateArity =
    "TypeError: Date currently supports zero or one constructor argument";
constexpr std::string_view kMapPairs =
    "TypeError: Map constructor expects an iterable of [key, value] pairs";
constexpr std::string_view kPromiseExecutor =
    "TypeError: Promise constructor expects a callable executor";
constexpr std::string_view kPromiseUnavailable =
    "TypeError: Promise constructor is unavailable without the async runtime";

// Accounted bytes of an empty Map or Set record and of one deleted marker (reserved room).
constexpr std::uint64_t kCollectionRecordBytes = 120;
constexpr std::uint64_t kMapMarkerBytes = 64;
constexpr std::uint64_t kSetMarkerBytes = 32;

const Value& first_argument(const std::vector<Value>& args) {
  static const Value undefined;
  return args.empty() ? undefined : args.front();
}

// ---- Delegation to the call form ----

// A minimal error object for `new Error(message)` and its subclasses, used only while the
// builtins library that owns the error constructors is not installed.
Result<Value> fallback_error_object(Runtime& runtime, BuiltinFunctionId id,
                                    const std::vector<Value>& args) {
  std::string_view id_name = runtime::builtin_function_id_name(id);
  std::string name(id_name.substr(0, id_name.size() - 4));  // drops "Ctor"
  std::string message;
  const Value& given = first_argument(args);
  if (!given.is_undefined()) {
    auto text = coerce_to_string(runtime, given);
    QUINDLE_TRY(text);
    message = std::move(*text);
  }
  return engine_error_to_value(runtime, name + ": " + message);
}

// `new X(...)` that means the same as calling X: the built-in runs with `this` undefined. The
// call is call_value's for such a callee: the installed dispatcher's, or the refusal without one.
Result<Value> construct_by_call(Runtime& runtime, const Value& callee,
                                const std::vector<Value>& args) {
  const BuiltinFunctionId id = callee.builtin_id();
  const auto absent = [id] {
    return "TypeError: " + std::string(runtime::builtin_function_id_name(id)) + " is not supported";
  };
  const BuiltinDispatcher dispatcher = installed_builtin_dispatcher();
  Result<Value> made = dispatcher != nullptr
                           ? dispatcher(runtime, callee, Value::undefined(), args)
                           : Result<Value>(runtime_error(absent()));
  if (made) return made;
  // The call fails with exactly this text when no builtins library is installed; the error
  // and object constructors then keep their least form so that `new Error(...)` works.
  if (!made.error().is_runtime_message(absent())) return std::move(made).error();
  switch (id) {
    case BuiltinFunctionId::ErrorCtor:
    case BuiltinFunctionId::TypeErrorCtor:
    case BuiltinFunctionId::ReferenceErrorCtor:
    case BuiltinFunctionId::RangeErrorCtor:
    case BuiltinFunctionId::SyntaxErrorCtor:
      return fallback_error_object(runtime, id, args);
    case BuiltinFunctionId::ObjectCtor: {
      auto object =
          runtime::allocate_object(runtime, runtime::PlainProperties{}, runtime::OrdinaryKind{});
      QUINDLE_TRY(object);
      return Value::object(*object);
    }
    default:
      return std::move(made).error();
  }
}

// ---- Wrapper objects and dates ----

Result<Value> new_wrapper(Runtime& runtime, runtime::ObjectKind kind) {
  auto object = runtime::allocate_object(runtime, runtime::PlainProperties{}, std::move(kind));
  QUINDLE_TRY(object);
  return Value::object(*object);
}

Result<Value> construct_date(Runtime& runtime, const std::vector<Value>& args) {
  if (args.size() > 1) return runtime_error(kDateArity);
  double t = 0;
  if (args.empty()) {
    t = clip_time_value(date_now());
  } else {
    auto read = date_time_value_from_argument(runtime, args.front());
    QUINDLE_TRY(read);
    t = *read;
  }
  return new_wrapper(runtime, runtime::DateKind{t});
}

// ---- Maps and Sets ----

// A new Map or Set record with `reserved` deleted markers as room for the entries to come.
// The charge is checked before the marker list exists, so a huge hint fails on the heap limit
// instead of allocating host memory first.
template <class Record>
Result<Record> reserved_collection(Runtime& runtime, std::uint64_t reserved,
                                   std::uint64_t marker_bytes) {
  if (reserved > (UINT64_MAX - kCollectionRecordBytes) / marker_bytes) {
    return runtime::heap_limit_exceeded_error();
  }
  QUINDLE_TRY(
      runtime::charge_allocation(runtime, kCollectionRecordBytes + reserved * marker_bytes, 1));
  Record record;
  record.entries.resize(static_cast<std::size_t>(reserved));
  return record;
}

// Fills a new collection from an iterable; `add` stores one yielded value. The record and the
// iterator are held in roots while values are taken (entry arrays may collect).
template <class Add>
Status fill_collection(Runtime& runtime, const Value& collection, const Value& iterable, Add add) {
  runtime::NativeRootScope roots(runtime);
  roots.hold(collection);
  if (iterable.is_nullish()) return Status();
  auto iterator = create_iterator(runtime, iterable);
  QUINDLE_TRY(iterator);
  roots.hold(*iterator);
  if (iterable.is_array()) {
    // The steps of the array's values iterator, with each element read in place as the source
    // then is (a hole is undefined); the iterator's stored position is left at the end.
    for (std::uint64_t at = 0;; ++at) {
      const runtime::ArrayObject* source = runtime.arrays.get(iterable.as_array());
      if (source == nullptr) return runtime_error("array missing");
      if (at >= source->elements.size()) {
        if (auto* stored = runtime.iterators.get(iterator->as_iterator())) {
          stored->state.position = at;
          stored->state.generation = 0;
        }
        return Status();
      }
      QUINDLE_TRY(add(source->elements[at].value_or_undefined()));
    }
  }
  if (iterable.is_set()) {
    // The steps of the Set's values iterator: each live entry in turn from the cursor, moved
    // as set_iterator_advance moves it and left in the iterator at the end.
    const runtime::IteratorRecord* record = runtime.iterators.get(iterator->as_iterator());
    if (record == nullptr) return runtime_error("iterator missing");
    CollectionCursor cursor{record->state.position, record->state.generation};
    while (true) {
      auto value = set_iterator_advance(runtime, iterable.as_set(), cursor);
      QUINDLE_TRY(value);
      if (!*value) break;
      QUINDLE_TRY(add(std::move(**value)));
    }
    if (auto* stored = runtime.iterators.get(iterator->as_iterator())) {
      stored->state.position = cursor.position;
      stored->state.generation = cursor.generation;
    }
    return Status();
  }
  while (true) {
    // A step that allocates nothing is taken in place; every other one by iterator_next.
    auto quiet = step_iterator_without_allocation(runtime, *iterator);
    Result<std::pair<Value, bool>> step =
        quiet ? Result<std::pair<Value, bool>>(std::move(*quiet)) : iterator_next(runtime, *iterator);
    QUINDLE_TRY(step);
    if (step->second) return Status();
    QUINDLE_TRY(add(std::move(step->first)));
  }
}

Result<Value> construct_map(Runtime& runtime, const Value& iterable) {
  auto hint = iterable_size_hint(runtime, iterable);
  QUINDLE_TRY(hint);
  auto record =
      reserved_collection<runtime::MapObject>(runtime, hint->value_or(0), kMapMarkerBytes);
  QUINDLE_TRY(record);
  runtime::rebuild_map_index(*record);
  auto key = runtime::allocate_map(runtime, std::move(*record));
  QUINDLE_TRY(key);
  const Value map = Value::map(*key);
  std::uint64_t fill = 0;
  QUINDLE_TRY(fill_collection(runtime, map, iterable, [&](Value element) -> Status {
    runtime::NativeRootScope held(runtime);
    held.hold(element);
    auto pair = entry_pair_from_value(runtime, element, kMapPairs);
    QUINDLE_TRY(pair);
    return map_insert_at_fill(runtime, *key, std::move(pair->first), std::move(pair->second), fill);
  }));
  QUINDLE_TRY(compact_map_entries(runtime, *key));
  return map;
}

Result<Value> construct_set(Runtime& runtime, const Value& iterable) {
  auto hint = iterable_size_hint(runtime, iterable);
  QUINDLE_TRY(hint);
  auto record =
      reserved_collection<runtime::SetObject>(runtime, hint->value_or(0), kSetMarkerBytes);
  QUINDLE_TRY(record);
  runtime::rebuild_set_index(*record);
  auto key = runtime::allocate_set(runtime, std::move(*record));
  QUINDLE_TRY(key);
  const Value set = Value::set(*key);
  std::uint64_t fill = 0;
  QUINDLE_TRY(fill_collection(runtime, set, iterable, [&](Value element) -> Status {
    return set_insert_at_fill(runtime, *key, std::move(element), fill);
  }));
  QUINDLE_TRY(compact_set_entries(runtime, *key));
  return set;
}

// ---- Promises ----

// The async runtime runs the executor; without it the executor is checked and construction
// fails plainly.
Result<Value> construct_promise(Runtime& runtime, const std::vector<Value>& args) {
  if (const AsyncRuntimeHooks* hooks = async_runtime_hooks()) {
    return hooks->construct_promise(runtime, args);
  }
  const Value& executor = first_argument(args);
  if (!executor.is_closure() && !executor.is_builtin() && !executor.is_host_function()) {
    return runtime_error(kPromiseExecutor);
  }
  return runtime_error(kPromiseUnavailable);
}

}  // namespace

Result<Value> construct_builtin(Runtime& runtime, const Value& callee,
                                const std::vector<Value>& args) {
  if (!callee.is_builtin()) return runtime_error(kNotConstructible);
  runtime::NativeRootScope roots(runtime);
  for (const Value& arg : args) roots.hold(arg);
  switch (callee.builtin_id()) {
    case BuiltinFunctionId::FunctionCtor:
      return runtime_error(base::kFunctionConstructorUnavailable);
    case BuiltinFunctionId::ArrayCtor:
    case BuiltinFunctionId::ObjectCtor:
    case BuiltinFunctionId::ErrorCtor:
    case BuiltinFunctionId::TypeErrorCtor:
    case BuiltinFunctionId::ReferenceErrorCtor:
    case BuiltinFunctionId::RangeErrorCtor:
    case BuiltinFunctionId::SyntaxErrorCtor:
    // The RegExp and Intl constructors of the builtins build their objects for both forms.
    case BuiltinFunctionId::RegExpCtor:
    case BuiltinFunctionId::IntlDateTimeFormatCtor:
    case BuiltinFunctionId::IntlNumberFormatCtor:
      return construct_by_call(runtime, callee, args);
    case BuiltinFunctionId::NumberCtor: {
      auto number = coerce_to_number(runtime, first_argument(args));
      QUINDLE_TRY(number);
      return new_wrapper(runtime, runtime::NumberObjectKind{*number});
    }
    case BuiltinFunctionId::StringCtor: {
      auto text = coerce_to_string(runtime, first_argument(args));
      QUINDLE_TRY(text);
      return new_wrapper(runtime, runtime::StringObjectKind{std::move(*text)});
    }
    case BuiltinFunctionId::BooleanCtor:
      return new_wrapper(runtime, runtime::BooleanObjectKind{is_truthy(first_argument(args))});
    case BuiltinFunctionId::DateCtor:
      return construct_date(runtime, args);
    case BuiltinFunctionId::MapCtor:
      return construct_map(runtime, first_argument(args));
    case BuiltinFunctionId::SetCtor:
      return construct_set(runtime, first_argument(args));
    case BuiltinFunctionId::PromiseCtor:
      return construct_promise(runtime, args);
    default:
      return runtime_error(kNotConstructible);
  }
}

}  // namespace quindle::vm
