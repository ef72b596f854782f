// Per-thread free lists of small heap blocks, by size class: the storage of the entry lists of
// property maps, which object literals make and the collector's sweeps drop by the million. A
// block kept here is handed out again in a few instructions, where the allocator's round trip
// through its bins costs a hundred or more once a sweep has freed more blocks of a size than its
// per-thread cache holds.
//
// Invariants:
// - A block of size class c is exactly (c + 1) * kPoolClassBytes bytes from ::operator new, so
//   any block of a class serves any request of that class, on any thread: a block made on one
//   thread and freed on another joins the second thread's list.
// - A thread keeps at most kPoolKeptBytes bytes per class; the rest go back to the allocator.
//   A thread's lists are released when the thread ends; a block freed after that (a static
//   record destroyed at process exit) goes straight back to the allocator.
// - The pool holds only storage, never live objects: nothing of it is observable to scripts,
//   and heap accounting (estimated sizes) never sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace quindle::runtime {

namespace block_pool_detail {

inline constexpr std::size_t kPoolClassBytes = 64;
// Blocks up to 512 bytes. Under AddressSanitizer every block goes back to the allocator, so that
// a use of an entry list after its release is still caught.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kPoolClasses = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kPoolClasses = 0;
#else
inline constexpr std::size_t kPoolClasses = 8;
#endif
#else
inline constexpr std::size_t kPoolClasses = 8;
#endif
inline constexpr std::size_t kPoolKeptBytes = std::size_t{256} << 10;

struct FreeBlock {
  FreeBlock* next;
};

struct ThreadLists {
  FreeBlock* heads[kPoolClasses == 0 ? 1 : kPoolClasses];
  std::uint32_t counts[kPoolClasses == 0 ? 1 : kPoolClasses];
};

constinit inline thread_local ThreadLists t_lists{};
// Set once the thread's lists have been released (thread exit): blocks freed later bypass them.
constinit inline thread_local bool t_lists_closed = false;

// Releases the thread's lists when the thread ends.
struct ListsRelease {
  bool armed = false;
  ~ListsRelease() {
    t_lists_closed = true;
    for (std::size_t c = 0; c < kPoolClasses; ++c) {
      FreeBlock* block = t_lists.heads[c];
      while (block != nullptr) {
        FreeBlock* next = block->next;
        ::operator delete(block);
        block = next;
      }
      t_lists.heads[c] = nullptr;
      t_lists.counts[c] = 0;
    }
  }
};
inline thread_local ListsRelease t_lists_release;

// Registers the release of the thread's lists (its first use on a thread does).
[[gnu::noinline]] inline void register_release() { t_lists_release.armed = true; }

}  // namespace block_pool_detail

/// A block of at least `bytes` bytes (bytes > 0).
[[gnu::always_inline]] inline void* pool_allocate(std::size_t bytes) {
  using namespace block_pool_detail;
  const std::size_t size_class = (bytes - 1) / kPoolClassBytes;
  if (size_class >= kPoolClasses) return ::operator new(bytes);
  ThreadLists& lists = t_lists;
  if (FreeBlock* block = lists.heads[size_class]) [[likely]] {
    lists.heads[size_class] = block->next;
    --lists.counts[size_class];
    return block;
  }
  return ::operator new((size_class + 1) * kPoolClassBytes);
}

/// Gives back a block that pool_allocate(bytes) made.
[[gnu::always_inline]] inline void pool_deallocate(void* block, std::size_t bytes) noexcept {
  using namespace block_pool_detail;
  const std::size_t size_class = (bytes - 1) / kPoolClassBytes;
  if (size_class >= kPoolClasses) {
    ::operator delete(block);
    return;
  }
  ThreadLists& lists = t_lists;
  if (lists.counts[size_class] * ((size_class + 1) * kPoolClassBytes) >= kPoolKeptBytes ||
      t_lists_closed) [[unlikely]] {
    ::operator delete(block);
    return;
  }
  // A list that was empty may be the thread's first: its release is registered before it
  // keeps a block.
  if (lists.counts[size_class] == 0) [[unlikely]]
    register_release();
  auto* free_block = static_cast<FreeBlock*>(block);
  free_block->next = lists.heads[size_class];
  lists.heads[size_class] = free_block;
  ++lists.counts[size_class];
}

/// A stateless allocator over the pool, for the element lists of containers.
template <class T>
struct PoolAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(pool_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { pool_deallocate(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const PoolAllocator&, const PoolAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace quindle::runtime
