// Versioned slot map: the storage of one heap table.
//
// Invariants:
// - Slot 0 is a sentinel that is never handed out.
// - An odd version marks an occupied slot, an even one a vacant slot.
// - insert() takes the head of the LIFO free list, else appends; a new slot
//   starts at version 1, a reused slot goes to the next odd version.
// - remove() (collector only) bumps the version to even and links the slot
//   into the free list, so every key of a removed record stays stale forever.
// - get() checks idx < size, occupied and exact version: no hashing. The slot count is kept
//   beside the slots, so the bounds test is one comparison.
// - A table's slots are one growing vector, or, for the record kinds that kSlotChunkBits names,
//   fixed-size chunks that never move (the table grows by adding a chunk).
// Pointers returned by get() are valid until the next insert() into the same
// table (the slot vector may grow) or a removal of that record; callers that
// allocate in between must look the record up again by key. In a chunked table a record's
// address does not change while it lives: only a removal (the collector's) ends a pointer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/heap_key.hpp"

namespace quindle::runtime {

/// log2 of the slots per chunk of the tables of `Record` whose records must not move (0: one
/// growing vector). Specialized where a table's record kind is declared.
template <class Record>
inline constexpr unsigned kSlotChunkBits = 0;

/// Slots kept in fixed-size chunks of 2^Bits slots: a slot's address never changes, and the
/// table grows by adding a chunk. Slots past size() are at their defaults.
template <class Slot, unsigned Bits>
class ChunkedSlots {
 public:
  static constexpr std::size_t kChunkSize = std::size_t{1} << Bits;

  ChunkedSlots() = default;
  ChunkedSlots(const ChunkedSlots& other) {
    chunks_.reserve(other.chunks_.size());
    for (std::size_t c = 0; c < other.chunks_.size(); ++c) {
      chunks_.push_back(std::make_unique<Slot[]>(kChunkSize));
    }
    size_ = other.size_;
    for (std::size_t i = 0; i < size_; ++i) (*this)[i] = other[i];
  }
  ChunkedSlots& operator=(const ChunkedSlots& other) {
    if (this != &other) *this = ChunkedSlots(other);
    return *this;
  }
  ChunkedSlots(ChunkedSlots&& other) noexcept
      : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {}
  ChunkedSlots& operator=(ChunkedSlots&& other) noexcept {
    if (this != &other) {
      chunks_ = std::move(other.chunks_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  /// The slots of a vector, moved into chunks in index order.
  explicit ChunkedSlots(std::vector<Slot>&& slots) {
    for (Slot& slot : slots) emplace_back() = std::move(slot);
  }

  std::size_t size() const { return size_; }
  /// The chunks in order (valid until a chunk is added).
  const std::unique_ptr<Slot[]>* chunk_table() const { return chunks_.data(); }
  Slot& operator[](std::size_t i) { return chunks_.data()[i >> Bits][i & (kChunkSize - 1)]; }
  const Slot& operator[](std::size_t i) const {
    return chunks_.data()[i >> Bits][i & (kChunkSize - 1)];
  }
  /// The next slot, at its defaults.
  Slot& emplace_back() {
    if ((size_ >> Bits) == chunks_.size()) chunks_.push_back(std::make_unique<Slot[]>(kChunkSize));
    return (*this)[size_++];
  }

  template <class Owner, class Element>
  class Iterator {
   public:
    Iterator(Owner* owner, std::size_t at) : owner_(owner), at_(at) {}
    Element& operator*() const { return (*owner_)[at_]; }
    Element* operator->() const { return &(*owner_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    Owner* owner_;
    std::size_t at_;
  };
  Iterator<ChunkedSlots, Slot> begin() { return {this, 0}; }
  Iterator<ChunkedSlots, Slot> end() { return {this, size_}; }
  Iterator<const ChunkedSlots, const Slot> begin() const { return {this, 0}; }
  Iterator<const ChunkedSlots, const Slot> end() const { return {this, size_}; }

 private:
  std::vector<std::unique_ptr<Slot[]>> chunks_;
  std::size_t size_ = 0;
};

/// How a sweep ends a removed record. end_cheaply() ends the record when that is cheap and says
/// so: whatever of it holds storage is destroyed, and the rest ends without its destructor (the
/// slot's storage is reused), since running it would release nothing more. Otherwise it leaves the
/// record whole, and the record's destructor ends it, out of line from the sweep's walk.
/// Specialized where a table's record kind is declared, for kinds that can tell cheaply.
template <class Record>
struct RecordRelease {
  static constexpr bool end_cheaply(Record&) { return std::is_trivially_destructible_v<Record>; }
};

template <class Key, class Record>
class SlotMap {
 public:
  struct Slot {
    std::uint32_t version = 0;
    std::uint32_t next_free = 0;  // meaningful only while vacant
    std::optional<Record> record;
  };
  static constexpr unsigned kChunkBits = kSlotChunkBits<Record>;
  /// Whether records keep their address while they live.
  static constexpr bool kStable = kChunkBits != 0;
  using Slots = std::conditional_t<kStable, ChunkedSlots<Slot, kChunkBits>, std::vector<Slot>>;

  SlotMap() {
    slots_.emplace_back();
    count_ = 1;
  }

  Key insert(Record record) { return emplace(std::move(record)); }

  /// emplace(), handing back the new record as well (valid as get()'s pointer is).
  template <class... Args>
  std::pair<Key, Record*> emplace_record(Args&&... args) {
    return emplace_record_inline(std::forward<Args>(args)...);
  }

  /// emplace_record(), inlined into its caller whatever the compiler's growth limits: for a caller
  /// that makes a short run of records in one straight step, where a call per record would cost
  /// as much as the record.
  template <class... Args>
  [[gnu::always_inline]] std::pair<Key, Record*> emplace_record_inline(Args&&... args) {
    std::uint32_t idx = free_head_;
    Slot* slot;
    if (idx == 0) [[unlikely]] {
      // No vacant slot: a new one at the end, at version 0 until it is taken below.
      idx = static_cast<std::uint32_t>(count_);
      slot = &append_slot();
    } else {
      slot = &slot_at(idx);
      free_head_ = slot->next_free;  // next_free is read only while the slot is vacant
    }
    // The record is made here for both kinds of slot, so that the arguments go to no call.
    slot->version += 1;  // even -> odd
    make_record(*slot, std::forward<Args>(args)...);
    ++len_;
    return {Key{idx, slot->version}, &*slot->record};
  }

  /// insert() of a record made in its slot from `args`.
  template <class... Args>
  Key emplace(Args&&... args) {
    return emplace_record(std::forward<Args>(args)...).first;
  }

  /// The lookups of get(), occupant() and prefetch() for a reader of many keys while the table
  /// does not change (the collector's marking): the number of slots and where they lie are read
  /// as the reader is made and kept in it, not read from the table at every lookup. Valid until
  /// the next insert into the table or removal from it.
  class Reader {
   public:
    const Record* get(Key key) const {
      if (key.idx >= count_) return nullptr;
      const Slot& slot = slot_at(key.idx);
      // A key handed out has an odd version: equal versions then mean an occupied slot.
      if (slot.version != key.version || (key.version & 1u) == 0) return nullptr;
      return &*slot.record;
    }
    /// The record in the slot at `idx`, whatever its key's version, or null when the slot is
    /// vacant or past the slots: for hints that any record of the slot serves.
    const Record* occupant(std::uint32_t idx) const {
      if (idx >= count_) return nullptr;
      const Slot& slot = slot_at(idx);
      if ((slot.version & 1u) == 0) return nullptr;
      return &*slot.record;
    }
    /// Asks for the memory of the slot at `idx` ahead of a get() of it: a hint that changes
    /// nothing in the table (an index past the slots is passed over).
    void prefetch(std::uint32_t idx) const {
      if (idx >= count_) return;
      const char* const at = reinterpret_cast<const char*>(&slot_at(idx));
      // The lines of a slot of up to four lines: a record's fields are read from all over it.
      // Spelled out, not looped: the compiler drops a loop that only prefetches.
      constexpr std::size_t kLines = std::min<std::size_t>(4, (sizeof(Slot) + 63) / 64);
      __builtin_prefetch(at);
      if constexpr (kLines > 1) __builtin_prefetch(at + 64);
      if constexpr (kLines > 2) __builtin_prefetch(at + 128);
      if constexpr (kLines > 3) __builtin_prefetch(at + 192);
    }

   private:
    friend class SlotMap;
    using Storage = std::conditional_t<kStable, const std::unique_ptr<Slot[]>*, const Slot*>;
    Reader(Storage storage, std::size_t count) : storage_(storage), count_(count) {}
    const Slot& slot_at(std::size_t idx) const {
      if constexpr (kStable) {
        return storage_[idx >> kChunkBits][idx & ((std::size_t{1} << kChunkBits) - 1)];
      } else {
        return storage_[idx];
      }
    }
    Storage storage_;
    std::size_t count_;
  };
  Reader reader() const {
    if constexpr (kStable) {
      return Reader(slots_.chunk_table(), count_);
    } else {
      return Reader(slots_.data(), count_);
    }
  }

  Record* get(Key key) {
    if (key.idx >= count_) return nullptr;
    Slot& slot = slot_at(key.idx);
    // A key handed out has an odd version: equal versions then mean an occupied slot.
    if (slot.version != key.version || (key.version & 1u) == 0) return nullptr;
    return &*slot.record;
  }
  const Record* get(Key key) const { return const_cast<SlotMap*>(this)->get(key); }
  /// Asks for the memory of the slot at `idx` ahead of a get() of it: a hint that changes
  /// nothing in the table (an index past the slots is passed over).
  void prefetch(std::uint32_t idx) const { reader().prefetch(idx); }
  bool contains(Key key) const { return get(key) != nullptr; }

  /// Removes the record; only the collector calls this.
  std::optional<Record> remove(Key key) {
    if (get(key) == nullptr) return std::nullopt;
    std::optional<Record> out = std::move(slot_at(key.idx).record);
    vacate(key.idx);
    return out;
  }

  /// Removes, in slot order, every record for whose key `dead` holds, after handing it to
  /// `removing`: what remove() of each such key in slot order does, without moving the records
  /// out. Returns how many it removed. The collector's sweep uses its form over mark sets,
  /// remove_unmarked().
  template <class Dead, class Removing>
  std::size_t remove_where(Dead&& dead, Removing&& removing) {
    return remove_where(dead, removing, len_);
  }
  /// remove_where() when at most `at_most` records are dead: the walk stops once that many are
  /// removed, since no later slot holds a dead record then.
  template <class Dead, class Removing>
  std::size_t remove_where(Dead&& dead, Removing&& removing, std::size_t at_most) {
    // vacate() of each dead slot, with the table's counters kept in locals until the walk ends.
    // The slots are walked a run at a time, a run being slots that lie one after another in
    // memory: the whole vector, or the rest of one chunk. Only a removal can end the walk early,
    // so the count is tested there and not at every slot.
    const auto count = static_cast<std::uint32_t>(count_);
    std::uint32_t free_head = free_head_;
    std::size_t left = at_most;  // removals still to come before the walk may stop
    std::uint32_t i = 1;
    while (left != 0 && i < count) {
      const std::uint32_t run_end = end_of_run(i, count);
      Slot* slot = &slot_at(i);
      for (; i < run_end; ++i, ++slot) {
        const std::uint32_t version = slot->version;
        if ((version & 1u) == 0 || !dead(Key{i, version})) continue;
        remove_dead(*slot, i, version, free_head, removing);
        if (--left == 0) break;
      }
    }
    const std::size_t removed = at_most - left;
    free_head_ = free_head;
    len_ -= removed;
    return removed;
  }

  /// remove_where() for the collector's sweep: a record is dead when `marked[idx]` (an entry for
  /// every slot) is not its version. Every entry that is not zero must be the version of the
  /// record in its slot (the collector marks only keys it found records for), so that a marked
  /// slot is passed by without a look at the slot itself. No more than `at_most` records may be
  /// dead: the walk stops once that many are removed. `removing` sees each dead record before it
  /// ends; the record ends as RecordRelease<Record> says. Returns how many it removed.
  template <class Removing>
  std::size_t remove_unmarked(const std::uint32_t* marked, Removing&& removing,
                              std::size_t at_most) {
    // The slots are taken a group at a time by their marks alone: a group whose marks are all
    // set holds only live records and is passed by with no slot read (a large live heap is
    // mostly such groups, and its slots are far apart in memory); in a group none of whose marks
    // is set, each slot is removed unless vacant, with no count of removals per slot (the vacant
    // ones are counted instead); in any other group only the unmarked slots are read. The groups
    // lie inside one run of slots that follow each other in memory (the whole vector, or the
    // rest of one chunk); the slots after a run's last whole group are walked one by one.
    const auto count = static_cast<std::uint32_t>(count_);
    std::uint32_t free_head = free_head_;
    std::size_t left = at_most;  // removals still to come before the walk may stop
    std::uint32_t i = 1;
    while (left != 0 && i < count) {
      const std::uint32_t run_end = end_of_run(i, count);
      Slot* slot = &slot_at(i);
      for (; left != 0 && run_end - i >= kSweepGroup; i += kSweepGroup, slot += kSweepGroup) {
        // A group with no mark (the common one where most records die young) is told by one
        // test; only the others have their marks gathered.
        const bool none = none_marked(marked + i);
        const unsigned unmarked = none ? kWholeGroup : unmarked_in_group(marked + i);
        if (unmarked == 0) continue;
        if (unmarked == kWholeGroup) {
          // Each slot but the vacant ones is a removal: `left` gives each vacant slot back, and
          // the group's size is taken once (the unsigned sum comes out right whatever order).
#pragma GCC unroll 8
          for (std::uint32_t k = 0; k < kSweepGroup; ++k) {
            const std::uint32_t version = slot[k].version;
            if ((version & 1u) == 0) [[unlikely]] {
              ++left;
              continue;
            }
            remove_dead(slot[k], i + k, version, free_head, removing);
          }
          left -= kSweepGroup;
        } else {
          std::uint32_t removed = 0;
          for (unsigned bits = unmarked; bits != 0; bits &= bits - 1) {
            const auto k = static_cast<std::uint32_t>(__builtin_ctz(bits)) / 2;
            const std::uint32_t version = slot[k].version;
            if ((version & 1u) == 0) continue;
            remove_dead(slot[k], i + k, version, free_head, removing);
            ++removed;
          }
          left -= removed;
        }
      }
      for (; left != 0 && i < run_end; ++i, ++slot) {
        if (marked[i] != 0) continue;
        const std::uint32_t version = slot->version;
        if ((version & 1u) == 0) continue;
        remove_dead(*slot, i, version, free_head, removing);
        --left;
      }
    }
    const std::size_t removed = at_most - left;
    free_head_ = free_head;
    len_ -= removed;
    return removed;
  }

  /// Number of occupied slots.
  std::size_t len() const { return len_; }
  /// Number of slots, the sentinel and vacant slots included.
  std::size_t slot_count() const { return slots_.size(); }
  /// The slots in index order (a vector, or the chunks of a stable table).
  const Slots& slots() const { return slots_; }

  /// Calls f(key, record) for every occupied slot in slot order.
  template <class F>
  void for_each(F&& f) {
    for (std::uint32_t i = 1; i < slots_.size(); ++i) {
      Slot& slot = slot_at(i);
      if (slot.version & 1u) f(Key{i, slot.version}, *slot.record);
    }
  }
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t i = 1; i < slots_.size(); ++i) {
      const Slot& slot = slot_at(i);
      if (slot.version & 1u) f(Key{i, slot.version}, *slot.record);
    }
  }

  /// Rebuilds a table from stored slots (index order, sentinel included); the
  /// free list is rebuilt from the vacant slots so that the next insert takes
  /// the highest-indexed one, then the next lower. A vacant slot whose version
  /// is about to wrap stays retired, as remove() leaves it. Used by snapshot
  /// readers.
  static SlotMap from_slots(std::vector<Slot> slots) {
    SlotMap map;
    if (slots.empty()) slots.resize(1);
    slots[0] = Slot{};
    map.slots_ = Slots(std::move(slots));
    map.count_ = map.slots_.size();
    map.len_ = 0;
    map.free_head_ = 0;
    for (std::uint32_t i = 1; i < map.slots_.size(); ++i) {
      Slot& slot = map.slot_at(i);
      slot.next_free = 0;
      if (slot.version & 1u) {
        ++map.len_;
      } else {
        slot.record.reset();
        if (slot.version >= 0xFFFFFFFEu) continue;
        slot.next_free = map.free_head_;
        map.free_head_ = i;
      }
    }
    return map;
  }

 private:
  Slot& slot_at(std::size_t idx) {
    if constexpr (kStable) {
      return slots_[idx];
    } else {
      return slots_.data()[idx];
    }
  }
  const Slot& slot_at(std::size_t idx) const { return const_cast<SlotMap*>(this)->slot_at(idx); }

  // The end of the run of slots from `i` on that lie one after another in memory, below
  // `count`: the whole vector, or the rest of `i`'s chunk.
  [[gnu::always_inline]] static std::uint32_t end_of_run(std::uint32_t i, std::uint32_t count) {
    if constexpr (kStable) {
      constexpr std::uint32_t kChunk = std::uint32_t{1} << kChunkBits;
      return std::min<std::uint32_t>(count, (i | (kChunk - 1)) + 1);
    }
    return count;
  }
  // Slots the sweep takes at a time (remove_unmarked).
  static constexpr std::uint32_t kSweepGroup = 8;
  // Whether none of the kSweepGroup marks from `marks` on is set.
  [[gnu::always_inline]] static bool none_marked(const std::uint32_t* marks) {
    static_assert(kSweepGroup == 8);
    // Two marks to a word (the marks' bytes are only ever compared with zero).
    const auto word = [marks](std::size_t at) {
      std::uint64_t w;
      std::memcpy(&w, marks + at, sizeof(w));
      return w;
    };
    return (word(0) | word(2) | word(4) | word(6)) == 0;
  }
  // Which of the kSweepGroup marks from `marks` on are not set (zero): bit 2k for the k-th mark
  // (odd bits say nothing), kWholeGroup when none is set.
  static constexpr unsigned kWholeGroup = 0x5555;
  [[gnu::always_inline]] static unsigned unmarked_in_group(const std::uint32_t* marks) {
    static_assert(kSweepGroup == 8);
#if defined(__SSE2__)
    // The eight marks packed to sixteen bits each: saturation keeps a mark that is set away from
    // zero.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marks));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + 4));
    const __m128i packed = _mm_packs_epi32(low, high);
    const auto bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(packed, _mm_setzero_si128())));
    return bits & kWholeGroup;
#else
    unsigned bits = 0;
    for (std::uint32_t k = 0; k < kSweepGroup; ++k) bits |= (marks[k] == 0 ? 1u : 0u) << (2 * k);
    return bits;
#endif
  }
  // vacate() of the dead slot `idx` in a sweep, the free list's head in the sweep's local.
  template <class Removing>
  [[gnu::always_inline]] static void remove_dead(Slot& slot, std::uint32_t idx,
                                                 std::uint32_t version, std::uint32_t& free_head,
                                                 Removing& removing) {
    // An occupied slot holds its record.
    if (!slot.record.has_value()) __builtin_unreachable();
    removing(std::as_const(*slot.record));
    end_record(slot);
    slot.version = version + 1;  // odd -> even
    if (version + 1 < 0xFFFFFFFEu) [[likely]] {
      slot.next_free = free_head;
      free_head = idx;
    }
  }
  // Ends the record of a slot being vacated, leaving its optional empty: a new empty optional
  // takes the storage of a record that RecordRelease ends cheaply, and any other record ends
  // through its destructor, out of line.
  [[gnu::always_inline]] static void end_record(Slot& slot) {
    if (RecordRelease<Record>::end_cheaply(*slot.record)) [[likely]] {
      std::construct_at(&slot.record);
    } else {
      end_record_by_destructor(slot);
    }
  }
  [[gnu::noinline]] static void end_record_by_destructor(Slot& slot) { slot.record.reset(); }

  // Makes the record of a vacant slot, whose optional is empty (a removal resets it, a new slot
  // starts without one): the optional is made anew around the record, with no test for an old
  // record to destroy first.
  template <class... Args>
  static void make_record(Slot& slot, Args&&... args) {
    if (slot.record.has_value()) __builtin_unreachable();
    std::construct_at(&slot.record, std::in_place, std::forward<Args>(args)...);
  }

  // emplace() when no vacant slot is free: a new vacant slot at the end, at version 0, so that
  // taking it makes its first key's version 1.
  [[gnu::noinline]] Slot& append_slot() {
    Slot& slot = slots_.emplace_back();
    count_ = slots_.size();
    return slot;
  }

  // Destroys the record of an occupied slot and makes the slot vacant.
  void vacate(std::uint32_t idx) {
    Slot& slot = slot_at(idx);
    slot.record.reset();
    slot.version += 1;  // odd -> even
    --len_;
    // A slot whose version would wrap back to 1 is retired instead of reused,
    // so that no old key can ever match it again.
    if (slot.version < 0xFFFFFFFEu) {
      slot.next_free = free_head_;
      free_head_ = idx;
    }
  }

  Slots slots_;
  std::size_t count_ = 0;  // slots_.size()
  std::uint32_t free_head_ = 0;
  std::size_t len_ = 0;
};

}  // namespace quindle::runtime
