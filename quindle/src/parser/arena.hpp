// The region allocator that holds a parse's tree: nodes, lists and decoded texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace quindle::parser {

/// A bump allocator over chained blocks. Everything allocated in it lives until
/// the arena is destroyed; nothing is freed one by one, so only trivially
/// destructible objects may be placed in it (every tree node is).
///
/// Invariant: pointers handed out stay valid for the arena's lifetime; the arena
/// is neither copied nor moved, so a tree never outlives the arena that holds it.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  /// Raw storage of `size` bytes aligned to `align` (a power of two up to 16).
  void* allocate(std::size_t size, std::size_t align) {
    std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(cursor_) + (align - 1)) & ~(align - 1);
    if (at + size > reinterpret_cast<std::uintptr_t>(limit_)) return allocate_slow(size, align);
    cursor_ = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<void*>(at);
  }

  /// Constructs a T in the arena.
  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (allocate(sizeof(T), alignof(T))) T(static_cast<Args&&>(args)...);
  }

  /// A copy of `count` elements in the arena.
  template <class T>
  T* copy_array(const T* items, std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (count == 0) return nullptr;
    T* out = static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
    std::memcpy(out, items, sizeof(T) * count);
    return out;
  }

  /// A copy of a text in the arena.
  std::string_view copy_text(std::string_view text) {
    if (text.empty()) return {};
    char* out = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(out, text.data(), text.size());
    return {out, text.size()};
  }

  /// Bytes taken from the system so far (for tests and benchmarks).
  std::size_t reserved_bytes() const { return reserved_; }

 private:
  struct Block {
    Block* previous;
    std::size_t size;
  };
  void* allocate_slow(std::size_t size, std::size_t align);

  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  Block* last_ = nullptr;
  std::size_t reserved_ = 0;
};

}  // namespace quindle::parser
