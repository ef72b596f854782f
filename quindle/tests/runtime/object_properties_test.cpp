// Object property storage: own-key order, shaped-to-plain conversion, sharing.
#include <gtest/gtest.h>

#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "runtime_fixture.hpp"

namespace quindle::runtime {
namespace {

// Each name becomes both key and string value, stored in argument order, so a case only has to
// list its keys.
ObjectProperties plain_with(std::initializer_list<const char*> names) {
  PlainProperties map;
  for (const char* name : names) map.append_new(name, Value::string(name));
  return map;
}

TEST(ObjectProperties, OwnKeyOrder) {
  struct Case {
    std::initializer_list<const char*> stored;
    std::vector<std::string> expected;
  };
  // Integer keys come first in ascending numeric order, so 2 precedes 10; the others follow in
  // stored order. Only a canonical integer up to 4294967294 counts, which leaves 01, -1, 1.5 and
  // 4294967295 among the plain strings.
  const Case cases[] = {
      {{"b", "2", "a", "10", "1"}, {"1", "2", "10", "b", "a"}},
      {{"01", "x", "-1", "1.5", "4294967295", "4294967294"},
       {"4294967294", "01", "x", "-1", "1.5", "4294967295"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ordered_own_keys(plain_with(c.stored)), c.expected);
  // The error listing drops message and name but orders the rest the same way, so 0 comes before
  // code although it was stored last.
  auto errors = plain_with({"message", "code", "name", "0"});
  EXPECT_EQ(ordered_own_keys_for_error(errors), (std::vector<std::string>{"0", "code"}));
}

TEST(ObjectProperties, ManyKeysUseTheIndexAndKeepOrder) {
  PlainProperties map;
  for (int i = 0; i < 40; ++i) map.insert_or_assign("k" + std::to_string(i), Value::number(i));
  // Assigning an existing key replaces its value in place: the size stays 40 and position 3 still
  // holds k3.
  map.insert_or_assign("k3", Value::number(-3));
  EXPECT_EQ(map.size(), 40u);
  EXPECT_EQ(map.at(3).second.as_number(), -3);
  EXPECT_EQ(map.find("k39")->as_number(), 39);
  EXPECT_EQ(map.find("k40"), nullptr);
}

TEST(ObjectProperties, WritingAShapedObjectMakesOnlyItPlain) {
  Runtime rt = testing::empty_runtime();
  NativeRootScope roots(rt);
  auto make = [&] {
    PlainProperties map;
    map.append_new("x", Value::number(1));
    map.append_new("y", Value::number(2));
    auto key = allocate_object_with_properties(rt, std::move(map));
    EXPECT_TRUE(key);
    roots.hold(*key);
    return *key;
  };
  ObjectKey a = make();
  ObjectKey b = make();
  ObjectProperties& pa = rt.objects.get(a)->properties;
  EXPECT_EQ(find_object_property(pa, "y")->as_number(), 2);
  // A write hands back the value it replaced, here 1; the write of the new key z below returns
  // nothing.
  auto old = insert_object_property(pa, "x", Value::number(5));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->as_number(), 1);
  EXPECT_FALSE(insert_object_property(pa, "z", Value::number(6)));
  ASSERT_TRUE(std::holds_alternative<PlainProperties>(pa));
  EXPECT_EQ(ordered_own_keys(pa), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(find_object_property(pa, "x")->as_number(), 5);
  const ObjectProperties& pb = rt.objects.get(b)->properties;
  ASSERT_TRUE(std::holds_alternative<ShapedObjectProperties>(pb));
  EXPECT_EQ(find_object_property(pb, "x")->as_number(), 1);
  // The clone must point at the very same shape, so the pointers are compared rather than the
  // keys.
  ObjectProperties copy = clone_object_properties(pb);
  EXPECT_EQ(std::get<ShapedObjectProperties>(copy).shape.get(),
            std::get<ShapedObjectProperties>(pb).shape.get());
}

TEST(ObjectProperties, ShapeSlotOutsideTheSlotListIsAbsent) {
  auto shape = std::make_shared<ObjectShape>();
  shape->keys.append_new("a", 0);
  // Slot 5 lies past the single stored value, so lookup must report b as absent. Conversion to
  // plain storage keeps the key and gives it undefined.
  shape->keys.append_new("b", 5);
  ObjectProperties props = ShapedObjectProperties{shape, {Value::number(1)}};
  EXPECT_EQ(find_object_property(props, "b"), nullptr);
  materialize_object_properties(props);
  EXPECT_TRUE(find_object_property(props, "b")->is_undefined());
}

}  // namespace
}  // namespace quindle::runtime
