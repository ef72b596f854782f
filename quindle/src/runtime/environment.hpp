// Environments and bindings: declaring, resolving (depth, slot) pairs,
// loading and storing by slot, name and global, the dead-zone and constant
// checks, mirroring of global bindings onto the global object, and naming
// anonymous closures.
//
// Name lookup order: the environment chain, then the globals environment
// (which holds only `globalThis`), then the global object's own properties.
// Slot access walks parents and indexes bindings by position: no hashing. In
// an environment holding hidden bindings a slot counts only the others, so the
// position is found by a scan that tests the first byte of each name. Sites
// that read by name keep a hint of where they found the binding last.
// Loads return copies; stores take ownership of the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::runtime {

/// Hidden bindings: the compiler's temporaries (NUL + "quindle_pattern_",
/// "quindle_assign_" or "quindle_update_").
bool is_hidden_binding_name(std::string_view name);

/// Declares an uninitialized binding; a redeclaration keeps the existing cell.
base::Status declare_binding(Runtime& runtime, EnvKey env, std::string_view name, bool is_mutable);
/// declare_binding for a name owned by the runtime's program (an instruction operand or a
/// function's parameter names): the environment borrows the text instead of copying it. The
/// binding's cell (the existing one on a redeclaration) is stored in `declared` when given.
base::Status declare_program_binding(Runtime& runtime, EnvKey env, const std::string& name,
                                     bool is_mutable, CellKey* declared = nullptr);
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
[[gnu::always_inline]] inline DirectSlot find_direct_slot(Runtime& runtime, EnvKey env,
                                                          std::uint64_t depth, std::uint64_t slot) {
  for (std::uint64_t i = 0; i < depth; ++i) {
    const Environment* record = runtime.envs.get(env);
    if (record == nullptr || !record->parent.present()) return {};
    env = record->parent;
  }
  const Environment* record = runtime.envs.get(env);
  if (record == nullptr) return {};
  const std::size_t position = record->hidden_binding_count == 0
                                   ? static_cast<std::size_t>(slot)
                                   : visible_slot_position(*record, slot);
  if (position >= record->bindings.size()) return {};
  const CellKey key = record->bindings.at(position).second;
  return DirectSlot{runtime.cells.get(key), key, env};
}

/// What load_name(env, name) gives when it succeeds, found first where the site found the name
/// last (the hint is checked, and kept up to date); null where load_name fails, which then
/// words the failure. The pointer is valid until the next allocation.
const Value* find_name_value_at_site(Runtime& runtime, EnvKey env, std::string_view name,
                                     const CodeSite& site);

}  // namespace quindle::runtime
