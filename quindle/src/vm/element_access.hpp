// Array element writes in the cases that need no general step: what set_array_element does
// when the write can neither charge through charge_allocation nor collect, kept in one place so
// that the dispatch loop and set_array_element take the same decisions.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "runtime/collector.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/runtime.hpp"
#include "vm/conversions.hpp"

namespace quindle::vm {

/// The element index that `receiver[key]` names when the receiver is an array and the key an
/// integral Number below 2^32 - 1; none otherwise.
[[gnu::always_inline]] inline std::optional<std::uint64_t> array_element_index(
    const runtime::Value& receiver, const runtime::Value& key) {
  if (!receiver.is_array() || !key.is_number()) return std::nullopt;
  const std::uint64_t index = number_element_index(key.as_number());
  if (index == kNoElementIndex) return std::nullopt;
  return index;
}

/// The element a live array holds at an index: null for a hole or an index past the end (both
/// read as undefined).
[[gnu::always_inline]] inline const runtime::Value* array_element_at(
    const runtime::ArrayObject& array, std::uint64_t index) {
  if (index >= array.elements.size()) return nullptr;
  const runtime::MaybeValue& element = array.elements[index];
  return element.has_value() ? &*element : nullptr;
}

/// The element of an array, or the character of a string, at an integral Number key (undefined
/// for holes and indexes past the end); none when the receiver is not a live array or a string,
/// or the key is not such a number.
[[gnu::always_inline]] inline std::optional<runtime::Value> array_index_fast_read(
    const runtime::Runtime& runtime, const runtime::Value& receiver, const runtime::Value& key) {
  if (receiver.is_string()) return string_index_fast_read(receiver, key);
  const std::optional<std::uint64_t> index = array_element_index(receiver, key);
  if (!index) return std::nullopt;
  const runtime::ArrayObject* array = runtime.arrays.get(receiver.as_array());
  if (array == nullptr) return std::nullopt;
  const runtime::Value* element = array_element_at(*array, *index);
  return element != nullptr ? *element : runtime::Value::undefined();
}

/// The writes of set_array_element that change no total but the array's own charge: an
/// existing element replaced by a value owning as many counted bytes, or a value appended at
/// the end when its charge fits the limits without a collection (no collection runs, so a value
/// that refers to a record needs no rooting meanwhile). The value is moved in and true
/// answered; false, having changed nothing, for every other write (set_array_element carries
/// those out).
[[gnu::always_inline]] inline bool try_set_array_element_in_place(runtime::Runtime& runtime,
                                                                  runtime::ArrayObject& array,
                                                                  std::uint64_t index,
                                                                  runtime::Value& value) {
  const std::uint64_t length = array.elements.size();
  const std::uint64_t bytes = runtime::counted_value_bytes(value);
  if (index < length) {
    runtime::MaybeValue& element = array.elements[index];
    const std::uint64_t old_bytes =
        element.has_value() ? runtime::counted_value_bytes(*element) : 0;
    if (old_bytes != bytes || array.accounted_bytes < 32 + old_bytes) return false;
    element = std::move(value);
    return true;
  }
  if (index != length) return false;
  if (!runtime::try_adjust_without_collection(runtime, array.accounted_bytes, 0, 32 + bytes)) {
    return false;
  }
  array.elements.push_back(std::move(value));
  return true;
}

/// Array.prototype.push of one value, when the array's growth fits the limits without a
/// collection: the value is moved in and true answered. False, having changed nothing, otherwise
/// (the builtin carries those out). Nothing can collect on the way, so a value that refers to a
/// record needs no root while it moves from the operand stack into the array.
[[gnu::always_inline]] inline bool try_push_array_element_in_place(runtime::Runtime& runtime,
                                                                   runtime::ArrayObject& array,
                                                                   runtime::Value& value) {
  const std::uint64_t added = 32 + runtime::counted_value_bytes(value);
  if (!runtime::try_adjust_without_collection(runtime, array.accounted_bytes, 0, added)) {
    return false;
  }
  array.elements.push_back(std::move(value));
  return true;
}

/// Array.prototype.pop of a non-empty array whose accounted size covers the last slot's charge
/// (as the builtin finds it): the last element is taken out, its charge given back, and its value
/// (undefined for a hole) answered. None, having changed nothing, otherwise (the builtin carries
/// those out). Giving bytes back can neither collect nor fail.
[[gnu::always_inline]] inline std::optional<runtime::Value> try_pop_array_element_in_place(
    runtime::Runtime& runtime, runtime::ArrayObject& array) {
  if (array.elements.empty()) return std::nullopt;
  runtime::MaybeValue& last = array.elements.back();
  const std::uint64_t removed = 32 + (last.has_value() ? runtime::counted_value_bytes(*last) : 0);
  if (array.accounted_bytes < removed) return std::nullopt;
  runtime::Value value = last.has_value() ? std::move(*last) : runtime::Value();
  array.elements.pop_back();
  runtime::try_adjust_without_collection(runtime, array.accounted_bytes, removed, 0);
  return value;
}

}  // namespace quindle::vm
