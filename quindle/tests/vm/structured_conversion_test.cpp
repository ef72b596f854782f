// Engine values crossing the host boundary as structured values: host-call arguments exported
// at the call (refusals are script errors there), and structured values imported into a run.
#include "vm/structured_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/heap_accounting.hpp"
#include "vm/properties.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm {

using base::ErrorKind;
namespace {

using runtime::StructuredKind;
using runtime::StructuredMap;
using runtime::StructuredNumberKind;
using runtime::StructuredValue;
using testing::run_source;

// Grants `cap`, so a script can call it as a host function; a call that is accepted stops the run
// with its arguments already exported.
StartOptions with_cap() {
  StartOptions options;
  options.capabilities.push_back("cap");
  return options;
}

// Gives null when the run has no outcome, failed or did not stop on a host call, so callers must
// check it. The pointer is borrowed from `run` and is good only while that run keeps its outcome.
const SuspendedExecution* suspended_of(const testing::Run& run) {
  if (!run.outcome || !run.outcome->ok()) return nullptr;
  const auto* suspended = std::get_if<SuspendedOutcome>(&run.outcome->value());
  return suspended ? suspended->execution.get() : nullptr;
}

TEST(StructuredConversionTest, RefusedArgumentsAreScriptErrorsAtTheCall) {
  // The last row wraps the number 1 in 128 arrays, which puts the number one level too deep.
  // ExportedArguments sends 128 arrays with nothing in the innermost, and that passes, so the two
  // tests pin the limit from both sides.
  const struct {
    const char* source;
    const char* message;
  } rows[] = {
      {"cap(function () {})", "functions cannot cross the structured host boundary"},
      {"cap([1, () => 1])", "functions cannot cross the structured host boundary"},
      {"cap(cap)", "functions cannot cross the structured host boundary"},
      {"cap(new Map())", "Map and Set values cannot cross the structured host boundary"},
      {"cap(1n)", "BigInt values cannot cross the structured host boundary"},
      {"let o = {}; cap({a: o, b: o})",
       "shared references cannot cross the structured host boundary"},
      {"let o = {}; o.self = o; cap(o)", "cyclic values cannot cross the structured host boundary"},
      {"let a = [0]; a[0] = a; cap(a)", "cyclic values cannot cross the structured host boundary"},
      {"let e; try { null.x } catch (caught) { e = caught } cap(e)",
       "only plain objects can cross the structured host boundary"},
      {"let a = 1; for (let i = 0; i < 128; i++) a = [a]; cap(a)",
       "structured host boundary nesting limit exceeded"},
  };
  for (const auto& row : rows) {
    // The row runs inside the script's own `try`, so the refusal must be catchable there. Its
    // message goes to `r`, the last expression, and so becomes the run's summary. The block also
    // keeps a row's `let e` or `let a` apart from the outer names.
    std::string source =
        std::string("let r; try { ") + row.source + " } catch (e) { r = e.message } r";
    auto run = run_source(source, with_cap());
    EXPECT_EQ(run.summary(), row.message) << row.source;
  }
}

TEST(StructuredConversionTest, ExportedArguments) {
  // `deep` starts as one empty array and is wrapped 127 times, giving 128 nested arrays, the
  // deepest value accepted.
  auto run = run_source(
      "let o = {b: 1}; o[2] = 'two'; o[1] = null; let a = [1, 2, 3];"
      "let deep = []; for (let i = 0; i < 127; i++) deep = [deep];"
      "cap(a, -0, NaN, 0, o, o, deep, undefined, true)",
      with_cap());
  const SuspendedExecution* execution = suspended_of(run);
  // Must stop the test here, since every later check reads through the pointer.
  ASSERT_NE(execution, nullptr) << run.summary();
  const auto& args = execution->args;
  ASSERT_EQ(args.size(), 9u);
  EXPECT_TRUE(args[0] ==
              StructuredValue::array({StructuredValue::finite(1), StructuredValue::finite(2),
                                      StructuredValue::finite(3)}));
  // The kinds are compared because plain number comparison cannot do it: -0 equals 0, and NaN does
  // not equal itself.
  EXPECT_EQ(args[1].as_number().kind, StructuredNumberKind::NegZero);
  EXPECT_EQ(args[2].as_number().kind, StructuredNumberKind::NaN);
  EXPECT_EQ(args[3].as_number().kind, StructuredNumberKind::Finite);
  // Members in creation order; the same object may be two arguments.
  const StructuredMap& members = args[4].as_object();
  ASSERT_EQ(members.size(), 3u);
  // Ordinary JavaScript enumeration would put integer keys first and give 1, 2, b. The export
  // keeps b, 2, 1, the order in which the script added them.
  EXPECT_EQ(members.at(0).first, "b");
  EXPECT_EQ(members.at(1).first, "2");
  EXPECT_EQ(members.at(2).first, "1");
  // Sharing is refused only within one argument: `cap({a: o, b: o})` fails in the table above,
  // while `cap(o, o)` yields two equal copies.
  EXPECT_TRUE(args[5] == args[4]);
  EXPECT_EQ(args[6].kind(), StructuredKind::Array);
  EXPECT_EQ(args[7].kind(), StructuredKind::Undefined);
  EXPECT_TRUE(args[8].as_bool());
}

// Instantiates an empty program's runtime to import values into.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = run_source("1");
    // A fatal failure in SetUp makes gtest skip the test body, so `runtime()` can dereference
    // without a check of its own.
    ASSERT_TRUE(run_.completed());
  }
  Runtime& runtime() { return *run_.runtime; }
  // Keeps the runtime alive for the whole test. gtest builds a new fixture for each test, so
  // imported values and changed limits do not carry over.
  testing::Run run_;
};

// Members follow the order of `names` and all hold 1, so two results differ only in their names
// and order. A repeated name would collapse into one member.
StructuredValue object_of(std::initializer_list<const char*> names) {
  StructuredMap map;
  for (const char* name : names) map.insert_or_assign(name, StructuredValue::finite(1));
  return StructuredValue::object(std::move(map));
}

TEST_F(ImportTest, ArraysOfLikeObjectsShareOneShape) {
  auto value = structured_to_value(
      runtime(), StructuredValue::array({object_of({"a", "b"}), object_of({"a", "b"}),
                                         object_of({"b", "a"}), StructuredValue::hole()}));
  ASSERT_TRUE(value) << value.error().message();
  const auto* array = runtime().arrays.get(value->as_array());
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->elements.size(), 4u);
  // A hole is imported as an element with no value, which is distinct from an element holding
  // undefined.
  EXPECT_FALSE(array->elements[3].has_value());
  // Reads through the element without a check, so it is valid for indexes 0 to 2 but not for 3,
  // the hole.
  auto properties_of = [&](std::size_t i) -> const runtime::ObjectProperties& {
    return runtime().objects.get(array->elements[i]->as_object())->properties;
  };
  const auto* first = std::get_if<runtime::ShapedObjectProperties>(&properties_of(0));
  const auto* second = std::get_if<runtime::ShapedObjectProperties>(&properties_of(1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->shape, second->shape);
  // The third object has the same names in the order b, a. Order is part of a shape, so it cannot
  // share the a, b shape and keeps plain properties.
  EXPECT_TRUE(std::holds_alternative<runtime::PlainProperties>(properties_of(2)));
}

TEST_F(ImportTest, NumbersAndRefusals) {
  auto nan =
      structured_to_value(runtime(), StructuredValue::number({StructuredNumberKind::NaN, 0}));
  ASSERT_TRUE(nan);
  // NaN compares unequal to itself, so the exact bits are checked. The kind decides the result;
  // the 0 stored beside it is ignored.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(nan->as_number()), 0x7FF8000000000000u);
  auto neg_zero =
      structured_to_value(runtime(), StructuredValue::number({StructuredNumberKind::NegZero, 0}));
  ASSERT_TRUE(neg_zero);
  // -0.0 == 0.0 is true, so only the sign bit shows that the sign survived.
  EXPECT_TRUE(std::signbit(neg_zero->as_number()));

  auto hole = structured_to_value(runtime(), StructuredValue::hole());
  ASSERT_FALSE(hole);
  EXPECT_EQ(hole.error().message(), "array holes can only appear inside structured arrays");
  // A hole is just as invalid as an object member; only an array element may be one.
  StructuredMap with_hole;
  with_hole.insert_or_assign("x", StructuredValue::hole());
  EXPECT_FALSE(structured_to_value(runtime(), StructuredValue::object(std::move(with_hole))));

  StructuredValue deep = StructuredValue::array({});
  // One empty array plus 127 wrappers makes 128 levels, which is accepted; the extra wrapper below
  // makes 129, which is refused.
  for (int i = 0; i < 127; ++i) deep = StructuredValue::array({std::move(deep)});
  EXPECT_TRUE(structured_to_value(runtime(), deep));
  deep = StructuredValue::array({std::move(deep)});
  auto too_deep = structured_to_value(runtime(), deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "structured host boundary nesting limit exceeded");
  // The JSON.parse import has the same limit under its own text.
  auto json_too_deep = json_to_value(runtime(), deep);
  ASSERT_FALSE(json_too_deep);
  EXPECT_EQ(json_too_deep.error().message(), "JSON value nesting limit exceeded");
  // Taking off the outer array brings the value back to 128 levels, so this import accepts the
  // same depth as the structured one.
  EXPECT_TRUE(json_to_value(runtime(), deep.as_array()[0]));
}

TEST_F(ImportTest, ArrayExportLeavesOutNamedProperties) {
  runtime::PlainProperties named;
  named.append_new("extra", Value::number(5));
  // The second element is an empty MaybeValue, a hole. The export must keep it as a hole and drop
  // `extra` without raising an error.
  auto key = runtime::allocate_array(runtime(), {Value::number(1), runtime::MaybeValue()},
                                     std::move(named));
  ASSERT_TRUE(key);
  auto exported = export_structured_value(runtime(), Value::array(*key));
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_TRUE(*exported ==
              StructuredValue::array({StructuredValue::finite(1), StructuredValue::hole()}));
}

TEST_F(ImportTest, HostErrorBecomesAnErrorObject) {
  runtime::HostError error{"TypeError", "bad", "E1", StructuredValue::finite(5)};
  auto value = host_error_to_value(runtime(), error);
  ASSERT_TRUE(value) << value.error().message();
  auto text = uncaught_value_message(runtime(), *value);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "TypeError: bad [code=E1] [details=5]");

  // Only the details change, so the refusal must come from converting them. It carries the same
  // message as importing a bare hole.
  error.details = StructuredValue::hole();
  auto refused = host_error_to_value(runtime(), error);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "array holes can only appear inside structured arrays");
}

TEST_F(ImportTest, StringsAreCheckedAgainstTheHeapLimit) {
  // Lowered only after SetUp has run its program under the default limit, so the import is what
  // meets the limit.
  runtime().limits.heap_limit_bytes = 1;
  auto value = structured_to_value(runtime(), StructuredValue::string(std::string(64, 'x')));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind(), ErrorKind::Limit);
  EXPECT_EQ(value.error().message(), "heap limit exceeded");
}

}  // namespace
}  // namespace quindle::vm
