// The dispatch loop's plain cases of the instructions that make records: MakeArray, MakeObject,
// the rest patterns and arrow closures, each made only when neither a collection nor a failure
// can come of it.
//
// Included only into interpreter.cpp, the dispatch loop's translation unit: the functions are
// internal to it, so that the loop inlines them (or calls them with their registers known).
#pragma once

#include <cstdint>

#include "bytecode/decoded_code.hpp"
#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "runtime/object_properties.hpp"
#include "vm/instruction_support.hpp"
#include "vm/loop_registers.hpp"

namespace quindle::vm {
namespace {

// The allocating instructions below are completed here only when neither a collection nor a
// failure can come of them: the collection trigger does not fire before them (the general path
// would collect first) and the new record fits the limits without a collection. In every other
// case they go to the general path having changed nothing.

// The new records below are sized by the formulas of array_bytes and object_bytes as they are
// built, checked against the limits once, and made in their table slots: the same records,
// charges, totals and counts as allocate_array and allocate_object give them.

// Inserts an array without elements or properties, whose record will be `bytes` once the caller
// has stored its elements. The insertion may move the table's records.
[[gnu::always_inline]] inline std::pair<runtime::ArrayKey, std::vector<runtime::MaybeValue>*>
emplace_fitting_array(Runtime& runtime, std::uint64_t bytes) {
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.array_allocations, 1);
  runtime::add_allocations_to_totals(runtime, bytes, 1);
  const auto [key, array] = runtime.arrays.emplace_record();
  array->accounted_bytes = bytes;
  return {key, &array->elements.storage()};
}

// Inserts an ordinary object without properties, whose record will be `bytes` once the caller
// has stored them into its (plain) properties. The insertion may move the table's records.
[[gnu::always_inline]] inline std::pair<runtime::ObjectKey, runtime::PlainProperties*>
emplace_fitting_object(Runtime& runtime, std::uint64_t bytes) {
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.object_allocations, 1);
  runtime::add_allocations_to_totals(runtime, bytes, 1);
  const auto [key, object] = runtime.objects.emplace_record();
  object->accounted_bytes = bytes;
  return {key, std::get_if<runtime::PlainProperties>(&object->properties)};
}

// Inserts an ordinary object of the properties, whose record is `bytes`.
[[gnu::always_inline]] inline runtime::ObjectKey insert_fitting_object(
    Runtime& runtime, runtime::PlainProperties&& properties, std::uint64_t bytes) {
  const auto [key, stored] = emplace_fitting_object(runtime, bytes);
  *stored = std::move(properties);
  return key;
}

// The bytes of an array record holding the values (array_bytes, no properties).
[[gnu::always_inline]] inline std::uint64_t array_record_bytes(const Value* values,
                                                               std::size_t count) {
  std::uint64_t bytes = runtime::kArrayRecordBytes;
  for (std::size_t k = 0; k < count; ++k) {
    bytes += runtime::kArrayElementBytes + runtime::counted_value_bytes(values[k]);
  }
  return bytes;
}

// MakeArray: the array is made of the top values of the stack, moved into it.
[[gnu::noinline]] bool make_array_from_stack(Runtime& runtime, Frame& frame,
                                             runtime::GcTrigger& trigger, const CodeInView& code,
                                             std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::MakeArray>();
  OperandStack& stack = frame.stack;
  if (i == nullptr || i->count > stack.size() || trigger.fires(runtime)) return false;
  const std::size_t count = static_cast<std::size_t>(i->count);
  const std::size_t first = stack.size() - count;
  const std::uint64_t bytes = array_record_bytes(stack.data() + first, count);
  if (!runtime::fits_without_collection(runtime, bytes, 1)) return false;
  // One allocation, the values moved in order into the record's elements; what is left of them
  // on the stack owns nothing.
  Value* values = stack.data() + first;
  const auto [key, elements] = emplace_fitting_array(runtime, bytes);
  elements->assign(std::make_move_iterator(values), std::make_move_iterator(values + count));
  stack.cut_owning_nothing(count);
  stack.push_back(Value::array(key));
  return true;
}

// PatternArrayRest of a live array: the elements from the pattern's start on, holes read as
// undefined.
[[gnu::noinline]] bool pattern_array_rest_in_place(Runtime& runtime, Frame& frame,
                                                   runtime::GcTrigger& trigger,
                                                   const CodeInView& code, std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::PatternArrayRest>();
  OperandStack& stack = frame.stack;
  if (i == nullptr || stack.empty() || !stack.back().is_array()) return false;
  const runtime::ArrayObject* source = runtime.arrays.get(stack.back().as_array());
  if (source == nullptr || trigger.fires(runtime)) return false;
  const std::vector<runtime::MaybeValue>& from = source->elements;
  const std::size_t start =
      i->start < from.size() ? static_cast<std::size_t>(i->start) : from.size();
  std::uint64_t bytes = runtime::kArrayRecordBytes;
  for (std::size_t at = start; at < from.size(); ++at) {
    bytes += runtime::kArrayElementBytes + runtime::estimate_value_bytes(from[at]);
  }
  if (!runtime::fits_without_collection(runtime, bytes, 1)) return false;
  std::vector<runtime::MaybeValue> elements;
  elements.reserve(from.size() - start);
  for (std::size_t at = start; at < from.size(); ++at) {
    elements.emplace_back(from[at].value_or_undefined());
  }
  // The source leaves the stack before the new record is made: its elements were copied.
  const auto [key, stored] = emplace_fitting_array(runtime, bytes);
  *stored = std::move(elements);
  stack.back() = Value::array(key);
  return true;
}

// The text of an object literal's key that is not a number.
[[gnu::always_inline]] inline const std::string& literal_key_text(
    const bytecode::PropertyName& key) {
  if (const auto* identifier = std::get_if<bytecode::PropertyName::Identifier>(&key.node)) {
    return identifier->value;
  }
  return std::get<bytecode::PropertyName::String>(key.node).value;
}

// MakeObject: an ordinary object of the literal's keys and the top values of the stack, moved
// into it. Keys the decoding found distinct texts go in as they are, in order; other keys are
// made texts and looked for among those before them, and a literal that names a key twice goes
// to the general path (which keeps the first position and the last value).
[[gnu::noinline]] bool make_object_from_stack(Runtime& runtime, Frame& frame,
                                              runtime::GcTrigger& trigger, const CodeInView& code,
                                              const bytecode::DecodedInstruction& r,
                                              std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::MakeObject>();
  OperandStack& stack = frame.stack;
  if (i == nullptr || i->keys.size() > stack.size() || trigger.fires(runtime)) return false;
  const std::size_t count = i->keys.size();
  const std::size_t first = stack.size() - count;
  std::uint64_t bytes = runtime::kObjectRecordBytes;
  if ((r.flag & bytecode::kObjectKeysDistinct) != 0) {
    // The entries' fixed bytes and the keys' texts (which the decoding summed), then the values.
    Value* const values = stack.data() + first;
    bytes += count * runtime::kPropertyEntryBytes + r.b;
    for (std::size_t k = 0; k < count; ++k) bytes += runtime::counted_value_bytes(values[k]);
    if (!runtime::fits_without_collection(runtime, bytes, 1)) return false;
    // The record first, its properties then stored in it: no map made to be moved in.
    const auto [key, properties] = emplace_fitting_object(runtime, bytes);
    properties->reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      properties->append_new_copy(literal_key_text(i->keys[k]), std::move(values[k]));
    }
    // The values were moved out: what is left of them owns nothing.
    stack.cut_owning_nothing(count);
    stack.push_back(Value::object(key));
    return true;
  }
  runtime::PlainProperties properties;
  {
    properties.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      std::string name = property_name_text(i->keys[k]);
      if (properties.contains(name)) break;
      bytes += runtime::kPropertyEntryBytes + name.size() +
               runtime::counted_value_bytes(stack[first + k]);
      properties.append_new(std::move(name), std::move(stack[first + k]));
    }
    if (properties.size() != count || !runtime::fits_without_collection(runtime, bytes, 1)) {
      // Nothing was made: the values go back where they were.
      for (std::size_t k = 0; k < properties.size(); ++k) {
        stack[first + k] = std::move(properties.at(k).second);
      }
      return false;
    }
  }
  stack.resize(first);
  stack.push_back(Value::object(insert_fitting_object(runtime, std::move(properties), bytes)));
  return true;
}

// PatternObjectRest of a value that is not nullish.
[[gnu::noinline]] bool pattern_object_rest_in_place(Runtime& runtime, Frame& frame,
                                                    runtime::GcTrigger& trigger,
                                                    const CodeInView& code, std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::PatternObjectRest>();
  OperandStack& stack = frame.stack;
  if (i == nullptr || stack.empty() || stack.back().is_nullish() || trigger.fires(runtime)) {
    return false;
  }
  runtime::PlainProperties properties = object_rest_properties(runtime, stack.back(), i->excluded);
  std::uint64_t bytes = runtime::kObjectRecordBytes;
  for (const auto& [name, value] : properties) {
    bytes += runtime::kPropertyEntryBytes + name.size() + runtime::counted_value_bytes(value);
  }
  if (!runtime::fits_without_collection(runtime, bytes, 1)) return false;
  stack.back() = Value::object(insert_fitting_object(runtime, std::move(properties), bytes));
  return true;
}

// MakeClosure of an arrow function: the closure record alone (an arrow has no prototype
// object), made with the name, receiver, size and totals allocate_closure gives it. The record
// is built in its slot once its size is known to fit: no closure is made to be moved.
// The receiver is found through the loop's chain, which holds the levels a walk by key would
// look up.
[[gnu::noinline, gnu::flatten]] bool make_arrow_closure(Runtime& runtime, Frame& frame,
                                          runtime::GcTrigger& trigger, runtime::EnvChain& chain,
                                          const CodeInView& code, std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::MakeClosure>();
  if (i == nullptr || !runtime.program || i->function_id >= runtime.program->functions.size()) {
    return false;
  }
  const bytecode::FunctionPrototype& function = runtime.program->functions[i->function_id];
  if (!function.is_arrow || trigger.fires(runtime)) return false;
  Value captured_this = runtime::load_closure_this(runtime, chain, frame.env);
  const std::uint64_t size = runtime::new_closure_bytes(function.name, captured_this);
  if (!runtime::fits_without_collection(runtime, size, 1)) return false;
  runtime::add_allocations_to_totals(runtime, size, 1);
  // The chain holds the running environment's record once the receiver is found through it.
  runtime::Environment* const env_record = chain.holds(frame.env) ? chain.held(0) : nullptr;
  const runtime::ClosureKey key =
      runtime.closures.emplace(i->function_id, frame.env, function.name, std::move(captured_this),
                               size, env_record);
  frame.stack.push_back(Value::closure(key));
  return true;
}

}  // namespace
}  // namespace quindle::vm
