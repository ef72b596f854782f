// Tool definitions in their cache form: written members and their order, and reading back.
#include "product/types/tool_definition.hpp"

#include <gtest/gtest.h>

#include "framework/jsonvalue/writer.hpp"

namespace vossel::product::types {
namespace {

namespace jv = framework::jsonvalue;

// Writes two definitions as compact JSON, compares the text exactly, then unmarshals that text and
// expects an equal definition. The first fills nearly every kind of member, the second carries
// only a name and an issue, so both written and omitted members are pinned.
TEST(ToolDefinitionJsonTest, WritesDeclaredOrderAndReadsBack) {
  ToolDefinition full;
  full.Name = "workitem_get";
  full.Description = "Get <one>";
  // The empty description and missing items of "id" leave no trace in the expected text, and
  // neither does the false required flag of "tags"; reading back must restore those defaults.
  full.Parameters = {{"id", "integer", "", true, std::nullopt},
                     {"tags", "array", "Tags", false, ParameterItems{"string"}}};
  // An empty method is omitted, so metadata is written with resource alone.
  full.Metadata = ToolMetadata{"workitem", ""};
  ToolDefinition refused;
  refused.Name = "tools[3]";
  refused.Issue = ToolDefinitionIssue{kIssueInvalidToolDefinition, ""};

  struct Case {
    const ToolDefinition* def;
    const char* json;
  };
  std::vector<Case> cases = {
      {&full, R"({"name":"workitem_get","description":"Get <one>","parameters":[)"
              R"({"name":"id","type":"integer","required":true},)"
              R"({"name":"tags","type":"array","description":"Tags","items":{"type":"string"}}],)"
              R"("metadata":{"resource":"workitem"}})"},
      {&refused, R"({"name":"tools[3]","issue":{"code":"invalid_tool_definition"}})"},
  };
  for (const Case& c : cases) {
    std::string text = jv::Write(ToJson(*c.def), {false, "", ""});
    EXPECT_EQ(text, c.json);
    ToolDefinition back;
    ASSERT_EQ(jv::Unmarshal(text, back), nullptr);
    EXPECT_EQ(back, *c.def) << c.json;
  }
}

}  // namespace
}  // namespace vossel::product::types
