// The host's option records read from JSON: defaults, the positional form, the reading rules
// and the exact errors.
#include "boundary/option_records.hpp"

#include <gtest/gtest.h>

namespace quindle_node::boundary {
namespace {

using quindle::runtime::StructuredKind;

// Gives the message together with its line and column; tests that compare `message` instead leave
// the position unchecked.
std::string error_of(const quindle::base::JsonError& error) { return error.text(); }

TEST(OptionRecordsTest, EmptyObjectTakesEveryDefault) {
  // ASSERT_TRUE leaves the test when parsing failed, so the dereferences after it are reached only
  // with a value.
  auto compile = parse_compile_options_json("{}");
  ASSERT_TRUE(compile);
  EXPECT_FALSE(compile->lenient_mode);
  // White space around the record is accepted.
  auto start = parse_start_options_json(" {}\n");
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->inputs.empty());
  EXPECT_TRUE(start->capabilities.empty());
  EXPECT_EQ(resolve_runtime_limits(start->limits), quindle::runtime::RuntimeLimits{});
  auto policy = parse_snapshot_policy_json("{}");
  ASSERT_TRUE(policy);
  EXPECT_FALSE(policy->limits);
  EXPECT_FALSE(policy->snapshot_key_base64);
  // An empty array is the positional form with every element left out, which this record accepts.
  auto context = parse_execution_context_json("[]");
  ASSERT_TRUE(context);
}

TEST(OptionRecordsTest, LimitsResolveAbsentMembersToDefaults) {
  // A null limit and an absent one both resolve to the default, while the given depth of 10 is
  // kept. The capability list comes back as written, with its order, its repeated `b` and its
  // empty text.
  auto context = parse_execution_context_json(
      R"({"limits":{"instruction_budget":null,"call_depth_limit":10},"capabilities":["b","a","b",""]})");
  ASSERT_TRUE(context) << error_of(context.error());
  auto limits = resolve_runtime_limits(context->limits);
  EXPECT_EQ(limits.instruction_budget, 1'000'000u);
  EXPECT_EQ(limits.heap_limit_bytes, 8'388'608u);
  EXPECT_EQ(limits.allocation_budget, 250'000u);
  EXPECT_EQ(limits.call_depth_limit, 10u);
  EXPECT_EQ(limits.max_outstanding_host_calls, 128u);
  EXPECT_EQ(context->capabilities, (std::vector<std::string>{"b", "a", "b", ""}));
}

// Limits cover the whole u64 range, and number forms other than plain unsigned integers are
// refused. The greatest value passes, while one more no longer fits and is reported as a floating
// point number. `-0` also counts as floating point, but `-1` is an integer of invalid value.
TEST(OptionRecordsTest, LimitValues) {
  // A null message marks a row that must parse to `value`; in the other rows `value` is not looked
  // at.
  struct Row {
    const char* limit;
    std::optional<std::uint64_t> value;
    const char* message;
  } rows[] = {
      {"18446744073709551615", 18446744073709551615u, nullptr},
      {"0", 0u, nullptr},
      {"18446744073709551616",
       {},
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 52"},
      {"1.0", {}, "invalid type: floating point `1.0`, expected u64 at line 1 column 35"},
      {"1e3", {}, "invalid type: floating point `1000.0`, expected u64 at line 1 column 35"},
      {"-0", {}, "invalid type: floating point `-0.0`, expected u64 at line 1 column 34"},
      {"-1", {}, "invalid value: integer `-1`, expected u64 at line 1 column 34"},
      {"\"5\"", {}, "invalid type: string \"5\", expected u64 at line 1 column 35"},
  };
  for (const Row& row : rows) {
    // The text before the limit is 31 characters long, so the limit starts at column 32. The error
    // names the column just after it: `1.0` fills columns 32 to 34 and is reported at 35.
    std::string text = std::string(R"({"limits":{"allocation_budget":)") + row.limit + "}}";
    auto options = parse_start_options_json(text);
    if (row.message == nullptr) {
      ASSERT_TRUE(options) << text << ": " << error_of(options.error());
      EXPECT_EQ(options->limits.allocation_budget, row.value) << text;
    } else {
      ASSERT_FALSE(options) << text;
      EXPECT_EQ(error_of(options.error()), row.message) << text;
    }
  }
}

TEST(OptionRecordsTest, ReadingRuleFailures) {
  struct Row {
    const char* name;
    quindle::base::JsonResult<CompileOptionsDto> (*reader)(std::string_view);
    const char* text;
    const char* message;
  };
  auto compile = &parse_compile_options_json;
  // The column is mostly that of the next character: null in columns 17 to 20 is reported at 21. A
  // bare `true` has nothing after it, so its column stays 4, and empty text gives 0. The first
  // error wins, so a null member is reported before its duplicate is reached. An unknown member is
  // skipped but must still be well-formed JSON.
  const Row rows[] = {
      {"null member", compile, R"({"lenient_mode":null})",
       "invalid type: null, expected a boolean at line 1 column 21"},
      {"duplicate after null", compile, R"({"lenient_mode":null,"lenient_mode":true})",
       "invalid type: null, expected a boolean at line 1 column 21"},
      {"trailing text", compile, "{} x", "trailing characters at line 1 column 4"},
      {"empty text", compile, "", "EOF while parsing a value at line 1 column 0"},
      {"not a record", compile, "true",
       "invalid type: boolean `true`, expected struct CompileOptionsDto at line 1 column 4"},
      {"positional too long", compile, "[true,false]", "trailing characters at line 1 column 7"},
      {"malformed unknown member", compile, R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {"trailing comma", compile, R"({"lenient_mode":true,})",
       "trailing comma at line 1 column 22"},
      {"bad key", compile, R"({lenient_mode:true})", "key must be a string at line 1 column 2"},
  };
  for (const Row& row : rows) {
    auto result = row.reader(row.text);
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(error_of(result.error()), row.message) << row.name;
  }
  // Both values are valid here, so the repeated name itself is the error. Column 37 is where the
  // second value starts: the first ends at 20, the comma is 21, the second name fills 22 to 35 and
  // the colon is 36.
  auto duplicate = parse_compile_options_json(R"({"lenient_mode":true,"lenient_mode":true})");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(error_of(duplicate.error()), "duplicate field `lenient_mode` at line 1 column 37");
}

// The same 200 nested arrays pass as an unknown member of the start options but break the
// recursion limit in a resume, where even an unused member counts towards the depth.
TEST(OptionRecordsTest, UnknownMembersAreSkippedWithoutNestingLimit) {
  // The brackets are balanced, so depth is the only thing that can be refused.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto options = parse_start_options_json(R"({"extra":)" + deep + R"(,"capabilities":["log"]})");
  ASSERT_TRUE(options) << error_of(options.error());
  EXPECT_EQ(options->capabilities, std::vector<std::string>{"log"});
  auto compile = parse_compile_options_json(R"({"lenient_mode":true,"x":[{"a":1},{"b":[]}]})");
  ASSERT_TRUE(compile);
  EXPECT_TRUE(compile->lenient_mode);
  auto resume = parse_resume_json(R"({"type":"cancelled","extra":)" + deep + "}");
  ASSERT_FALSE(resume);
  EXPECT_EQ(resume.error().message, "recursion limit exceeded");
}

TEST(OptionRecordsTest, LimitsNullDependsOnRecord) {
  // Start options and execution contexts refuse a null `limits`, whereas a snapshot policy reads
  // it as absent.
  auto start = parse_start_options_json(R"({"limits":null})");
  ASSERT_FALSE(start);
  EXPECT_EQ(error_of(start.error()),
            "invalid type: null, expected struct RuntimeLimitsDto at line 1 column 15");
  EXPECT_FALSE(parse_execution_context_json(R"({"limits":null})"));
  auto policy = parse_snapshot_policy_json(R"({"limits":null})");
  ASSERT_TRUE(policy);
  EXPECT_FALSE(policy->limits);
  // The positional policy may not stop before its second element, the limits, although the next
  // case shows that it may stop after the third.
  auto positional = parse_snapshot_policy_json(R"([["a"]])");
  ASSERT_FALSE(positional);
  EXPECT_EQ(
      error_of(positional.error()),
      "invalid length 1, expected struct SnapshotPolicyDto with 6 elements at line 1 column 7");
  // Records nest in positional form too: the second element is the limits record, whose fourth
  // place is the call depth limit, and the third element is the key.
  auto limits_positional = parse_snapshot_policy_json(R"([[],[null,null,null,7,null],"k"])");
  ASSERT_TRUE(limits_positional) << error_of(limits_positional.error());
  EXPECT_EQ(limits_positional->limits->call_depth_limit, 7u);
  EXPECT_EQ(limits_positional->snapshot_key_base64, "k");
}

// Other records quote the offending text in their type errors, as the "5" row of LimitValues
// shows; a policy can carry a key, so its errors must leave such texts out. The rows put the
// marker in a wrong-typed member, a repeated key, the whole document and a nested limit.
TEST(OptionRecordsTest, PolicyErrorsNeverQuoteTexts) {
  const char* texts[] = {
      R"({"capabilities":"s3cr3t-key"})",
      R"({"limits":"s3cr3t-key"})",
      R"({"snapshot_key_base64":"s3cr3t-key","snapshot_key_base64":"s3cr3t-key"})",
      R"("s3cr3t-key")",
      R"({"capabilities":[],"limits":{"heap_limit_bytes":"s3cr3t-key"}})",
  };
  for (const char* text : texts) {
    auto policy = parse_snapshot_policy_json(text);
    ASSERT_FALSE(policy) << text;
    // Searching for the first part of the marker also catches an error that quotes it cut short.
    EXPECT_EQ(error_of(policy.error()).find("s3cr3t"), std::string::npos)
        << error_of(policy.error());
  }
}

TEST(OptionRecordsTest, StartInputsSortByNameAndBareMapKeepsTextOrder) {
  // `b` appears twice around `a`, so the text tests both which duplicate wins and where it ends
  // up.
  const char* members = R"({"b":{"Number":{"Finite":1}},"a":"Null","b":{"Number":{"Finite":2}}})";
  auto start = parse_start_options_json(std::string(R"({"inputs":)") + members + "}");
  ASSERT_TRUE(start) << error_of(start.error());
  // The object built from the start inputs is in name order, and the later `b` with the value 2
  // has won.
  auto map = quindle::runtime::build_structured_object(std::move(start->inputs));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(0).first, "a");
  EXPECT_EQ(map.at(1).first, "b");
  EXPECT_EQ(map.at(1).second.as_number().finite, 2);

  // In the bare map the later value also wins but takes the place of the first `b`, so `b` stays
  // ahead of `a`.
  auto bare = parse_context_start_options_json(members);
  ASSERT_TRUE(bare) << error_of(bare.error());
  ASSERT_EQ(bare->size(), 2u);
  EXPECT_EQ(bare->at(0).first, "b");
  EXPECT_EQ(bare->at(0).second.as_number().finite, 2);
  EXPECT_EQ(bare->at(1).first, "a");
}

// Wraps "Null" in the given number of arrays. Each one opens two containers, the object with the
// `Array` key and its list; for 1 the text is {"inputs":{"x":{"Array":["Null"]}}}.
std::string nested_inputs(int arrays) {
  std::string text = R"({"inputs":{"x":)";
  for (int i = 0; i < arrays; ++i) text += R"({"Array":[)";
  text += R"("Null")";
  for (int i = 0; i < arrays; ++i) text += "]}";
  return text + "}}";
}

TEST(OptionRecordsTest, StartInputsNestingCountsTheRecordLevels) {
  // The record and the inputs object take 2 levels, each array 2 more: 62 arrays open 126
  // containers, and the 63rd's list would be the 128th.
  EXPECT_TRUE(parse_start_options_json(nested_inputs(62)));
  auto deep = parse_start_options_json(nested_inputs(63));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(OptionRecordsTest, ResumeVariants) {
  // In the object form a cancelled resume tolerates a `value` member and ignores it.
  auto cancelled = parse_resume_json(R"({"type":"cancelled","value":"Null"})");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(std::holds_alternative<ResumeCancelled>(*cancelled));

  // The tag may follow the payload, so a reader cannot count on knowing the variant when it meets
  // `value`.
  auto value = parse_resume_json(R"({"value":{"Number":{"NaN":{}}},"type":"value"})");
  ASSERT_TRUE(value) << error_of(value.error());
  EXPECT_EQ(std::get<ResumeValue>(*value).value.kind(), StructuredKind::Number);

  // The positional form puts the tag first and the payload second.
  auto positional = parse_resume_json(R"(["value","Null"])");
  ASSERT_TRUE(positional) << error_of(positional.error());
  EXPECT_EQ(std::get<ResumeValue>(*positional).value.kind(), StructuredKind::Null);

  // A null code reads as absent, the details are a structured value, and the unknown member `x` is
  // skipped.
  auto error = parse_resume_json(
      R"({"type":"error","error":{"name":"TypeError","message":"bad","code":null,"details":{"Bool":true},"x":1}})");
  ASSERT_TRUE(error) << error_of(error.error());
  const HostError& host = std::get<ResumeError>(*error).error;
  EXPECT_EQ(host.name, "TypeError");
  EXPECT_EQ(host.message, "bad");
  EXPECT_FALSE(host.code);
  ASSERT_TRUE(host.details);
  EXPECT_TRUE(host.details->as_bool());

  // The error record inside may be positional as well, in the order name, message, code, details.
  auto positional_error = parse_resume_json(R"(["error",["E","m","c",null]])");
  ASSERT_TRUE(positional_error) << error_of(positional_error.error());
  EXPECT_EQ(std::get<ResumeError>(*positional_error).error.code, "c");
}

// Only messages are compared. Tags are case-sensitive, and a missing tag is reported even when a
// value is present. Positional lengths include the tag, so `value` needs 2 elements and
// `cancelled` exactly 1, although its object form accepts extra members. A structured value must
// be a map with one key, so an added `x` is an error there and not skipped.
TEST(OptionRecordsTest, ResumeFailures) {
  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {R"({"type":"value"})", "missing field `value`"},
      {R"({"type":"value","value":"Null","value":"Null"})", "duplicate field `value`"},
      {R"({"type":"Value"})",
       "unknown variant `Value`, expected one of `value`, `error`, `cancelled`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"cancelled","type":"cancelled"})", "duplicate field `type`"},
      {R"({"value":"Null"})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"(["value"])", "invalid length 1, expected tuple variant with 2 elements"},
      {R"(["cancelled",1])", "invalid length 2, expected tuple variant with 1 elements"},
      {R"({"type":"error","error":{"name":"E"}})", "missing field `message`"},
      {R"({"type":"error","error":{"name":"E","message":"m","code":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"value","value":{"Bool":true,"x":1}})",
       "invalid type: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected internally tagged enum ResumeDto"},
  };
  for (const Row& row : rows) {
    auto resume = parse_resume_json(row.text);
    ASSERT_FALSE(resume) << row.text;
    EXPECT_EQ(resume.error().message, row.message) << row.text;
  }
}

}  // namespace
}  // namespace quindle_node::boundary
