// `url decode`: every route of the rule and alias tables, the old prefix, resource wrapping,
// queries and the input forms, and the command object's flags, formats and errors.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/cli/command.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/commands/url/decode.hpp"
#include "product/commands/url/url.hpp"

namespace vossel::product::commands::url {
namespace {

namespace jv = framework::jsonvalue;

// One line of JSON makes a strict comparison: it covers member order, escaping and the absence of
// members that a route leaves unset.
std::string compact(const DecodeResult& r) { return jv::Write(ToJson(r)); }

// Columns: path, url_kind, the JSON members after url_kind/pathname that the route sets (in
// record order, without raw, which is always the input). One row per rule, in table order.
TEST(UrlDecode, EveryRoute) {
  // Several rows would fit more than one pattern, and the expected kind shows which wins. A fixed
  // word beats a capture: `/p/chart/create` is chart_create while `/p/bug/create` is
  // workitem_create with type `bug`, and `/p/workObjectView/chart/v1` is view_chart while `bug` in
  // the same place gives view_workitem. Likewise `/b` is b_home, but `/p` is a project's home.
  struct Case {
    // The path also serves as the expected pathname and raw text, pasted into the JSON as it
    // stands. A row therefore must not hold a query, a percent escape or a character that the JSON
    // writer escapes; such inputs belong in the later tests.
    const char* path;
    const char* kind;
    const char* fields;  // JSON members, "" for none
  } cases[] = {
      {"/", "root", ""},
      {"/workbench", "workbench", ""},
      {"/workspaces", "workspaces", ""},
      {"/favorites", "favorites", ""},
      {"/inbox", "inbox", ""},
      {"/teams", "teams", ""},
      {"/list", "project_list", ""},
      {"/templates", "templates", ""},
      {"/tenant", "tenant_select", ""},
      {"/home", "home_ka", ""},
      {"/helpcenter", "helpcenter", ""},
      {"/openapp", "openapp", ""},
      {"/new-form", "quick_create_form", ""},
      {"/issue-trans", "issue_trans", ""},
      {"/jump-to-outer", "jump_to_outer", ""},
      {"/light-share", "light_share", ""},
      {"/channel-error", "channel_error", ""},
      {"/enterprise_manage", "enterprise_manage", ""},
      {"/fetch-cookie-by-login", "login_fetch_cookie", ""},
      {"/login-asset", "login_asset", ""},
      {"/switch-asset", "switch_asset", ""},
      {"/teams/empty", "teams", ""},
      {"/teams/detail/t9", "team_detail", R"("team_id":"t9")"},
      {"/tenant/create", "tenant_create", ""},
      {"/templates/manage", "template_manage", ""},
      {"/templates/detail/tp1", "template_detail", R"("template_id":"tp1")"},
      {"/issue-create-open/use-case", "issue_create_open_usecase", ""},
      {"/story-create-open/biz", "story_create_open", R"("business_name":"biz")"},
      {"/aiApplication/ai_application_share", "ai_application_share", ""},
      {"/error-page/zolt-page-404", "zolt_page_404", ""},
      {"/error-page/project-empty", "project_empty_page", ""},
      {"/error-page/loading", "route_loading", ""},
      {"/error-page/system-upgrade", "system_upgrade", ""},
      {"/b", "b_home", ""},
      {"/b/noAuth", "no_project_auth", ""},
      {"/b/preference", "preference", ""},
      {"/b/mcp", "mcp_config", ""},
      {"/b/mcp-config", "mcp_config", ""},
      {"/b/ai", "ai_hub", ""},
      {"/b/handover", "handover", ""},
      {"/b/login", "login_datacenter", ""},
      {"/b/price", "trial_price", ""},
      {"/b/trial/enable", "trial_enable", ""},
      {"/b/trial/new", "trial_new", ""},
      {"/b/onboarding/task", "onboarding_task", ""},
      {"/b/onboarding/operation-task", "onboarding_operation_task", ""},
      {"/b/onboarding/create-project-by-shared", "onboarding_create_shared", ""},
      {"/b/integration/slack/connect", "slack_connect", ""},
      {"/b/cross/fail", "cross_fail", ""},
      {"/b/cross/invite", "cross_invite", ""},
      {"/b/auth/mcp", "mcp_auth", ""},
      {"/b/auth/mcp-page", "mcp_auth", ""},
      {"/b/resource/u1", "resource_handover", R"("user":"u1")"},
      {"/b/register-dulvey-unbundled/result", "unbundled_register_result", ""},
      {"/p/setting/workObject/story", "setting_workobject",
       R"("simple_name":"p","setting_type":"story")"},
      {"/p/setting/workObjectSetting/advancedConfig", "setting_workobject_advanced",
       R"("simple_name":"p")"},
      {"/p/setting/userGroup/g", "setting_user_group_legacy",
       R"("simple_name":"p","setting_type":"g")"},
      {"/p/setting/userGroupList", "setting_user_group", R"("simple_name":"p")"},
      {"/p/setting/permission/role", "setting_permission",
       R"("simple_name":"p","setting_type":"role")"},
      {"/p/setting/permission_preview", "setting_permission_preview", R"("simple_name":"p")"},
      {"/p/setting/applyCrossProjectSync", "setting_apply_cross_sync", R"("simple_name":"p")"},
      {"/p/setting/a/b", "setting_other", R"("simple_name":"p")"},
      {"/p/setting", "setting_home", R"("simple_name":"p")"},
      {"/p/jira-import", "import_jira", R"("simple_name":"p")"},
      {"/p/import-ins-data", "import_excel", R"("simple_name":"p")"},
      {"/p/data-recycle-page", "data_recycle", R"("simple_name":"p")"},
      {"/p/user-gantt/homepage", "gantt_homepage", R"("simple_name":"p")"},
      {"/p/multi-project-view/homepage", "multi_project_homepage", R"("simple_name":"p")"},
      {"/p/chart/homepage", "chart_homepage", R"("simple_name":"p")"},
      {"/p/sub_task/homepage", "subtask_homepage", R"("simple_name":"p")"},
      {"/p/project-overview/homepage", "project_overview_homepage", R"("simple_name":"p")"},
      {"/p/chart/detail/c1", "chart_detail", R"("simple_name":"p","chart_id":"c1")"},
      {"/p/chart/create", "chart_create", R"("simple_name":"p")"},
      {"/p/chartdatascope/detail/c1", "chart_datascope", R"("simple_name":"p","chart_id":"c1")"},
      {"/p/chartdatascopeV2/detail/c1", "chart_datascope_v2",
       R"("simple_name":"p","chart_id":"c1")"},
      {"/p/chartpenetrate/default/detail/c1", "chart_penetrate",
       R"("simple_name":"p","chart_id":"c1")"},
      {"/p/chartpenetrate/detail/c1", "chart_penetrate", R"("simple_name":"p","chart_id":"c1")"},
      {"/p/chartpenetrate/small/detail/c1", "chart_penetrate_small",
       R"("simple_name":"p","chart_id":"c1")"},
      {"/p/chartpenetrateV2/default/detail/c1", "chart_penetrate_v2",
       R"("simple_name":"p","chart_id":"c1")"},
      {"/p/chartpenetrateV2/detail/c1", "chart_penetrate_v2",
       R"("simple_name":"p","chart_id":"c1")"},
      {"/p/chartpenetrateV2/small/detail/c1", "chart_penetrate_v2_small",
       R"("simple_name":"p","chart_id":"c1")"},
      {"/xopenapp/storyView/9988", "view_story",
       R"("simple_name":"xopenapp","work_item_type":"story","view_id":"9988")"},
      {"/p/issueView/v1", "view_issue",
       R"("simple_name":"p","work_item_type":"issue","view_id":"v1")"},
      {"/p/multiProjectView/v1", "view_multi_project", R"("simple_name":"p","view_id":"v1")"},
      {"/p/project-overview/v1", "view_project_overview", R"("simple_name":"p","view_id":"v1")"},
      {"/p/userGantt/v1", "view_user_gantt", R"("simple_name":"p","view_id":"v1")"},
      {"/p/workObjectView/chart/v1", "view_chart", R"("simple_name":"p","view_id":"v1")"},
      {"/p/workObjectView/bug/v1", "view_workitem",
       R"("simple_name":"p","work_item_type":"bug","view_id":"v1")"},
      {"/p/dulveyPlg/plug", "plugin_page", R"("simple_name":"p","plugin_key":"plug")"},
      {"/p/ai-assist", "project_ai_assist", R"("simple_name":"p")"},
      {"/xopenapp/story/detail/123", "workitem_detail",
       R"("simple_name":"xopenapp","work_item_type":"story","work_item_id":"123")"},
      {"/p/bug/create", "workitem_create", R"("simple_name":"p","work_item_type":"bug")"},
      {"/p/bug/draft", "workitem_draft", R"("simple_name":"p","work_item_type":"bug")"},
      {"/p/bug/homepage/e1", "workitem_homepage_edit",
       R"("simple_name":"p","work_item_type":"bug","edit_str":"e1")"},
      {"/p/bug/homepage", "workitem_homepage", R"("simple_name":"p","work_item_type":"bug")"},
      {"/p/overview/e1", "project_overview_edit", R"("simple_name":"p","edit_str":"e1")"},
      {"/p/overview", "project_overview", R"("simple_name":"p")"},
      {"/p/empty", "project_empty", R"("simple_name":"p")"},
      {"/p/404", "project_404", R"("simple_name":"p")"},
      {"/p/401", "project_401", R"("simple_name":"p")"},
      {"/p/500", "project_500", R"("simple_name":"p")"},
      {"/p", "project_home", R"("simple_name":"p")"},
  };
  // Adding or dropping a row stops the build until this count is changed with it, so a route
  // cannot vanish from the table unnoticed.
  static_assert(std::size(cases) == 102);
  for (const Case& c : cases) {
    // The assertion must come before the result is dereferenced below, and it names the path since
    // the loop has no other trace.
    auto r = DecodeURL(c.path);
    ASSERT_TRUE(r.ok()) << c.path;
    // The comma is added only when the row has members, as an empty text would otherwise leave two
    // commas in a row.
    std::string fields = *c.fields ? std::string(",") + c.fields : "";
    // For `/p` this builds
    // {"url_kind":"project_home","pathname":"/p","simple_name":"p","raw":"/p"}. As the whole text
    // is compared, the row also proves that host, query, redirected_from and is_resource are
    // omitted when they have nothing to say.
    EXPECT_EQ(compact(*r), std::string(R"({"url_kind":")") + c.kind + R"(","pathname":")" + c.path +
                               "\"" + fields + R"(,"raw":")" + c.path + "\"}")
        << c.path;
  }
}

TEST(UrlDecode, AliasesAndTheOldPrefix) {
  // Each alias is an older or differently written path that must give the same kind as its
  // counterpart in the table above, for example `/p/jiraImport` the same as `/p/jira-import`.
  struct Case {
    const char* path;
    const char* kind;
    const char* captured;  // simple_name or business_name, when the alias captures one
  } cases[] = {
      {"/omvira_workbench_mobile", "workbench", nullptr},
      {"/fetchCookieByLogin", "login_fetch_cookie", nullptr},
      {"/loginAsset", "login_asset", nullptr},
      {"/switchAsset", "switch_asset", nullptr},
      {"/new_form", "quick_create_form", nullptr},
      {"/issue_trans", "issue_trans", nullptr},
      {"/issue_create_open/use_case", "issue_create_open_usecase", nullptr},
      {"/story_create_open/biz", "story_create_open", "biz"},
      {"/jumpToOuter", "jump_to_outer", nullptr},
      {"/light_share", "light_share", nullptr},
      {"/p/jiraImport", "import_jira", "p"},
      {"/p/importInsData", "import_excel", "p"},
  };
  for (const Case& c : cases) {
    // Each alias runs bare and behind the old prefix, so the prefix has to be taken off before the
    // alias is looked up.
    for (std::string prefix : {"", "/dulvey"}) {
      std::string path = prefix + c.path;
      auto r = DecodeURL(path);
      ASSERT_TRUE(r.ok()) << path;
      EXPECT_EQ(r->url_kind, c.kind) << path;
      // The pathname stays as it was entered. Only the kind and the captures come from the
      // rewritten path, and redirected_from is filled for an alias even without the prefix.
      EXPECT_EQ(r->pathname, path);
      EXPECT_EQ(r->redirected_from, path) << path;
      // Rows without a capture hold a null pointer, which must not reach the string comparison.
      if (c.captured) {
        // A row fills one of the two names and leaves the other empty, so joining them gives the
        // captured text whichever it is: `biz` for the story form, `p` for the imports.
        EXPECT_EQ(r->simple_name + r->business_name, c.captured) << path;
      }
    }
  }
  // The prefix alone also counts as a redirect, even when the rest is a regular route. The capture
  // comes from what follows the prefix, so simple_name is `p` and not `dulvey`, and
  // redirected_from is written just before raw.
  auto old = DecodeURL("/dulvey/p/overview");
  EXPECT_EQ(compact(*old),
            R"({"url_kind":"project_overview","pathname":"/dulvey/p/overview","simple_name":"p",)"
            R"("redirected_from":"/dulvey/p/overview","raw":"/dulvey/p/overview"})");
  // Nothing is left after the prefix, which must read as the root path and not as an empty one or
  // as a project called `dulvey`.
  EXPECT_EQ(DecodeURL("/dulvey")->url_kind, "root");
  EXPECT_EQ(DecodeURL("/dulveyx")->url_kind, "project_home");  // not the prefix
}

TEST(UrlDecode, InputFormsQueriesResourcesAndErrors) {
  auto full = DecodeURL("  https://project.omvira.example:8443/p/overview?a=1&a=2&b=&c=x%20y  ");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(
      compact(*full),
      R"({"url_kind":"project_overview","host":"project.omvira.example:8443",)"
      R"("pathname":"/p/overview","simple_name":"p","query":{"a":"1","b":"","c":"x y"},)"
      R"("raw":"  https://project.omvira.example:8443/p/overview?a=1\u0026a=2\u0026b=\u0026c=x%20y  "})");
  // Without a scheme the text before the first slash is still read as the host, so it must not
  // turn up as the project name.
  auto bare = DecodeURL("project.omvira.example/p/overview");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->host, "project.omvira.example");
  EXPECT_EQ(bare->url_kind, "project_overview");
  // A URL without a path is given the root path, so pathname is not empty here.
  EXPECT_EQ(DecodeURL("https://h")->pathname, "/");
  EXPECT_EQ(DecodeURL("/p/my%20space")->simple_name, "");  // two segments: no rule
  // Percent escapes are decoded before the capture is stored.
  EXPECT_EQ(DecodeURL("/my%20p/overview")->simple_name, "my p");

  // A type counts as wrapped only with a leading `_`, a trailing `_resource` and a name between
  // them. `_sprint_resource` has 16 characters, less 1 and 9, which leaves the 6 of `sprint`.
  // `__resource` has just the 10 that the wrapping takes, so no name is left and it stays as it
  // is.
  struct Resource {
    const char* type;
    const char* shown;
    bool is_resource;
  } resources[] = {{"_sprint_resource", "sprint", true},
                   {"sprint_resource", "sprint_resource", false},
                   {"_sprint", "_sprint", false},
                   {"__resource", "__resource", false}};
  for (const Resource& c : resources) {
    // Only the type segment varies. The kind must stay view_workitem whether or not the type is
    // unwrapped.
    auto r = DecodeURL(std::string("/p/workObjectView/") + c.type + "/7");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->url_kind, "view_workitem");
    EXPECT_EQ(r->work_item_type, c.shown) << c.type;
    EXPECT_EQ(r->is_resource, c.is_resource) << c.type;
  }
  // The flag is written to the JSON when true; the `bug` row of the route table shows that it is
  // omitted when false.
  EXPECT_NE(
      compact(*DecodeURL("/p/workObjectView/_sprint_resource/7")).find(R"("is_resource":true)"),
      std::string::npos);

  // A path that no rule fits is a success with the kind `unknown`, not an error. Callers thus have
  // to look at the kind, since ok() tells only that the input could be parsed.
  auto unknown = DecodeURL("/a/b/c/d/e/f");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(compact(*unknown),
            R"({"url_kind":"unknown","pathname":"/a/b/c/d/e/f","raw":"/a/b/c/d/e/f"})");
  // Blanks and tabs are trimmed first, so input made only of them is reported as empty and not as
  // invalid.
  EXPECT_EQ(DecodeURL(" \t ").error()->Error(), "url is empty");
  // `%zz` is no valid escape. Only the start of the message is compared, which leaves the parser's
  // own wording free to change.
  EXPECT_EQ(DecodeURL("/p/%zz").error()->Error().rfind("invalid url: ", 0), 0u);
  // A blank inside the path is refused, while blanks around the whole input are trimmed as shown
  // above.
  EXPECT_EQ(DecodeURL("https://h/a b").error()->Error().rfind("invalid url: ", 0), 0u);
}

// Runs `vossel url decode ...` on the command object with its output in memory.
struct CommandRun {
  // `error` holds the text of the returned error and is empty on success; what the command writes
  // to its error stream is not kept here.
  std::string out;
  std::string error;
};
// Each call builds a new root and command, so flag values of one run cannot leak into the next.
// Unlike RunStatic, this root has no --profile flag and is given no context: decoding has to work
// without either.
CommandRun run_url(std::vector<std::string> args) {
  framework::cli::Command root("vossel");
  root.silence_errors = true;
  root.silence_usage = true;
  root.add_command(NewURLCmd());
  std::ostringstream out, err;
  root.set_out(&out);
  root.set_err(&err);
  // Callers pass only the flags. The vector is taken by value, so the subcommand names can be put
  // in front without touching the caller's list.
  args.insert(args.begin(), {"url", "decode"});
  root.set_args(args);
  auto e = root.execute();
  return {out.str(), e ? e->Error() : ""};
}

// The format checks look only for marks typical of each format, except for ndjson, whose single
// line is compared in full.
TEST(UrlDecodeCommand, FormatsAndErrors) {
  // Without --format the output is indented JSON, recognisable by the blank after the colon, which
  // the compact form lacks.
  CommandRun json = run_url({"--url", "/xopenapp/storyView/9988"});
  EXPECT_EQ(json.error, "");
  EXPECT_NE(json.out.find("\"url_kind\": \"view_story\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.back(), '\n');
  CommandRun table = run_url({"--url", "/xopenapp/storyView/9988", "--format", "table"});
  EXPECT_NE(table.out.find("view_story"), std::string::npos) << table.out;
  // The vertical box character shows that a table was really drawn, as the kind alone would also
  // appear in the JSON output.
  EXPECT_NE(table.out.find("│"), std::string::npos) << table.out;
  // One record gives one compact line closed by a line feed, the same text that the route table
  // expects for `/p`.
  CommandRun ndjson = run_url({"--url", "/p", "--format", "ndjson"});
  EXPECT_EQ(ndjson.out,
            R"({"url_kind":"project_home","pathname":"/p","simple_name":"p","raw":"/p"})"
            "\n");
  // The shared formatter's own refusal.
  EXPECT_EQ(
      run_url({"--url", "/p", "--format", "xml"}).error.rfind("unsupported --format \"xml\"", 0),
      0u);
  // A missing flag and a blank value are different errors: the first is the command's own check,
  // the second comes with the decoder's text for an empty URL.
  EXPECT_EQ(run_url({}).error, "--url is required");
  EXPECT_EQ(run_url({"--url", "   "}).error, "url is empty");
}

}  // namespace
}  // namespace vossel::product::commands::url
