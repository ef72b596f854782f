// The builtin runtime image: exact size and record count, the global
// object's keys, copies per run, and the limits at which a copy fits.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/builtin_image.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "runtime_fixture.hpp"

namespace quindle::runtime {
namespace {

using testing::empty_runtime;
using testing::image_runtime;

// 138 (globals environment with `globalThis`) + 1797 (global object) + 18 x 168
// (prototypes) + 48 (cell) + 306 (Intl) + 1849 (Math) + 294 (JSON) + 168 (console).
constexpr std::uint64_t kImageBytes = 7624;
constexpr std::uint64_t kImageRecords = 25;

TEST(BuiltinImage, ExactSizeAndRecordCount) {
  const BuiltinRuntimeImage& image = builtin_runtime_image();
  EXPECT_EQ(image.heap_bytes_in_use, kImageBytes);
  EXPECT_EQ(image.live_allocations, kImageRecords);
  EXPECT_EQ(image.tables.objects.len(), 23u);
  EXPECT_EQ(image.builtin_prototypes.size(), 18u);
  EXPECT_EQ(image.builtin_prototypes.front().first, BuiltinFunctionId::FunctionCtor);
  EXPECT_EQ(image.builtin_prototypes.back().first, BuiltinFunctionId::IntlNumberFormatCtor);
  // Recomputing from the records alone gives the same figures.
  Runtime rt = image_runtime();
  ASSERT_TRUE(recompute_heap_accounting(rt).ok());
  EXPECT_EQ(rt.heap_bytes_in_use, kImageBytes);
  EXPECT_EQ(rt.live_allocations, kImageRecords);
}

TEST(BuiltinImage, GlobalObjectKeysInOrder) {
  Runtime rt = image_runtime();
  auto global = load_global_object(rt);
  ASSERT_TRUE(global);
  const std::vector<std::string> expected = {
      "globalThis", "Object",      "Map",      "Set",     "Array",     "Date",
      "Promise",    "RegExp",      "String",   "Error",   "TypeError", "ReferenceError",
      "RangeError", "SyntaxError", "Number",   "NaN",     "Infinity",  "parseInt",
      "parseFloat", "isNaN",       "isFinite", "Boolean", "Intl",      "Math",
      "JSON",       "console"};
  EXPECT_EQ(ordered_own_keys(rt.objects.get(*global)->properties), expected);
  EXPECT_EQ(lookup_global_binding(rt, "globalThis")->as_object(), *global);
  EXPECT_TRUE(std::isnan(lookup_global_binding(rt, "NaN")->as_number()));
  EXPECT_EQ(lookup_global_binding(rt, "Infinity")->as_number(), INFINITY);
  EXPECT_EQ(lookup_global_binding(rt, "isNaN")->builtin_id(), BuiltinFunctionId::NumberIsNaN);
  ObjectKey math = lookup_global_binding(rt, "Math")->as_object();
  const HeapObject* math_object = rt.objects.get(math);
  EXPECT_TRUE(std::holds_alternative<MathKind>(math_object->kind));
  EXPECT_EQ(find_object_property(math_object->properties, "LOG10E")->as_number(),
            0.4342944819032518);
  EXPECT_EQ(find_object_property(math_object->properties, "random")->builtin_id(),
            BuiltinFunctionId::MathRandom);
  EXPECT_EQ(ordered_own_keys(math_object->properties).size(), 28u);
}

TEST(BuiltinImage, EachRunGetsItsOwnCopyWithTheSameKeys) {
  Runtime first = image_runtime();
  ObjectKey math = lookup_global_binding(first, "Math")->as_object();
  ASSERT_TRUE(define_global_binding(first, "added", Value::number(1)).ok());
  insert_object_property(first.objects.get(math)->properties, "extra", Value::number(2));
  Runtime second = image_runtime();
  EXPECT_EQ(second.globals, first.globals);
  EXPECT_EQ(lookup_global_binding(second, "Math")->as_object(), math);
  EXPECT_FALSE(lookup_global_binding(second, "added"));
  EXPECT_EQ(find_object_property(second.objects.get(math)->properties, "extra"), nullptr);
}

TEST(BuiltinImage, CopyFitsExactlyAtTheImageFigures) {
  struct Case {
    std::uint64_t heap_limit, budget;
    const char* message;
  };
  const Case cases[] = {
      {kImageBytes, kImageRecords, nullptr},
      {kImageBytes - 1, kImageRecords, "heap limit exceeded"},
      {kImageBytes, kImageRecords - 1, "allocation budget exhausted"},
  };
  for (const Case& c : cases) {
    RuntimeLimits limits;
    limits.heap_limit_bytes = c.heap_limit;
    limits.allocation_budget = c.budget;
    Runtime rt = empty_runtime(limits);
    auto status = copy_image_into_runtime(builtin_runtime_image(), rt);
    if (c.message == nullptr) {
      EXPECT_TRUE(status.ok());
      EXPECT_EQ(rt.heap_bytes_in_use, kImageBytes);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().kind(), base::ErrorKind::Limit);
      EXPECT_EQ(status.error().message(), c.message);
    }
  }
}

TEST(BuiltinImage, ImageSurvivesACollectionOfACopy) {
  Runtime rt = image_runtime({}, true);
  auto result = collect_garbage(rt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->second, 0u);
  EXPECT_EQ(rt.live_allocations, kImageRecords);
}

}  // namespace
}  // namespace quindle::runtime

namespace quindle::runtime {
namespace {

// What a program start charges on top of the image for an empty script: its
// root environment (96 bytes, one record). The interpreter's start adds no
// more for a script without allocating instructions, so 7720 bytes and 26
// records are the exact limits at which an empty script still starts.
TEST(BuiltinImage, RootEnvironmentOfAnEmptyScriptFitsExactly) {
  struct Case {
    std::uint64_t heap_limit, budget;
    const char* message;
  };
  const Case cases[] = {
      {kImageBytes + 96, kImageRecords + 1, nullptr},
      {kImageBytes + 95, kImageRecords + 1, "heap limit exceeded"},
      {kImageBytes + 96, kImageRecords, "allocation budget exhausted"},
  };
  for (const Case& c : cases) {
    RuntimeLimits limits;
    limits.heap_limit_bytes = c.heap_limit;
    limits.allocation_budget = c.budget;
    Runtime rt = testing::image_runtime(limits);
    auto root = allocate_environment(rt, rt.globals);
    if (c.message == nullptr) {
      ASSERT_TRUE(root);
      EXPECT_EQ(rt.heap_bytes_in_use, kImageBytes + 96);
      EXPECT_EQ(rt.live_allocations, kImageRecords + 1);
    } else {
      ASSERT_FALSE(root);
      EXPECT_EQ(root.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace quindle::runtime

namespace quindle::runtime {
namespace {

// Regression: the global object is reachable from nothing until the
// `globalThis` cell links it; installing under collect-at-every-allocation
// must still give the full image.
TEST(BuiltinImage, InstallingUnderConstantCollectionGivesTheSameImage) {
  Runtime rt = testing::empty_runtime();
  rt.collect_every_allocation = true;
  Environment* globals = rt.envs.get(rt.globals);
  globals->accounted_bytes = 96;
  rt.heap_bytes_in_use = 96;
  rt.live_allocations = 1;
  ASSERT_TRUE(install_global_bindings(rt).ok());
  EXPECT_EQ(rt.heap_bytes_in_use, kImageBytes);
  EXPECT_EQ(rt.live_allocations, kImageRecords);
  EXPECT_GT(rt.metrics.gc_collections, 20u);
  EXPECT_HEAP_CONSISTENT(rt);
}

}  // namespace
}  // namespace quindle::runtime
