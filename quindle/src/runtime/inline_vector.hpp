// A vector that keeps its first N elements inside itself and moves to the heap only past them:
// the entry list of environment bindings, where most environments hold a few names and a malloc
// per environment would cost more than the environment. A list past them takes its block from
// the per-thread block pool, as calls of functions with more bindings than that make and the
// sweeps drop them by the million.
//
// Invariants:
// - `data_` points at the inline buffer while `capacity_ == N`, else at a heap block of
//   `capacity_` elements; the first `size_` elements are live.
// - Elements are moved on growth (T must be nothrow-movable), so pointers and references to
//   elements are valid until the next growth, as with std::vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/block_pool.hpp"

namespace quindle::runtime {

/// How an InlineVector ends the lifetimes of its elements: one by one, unless specialized for an
/// element type that can tell cheaply, for a whole range, that none of its elements has anything
/// to release (the environment bindings, whose names are nearly always borrowed).
template <class T>
struct InlineElements {
  static void destroy(T* elements, std::size_t count) { std::destroy_n(elements, count); }
};

template <class T, std::size_t N>
class InlineVector {
  static_assert(N > 0);
  static_assert(std::is_nothrow_move_constructible_v<T>);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() noexcept : data_(inline_data()) {}
  InlineVector(const InlineVector& other) : InlineVector() {
    reserve(other.size_);
    for (const T& element : other) emplace_back(element);
  }
  InlineVector(InlineVector&& other) noexcept : InlineVector() { take(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      InlineVector copy(other);
      clear_and_release();
      take(copy);
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      clear_and_release();
      take(other);
    }
    return *this;
  }
  ~InlineVector() {
    InlineElements<T>::destroy(data_, size_);
    if (on_heap()) PoolAllocator<T>().deallocate(data_, capacity_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }

  void reserve(std::size_t wanted) {
    if (wanted > capacity_) grow_to(wanted);
  }
  // Appending within the capacity is a few stores, kept inline; growing stays out of line.
  template <class... Args>
  [[gnu::always_inline]] T& emplace_back(Args&&... args) {
    if (size_ == capacity_) [[unlikely]]
      grow_to(capacity_ * 2);
    T* slot = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  /// emplace_back() where the vector has room for the element (reserve, or the inline storage
  /// of a fresh one): no test of the capacity.
  template <class... Args>
  [[gnu::always_inline]] T& emplace_back_in_room(Args&&... args) {
    if (size_ >= capacity_) __builtin_unreachable();
    T* slot = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  /// The place past the last element, in a vector with room for the elements to come (as for
  /// emplace_back_in_room): elements made there one after another are then counted in at once
  /// (added_in_room), so that their stores need no reload of the size or the storage between
  /// them. Nothing may read the vector in between.
  [[gnu::always_inline]] T* end_in_room() { return data_ + size_; }
  /// Counts in the elements made from end_in_room() up to `end`.
  [[gnu::always_inline]] void added_in_room(T* end) {
    const std::size_t size = static_cast<std::size_t>(end - data_);
    if (size > capacity_) __builtin_unreachable();
    size_ = size;
  }
  void clear() {
    InlineElements<T>::destroy(data_, size_);
    size_ = 0;
  }

  friend bool operator==(const InlineVector& a, const InlineVector& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!(a.data_[i] == b.data_[i])) return false;
    }
    return true;
  }

 private:
  T* inline_data() { return std::launder(reinterpret_cast<T*>(inline_)); }
  bool on_heap() const { return capacity_ != N; }

  [[gnu::noinline]] void grow_to(std::size_t wanted) {
    T* block = PoolAllocator<T>().allocate(wanted);
    std::uninitialized_move_n(data_, size_, block);
    InlineElements<T>::destroy(data_, size_);
    if (on_heap()) PoolAllocator<T>().deallocate(data_, capacity_);
    data_ = block;
    capacity_ = static_cast<std::uint32_t>(wanted);
  }
  void clear_and_release() {
    clear();
    if (on_heap()) PoolAllocator<T>().deallocate(data_, capacity_);
    data_ = inline_data();
    capacity_ = N;
  }
  // Takes the elements of `other` (this is empty and inline); `other` is left empty and inline.
  void take(InlineVector& other) noexcept {
    if (other.on_heap()) {
      data_ = other.data_;
      capacity_ = other.capacity_;
      size_ = other.size_;
      other.data_ = other.inline_data();
      other.capacity_ = N;
      other.size_ = 0;
      return;
    }
    std::uninitialized_move_n(other.data_, other.size_, data_);
    size_ = other.size_;
    other.clear();
  }

  T* data_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = N;
  alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace quindle::runtime
