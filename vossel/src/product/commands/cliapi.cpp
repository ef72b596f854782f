// The CLI-API runtime: session preparation, the three operations, the strict reading of related
// context items, the host replacement of returned links, and the client and cache it uses.
#include "product/commands/cliapi.hpp"

#include <cstdlib>

#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "framework/output/plain_text.hpp"
#include "framework/registry/tree.hpp"
#include "product/config/config.hpp"
#include "product/dynamic/registry_setup.hpp"

namespace vossel::product::commands {
namespace {

namespace fe = framework::errors;
namespace pe = product::errors;
namespace jv = framework::jsonvalue;
namespace api = cliapiclient;
using framework::executor::RawResult;

constexpr const char* kMsgUnknownHandler = "unknown CLI API command handler";
constexpr const char* kMsgEmptyConfig = "CLI config API returned an empty response";
constexpr const char* kMsgEmptyLink = "handoff API returned an empty response";
constexpr const char* kMsgNoURL = "handoff API returned no URL";
constexpr const char* kMsgInvalidURL = "handoff API returned an invalid URL: ";
constexpr const char* kMsgEmptyPreference = "preference API returned an empty response";
constexpr const char* kMsgQueryRequired = "invalid --query: value is required";
constexpr const char* kMsgInvalidContext = "invalid --related-context: ";
constexpr const char* kMsgRejected = "AI handoff was rejected: ";
constexpr const char* kMsgHostInvalid = "active login host is invalid";
constexpr const char* kMsgHostUnavailable = "active login host is unavailable";
constexpr const char* kMsgMultipleValues = "multiple JSON values are not allowed";
constexpr const char* kMsgNotAbsolute = "URL must be absolute";
constexpr const char* kSuggestUserDisabled =
    "run 'vossel preference handoff auto' or 'vossel preference handoff ask' to enable "
    "recommendations";
constexpr const char* kPreferenceType = "handoff_suggestions";

// A key that holds no text reads as empty, so callers test for an empty string and never handle a
// missing key separately.
std::string config_text(const PipelineContext& pc, const char* key) {
  const std::string* s = configValue<std::string>(pc, key);
  return s ? *s : std::string();
}

std::string trimmed(std::string_view text) { return std::string(fe::TrimSpace(text)); }

// True only when the flag is present, holds a boolean and that boolean is true; an absent flag or
// a value of another type counts as false. Needs a non-null `pc.Parsed`, which
// `CLIAPIRuntime::Execute` has checked.
bool dry_run(const PipelineContext& pc) {
  auto it = pc.Parsed->Flags.find("dry-run");
  return it != pc.Parsed->Flags.end() && it->second.bool_if() && *it->second.bool_if();
}

// A result made without a tool call, with the metadata every such result carries.
void set_local_result(PipelineContext& pc, jv::Value data, const std::string& logid) {
  // Both pointers are dereferenced unchecked: `Execute` returns early when either is null, and any
  // new caller has to ensure the same.
  const framework::registry::CommandNode& node = *pc.Parsed->Node;
  auto result = std::make_shared<RawResult>();
  result->Data = std::move(data);
  // The words are joined with single spaces, so a full path of "preference", "handoff", "auto" is
  // recorded as "preference handoff auto".
  std::string command;
  for (const std::string& w : pc.Parsed->FullPath) command += (command.empty() ? "" : " ") + w;
  result->Metadata.set("tool", node.HandlerRef);
  result->Metadata.set("command", command);
  result->Metadata.set("backend", node.Tag(dynamic::kTagExecutorKind));
  // A blank log ID leaves the key out of the metadata; local answers and dry runs pass "" for this
  // reason.
  if (std::string id = trimmed(logid); !id.empty()) result->Metadata.set("logid", id);
  pc.Result = std::move(result);
}

// The body is copied into the result, so it may be a local of the caller. Null means the request
// has no body, and the report then has no "body" member.
void set_dry_run_result(PipelineContext& pc, const char* method, const char* path,
                        const jv::Value* body) {
  jv::Object data;
  data.set("method", method);
  data.set("path", path);
  data.set("dry_run", true);
  if (body) data.set("body", *body);
  set_local_result(pc, jv::Value(std::move(data)), "");
}

// ---- the client and the configuration provider ----

class ClientAPI final : public cliCommandAPI {
 public:
  // Adapts the concrete client to the interface. Its successful answers always hold a value; the
  // empty-response checks in the operations matter for other implementations, whose optional may
  // be empty.
  explicit ClientAPI(api::Client client) : client_(std::move(client)) {}
  fe::Result<std::optional<api::CreateLinkResponse>> CreateLink(
      const net::ContextPtr& ctx, const api::CreateLinkRequest& request) override {
    auto r = client_.CreateLink(ctx, request);
    if (!r) return r.error();
    return std::optional<api::CreateLinkResponse>(std::move(*r));
  }
  fe::Result<std::optional<api::PreferenceUpdateResult>> UpdatePreference(
      const net::ContextPtr& ctx, const std::string& mode) override {
    auto r = client_.UpdatePreference(ctx, mode);
    if (!r) return r.error();
    return std::optional<api::PreferenceUpdateResult>(std::move(*r));
  }

 private:
  api::Client client_;
};

// The callers dereference the result at once, so a `ClientFactory` that is set must return a
// client. There is no fallback on null here, unlike for the provider factory below.
CLICommandAPIPtr client_of(const CLIAPIRuntime& rt, const PipelineContext& pc) {
  if (rt.ClientFactory) return rt.ClientFactory(pc);
  return std::make_shared<ClientAPI>(newCLIAPIClientFromState(pc));
}

// Names the profile whose cached configuration is used. The first non-empty source wins: the
// session's profile, then the `--profile` flag, then the current profile of the configuration.
// "default" is used only when that last lookup fails.
std::string cache_profile(const PipelineContext& pc) {
  if (std::string p = config_text(pc, session::kSessionProfile); !p.empty()) return p;
  if (pc.Parsed) {
    auto it = pc.Parsed->Flags.find("profile");
    if (it != pc.Parsed->Flags.end() && it->second.string_if() && !it->second.string_if()->empty())
      return *it->second.string_if();
  }
  auto current = config::GetCurrentProfileName();
  return current ? *current : std::string("default");
}

std::shared_ptr<cache::CLIConfigProvider> provider_of(const CLIAPIRuntime& rt,
                                                      const PipelineContext& pc) {
  // A factory that returns null falls through to the provider built below.
  if (rt.ConfigProviderFactory)
    if (auto provider = rt.ConfigProviderFactory(pc)) return provider;
  auto provider = std::make_shared<cache::CLIConfigProvider>();
  // The source gets its own client from the session keys. `ClientFactory` is not consulted, so
  // replacing only the client of the operations does not redirect the configuration request.
  provider->source = std::make_shared<cache::CLIAPIConfigSource>(newCLIAPIClientFromState(pc));
  provider->cache =
      cache::NewCLIConfigCache(cache::CacheDir(), cache_profile(pc), cache::kCLIConfigCacheTTL);
  return provider;
}

// ---- the operations ----

ErrorPtr rejection_error(const api::CreateLinkResponse& r) {
  // The service's code and message are both optional. With neither, the error text ends in
  // `CodeUnknown`; with a code alone it ends in that code; a message takes precedence over the
  // code. The error's own code is `CodeHandoffRejected` in each case, so callers cannot tell
  // rejections apart by it.
  std::string code = trimmed(r.reject_code);
  if (code.empty()) code = pe::CodeUnknown;
  std::string reason = trimmed(r.reject_msg);
  auto err =
      pe::NewClientError(pe::CodeHandoffRejected, kMsgRejected + (reason.empty() ? code : reason));
  err->WithLogID(trimmed(r.LogID));
  if (code == "USER_DISABLED") err->WithSuggestion(kSuggestUserDisabled);
  return err;
}

ErrorPtr run_availability(const CLIAPIRuntime& rt, const net::ContextPtr& ctx,
                          PipelineContext& pc) {
  // The local switch is tested before the dry run and before any client is built, because
  // `PrepareSession` skips the session in this case. The answer is a successful result carrying a
  // reject code, not an error.
  if (handoffDisabledLocally()) {
    api::Availability off;
    off.reject_code = kRejectLocalDisabled;
    off.reject_msg = kMsgLocalDisabled;
    set_local_result(pc, api::ToJson(off), "");
    return nullptr;
  }
  if (dry_run(pc)) {
    set_dry_run_result(pc, "GET", api::kPathConfig, nullptr);
    return nullptr;
  }
  auto provider = provider_of(rt, pc);
  // Two failures are kept apart: the lookup itself can fail, and it can succeed without a
  // configuration, which is reported as an invalid server response. Only the `handoff_suggestion`
  // part of the configuration goes into the result.
  auto config = cache::GetCLIConfig(provider.get(), ctx);
  if (!config) return config.error();
  if (!*config) return pe::NewServerError(pe::CodeHandoffAPIInvalidResponse, kMsgEmptyConfig);
  set_local_result(pc, api::ToJson((*config)->handoff_suggestion), (*config)->LogID);
  return nullptr;
}

ErrorPtr run_create_link(const CLIAPIRuntime& rt, const net::ContextPtr& ctx, PipelineContext& pc) {
  // As for availability, the local switch yields a result and no error, even when `--query` is
  // missing, since the input is not read yet. A rejection by the service, further down, is
  // returned as an error instead.
  if (handoffDisabledLocally()) {
    api::CreateLinkResponse off;
    off.reject_code = kRejectLocalDisabled;
    off.reject_msg = kMsgLocalDisabled;
    set_local_result(pc, api::ToJson(off), "");
    return nullptr;
  }
  // The values are built from the parsed command line only when an earlier step has not filled
  // them, so values already present are kept.
  if (pc.Values.empty()) pc.Values = framework::pipeline::BuildInputValues(pc.Parsed);
  auto request = buildCreateLinkRequest(pc.Values);
  if (!request) return request.error();
  // Placed after the request is built, so a dry run fails on the same invalid query or context as
  // a real run and otherwise shows the body with its texts already trimmed.
  if (dry_run(pc)) {
    jv::Value body = api::ToJson(*request);
    set_dry_run_result(pc, "POST", api::kPathHandoffLink, &body);
    return nullptr;
  }
  auto response = client_of(rt, pc)->CreateLink(ctx, *request);
  if (!response) return response.error();
  if (!*response) return pe::NewServerError(pe::CodeHandoffAPIInvalidResponse, kMsgEmptyLink);
  api::CreateLinkResponse link = std::move(**response);
  // A rejection can contradict the availability still held in the cache, so the cached
  // configuration is cleared and a later availability command asks again. Clearing is best effort:
  // its outcome is dropped so that the user sees the rejection itself.
  if (!link.available) {
    auto provider = provider_of(rt, pc);
    (void)cache::ClearCLIConfig(provider.get());
    return rejection_error(link);
  }
  if (trimmed(link.url).empty())
    return pe::NewServerError(pe::CodeHandoffAPIInvalidResponse, kMsgNoURL);
  // The returned link is pointed at the host the user is logged in to; its other parts stay as the
  // service sent them. An unusable login host is a client error, while an unusable link is a
  // server error.
  auto host = activeLoginHost(pc);
  if (!host) return host.error();
  auto replaced = replaceLinkHost(link.url, *host);
  if (!replaced)
    return pe::NewServerError(pe::CodeHandoffAPIInvalidResponse,
                              kMsgInvalidURL + fe::SafeMessage(replaced.error(), ""));
  link.url = std::move(*replaced);
  set_local_result(pc, api::ToJson(link), link.LogID);
  return nullptr;
}

ErrorPtr run_preference(const CLIAPIRuntime& rt, const net::ContextPtr& ctx, PipelineContext& pc,
                        const std::string& mode) {
  // The preference commands do not consult the local switch, so a preference can be changed while
  // handoff is disabled on this machine.
  if (dry_run(pc)) {
    // The payload is a JSON text inside the JSON body, not a nested object: for mode "ask" the
    // member "payload" holds the string {"mode":"ask"}. This body serves only the dry run; the
    // real request is built by the client from the mode, so a change to one has to be matched in
    // the other.
    jv::Object payload = jv::Object::Record();
    payload.set("mode", mode);
    jv::Object item = jv::Object::Record();
    item.set("type", kPreferenceType);
    item.set("payload", jv::Write(payload, {.escape_html = false, .indent = "", .prefix = ""}));
    jv::Object body = jv::Object::Record();
    body.set("preferences", jv::Array{jv::Value(std::move(item))});
    jv::Value body_value(std::move(body));
    set_dry_run_result(pc, "POST", api::kPathPreference, &body_value);
    return nullptr;
  }
  auto result = client_of(rt, pc)->UpdatePreference(ctx, mode);
  if (!result) return result.error();
  if (!*result) return pe::NewServerError(pe::CodeHandoffAPIInvalidResponse, kMsgEmptyPreference);
  // The availability in the cache may depend on the preference just sent, so it is dropped
  // whatever `success` says. A failure to clear does not fail the command, because the update has
  // already been answered.
  auto provider = provider_of(rt, pc);
  (void)cache::ClearCLIConfig(provider.get());
  jv::Object data = jv::Object::Record();
  data.set("success", (*result)->success);
  set_local_result(pc, jv::Value(std::move(data)), (*result)->LogID);
  return nullptr;
}

// ---- strict reading of related context ----

bool same_key(std::string_view a, std::string_view b) {
  // The casts to unsigned char are required: passing a negative char to `std::tolower` is
  // undefined, and bytes of UTF-8 text can be negative.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

ErrorPtr unknown_field(std::string_view key) {
  return fe::Plain("json: unknown field " + fe::Quote(key));
}

// The members of an object matched to `names` (exactly first, else ignoring ASCII case); any
// other member is an unknown field. Null stands for an absent member.
fe::Result<std::vector<const jv::Value*>> strict_members(const jv::Value& value,
                                                         std::initializer_list<const char*> names,
                                                         const std::string& path) {
  // The result has one slot for each name, in the order of `names`, and callers index it by that
  // order. The slots point into `value`, which must outlive them. A null `value` gives empty slots
  // and no error.
  std::vector<const jv::Value*> out(names.size(), nullptr);
  if (value.is_null()) return out;
  const jv::Object* object = value.object_if();
  if (!object) return jv::TypeMismatch(value, path, "object");
  for (const auto& [key, member] : *object) {
    // `hit == names.size()` means no match yet. An exact match ends the search and overrides a
    // match that differed only in case; among the latter the first name wins.
    size_t i = 0, hit = names.size();
    for (const char* name : names) {
      if (key == name) {
        hit = i;
        break;
      }
      if (hit == names.size() && same_key(key, name)) hit = i;
      ++i;
    }
    if (hit == names.size()) return unknown_field(key);
    // When two members match one name, such as "type" and "TYPE", the later one in the object's
    // order replaces the earlier. A null member is skipped, so it does not erase a value found
    // before it.
    if (!member.is_null()) out[hit] = &member;
  }
  return out;
}

// An absent member leaves `out` as it was, which for a new payload is the empty string;
// `check_item` later decides whether the field was required.
ErrorPtr read_text(const jv::Value* v, std::string& out, const std::string& path) {
  return v ? jv::Decode(*v, out, path) : nullptr;
}

// Reads a payload record of texts: `fields` are the JSON keys, `targets` the members.
ErrorPtr read_payload(const jv::Value& value, std::initializer_list<const char*> keys,
                      std::initializer_list<std::string*> targets, const std::string& path) {
  auto members = strict_members(value, keys, path);
  if (!members) return members.error();
  // Keys and targets are paired by position, so both lists need the same length and order. Both
  // iterators advance on absent members too, because the increments sit in the call's arguments.
  // The path names the field in errors, as in "work_item.project_key".
  auto target = targets.begin();
  auto key = keys.begin();
  for (const jv::Value* m : *members)
    VOSSEL_RETURN_IF_ERROR(read_text(m, **target++, path + "." + *key++));
  return nullptr;
}

// Decodes the shape only; whether type and payload fit together is left to `check_item`. The
// indexes m[0] to m[4] follow the name list passed below, so adding or moving a name means
// renumbering them.
ErrorPtr read_context(const jv::Value& value, api::RelatedContext& out) {
  auto members =
      strict_members(value, {"type", "project", "work_item", "view", "measure_chart"}, "");
  if (!members) return members.error();
  const auto& m = *members;
  // The number is cast without a range check, so an unknown type survives to `check_item`, which
  // names it in its error. A missing type becomes 0 and is refused there as unsupported.
  if (m[0]) {
    std::int32_t type = 0;
    VOSSEL_RETURN_IF_ERROR(jv::Decode(*m[0], type, "type"));
    out.type = static_cast<api::ContextType>(type);
  } else {
    out.type = static_cast<api::ContextType>(0);
  }
  // An empty object still counts as a payload being present: "project": {} fails later with
  // "project_key is required", whereas "project": null counts as absent.
  if (m[1]) {
    api::ProjectContext p;
    VOSSEL_RETURN_IF_ERROR(read_payload(*m[1], {"project_key"}, {&p.project_key}, "project"));
    out.project = p;
  }
  if (m[2]) {
    api::WorkItemContext w;
    VOSSEL_RETURN_IF_ERROR(
        read_payload(*m[2], {"project_key", "work_item_type_key", "work_item_id"},
                     {&w.project_key, &w.work_item_type_key, &w.work_item_id}, "work_item"));
    out.work_item = w;
  }
  if (m[3]) {
    api::ViewContext v;
    VOSSEL_RETURN_IF_ERROR(read_payload(*m[3], {"project_key", "work_item_type_key", "view_id"},
                                        {&v.project_key, &v.work_item_type_key, &v.view_id},
                                        "view"));
    out.view = v;
  }
  if (m[4]) {
    api::MeasureChartContext c;
    VOSSEL_RETURN_IF_ERROR(read_payload(*m[4], {"project_key", "chart_id"},
                                        {&c.project_key, &c.chart_id}, "measure_chart"));
    out.measure_chart = c;
  }
  return nullptr;
}

// The first key of the object that `text` begins with, in the order written (the reader keeps
// members sorted, which would name another key than the one the user wrote first).
std::string first_written_key(std::string_view text) {
  // The caller passes trimmed text that begins with an object, so the first brace is the object's
  // own. For {"b":1,"a":2} the result is "b".
  size_t i = text.find('{');
  if (i == std::string_view::npos) return "";
  i = text.find_first_not_of(" \t\r\n", i + 1);
  if (i == std::string_view::npos || text[i] != '"') return "";
  // Parsing from the opening quote reads just the key as a JSON string, so escapes in it are
  // resolved and the rest of the object is ignored.
  auto key = jv::ParseFirst(text.substr(i));
  return key && key->value.string_if() ? *key->value.string_if() : "";
}

// What follows the first value: only white space passes. A second value that fits an empty
// record (an empty object or null) is "multiple JSON values"; any other fails as decoding it
// into an empty record does.
ErrorPtr check_trailing(std::string_view rest) {
  rest = fe::TrimSpace(rest);
  if (rest.empty()) return nullptr;
  // After a complete item, a further {} or null gives the multiple-values message, {"a":1} gives
  // an unknown field "a", and 5 gives a type mismatch. Text that is not JSON returns the reader's
  // own error.
  auto next = jv::ParseFirst(rest);
  if (!next) return next.error();
  const jv::Value& v = next->value;
  if (v.is_null()) return fe::Plain(kMsgMultipleValues);
  const jv::Object* object = v.object_if();
  if (!object) return jv::TypeMismatch(v, "", "object");
  if (object->empty()) return fe::Plain(kMsgMultipleValues);
  return unknown_field(first_written_key(rest));
}

// Stores the trimmed text back through the reference, so the request carries the value without
// surrounding white space; a value of blanks alone counts as missing.
ErrorPtr require(std::string& value, const char* key) {
  value = trimmed(value);
  return value.empty() ? fe::Plain(std::string(key) + " is required") : nullptr;
}

ErrorPtr check_item(api::RelatedContext& c) {
  // The payloads are counted before the type is looked at. A type 3 item with both project and
  // work_item fails with "got 2", and a bare null item, which decodes to no payload, fails with
  // "got 0".
  int present = int(c.project.has_value()) + int(c.work_item.has_value()) +
                int(c.view.has_value()) + int(c.measure_chart.has_value());
  if (present != 1)
    return fe::Plain("exactly one context payload is required, got " + std::to_string(present));
  // Accepts the types 1, 3, 4 and 5; any other number, 2 included, reaches the default. Each case
  // first checks that the single payload is the one belonging to its type, which makes the
  // dereference after it valid.
  switch (static_cast<std::int32_t>(c.type)) {
    case 1:
      if (!c.project) return fe::Plain("type Project requires project payload");
      return require(c.project->project_key, "project_key");
    case 3: {
      if (!c.work_item) return fe::Plain("type WorkItem requires work_item payload");
      api::WorkItemContext& w = *c.work_item;
      VOSSEL_RETURN_IF_ERROR(require(w.project_key, "project_key"));
      VOSSEL_RETURN_IF_ERROR(require(w.work_item_type_key, "work_item_type_key"));
      return require(w.work_item_id, "work_item_id");
    }
    case 4: {
      if (!c.view) return fe::Plain("type View requires view payload");
      api::ViewContext& v = *c.view;
      // For a view this key is optional: it is trimmed but may stay empty. A work item requires
      // it.
      v.work_item_type_key = trimmed(v.work_item_type_key);
      VOSSEL_RETURN_IF_ERROR(require(v.project_key, "project_key"));
      return require(v.view_id, "view_id");
    }
    case 5: {
      if (!c.measure_chart) return fe::Plain("type MeasureChart requires measure_chart payload");
      VOSSEL_RETURN_IF_ERROR(require(c.measure_chart->project_key, "project_key"));
      return require(c.measure_chart->chart_id, "chart_id");
    }
    default:
      return fe::Plain("unsupported context type " +
                       std::to_string(static_cast<std::int32_t>(c.type)));
  }
}

// One JSON text: an array of items or one item, strictly decoded, then every item checked.
ErrorPtr decode_items(std::string_view text, std::vector<api::RelatedContext>& out) {
  std::string_view t = fe::TrimSpace(text);
  // Blank text adds no items and is not an error, so an empty `--related-context` behaves like an
  // absent one.
  if (t.empty()) return nullptr;
  auto first = jv::ParseFirst(t);
  if (!first) return first.error();
  std::vector<api::RelatedContext> items;
  const jv::Value& v = first->value;
  // The text is trimmed, so its first character tells whether the parsed value is an array.
  // Anything else is read as a single item, and a number or string then fails in `read_context` as
  // a type mismatch.
  if (t.front() == '[') {
    const jv::Array* list = v.array_if();
    for (size_t i = 0; list && i < list->size(); ++i) {
      api::RelatedContext c;
      VOSSEL_RETURN_IF_ERROR(read_context((*list)[i], c));
      items.push_back(std::move(c));
    }
  } else {
    api::RelatedContext c;
    VOSSEL_RETURN_IF_ERROR(read_context(v, c));
    items.push_back(std::move(c));
  }
  // `consumed` counts from the start of `t`, so the remainder begins right after the first value.
  // This runs before the items are checked: trailing text is reported ahead of a missing field.
  VOSSEL_RETURN_IF_ERROR(check_trailing(t.substr(first->consumed)));
  // The index is the position within this one text, starting at 0: a second item with a blank
  // project key gives "related_context[1]: project_key is required". With several texts the count
  // restarts for each.
  for (size_t i = 0; i < items.size(); ++i)
    if (ErrorPtr err = check_item(items[i]))
      return fe::Wrap("related_context[" + std::to_string(i) + "]: " + fe::SafeMessage(err, ""),
                      err);
  // Items are appended only after the whole text has passed, behind those of texts decoded
  // earlier, so the order the user gave is kept.
  for (auto& c : items) out.push_back(std::move(c));
  return nullptr;
}

}  // namespace

// The environment is read on every call. Case and surrounding white space are ignored, so "
// Disabled " switches handoff off, while an unset variable or another word such as "off" leaves it
// on.
bool handoffDisabledLocally() {
  const char* value = std::getenv(kHandoffSwitchEnv);
  return value && same_key(fe::TrimSpace(value), "disabled");
}

fe::Result<std::vector<api::RelatedContext>> parseRelatedContext(const jv::Value* value) {
  std::vector<api::RelatedContext> out;
  if (!value || value->is_null()) return out;
  // A text is parsed as JSON holding one item or an array of items.
  if (const std::string* s = value->string_if()) {
    VOSSEL_RETURN_IF_ERROR(decode_items(*s, out));
    return out;
  }
  if (const jv::Array* list = value->array_if()) {
    // A list made only of texts is read as separate JSON texts whose items are gathered in order;
    // an empty list gives no items. A list mixing texts and objects is not split: it goes to the
    // path below, where the text elements fail as non-objects.
    bool all_texts = true;
    for (const jv::Value& v : *list) all_texts = all_texts && v.is_string();
    if (all_texts) {
      for (const jv::Value& v : *list) VOSSEL_RETURN_IF_ERROR(decode_items(*v.string_if(), out));
      return out;
    }
  }
  // Values that are already structured are written back to JSON and decoded like typed text, so
  // one set of strict checks covers both forms.
  VOSSEL_RETURN_IF_ERROR(
      decode_items(jv::Write(*value, {.escape_html = false, .indent = "", .prefix = ""}), out));
  return out;
}

fe::Result<api::CreateLinkRequest> buildCreateLinkRequest(
    const framework::executor::Values& values) {
  api::CreateLinkRequest request;
  // A missing or null query leaves `user_query` empty and so ends in the same error as one made of
  // blanks.
  if (auto it = values.find("query"); it != values.end() && !it->second.is_null())
    request.user_query = trimmed(framework::output::PlainText(it->second));
  if (request.user_query.empty())
    return ErrorPtr(pe::NewClientError(pe::CodeClientInvalidQuery, kMsgQueryRequired));
  auto it = values.find("related-context");
  auto items = parseRelatedContext(it == values.end() ? nullptr : &it->second);
  if (!items)
    return ErrorPtr(pe::NewClientError(pe::CodeClientInvalidRelatedContext,
                                       kMsgInvalidContext + fe::SafeMessage(items.error(), ""))
                        ->WithCause(items.error()));
  request.related_context = std::move(*items);
  return request;
}

fe::Result<std::string> activeLoginHost(const PipelineContext& pc) {
  // The session's host takes precedence and `kKeyHost` is tried only when it is blank. A host that
  // is present but invalid ends the search with an error and does not fall back to the second key.
  for (const char* key : {session::kSessionHost, kKeyHost}) {
    std::string host = trimmed(config_text(pc, key));
    if (host.empty()) continue;
    if (host.find("://") != std::string::npos) host = trimmed(config::sanitizeHost(host));
    auto url = net::Url::parse("//" + host);
    if (!url || url->host.empty() || !url->userinfo.empty() || !url->path.empty() ||
        url->has_query || !url->fragment.empty() || host.find('#') != std::string::npos)
      return ErrorPtr(pe::NewClientError(pe::CodeClientMisconfigured, kMsgHostInvalid));
    return url->host;
  }
  return ErrorPtr(pe::NewClientError(pe::CodeClientMisconfigured, kMsgHostUnavailable));
}

fe::Result<std::string> replaceLinkHost(const std::string& link, const std::string& host) {
  std::string text = trimmed(link);
  auto url = net::Url::parse(text);
  if (!url) return fe::Plain("parse " + fe::Quote(text) + ": invalid URL");
  if (url->scheme.empty() || url->host.empty()) return fe::Plain(kMsgNotAbsolute);
  url->host = host;
  return url->str();
}

api::Client newCLIAPIClientFromState(const PipelineContext& pc) {
  api::Config cfg;
  config::VosselConfig host_cfg;
  host_cfg.Host = config_text(pc, session::kSessionHost);
  cfg.BaseURL = config::GetAPIBaseURL(host_cfg);
  using TokenManagerPtr = std::shared_ptr<auth::TokenManager>;
  const TokenManagerPtr* manager = configValue<TokenManagerPtr>(pc, session::kSessionTokenManager);
  // The callbacks hold their own shared pointer, so the token manager lives as long as the client
  // uses it. Without a manager the session's fixed token is captured by value and no refresh
  // callback is set.
  if (manager && *manager) {
    TokenManagerPtr m = *manager;
    cfg.Token = [m] { return m->GetToken(); };
    cfg.Refresh = [m] { return m->TryRefresh(); };
  } else {
    std::string token = config_text(pc, session::kSessionToken);
    cfg.Token = [token]() -> fe::Result<std::string> { return token; };
  }
  // The name of the token header is needed twice: to filter the session's extra headers before
  // they are copied, and to tell the client which header carries the token. Extra names with the
  // same canonical form share one entry, and the last one wins.
  std::string token_header = config_text(pc, session::kSessionAccessTokenHeader);
  for (const auto& [name, value] : headersWithoutCredentials(
           configValue<HeaderValues>(pc, session::kSessionHeaders), token_header))
    cfg.Headers[net::Header::canonical(name)] = {value};
  cfg.AuthHeader = token_header;
  cfg.UserAgent = config_text(pc, session::kSessionUserAgent);
  if (cfg.UserAgent.empty()) cfg.UserAgent = mcpclient::DefaultUserAgent();
  // The session's HTTP client is used when the key is present; otherwise the field keeps its
  // default.
  if (const net::ClientPtr* http = configValue<net::ClientPtr>(pc, session::kSessionHTTPClient))
    cfg.HTTPClient = *http;
  cfg.Timeout = api::kDefaultTimeout;
  return api::New(std::move(cfg));
}

// ---- the runtime ----

ErrorPtr CLIAPIRuntime::Validate(PipelineContext* pc) { return session::validateVosselCommand(pc); }

ErrorPtr CLIAPIRuntime::PrepareSession(const framework::context::ContextPtr& ctx,
                                       PipelineContext* pc) {
  if (!pc) return nullptr;
  // A session that was injected beforehand is left untouched.
  if (const bool* injected = configValue<bool>(*pc, "session.injected"); injected && *injected)
    return nullptr;
  // With the local switch on, availability and link creation answer without a request, so they
  // must work without a login. The preference commands still need the session and are not
  // exempted.
  if (pc->Parsed && pc->Parsed->Node) {
    const std::string& handler = pc->Parsed->Node->HandlerRef;
    if ((handler == kHandlerAvailability || handler == kHandlerCreateLink) &&
        handoffDisabledLocally())
      return nullptr;
  }
  // Without a configured step a default-constructed one does the work, so leaving `Session` unset
  // does not skip the preparation.
  if (Session) return Session->Execute(ctx, pc);
  session::SessionStep zero;
  return zero.Execute(ctx, pc);
}

ErrorPtr CLIAPIRuntime::Execute(const framework::context::ContextPtr& ctx, PipelineContext* pc) {
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return nullptr;
  net::ContextPtr run_ctx = ctx ? ctx : framework::context::Context::Background();
  const std::string& handler = pc->Parsed->Node->HandlerRef;
  if (handler == kHandlerAvailability) return run_availability(*this, run_ctx, *pc);
  if (handler == kHandlerCreateLink) return run_create_link(*this, run_ctx, *pc);
  std::string_view prefix = kHandlerPreferencePrefix;
  // The mode is what follows the prefix, and only "auto", "ask" and "off" are accepted. Any other
  // ending falls through to the unknown-handler error, so no unchecked mode is sent to the
  // service.
  if (handler.starts_with(prefix)) {
    std::string mode = handler.substr(prefix.size());
    if (mode == "auto" || mode == "ask" || mode == "off")
      return run_preference(*this, run_ctx, *pc, mode);
  }
  return pe::NewClientError(pe::CodeClientMisconfigured, kMsgUnknownHandler);
}

}  // namespace vossel::product::commands
