// Environments and bindings: slot, name and global access, dead zone,
// constants, mirroring onto the global object, closure naming, fused reads.
#include <gtest/gtest.h>

#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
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
