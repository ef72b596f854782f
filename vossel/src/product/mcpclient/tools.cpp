// The tool list: bounds on entries and their sizes, field checks of each entry, schema type
// normalisation and the labels of refused entries.
#include "product/mcpclient/tools.hpp"

#include <algorithm>
#include <set>

#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/mcpclient/client.hpp"
#include "product/mcpclient/raw_json.hpp"

namespace vossel::product::mcpclient {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;
using types::ToolDefinition;
using types::ToolDefinitionIssue;
using types::ToolMetadata;
using types::ToolParameter;

namespace {

std::string quote(std::string_view text) { return fe::Quote(text); }

struct WireMetadata {
  std::string resource, method;
  static const jv::FieldTable<WireMetadata>& JsonFields() {
    static const jv::FieldTable<WireMetadata> table = {
        jv::field("resource", &WireMetadata::resource), jv::field("method", &WireMetadata::method)};
    return table;
  }
};

// The two members that can still label a refused entry. Because it leaves out the schema and
// description, an entry refused for one of those can still be decoded here and named.
struct WireIdentity {
  std::string name;
  std::optional<WireMetadata> metadata;
  static const jv::FieldTable<WireIdentity>& JsonFields() {
    static const jv::FieldTable<WireIdentity> table = {
        jv::field("name", &WireIdentity::name), jv::field("metadata", &WireIdentity::metadata)};
    return table;
  }
};

// Joins resource and method with a slash, then trims slashes at both ends, so one empty half
// leaves no stray slash: "docs" and "" give "docs/" and then "docs". Two empty halves give "/" and
// then an empty path. Slashes inside the path stay.
std::string issue_path(const std::optional<WireMetadata>& meta) {
  if (!meta) return "";
  std::string path = meta->resource + "/" + meta->method;
  size_t begin = path.find_first_not_of('/');
  if (begin == std::string::npos) return "";
  size_t end = path.find_last_not_of('/');
  return path.substr(begin, end - begin + 1);
}

// The JSON text of a member as the reader holds it (for a `type` that may be a text or a list);
// empty when absent. Rewriting keeps the value; only white space may differ from the input.
std::string member_text(const jv::Object& object, std::string_view name) {
  const jv::Value* v = jv::FindMember(object, name);
  // Absent and null must stay apart: absent gives empty text, for which NormalizeSchemaType
  // returns its default, while a null member is written as "null" and refused there.
  if (!v) return "";
  return jv::Write(*v, jv::WriteOptions{false, "", ""});
}

// Lets null through as well as an object. The callers then take object_if(), which yields no
// object for null, so a null member is treated like an absent one.
fe::ErrorPtr expect_object_or_null(const jv::Value& v, const std::string& path) {
  if (v.is_null() || v.is_object()) return nullptr;
  return jv::TypeMismatch(v, path, "object");
}

}  // namespace

const fe::ErrorPtr& ErrUnsupportedSchemaUnion() {
  // One heap object made on first use and never freed, so the reference stays valid until the
  // process ends and every union failure wraps the same error, which ParseToolList looks for with
  // SafeIs.
  static const fe::ErrorPtr* err = new fe::ErrorPtr(fe::Plain("unsupported schema union"));
  return *err;
}

fe::Result<std::string> NormalizeSchemaType(std::string_view raw, const std::string& def) {
  if (fe::TrimSpace(raw).empty()) return def;
  auto parsed = jv::Parse(raw);
  if (!parsed) return parsed.error();
  // A JSON null lands here with the texts so that it gets the "must not be empty" error; the
  // default is for an absent type only.
  if (parsed->is_null() || parsed->is_string()) {
    const std::string* s = parsed->string_if();
    if (!s || s->empty()) return fe::Plain("schema type must not be empty");
    return *s;
  }
  if (const jv::Array* list = parsed->array_if()) {
    std::vector<std::string> names;
    for (const jv::Value& item : *list) {
      const std::string* s = item.string_if();
      if (!s && !item.is_null()) return fe::Plain("schema type must be a string or string array");
      // A null element is kept as an empty name, which the loop below refuses as a union. It is
      // not the same as the text "null", which is skipped.
      names.push_back(s ? *s : "");
    }
    std::string quoted_list = "[";
    for (size_t i = 0; i < names.size(); ++i) quoted_list += (i ? " " : "") + quote(names[i]);
    quoted_list += "]";
    auto union_error = [&] {
      return fe::Wrap(std::string("unsupported schema union ") + quoted_list,
                      ErrUnsupportedSchemaUnion());
    };
    // Finds the single type left once "null" is dropped; repeats of it are harmless.
    // ["string","null"] and ["string","string"] give "string". ["string","integer"] fails at the
    // second name, and ["null"] or [] leaves nothing chosen and fails after the loop.
    std::string chosen;
    for (const std::string& name : names) {
      if (name == "null") continue;
      if (name.empty() || (!chosen.empty() && name != chosen)) return union_error();
      chosen = name;
    }
    if (chosen.empty()) return union_error();
    return chosen;
  }
  return fe::Plain("schema type must be a string or string array");
}

std::pair<std::string, std::string> MalformedToolIdentity(std::string_view entry, size_t index) {
  std::string label = "tools[" + std::to_string(index) + "]";
  WireIdentity identity;
  auto parsed = jv::Parse(entry);
  // Any failure, even a wrong type in metadata alone, drops both parts, so a half-filled identity
  // is never used: the result is then the position label, such as "tools[3]", with no path.
  if (!parsed || !parsed->is_object() || jv::Decode(*parsed, identity)) return {label, ""};
  if (!fe::TrimSpace(identity.name).empty()) label = identity.name;
  return {label, issue_path(identity.metadata)};
}

fe::Result<ToolDefinition> ParseToolDefinition(std::string_view entry) {
  auto parsed = jv::Parse(entry);
  if (!parsed) return parsed.error();
  const jv::Object* object = parsed->object_if();
  if (!object) return jv::TypeMismatch(*parsed, "", "object");

  // Typed members first, so a member of the wrong JSON type fails the entry as the reader says.
  ToolDefinition def;
  std::optional<WireMetadata> meta;
  // This and the pointers taken below point into `parsed`, so they hold only while it lives; what
  // goes into `def` must be copied.
  const jv::Value* schema_value = jv::FindMember(*object, "inputSchema");
  if (const jv::Value* v = jv::FindMember(*object, "name")) {
    VOSSEL_RETURN_IF_ERROR(jv::Decode(*v, def.Name, "name"));
  }
  if (const jv::Value* v = jv::FindMember(*object, "description")) {
    VOSSEL_RETURN_IF_ERROR(jv::Decode(*v, def.Description, "description"));
  }
  if (const jv::Value* v = jv::FindMember(*object, "metadata")) {
    VOSSEL_RETURN_IF_ERROR(jv::Decode(*v, meta, "metadata"));
  }
  const jv::Object* schema = nullptr;
  std::vector<std::string> required;
  if (schema_value) {
    VOSSEL_RETURN_IF_ERROR(expect_object_or_null(*schema_value, "inputSchema"));
    schema = schema_value->object_if();
  }
  const jv::Object* properties = nullptr;
  if (schema) {
    if (const jv::Value* p = jv::FindMember(*schema, "properties")) {
      VOSSEL_RETURN_IF_ERROR(expect_object_or_null(*p, "inputSchema.properties"));
      properties = p->object_if();
    }
    if (const jv::Value* r = jv::FindMember(*schema, "required")) {
      VOSSEL_RETURN_IF_ERROR(jv::Decode(*r, required, "inputSchema.required"));
    }
  }

  // These checks come after the typed reads, so an entry with both a blank name and a mistyped
  // member reports the mistyped member.
  if (fe::TrimSpace(def.Name).empty()) return fe::Plain("tool name is required");
  if (def.Name.size() > kMaxToolTextBytes || def.Description.size() > kMaxToolTextBytes) {
    return fe::Plain("tool name or description exceeds size limit");
  }
  if (meta) def.Metadata = ToolMetadata{meta->resource, meta->method};
  // An absent or null inputSchema is accepted as a tool without parameters, and no schema type is
  // checked.
  if (!schema) return def;

  // A missing type counts as "object", and ["object","null"] passes too because the union is
  // reduced before the comparison.
  auto schema_type = NormalizeSchemaType(member_text(*schema, "type"), "object");
  if (!schema_type) return schema_type.error();
  if (*schema_type != "object") {
    return fe::Plain("input schema type must be object, got " + quote(*schema_type));
  }
  // Both lists are bounded, even when there are no properties; 512 of either is accepted and 513
  // refused.
  size_t property_count = properties ? properties->size() : 0;
  if (property_count > kMaxToolParameters || required.size() > kMaxToolParameters) {
    return fe::Plain("tool parameter count exceeds limit");
  }
  if (!properties) return def;
  // Used only for lookup by property name: repeated names collapse, and a required name that has
  // no property is ignored.
  std::set<std::string> required_set(required.begin(), required.end());

  // Members of a read object are already in ascending byte order of their names.
  def.Parameters.reserve(properties->size());
  for (const auto& [name, prop] : *properties) {
    if (name.size() > kMaxToolTextBytes) return fe::Plain("tool parameter name exceeds size limit");
    std::string q = quote(name);
    if (prop.is_null()) {
      return fe::Plain("parse property " + q + ": property schema is null");
    }
    const jv::Object* ps = prop.object_if();
    ToolParameter param;
    // The first error stops the later steps. When the property is no object, `ps` is null and
    // `err` is set, so the return below is reached before `ps` is dereferenced.
    fe::ErrorPtr err = ps ? nullptr : jv::TypeMismatch(prop, "", "object");
    const jv::Value* desc = ps ? jv::FindMember(*ps, "description") : nullptr;
    if (!err && desc) err = jv::Decode(*desc, param.Description, "description");
    const jv::Value* items = ps ? jv::FindMember(*ps, "items") : nullptr;
    if (!err && items) err = expect_object_or_null(*items, "items");
    if (err) return fe::Wrap("parse property " + q + ": " + fe::SafeMessage(err, ""), err);
    if (param.Description.size() > kMaxToolTextBytes) {
      return fe::Plain("property " + q + " description exceeds size limit");
    }
    auto type = NormalizeSchemaType(member_text(*ps, "type"), "string");
    if (!type) {
      // Wrapping keeps the cause in the chain, so a union deep in one property still gives the
      // whole entry the unsupported-union issue in ParseToolList.
      return fe::Wrap("parse property " + q + " type: " + fe::SafeMessage(type.error(), ""),
                      type.error());
    }
    param.Name = name;
    param.Type = *type;
    param.Required = required_set.count(name) > 0;
    if (items && items->is_object()) {
      // The default is empty here, unlike the property's "string": items without a type still set
      // `Items`, with an empty type. Null items leave it unset.
      auto item_type = NormalizeSchemaType(member_text(*items->object_if(), "type"), "");
      if (!item_type) {
        return fe::Wrap(
            "parse property " + q + " items type: " + fe::SafeMessage(item_type.error(), ""),
            item_type.error());
      }
      param.Items = types::ParameterItems{*item_type};
    }
    def.Parameters.push_back(std::move(param));
  }
  return def;
}

fe::Result<std::vector<ToolDefinition>> ParseToolList(std::string_view result) {
  auto parsed = jv::Parse(result);
  fe::ErrorPtr err = parsed ? nullptr : parsed.error();
  const jv::Value* tools = nullptr;
  if (!err) {
    if (!parsed->is_null() && !parsed->is_object()) {
      err = jv::TypeMismatch(*parsed, "", "object");
    } else if (parsed->is_object()) {
      tools = jv::FindMember(*parsed->object_if(), "tools");
      if (tools && !tools->is_null() && !tools->is_array()) {
        err = jv::TypeMismatch(*tools, "tools", "array");
      }
    }
  }
  if (err) return fe::Wrap("parse tools/list result: " + fe::SafeMessage(err, ""), err);
  std::vector<ToolDefinition> defs;
  // A null result, or one whose `tools` is absent or null, is an empty list and no error.
  if (!tools || tools->is_null()) return defs;

  // The raw text of `tools` as the server sent it, so that entry sizes are the sent sizes.
  std::string_view tools_raw;
  for (const auto& [key, raw] : RawObjectMembers(result)) {
    // Compares addresses, not contents: the lookup gives the same pointer only for the member that
    // was checked above. The views kept here point into `result`, which must outlive the loop.
    if (jv::FindMember(*parsed->object_if(), key) == tools) tools_raw = raw;
  }
  std::vector<std::string_view> entries = RawArrayElements(tools_raw);
  // Entries past the limit are not parsed. With 2050 entries, 2048 are read and one more
  // definition, "tools[2048:]", stands for the rest; the extra place reserved is for it.
  size_t taken = std::min(entries.size(), kMaxToolEntries);
  defs.reserve(taken + 1);
  for (size_t i = 0; i < taken; ++i) {
    std::string_view entry = entries[i];
    const char* code = nullptr;
    // Measured on the sent bytes, white space inside the entry included; exactly 262144 bytes
    // still passes.
    if (entry.size() > kMaxToolEntryBytes) {
      code = types::kIssueToolDefinitionTooLarge;
    } else {
      auto def = ParseToolDefinition(entry);
      if (def) {
        defs.push_back(std::move(*def));
        continue;
      }
      code = fe::SafeIs(def.error(), ErrUnsupportedSchemaUnion())
                 ? types::kIssueUnsupportedSchemaUnion
                 : types::kIssueInvalidToolDefinition;
    }
    // Each entry taken adds exactly one definition, refused or not, so `i` is both its place in
    // the server's list and in `defs`, and one bad entry does not fail the listing.
    auto [label, path] = MalformedToolIdentity(entry, i);
    ToolDefinition refused;
    refused.Name = label;
    refused.Issue = ToolDefinitionIssue{code, path};
    defs.push_back(std::move(refused));
  }
  if (entries.size() > kMaxToolEntries) {
    ToolDefinition overflow;
    overflow.Name = "tools[" + std::to_string(kMaxToolEntries) + ":]";
    overflow.Issue = ToolDefinitionIssue{types::kIssueToolCountLimitExceeded, ""};
    defs.push_back(std::move(overflow));
  }
  return defs;
}

fe::Result<std::vector<ToolDefinition>> Client::ListTools(const net::ContextPtr& ctx) const {
  // Sends no params. A failed call is passed on unchanged, so only errors in reading the answer
  // carry the "parse tools/list result" prefix.
  auto result = Call(ctx, kMethodToolsList, nullptr);
  if (!result) return result.error();
  return ParseToolList(*result);
}

}  // namespace vossel::product::mcpclient
