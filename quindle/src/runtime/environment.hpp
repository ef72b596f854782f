// Environments and bindings: declaring, resolving (depth, slot) pairs,
// loading and storing by slot, name and global, the dead-zone and constant
// checks, mirroring of global bindings onto the global object, and naming
// anonymous closures.
//
// Name lookup order: the environment chain, then the globals environment
// (which holds only `globalThis`), then the global object's own properties.
// Slot access walks parents and indexes bindings by position: no hashing. In
// an environment holding hidden bindings a slot counts only the others: slots
// below the first hidden binding are their positions, the others are found by a
// scan from there that tests the first byte of each name. Sites
// that read by name keep a hint of where they found the binding last.
// Loads return copies; stores take ownership of the value.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/engine_error.hpp"
#include "runtime/env_chain.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime {

/// Hidden bindings: the compiler's temporaries (NUL + "quindle_pattern_",
/// "quindle_assign_" or "quindle_update_").
bool is_hidden_name_text(std::string_view name);
inline bool is_hidden_binding_name(std::string_view name) {
  // Every hidden name begins with a NUL, which no script name can.
  return !name.empty() && name.front() == '\0' && is_hidden_name_text(name);
}

/// Whether `size` bytes at two places are equal, read as one word of `Word`'s size.
template <class Word>
[[gnu::always_inline]] inline bool same_word(const char* a, const char* b) {
  Word left;
  Word right;
  std::memcpy(&left, a, sizeof(Word));
  std::memcpy(&right, b, sizeof(Word));
  return left == right;
}

/// Whether two binding names are equal. Names are short: compared eight bytes at a time here
/// rather than by a library call, the last word overlapping the one before it (hidden pattern
/// names are 18 or more bytes long); names under eight bytes in two overlapping words of half
/// or a quarter of that.
[[gnu::always_inline]] inline bool same_name_text(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (a.data() == b.data()) return true;
  const char* left = a.data();
  const char* right = b.data();
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (!same_word<std::uint64_t>(left + at, right + at)) return false;
    }
    return same_word<std::uint64_t>(left + size - 8, right + size - 8);
  }
  if (size >= 4) {
    return same_word<std::uint32_t>(left, right) &&
           same_word<std::uint32_t>(left + size - 4, right + size - 4);
  }
  if (size >= 2) {
    return same_word<std::uint16_t>(left, right) &&
           same_word<std::uint16_t>(left + size - 2, right + size - 2);
  }
  return size == 0 || left[0] == right[0];
}

/// Whether counted_value_bytes of a value of this kind is 0 whatever it holds: every kind but the
/// strings (and host functions, which hold their name) and BigInts. Read from the tag alone.
[[gnu::always_inline]] inline bool never_counts_bytes(ValueTag tag) {
  // The kinds that count bytes are the ones that own storage.
  return !detail::kStorageTags.owns[static_cast<std::uint8_t>(tag)];
}

/// Counts a hidden binding at `position` of the environment (the latest one appended, or one of
/// its bindings counted in order).
inline void note_hidden_binding(Environment& env, std::size_t position) {
  if (env.hidden_binding_count == 0) {
    env.first_hidden_position =
        static_cast<std::uint32_t>(std::min<std::size_t>(position, UINT32_MAX));
  }
  env.hidden_binding_count += 1;
}

/// Appends a binding whose name the environment does not hold yet (unaccounted). `made`, when
/// given, is the address of the cell: the binding remembers it, so that its first access needs
/// no lookup by key.
inline void append_binding(Environment& env, BindingName name, CellKey cell,
                           Cell* made = nullptr) {
  const bool hidden = is_hidden_binding_name(name.view());
  if (name.owns_text()) [[unlikely]]
    env.names_borrowed = false;
  const std::size_t size = env.bindings.size();
  if (size < env.bindings.capacity() && size + 1 < decltype(Environment::bindings)::kIndexFrom)
      [[likely]] {
    // Room for it, and still too few bindings for an index: nothing to grow or to index.
    env.bindings.append_new_in_room(std::move(name), cell);
  } else {
    // Block and loop environments declare several names one by one: grow in larger steps.
    if (size == env.bindings.capacity()) {
      env.bindings.reserve(std::max<std::size_t>(kInlineBindings, 2 * size));
    }
    env.bindings.append_new(std::move(name), cell);
  }
  if (made != nullptr) env.bindings.at(size).second.remember(made);
  if (hidden) note_hidden_binding(env, size);
}

/// declare_binding in the case that can neither collect nor fail: the name is bound already
/// (its cell is kept), or its new cell and the environment's growth fit the limits without a
/// collection. The binding's cell is stored in `declared` when given. False, having changed
/// nothing (`name` included), otherwise.
inline bool try_declare_named_binding(Runtime& runtime, Environment& env, BindingName& name,
                                      bool is_mutable, CellKey* declared = nullptr) {
  if (!env.bindings.empty()) {
    if (const BindingCell* existing = env.bindings.find(name.view())) {
      if (declared != nullptr) *declared = *existing;
      return true;
    }
  }
  const std::uint64_t added = kBindingEntryBytes + name.size();
  CellKey cell;
  Cell* made = try_allocate_binding_cell(runtime, env, is_mutable, added, cell);
  if (made == nullptr) return false;
  if (declared != nullptr) *declared = cell;
  append_binding(env, std::move(name), cell, made);
  return true;
}

/// Declares an uninitialized binding; a redeclaration keeps the existing cell.
base::Status declare_binding(Runtime& runtime, EnvKey env, std::string_view name, bool is_mutable);
/// declare_binding for a name owned by the runtime's program (an instruction operand or a
/// function's parameter names): the environment borrows the text instead of copying it. The
/// binding's cell (the existing one on a redeclaration) is stored in `declared` when given.
base::Status declare_program_binding(Runtime& runtime, EnvKey env, const std::string& name,
                                     bool is_mutable, CellKey* declared = nullptr);
/// try_declare_program_binding once the environment's record is found.
inline bool try_declare_program_binding(Runtime& runtime, Environment& env, const std::string& name,
                                        bool is_mutable) {
  BindingName borrowed = BindingName::borrowed(name);
  return try_declare_named_binding(runtime, env, borrowed, is_mutable);
}
/// declare_program_binding in the case try_declare_named_binding describes; false, having
/// changed nothing, otherwise.
inline bool try_declare_program_binding(Runtime& runtime, EnvKey env, const std::string& name,
                                        bool is_mutable) {
  Environment* record = runtime.envs.get(env);
  if (record == nullptr) return false;
  return try_declare_program_binding(runtime, *record, name, is_mutable);
}
/// The initialization of the binding `name` of `env` to `value` (what initializing a declared
/// name does: an unnamed closure takes the name, the cell takes the value and is re-accounted)
/// in the case that can neither collect nor fail, outside the globals environment (whose
/// bindings are mirrored on the global object). The value is moved into the cell. False, having
/// changed nothing, otherwise.
bool try_initialize_binding(Runtime& runtime, EnvKey env, std::string_view name, Value& value);
/// try_initialize_binding once the environment's record is found (not the globals environment).
bool try_initialize_binding_in(Runtime& runtime, Environment& env, std::string_view name,
                               Value& value);
/// try_initialize_binding_in that tries the binding at `position` first (0 for none, else 1 +
/// its place among the bindings): the one the search finds when it has the name, as names are
/// unique in an environment.
bool try_initialize_binding_at(Runtime& runtime, Environment& env, std::uint32_t position,
                               std::string_view name, Value& value);
/// try_initialize_binding_in once the binding's cell is found (null: its key names no cell).
bool try_initialize_found_cell(Runtime& runtime, Cell* cell, std::string_view name, Value& value);
/// try_initialize_found_cell for a cell that may be initialized, with a value that may name a
/// closure or change the cell's counted bytes.
bool initialize_cell_in_place(Runtime& runtime, Cell& cell, std::string_view name, Value& value);
/// Writes `value` into a cell that may take it (fresh, or mutable): most values bound are
/// numbers, booleans or undefined over a fresh cell, with nothing to name and no counted bytes
/// on either side, so nothing to charge; every other write goes through initialize_cell_in_place.
[[gnu::always_inline]] inline bool initialize_cell(Runtime& runtime, Cell& cell,
                                                   std::string_view name, Value& value) {
  if (value.tag() != ValueTag::Closure && never_counts_bytes(value.tag()) &&
      never_counts_bytes(cell.value.tag())) {
    cell.value = std::move(value);
    cell.initialized = true;
    return true;
  }
  return initialize_cell_in_place(runtime, cell, name, value);
}
/// try_initialize_binding_at with its most common case inline: the binding at `position` (the
/// one declared last where there is none), initialized with a value that neither names a
/// closure nor owns counted bytes, over a cell whose value owns none either (nothing to name and
/// nothing to charge).
[[gnu::always_inline]] inline bool try_initialize_latest_binding(Runtime& runtime, Environment& env,
                                                                 std::uint32_t position,
                                                                 std::string_view name,
                                                                 Value& value);
/// Binds `this` to the cell in a call's environment (unaccounted: the caller charges it).
void bind_this(Environment& env, CellKey cell);
/// The environment reached `depth` parents up and the cell of `slot` there.
base::Result<std::pair<EnvKey, CellKey>> resolve_slot(const Runtime& runtime, EnvKey env,
                                                      std::uint64_t depth, std::uint64_t slot);
/// The name of a slot binding, or "<slot N>" (for messages only).
std::string slot_binding_name(const Runtime& runtime, EnvKey env, std::uint64_t depth,
                              std::uint64_t slot);

base::Result<Value> load_slot(Runtime& runtime, EnvKey env, std::uint64_t depth,
                              std::uint64_t slot);
base::Result<Value> load_name(Runtime& runtime, EnvKey env, std::string_view name);
/// The `this` a closure made in `env` captures: what load_name(env, "this") gives, or
/// undefined where that fails.
Value load_closure_this(Runtime& runtime, EnvKey env);
/// load_closure_this once the walk reached `record` and found no `this` there or below: the rest
/// of the walk, from its parent, then the global lookup. Null `record`: the walk failed to reach
/// the next record, and only the global lookup is left.
Value load_closure_this_above(Runtime& runtime, const Environment* record);

/// Whether a binding name is `this`.
[[gnu::always_inline]] inline bool is_this_name(std::string_view name) {
  return name.size() == 4 && same_word<std::uint32_t>(name.data(), "this");
}

/// The binding `this` of an environment, if it holds one: what bindings.find("this") gives.
/// A call binds `this` first in its fresh environment, so the search starts there; names are
/// unique in an environment, so any order finds the same entry.
[[gnu::always_inline]] inline const BindingCell* find_this_binding(const Environment& env) {
  const std::size_t size = env.bindings.size();
  if (size == 0) return nullptr;
  if (is_this_name(env.bindings.at(0).first.view())) return &env.bindings.at(0).second;
  if (size >= decltype(Environment::bindings)::kIndexFrom) {
    return env.bindings.find(std::string_view("this", 4));
  }
  for (std::size_t i = 1; i < size; ++i) {
    const auto& entry = env.bindings.at(i);
    if (is_this_name(entry.first.view())) return &entry.second;
  }
  return nullptr;
}
base::Result<Value> load_global(Runtime& runtime, std::string_view name);
/// The global object held by the `globalThis` binding, if any.
std::optional<ObjectKey> load_global_object(const Runtime& runtime);
/// A copy of the global object's own property of that name, if any.
std::optional<Value> lookup_global_binding(const Runtime& runtime, std::string_view name);

base::Status store_slot(Runtime& runtime, EnvKey env, std::uint64_t depth, std::uint64_t slot,
                        Value value);
base::Status store_name(Runtime& runtime, EnvKey env, std::string_view name, Value value);
base::Status store_global(Runtime& runtime, std::string_view name, Value value);
/// Inserts or replaces a property of the global object (re-accounted).
base::Status set_global_object_property(Runtime& runtime, std::string_view name, Value value);
base::Status define_global_binding(Runtime& runtime, std::string_view name, Value value);
/// The name an unnamed closure bound to `name` takes: names the engine makes up for its own
/// bindings begin with a NUL and never reach a script, so such a closure is named "" for good.
inline std::string_view closure_name_for(std::string_view name) {
  return !name.empty() && name.front() == '\0' ? std::string_view() : name;
}
/// Gives an unnamed closure the name (accounted); other values are unaffected.
base::Status name_anonymous_closure(Runtime& runtime, const Value& value, std::string_view name);

/// Writes a cell's value and re-accounts it (no checks).
base::Status write_cell(Runtime& runtime, CellKey cell, Value value);

/// The position of the binding named `name` in the environment, or -1: what
/// `bindings.position_of` gives, with the short names of small environments compared in place.
std::ptrdiff_t binding_position(const Environment& env, std::string_view name);

/// The position of binding `slot` in an environment holding hidden bindings: the slot counts
/// only the bindings that are not hidden. SIZE_MAX past the last one.
std::size_t visible_slot_position(const Environment& env, std::uint64_t slot);

/// A binding cell reached without anything to word: the environment `depth` parents up, and
/// the cell of `slot` there (the position itself when that environment has no hidden bindings).
/// `cell` is null when any step fails; load_slot and store_slot word those failures.
/// The pointer is valid until the next allocation.
struct DirectSlot {
  Cell* cell = nullptr;
  CellKey key;
  EnvKey env;
};
/// The cell a binding holds: the address it remembers, else its key looked up (and remembered).
/// Null when the key names no cell.
[[gnu::always_inline]] inline Cell* binding_cell(Runtime& runtime, const BindingCell& binding) {
  if (Cell* cell = binding.cell()) [[likely]]
    return cell;
  return binding.remember(runtime.cells.get(binding.key()));
}

/// The bytes a new binding of `name` adds to the totals: its cell and its entry in the
/// environment (what try_allocate_binding_cell charges for it), in one record.
inline std::uint64_t declared_binding_bytes(std::string_view name) {
  return kCellRecordBytes + kBindingEntryBytes + name.size();
}

/// try_declare_program_binding that answers the binding's cell as well: the new one, or the
/// existing binding's on a redeclaration (null when its key names no cell). A new binding adds
/// declared_binding_bytes(name) in one record to the totals. False, having changed nothing,
/// where try_declare_program_binding fails.
[[gnu::always_inline]] inline bool try_declare_program_cell(Runtime& runtime, Environment& env,
                                                            const std::string& name,
                                                            bool is_mutable, Cell*& cell) {
  if (!env.bindings.empty()) {
    if (const BindingCell* existing = env.bindings.find(name)) {
      cell = binding_cell(runtime, *existing);
      return true;
    }
  }
  CellKey key;
  Cell* made =
      try_allocate_binding_cell(runtime, env, is_mutable, kBindingEntryBytes + name.size(), key);
  if (made == nullptr) return false;
  append_binding(env, BindingName::borrowed(name), key, made);
  cell = made;
  return true;
}

/// try_declare_program_binding in an environment known to hold no binding of `name` (one just
/// made, declaring names no two of which are the same): the search for an existing binding,
/// which would find none, is left out. False, having changed nothing, where
/// try_declare_program_binding fails.
[[gnu::always_inline]] inline bool try_declare_new_program_binding(Runtime& runtime,
                                                                   Environment& env,
                                                                   const std::string& name,
                                                                   bool is_mutable) {
  CellKey key;
  Cell* made =
      try_allocate_binding_cell(runtime, env, is_mutable, kBindingEntryBytes + name.size(), key);
  if (made == nullptr) return false;
  append_binding(env, BindingName::borrowed(name), key, made);
  return true;
}

/// The cell of `slot` in the environment `record`, whose key is `env`: the last step of
/// find_direct_slot and find_chain_slot.
[[gnu::always_inline]] inline DirectSlot slot_in_environment(Runtime& runtime,
                                                             const Environment& record, EnvKey env,
                                                             std::uint64_t slot) {
  // The bindings before the first hidden one are all visible: their slots are their positions.
  const std::size_t position =
      record.hidden_binding_count == 0 || slot < record.first_hidden_position
          ? static_cast<std::size_t>(slot)
          : visible_slot_position(record, slot);
  if (position >= record.bindings.size()) return {};
  const BindingCell& binding = record.bindings.at(position).second;
  return DirectSlot{binding_cell(runtime, binding), binding.key(), env};
}

[[gnu::always_inline]] inline DirectSlot find_direct_slot(Runtime& runtime, EnvKey env,
                                                          std::uint64_t depth, std::uint64_t slot) {
  for (std::uint64_t i = 0; i < depth; ++i) {
    const Environment* record = runtime.envs.get(env);
    if (record == nullptr || !record->parent.present()) return {};
    env = record->parent;
  }
  const Environment* record = runtime.envs.get(env);
  if (record == nullptr) return {};
  return slot_in_environment(runtime, *record, env, slot);
}

inline void EnvChain::pop(EnvKey from, EnvKey to) {
  if (same_key(from, current)) {
    pop_running(to);
    return;
  }
  reset(to);
}

inline void EnvChain::pop_running(EnvKey to) {
  if (resolved >= 2 && same_key(to, level(0)->parent)) {
    resolved -= 1;
    shift_levels(&records[0], &records[1]);
    current = to;
    return;
  }
  reset(to);
}

[[gnu::always_inline]] inline Environment* EnvChain::at(Runtime& runtime, EnvKey env,
                                                        std::uint64_t depth) {
  follow(env);
  if (depth < resolved) [[likely]] {
    return level(depth);
  }
  if (depth == 0) {
    // The running environment itself, first used since the chain started over.
    Environment* record = runtime.envs.get(current);
    if (record != nullptr) {
      records[0] = record;
      resolved = 1;
    }
    return record;
  }
  // A level past the kept ones that the last walk reached from the same deepest kept level, as
  // resolve() answers it, without the call: loop bodies nested deeper than the kept levels read
  // the function's bindings this way at every step.
  if (depth == deep_depth && resolved == kLevels) {
    const EnvKey base = level(kLevels - 1)->parent;
    if (base.present() && bits_of(base) == deep_base) {
      deep = deep_key;
      return deep_record;
    }
  }
  return resolve(runtime, depth);
}

inline EnvKey EnvChain::key_at(std::uint64_t depth) const {
  if (depth == 0) return current;
  if (depth >= kLevels) return key_of(deep);
  return level(depth - 1)->parent;
}

bool try_initialize_latest_binding(Runtime& runtime, Environment& env, std::uint32_t position,
                                   std::string_view name, Value& value) {
  const std::size_t size = env.bindings.size();
  if (size != 0) {
    // Names are unique in an environment: the binding at the code's position for the name (0:
    // none, else 1 + its place), or else the latest one, when it has the name, is the one a
    // search finds. (Names declared together at a body's start are initialized in their order,
    // each before the latest.)
    const std::size_t at = position - std::size_t{1} < size ? position - std::size_t{1} : size - 1;
    const auto& entry = env.bindings.at(at);
    if (same_name_text(entry.first.view(), name)) {
      Cell* cell = binding_cell(runtime, entry.second);
      if (cell != nullptr && !cell->initialized)
        return initialize_cell(runtime, *cell, name, value);
      return try_initialize_found_cell(runtime, cell, name, value);
    }
  }
  return try_initialize_binding_at(runtime, env, position, name, value);
}

/// find_direct_slot through a chain that follows the running environment `env` (the chain's
/// `current`: the dispatch loop keeps it so at every step, so that no key is compared here).
[[gnu::always_inline]] inline DirectSlot find_chain_slot(Runtime& runtime, EnvChain& chain,
                                                         EnvKey env, std::uint64_t depth,
                                                         std::uint64_t slot) {
  assert(chain.current == env);
  // A held level needs no null test: only a level found anew can be missing.
  const Environment* record;
  if (chain.holds_running_level(depth)) [[likely]] {
    record = chain.held(depth);
  } else {
    record = chain.find(runtime, env, depth);
    if (record == nullptr) return {};
  }
  return slot_in_environment(runtime, *record, chain.key_at(depth), slot);
}

/// load_closure_this(runtime, env) for the running environment `env`, whose chain the dispatch
/// loop keeps: the levels the chain holds (or resolves, keeping them) are read without a lookup
/// by key. A level the chain cannot reach is one the walk by key cannot reach either (a record
/// missing or no parent), where that walk goes on to the global lookup; past the levels a chain
/// keeps, the walk goes on by key.
[[gnu::always_inline]] inline Value load_closure_this(Runtime& runtime, EnvChain& chain,
                                                      EnvKey env) {
  const Environment* record = nullptr;
  for (std::uint64_t depth = 0; depth < EnvChain::kLevels; ++depth) {
    record = chain.at(runtime, env, depth);
    if (record == nullptr) break;
    if (const BindingCell* binding = find_this_binding(*record)) {
      const Cell* held = binding_cell(runtime, *binding);
      return held != nullptr && held->initialized ? held->value : Value();
    }
  }
  return load_closure_this_above(runtime, record);
}

/// What load_name(env, name) gives when it succeeds, found first where the site found the name
/// last (the hint is checked, and kept up to date); null where load_name fails, which then
/// words the failure. The pointer is valid until the next allocation.
const Value* find_name_value_at_site(Runtime& runtime, EnvKey env, std::string_view name,
                                     const CodeSite& site);
/// find_name_value_at_site past the hint's most common answer (the running environment holds the
/// name where the hint says): a hint further up, or the whole search.
const Value* find_name_value_past_hint(Runtime& runtime, EnvChain& chain, EnvKey env,
                                       std::string_view name, const CodeSite& site,
                                       std::uint32_t hint);
/// The hint's most common answer for find_name_value_at_site: the cell of the binding of the
/// running environment `env` (which the chain follows) at the position a hint of depth 0 names,
/// when that binding has the name. Null otherwise: find_name_value_past_hint answers then.
[[gnu::always_inline]] inline const Cell* cell_at_running_hint(Runtime& runtime, EnvChain& chain,
                                                              EnvKey env, std::string_view name,
                                                              std::uint32_t hint) {
  if (hint <= kNameHintPositionMask) [[likely]] {
    if (const Environment* record = chain.at(runtime, env, 0)) {
      if (hint < record->bindings.size()) {
        const auto& entry = record->bindings.at(hint);
        if (same_name_text(entry.first.view(), name)) return binding_cell(runtime, entry.second);
      }
    }
  }
  return nullptr;
}
/// find_name_value_at_site for the environment `env` through a chain that follows it, whose
/// levels stand for the records a walk by key reaches. A hint for the running environment is
/// answered inline: a hint of depth 0 is the binding's position itself.
[[gnu::always_inline]] inline const Value* find_name_value_at_site(Runtime& runtime,
                                                                   EnvChain& chain, EnvKey env,
                                                                   std::string_view name,
                                                                   const CodeSite& site) {
  const std::uint32_t hint = runtime.name_site_hints.get(site);
  if (const Cell* cell = cell_at_running_hint(runtime, chain, env, name, hint)) [[likely]] {
    return cell->initialized ? &cell->value : nullptr;
  }
  return find_name_value_past_hint(runtime, chain, env, name, site, hint);
}

/// The hint of a LoadGlobal site whose name was found among the globals bindings, or could not
/// be noted: such a site reads by name (load_global) without noting again.
inline constexpr std::uint32_t kGlobalReadByName = CodeSiteHints::kNoHint - 1;

/// What load_global gives for the name a LoadGlobal at `site` reads, read where the site found
/// it before: the global object's property (a builtin global: Math, JSON, Object) at the hinted
/// position, while the hint holds (the globals bindings as many as then, so the name is still
/// absent from them; the same globals record and globalThis cell; the global object still holds
/// plain properties, the name at that position). Null otherwise: global_value_for_site then
/// searches by name, and notes the site again.
const Value* global_value_at_site(Runtime& runtime, std::string_view name, const CodeSite& site);
/// The value load_global gives for the LoadGlobal at `site`, in place (valid until the next
/// allocation): global_value_at_site where the hint holds, else the search by name, which leaves
/// the hint pointing where the name was found. Null where load_global fails (it words why).
const Value* global_value_for_site(Runtime& runtime, std::string_view name, const CodeSite& site);

}  // namespace quindle::runtime
