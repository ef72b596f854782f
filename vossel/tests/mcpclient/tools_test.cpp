// Tool definitions from the tool list: entry count and size bounds, field limits, schema type
// unions, parameters and their order, issue codes and labels; one listing over a real server.
#include "product/mcpclient/tools.hpp"

#include <gtest/gtest.h>

#include "framework/jsonvalue/writer.hpp"
#include "product/errors/errors.hpp"
#include "product/mcpclient/client.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::mcpclient {
namespace {

namespace fe = framework::errors;
using types::ToolDefinition;

// A definition in its JSON form, for compact comparisons.
std::string json(const ToolDefinition& def) {
  // Tests compare this text byte for byte, so member order and the omission of unset members are
  // part of what they check.
  return framework::jsonvalue::Write(types::ToJson(def), {false, "", ""});
}

// Entries are joined as raw text and never parsed here, which lets a case pass something that is
// not an object, such as [1], or odd spacing.
std::string list_of(const std::vector<std::string>& entries) {
  std::string out = R"({"tools":[)";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]}";
}

// An entry padded by an unknown member to `size` bytes in total.
std::string entry_of_size(size_t size) {
  // Head and tail take 21 bytes, so a size of 262144 gets 262123 filler bytes. A size below 21
  // would wrap the unsigned subtraction.
  std::string head = R"({"name":"big","x":")";
  std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

std::string properties(size_t n) {
  std::string out = R"({"name":"many","inputSchema":{"properties":{)";
  // For n = 2 this adds "p0":{},"p1":{}. The second pair of parentheses makes a std::string first;
  // without it two plain character pointers would be added, which does not compile.
  for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + ("\"p" + std::to_string(i) + "\":{}");
  return out + "}}}";
}

// A faulty entry does not fail the list: it stays as a definition with a name and an issue,
// without its description or parameters. The issue's path comes from the metadata, either the
// resource ("workitem") or the method with its slashes trimmed ("/get/" gives "get").
TEST(ToolListTest, EntriesBecomeDefinitionsOrIssues) {
  std::string name_16k(kMaxToolTextBytes, 'n');
  struct Case {
    const char* name;
    std::string entry;
    std::string expected;  // JSON of the one definition; empty: 512 parameters, no issue
  };
  // In the full entry, parameters come out in byte order, so "B" precedes "a". The required list
  // names "b" twice and "ghost", which has no property: only "b" is marked and "ghost" vanishes. A
  // property without a type becomes a string, while empty items keep an empty type and null items
  // are dropped. The limits are inclusive: 16384 name bytes, 512 properties and 262144 entry bytes
  // pass, and one more of each gives an issue. Even the oversized entry still reports its name.
  std::vector<Case> cases = {
      {"full entry",
       R"({"name":"workitem_list ","description":"List","metadata":{"resource":"workitem",)"
       R"("method":"list"},"inputSchema":{"type":["object","null"],"required":["b","ghost","b"],)"
       R"("properties":{"b":{"type":"integer","description":"B"},"B":{},)"
       R"("a":{"type":"array","items":{"type":["string","null"]}},"c":{"items":{}},"d":{"items":null}}}})",
       R"({"name":"workitem_list ","description":"List","parameters":[)"
       R"({"name":"B","type":"string"},{"name":"a","type":"array","items":{"type":"string"}},)"
       R"({"name":"b","type":"integer","description":"B","required":true},)"
       R"({"name":"c","type":"string","items":{"type":""}},{"name":"d","type":"string"}],)"
       R"("metadata":{"resource":"workitem","method":"list"}})"},
      {"no input schema", R"({"name":"t"})", R"({"name":"t"})"},
      {"null input schema", R"({"name":"t","inputSchema":null})", R"({"name":"t"})"},
      {"schema without type is an object", R"({"name":"t","inputSchema":{"properties":{"x":{}}}})",
       R"({"name":"t","parameters":[{"name":"x","type":"string"}]})"},
      {"name of 16384 bytes", R"({"name":")" + name_16k + R"("})",
       R"({"name":")" + name_16k + R"("})"},
      {"name one byte over", R"({"name":")" + name_16k + R"(x"})",
       R"({"name":")" + name_16k + R"(x","issue":{"code":"invalid_tool_definition"}})"},
      {"blank name gets the index label", R"({"name":"  ","metadata":{"resource":"workitem"}})",
       R"({"name":"tools[0]","issue":{"code":"invalid_tool_definition","path":"workitem"}})"},
      {"not an object", R"([1])",
       R"({"name":"tools[0]","issue":{"code":"invalid_tool_definition"}})"},
      {"wrong member type", R"({"name":"t","description":5})",
       R"({"name":"t","issue":{"code":"invalid_tool_definition"}})"},
      {"schema type union", R"({"name":"t","inputSchema":{"type":["object","array"]}})",
       R"({"name":"t","issue":{"code":"unsupported_schema_union"}})"},
      {"property type of null alone",
       R"({"name":"t","metadata":{"method":"/get/"},"inputSchema":{"properties":{"x":{"type":["null"]}}}})",
       R"({"name":"t","issue":{"code":"unsupported_schema_union","path":"get"}})"},
      {"property type JSON null",
       R"({"name":"t","inputSchema":{"properties":{"x":{"type":null}}}})",
       R"({"name":"t","issue":{"code":"invalid_tool_definition"}})"},
      {"property schema null", R"({"name":"t","inputSchema":{"properties":{"x":null}}})",
       R"({"name":"t","issue":{"code":"invalid_tool_definition"}})"},
      {"input schema not an object type", R"({"name":"t","inputSchema":{"type":"array"}})",
       R"({"name":"t","issue":{"code":"invalid_tool_definition"}})"},
      {"numeric type", R"({"name":"t","inputSchema":{"type":7}})",
       R"({"name":"t","issue":{"code":"invalid_tool_definition"}})"},
      {"512 properties", properties(512), ""},
      {"513 properties", properties(513),
       R"({"name":"many","issue":{"code":"invalid_tool_definition"}})"},
      {"entry of 262144 bytes", entry_of_size(kMaxToolEntryBytes), R"({"name":"big"})"},
      {"entry of 262145 bytes", entry_of_size(kMaxToolEntryBytes + 1),
       R"({"name":"big","issue":{"code":"tool_definition_too_large"}})"},
  };
  // Each entry is parsed in a list of its own, so its index is 0 and an entry without a usable
  // name is labelled "tools[0]".
  for (const Case& c : cases) {
    auto defs = ParseToolList(list_of({c.entry}));
    ASSERT_TRUE(defs) << c.name << ": " << fe::SafeMessage(defs.error(), "");
    ASSERT_EQ(defs->size(), 1u) << c.name;
    // Only the 512 property case leaves the expected text empty; counting its parameters replaces
    // spelling them all out.
    if (c.expected.empty()) {
      EXPECT_FALSE((*defs)[0].Issue) << c.name;
      EXPECT_EQ((*defs)[0].Parameters.size(), 512u) << c.name;
    } else {
      EXPECT_EQ(json((*defs)[0]), c.expected) << c.name;
    }
  }
}

TEST(ToolListTest, CountLimitAndWholeResult) {
  // One entry more than the limit of 2048, which gives indexes 0 to 2048.
  std::vector<std::string> entries(kMaxToolEntries + 1, R"({"name":"t"})");
  // Blanks around and inside an entry must not change how it is read.
  entries[1] = "  {\"name\" : \"spaced\"}  ";
  auto defs = ParseToolList(list_of(entries));
  ASSERT_TRUE(defs);
  // The size matches the input, but the last element is not a parsed "t": it is a marker whose
  // label gives the open range starting at the first refused index.
  ASSERT_EQ(defs->size(), kMaxToolEntries + 1);
  EXPECT_EQ((*defs)[1].Name, "spaced");
  EXPECT_EQ(json(defs->back()),
            R"({"name":"tools[2048:]","issue":{"code":"tool_count_limit_exceeded"}})");

  struct Case {
    const char* name;
    std::string result;
    std::string error;  // prefix; empty: an empty list
  };
  // A missing list, a null list and a null result all mean no tools. Text that is empty or of the
  // wrong shape fails the whole call, unlike a fault inside one entry.
  std::vector<Case> cases = {
      {"no tools member", "{}", ""},
      {"null tools", R"({"tools":null})", ""},
      {"null result", "null", ""},
      {"empty result", "", "parse tools/list result: unexpected end of JSON input"},
      {"tools not a list", R"({"tools":{}})", "parse tools/list result: "},
      {"result a list", "[]", "parse tools/list result: "},
  };
  for (const Case& c : cases) {
    auto got = ParseToolList(c.result);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_TRUE(got->empty()) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // that leaves the rest of the parser's message open.
      EXPECT_EQ(fe::SafeMessage(got.error(), "").rfind(c.error, 0), 0u) << c.name;
    }
  }
}

TEST(SchemaTypeTest, Normalisation) {
  struct Case {
    const char* raw;
    const char* def;
    const char* type;   // nullptr: fails
    const char* error;  // text of the failure
    bool is_union;
  };
  // Blank raw text takes the default, but an explicit "" or null is an error and does not. In an
  // array "null" is dropped and repeats collapse, so ["null","string","string"] gives "string";
  // what remains must be exactly one type. An empty string still counts as an entry, which is why
  // ["", "x"] fails. An array holding something other than strings is a shape error, not a union.
  std::vector<Case> cases = {
      {"", "object", "object", nullptr, false},
      {"  ", "string", "string", nullptr, false},
      {R"("integer")", "string", "integer", nullptr, false},
      {R"("")", "string", nullptr, "schema type must not be empty", false},
      {"null", "string", nullptr, "schema type must not be empty", false},
      {R"(["null","string","string"])", "", "string", nullptr, false},
      {R"(["string","number"])", "", nullptr, R"(unsupported schema union ["string" "number"])",
       true},
      {R"(["null"])", "", nullptr, R"(unsupported schema union ["null"])", true},
      {R"([])", "", nullptr, "unsupported schema union []", true},
      {R"(["",  "x"])", "", nullptr, R"(unsupported schema union ["" "x"])", true},
      {R"(true)", "", nullptr, "schema type must be a string or string array", false},
      {R"([1])", "", nullptr, "schema type must be a string or string array", false},
  };
  for (const Case& c : cases) {
    auto got = NormalizeSchemaType(c.raw, c.def);
    if (c.type) {
      ASSERT_TRUE(got) << c.raw;
      EXPECT_EQ(*got, c.type) << c.raw;
      continue;
    }
    ASSERT_FALSE(got) << c.raw;
    EXPECT_EQ(fe::SafeMessage(got.error(), ""), c.error) << c.raw;
    // Checked in both directions: the union failures must match the sentinel error, and the other
    // failures must not, since the two kinds lead to different issue codes.
    EXPECT_EQ(fe::SafeIs(got.error(), ErrUnsupportedSchemaUnion()), c.is_union) << c.raw;
  }
}

// Succeeds with no tools, so that discovery can be tested without a client or a server.
class EmptyLister final : public types::ToolLister {
 public:
  Result<std::vector<ToolDefinition>> ListTools(const net::ContextPtr&) const override {
    return std::vector<ToolDefinition>{};
  }
};

TEST(DiscoverToolsTest, EmptyListerGivesEmptyList) {
  auto got = types::DiscoverTools(net::Context::Background(), EmptyLister());
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

TEST(ListToolsTest, OverRealServerAfterRefresh) {
  // Created before the server and the client, so the test CA is in force for every connection made
  // below.
  testing::ScopedCaBundle trust(testing::shared_test_pki().ca_file());
  testing::StubServer server;
  // The first call is refused with 401. The client must then run the refresh function and send the
  // call again to reach the second reply.
  server.expect("POST", "/mcp", testing::reply(401));
  server.expect(
      "POST", "/mcp",
      testing::reply(200, R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)"
                          R"({"name":"b_tool"},{"name":"a","inputSchema":{"type":["x","y"]}}]}})"));
  // Declared before the client because the refresh function captures it by reference. Returning a
  // null error reports a successful refresh.
  int refreshes = 0;
  Client client = New(server.url("/mcp"), {WithRefreshFunc([&]() -> ErrorPtr {
                        ++refreshes;
                        return nullptr;
                      })});
  auto defs = types::DiscoverTools(net::Context::Background(), client);
  ASSERT_TRUE(defs) << fe::SafeMessage(defs.error(), "");
  ASSERT_EQ(defs->size(), 2u);
  // The server's order is kept, with "b_tool" before "a", and the issue on the second tool leaves
  // the first untouched.
  EXPECT_EQ(json((*defs)[0]), R"({"name":"b_tool"})");
  EXPECT_EQ(json((*defs)[1]), R"({"name":"a","issue":{"code":"unsupported_schema_union"}})");
  EXPECT_EQ(refreshes, 1);
  // Covers the refused request as well as the repeated one: neither body may contain "params".
  for (const auto& r : server.requests()) EXPECT_EQ(r.body.find("params"), std::string::npos);
}

}  // namespace
}  // namespace vossel::product::mcpclient
