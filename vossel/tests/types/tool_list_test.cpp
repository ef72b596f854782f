// The tool cache document read straight from its bytes, held against reading it as values and
// decoding every tool: the same documents refused, the same time stamp, and the same definitions
// and heads for every entry.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/types/tool_list.hpp"

namespace vossel::product::types {
namespace {

namespace jv = framework::jsonvalue;

// Runs each JSON document through two routes and demands the same outcome: the generic value
// parser with typed decoding gives the reference, and ReadToolCacheDocument gives the result under
// test. The comparison helper checks acceptance first, then the timestamp, the entry count, heads
// and full definitions. Tests feed it handwritten documents, nesting at the depth limit and a
// document built from generated definitions. The final test stands apart, since it checks only
// that an oversized buffer is refused.
struct Reference {
  std::int64_t timestamp = 0;
  std::vector<ToolDefinition> tools;
};

// The document as the values reader and the typed decoding take it.
std::optional<Reference> read_as_values(const std::string& text) {
  // A syntax error and a sound document whose root is not an object end the same way, as nullopt,
  // because the comparison cares only whether the document is usable.
  auto doc = jv::Parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Reference out;
  // Decode yields an error that tests true on failure, so a wrong type refuses the whole document.
  // An absent member is no fault: the timestamp then stays 0 and the tools list stays empty.
  if (const jv::Value* ts = doc->find("timestamp"))
    if (jv::Decode(*ts, out.timestamp)) return std::nullopt;
  if (const jv::Value* tools = doc->find("tools"))
    if (jv::Decode(*tools, out.tools)) return std::nullopt;
  return out;
}

// Compares field by field with non-fatal checks, so one run reports every differing field; the
// case name in each message tells which document it came from.
void expect_same_head(const ToolHead& got, const ToolHead& want, const std::string& where) {
  EXPECT_EQ(got.Name, want.Name) << where;
  EXPECT_EQ(got.HasMetadata, want.HasMetadata) << where;
  EXPECT_EQ(got.Resource, want.Resource) << where;
  EXPECT_EQ(got.Method, want.Method) << where;
  EXPECT_EQ(got.HasIssue, want.HasIssue) << where;
  EXPECT_EQ(got.IssueCode, want.IssueCode) << where;
  EXPECT_EQ(got.IssuePath, want.IssuePath) << where;
}

// Checks the reader against the reference on `text`; returns whether the document is usable.
bool expect_same_reading(const std::string& text, const std::string& where) {
  // The reference is computed from the same text but shares no result with the reader, so a
  // disagreement shows up in the checks below.
  auto want = read_as_values(text);
  auto got = ReadToolCacheDocument(framework::fileio::ShareString(text));
  // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be used
  // in a function that returns bool.
  EXPECT_EQ(got.has_value(), want.has_value()) << where;
  // Both results must exist before either is dereferenced. When only one does, the check above has
  // already recorded the failure.
  if (!got || !want) return false;
  EXPECT_EQ(got->Timestamp, want->timestamp) << where;
  const ToolList& list = got->Tools;
  EXPECT_EQ(list.size(), want->tools.size()) << where;
  // Stops before the indexed loop, which would otherwise run past the end of the shorter list. The
  // answer is still true, since both sides accepted the document.
  if (list.size() != want->tools.size()) return true;
  // Entries read in a scattered order, then all of them again from a copy.
  for (size_t i = list.size(); i-- > 0;) {
    // Counting down from the last entry shows that a head can be read without its predecessors
    // having been read first. An empty list never enters the loop.
    expect_same_head(list.head(i), ToolHead::Of(want->tools[i]), where);
    // Full definitions are read for even indexes only. With three entries, at() is called for 2
    // and then 0, so entry 1 reaches the copy below with only its head read.
    if (i % 2 == 0) {
      EXPECT_EQ(list.at(i), want->tools[i]) << where << " entry " << i;
    }
  }
  // TakeAll is called on an rvalue, so it gets a copy and leaves the original list alone. The copy
  // is made after the reads above, so it covers entries both with and without an earlier at().
  ToolList copy = list;
  EXPECT_EQ(std::move(copy).TakeAll(), want->tools) << where;
  return true;
}

// Both arguments are pasted in as raw JSON, without quoting or checking, which lets cases pass
// malformed text, such as a list with a trailing comma or a stamp of 1e3.
std::string doc(const std::string& tools, const std::string& stamp = "1700000000000") {
  return "{\"timestamp\": " + stamp + ", \"tools\": " + tools + "}";
}
// Wraps raw members in a document with a single entry.
std::string tool(const std::string& members) { return doc("[{" + members + "}]"); }

// Besides requiring both routes to agree, each case fixes the expected verdict, so a fault common
// to both would still fail. The verdicts also show which member counts: "Name": 5 beside "name":
// "ok" is usable because the exact key wins, while "name": 5 beside "Name": "ok" is refused for
// the same reason.
TEST(ToolCacheDocument, ReadsAsTheValuesReaderAndDecodingDo) {
  struct Case {
    const char* name;
    std::string text;
    bool usable;
  } cases[] = {
      // Sound documents.
      {"empty list", doc("[]"), true},
      {"no tools member", "{\"timestamp\": 5}", true},
      {"no members", " {} ", true},
      {"null stamp and tools", doc("null", "null"), true},
      {"negative zero stamp", doc("[]", "-0"), true},
      {"null entry and fields",
       doc("[null, {\"name\": null, \"parameters\": [null, {\"items\": null}], \"metadata\": "
           "null}]"),
       true},
      {"every field",
       tool("\"name\": \"t\", \"description\": \"d\", \"parameters\": [{\"name\": \"p\", \"type\": "
            "\"array\", \"description\": \"x\", \"required\": true, \"items\": {\"type\": "
            "\"string\"}}], \"metadata\": {\"resource\": \"r\", \"method\": \"m\"}, \"issue\": "
            "{\"code\": \"c\", \"path\": \"a/b\"}"),
       true},
      {"unknown members of any kind",
       tool("\"x\": [1, {\"y\": [true, false, null, -1.5e+3, \"s\"]}], \"name\": \"t\", \"z\": {}"),
       true},
      {"escapes and non-ASCII in texts",
       tool("\"name\": \"a\\u00e9\\\"\\\\\\/\\b\\f\\n\\r\\t\\ud83d\\ude00\\ud800x\", \"metadata\": "
            "{\"resource\": \"r\\u0041\", \"method\": \"\xc3\xa9\xff\"}"),
       true},
      {"escaped key names the field", tool("\"na\\u006de\": \"k\", \"metadata\": {}"), true},
      // Which member a field takes.
      {"last of repeated keys", tool("\"name\": \"a\", \"name\": \"b\""), true},
      {"exact name over folded", tool("\"Name\": \"x\", \"name\": \"y\", \"NAME\": \"z\""), true},
      {"smallest folded key", tool("\"Name\": \"x\", \"NAME\": \"z\", \"nAme\": \"w\""), true},
      {"last of repeated folded keys", tool("\"NAME\": \"x\", \"Name\": \"z\", \"NAME\": \"y\""),
       true},
      {"folded null taken", tool("\"Name\": \"x\", \"NAME\": null"), true},
      {"wrong type in a member not taken", tool("\"Name\": 5, \"name\": \"ok\""), true},
      {"wrong type replaced by a later member",
       tool("\"metadata\": {\"resource\": 5}, \"metadata\": {\"resource\": \"r\", \"method\": "
            "\"m\"}"),
       true},
      {"stamp by exact name only", "{\"Timestamp\": \"x\", \"TOOLS\": 5, \"tools\": []}", true},
      {"later tools list counts", "{\"tools\": 5, \"tools\": [{\"name\": \"b\"}]}", true},
      {"parameter fields folded",
       tool("\"PARAMETERS\": [{\"Required\": true, \"ITEMS\": {\"Type\": \"x\"}}]"), true},
      // Parameters shared byte for byte by tools, beside ones that differ in a byte.
      {"shared parameters",
       doc("[{\"parameters\": [{\"name\": \"p\"}, {\"name\": \"q\"}]}, {\"parameters\": "
           "[{\"name\": \"q\"}, {\"name\": \"p\"}, {\"name\": \"p\"}]}, {\"parameters\": "
           "[{\"name\": \"p\"} , {\"name\": \"pp\"}, {\"name\": \"p\"}]}]"),
       true},
      // Type faults.
      {"stamp of text", doc("[]", "\"1\""), false},
      {"stamp with fraction", doc("[]", "1.0"), false},
      {"stamp with exponent", doc("[]", "1e3"), false},
      {"stamp beyond int64", doc("[]", "9223372036854775808"), false},
      {"stamp of bool", doc("[]", "true"), false},
      {"tools of object", doc("{}"), false},
      {"entry of number", doc("[5]"), false},
      {"entry of list", doc("[[]]"), false},
      {"name of number", tool("\"name\": 5"), false},
      {"exact name of number over folded", tool("\"name\": 5, \"Name\": \"ok\""), false},
      {"parameters of object", tool("\"parameters\": {}"), false},
      {"parameter of text", tool("\"parameters\": [\"p\"]"), false},
      {"required of text", tool("\"parameters\": [{\"required\": \"yes\"}]"), false},
      {"items of text", tool("\"parameters\": [{\"items\": \"x\"}]"), false},
      {"items type of number", tool("\"parameters\": [{\"items\": {\"type\": 1}}]"), false},
      {"metadata of list", tool("\"metadata\": []"), false},
      {"issue code of bool", tool("\"issue\": {\"code\": false}"), false},
      {"later entry wrong", doc("[{\"name\": \"a\"}, {\"description\": 1}]"), false},
      {"shared parameter of wrong type",
       doc("[{\"parameters\": [{\"required\": 1}]}, {\"parameters\": [{\"required\": 1}]}]"),
       false},
      {"shared parameter of wrong type, first where it counts not",
       doc("[{\"Parameters\": [{\"required\": 1}], \"parameters\": []}, {\"parameters\": "
           "[{\"required\": 1}]}]"),
       false},
      {"shared parameter then one a byte off",
       doc("[{\"parameters\": [{\"required\": true}]}, {\"parameters\": [{\"required\": "
           "true}, {\"required\": 1}]}]"),
       false},
      {"shared parameter at another nesting",
       doc("[{\"parameters\": [{\"name\": \"p\"}]}, {\"parameters\": [{\"name\": \"p\"}], "
           "\"x\": [{\"name\": \"p\"}]}]"),
       true},
      {"earlier tools list counts not", "{\"tools\": [], \"tools\": 5}", false},
      {"not an object", "[]", false},
      {"text document", "\"tools\"", false},
      // Syntax faults anywhere, also in members no field takes.
      {"no text", "", false},
      {"only space", " \n\t ", false},
      {"truncated", doc("[{\"name\": \"a\"}").substr(0, 40), false},
      {"trailing comma in list", doc("[{}, ]"), false},
      {"trailing comma in object", tool("\"name\": \"a\","), false},
      {"text after the document", doc("[]") + " x", false},
      {"second document", doc("[]") + doc("[]"), false},
      {"bad escape in unknown member", tool("\"x\": \"\\x\""), false},
      {"short unicode escape", tool("\"x\": \"\\u12G4\""), false},
      {"escape cut by the end", "{\"x\": \"\\u12", false},
      {"control byte in text", tool("\"name\": \"a\tb\""), false},
      {"leading zero", tool("\"x\": 01"), false},
      {"bare minus", tool("\"x\": -"), false},
      {"dot without digits", tool("\"x\": 1."), false},
      {"exponent without digits", tool("\"x\": 1e"), false},
      {"broken literal", tool("\"x\": nul"), false},
      {"missing colon", tool("\"x\" 1"), false},
      {"key of number", "{1: 2}", false},
      {"unclosed text", "{\"x\": \"abc", false},
  };
  // The helper reports differences itself; its return value is checked here against the verdict in
  // the table.
  for (const Case& c : cases) EXPECT_EQ(expect_same_reading(c.text, c.name), c.usable) << c.name;
}

// Nesting is refused past the reader's limit also inside members no field takes: a document at
// the limit reads, one level more does not.
TEST(ToolCacheDocument, NestingLimitAsTheValuesReader) {
  // The unknown member's value stands at nesting 4 (document, list, entry, member value).
  auto nested = [](int levels) {
    // Builds that many empty lists inside one another; for 3 levels the member reads "x": [[[]]].
    return tool("\"x\": " + std::string(levels, '[') + std::string(levels, ']'));
  };
  // Three levels are already taken by the document, the tools list and the entry. If the limit
  // were 10, seven lists would fill levels 4 to 10, and an eighth would go past it.
  int at_limit = jv::kDefaultMaxDepth - 3;
  EXPECT_TRUE(expect_same_reading(nested(at_limit), "at the limit"));
  EXPECT_FALSE(expect_same_reading(nested(at_limit + 1), "past the limit"));
}

// A document the program wrote: every kind of definition, indented and HTML-escaped as the
// cache writes it.
TEST(ToolCacheDocument, ReadsWhatTheCacheWrites) {
  // These originals are kept until the end, so the result can be compared with what was written
  // and not only with the other reader.
  std::vector<ToolDefinition> defs;
  // The differing moduli below mix present and absent parts: entry 0 has an issue but no metadata
  // or parameters, while entry 11 has metadata, an issue and three parameters.
  for (int i = 0; i < 40; ++i) {
    ToolDefinition def;
    // Every seventh name gains characters that HTML escaping affects, along with the line
    // separator U+2028, so reading has to undo escapes to get the name back.
    def.Name = "tool_" + std::to_string(i) + (i % 7 == 0 ? "<&>\xe2\x80\xa8" : "");
    // Every third description is empty. The others hold the escape control byte, which JSON
    // forbids in raw form inside a string, so it must be written as an escape.
    def.Description = i % 3 ? "Does \x1b[1mthing\x1b[0m " + std::to_string(i) : "";
    // The count cycles through 0 to 3. For i = 3 this gives a required string p0, an array p1 with
    // string items and an optional string p2; i = 7 repeats the same list, so parameters recur
    // across tools.
    for (int p = 0; p < i % 4; ++p)
      def.Parameters.push_back(
          {"p" + std::to_string(p), p % 2 ? "array" : "string", "about p", p == 0,
           p % 2 ? std::optional<ParameterItems>(ParameterItems{"string"}) : std::nullopt});
    if (i % 5) def.Metadata = ToolMetadata{"res" + std::to_string(i % 4), "m" + std::to_string(i)};
    if (i % 11 == 0) def.Issue = ToolDefinitionIssue{kIssueUnsupportedSchemaUnion, "a/b"};
    defs.push_back(std::move(def));
  }
  jv::Array list;
  for (const ToolDefinition& def : defs) list.push_back(ToJson(def));
  jv::Object document = jv::Object::Record();
  document.set("timestamp", jv::Value::Int(1700000000123));
  document.set("tools", std::move(list));
  // Unlike the handwritten cases, this text is indented, so whitespace stands between tokens
  // throughout.
  std::string text = jv::Write(jv::Value(std::move(document)), {true, "  ", ""});
  ASSERT_TRUE(expect_same_reading(text, "written"));
  // Reads afresh because the helper returns only a verdict. Comparing with defs catches a loss in
  // writing, which the two readers would otherwise agree on.
  auto got = ReadToolCacheDocument(framework::fileio::ShareString(text));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::move(got->Tools).TakeAll(), defs);
}

// The list notes where its texts are as 32-bit offsets, so a document of the limit or more is
// refused before a byte of it is read (the bytes here are reserved address space, never touched).
TEST(ToolCacheDocument, DocumentsOfTheSizeLimitAreNotRead) {
  // Exactly the limit is mapped, so the test pins the boundary itself as refused, not just sizes
  // above it.
  void* room = mmap(nullptr, kMaxToolDocumentBytes, PROT_READ,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Must come before the view is built, because a failed mmap returns MAP_FAILED and not a null
  // pointer.
  ASSERT_NE(room, MAP_FAILED);
  // The shared pointer owns only the view, not the mapping under it, so the region has to stay
  // mapped until the reader has returned.
  auto bytes = std::make_shared<const std::string_view>(static_cast<const char*>(room),
                                                        kMaxToolDocumentBytes);
  EXPECT_FALSE(ReadToolCacheDocument(bytes));
  munmap(room, kMaxToolDocumentBytes);
}

}  // namespace
}  // namespace vossel::product::types
