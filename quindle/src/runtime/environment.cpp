// Environments and bindings.
#include "runtime/environment.hpp"

#include <algorithm>
#include <cstring>

#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"

namespace quindle::runtime {

namespace {

using Bindings = decltype(Environment::bindings);

constexpr std::string_view kEnvironmentMissing = "environment missing";
constexpr std::string_view kCellMissing = "binding cell missing";
constexpr std::string_view kGlobalObjectMissing = "global object missing";
constexpr std::string_view kClosureMissing = "closure missing";
constexpr std::string_view kGlobalThis = "globalThis";

std::string quoted_message(std::string_view prefix, std::string_view name,
                           std::string_view suffix) {
  std::string text(prefix);
  text += '`';
  text += name;
  text += '`';
  text += suffix;
  return text;
}

base::EngineError dead_zone_error(std::string_view name) {
  return base::runtime_error(
      quoted_message("ReferenceError: ", name, " accessed before initialization"));
}
base::EngineError constant_error(std::string_view name) {
  return base::runtime_error(
      quoted_message("TypeError: assignment to constant variable ", name, ""));
}
base::EngineError not_defined_error(std::string_view name) {
  return base::runtime_error(quoted_message("ReferenceError: ", name, " is not defined"));
}

// The position of the `slot`-th visible binding, or the raw position.
std::optional<std::size_t> slot_position(const Environment& env, std::uint64_t slot,
                                         bool visible_only) {
  const std::size_t position =
      visible_only ? visible_slot_position(env, slot) : static_cast<std::size_t>(slot);
  if (position < env.bindings.size()) return position;
  return std::nullopt;
}

// Environment reached `depth` parents up, or none.
std::optional<EnvKey> walk_up(const Runtime& runtime, EnvKey env, std::uint64_t depth) {
  EnvKey current = env;
  for (std::uint64_t i = 0; i < depth; ++i) {
    const Environment* record = runtime.envs.get(current);
    if (record == nullptr || !record->parent.present()) return std::nullopt;
    current = record->parent;
  }
  return current;
}

base::Result<const Cell*> checked_cell_for_load(const Runtime& runtime, CellKey key,
                                                std::string_view name) {
  const Cell* cell = runtime.cells.get(key);
  if (cell == nullptr) return base::runtime_error(kCellMissing);
  if (!cell->initialized) return dead_zone_error(name);
  return cell;
}

base::Status check_cell_for_store(const Runtime& runtime, CellKey key, std::string_view name) {
  const Cell* cell = runtime.cells.get(key);
  if (cell == nullptr) return base::runtime_error(kCellMissing);
  if (!cell->initialized) return dead_zone_error(name);
  if (!cell->is_mutable) return constant_error(name);
  return {};
}

// The cell bound to `name` along the chain from `env`, if any.
std::optional<CellKey> find_in_chain(const Runtime& runtime, EnvKey env, std::string_view name) {
  EnvKey current = env;
  while (true) {
    const Environment* record = runtime.envs.get(current);
    if (record == nullptr) return std::nullopt;
    if (const std::ptrdiff_t position = binding_position(*record, name); position >= 0) {
      return record->bindings.at(static_cast<std::size_t>(position)).second;
    }
    if (!record->parent.present()) return std::nullopt;
    current = record->parent;
  }
}

std::optional<CellKey> find_in_globals(const Runtime& runtime, std::string_view name) {
  const Environment* globals = runtime.envs.get(runtime.globals);
  if (globals == nullptr) return std::nullopt;
  const BindingCell* cell = globals->bindings.find(name);
  return cell ? std::optional<CellKey>(*cell) : std::nullopt;
}

// Mirrors a globals binding's new value onto the global object.
base::Status mirror_global(Runtime& runtime, std::string_view name, CellKey cell_key) {
  const Cell* cell = runtime.cells.get(cell_key);
  if (cell == nullptr) return base::runtime_error(kCellMissing);
  return set_global_object_property(runtime, name, cell->value);
}

// The hint of a global read of `name` (a few names share each).
GlobalReadHint& global_read_hint(Runtime& runtime, std::string_view name) {
  const std::size_t first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  return runtime.global_read_hints[(name.size() * 31 + first) % kGlobalReadHints];
}

// The global object's property that a read of `name` finds where the hint says, when the hint
// still holds: `name` is still absent from the globals bindings, globalThis is still where it
// was among them and holds an object with plain properties, and `name` is at the hinted
// position there. Null otherwise. The same value as the lookup by name: globals bindings are
// searched first, then the global object that globalThis holds.
const Value* global_property_at_hint(const Runtime& runtime, const Environment& globals,
                                     const GlobalReadHint& hint, std::string_view name) {
  if (hint.globals_size != globals.bindings.size() || hint.name.empty() || hint.name != name ||
      hint.this_position >= globals.bindings.size()) {
    return nullptr;
  }
  const auto& this_binding = globals.bindings.at(hint.this_position);
  if (this_binding.first.view() != kGlobalThis) return nullptr;
  const Cell* cell = runtime.cells.get(this_binding.second);
  if (cell == nullptr || !cell->value.is_object()) return nullptr;
  const HeapObject* object = runtime.objects.get(cell->value.as_object());
  if (object == nullptr) return nullptr;
  const auto* plain = std::get_if<PlainProperties>(&object->properties);
  if (plain == nullptr || hint.position >= plain->size()) return nullptr;
  const auto& entry = plain->at(hint.position);
  return entry.first == name ? &entry.second : nullptr;
}

// lookup_global_binding of a name absent from the globals bindings, noting where it was found.
std::optional<Value> lookup_global_binding_noting(Runtime& runtime, const Environment& globals,
                                                  std::string_view name) {
  const std::ptrdiff_t this_position = globals.bindings.position_of(kGlobalThis);
  if (this_position < 0) return std::nullopt;
  const Cell* cell = runtime.cells.get(globals.bindings.at(this_position).second);
  if (cell == nullptr || !cell->value.is_object()) return std::nullopt;
  const HeapObject* object = runtime.objects.get(cell->value.as_object());
  if (object == nullptr) return std::nullopt;
  const auto* plain = std::get_if<PlainProperties>(&object->properties);
  if (plain == nullptr) {
    const Value* value = find_object_property(object->properties, name);
    if (value == nullptr) return std::nullopt;
    return *value;
  }
  const std::ptrdiff_t position = plain->position_of(name);
  if (position < 0) return std::nullopt;
  GlobalReadHint& hint = global_read_hint(runtime, name);
  hint.name.assign(name);
  hint.globals_size = globals.bindings.size();
  hint.this_position = static_cast<std::uint32_t>(this_position);
  hint.position = static_cast<std::uint32_t>(position);
  return plain->at(static_cast<std::size_t>(position)).second;
}

base::Result<Value> load_global_steps(Runtime& runtime, std::string_view name) {
  const Environment* globals = runtime.envs.get(runtime.globals);
  if (globals != nullptr) {
    // A builtin global read again (Math, JSON, Infinity): its property, looked for where it was
    // found before, without hashing the name twice.
    if (const Value* value =
            global_property_at_hint(runtime, *globals, global_read_hint(runtime, name), name)) {
      return *value;
    }
  }
  if (auto cell = find_in_globals(runtime, name)) {
    auto checked = checked_cell_for_load(runtime, *cell, name);
    if (!checked) return std::move(checked).error();
    return (*checked)->value;
  }
  if (globals != nullptr) {
    if (auto value = lookup_global_binding_noting(runtime, *globals, name)) {
      return std::move(*value);
    }
    return not_defined_error(name);
  }
  if (auto value = lookup_global_binding(runtime, name)) return std::move(*value);
  return not_defined_error(name);
}

}  // namespace

std::ptrdiff_t binding_position(const Environment& env, std::string_view name) {
  const std::size_t size = env.bindings.size();
  // Names are distinct in an environment, so any search order finds the same position.
  if (size >= Bindings::kIndexFrom) return env.bindings.position_of(name);
  if (size == 0) return -1;
  // The name declared last is tried first: a binding is most often initialized or read right
  // after its declaration.
  if (same_name_text(env.bindings.at(size - 1).first.view(), name)) {
    return static_cast<std::ptrdiff_t>(size - 1);
  }
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (same_name_text(env.bindings.at(i).first.view(), name)) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

std::size_t visible_slot_position(const Environment& env, std::uint64_t slot) {
  const std::size_t size = env.bindings.size();
  // The bindings before the first hidden one are all visible.
  const std::size_t first_hidden = env.hidden_binding_count == 0 ? size : env.first_hidden_position;
  if (slot < first_hidden) return slot < size ? static_cast<std::size_t>(slot) : SIZE_MAX;
  std::uint64_t seen = first_hidden;
  for (std::size_t i = first_hidden; i < size; ++i) {
    const std::string_view name = env.bindings.at(i).first.view();
    if (is_hidden_binding_name(name)) continue;
    if (seen == slot) return i;
    ++seen;
  }
  return SIZE_MAX;
}

bool is_hidden_name_text(std::string_view name) {
  using namespace std::string_view_literals;
  return name.starts_with("\0quindle_pattern_"sv) || name.starts_with("\0quindle_assign_"sv) ||
         name.starts_with("\0quindle_update_"sv);
}

base::Status write_cell(Runtime& runtime, CellKey key, Value value) {
  Cell* cell = runtime.cells.get(key);
  if (cell == nullptr) return base::runtime_error(kCellMissing);
  const std::uint64_t removed = estimate_value_bytes(cell->value);
  const std::uint64_t added = estimate_value_bytes(value);
  cell->value = std::move(value);
  // Neither value owns counted bytes: the adjuster would leave every figure as it is.
  if (removed == 0 && added == 0) return {};
  return adjust_cell_accounting(runtime, key, removed, added);
}

namespace {

base::Status declare_named_binding(Runtime& runtime, EnvKey env, BindingName name, bool is_mutable,
                                   CellKey* declared = nullptr) {
  Environment* record = runtime.envs.get(env);
  if (record == nullptr) return base::runtime_error(kEnvironmentMissing);
  if (try_declare_named_binding(runtime, *record, name, is_mutable, declared)) return {};
  const std::uint64_t added = kBindingEntryBytes + name.size();
  auto cell = allocate_cell(runtime, Value(), is_mutable, false);
  if (!cell) return std::move(cell).error();
  if (declared != nullptr) *declared = *cell;
  record = runtime.envs.get(env);
  if (record == nullptr) return base::runtime_error(kEnvironmentMissing);
  append_binding(*record, std::move(name), *cell);
  return adjust_environment_accounting(runtime, env, added);
}


// Gives an unnamed closure `name` (what closure_name_for gives), made in place from the view,
// where its growth is known to fit without a collection and the closure's total not to wrap:
// what try_adjust_without_collection does with that growth is these three additions, none where
// it is 0.
[[gnu::always_inline]] inline void give_fitting_name(Runtime& runtime, Closure& closure,
                                                     std::string_view name) {
  const std::uint64_t grown = name.size();
  closure.name.emplace(name);
  if (grown != 0) {
    closure.accounted_bytes += grown;
    runtime.heap_bytes_in_use += grown;
    saturating_add(runtime.bytes_since_gc, grown);
  }
}

}  // namespace

// try_initialize_binding once the binding's cell is found, for the values that may name a closure
// or change the cell's counted bytes.
[[gnu::noinline]] bool initialize_cell_in_place(Runtime& runtime, Cell& cell_record,
                                                std::string_view name, Value& value) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // The most common case first, a closure over a cell whose value owns no counted bytes (a
  // `const f = () => ...`): a closure value counts none either, so the cell's accounting stays,
  // and the one charge is the name an unnamed closure takes (what the steps below give then).
  if (value.tag() == ValueTag::Closure && never_counts_bytes(cell_record.value.tag())) {
    static_assert(!detail::kStorageTags.owns[static_cast<std::uint8_t>(ValueTag::Closure)]);
    Closure* closure = runtime.closures.get(value.as_closure());
    if (closure == nullptr) return false;
    if (!closure->name) {
      const std::string_view closure_name = closure_name_for(name);
      const std::uint64_t grown = closure_name.size();
      if (closure->accounted_bytes > kMax - grown) return false;
      if (grown != 0 && !fits_without_collection(runtime, grown, 0)) return false;
      give_fitting_name(runtime, *closure, closure_name);
    }
    cell_record.value = std::move(value);
    cell_record.initialized = true;
    return true;
  }
  // Next, any other value over such a cell (a text bound by `const k = keys[i]`): nothing to name,
  // nothing removed, and the cell grows by the value's counted bytes; the fit checked once, the
  // growth added to the totals as the adjuster adds it.
  if (value.tag() != ValueTag::Closure && never_counts_bytes(cell_record.value.tag())) {
    const std::uint64_t added = counted_value_bytes(value);
    if (cell_record.accounted_bytes > kMax - added) return false;
    if (added != 0 && !fits_without_collection(runtime, added, 0)) return false;
    cell_record.value = std::move(value);
    cell_record.initialized = true;
    if (added != 0) {
      saturating_add(runtime.bytes_since_gc, added);
      runtime.heap_bytes_in_use += added;
      cell_record.accounted_bytes += added;
    }
    return true;
  }
  Cell* cell = &cell_record;
  Closure* unnamed = nullptr;
  std::string_view closure_name;
  if (value.is_closure()) {
    unnamed = runtime.closures.get(value.as_closure());
    if (unnamed == nullptr) return false;
    if (unnamed->name) {
      unnamed = nullptr;
    } else {
      closure_name = closure_name_for(name);
      if (unnamed->accounted_bytes > kMax - closure_name.size()) return false;
    }
  }
  const std::uint64_t removed = counted_value_bytes(cell->value);
  const std::uint64_t added = counted_value_bytes(value);
  if (cell->accounted_bytes < removed || cell->accounted_bytes - removed > kMax - added) {
    return false;
  }
  // The closure's growth, then the cell's: both must fit, the second after the first.
  const std::uint64_t growth = added > removed ? added - removed : 0;
  if (growth > kMax - closure_name.size()) return false;
  const std::uint64_t charged = closure_name.size() + growth;
  if (charged != 0 && !fits_without_collection(runtime, charged, 0)) return false;
  // The check above covered the name's growth and the cell's together.
  if (unnamed != nullptr) give_fitting_name(runtime, *unnamed, closure_name);
  cell->value = std::move(value);
  cell->initialized = true;
  if (removed != 0 || added != 0) {
    try_adjust_without_collection(runtime, cell->accounted_bytes, removed, added);
  }
  return true;
}

Environment* EnvChain::find(Runtime& runtime, EnvKey env, std::uint64_t depth) {
  return at(runtime, env, depth);
}

Environment* EnvChain::resolve(Runtime& runtime, std::uint64_t depth) {
  while (resolved <= depth && resolved < kLevels) {
    EnvKey next = current;
    if (resolved != 0) {
      const Environment* below = level(resolved - 1);
      if (!below->parent.present()) return nullptr;
      next = below->parent;
    }
    Environment* record = runtime.envs.get(next);
    if (record == nullptr) return nullptr;
    level(resolved) = record;
    ++resolved;
  }
  if (depth < resolved) return level(depth);
  Environment* record = level(kLevels - 1);
  const EnvKey base = record->parent;
  if (depth == deep_depth && base.present() && bits_of(base) == deep_base) {
    deep = deep_key;
    return deep_record;
  }
  EnvKey key;
  for (std::uint64_t d = kLevels - 1; d < depth; ++d) {
    if (!record->parent.present()) return nullptr;
    key = record->parent;
    record = runtime.envs.get(key);
    if (record == nullptr) return nullptr;
  }
  deep = bits_of(key);
  deep_base = bits_of(base);
  deep_key = bits_of(key);
  deep_record = record;
  deep_depth = depth;
  return record;
}

bool try_initialize_binding(Runtime& runtime, EnvKey env_key, std::string_view name, Value& value) {
  if (env_key == runtime.globals) return false;
  Environment* env = runtime.envs.get(env_key);
  if (env == nullptr) return false;
  return try_initialize_binding_in(runtime, *env, name, value);
}

namespace {

// try_initialize_binding_in for an environment that keeps an index of its bindings: apart, so
// that the search of a small environment calls nothing before its answer and needs no registers
// saved.
[[gnu::noinline]] bool try_initialize_indexed_binding(Runtime& runtime, Environment& env,
                                                      std::string_view name, Value& value) {
  const BindingCell* key = env.bindings.find(name);
  if (key == nullptr) return false;
  return try_initialize_found_cell(runtime, binding_cell(runtime, *key), name, value);
}

}  // namespace

bool try_initialize_binding_in(Runtime& runtime, Environment& env, std::string_view name,
                               Value& value) {
  // Most initializations follow their declaration at once: the latest names are tried first.
  // The name and the binding's text are most often two copies of one program name, so they are
  // compared in place rather than by a library call.
  const std::size_t size = env.bindings.size();
  if (size >= Bindings::kIndexFrom) return try_initialize_indexed_binding(runtime, env, name, value);
  for (std::size_t i = size; i-- > 0;) {
    const auto& entry = env.bindings.at(i);
    if (same_name_text(entry.first.view(), name)) {
      return try_initialize_found_cell(runtime, binding_cell(runtime, entry.second), name, value);
    }
  }
  return false;
}

bool try_initialize_binding_at(Runtime& runtime, Environment& env, std::uint32_t position,
                               std::string_view name, Value& value) {
  // (0 wraps to the largest position, past every environment.)
  if (position - 1 < env.bindings.size()) {
    const auto& entry = env.bindings.at(position - 1);
    if (same_name_text(entry.first.view(), name)) {
      return try_initialize_found_cell(runtime, binding_cell(runtime, entry.second), name, value);
    }
  }
  return try_initialize_binding_in(runtime, env, name, value);
}

bool try_initialize_found_cell(Runtime& runtime, Cell* cell, std::string_view name, Value& value) {
  if (cell == nullptr || (cell->initialized && !cell->is_mutable)) return false;
  return initialize_cell(runtime, *cell, name, value);
}

base::Status declare_binding(Runtime& runtime, EnvKey env, std::string_view name, bool is_mutable) {
  return declare_named_binding(runtime, env, BindingName(std::string(name)), is_mutable);
}

base::Status declare_program_binding(Runtime& runtime, EnvKey env, const std::string& name,
                                     bool is_mutable, CellKey* declared) {
  return declare_named_binding(runtime, env, BindingName::borrowed(name), is_mutable, declared);
}

void bind_this(Environment& env, CellKey cell) {
  static const std::string kThis = "this";
  if (BindingCell* existing = env.bindings.find(kThis)) {
    *existing = cell;
    return;
  }
  env.bindings.append_new(BindingName::borrowed(kThis), cell);
}

base::Result<std::pair<EnvKey, CellKey>> resolve_slot(const Runtime& runtime, EnvKey env,
                                                      std::uint64_t depth, std::uint64_t slot) {
  auto reached = walk_up(runtime, env, depth);
  if (!reached) {
    return base::runtime_error("environment missing while resolving lexical slot at depth " +
                               std::to_string(depth));
  }
  const Environment* record = runtime.envs.get(*reached);
  if (record == nullptr) return base::runtime_error(kEnvironmentMissing);
  auto position = slot_position(*record, slot, record->hidden_binding_count != 0);
  if (!position) {
    return base::runtime_error("binding slot " + std::to_string(slot) +
                               " missing in environment at depth " + std::to_string(depth));
  }
  return std::pair{*reached, record->bindings.at(*position).second.key()};
}

std::string slot_binding_name(const Runtime& runtime, EnvKey env, std::uint64_t depth,
                              std::uint64_t slot) {
  auto placeholder = [&] { return "<slot " + std::to_string(slot) + ">"; };
  auto reached = walk_up(runtime, env, depth);
  if (!reached) return placeholder();
  const Environment* record = runtime.envs.get(*reached);
  if (record == nullptr) return placeholder();
  auto position = slot_position(*record, slot, true);
  if (!position) return placeholder();
  return std::string(record->bindings.at(*position).first.view());
}

base::Result<Value> load_slot(Runtime& runtime, EnvKey env, std::uint64_t depth,
                              std::uint64_t slot) {
  auto resolved = resolve_slot(runtime, env, depth, slot);
  if (!resolved) return std::move(resolved).error();
  const Cell* cell = runtime.cells.get(resolved->second);
  if (cell == nullptr) return base::runtime_error(kCellMissing);
  if (!cell->initialized) return dead_zone_error(slot_binding_name(runtime, env, depth, slot));
  return cell->value;
}

base::Result<Value> load_name(Runtime& runtime, EnvKey env, std::string_view name) {
  if (auto cell = find_in_chain(runtime, env, name)) {
    auto checked = checked_cell_for_load(runtime, *cell, name);
    if (!checked) return std::move(checked).error();
    return (*checked)->value;
  }
  return load_global_steps(runtime, name);
}

namespace {

// The cell of the binding the hint points at, when the name is there and in no nearer
// environment; null otherwise. The levels are the chain's: the records a walk by key from `env`
// reaches, and null where that walk fails.
const Cell* cell_at_hint(Runtime& runtime, EnvChain& chain, EnvKey env, std::string_view name,
                         std::uint32_t hint) {
  const std::uint32_t depth = hint >> kNameHintDepthShift;
  const std::uint32_t position = hint & kNameHintPositionMask;
  for (std::uint32_t i = 0; i < depth; ++i) {
    const Environment* record = chain.at(runtime, env, i);
    if (record == nullptr || !record->parent.present() || binding_position(*record, name) >= 0) {
      return nullptr;
    }
  }
  const Environment* record = chain.at(runtime, env, depth);
  if (record == nullptr || position >= record->bindings.size()) return nullptr;
  const auto& entry = record->bindings.at(position);
  if (!same_name_text(entry.first.view(), name)) return nullptr;
  return binding_cell(runtime, entry.second);
}

// find_in_chain, noting where the binding was found in the site's hint.
std::optional<CellKey> find_in_chain_noting(Runtime& runtime, EnvKey env, std::string_view name,
                                            const CodeSite& site) {
  EnvKey current = env;
  for (std::uint64_t depth = 0;; ++depth) {
    const Environment* record = runtime.envs.get(current);
    if (record == nullptr) return std::nullopt;
    const std::ptrdiff_t position = binding_position(*record, name);
    if (position >= 0) {
      const CellKey cell = record->bindings.at(static_cast<std::size_t>(position)).second;
      if (depth < kNameHintDepths &&
          static_cast<std::uint64_t>(position) <= kNameHintPositionMask) {
        runtime.name_site_hints.set(site, static_cast<std::uint32_t>(depth << kNameHintDepthShift) |
                                              static_cast<std::uint32_t>(position));
      }
      return cell;
    }
    if (!record->parent.present()) return std::nullopt;
    current = record->parent;
  }
}

// The whole search, which leaves the site's hint pointing where the name was found.
const Value* find_name_value_noting(Runtime& runtime, EnvKey env, std::string_view name,
                                    const CodeSite& site) {
  std::optional<CellKey> key = find_in_chain_noting(runtime, env, name, site);
  if (!key) key = find_in_globals(runtime, name);
  if (!key) {
    auto global = load_global_object(runtime);
    const HeapObject* object = global ? runtime.objects.get(*global) : nullptr;
    return object == nullptr ? nullptr : find_object_property(object->properties, name);
  }
  const Cell* cell = runtime.cells.get(*key);
  return cell != nullptr && cell->initialized ? &cell->value : nullptr;
}

}  // namespace

const Value* find_name_value_past_hint(Runtime& runtime, EnvChain& chain, EnvKey env,
                                       std::string_view name, const CodeSite& site,
                                       std::uint32_t hint) {
  if (hint != CodeSiteHints::kNoHint) {
    if (const Cell* cell = cell_at_hint(runtime, chain, env, name, hint)) {
      return cell->initialized ? &cell->value : nullptr;
    }
  }
  return find_name_value_noting(runtime, env, name, site);
}

const Value* find_name_value_at_site(Runtime& runtime, EnvKey env, std::string_view name,
                                     const CodeSite& site) {
  EnvChain chain;
  chain.reset(env);
  return find_name_value_at_site(runtime, chain, env, name, site);
}

namespace {

// The `this` a closure captures where no environment of its chain binds one.
Value global_closure_this(Runtime& runtime) {
  auto global = load_global_steps(runtime, "this");
  return global ? std::move(*global) : Value();
}

}  // namespace

Value load_closure_this(Runtime& runtime, EnvKey env) {
  EnvKey current = env;
  while (const Environment* record = runtime.envs.get(current)) {
    if (const BindingCell* cell = find_this_binding(*record)) {
      const Cell* held = binding_cell(runtime, *cell);
      return held != nullptr && held->initialized ? held->value : Value();
    }
    if (!record->parent.present()) break;
    current = record->parent;
  }
  return global_closure_this(runtime);
}

Value load_closure_this_above(Runtime& runtime, const Environment* record) {
  if (record == nullptr || !record->parent.present()) return global_closure_this(runtime);
  return load_closure_this(runtime, record->parent);
}

base::Result<Value> load_global(Runtime& runtime, std::string_view name) {
  return load_global_steps(runtime, name);
}

namespace {

// The hint global_value_at_site reads for `name` at a LoadGlobal site: where the global object
// holds it, when no globals binding has the name; kGlobalReadByName otherwise.
std::uint32_t global_site_hint(Runtime& runtime, std::string_view name) {
  const Environment* globals = runtime.envs.get(runtime.globals);
  if (globals == nullptr || globals->bindings.size() >= 0xFFFF ||
      binding_position(*globals, name) >= 0) {
    return kGlobalReadByName;
  }
  const std::ptrdiff_t this_position = globals->bindings.position_of(kGlobalThis);
  if (this_position < 0) return kGlobalReadByName;
  const BindingCell& this_binding = globals->bindings.at(this_position).second;
  const Cell* cell = runtime.cells.get(this_binding.key());
  if (cell == nullptr || !cell->value.is_object()) return kGlobalReadByName;
  const HeapObject* object = runtime.objects.get(cell->value.as_object());
  if (object == nullptr) return kGlobalReadByName;
  const auto* plain = std::get_if<PlainProperties>(&object->properties);
  if (plain == nullptr) return kGlobalReadByName;
  const std::ptrdiff_t position = plain->position_of(name);
  if (position < 0 || position >= 0xFFFF) return kGlobalReadByName;
  runtime.global_site_base = GlobalSiteBase{
      runtime.globals, static_cast<std::uint32_t>(this_position), this_binding.key()};
  return static_cast<std::uint32_t>(globals->bindings.size() << 16) |
         static_cast<std::uint32_t>(position);
}

}  // namespace

const Value* global_value_at_site(Runtime& runtime, std::string_view name, const CodeSite& site) {
  std::uint32_t hint = CodeSiteHints::kNoHint;
  if (!runtime.name_site_hints.get_from_rows(site, hint) || hint >= kGlobalReadByName) {
    return nullptr;
  }
  const GlobalSiteBase& base = runtime.global_site_base;
  const Environment* globals = runtime.envs.get(runtime.globals);
  if (globals == nullptr || globals->bindings.size() != (hint >> 16) ||
      runtime.globals != base.globals || base.this_position >= globals->bindings.size()) {
    return nullptr;
  }
  const BindingCell& this_binding = globals->bindings.at(base.this_position).second;
  if (this_binding.key() != base.this_cell) return nullptr;
  const Cell* cell = binding_cell(runtime, this_binding);
  if (cell == nullptr || !cell->value.is_object()) return nullptr;
  const HeapObject* object = runtime.objects.get(cell->value.as_object());
  if (object == nullptr) return nullptr;
  const auto* plain = std::get_if<PlainProperties>(&object->properties);
  const std::uint32_t position = hint & 0xFFFF;
  if (plain == nullptr || position >= plain->size()) return nullptr;
  const auto& entry = plain->at(position);
  return entry.first == name ? &entry.second : nullptr;
}

namespace {

// global_value_for_site past a hint that does not hold: load_global's search, answered as the
// value found in place, which notes the site again.
[[gnu::noinline]] const Value* global_value_noting_site(Runtime& runtime, std::string_view name,
                                                        const CodeSite& site) {
  if (runtime.envs.get(runtime.globals) == nullptr) return nullptr;
  const bool by_name = runtime.name_site_hints.get(site) == kGlobalReadByName;
  if (auto key = find_in_globals(runtime, name)) {
    if (!by_name) runtime.name_site_hints.set(site, kGlobalReadByName);
    const Cell* cell = runtime.cells.get(*key);
    return cell != nullptr && cell->initialized ? &cell->value : nullptr;
  }
  auto global = load_global_object(runtime);
  const HeapObject* object = global ? runtime.objects.get(*global) : nullptr;
  if (object == nullptr) return nullptr;
  const Value* value = find_object_property(object->properties, name);
  if (value != nullptr && !by_name) {
    runtime.name_site_hints.set(site, global_site_hint(runtime, name));
  }
  return value;
}

}  // namespace

const Value* global_value_for_site(Runtime& runtime, std::string_view name, const CodeSite& site) {
  if (const Value* value = global_value_at_site(runtime, name, site)) [[likely]] {
    return value;
  }
  return global_value_noting_site(runtime, name, site);
}

std::optional<ObjectKey> load_global_object(const Runtime& runtime) {
  auto cell_key = find_in_globals(runtime, kGlobalThis);
  if (!cell_key) return std::nullopt;
  const Cell* cell = runtime.cells.get(*cell_key);
  if (cell == nullptr || !cell->value.is_object()) return std::nullopt;
  return cell->value.as_object();
}

std::optional<Value> lookup_global_binding(const Runtime& runtime, std::string_view name) {
  auto global = load_global_object(runtime);
  if (!global) return std::nullopt;
  const HeapObject* object = runtime.objects.get(*global);
  if (object == nullptr) return std::nullopt;
  const Value* value = find_object_property(object->properties, name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

base::Status store_slot(Runtime& runtime, EnvKey env, std::uint64_t depth, std::uint64_t slot,
                        Value value) {
  auto resolved = resolve_slot(runtime, env, depth, slot);
  if (!resolved) return std::move(resolved).error();
  const auto [reached, cell_key] = *resolved;
  if (value.is_closure()) {
    QUINDLE_TRY(
        name_anonymous_closure(runtime, value, slot_binding_name(runtime, env, depth, slot)));
  }
  // The slot's name is looked up only to word a failure.
  if (!check_cell_for_store(runtime, cell_key, "").ok()) {
    return check_cell_for_store(runtime, cell_key, slot_binding_name(runtime, env, depth, slot));
  }
  QUINDLE_TRY(write_cell(runtime, cell_key, std::move(value)));
  if (reached == runtime.globals) {
    const std::string name = slot_binding_name(runtime, env, depth, slot);
    if (auto global_cell = find_in_globals(runtime, name);
        global_cell && *global_cell == cell_key) {
      return mirror_global(runtime, name, cell_key);
    }
  }
  return {};
}

base::Status store_name(Runtime& runtime, EnvKey env, std::string_view name, Value value) {
  auto cell_key = find_in_chain(runtime, env, name);
  if (!cell_key) return store_global(runtime, name, std::move(value));
  QUINDLE_TRY(name_anonymous_closure(runtime, value, name));
  QUINDLE_TRY(check_cell_for_store(runtime, *cell_key, name));
  QUINDLE_TRY(write_cell(runtime, *cell_key, std::move(value)));
  if (auto global_cell = find_in_globals(runtime, name); global_cell && *global_cell == *cell_key) {
    return mirror_global(runtime, name, *cell_key);
  }
  return {};
}

base::Status store_global(Runtime& runtime, std::string_view name, Value value) {
  if (auto cell_key = find_in_globals(runtime, name)) {
    QUINDLE_TRY(name_anonymous_closure(runtime, value, name));
    QUINDLE_TRY(check_cell_for_store(runtime, *cell_key, name));
    QUINDLE_TRY(write_cell(runtime, *cell_key, std::move(value)));
    return mirror_global(runtime, name, *cell_key);
  }
  if (!lookup_global_binding(runtime, name)) return not_defined_error(name);
  QUINDLE_TRY(name_anonymous_closure(runtime, value, name));
  return set_global_object_property(runtime, name, std::move(value));
}

base::Status set_global_object_property(Runtime& runtime, std::string_view name, Value value) {
  auto global = load_global_object(runtime);
  if (!global) return {};
  HeapObject* object = runtime.objects.get(*global);
  if (object == nullptr) return base::runtime_error(kGlobalObjectMissing);
  const Value* old = find_object_property(object->properties, name);
  const std::uint64_t removed = old ? property_entry_bytes(name, *old) : 0;
  const std::uint64_t added = property_entry_bytes(name, value);
  insert_object_property(object->properties, std::string(name), std::move(value));
  return adjust_object_accounting(runtime, *global, removed, added);
}

base::Status define_global_binding(Runtime& runtime, std::string_view name, Value value) {
  QUINDLE_TRY(name_anonymous_closure(runtime, value, name));
  return set_global_object_property(runtime, name, std::move(value));
}

base::Status name_anonymous_closure(Runtime& runtime, const Value& value, std::string_view name) {
  if (!value.is_closure()) return {};
  Closure* closure = runtime.closures.get(value.as_closure());
  if (closure == nullptr) return base::runtime_error(kClosureMissing);
  if (closure->name) return {};
  name = closure_name_for(name);
  closure->name.emplace(name);
  // A name of no bytes charges nothing: the adjuster would leave every figure as it is.
  if (name.empty()) return {};
  // Callers name a value before they store it, so the closure may be held
  // by nothing but this value while the growth is charged.
  NativeRootScope roots(runtime);
  roots.hold(value);
  return adjust_closure_accounting(runtime, value.as_closure(), 0, name.size());
}

}  // namespace quindle::runtime
