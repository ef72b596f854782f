// The operand stack of one frame: a growable array of values with the vector operations the
// interpreter, the calls and the builtins use on it.
//
// Invariants:
// - `data_[0, size_)` hold live values; `data_[size_, capacity_)` is raw storage.
// - A push checks the capacity and stores: the growth path sits out of line, so that a push
//   inlines into the dispatch loop as a compare, a store and an increment. A new frame takes the
//   storage of a returned frame's stack (FrameStoragePool), so the growth path runs mostly while
//   a call chain first reaches a depth.
// - Growing keeps the values in order and reads a pushed value before the storage moves, so a
//   value of the stack itself may be pushed again (`push_back(stack.back())`).
// - A moved-from stack is empty and holds no storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>

#include "runtime/value.hpp"

namespace quindle::runtime {

class OperandStack {
 public:
  using value_type = Value;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Value&;
  using const_reference = const Value&;
  using iterator = Value*;
  using const_iterator = const Value*;

  /// The storage of a stack that holds no values, handed from one stack to another: a returning
  /// frame's stack gives its storage to FrameStoragePool, which hands it to a new frame's.
  struct Storage {
    Value* data = nullptr;
    std::uint32_t capacity = 0;
  };

  OperandStack() noexcept = default;
  /// An empty stack on `storage`, which it then owns.
  explicit OperandStack(Storage storage) noexcept
      : data_(storage.data), capacity_(storage.capacity) {}
  OperandStack(std::initializer_list<Value> values) {
    reserve(values.size());
    for (const Value& value : values) push_unchecked(value);
  }
  OperandStack(const OperandStack& other) {
    reserve(other.size_);
    for (const Value& value : other) push_unchecked(value);
  }
  OperandStack(OperandStack&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  OperandStack& operator=(const OperandStack& other) {
    if (this != &other) {
      OperandStack copy(other);
      swap(copy);
    }
    return *this;
  }
  OperandStack& operator=(OperandStack&& other) noexcept {
    if (this != &other) {
      OperandStack taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  OperandStack& operator=(std::initializer_list<Value> values) {
    OperandStack copy(values);
    swap(copy);
    return *this;
  }
  // A stack without storage holds no values: most stacks destroyed are those a returning frame
  // handed to FrameStoragePool, so the test comes first.
  ~OperandStack() {
    if (data_ == nullptr) return;
    clear();
    ::operator delete(data_);
  }

  size_type size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_type capacity() const noexcept { return capacity_; }
  Value* data() noexcept { return data_; }
  const Value* data() const noexcept { return data_; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  Value& operator[](size_type index) noexcept { return data_[index]; }
  const Value& operator[](size_type index) const noexcept { return data_[index]; }
  Value& front() noexcept { return data_[0]; }
  const Value& front() const noexcept { return data_[0]; }
  Value& back() noexcept { return data_[size_ - 1]; }
  const Value& back() const noexcept { return data_[size_ - 1]; }

  /// Room for at least `count` values without growing.
  void reserve(size_type count) {
    if (count > capacity_) reallocate(count);
  }

  [[gnu::always_inline]] void push_back(const Value& value) {
    if (size_ == capacity_) [[unlikely]] {
      grow_and_push(Value(value));
      return;
    }
    push_unchecked(value);
  }
  [[gnu::always_inline]] void push_back(Value&& value) {
    if (size_ == capacity_) [[unlikely]] {
      grow_and_push(Value(std::move(value)));
      return;
    }
    ::new (static_cast<void*>(data_ + size_)) Value(std::move(value));
    ++size_;
  }
  /// push_back(Value::number(d)), the number written straight into its slot.
  [[gnu::always_inline]] void push_number(double d) {
    if (size_ == capacity_) [[unlikely]] {
      grow_and_push(Value::number(d));
      return;
    }
    ::new (static_cast<void*>(data_ + size_)) Value(Value::number(d));
    ++size_;
  }
  /// push_back of the value of `tag` (one that owns no counted storage) with payload `bits`,
  /// written straight into its slot.
  [[gnu::always_inline]] void push_owning_nothing(ValueTag tag, std::uint64_t bits) {
    if (size_ == capacity_) [[unlikely]] {
      Value value;
      value.overwrite_owning_nothing(tag, bits);
      grow_and_push(std::move(value));
      return;
    }
    Value* slot = ::new (static_cast<void*>(data_ + size_)) Value();
    slot->overwrite_owning_nothing(tag, bits);
    ++size_;
  }
  template <class... Args>
  [[gnu::always_inline]] Value& emplace_back(Args&&... args) {
    if (size_ == capacity_) [[unlikely]] {
      grow_and_push(Value(std::forward<Args>(args)...));
    } else {
      ::new (static_cast<void*>(data_ + size_)) Value(std::forward<Args>(args)...);
      ++size_;
    }
    return data_[size_ - 1];
  }
  /// The top value moved out and removed: pop_back() after a move, the moved-from value
  /// (undefined) needing no destruction.
  [[gnu::always_inline]] Value take_back() noexcept {
    --size_;
    return Value(std::move(data_[size_]));
  }
  [[gnu::always_inline]] void pop_back() noexcept {
    --size_;
    data_[size_].~Value();
  }

  /// Removes the top `count` values of a stack that holds at least that many: pop_back() of
  /// each, top first, with the size stored once.
  [[gnu::always_inline]] void cut(size_type count) noexcept {
    Value* const stop = data_ + (size_ - count);
    for (Value* at = data_ + size_; at != stop;) (--at)->~Value();
    size_ -= static_cast<std::uint32_t>(count);
  }
  /// cut() of values that the caller knows to own no storage (owns_counted_storage), whose
  /// destruction does nothing: the size alone goes down.
  [[gnu::always_inline]] void cut_owning_nothing(size_type count) noexcept {
    size_ -= static_cast<std::uint32_t>(count);
  }
  /// Replaces the top value, which the caller knows to own no storage (owns_counted_storage),
  /// by a copy of `value`: back() = value without the release.
  [[gnu::always_inline]] void replace_top_owning_nothing(const Value& value) {
    ::new (static_cast<void*>(data_ + size_ - 1)) Value(value);
  }
  /// Cuts the stack to `count` values, or fills it up to `count` with undefined.
  void resize(size_type count) {
    if (count <= size_) {
      while (size_ > count) pop_back();
      return;
    }
    reserve(count);
    while (size_ < count) push_unchecked(Value());
  }
  void clear() noexcept {
    while (size_ != 0) pop_back();
  }
  /// Removes `[first, last)`, moving the values above it down; returns the position after the
  /// removed ones.
  iterator erase(const_iterator first, const_iterator last) {
    Value* to = data_ + (first - data_);
    Value* from = data_ + (last - data_);
    if (to == from) return to;
    Value* const stop = end();
    Value* out = to;
    for (; from != stop; ++from, ++out) *out = std::move(*from);
    const size_type keep = static_cast<size_type>(out - data_);
    while (size_ > keep) pop_back();
    return to;
  }
  /// Hands over the storage of an empty stack, which is left without storage.
  [[gnu::always_inline]] Storage release_storage() noexcept {
    const Storage storage{data_, capacity_};
    data_ = nullptr;
    capacity_ = 0;
    return storage;
  }
  void swap(OperandStack& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  static constexpr size_type kMinimumCapacity = 8;
  static constexpr size_type kMaximumCapacity = UINT32_MAX;

  [[gnu::always_inline]] void push_unchecked(const Value& value) {
    ::new (static_cast<void*>(data_ + size_)) Value(value);
    ++size_;
  }
  // The value is taken first, so that it may come from this stack's own storage.
  [[gnu::noinline, gnu::cold]] void grow_and_push(Value value) {
    reallocate(capacity_ < kMinimumCapacity / 2 ? kMinimumCapacity : size_type{capacity_} * 2);
    ::new (static_cast<void*>(data_ + size_)) Value(std::move(value));
    ++size_;
  }
  [[gnu::noinline]] void reallocate(size_type count) {
    if (count > kMaximumCapacity) throw std::bad_alloc();
    Value* storage = static_cast<Value*>(::operator new(count * sizeof(Value)));
    for (std::uint32_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(storage + i)) Value(std::move(data_[i]));
      data_[i].~Value();
    }
    ::operator delete(data_);
    data_ = storage;
    capacity_ = static_cast<std::uint32_t>(count);
  }

  Value* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace quindle::runtime
