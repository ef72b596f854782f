// Pattern binding: identifiers, array holes and rest, object rest, defaults,
// constants and global mirroring.
#include <gtest/gtest.h>

#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "runtime/pattern_binding.hpp"
#include "runtime_fixture.hpp"

namespace quindle::runtime {
namespace {

using frontend::Pattern;

Pattern id(const char* name) { return Pattern{Pattern::Identifier{{}, name}}; }
// An empty optional among the elements is a hole in the pattern, which skips one source position
// without binding it.
Pattern array_of(std::vector<std::optional<Pattern>> elements, std::optional<Pattern> rest = {}) {
  Pattern::Array node;
  node.elements = std::move(elements);
  if (rest) node.rest = frontend::Box<Pattern>(std::move(*rest));
  return Pattern{std::move(node)};
}
// The properties are taken by value so that each nested pattern can be moved out of its pair.
Pattern object_of(std::vector<std::pair<const char*, Pattern>> properties,
                  std::optional<Pattern> rest = {}) {
  Pattern::Object node;
  for (auto& [key, value] : properties) {
    frontend::ObjectPatternProperty property;
    property.key.node = frontend::PropertyName::Identifier{key};
    property.value = std::move(value);
    node.properties.push_back(std::move(property));
  }
  if (rest) node.rest = frontend::Box<Pattern>(std::move(*rest));
  return Pattern{std::move(node)};
}

// A stand-in for the interpreter's static read: own properties only.
base::Result<Value> read_own(Runtime& rt, const Value& object, std::string_view key) {
  // Only null and undefined fail here. Other non-objects, and objects without the key, read as
  // undefined.
  if (object.is_nullish()) return base::runtime_error("TypeError: cannot read property");
  if (!object.is_object()) return Value();
  const HeapObject* record = rt.objects.get(object.as_object());
  if (record == nullptr) return base::runtime_error("object missing");
  const Value* found = find_object_property(record->properties, key);
  return found ? *found : Value();
}

// Each test gets its own runtime and a scope below the globals, with a, b, c and rest declared
// mutable and k declared constant. Names must be declared before binding, because a pattern
// initializes existing bindings and does not create them.
struct PatternTest : ::testing::Test {
  Runtime rt = testing::image_runtime();
  EnvKey env;
  // Declared after the runtime it refers to, so it is destroyed first.
  NativeRootScope roots{rt};

  void SetUp() override {
    auto made = allocate_environment(rt, rt.globals);
    ASSERT_TRUE(made);
    env = *made;
    // Held as a root because no heap record refers to this scope yet.
    roots.hold(env);
    for (const char* name : {"a", "b", "c", "rest"}) {
      ASSERT_TRUE(declare_binding(rt, env, name, true).ok());
    }
    ASSERT_TRUE(declare_binding(rt, env, "k", false).ok());
  }
  // Runs after every test body while the roots are still held, so a binding that leaves the heap
  // accounting wrong fails even when its values are right.
  void TearDown() override { EXPECT_HEAP_CONSISTENT(rt); }
  base::Status bind(const Pattern& pattern, const Value& value) {
    return initialize_pattern(rt, env, pattern, value, read_own);
  }
  Value get(const char* name) { return load_name(rt, env, name).value(); }
  // An empty MaybeValue makes a hole in the source array. The new array is rooted before it is
  // returned, so tests can allocate again while using it.
  Value array(std::vector<MaybeValue> elements) {
    auto key = allocate_array(rt, std::move(elements), {});
    EXPECT_TRUE(key);
    roots.hold(*key);
    return Value::array(*key);
  }
  std::vector<Value> elements_of(const Value& v) { return array_pattern_elements(rt, v).value(); }
};

TEST_F(PatternTest, ArrayPatternsWithHolesAndRest) {
  Value source = array({Value::number(1), MaybeValue(), Value::number(3), Value::number(4)});
  // The pattern's own hole skips 1, a meets the source hole, b takes 3 and rest collects what
  // remains, the single value 4.
  ASSERT_TRUE(bind(array_of({std::nullopt, id("a"), id("b")}, id("rest")), source).ok());
  EXPECT_TRUE(get("a").is_undefined());  // a source hole arrives as undefined
  EXPECT_EQ(get("b").as_number(), 3);
  auto rest = elements_of(get("rest"));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].as_number(), 4);
}

// Null acts as an empty source for an array pattern, whereas an object pattern with a rest element
// rejects it.
TEST_F(PatternTest, ArrayPatternOnNullishBindsUndefined) {
  ASSERT_TRUE(bind(array_of({id("a")}, id("rest")), Value::null()).ok());
  EXPECT_TRUE(get("a").is_undefined());
  EXPECT_TRUE(elements_of(get("rest")).empty());
}

TEST_F(PatternTest, Failures) {
  auto object = allocate_object(rt, PlainProperties{}, OrdinaryKind{});
  ASSERT_TRUE(object);
  roots.hold(*object);
  Pattern::Default fallback;
  fallback.target = frontend::Box<Pattern>(id("a"));
  fallback.default_value = frontend::Box<frontend::Expr>(frontend::Expr{});
  // Each case must fail with exactly this message. A string is refused as an array source even
  // though it has characters to hand out, and an undeclared name is an error rather than a new
  // binding.
  struct Case {
    const char* name;
    Pattern pattern;
    Value value;
    const char* message;
  };
  const Case cases[] = {
      {"string as array", array_of({id("a")}), Value::string("ab"),
       "value is not destructurable as an array"},
      {"object as array", array_of({id("a")}), Value::object(*object),
       "value is not destructurable as an array"},
      {"rest from null", object_of({}, id("rest")), Value::null(),
       "cannot destructure object pattern from nullish value"},
      {"undeclared", id("zzz"), Value(), "binding `zzz` missing in current scope"},
  };
  for (const Case& c : cases) {
    auto status = bind(c.pattern, c.value);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message(), c.message) << c.name;
  }
  // Undefined is what calls for the default, and evaluating its expression is not supported on
  // this path, so the bind fails. Null counts as a supplied value and is bound to a without
  // touching the default.
  auto status = bind(Pattern{fallback}, Value());
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message().starts_with(
      "default pattern initialization at runtime requires compiled evaluation support: Default"))
      << status.error().message();
  ASSERT_TRUE(bind(Pattern{fallback}, Value::null()).ok());
  EXPECT_TRUE(get("a").is_null());
  // With no properties and no rest there is nothing to read, so even undefined is accepted.
  EXPECT_TRUE(bind(object_of({}), Value()).ok());
}

// The source order is b, x, a, y while the pattern names a before b. The rest object must keep the
// source order of what is left, x then y.
TEST_F(PatternTest, ObjectRestCopiesTheUnnamedOwnProperties) {
  PlainProperties props;
  props.append_new("b", Value::number(1));
  props.append_new("x", Value::number(2));
  props.append_new("a", Value::number(3));
  props.append_new("y", Value::string("four"));
  auto object = allocate_object(rt, std::move(props), OrdinaryKind{});
  ASSERT_TRUE(object);
  roots.hold(*object);
  ASSERT_TRUE(
      bind(object_of({{"a", id("a")}, {"b", id("b")}}, id("rest")), Value::object(*object)).ok());
  EXPECT_EQ(get("a").as_number(), 3);
  Value rest = get("rest");
  const HeapObject* rest_object = rt.objects.get(rest.as_object());
  EXPECT_EQ(ordered_own_keys(rest_object->properties), (std::vector<std::string>{"x", "y"}));
  // Each copied property adds 56 plus its key length, and a string value adds its text length as
  // well: 57 for x and 61 for y with its four characters, giving 286 in total.
  EXPECT_EQ(rest_object->accounted_bytes, 168u + (56 + 1) + (56 + 1 + 4));
  // An array source gives an empty rest object.
  ASSERT_TRUE(bind(object_of({}, id("rest")), array({Value::number(1)})).ok());
  EXPECT_TRUE(ordered_own_keys(rt.objects.get(get("rest").as_object())->properties).empty());
}

TEST_F(PatternTest, ConstantsInitializeOnceAndLetsOverwrite) {
  ASSERT_TRUE(bind(id("k"), Value::number(1)).ok());
  // The second bind of a constant must fail and leave the first value, 1, in place.
  auto again = bind(id("k"), Value::number(2));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "TypeError: binding `k` was already initialized");
  EXPECT_EQ(get("k").as_number(), 1);
  ASSERT_TRUE(bind(id("a"), Value::number(1)).ok());
  ASSERT_TRUE(bind(id("a"), Value::string("xy")).ok());
  EXPECT_EQ(get("a").text(), "xy");
  // The cell is looked up after text has replaced the number, so the expected size is the one for
  // the two-character string.
  CellKey cell = *rt.envs.get(env)->bindings.find("a");
  EXPECT_EQ(rt.cells.get(cell)->accounted_bytes, 50u);
}

TEST_F(PatternTest, GlobalsBindingsMirrorAndClosuresTakeTheName) {
  ASSERT_TRUE(declare_binding(rt, rt.globals, "g", true).ok());
  // The closure is rooted because it is not reachable from any binding until the pattern has been
  // initialized.
  auto closure = allocate_closure(rt, 2, env, Value());
  ASSERT_TRUE(closure);
  roots.hold(*closure);
  // Binding in the global scope must also be visible through the global lookup, and the closure
  // takes its name from the identifier it is bound to, here g.
  ASSERT_TRUE(initialize_pattern(rt, rt.globals, id("g"), Value::closure(*closure), read_own).ok());
  EXPECT_EQ(lookup_global_binding(rt, "g")->as_closure(), *closure);
  EXPECT_EQ(*rt.closures.get(*closure)->name, "g");
}

}  // namespace
}  // namespace quindle::runtime
