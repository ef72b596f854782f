// The running environment chain a dispatch loop keeps for a frame: the records of the frame's
// environment and of its parents, resolved once each, so that a slot access reads its environment
// without a lookup per level.
//
// Invariants:
// - Level `d` (held once `d < resolved`) is the record reached `d` parents up from `current`.
//   Parents never change once an environment is made, so the levels are a function of `current`.
// - The records stay valid while `current` lives: environments never move (their table is
//   chunked), only the collector removes one, and the parents of a live environment are reachable
//   from it. A chain is used only for the running environment of its frame, which the frame
//   keeps reachable; `follow` starts the chain over whenever that is another environment (a key
//   names one record for good: a removed record's keys stay stale).
// - In memory only and never stored: a copied chain holds nothing, its records being another
//   runtime's. A moved one keeps its levels (the records stay where they are).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/heap_key.hpp"

namespace quindle::runtime {

struct Environment;
struct Runtime;

/// Level `d` is kept in `records[d]`: a slot access, far more frequent than entering or leaving
/// a block, reads its level at a fixed place, and a block moves the few levels up or down. at()
/// and resolve() are defined with the environments (runtime/environment.hpp), as they look
/// records up.
struct EnvChain {
  static constexpr std::uint32_t kLevels = 8;
  EnvKey current;
  std::uint32_t resolved = 0;
  Environment* records[kLevels];
  // The key of the environment the last walk past the kept levels reached (a key's eight
  // bytes, read only by key_at() past the kept levels, after such a walk found it).
  std::uint64_t deep;
  // That walk: `deep_depth` levels up, where it reached `deep_record` (key `deep_key`), from
  // the level below the kept ones whose parent is `deep_base`. The levels above an environment
  // are a function of its parent's key (parents never change, a key names one record for good),
  // so the walk answers again while the deepest kept level's parent is `deep_base`; the record
  // stays valid as every level does (it is a parent of the running environment). The three are
  // set by the walk and read only once `deep_depth` names it, so that a new chain (one per
  // frame) sets `deep_depth` alone; the keys are kept as their eight bytes for that reason.
  std::uint64_t deep_base;
  std::uint64_t deep_key;
  Environment* deep_record;
  std::uint64_t deep_depth = 0;  // 0: no walk (a walk is at least kLevels up)

  EnvChain() noexcept {}
  EnvChain(const EnvChain&) noexcept {}
  EnvChain& operator=(const EnvChain&) noexcept {
    reset(EnvKey());
    return *this;
  }
  EnvChain(EnvChain&&) noexcept = default;
  EnvChain& operator=(EnvChain&&) noexcept = default;

  /// Starts over at `env`, nothing resolved.
  void reset(EnvKey env) {
    current = env;
    resolved = 0;
  }
  /// Whether the chain holds levels of the running environment `env`.
  [[gnu::always_inline]] bool holds(EnvKey env) const { return resolved != 0 && same_key(env, current); }
  /// Starts over at `env`, its record and its parent's (when not null) resolved: records that
  /// the call which made `env` found, and which are still the ones the chain would find.
  void seed(EnvKey env, Environment* record, Environment* parent) {
    current = env;
    records[0] = record;
    resolved = 1;
    if (parent != nullptr) {
      records[1] = parent;
      resolved = 2;
    }
  }
  /// Follows the running environment `env`: the chain starts over when it held another one.
  [[gnu::always_inline]] void follow(EnvKey env) {
    if (!same_key(env, current)) [[unlikely]]
      reset(env);
  }
  /// The running environment became `env`, a fresh child of `current`.
  void push(EnvKey env, Environment* record) {
    // Every level moves up one: the deepest held one falls out when every level is held.
    shift_levels(&records[1], &records[0]);
    records[0] = record;
    resolved = resolved < kLevels ? resolved + 1 : kLevels;
    current = env;
  }
  /// The running environment went from `from` back to `to`: one level down when `to` is the
  /// parent of `from` and the chain holds it, else the chain starts over.
  void pop(EnvKey from, EnvKey to);
  /// pop(current, to): the running environment, which the chain follows, is the one left.
  void pop_running(EnvKey to);
  /// Whether the chain holds level `depth`, `current` being the running environment: at() then
  /// answers held(depth), which is never null.
  [[gnu::always_inline]] bool holds_running_level(std::uint64_t depth) const {
    return depth < resolved;
  }
  /// Level `depth`, which the chain holds.
  [[gnu::always_inline]] Environment* held(std::uint64_t depth) const { return level(depth); }
  /// The environment `depth` parents up from `env` (the running one); null when a step fails,
  /// as find_direct_slot's walk fails.
  [[gnu::always_inline]] inline Environment* at(Runtime& runtime, EnvKey env, std::uint64_t depth);
  /// at() where the chain does not hold the level.
  [[gnu::noinline]] Environment* find(Runtime& runtime, EnvKey env, std::uint64_t depth);
  /// The key of the environment at() last found `depth` parents up: the parent of the one below.
  EnvKey key_at(std::uint64_t depth) const;

 private:
  // A key's eight bytes, and the key of eight bytes.
  static std::uint64_t bits_of(EnvKey key) {
    static_assert(sizeof(EnvKey) == sizeof(std::uint64_t));
    return std::bit_cast<std::uint64_t>(key);
  }
  static EnvKey key_of(std::uint64_t bits) { return std::bit_cast<EnvKey>(bits); }
  // The two keys' eight bytes compared at once.
  static bool same_key(EnvKey a, EnvKey b) { return bits_of(a) == bits_of(b); }
  // Levels [0, kLevels - 1) copied from `from` to `to`, one level apart in either direction:
  // every level is loaded into registers (two to a vector register) before any is stored, so
  // that the overlap needs no memmove and the levels take no round trip through memory, as a
  // copy through a local array does.
  [[gnu::always_inline]] static void shift_levels(Environment** to, Environment* const* from) {
    static_assert(kLevels == 8, "the copy below moves seven levels");
    using Pair = std::uint64_t __attribute__((vector_size(16)));
    static_assert(sizeof(Pair) == 2 * sizeof(Environment*));
    Pair first;
    Pair second;
    Pair third;
    Environment* last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&second, from + 2, sizeof second);
    std::memcpy(&third, from + 4, sizeof third);
    std::memcpy(&last, from + 6, sizeof last);
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + 2, &second, sizeof second);
    std::memcpy(to + 4, &third, sizeof third);
    std::memcpy(to + 6, &last, sizeof last);
  }
  // The slot of level `depth` (below kLevels).
  [[gnu::always_inline]] Environment*& level(std::uint64_t depth) { return records[depth]; }
  [[gnu::always_inline]] Environment* level(std::uint64_t depth) const { return records[depth]; }
  // at() past the resolved levels: each level up to `depth` (as many as are kept) resolved by
  // key, then the rest of the walk by key, unless the last such walk went as far from the same
  // deepest kept level (the loop bodies nested deeper than the kept levels read the function's
  // bindings this way at every step).
  [[gnu::noinline]] Environment* resolve(Runtime& runtime, std::uint64_t depth);
};

}  // namespace quindle::runtime
