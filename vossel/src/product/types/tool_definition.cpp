// Tool definition records: their JSON field tables and their JSON form.
#include "product/types/tool_definition.hpp"

namespace vossel::product::types {

namespace jv = framework::jsonvalue;

// The cache reader in tool_list.cpp repeats the member names of these tables in its own arrays, so
// a name changed here must change there too, or the two ways of decoding disagree.
const jv::FieldTable<ParameterItems>& ParameterItems::JsonFields() {
  static const jv::FieldTable<ParameterItems> table = {jv::field("type", &ParameterItems::Type)};
  return table;
}

const jv::FieldTable<ToolParameter>& ToolParameter::JsonFields() {
  static const jv::FieldTable<ToolParameter> table = {
      jv::field("name", &ToolParameter::Name), jv::field("type", &ToolParameter::Type),
      jv::field("description", &ToolParameter::Description),
      jv::field("required", &ToolParameter::Required), jv::field("items", &ToolParameter::Items)};
  return table;
}

const jv::FieldTable<ToolMetadata>& ToolMetadata::JsonFields() {
  static const jv::FieldTable<ToolMetadata> table = {jv::field("resource", &ToolMetadata::Resource),
                                                     jv::field("method", &ToolMetadata::Method)};
  return table;
}

const jv::FieldTable<ToolDefinitionIssue>& ToolDefinitionIssue::JsonFields() {
  static const jv::FieldTable<ToolDefinitionIssue> table = {
      jv::field("code", &ToolDefinitionIssue::Code), jv::field("path", &ToolDefinitionIssue::Path)};
  return table;
}

// `ToJson` writes its members by hand and does not use this table. A new field therefore needs an
// entry here, a line in `ToJson` and a case in the cache reader.
const jv::FieldTable<ToolDefinition>& ToolDefinition::JsonFields() {
  static const jv::FieldTable<ToolDefinition> table = {
      jv::field("name", &ToolDefinition::Name),
      jv::field("description", &ToolDefinition::Description),
      jv::field("parameters", &ToolDefinition::Parameters),
      jv::field("metadata", &ToolDefinition::Metadata), jv::field("issue", &ToolDefinition::Issue)};
  return table;
}

namespace {

// An omitted text decodes to an empty string again, so nothing is lost by leaving it out.
void set_text(jv::Object& out, const char* key, const std::string& text) {
  if (!text.empty()) out.set(key, text);
}

// Name and type are written even when empty. `required` appears only when true, since its absence
// already means false.
jv::Value parameter_json(const ToolParameter& p) {
  jv::Object out = jv::Object::Record();
  out.set("name", p.Name);
  out.set("type", p.Type);
  set_text(out, "description", p.Description);
  if (p.Required) out.set("required", true);
  // The record is written even if its type is empty, so that the presence of `Items` survives a
  // round trip.
  if (p.Items) {
    jv::Object items = jv::Object::Record();
    items.set("type", p.Items->Type);
    out.set("items", std::move(items));
  }
  return out;
}

}  // namespace

// A definition with only the name `a` becomes `{"name":"a"}`.
jv::Value ToJson(const ToolDefinition& def) {
  jv::Object out = jv::Object::Record();
  out.set("name", def.Name);
  set_text(out, "description", def.Description);
  if (!def.Parameters.empty()) {
    jv::Array params;
    params.reserve(def.Parameters.size());
    for (const ToolParameter& p : def.Parameters) params.push_back(parameter_json(p));
    out.set("parameters", std::move(params));
  }
  // Metadata whose texts are both empty is still written, as an empty object, which reads back as
  // present and so differs from no metadata.
  if (def.Metadata) {
    jv::Object meta = jv::Object::Record();
    set_text(meta, "resource", def.Metadata->Resource);
    set_text(meta, "method", def.Metadata->Method);
    out.set("metadata", std::move(meta));
  }
  // The code is written even when empty; only the path may be left out.
  if (def.Issue) {
    jv::Object issue = jv::Object::Record();
    issue.set("code", def.Issue->Code);
    set_text(issue, "path", def.Issue->Path);
    out.set("issue", std::move(issue));
  }
  return out;
}

// Nothing is filtered here: definitions carrying an `Issue` are passed on too, so callers must
// check for it before using a tool.
framework::errors::Result<std::vector<ToolDefinition>> DiscoverTools(const net::ContextPtr& ctx,
                                                                     const ToolLister& lister) {
  return lister.ListTools(ctx);
}

}  // namespace vossel::product::types
