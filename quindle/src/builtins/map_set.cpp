// The Map and Set builtins, the collection forEach walks and the `next` method of iterators.
//
// Record operations (lookup, insertion, deletion, clearing) live with the entry services in
// vm/collection_entries, which the interpreter's direct Map and Set paths share; this file adds
// the receiver checks, the profiling counts, the iterator records and the callback walks.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "builtins/families.hpp"
#include "runtime/builtin_function_id.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/runtime.hpp"
#include "vm/collection_entries.hpp"
#include "vm/instruction_support.hpp"
#include "vm/interpreter.hpp"
#include "vm/iterators.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using runtime::BuiltinFunctionId;
using runtime::IteratorKind;
using runtime::ValueTag;
using Id = BuiltinFunctionId;
using Pair = std::pair<Value, Value>;

constexpr std::string_view kMapPrototype = "TypeError: Map.prototype.";
constexpr std::string_view kIncompatibleReceiver = " called on incompatible receiver";
constexpr const char* kIteratorNextReceiver =
    "TypeError: iterator.next called on incompatible receiver";
constexpr const char* kMapForEach = "Map.prototype.forEach";
constexpr const char* kSetForEach = "Set.prototype.forEach";

base::EngineError incompatible_receiver(std::string_view prototype, std::string_view method) {
  std::string message(prototype);
  message += method;
  message += kIncompatibleReceiver;
  return base::runtime_error(message);
}

/// The method name a receiver error of the identity names.
std::string_view method_name(Id id) {
  switch (id) {
    case Id::MapGet:
      return "get";
    case Id::MapSet:
      return "set";
    case Id::MapHas:
    case Id::SetHas:
      return "has";
    case Id::MapDelete:
    case Id::SetDelete:
      return "delete";
    case Id::MapClear:
    case Id::SetClear:
      return "clear";
    case Id::MapEntries:
    case Id::SetEntries:
      return "entries";
    case Id::MapKeys:
    case Id::SetKeys:
      return "keys";
    case Id::MapValues:
    case Id::SetValues:
      return "values";
    case Id::MapForEach:
    case Id::SetForEach:
      return "forEach";
    default:  // SetAdd
      return "add";
  }
}

Result<Value> map_iterator(Runtime& runtime, runtime::MapKey map, IteratorKind kind) {
  const auto* record = runtime.maps.get(map);
  if (record == nullptr) return base::runtime_error("map missing");
  return vm::new_source_iterator(runtime, kind, {}, map, {}, record->clear_generation);
}

Result<Value> set_iterator(Runtime& runtime, runtime::SetKey set, IteratorKind kind) {
  const auto* record = runtime.sets.get(set);
  if (record == nullptr) return base::runtime_error("set missing");
  return vm::new_source_iterator(runtime, kind, {}, {}, set, record->clear_generation);
}

/// The callback and thisArg of a forEach call; only script, builtin and host functions qualify.
Result<std::pair<Value, Value>> read_collection_callback(std::string_view name, const Args& args) {
  const Value& callback = argument(args, 0);
  const ValueTag tag = callback.tag();
  if (tag != ValueTag::Closure && tag != ValueTag::BuiltinFunction &&
      tag != ValueTag::HostFunction) {
    return base::runtime_error("TypeError: " + std::string(name) + " expects a callable callback");
  }
  return std::pair<Value, Value>(callback, argument(args, 1));
}

/// The messages of the forEach callbacks of `name`, made once per walk.
vm::CallbackRunOptions collection_callback_messages(std::string_view name) {
  vm::CallbackRunOptions options;
  options.not_callable_message = "TypeError: collection callback is not callable";
  options.suspension_message =
      "TypeError: " + std::string(name) + " does not support synchronous host suspensions";
  options.pending_promise_message = "synchronous " + std::string(name) + " callback did not settle";
  return options;
}

/// Makes a forEach cursor known to the runtime while the walk runs, so that a compaction of the
/// collection (by a deletion in the callback) moves it with the entries.
class CollectionWalkScope {
 public:
  CollectionWalkScope(Runtime& runtime, const Value& collection, std::uint64_t& position)
      : runtime_(runtime) {
    runtime::CollectionWalk walk;
    if (collection.tag() == ValueTag::Map) {
      walk.kind = runtime::RecordKind::Map;
      walk.idx = collection.as_map().idx;
      walk.version = collection.as_map().version;
    } else {
      walk.kind = runtime::RecordKind::Set;
      walk.idx = collection.as_set().idx;
      walk.version = collection.as_set().version;
    }
    walk.position = &position;
    runtime_.collection_walks.push_back(walk);
  }
  ~CollectionWalkScope() { runtime_.collection_walks.pop_back(); }
  CollectionWalkScope(const CollectionWalkScope&) = delete;
  CollectionWalkScope& operator=(const CollectionWalkScope&) = delete;

 private:
  Runtime& runtime_;
};

/// Walks a Map or Set with the shared cursor rule, calling the callback once per live entry.
/// `advance` gives the next (value, key) pair or nothing at the end.
template <class Advance>
Result<Value> for_each_entry(Runtime& runtime, std::string_view name, const Value& collection,
                             const Args& args, Advance advance) {
  auto callback = read_collection_callback(name, args);
  QUINDLE_TRY(callback);
  vm::CollectionCursor cursor;
  if (collection.tag() == ValueTag::Map) {
    const auto* record = runtime.maps.get(collection.as_map());
    if (record == nullptr) return base::runtime_error("map missing");
    cursor.generation = record->clear_generation;
  } else {
    const auto* record = runtime.sets.get(collection.as_set());
    if (record == nullptr) return base::runtime_error("set missing");
    cursor.generation = record->clear_generation;
  }
  const CollectionWalkScope walk(runtime, collection, cursor.position);
  const vm::CallbackRunOptions options = collection_callback_messages(name);
  // The collection, the callback and thisArg stay reachable on the running frame's operand stack
  // while the callbacks run (a callback may drop every other reference to them); with no frame
  // (forEach run by a promise job), in native roots. They go there once, before the first call,
  // and leave after the last: nothing in between allocates but the calls. The arguments (value,
  // key, collection) are one span that every call reuses.
  std::optional<runtime::NativeRootScope> native_roots;
  std::size_t frame_index = SIZE_MAX;
  std::size_t stack_length = 0;
  const auto cut_roots = [&] {
    if (frame_index < runtime.frames.size() &&
        runtime.frames[frame_index].stack.size() >= stack_length) {
      runtime.frames[frame_index].stack.resize(stack_length);
    }
  };
  std::array<Value, 3> call_args{Value(), Value(), collection};
  // Each call is call_callable_from_native's, made by the loop's one CallbackCalls.
  vm::CallbackCalls calls(runtime, callback->first, callback->second, options);
  bool rooted = false;
  Result<Value> ended = Value::undefined();
  while (true) {
    auto next = advance(cursor);
    if (!next) {
      ended = std::move(next).error();
      break;
    }
    if (!*next) break;
    auto charged = vm::charge_instruction_budget(runtime, 1);
    if (!charged) {
      ended = std::move(charged).error();
      break;
    }
    if (!rooted) {
      rooted = true;
      if (runtime.frames.empty()) {
        native_roots.emplace(runtime);
        native_roots->hold(collection);
        native_roots->hold(callback->first);
        native_roots->hold(callback->second);
      } else {
        frame_index = runtime.frames.size() - 1;
        auto& stack = runtime.frames[frame_index].stack;
        stack_length = stack.size();
        stack.push_back(collection);
        stack.push_back(callback->first);
        stack.push_back(callback->second);
      }
    }
    auto [value, key] = std::move(**next);
    call_args[0] = std::move(value);
    call_args[1] = std::move(key);
    auto result = calls.call(call_args);
    if (!result) {
      ended = std::move(result).error();
      break;
    }
  }
  cut_roots();
  return ended;
}

Result<Value> map_method(Runtime& runtime, Id id, Value receiver, const Args& args) {
  if (receiver.tag() != ValueTag::Map) return incompatible_receiver(kMapPrototype, method_name(id));
  const runtime::MapKey map = receiver.as_map();
  switch (id) {
    case Id::MapGet: {
      if (runtime.profiling_enabled) runtime::count_map_get_call(runtime);
      auto entry = vm::map_lookup(runtime, map, argument(args, 0));
      QUINDLE_TRY(entry);
      return *entry ? std::move((*entry)->value) : Value::undefined();
    }
    case Id::MapHas: {
      auto entry = vm::map_lookup(runtime, map, argument(args, 0));
      QUINDLE_TRY(entry);
      return Value::boolean(entry->has_value());
    }
    case Id::MapSet: {
      runtime::count_map_set_call(runtime);
      auto inserted = vm::map_insert(runtime, map, argument(args, 0), argument(args, 1));
      QUINDLE_TRY(inserted);
      return receiver;
    }
    case Id::MapDelete: {
      auto deleted = vm::map_delete_entry(runtime, map, argument(args, 0));
      QUINDLE_TRY(deleted);
      return Value::boolean(*deleted);
    }
    case Id::MapClear: {
      auto cleared = vm::map_clear_entries(runtime, map);
      QUINDLE_TRY(cleared);
      return Value::undefined();
    }
    case Id::MapEntries:
      return map_iterator(runtime, map, IteratorKind::MapEntries);
    case Id::MapKeys:
      return map_iterator(runtime, map, IteratorKind::MapKeys);
    case Id::MapValues:
      return map_iterator(runtime, map, IteratorKind::MapValues);
    default:  // MapForEach
      return for_each_entry(runtime, kMapForEach, receiver, args,
                            [&](vm::CollectionCursor& c) -> Result<std::optional<Pair>> {
                              auto entry = vm::map_iterator_advance(runtime, map, c);
                              QUINDLE_TRY(entry);
                              if (!*entry) return std::optional<Pair>();
                              return std::optional<Pair>(
                                  Pair(std::move((*entry)->second), std::move((*entry)->first)));
                            });
  }
}

Result<Value> set_method(Runtime& runtime, Id id, Value receiver, const Args& args) {
  auto set_key = vm::expect_set_receiver(std::move(receiver), method_name(id));
  QUINDLE_TRY(set_key);
  const runtime::SetKey set = *set_key;
  const Value set_value = Value::set(set);
  switch (id) {
    case Id::SetAdd: {
      runtime::count_set_add_call(runtime);
      auto inserted = vm::set_insert(runtime, set, argument(args, 0));
      QUINDLE_TRY(inserted);
      return set_value;
    }
    case Id::SetHas: {
      runtime::count_set_has_call(runtime);
      auto found = vm::set_contains(runtime, set, argument(args, 0));
      QUINDLE_TRY(found);
      return Value::boolean(*found);
    }
    case Id::SetDelete: {
      auto deleted = vm::set_delete_entry(runtime, set, argument(args, 0));
      QUINDLE_TRY(deleted);
      return Value::boolean(*deleted);
    }
    case Id::SetClear: {
      auto cleared = vm::set_clear_entries(runtime, set);
      QUINDLE_TRY(cleared);
      return Value::undefined();
    }
    case Id::SetEntries:
      return set_iterator(runtime, set, IteratorKind::SetEntries);
    case Id::SetKeys:
    case Id::SetValues:
      return set_iterator(runtime, set, IteratorKind::SetValues);
    default:  // SetForEach
      return for_each_entry(runtime, kSetForEach, set_value, args,
                            [&](vm::CollectionCursor& c) -> Result<std::optional<Pair>> {
                              auto member = vm::set_iterator_advance(runtime, set, c);
                              QUINDLE_TRY(member);
                              if (!*member) return std::optional<Pair>();
                              return std::optional<Pair>(Pair(**member, **member));
                            });
  }
}

/// The {value, done} object of a step, once the shape of those names is known: the object
/// allocate_object_with_properties makes of them (the same shape, slots, charge, totals and
/// count), without looking the shape up by its names.
Result<Value> iterator_result_of_known_shape(Runtime& runtime, Value value, bool done) {
  // object_bytes of an ordinary object (its kind adds nothing) with these two slots: the shaped
  // properties' 32, then 32 per slot and its value's bytes (none for the boolean).
  const std::uint64_t bytes = runtime::kObjectRecordBytes + 32 + 32 +
                              runtime::counted_value_bytes(value) + 32;
  runtime::ShapedObjectProperties shaped{runtime.iterator_result_shape, {}};
  shaped.slots.reserve(2);
  shaped.slots.push_back(std::move(value));
  shaped.slots.push_back(Value::boolean(done));
  runtime::ObjectProperties properties(std::move(shaped));
  if (!runtime::fits_without_collection(runtime, bytes, 1)) {
    // The charge may collect or fail: the allocation protocol's own path.
    auto object = runtime::allocate_object(runtime, std::move(properties), runtime::OrdinaryKind{});
    QUINDLE_TRY(object);
    return Value::object(*object);
  }
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.object_allocations, 1);
  runtime::add_allocations_to_totals(runtime, bytes, 1);
  const auto made =
      runtime.objects.emplace_record(std::move(properties), runtime::OrdinaryKind{}, bytes);
  return Value::object(made.first);
}

/// The `next` method of iterator values: one step, as a fresh {value, done} object.
Result<Value> iterator_next_method(Runtime& runtime, const Value& receiver) {
  if (receiver.tag() != ValueTag::Iterator) return base::runtime_error(kIteratorNextReceiver);
  if (runtime.iterator_result_shape) {
    if (auto step = vm::step_iterator_without_allocation(runtime, receiver)) {
      return iterator_result_of_known_shape(runtime, std::move(step->first), step->second);
    }
  }
  auto step = vm::iterator_next(runtime, receiver);
  QUINDLE_TRY(step);
  if (runtime.iterator_result_shape) {
    return iterator_result_of_known_shape(runtime, std::move(step->first), step->second);
  }
  runtime::PlainProperties properties;
  properties.append_new("value", std::move(step->first));
  properties.append_new("done", Value::boolean(step->second));
  auto object = runtime::allocate_object_with_properties(runtime, std::move(properties));
  QUINDLE_TRY(object);
  // The object's shape is the table's entry for its names: later results take it at once.
  const runtime::HeapObject* made = runtime.objects.get(*object);
  if (made != nullptr) {
    if (const auto* shaped = std::get_if<runtime::ShapedObjectProperties>(&made->properties)) {
      runtime.iterator_result_shape = shaped->shape;
    }
  }
  return Value::object(*object);
}

}  // namespace

Result<Value> call_map_set_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                   const Args& args) {
  const Id id = callee.builtin_id();
  if (id == Id::IteratorNext) return iterator_next_method(runtime, this_value);
  const auto index = static_cast<unsigned>(id);
  if (index >= static_cast<unsigned>(Id::MapGet) &&
      index <= static_cast<unsigned>(Id::MapForEach)) {
    return map_method(runtime, id, std::move(this_value), args);
  }
  if (index >= static_cast<unsigned>(Id::SetAdd) &&
      index <= static_cast<unsigned>(Id::SetForEach)) {
    return set_method(runtime, id, std::move(this_value), args);
  }
  return unsupported_builtin(callee);
}

}  // namespace quindle::builtins
