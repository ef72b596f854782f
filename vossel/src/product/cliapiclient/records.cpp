// CLI-API records: field tables for reading and JSON forms for writing.
#include "product/cliapiclient/records.hpp"

namespace vossel::product::cliapiclient {

namespace jv = framework::jsonvalue;

// Maps the CLI-API records to and from JSON by two separate routes. Reading uses static field
// tables that pair a wire name with a member pointer; writing uses `ToJson` overloads that build
// each object by hand. The two share no code, so a wire member of a record that is both read and
// written has to be added in both places under the same name. `LogID` is in neither route, as it
// is not part of the JSON.
const jv::FieldTable<Limits>& Limits::JsonFields() {
  // Built on the first call, which the language makes thread-safe for a local static, and kept
  // until the program ends, so the returned reference stays valid.
  static const jv::FieldTable<Limits> t = {
      jv::field("max_query_bytes", &Limits::max_query_bytes),
      jv::field("max_related_context_items", &Limits::max_related_context_items)};
  return t;
}

const jv::FieldTable<Availability>& Availability::JsonFields() {
  static const jv::FieldTable<Availability> t = {
      jv::field("available", &Availability::available),
      jv::field("reject_code", &Availability::reject_code),
      jv::field("reject_msg", &Availability::reject_msg), jv::field("mode", &Availability::mode),
      jv::field("limits", &Availability::limits)};
  return t;
}

const jv::FieldTable<CLIConfig>& CLIConfig::JsonFields() {
  static const jv::FieldTable<CLIConfig> t = {
      jv::field("handoff_suggestion", &CLIConfig::handoff_suggestion)};
  return t;
}

const jv::FieldTable<CreateLinkResponse>& CreateLinkResponse::JsonFields() {
  static const jv::FieldTable<CreateLinkResponse> t = {
      jv::field("available", &CreateLinkResponse::available),
      jv::field("expires_at", &CreateLinkResponse::expires_at),
      jv::field("reject_code", &CreateLinkResponse::reject_code),
      jv::field("reject_msg", &CreateLinkResponse::reject_msg),
      jv::field("url", &CreateLinkResponse::url)};
  return t;
}

const jv::FieldTable<PreferenceUpdateResult>& PreferenceUpdateResult::JsonFields() {
  static const jv::FieldTable<PreferenceUpdateResult> t = {
      jv::field("success", &PreferenceUpdateResult::success)};
  return t;
}

namespace {

// Leaves the key out when the text is empty, so a reader cannot tell an unset text from an empty
// one. Members that must always appear use `o.set` directly.
void set_text(jv::Object& o, const char* key, const std::string& v) {
  if (!v.empty()) o.set(key, v);
}

// Writes the kind's number, then whichever parts are set. Nothing here checks that the part fits
// `type`, so the caller must fill the matching one: `kWorkItem` with `work_item` set gives `type`
// 3 and a `work_item` object.
jv::Value context_json(const RelatedContext& c) {
  jv::Object o = jv::Object::Record();
  // The enumerator's number is what goes on the wire, so renumbering `ContextType` would change
  // the request.
  o.set("type", jv::Value::Int(static_cast<std::int32_t>(c.type)));
  if (c.project) {
    jv::Object p = jv::Object::Record();
    p.set("project_key", c.project->project_key);
    o.set("project", std::move(p));
  }
  if (c.work_item) {
    jv::Object p = jv::Object::Record();
    p.set("project_key", c.work_item->project_key);
    p.set("work_item_type_key", c.work_item->work_item_type_key);
    p.set("work_item_id", c.work_item->work_item_id);
    o.set("work_item", std::move(p));
  }
  if (c.view) {
    jv::Object p = jv::Object::Record();
    p.set("project_key", c.view->project_key);
    // Optional for a view, whereas a work item writes its type key even when it is empty.
    set_text(p, "work_item_type_key", c.view->work_item_type_key);
    p.set("view_id", c.view->view_id);
    o.set("view", std::move(p));
  }
  if (c.measure_chart) {
    jv::Object p = jv::Object::Record();
    p.set("project_key", c.measure_chart->project_key);
    p.set("chart_id", c.measure_chart->chart_id);
    o.set("measure_chart", std::move(p));
  }
  return o;
}

}  // namespace

jv::Value ToJson(const Availability& a) {
  jv::Object o = jv::Object::Record();
  o.set("available", a.available);
  set_text(o, "reject_code", a.reject_code);
  set_text(o, "reject_msg", a.reject_msg);
  set_text(o, "mode", a.mode);
  // The limits object is written even when both numbers are 0, unlike the texts above.
  jv::Object limits = jv::Object::Record();
  limits.set("max_query_bytes", jv::Value::Int(a.limits.max_query_bytes));
  limits.set("max_related_context_items", jv::Value::Int(a.limits.max_related_context_items));
  o.set("limits", std::move(limits));
  return o;
}

jv::Value ToJson(const CLIConfig& c) {
  jv::Object o = jv::Object::Record();
  o.set("handoff_suggestion", ToJson(c.handoff_suggestion));
  return o;
}

jv::Value ToJson(const CreateLinkRequest& r) {
  jv::Object o = jv::Object::Record();
  o.set("user_query", r.user_query);
  // With no context the member is left out instead of being sent as an empty array.
  if (!r.related_context.empty()) {
    jv::Array items;
    for (const RelatedContext& c : r.related_context) items.push_back(context_json(c));
    o.set("related_context", std::move(items));
  }
  return o;
}

jv::Value ToJson(const CreateLinkResponse& r) {
  jv::Object o = jv::Object::Record();
  o.set("available", r.available);
  // 0 stands for no expiry given, so it is not written as a time.
  if (r.expires_at != 0) o.set("expires_at", jv::Value::Int(r.expires_at));
  set_text(o, "reject_code", r.reject_code);
  set_text(o, "reject_msg", r.reject_msg);
  set_text(o, "url", r.url);
  return o;
}

}  // namespace vossel::product::cliapiclient
