// The link decoder: old-prefix rule, alias table, rule table, resource wrapping.
#include "product/commands/url/decode.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "framework/errors/quote.hpp"
#include "net/http.hpp"

namespace vossel::product::commands::url {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;
using Segments = std::vector<std::string>;

constexpr const char* kErrEmpty = "url is empty";
constexpr const char* kErrInvalid = "invalid url: ";
constexpr std::string_view kOldPrefix = "/dulvey";

// One rule: a pattern of segments (":name" captures, a last "*" stands for one or more further
// segments), the page type, and a fixed work item type set before the captures.
struct Rule {
  // Compared segment by segment through split_path, so slashes at either end of the pattern have
  // no effect.
  const char* pattern;
  const char* kind;
  const char* work_item_type = nullptr;
};

// Tried in this order; the first match wins, so specific paths precede the captures that would
// also match them.
constexpr Rule kRules[] = {
    {"/", "root"},
    {"/workbench", "workbench"},
    {"/workspaces", "workspaces"},
    {"/favorites", "favorites"},
    {"/inbox", "inbox"},
    {"/teams", "teams"},
    {"/list", "project_list"},
    {"/templates", "templates"},
    {"/tenant", "tenant_select"},
    {"/home", "home_ka"},
    {"/helpcenter", "helpcenter"},
    {"/openapp", "openapp"},
    {"/new-form", "quick_create_form"},
    {"/issue-trans", "issue_trans"},
    {"/jump-to-outer", "jump_to_outer"},
    {"/light-share", "light_share"},
    {"/channel-error", "channel_error"},
    {"/enterprise_manage", "enterprise_manage"},
    {"/fetch-cookie-by-login", "login_fetch_cookie"},
    {"/login-asset", "login_asset"},
    {"/switch-asset", "switch_asset"},
    {"/teams/empty", "teams"},
    {"/teams/detail/:team_id", "team_detail"},
    {"/tenant/create", "tenant_create"},
    {"/templates/manage", "template_manage"},
    {"/templates/detail/:template_id", "template_detail"},
    {"/issue-create-open/use-case", "issue_create_open_usecase"},
    {"/story-create-open/:business_name", "story_create_open"},
    {"/aiApplication/ai_application_share", "ai_application_share"},
    {"/error-page/zolt-page-404", "zolt_page_404"},
    {"/error-page/project-empty", "project_empty_page"},
    {"/error-page/loading", "route_loading"},
    {"/error-page/system-upgrade", "system_upgrade"},
    {"/b", "b_home"},
    {"/b/noAuth", "no_project_auth"},
    {"/b/preference", "preference"},
    {"/b/mcp", "mcp_config"},
    {"/b/mcp-config", "mcp_config"},
    {"/b/ai", "ai_hub"},
    {"/b/handover", "handover"},
    {"/b/login", "login_datacenter"},
    {"/b/price", "trial_price"},
    {"/b/trial/enable", "trial_enable"},
    {"/b/trial/new", "trial_new"},
    {"/b/onboarding/task", "onboarding_task"},
    {"/b/onboarding/operation-task", "onboarding_operation_task"},
    {"/b/onboarding/create-project-by-shared", "onboarding_create_shared"},
    {"/b/integration/slack/connect", "slack_connect"},
    {"/b/cross/fail", "cross_fail"},
    {"/b/cross/invite", "cross_invite"},
    {"/b/auth/mcp", "mcp_auth"},
    {"/b/auth/mcp-page", "mcp_auth"},
    {"/b/resource/:user", "resource_handover"},
    {"/b/register-dulvey-unbundled/result", "unbundled_register_result"},
    {"/:simple_name/setting/workObject/:setting_type", "setting_workobject"},
    {"/:simple_name/setting/workObjectSetting/advancedConfig", "setting_workobject_advanced"},
    {"/:simple_name/setting/userGroup/:setting_type", "setting_user_group_legacy"},
    {"/:simple_name/setting/userGroupList", "setting_user_group"},
    {"/:simple_name/setting/permission/:setting_type", "setting_permission"},
    {"/:simple_name/setting/permission_preview", "setting_permission_preview"},
    {"/:simple_name/setting/applyCrossProjectSync", "setting_apply_cross_sync"},
    {"/:simple_name/setting/*", "setting_other"},
    {"/:simple_name/setting", "setting_home"},
    {"/:simple_name/jira-import", "import_jira"},
    {"/:simple_name/import-ins-data", "import_excel"},
    {"/:simple_name/data-recycle-page", "data_recycle"},
    {"/:simple_name/user-gantt/homepage", "gantt_homepage"},
    {"/:simple_name/multi-project-view/homepage", "multi_project_homepage"},
    {"/:simple_name/chart/homepage", "chart_homepage"},
    {"/:simple_name/sub_task/homepage", "subtask_homepage"},
    {"/:simple_name/project-overview/homepage", "project_overview_homepage"},
    {"/:simple_name/chart/detail/:chart_id", "chart_detail"},
    {"/:simple_name/chart/create", "chart_create"},
    {"/:simple_name/chartdatascope/detail/:chart_id", "chart_datascope"},
    {"/:simple_name/chartdatascopeV2/detail/:chart_id", "chart_datascope_v2"},
    {"/:simple_name/chartpenetrate/default/detail/:chart_id", "chart_penetrate"},
    {"/:simple_name/chartpenetrate/detail/:chart_id", "chart_penetrate"},
    {"/:simple_name/chartpenetrate/small/detail/:chart_id", "chart_penetrate_small"},
    {"/:simple_name/chartpenetrateV2/default/detail/:chart_id", "chart_penetrate_v2"},
    {"/:simple_name/chartpenetrateV2/detail/:chart_id", "chart_penetrate_v2"},
    {"/:simple_name/chartpenetrateV2/small/detail/:chart_id", "chart_penetrate_v2_small"},
    {"/:simple_name/storyView/:view_id", "view_story", "story"},
    {"/:simple_name/issueView/:view_id", "view_issue", "issue"},
    {"/:simple_name/multiProjectView/:view_id", "view_multi_project"},
    {"/:simple_name/project-overview/:view_id", "view_project_overview"},
    {"/:simple_name/userGantt/:view_id", "view_user_gantt"},
    {"/:simple_name/workObjectView/chart/:view_id", "view_chart"},
    {"/:simple_name/workObjectView/:work_item_type/:view_id", "view_workitem"},
    {"/:simple_name/dulveyPlg/:plugin_key", "plugin_page"},
    {"/:simple_name/ai-assist", "project_ai_assist"},
    {"/:simple_name/:work_item_type/detail/:work_item_id", "workitem_detail"},
    {"/:simple_name/:work_item_type/create", "workitem_create"},
    {"/:simple_name/:work_item_type/draft", "workitem_draft"},
    {"/:simple_name/:work_item_type/homepage/:edit_str", "workitem_homepage_edit"},
    {"/:simple_name/:work_item_type/homepage", "workitem_homepage"},
    {"/:simple_name/overview/:edit_str", "project_overview_edit"},
    {"/:simple_name/overview", "project_overview"},
    {"/:simple_name/empty", "project_empty"},
    {"/:simple_name/404", "project_404"},
    {"/:simple_name/401", "project_401"},
    {"/:simple_name/500", "project_500"},
    {"/:simple_name", "project_home"},
};
// Adding or removing a rule must update this count. Position matters too:
// "/:simple_name/workObjectView/chart/:view_id" has to stay ahead of the form with
// `:work_item_type`, which would otherwise take "chart" as a type. The last rule accepts any
// single segment, so fixed one-segment pages must come before it.
static_assert(std::size(kRules) == 102);

// Older spellings: pattern, template (its ":" segments take the captured values).
constexpr std::pair<const char*, const char*> kAliases[] = {
    {"/omvira_workbench_mobile", "/workbench"},
    {"/fetchCookieByLogin", "/fetch-cookie-by-login"},
    {"/loginAsset", "/login-asset"},
    {"/switchAsset", "/switch-asset"},
    {"/new_form", "/new-form"},
    {"/issue_trans", "/issue-trans"},
    {"/issue_create_open/use_case", "/issue-create-open/use-case"},
    {"/story_create_open/:business_name", "/story-create-open/:business_name"},
    {"/jumpToOuter", "/jump-to-outer"},
    {"/light_share", "/light-share"},
    {"/:simple_name/jiraImport", "/:simple_name/jira-import"},
    {"/:simple_name/importInsData", "/:simple_name/import-ins-data"},
};
// As with the rules, the count must follow the table. A capture in a template has to carry the
// same name as in its pattern, since DecodeURL fills template segments by name.
static_assert(std::size(kAliases) == 12);

// Leading and trailing "/" removed; an empty rest has no segments; empty inner segments count.
Segments split_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // "/a//b/" gives {"a", "", "b"}, while "/" gives no segments at all. That is why the pattern "/"
  // matches just the root, and why "/teams/" decodes like "/teams".
  Segments out;
  if (path.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    // Copies the text, so the segments do not depend on the lifetime of the viewed path. When no
    // slash is left, the copy runs to the end and the loop finishes on the next line.
    out.emplace_back(
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

using Captures = std::vector<std::pair<std::string, std::string>>;

// Compares a pattern with a path and collects captures as (name, value) pairs in pattern order.
// `captures` is cleared on entry but may hold a partial set after a mismatch, so callers should
// read it only when the result is true.
bool match(const Segments& pattern, const Segments& path, Captures& captures) {
  captures.clear();
  bool rest = !pattern.empty() && pattern.back() == "*";
  size_t compared = rest ? pattern.size() - 1 : pattern.size();
  if (rest ? path.size() < pattern.size() : path.size() != pattern.size()) return false;
  for (size_t i = 0; i < compared; ++i) {
    // The emptiness test guards the index, and a capture accepts whatever the path segment holds,
    // including an empty inner one.
    if (!pattern[i].empty() && pattern[i][0] == ':') {
      captures.emplace_back(pattern[i].substr(1), path[i]);
    } else if (pattern[i] != path[i]) {
      return false;
    }
  }
  return true;
}

// The result field a capture name fills; none for other names.
std::string* field_of(DecodeResult& r, std::string_view name) {
  // Pairs a capture name with a pointer to the member it fills. A new capture name in kRules needs
  // a row here, or DecodeURL drops its value without an error, and a line in ToJson to be printed.
  struct Field {
    const char* name;
    std::string DecodeResult::*member;
  };
  static constexpr Field kFields[] = {
      {"simple_name", &DecodeResult::simple_name},
      {"work_item_type", &DecodeResult::work_item_type},
      {"work_item_id", &DecodeResult::work_item_id},
      {"view_id", &DecodeResult::view_id},
      {"chart_id", &DecodeResult::chart_id},
      {"plugin_key", &DecodeResult::plugin_key},
      {"team_id", &DecodeResult::team_id},
      {"template_id", &DecodeResult::template_id},
      {"user", &DecodeResult::user},
      {"business_name", &DecodeResult::business_name},
      {"setting_type", &DecodeResult::setting_type},
      {"edit_str", &DecodeResult::edit_str},
  };
  for (const Field& f : kFields) {
    // The pointer refers into the `r` that was passed in, so it must not outlive that record.
    if (name == f.name) return &(r.*f.member);
  }
  return nullptr;
}

// The value 0 to 15 of a hexadecimal digit in either case, or -1 for another character, which
// unescape takes as a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus_is_space` for query parts. A malformed escape is an error.
Result<std::string> unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two characters after the "%", so a text ending in "%4" gets -1 for both
      // digits instead of a read past the end.
      int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        // The message quotes up to three characters from the "%", fewer when the text ends sooner.
        std::string bad(text.substr(i, std::min<size_t>(3, text.size() - i)));
        return fe::Plain("invalid URL escape " + fe::Quote(bad));
      }
      // "%2F" gives 2 * 16 + 15 = 47, the character "/". Bytes are appended one at a time, so a
      // multi-byte UTF-8 character is rebuilt from its successive escapes.
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own increment steps over the "%".
      i += 2;
    } else {
      out += plus_is_space && c == '+' ? ' ' : c;
    }
  }
  return out;
}

// Each parameter with its first value; pairs that do not decode are skipped.
std::map<std::string, std::string> parse_query(std::string_view raw) {
  std::map<std::string, std::string> out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // Moves on before the pair is examined, so the `continue` statements below cannot loop on the
    // same text.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    // A parameter without "=" gets an empty value: "a=1&a=2&b" gives a = "1" and b = "".
    auto value = unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    // A skipped pair does not claim its key, so in "a=%zz&a=2" the second one supplies the value.
    if (!key || !value) continue;
    out.emplace(std::move(*key), std::move(*value));  // the first value stays
  }
  return out;
}

// Joins segments with a leading "/" before each. No segments give "/", so the result is not empty.
std::string join_path(const Segments& segments) {
  std::string out;
  for (const std::string& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

Result<DecodeResult> DecodeURL(const std::string& input) {
  std::string text(fe::TrimSpace(input));
  if (text.empty()) return fe::Plain(kErrEmpty);
  // A text starting with "/" is passed to the parser as a path. Other texts without "://" are
  // taken to start with a host and get a scheme, so that the host is not read as part of the path.
  if (text[0] != '/' && text.find("://") == std::string::npos) text = "https://" + text;
  auto parsed = net::Url::parse(text);
  if (!parsed) {
    return fe::Plain(kErrInvalid + std::string("parse ") + fe::Quote(text) + ": invalid URL");
  }
  // Decoding comes before the split into segments, so an escape for "/" acts as a separator. "+"
  // stays as it is here, since it stands for a blank in the query alone. Unlike a bad query pair,
  // a bad escape in the path fails the whole decode.
  auto path = unescape(parsed->path, false);
  if (!path) return fe::Plain(kErrInvalid + fe::SafeMessage(path.error(), ""));

  DecodeResult r;
  r.host = parsed->host;
  // Keeps the decoded path as it was given. The prefix and alias steps below work on copies, so
  // the record can show both this path and the kind found for its newer spelling.
  r.pathname = path->empty() ? "/" : *path;
  // The untrimmed input, without the scheme that may have been added above.
  r.raw = input;
  if (parsed->has_query) r.query = parse_query(parsed->raw_query);

  std::string current = r.pathname;
  // The prefix must be a whole segment: "/dulvey" and "/dulvey/teams" qualify, "/dulveyx" does
  // not. The second test is a starts-with check, as rfind is limited to position 0.
  if (current == kOldPrefix || current.rfind(std::string(kOldPrefix) + "/", 0) == 0) {
    r.redirected_from = current;
    current = current.substr(kOldPrefix.size());
    // The bare prefix leaves nothing after the cut and is decoded as the root page.
    if (current.empty()) current = "/";
  }
  Segments segments = split_path(current);
  Captures captures;
  for (const auto& [pattern, target] : kAliases) {
    if (!match(split_path(pattern), segments, captures)) continue;
    // Keeps the earliest spelling when both steps apply. "/dulvey/light_share" loses its prefix,
    // then becomes "/light-share", and `redirected_from` still reads "/dulvey/light_share".
    if (r.redirected_from.empty()) r.redirected_from = current;
    Segments rewritten = split_path(target);
    for (std::string& s : rewritten) {
      if (s.empty() || s[0] != ':') continue;
      for (const auto& [name, value] : captures) {
        // Replaces a ":name" segment by the value captured under that name: "/abc/jiraImport"
        // becomes "/abc/jira-import". Fixed segments were passed over above.
        if (s.substr(1) == name) {
          s = value;
          break;
        }
      }
    }
    segments = split_path(join_path(rewritten));
    // At most one alias is applied, so a template has to be a path that the rule table itself
    // knows, not another old spelling.
    break;
  }

  // The default that remains when no rule matches. That case is not an error: host, path and query
  // are still returned, and callers must look at `url_kind`.
  r.url_kind = kUnknownKind;
  for (const Rule& rule : kRules) {
    if (!match(split_path(rule.pattern), segments, captures)) continue;
    r.url_kind = rule.kind;
    // Set before the captures so that a captured `work_item_type` would win. "/x/storyView/9" has
    // none, so it yields type "story" with view_id "9".
    if (rule.work_item_type) r.work_item_type = rule.work_item_type;
    for (const auto& [name, value] : captures) {
      if (std::string* field = field_of(r, name)) *field = value;
    }
    break;
  }

  // Resource wrapping: "_<type>_resource" names the resource form of a work item type.
  constexpr std::string_view kResourceSuffix = "_resource";
  std::string_view type = r.work_item_type;
  if (type.size() > 2 && type.front() == '_' && type.ends_with(kResourceSuffix)) {
    std::string_view inner = type.substr(1);
    // Tested again after the leading "_" is gone, because that underscore may be the suffix's own.
    // "_story_resource" shrinks to "story", whereas "_resource" leaves "resource" and has no
    // suffix to cut.
    if (inner.ends_with(kResourceSuffix)) inner.remove_suffix(kResourceSuffix.size());
    if (!inner.empty()) {
      // Both views look into the string being replaced, so the text is copied into a new string
      // first. Neither view may be read after this assignment.
      r.work_item_type = std::string(inner);
      r.is_resource = true;
    }
  }
  return r;
}

jv::Value ToJson(const DecodeResult& r) {
  jv::Object o = jv::Object::Record();
  // Adds a text unless it is empty; `always` forces it in. `url_kind` and `pathname` use that, so
  // readers of the record can count on both keys. The calls below follow the documented field
  // order.
  auto text = [&o](const char* key, const std::string& value, bool always = false) {
    if (always || !value.empty()) o.set(key, value);
  };
  text("url_kind", r.url_kind, true);
  text("host", r.host);
  text("pathname", r.pathname, true);
  text("simple_name", r.simple_name);
  text("work_item_type", r.work_item_type);
  text("work_item_id", r.work_item_id);
  text("view_id", r.view_id);
  text("chart_id", r.chart_id);
  text("plugin_key", r.plugin_key);
  text("team_id", r.team_id);
  text("template_id", r.template_id);
  text("user", r.user);
  text("business_name", r.business_name);
  text("setting_type", r.setting_type);
  text("edit_str", r.edit_str);
  if (r.is_resource) o.set("is_resource", true);
  if (!r.query.empty()) {
    jv::Object query;
    // The map is sorted by key, so parameters are added in key order, not in the order of the
    // link.
    for (const auto& [key, value] : r.query) query.set(key, value);
    o.set("query", std::move(query));
  }
  text("redirected_from", r.redirected_from);
  text("raw", r.raw);
  return o;
}

}  // namespace vossel::product::commands::url
