// Environments and bindings: slot, name and global access, dead zone,
// constants, mirroring onto the global object, closure naming, fused reads, and the one-step
// declarations of the dispatch loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "runtime/pattern_binding.hpp"
#include "runtime_fixture.hpp"

namespace quindle::runtime {
namespace {

using testing::image_runtime;

// A root environment under the globals, held by a frame as in a real run.
EnvKey push_root_env(Runtime& rt) {
  auto env = allocate_environment(rt, rt.globals);
  EXPECT_TRUE(env);
  Frame frame;
  frame.env = *env;
  rt.frames.push_back(frame);
  return *env;
}

void declare_initialized(Runtime& rt, EnvKey env, std::string_view name, bool is_mutable,
                         Value value) {
  ASSERT_TRUE(declare_binding(rt, env, name, is_mutable).ok());
  CellKey cell = *rt.envs.get(env)->bindings.find(name);
  rt.cells.get(cell)->initialized = true;
  ASSERT_TRUE(write_cell(rt, cell, std::move(value)).ok());
}

std::string error_text(const base::Status& status) {
  return status.ok() ? "ok" : status.error().message();
}
template <class T>
std::string error_text(const base::Result<T>& result) {
  return result.ok() ? "ok" : result.error().message();
}

TEST(Environment, DeadZoneConstantAndUndefinedNames) {
  Runtime rt = image_runtime();
  EnvKey env = push_root_env(rt);
  ASSERT_TRUE(declare_binding(rt, env, "later", true).ok());
  declare_initialized(rt, env, "fixed", false, Value::number(1));
  struct Case {
    const char* name;
    std::string actual;
    const char* expected;
  };
  const Case cases[] = {
      {"load before init", error_text(load_name(rt, env, "later")),
       "ReferenceError: `later` accessed before initialization"},
      {"store before init", error_text(store_name(rt, env, "later", Value())),
       "ReferenceError: `later` accessed before initialization"},
      {"slot load before init", error_text(load_slot(rt, env, 0, 0)),
       "ReferenceError: `later` accessed before initialization"},
      {"store to const", error_text(store_name(rt, env, "fixed", Value::number(2))),
       "TypeError: assignment to constant variable `fixed`"},
      {"slot store to const", error_text(store_slot(rt, env, 0, 1, Value::number(2))),
       "TypeError: assignment to constant variable `fixed`"},
      {"store to globalThis", error_text(store_name(rt, env, "globalThis", Value())),
       "TypeError: assignment to constant variable `globalThis`"},
      {"undeclared store", error_text(store_name(rt, env, "nowhere", Value())),
       "ReferenceError: `nowhere` is not defined"},
      {"undeclared load", error_text(load_name(rt, env, "nowhere")),
       "ReferenceError: `nowhere` is not defined"},
      {"slot depth", error_text(load_slot(rt, env, 5, 0)),
       "environment missing while resolving lexical slot at depth 5"},
      {"slot index", error_text(load_slot(rt, env, 0, 9)),
       "binding slot 9 missing in environment at depth 0"},
      {"stale env", error_text(declare_binding(rt, EnvKey{99, 1}, "x", true)),
       "environment missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  EXPECT_EQ(rt.cells.get(*rt.envs.get(env)->bindings.find("fixed"))->value.as_number(), 1);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(Environment, GlobalsResolveThroughTheGlobalObject) {
  Runtime rt = image_runtime();
  EnvKey env = push_root_env(rt);
  auto parse_int = load_name(rt, env, "parseInt");
  ASSERT_TRUE(parse_int);
  EXPECT_EQ(parse_int->builtin_id(), BuiltinFunctionId::NumberParseInt);
  ASSERT_TRUE(store_name(rt, env, "parseInt", Value::number(3)).ok());
  EXPECT_EQ(lookup_global_binding(rt, "parseInt")->as_number(), 3);
  // A top-level binding lives in the root environment, not on the global object.
  declare_initialized(rt, env, "local", true, Value::number(1));
  EXPECT_FALSE(lookup_global_binding(rt, "local"));
  auto global = load_global_object(rt);
  ASSERT_TRUE(global);
  auto self = load_global(rt, "globalThis");
  ASSERT_TRUE(self);
  EXPECT_EQ(self->as_object(), *global);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(Environment, StoresToGlobalsBindingsMirrorOntoTheGlobalObject) {
  Runtime rt = image_runtime();
  declare_initialized(rt, rt.globals, "shared", true, Value::number(1));
  EXPECT_FALSE(lookup_global_binding(rt, "shared"));
  ASSERT_TRUE(store_name(rt, rt.globals, "shared", Value::string("two")).ok());
  EXPECT_EQ(lookup_global_binding(rt, "shared")->text(), "two");
  const std::size_t slot = rt.envs.get(rt.globals)->bindings.size() - 1;
  ASSERT_TRUE(store_slot(rt, rt.globals, 0, slot, Value::number(3)).ok());
  EXPECT_EQ(lookup_global_binding(rt, "shared")->as_number(), 3);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(Environment, RedeclarationKeepsTheFirstCell) {
  Runtime rt = image_runtime();
  EnvKey env = push_root_env(rt);
  declare_initialized(rt, env, "x", true, Value::number(7));
  const std::uint64_t bytes = rt.envs.get(env)->accounted_bytes;
  EXPECT_EQ(bytes, 96u + 33);
  ASSERT_TRUE(declare_binding(rt, env, "x", false).ok());
  EXPECT_EQ(rt.envs.get(env)->accounted_bytes, bytes);
  EXPECT_EQ(load_name(rt, env, "x")->as_number(), 7);
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(Environment, SlotsCountOnlyVisibleBindingsWhenHiddenOnesExist) {
  Runtime rt = image_runtime();
  EnvKey env = push_root_env(rt);
  const std::string hidden = std::string("\0quindle_pattern_0", 18);
  declare_initialized(rt, env, "a", true, Value::number(1));
  declare_initialized(rt, env, hidden, true, Value::number(2));
  declare_initialized(rt, env, "b", true, Value::number(3));
  EXPECT_EQ(rt.envs.get(env)->hidden_binding_count, 1u);
  EXPECT_EQ(load_slot(rt, env, 0, 1)->as_number(), 3);
  EXPECT_EQ(slot_binding_name(rt, env, 0, 1), "b");
  EXPECT_EQ(slot_binding_name(rt, env, 0, 7), "<slot 7>");
  EnvKey plain = push_root_env(rt);
  declare_initialized(rt, plain, "p", true, Value::number(4));
  declare_initialized(rt, plain, "q", true, Value::number(5));
  EXPECT_EQ(load_slot(rt, plain, 0, 1)->as_number(), 5);
  // Depth walks parents.
  auto child = allocate_environment(rt, plain);
  ASSERT_TRUE(child);
  rt.frames.back().env = *child;
  EXPECT_EQ(load_slot(rt, *child, 1, 0)->as_number(), 4);
  EXPECT_HEAP_CONSISTENT(rt);
}

// The slot fast path reaches the same cell as load_slot when hidden bindings come before,
// between and after the visible ones.
TEST(Environment, DirectSlotsSkipHiddenBindingsWherever) {
  Runtime rt = image_runtime();
  EnvKey env = push_root_env(rt);
  const std::string hidden_a = std::string("\0quindle_pattern_array_0", 24);
  const std::string hidden_b = std::string("\0quindle_assign_result_1", 24);
  // A NUL-led name outside the hidden prefixes counts as visible.
  const std::string param = std::string("\0quindle_param_0", 16);
  declare_initialized(rt, env, hidden_a, true, Value::number(-1));
  declare_initialized(rt, env, "a", true, Value::number(0));
  declare_initialized(rt, env, param, true, Value::number(1));
  declare_initialized(rt, env, hidden_b, true, Value::number(-2));
  declare_initialized(rt, env, "b", true, Value::number(2));
  for (std::uint64_t slot = 0; slot < 4; ++slot) {
    const DirectSlot direct = find_direct_slot(rt, env, 0, slot);
    auto loaded = load_slot(rt, env, 0, slot);
    if (slot == 3) {
      EXPECT_EQ(direct.cell, nullptr);
      EXPECT_EQ(error_text(loaded), "binding slot 3 missing in environment at depth 0");
      continue;
    }
    ASSERT_NE(direct.cell, nullptr) << slot;
    ASSERT_TRUE(loaded) << slot;
    EXPECT_EQ(direct.cell->value.as_number(), static_cast<double>(slot));
    EXPECT_EQ(loaded->as_number(), static_cast<double>(slot));
  }
  EXPECT_EQ(visible_slot_position(*rt.envs.get(env), 2), 4u);
  EXPECT_EQ(visible_slot_position(*rt.envs.get(env), 3), SIZE_MAX);
}

// A site's hint answers exactly as load_name: the same value where load_name succeeds, null
// where it fails, whatever environment the site runs in next.
TEST(Environment, NameSiteHintsAnswerAsLoadNameDoes) {
  Runtime rt = image_runtime();
  const std::string hidden = std::string("\0quindle_pattern_array_0", 24);
  // The same length and prefix as `hidden`: a hint that finds it must not take it.
  const std::string other = std::string("\0quindle_pattern_array_9", 24);
  EnvKey outer = push_root_env(rt);
  declare_initialized(rt, outer, "o1", true, Value::number(1));
  declare_initialized(rt, outer, hidden, true, Value::number(10));
  auto inner = allocate_environment(rt, outer);
  ASSERT_TRUE(inner);
  rt.frames.back().env = *inner;
  auto fresh = allocate_environment(rt, outer);
  ASSERT_TRUE(fresh);
  rt.frames.push_back(Frame{});
  rt.frames.back().env = *fresh;
  declare_initialized(rt, *fresh, other, true, Value::number(30));
  declare_initialized(rt, *fresh, "f", true, Value::number(31));
  const CodeSite site{0, 7};
  auto answer = [&](EnvKey env, const std::string& name) {
    const Value* found = find_name_value_at_site(rt, env, name, site);
    auto loaded = load_name(rt, env, name);
    EXPECT_EQ(found != nullptr, loaded.ok()) << name;
    if (found == nullptr || !loaded.ok()) return error_text(loaded);
    EXPECT_TRUE(found->tag() == loaded->tag());
    return std::to_string(found->as_number());
  };
  // Found one level up, then the nearer environment gains the name.
  EXPECT_EQ(answer(*inner, hidden), "10.000000");
  EXPECT_EQ(answer(*inner, hidden), "10.000000");
  declare_initialized(rt, *inner, hidden, true, Value::number(20));
  EXPECT_EQ(answer(*inner, hidden), "20.000000");
  // A hint for position 0 at depth 0 meets an environment holding another name there.
  EXPECT_EQ(answer(*fresh, hidden), "10.000000");
  EXPECT_EQ(answer(*fresh, other), "30.000000");
  EXPECT_EQ(answer(*fresh, hidden), "10.000000");
  // A binding in its dead zone, a global of the global object, a name bound nowhere.
  ASSERT_TRUE(declare_binding(rt, *fresh, "later", true).ok());
  EXPECT_EQ(answer(*fresh, "later"), "ReferenceError: `later` accessed before initialization");
  EXPECT_EQ(answer(*fresh, "later"), "ReferenceError: `later` accessed before initialization");
  const Value* parse_int = find_name_value_at_site(rt, *fresh, "parseInt", site);
  ASSERT_NE(parse_int, nullptr);
  EXPECT_EQ(parse_int->builtin_id(), BuiltinFunctionId::NumberParseInt);
  EXPECT_EQ(answer(*fresh, "nowhere"), "ReferenceError: `nowhere` is not defined");
  EXPECT_HEAP_CONSISTENT(rt);
}

// Environments past the size where a binding index is kept, and below it, with hidden bindings
// nowhere, first, last and between: every visible slot reaches its binding, every name is found
// by load_name and by a site's hint, a redeclaration keeps the first cell, and the hidden-binding
// bookkeeping rebuilt from the bindings alone (as after a snapshot load) answers the same slots.
TEST(Environment, BindingsAreFoundBySlotNameAndSiteAtEverySize) {
  struct Layout {
    std::size_t size;
    std::size_t hidden_every;  // 0: none
    std::size_t hidden_from;   // the first hidden binding's position
  };
  const Layout layouts[] = {{3, 0, 0},   {9, 4, 2},   {31, 0, 0}, {32, 5, 0},
                            {33, 1, 32}, {40, 3, 20}, {70, 7, 1}, {70, 1, 69}};
  for (const Layout& layout : layouts) {
    Runtime rt = image_runtime();
    EnvKey env = push_root_env(rt);
    std::vector<std::string> names;
    std::vector<double> visible;
    for (std::size_t i = 0; i < layout.size; ++i) {
      const bool hidden = layout.hidden_every != 0 && i >= layout.hidden_from &&
                          (i - layout.hidden_from) % layout.hidden_every == 0;
      // Names of one size per kind, so that only their text tells them apart.
      std::string index = std::to_string(100 + i);
      names.push_back(hidden ? std::string("\0quindle_pattern_", 17) + index : "name" + index);
      declare_initialized(rt, env, names.back(), true, Value::number(static_cast<double>(i)));
      if (!hidden) visible.push_back(static_cast<double>(i));
    }
    const std::string where = "layout of " + std::to_string(layout.size) + " from " +
                              std::to_string(layout.hidden_from) + " every " +
                              std::to_string(layout.hidden_every);
    const auto check_slots = [&](const char* when) {
      for (std::size_t slot = 0; slot <= visible.size(); ++slot) {
        const DirectSlot direct = find_direct_slot(rt, env, 0, slot);
        auto loaded = load_slot(rt, env, 0, slot);
        if (slot == visible.size()) {
          EXPECT_EQ(direct.cell, nullptr) << where << when;
          EXPECT_FALSE(loaded.ok()) << where << when;
          continue;
        }
        ASSERT_NE(direct.cell, nullptr) << where << when << " slot " << slot;
        ASSERT_TRUE(loaded) << where << when << " slot " << slot;
        EXPECT_EQ(direct.cell->value.as_number(), visible[slot]) << where << when;
        EXPECT_EQ(loaded->as_number(), visible[slot]) << where << when;
      }
    };
    check_slots("");
    for (std::size_t i = 0; i < names.size(); ++i) {
      const CodeSite site{1, i};
      for (int pass = 0; pass < 2; ++pass) {
        const Value* found = find_name_value_at_site(rt, env, names[i], site);
        ASSERT_NE(found, nullptr) << where << " name " << i;
        EXPECT_EQ(found->as_number(), static_cast<double>(i)) << where;
      }
      EXPECT_EQ(load_name(rt, env, names[i])->as_number(), static_cast<double>(i)) << where;
      EXPECT_EQ(binding_position(*rt.envs.get(env), names[i]), static_cast<std::ptrdiff_t>(i));
    }
    EXPECT_EQ(binding_position(*rt.envs.get(env), "name999"), -1);
    EXPECT_EQ(find_name_value_at_site(rt, env, "name999", CodeSite{1, 999}), nullptr);
    const CellKey first = *rt.envs.get(env)->bindings.find(names.back());
    ASSERT_TRUE(declare_binding(rt, env, names.back(), false).ok());
    EXPECT_EQ(rt.envs.get(env)->bindings.size(), layout.size) << where;
    EXPECT_EQ(rt.envs.get(env)->bindings.find(names.back())->key(), first) << where;
    // A loaded snapshot reads the bookkeeping as zero and rebuilds it from the bindings.
    Environment* record = rt.envs.get(env);
    record->hidden_binding_count = 0;
    record->first_hidden_position = 0;
    ASSERT_TRUE(recompute_heap_accounting(rt).ok());
    EXPECT_EQ(rt.envs.get(env)->hidden_binding_count, layout.size - visible.size()) << where;
    check_slots(" after the rebuild");
    EXPECT_HEAP_CONSISTENT(rt);
  }
}

TEST(Environment, StoredClosuresTakeTheBindingName) {
  Runtime rt = image_runtime();
  EnvKey env = push_root_env(rt);
  declare_initialized(rt, env, "handler", true, Value());
  declare_initialized(rt, env, "other", true, Value());
  auto anonymous = allocate_closure(rt, 2, env, Value());
  ASSERT_TRUE(anonymous);
  ASSERT_TRUE(store_name(rt, env, "handler", Value::closure(*anonymous)).ok());
  const Closure* closure = rt.closures.get(*anonymous);
  ASSERT_TRUE(closure->name);
  EXPECT_EQ(*closure->name, "handler");
  EXPECT_EQ(closure->accounted_bytes, 160u + 7);
  ASSERT_TRUE(store_slot(rt, env, 0, 1, Value::closure(*anonymous)).ok());
  EXPECT_EQ(*rt.closures.get(*anonymous)->name, "handler");
  EXPECT_HEAP_CONSISTENT(rt);
}

TEST(Environment, CellWritesReaccountTheValue) {
  Runtime rt = image_runtime();
  EnvKey env = push_root_env(rt);
  declare_initialized(rt, env, "s", true, Value::string("abcd"));
  CellKey cell = *rt.envs.get(env)->bindings.find("s");
  EXPECT_EQ(rt.cells.get(cell)->accounted_bytes, 52u);
  const std::uint64_t before = rt.heap_bytes_in_use;
  ASSERT_TRUE(store_name(rt, env, "s", Value::number(0)).ok());
  EXPECT_EQ(rt.cells.get(cell)->accounted_bytes, 48u);
  EXPECT_EQ(rt.heap_bytes_in_use, before - 4);
  EXPECT_HEAP_CONSISTENT(rt);
}

}  // namespace
}  // namespace quindle::runtime

namespace quindle::runtime {
namespace {

// Regression: naming charges the closure's growth before the store puts the
// closure anywhere reachable; a collection then must not free it.
TEST(Environment, ClosureBeingNamedSurvivesACollectionDuringItsStore) {
  Runtime rt = testing::image_runtime();
  rt.collect_every_allocation = true;
  EnvKey env = push_root_env(rt);
  declare_initialized(rt, env, "f", true, Value());
  auto closure = allocate_closure(rt, 1, env, Value());  // arrow: no prototype
  ASSERT_TRUE(closure);
  ASSERT_TRUE(store_name(rt, env, "f", Value::closure(*closure)).ok());
  ASSERT_TRUE(rt.closures.contains(*closure));
  EXPECT_EQ(*rt.closures.get(*closure)->name, "f");
  EXPECT_HEAP_CONSISTENT(rt);
}

}  // namespace
}  // namespace quindle::runtime

// ---- The dispatch loop's declaration steps, held against the general steps ----

namespace quindle::runtime {
namespace {

// Everything a declaration step can move: the totals and trigger counters, the collections, the
// environment's size and names, and the bound cell and closure.
std::string step_figures(Runtime& rt, EnvKey env, std::string_view name, const Value& value) {
  std::string out = "heap=" + std::to_string(rt.heap_bytes_in_use) +
                    " live=" + std::to_string(rt.live_allocations) +
                    " since=" + std::to_string(rt.bytes_since_gc) + "/" +
                    std::to_string(rt.allocations_since_gc) +
                    " gcs=" + std::to_string(rt.metrics.gc_collections);
  const Environment* record = rt.envs.get(env);
  if (record == nullptr) return out + " env missing";
  out += " env=" + std::to_string(record->accounted_bytes) + "/" +
         std::to_string(record->bindings.size()) + "/" +
         std::to_string(record->hidden_binding_count);
  if (const BindingCell* binding = record->bindings.find(name)) {
    const CellKey key = binding->key();
    const Cell* cell = rt.cells.get(key);
    out += " cell=" + std::to_string(key.idx) + ":" + std::to_string(cell->accounted_bytes) +
           (cell->initialized ? " init" : " uninit") + (cell->is_mutable ? " mut" : " const");
    if (cell->value.is_string()) out += " '" + std::string(cell->value.text()) + "'";
  }
  if (value.is_closure()) {
    if (const Closure* closure = rt.closures.get(value.as_closure())) {
      out += " closure=" + std::to_string(closure->accounted_bytes) + ":" +
             (closure->name ? "'" + *closure->name + "'" : std::string("unnamed"));
    }
  }
  return out;
}

enum class Where { Block, Globals };
enum class Before { Undeclared, Uninitialized, Initialized };
enum class Bound { Number, String, UnnamedClosure, NamedClosure };

struct InitializeCase {
  const char* label;
  Where where = Where::Block;
  const char* name = "item";
  bool is_mutable = true;
  Before before = Before::Uninitialized;
  Bound bound = Bound::Number;
  std::int64_t heap_room = -1;  // the heap limit this many bytes above the bytes in use
  bool stress = false;          // a collection at every charged allocation
  bool expect_fast = true;
  int declared_after = 0;  // names declared after this one
};

// How run_initialize initializes: the general steps alone, or one of the one-step forms first
// (the latest binding tried first, then the one at the binding's own position, at a position
// whose binding has another name, past the last one, or at none).
enum class Step { General, Keyed, Latest, Positioned, Misplaced, PastTheEnd };

struct StepOutcome {
  std::string figures;
  std::string status;
};

// Initializes the case's binding, through try_initialize_binding or try_initialize_latest_binding
// first, and through initialize_identifier alone otherwise (or when the first declines).
StepOutcome run_initialize(const InitializeCase& c, Step step) {
  Runtime rt = testing::image_runtime({}, true);
  const EnvKey env = c.where == Where::Globals ? rt.globals : push_root_env(rt);
  const std::string name = c.name;
  if (c.before != Before::Undeclared) {
    EXPECT_TRUE(declare_binding(rt, env, name, c.is_mutable).ok());
  }
  for (int i = 0; i < c.declared_after; ++i) {
    EXPECT_TRUE(declare_binding(rt, env, "after" + std::to_string(i), true).ok());
  }
  if (c.before == Before::Initialized) {
    const CellKey cell = *rt.envs.get(env)->bindings.find(name);
    rt.cells.get(cell)->initialized = true;
    EXPECT_TRUE(write_cell(rt, cell, Value::string("earlier text")).ok());
  }
  Value value = Value::number(3);
  if (c.bound == Bound::String) value = Value::string("a bound text");
  if (c.bound == Bound::UnnamedClosure || c.bound == Bound::NamedClosure) {
    auto closure = allocate_closure(rt, c.bound == Bound::NamedClosure ? 0 : 1, env, Value());
    EXPECT_TRUE(closure);
    value = Value::closure(*closure);
  }
  NativeRootScope roots(rt);
  roots.hold(value);  // on the operand stack in a run
  if (c.heap_room >= 0) {
    rt.limits.heap_limit_bytes = rt.heap_bytes_in_use + static_cast<std::uint64_t>(c.heap_room);
  }
  rt.collect_every_allocation = c.stress;
  const std::string before = step_figures(rt, env, name, value);
  if (step != Step::General) {
    Value moved = value;
    Environment& record = *rt.envs.get(env);
    const std::ptrdiff_t own = record.bindings.position_of(name);
    std::uint32_t position = 0;
    if (step == Step::Positioned && own >= 0) position = static_cast<std::uint32_t>(own) + 1;
    // A binding of another name: the one after the case's, or the one before it.
    if (step == Step::Misplaced && own >= 0) {
      const auto at = static_cast<std::size_t>(own);
      position = static_cast<std::uint32_t>(at + 1 < record.bindings.size() ? at + 2 : at);
    }
    if (step == Step::PastTheEnd) position = static_cast<std::uint32_t>(record.bindings.size()) + 1;
    const bool taken = step == Step::Keyed
                           ? try_initialize_binding(rt, env, name, moved)
                           : try_initialize_latest_binding(rt, record, position, name, moved);
    EXPECT_EQ(taken, c.expect_fast) << c.label;
    if (taken) return {step_figures(rt, env, name, value), "ok"};
    EXPECT_EQ(step_figures(rt, env, name, value), before) << c.label << ": declined with changes";
  }
  const base::Status status = initialize_identifier(rt, env, name, value);
  return {step_figures(rt, env, name, value), error_text(status)};
}

TEST(Environment, InitializingInOneStepMatchesTheGeneralSteps) {
  const std::string hidden("\0quindle_pattern_0", 18);
  const InitializeCase cases[] = {
      {"number into a block binding"},
      {"string into a constant", Where::Block, "item", false, Before::Uninitialized, Bound::String},
      {"string over an earlier string", Where::Block, "item", true, Before::Initialized,
       Bound::String},
      {"number over an earlier string", Where::Block, "item", true, Before::Initialized},
      {"unnamed closure takes the name", Where::Block, "handler", true, Before::Uninitialized,
       Bound::UnnamedClosure},
      {"named closure keeps its name", Where::Block, "handler", true, Before::Uninitialized,
       Bound::NamedClosure},
      {"unnamed closure bound to a made-up name", Where::Block, hidden.c_str(), true,
       Before::Uninitialized, Bound::UnnamedClosure},
      {"string that just fits the heap", Where::Block, "item", true, Before::Uninitialized,
       Bound::String, 12},
      {"closure name that just fits the heap", Where::Block, "handler", true, Before::Uninitialized,
       Bound::UnnamedClosure, 7},
      {"number at a full heap", Where::Block, "item", true, Before::Uninitialized, Bound::Number,
       0},
      {"number with a collection at every allocation", Where::Block, "item", true,
       Before::Uninitialized, Bound::Number, -1, true},
      {"number into a binding declared before others", Where::Block, "item", true,
       Before::Uninitialized, Bound::Number, -1, false, true, 3},
      {"string into a binding declared before many others", Where::Block, "item", true,
       Before::Uninitialized, Bound::String, -1, false, true, 9},
      {"number over an earlier string, declared before others", Where::Block, "item", true,
       Before::Initialized, Bound::Number, -1, false, true, 2},
      // Every case below is left to the general steps.
      {"string one byte past the heap", Where::Block, "item", true, Before::Uninitialized,
       Bound::String, 11, false, false},
      {"closure name one byte past the heap", Where::Block, "handler", true, Before::Uninitialized,
       Bound::UnnamedClosure, 6, false, false},
      {"string with a collection at every allocation", Where::Block, "item", true,
       Before::Uninitialized, Bound::String, -1, true, false},
      {"constant initialized twice", Where::Block, "item", false, Before::Initialized,
       Bound::Number, -1, false, false},
      {"undeclared name", Where::Block, "item", true, Before::Undeclared, Bound::Number, -1, false,
       false},
      {"globals binding mirrored on the global object", Where::Globals, "item", true,
       Before::Uninitialized, Bound::String, -1, false, false},
  };
  for (const InitializeCase& c : cases) {
    const StepOutcome general = run_initialize(c, Step::General);
    for (Step step :
         {Step::Keyed, Step::Latest, Step::Positioned, Step::Misplaced, Step::PastTheEnd}) {
      // The dispatch loop initializes outside the globals environment only in one step.
      if (step != Step::Keyed && c.where == Where::Globals) continue;
      const StepOutcome fast = run_initialize(c, step);
      EXPECT_EQ(fast.figures, general.figures) << c.label;
      EXPECT_EQ(fast.status, general.status) << c.label;
    }
  }
}

struct DeclareCase {
  const char* label;
  int earlier = 0;         // names declared before
  bool redeclare = false;  // the name is one of them
  std::int64_t heap_room = -1;
  std::int64_t record_room = -1;  // the allocation budget this many records above those live
  bool stress = false;
  bool expect_fast = true;
};

// Declares "subject" in an environment, through try_declare_program_binding first when `fast`
// (try_declare_new_program_binding when `known_new` as well: the name is not bound there).
StepOutcome run_declare(const DeclareCase& c, bool fast, bool known_new = false) {
  static const std::string kSubject = "subject";
  static const std::vector<std::string> kEarlier = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("earlier" + std::to_string(i));
    names.push_back(kSubject);
    return names;
  }();
  Runtime rt = testing::image_runtime({}, true);
  const EnvKey env = push_root_env(rt);
  for (int i = 0; i < c.earlier; ++i) {
    EXPECT_TRUE(declare_program_binding(rt, env, kEarlier[i], true).ok());
  }
  if (c.redeclare) {
    EXPECT_TRUE(declare_program_binding(rt, env, kSubject, true).ok());
  }
  if (c.heap_room >= 0) {
    rt.limits.heap_limit_bytes = rt.heap_bytes_in_use + static_cast<std::uint64_t>(c.heap_room);
  }
  if (c.record_room >= 0) {
    rt.limits.allocation_budget = rt.live_allocations + static_cast<std::uint64_t>(c.record_room);
  }
  rt.collect_every_allocation = c.stress;
  const std::string before = step_figures(rt, env, kSubject, Value());
  if (fast) {
    Environment* record = rt.envs.get(env);
    const bool taken = known_new && record != nullptr
                           ? try_declare_new_program_binding(rt, *record, kSubject, false)
                           : try_declare_program_binding(rt, env, kSubject, false);
    EXPECT_EQ(taken, c.expect_fast) << c.label;
    if (taken) return {step_figures(rt, env, kSubject, Value()), "ok"};
    EXPECT_EQ(step_figures(rt, env, kSubject, Value()), before) << c.label;
  }
  const base::Status status = declare_program_binding(rt, env, kSubject, false);
  return {step_figures(rt, env, kSubject, Value()), error_text(status)};
}

TEST(Environment, DeclaringInOneStepMatchesTheGeneralSteps) {
  // A binding charges its cell (48) and its entry (32 + 7 for "subject").
  const DeclareCase cases[] = {
      {"first name of a fresh environment"},
      {"past the inline entries", 5},
      {"past the indexed size", 11},
      {"redeclaration keeps the cell", 3, true},
      {"redeclaration with a collection at every allocation", 3, true, -1, -1, true},
      {"binding that just fits the heap", 0, false, 87},
      {"binding that just fits the budget", 0, false, -1, 1},
      {"binding one byte past the heap", 0, false, 86, -1, false, false},
      {"binding past the budget", 0, false, -1, 0, false, false},
      {"with a collection at every allocation", 2, false, -1, -1, true, false},
  };
  for (const DeclareCase& c : cases) {
    const StepOutcome general = run_declare(c, false);
    const StepOutcome fast = run_declare(c, true);
    EXPECT_EQ(fast.figures, general.figures) << c.label;
    EXPECT_EQ(fast.status, general.status) << c.label;
    if (c.redeclare) continue;
    const StepOutcome known_new = run_declare(c, true, true);
    EXPECT_EQ(known_new.figures, general.figures) << c.label << " (known new)";
    EXPECT_EQ(known_new.status, general.status) << c.label << " (known new)";
  }
}

TEST(Environment, EnvironmentsMadeInOneStepMatchTheGeneralSteps) {
  struct Case {
    const char* label;
    std::int64_t heap_room;
    std::int64_t record_room;
    bool stress;
    bool expect_fast;
  };
  const Case cases[] = {
      {"plenty of room", -1, -1, false, true},
      {"just fits", 96, 1, false, true},
      {"one byte short", 95, -1, false, false},
      {"no record left", -1, 0, false, false},
      {"collection at every allocation", -1, -1, true, false},
  };
  for (const Case& c : cases) {
    std::string results[2];
    for (int fast = 0; fast < 2; ++fast) {
      Runtime rt = testing::image_runtime({}, true);
      const EnvKey parent = push_root_env(rt);
      if (c.heap_room >= 0) {
        rt.limits.heap_limit_bytes = rt.heap_bytes_in_use + static_cast<std::uint64_t>(c.heap_room);
      }
      if (c.record_room >= 0) {
        rt.limits.allocation_budget =
            rt.live_allocations + static_cast<std::uint64_t>(c.record_room);
      }
      rt.collect_every_allocation = c.stress;
      std::optional<EnvKey> made;
      std::string status = "ok";
      if (fast == 1) {
        EnvKey fresh;
        if (try_allocate_environment(rt, parent, fresh) != nullptr) made = fresh;
        EXPECT_EQ(made.has_value(), c.expect_fast) << c.label;
      }
      if (!made) {
        auto general = allocate_environment(rt, parent);
        status = error_text(general);
        if (general) made = *general;
      }
      results[fast] = status + " " + step_figures(rt, made.value_or(parent), "", Value());
      if (made) {
        EXPECT_EQ(rt.envs.get(*made)->parent, parent);
        EXPECT_HEAP_CONSISTENT(rt);
      }
    }
    EXPECT_EQ(results[1], results[0]) << c.label;
  }
}

// The dispatch loop's chain answers every depth as find_direct_slot's walk does, through
// pushes, pops, another running environment it is made to follow, walks past the levels it
// keeps, and a missing parent.
TEST(Environment, ChainsReachWhatTheWalkReaches) {
  Runtime rt = image_runtime();
  EnvKey env = push_root_env(rt);
  std::vector<EnvKey> made{env};
  for (int level = 0; level < 11; ++level) {
    auto child = allocate_environment(rt, made.back());
    ASSERT_TRUE(child);
    rt.frames.back().env = *child;  // the frame holds the whole chain
    declare_initialized(rt, *child, "v", true, Value::number(level));
    made.push_back(*child);
  }
  // Every depth from the running environment, in both orders of first use.
  auto expect_same = [&](EnvChain& chain, EnvKey running, std::uint64_t depth) {
    const DirectSlot walked = find_direct_slot(rt, running, depth, 0);
    const DirectSlot chained = find_chain_slot(rt, chain, running, depth, 0);
    EXPECT_EQ(chained.cell, walked.cell) << depth;
    EXPECT_EQ(chained.key, walked.key) << depth;
    if (walked.cell != nullptr) {
      EXPECT_EQ(chained.env, walked.env) << depth;
    }
  };
  for (bool deepest_first : {false, true}) {
    EnvChain chain;
    chain.reset(made.back());
    for (std::uint64_t i = 0; i < 14; ++i) {
      expect_same(chain, made.back(), deepest_first ? 13 - i : i);
    }
  }
  // Pushes and pops keep the levels; an environment other than the held one starts over.
  EnvChain chain;
  chain.reset(made[5]);
  for (std::uint64_t depth = 0; depth < 6; ++depth) expect_same(chain, made[5], depth);
  for (std::size_t at = 6; at < made.size(); ++at) {
    chain.push(made[at], rt.envs.get(made[at]));
    for (std::uint64_t depth = 0; depth < 13; ++depth) expect_same(chain, made[at], depth);
  }
  for (std::size_t at = made.size() - 1; at > 3; --at) {
    chain.pop(made[at], made[at - 1]);
    for (std::uint64_t depth = 0; depth < 13; ++depth) expect_same(chain, made[at - 1], depth);
  }
  chain.pop(made[3], made[9]);  // not the parent: the chain starts over
  for (std::uint64_t depth = 0; depth < 13; ++depth) expect_same(chain, made[9], depth);
  chain.follow(made[2]);  // the running environment changed: the loop moves the chain with it
  for (std::uint64_t depth = 0; depth < 13; ++depth) expect_same(chain, made[2], depth);
  // A chain seeded with the records a call found (with or without the parent's) reaches every
  // depth as the walk does, and keeps them through pushes and pops.
  for (bool with_parent : {true, false}) {
    EnvChain seeded;
    seeded.reset(made[0]);
    seeded.seed(made[7], rt.envs.get(made[7]), with_parent ? rt.envs.get(made[6]) : nullptr);
    for (std::uint64_t depth = 0; depth < 13; ++depth) expect_same(seeded, made[7], depth);
    seeded.push(made[8], rt.envs.get(made[8]));
    for (std::uint64_t depth = 0; depth < 13; ++depth) expect_same(seeded, made[8], depth);
    seeded.pop(made[8], made[7]);
    for (std::uint64_t depth = 0; depth < 13; ++depth) expect_same(seeded, made[7], depth);
  }
  // A parent gone missing fails at the same depths.
  rt.envs.get(made[4])->parent = EnvKey{made[1].idx, made[1].version + 2};
  EnvChain fresh;
  fresh.reset(made.back());
  for (std::uint64_t depth = 0; depth < 13; ++depth) expect_same(fresh, made.back(), depth);
}

// The receiver a closure captures, found through a frame's chain, is the one the walk by key
// finds: `this` bound first (as a call binds it), later among few bindings, among enough to be
// indexed, and nowhere (the global lookup), from every depth below it, past the levels a chain
// keeps, and where a parent has gone missing.
TEST(Environment, ClosureReceiversThroughTheChainMatchTheWalk) {
  Runtime rt = image_runtime();
  EnvKey env = push_root_env(rt);
  std::vector<EnvKey> made{env};
  for (int level = 0; level < 15; ++level) {
    auto child = allocate_environment(rt, made.back());
    ASSERT_TRUE(child);
    rt.frames.back().env = *child;  // the frame holds the whole chain
    made.push_back(*child);
    if (level == 0) {
      declare_initialized(rt, *child, "this", false, Value::number(0));
    } else if (level == 11) {
      for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) {
        declare_initialized(rt, *child, name, true, Value::number(level));
      }
      declare_initialized(rt, *child, "this", false, Value::number(11));
    } else if (level == 13) {
      declare_initialized(rt, *child, "v", true, Value::number(level));
      declare_initialized(rt, *child, "this", false, Value::number(13));
    } else {
      declare_initialized(rt, *child, "thus", true, Value::number(level));
    }
  }
  auto same = [](const Value& a, const Value& b) {
    return a.tag() == b.tag() && (!a.is_number() || a.as_number() == b.as_number());
  };
  auto expect_same = [&](const char* when) {
    for (const EnvKey running : made) {
      EnvChain chain;
      chain.reset(running);
      EXPECT_TRUE(same(load_closure_this(rt, chain, running), load_closure_this(rt, running)))
          << when << " " << running.idx;
    }
  };
  expect_same("bound");
  EXPECT_EQ(load_closure_this(rt, made[11]).as_number(), 0);  // ten levels up
  EXPECT_EQ(load_closure_this(rt, made[13]).as_number(), 11);
  EXPECT_EQ(load_closure_this(rt, made[15]).as_number(), 13);
  rt.envs.get(made[3])->parent = EnvKey{made[1].idx, made[1].version + 2};
  expect_same("a parent missing");
}

// Binding names of every short length, equal and differing in one byte at each position.
TEST(Environment, NamesCompareByEveryByte) {
  const std::string base = "abcdefghijklmnopqrstu";
  for (std::size_t size = 0; size < base.size(); ++size) {
    const std::string name = base.substr(0, size);
    const std::string copy = name;
    EXPECT_TRUE(same_name_text(name, copy)) << size;
    EXPECT_FALSE(same_name_text(name, base.substr(0, size + 1))) << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string other = name;
      other[at] = '_';
      EXPECT_FALSE(same_name_text(name, other)) << size << " " << at;
    }
  }
}

// A binding remembers its cell's address once a slot access has found it. A copied runtime (every
// runtime is a copy of the built-in image) has cells of its own: its bindings must reach those,
// never the cells of the runtime they were copied from; and a binding given another cell forgets
// the address.
TEST(Environment, RememberedCellsBelongToTheirRuntime) {
  Runtime original = image_runtime();
  const EnvKey env = push_root_env(original);
  declare_initialized(original, env, "v", true, Value::number(1));
  const DirectSlot first = find_direct_slot(original, env, 0, 0);
  ASSERT_NE(first.cell, nullptr);
  EXPECT_EQ(original.envs.get(env)->bindings.at(0).second.cell(), first.cell);

  Runtime copy = original;
  const DirectSlot copied = find_direct_slot(copy, env, 0, 0);
  ASSERT_NE(copied.cell, nullptr);
  EXPECT_NE(copied.cell, first.cell);
  EXPECT_EQ(copied.cell, copy.cells.get(copied.key));
  ASSERT_TRUE(store_slot(copy, env, 0, 0, Value::number(2)).ok());
  EXPECT_EQ(load_slot(original, env, 0, 0)->as_number(), 1);
  EXPECT_EQ(load_slot(copy, env, 0, 0)->as_number(), 2);

  // Many more cells (the table grows by whole chunks): the remembered address still holds.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(allocate_cell(original, Value(), true, true));
  EXPECT_EQ(find_direct_slot(original, env, 0, 0).cell, first.cell);
  EXPECT_EQ(original.cells.get(first.key), first.cell);

  // Rebinding the entry to another cell forgets the old address.
  auto other = allocate_cell(original, Value::number(7), true, true);
  ASSERT_TRUE(other);
  original.envs.get(env)->bindings.at(0).second = *other;
  EXPECT_EQ(original.envs.get(env)->bindings.at(0).second.cell(), nullptr);
  EXPECT_EQ(load_slot(original, env, 0, 0)->as_number(), 7);
  EXPECT_EQ(find_direct_slot(original, env, 0, 0).cell, original.cells.get(*other));
}

// A frame keeps its chain while it lives, through moves of the frame list (the records stay
// where they are); a copied runtime's frames hold no chain, so that they never reach the records
// of the runtime they were copied from.
TEST(Environment, FramesKeepTheirChainOnlyInTheirRuntime) {
  Runtime rt = image_runtime();
  const EnvKey outer = push_root_env(rt);
  auto inner = allocate_environment(rt, outer);
  ASSERT_TRUE(inner);
  rt.frames.back().env = *inner;
  EnvChain& chain = rt.frames.back().env_chain;
  chain.reset(*inner);
  ASSERT_EQ(chain.at(rt, *inner, 1), rt.envs.get(outer));
  EXPECT_TRUE(chain.holds(*inner));
  EXPECT_FALSE(chain.holds(outer));

  Runtime copy = rt;
  EXPECT_FALSE(copy.frames.back().env_chain.holds(*inner));
  EXPECT_EQ(copy.frames.back().env_chain.at(copy, *inner, 1), copy.envs.get(outer));
  EXPECT_NE(copy.envs.get(outer), rt.envs.get(outer));

  // A frame list that grows moves its frames: a moved frame's chain holds the same records.
  std::vector<Frame> grown;
  for (Frame& frame : rt.frames) grown.push_back(std::move(frame));
  EnvChain& moved = grown.back().env_chain;
  EXPECT_TRUE(moved.holds(*inner));
  EXPECT_EQ(moved.at(rt, *inner, 1), rt.envs.get(outer));
}

// A closure remembers its environment's record when it is made, for its calls; a copied runtime's
// closures remember none, so that a call in the copy never starts from the records of the
// runtime it was copied from. A closure moved with its table keeps the record.
TEST(Environment, ClosuresRememberTheirEnvironmentOnlyInTheirRuntime) {
  // Exact: the records made here are held by no root, so no collection may run between them.
  Runtime rt = image_runtime({}, /*exact=*/true);
  const EnvKey env = push_root_env(rt);
  auto made = allocate_closure(rt, 0, env, Value());
  ASSERT_TRUE(made);
  ASSERT_NE(rt.envs.get(env), nullptr);
  EXPECT_EQ(rt.closures.get(*made)->env_record.record(), rt.envs.get(env));

  Runtime copy = rt;
  ASSERT_NE(copy.closures.get(*made), nullptr);
  EXPECT_EQ(copy.closures.get(*made)->env_record.record(), nullptr);
  EXPECT_EQ(copy.closures.get(*made)->env, env);

  // Many more closures (the table's slots move as it grows): the record stays remembered.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(allocate_closure(rt, 0, env, Value()));
  EXPECT_EQ(rt.closures.get(*made)->env_record.record(), rt.envs.get(env));
}

// never_counts_bytes answers for a kind only where counted_value_bytes is 0 for every value of it.
TEST(Environment, KindsThatNeverCountBytes) {
  Runtime rt = image_runtime();
  struct Case {
    Value value;
    bool never;
  };
  const Case cases[] = {
      {Value::undefined(), true},
      {Value::null(), true},
      {Value::boolean(true), true},
      {Value::number(1.5), true},
      {Value::string("text"), false},
      {Value::string(""), false},
      {Value::object(ObjectKey{1, 1}), true},
      {Value::array(ArrayKey{1, 1}), true},
      {Value::map(MapKey{1, 1}), true},
      {Value::set(SetKey{1, 1}), true},
      {Value::iterator(IteratorKey{1, 1}), true},
      {Value::closure(ClosureKey{1, 1}), true},
      {Value::promise(PromiseKey{1, 1}), true},
      {Value::builtin(BuiltinFunctionId::FunctionCtor), true},
      {Value::host_function("host"), false},
      {Value::bigint(1, {5}), false},
  };
  for (const Case& c : cases) {
    const auto tag = static_cast<int>(c.value.tag());
    EXPECT_EQ(never_counts_bytes(c.value.tag()), c.never) << tag;
    if (c.never) {
      EXPECT_EQ(counted_value_bytes(c.value), 0u) << tag;
    }
  }
  EXPECT_GT(counted_value_bytes(Value::string("text")), 0u);
  EXPECT_GT(counted_value_bytes(Value::bigint(1, {5})), 0u);
}

// The sweep ends an environment without its destructor only when that releases nothing: a name
// that owns its text, however the environment was made, sends it to the destructor.
TEST(Environment, SweepEndsCheaplyOnlyEnvironmentsThatBorrowEveryName) {
  Runtime rt = image_runtime();
  static const std::string kProgramName = "item";
  struct Case {
    const char* what;
    bool made_empty;  // by allocate_environment; else default-constructed (as a restore makes it)
    bool owned_name;  // a name that owns its text is bound after the borrowed one
    bool cheap;
  };
  const Case cases[] = {
      {"made empty, borrowed names", true, false, true},
      {"made empty, an owned name", true, true, false},
      {"restored, borrowed names", false, false, true},
      {"restored, an owned name", false, true, false},
  };
  for (const Case& c : cases) {
    Environment restored;
    Environment* env = &restored;
    if (c.made_empty) {
      auto key = allocate_environment(rt, rt.globals);
      ASSERT_TRUE(key) << c.what;
      env = rt.envs.get(*key);
      ASSERT_NE(env, nullptr) << c.what;
      EXPECT_TRUE(RecordRelease<Environment>::end_cheaply(*env)) << c.what;
    }
    append_binding(*env, BindingName::borrowed(kProgramName), CellKey{1, 1});
    if (c.owned_name) append_binding(*env, BindingName(std::string("other")), CellKey{2, 1});
    EXPECT_EQ(RecordRelease<Environment>::end_cheaply(*env), c.cheap) << c.what;
    // A copy owns copies of the owned names: it tells the same.
    Environment copy = *env;
    EXPECT_EQ(RecordRelease<Environment>::end_cheaply(copy), c.cheap) << c.what;
  }
}

}  // namespace
}  // namespace quindle::runtime
