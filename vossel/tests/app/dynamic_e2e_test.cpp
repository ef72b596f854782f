// End to end: the built program against the local service stand-in over HTTPS (a certificate
// authority made at test time): discovery, the mapped commands and their help and completion,
// tool calls with their arguments, output formats, pagination, dry runs and error rewriting.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "framework/jsonvalue/reader.hpp"
#include "product/app/app.hpp"
#include "product/dynamic/registry_setup.hpp"
#include "product/mcpclient/tools.hpp"
#include "service/test_service.hpp"
#include "support/program_run.hpp"
#include "support/test_pki.hpp"

namespace {

namespace jv = vossel::framework::jsonvalue;
using vossel::testing::TestService;

constexpr const char* kToken = "e2e-token";

using vossel::testing::ProgramRun;

class DynamicE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& pki = vossel::testing::shared_test_pki();
    service_ = std::make_unique<TestService>(pki.cert_file(), pki.key_file(), kToken);
    host_ = service_->host();
    home_ = ::testing::TempDir() + "vossel_e2e_home_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  ProgramRun run(const std::string& args, const std::string& token = kToken,
                 const std::string& env = "") {
    std::string err_file = home_ + "/stderr.txt";
    std::string command = "env " + env + " HOME=" + home_ +
                          " SSL_CERT_FILE=" + vossel::testing::shared_test_pki().ca_file() +
                          " VOSSEL_HOST=" + host_ + " VOSSEL_USER_ACCESS_TOKEN=" + token + " " +
                          VOSSEL_BINARY + " " + args + " </dev/null";
    return vossel::testing::RunProgram(command, err_file);
  }

  jv::Value json(const std::string& text) {
    auto parsed = jv::Parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : jv::Value();
  }

  std::unique_ptr<TestService> service_;
  std::string host_;  // kept when the service goes away
  std::string home_;
};

TEST_F(DynamicE2E, EveryMappedCommandAppearsUnderItsDomainWithHelp) {
  auto tools =
      vossel::product::mcpclient::ParseToolList("{\"tools\":" + TestService::tools_json() + "}");
  ASSERT_TRUE(tools);
  auto accepted =
      vossel::product::dynamic::mapAndSanitizeTools(*tools, vossel::product::app::GlobalFlags());
  ASSERT_GT(accepted.commands.size(), 450u);
  std::map<std::string, std::set<std::string>> methods;
  for (const auto& cmd : accepted.commands) methods[cmd.Resource].insert(cmd.Method);
  methods["user"].insert("me");

  // Root help resolves no credential: it shows what the cache holds, so a command word first.
  ASSERT_EQ(run("workitem --help").exit_code, 0);
  ProgramRun root = run("--help");
  ASSERT_EQ(root.exit_code, 0) << root.err;
  for (const auto& [resource, names] : methods) {
    SCOPED_TRACE(resource);
    EXPECT_NE(root.out.find("  " + resource + " "), std::string::npos);
    ProgramRun group = run(resource + " --help");
    ASSERT_EQ(group.exit_code, 0) << group.err;
    for (const std::string& method : names)
      EXPECT_NE(group.out.find("  " + method + " "), std::string::npos) << method;
  }
  // One discovery filled the cache; the later runs read it.
  EXPECT_EQ(service_->list_requests(), 1);
  EXPECT_TRUE(std::filesystem::exists(home_ + "/.vossel/cache/tools.json"));

  ProgramRun help = run("workitem get --help");
  EXPECT_NE(help.out.find("Get work item brief; pass --fields for custom fields"),
            std::string::npos);
  EXPECT_NE(help.out.find("--work-item-id"), std::string::npos);
  // Escape sequences of a tool's description never reach the help.
  ProgramRun cleaned = run("chart --help");
  EXPECT_EQ(cleaned.out.find('\x1b'), std::string::npos);
  EXPECT_NE(cleaned.out.find("export report of a chart"), std::string::npos);
}

// A run that sends nothing (the tools from the cache, a dry run) maps no library beyond the C
// library: HTTP, TLS, crypto and QR codes are loaded at first use, the C++ runtime is linked in.
TEST_F(DynamicE2E, RunsThatSendNothingLoadOnlyTheCLibrary) {
  ASSERT_EQ(run("workitem --help").exit_code, 0);  // fills the cache: this run does send
  auto traced = [&](const std::string& args, const std::string& name) {
    ProgramRun r = run(args, kToken, "LD_DEBUG=files LD_DEBUG_OUTPUT=" + home_ + "/" + name);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string loaded;
    for (const auto& entry : std::filesystem::directory_iterator(home_))
      if (entry.path().filename().string().rfind(name + ".", 0) == 0) {
        std::ifstream in(entry.path());
        std::stringstream s;
        s << in.rdbuf();
        loaded += s.str();
      }
    return std::make_pair(r, loaded);
  };
  auto [dry, loaded] = traced("workitem get --project-key P --work-item-id 7 --dry-run", "ld");
  EXPECT_NE(dry.out.find("\"dry_run\": true"), std::string::npos) << dry.out;
  ASSERT_NE(loaded.find("libc.so"), std::string::npos) << "the loader trace is there";
  for (const char* lib :
       {"libcurl", "libssl", "libcrypto", "libcpp-httplib", "libqrencode", "libutf8proc"}) {
    EXPECT_EQ(loaded.find(lib), std::string::npos) << lib;
  }
  // Sanitizer builds keep the shared C++ runtime (the sanitizer runtime needs it).
  bool sanitized =
      loaded.find("libasan") != std::string::npos || loaded.find("libubsan") != std::string::npos;
  if (!sanitized) { EXPECT_EQ(loaded.find("libstdc++"), std::string::npos); }
  // A call does load the HTTP library and TLS, and works.
  auto [call, call_loaded] = traced("workitem get --project-key P --work-item-id 7", "call");
  EXPECT_NE(call_loaded.find("libcurl"), std::string::npos);
  EXPECT_NE(call_loaded.find("libssl"), std::string::npos);
}

TEST_F(DynamicE2E, RefusedToolsAreListedByTheDiscoveryDiagnostics) {
  ASSERT_EQ(run("workitem --help").exit_code, 0);  // `extension` itself resolves no credential
  ProgramRun run_ = run("extension discovery");
  ASSERT_EQ(run_.exit_code, 0) << run_.err;
  EXPECT_NE(
      run_.out.find("dynamic-tool: \"mystery_tool\" path=\"\" status=skipped code=missing_mapping"),
      std::string::npos)
      << run_.out;
  EXPECT_NE(
      run_.out.find("\"config_hijack\" path=\"config/set\" status=skipped code=reserved_path"),
      std::string::npos);
  EXPECT_NE(
      run_.out.find("\"workitem_dry\" path=\"workitem/dry\" status=skipped code=invalid_command"),
      std::string::npos);
}

TEST_F(DynamicE2E, CallsReachTheServiceWithConvertedArguments) {
  ProgramRun call =
      run("workhour list-schedule --project-key P --user-keys u1 --user-keys u2 --start-time "
          "12345678901234567890 --end-time 1.0e3 --work-item-ids 1,2,3 --ratio 0.10 --profile dev");
  ASSERT_EQ(call.exit_code, 0) << call.err;
  auto calls = service_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "list_schedule");
  EXPECT_EQ(calls[0].arguments,
            "{\"end_time\":1.0e3,\"project_key\":\"P\",\"ratio\":0.10,\"start_time\":"
            "12345678901234567890,\"user_keys\":[\"u1\",\"u2\"],\"work_item_ids\":[1,2,3]}");
  EXPECT_EQ(calls[0].authorization, std::string("Bearer ") + kToken);
  jv::Value printed = json(call.out);
  EXPECT_EQ(*printed.find("tool")->string_if(), "list_schedule");

  // An integer parameter that is not whole stops the command before any call.
  ProgramRun bad =
      run("workhour list-schedule --project-key P --user-keys u --start-time 2 --end-time 2 "
          "--params '{\"ratio\":\"abc\"}'");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("parameter \\\"ratio\\\" must be a valid JSON number, got \\\"abc\\\""),
            std::string::npos)
      << bad.err;
  EXPECT_EQ(service_->calls().size(), 1u);
}

TEST_F(DynamicE2E, DryRunSendsNothingAndNamesUnknownParameters) {
  ProgramRun dry = run("workitem get --project-key P --work-item-id 7 --set extra=1 --dry-run");
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "{\n  \"dry_run\": true,\n  \"params\": {\n    \"extra\": 1,\n    \"project_key\": "
            "\"P\",\n    \"work_item_id\": 7\n  },\n  \"tool\": \"get_workitem_brief\",\n  "
            "\"validation\": {\n    \"unknown_params\": [\n      \"extra\"\n    ]\n  }\n}\n");
  EXPECT_TRUE(service_->calls().empty());
  // Without --dry-run the unknown argument is sent after a warning.
  ProgramRun sent = run("workitem get --project-key P --work-item-id 7 --set extra=1");
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  EXPECT_NE(sent.err.find("warning: unknown argument(s) for get_workitem_brief: extra"),
            std::string::npos);
  ASSERT_EQ(service_->calls().size(), 1u);
}

// A run that names one command builds few of its siblings; one that names none of them (a
// mistyped command, a group's help) sees them all.
TEST_F(DynamicE2E, MistypedCommandsAreMatchedAgainstTheWholeDomain) {
  ASSERT_EQ(run("workitem --help").exit_code, 0);  // fills the cache
  ProgramRun typo = run("workitem updat --dry-run");
  EXPECT_EQ(typo.exit_code, 1);
  EXPECT_EQ(typo.err,
            "unknown command \"updat\" for \"vossel workitem\"\n\nDid you mean this?\n\tupdate\n");
  ProgramRun named = run("workitem update --project-key P --work-item-id 1 --dry-run");
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_NE(named.out.find("\"tool\": \"update_field\""), std::string::npos);
  EXPECT_EQ(service_->list_requests(), 1);
}

// A run that reaches one dynamic command needs none of the static commands, but a run that
// reaches no command sees them as well: in the suggestions for a mistyped word and in the help
// of the root.
TEST_F(DynamicE2E, RunsThatReachNoCommandSeeTheStaticCommands) {
  ASSERT_EQ(run("workitem --help").exit_code, 0);  // fills the cache
  ProgramRun typo = run("confg show");
  EXPECT_EQ(typo.exit_code, 1);
  EXPECT_EQ(typo.err, "unknown command \"confg\" for \"vossel\"\n\nDid you mean this?\n\tconfig\n");
  ProgramRun root = run("--dry-run");
  ASSERT_EQ(root.exit_code, 0) << root.err;
  for (const char* line :
       {"\n  auth        Manage authentication\n",
        "\n  extension   Inspect compiled CLI extensions\n", "\n  workitem    Work Item domain"})
    EXPECT_NE(root.out.find(line), std::string::npos) << line;
  ProgramRun named = run("workitem get --project-key P --work-item-id 1 --dry-run");
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_NE(named.out.find("\"tool\": \"get_workitem_brief\""), std::string::npos);
}

TEST_F(DynamicE2E, SugarCommandSendsFixedArgumentsAndPrintsTheReducedRecord) {
  ProgramRun me = run("user me --envelope");
  ASSERT_EQ(me.exit_code, 0) << me.err;
  ASSERT_EQ(service_->calls().size(), 1u);
  EXPECT_EQ(service_->calls()[0].arguments, "{\"user_keys\":[\"current_login_user()\"]}");
  jv::Value printed = json(me.out);
  const jv::Value* data = printed.find("data");
  ASSERT_TRUE(data && data->is_object()) << me.out;
  EXPECT_EQ(data->object_if()->size(), 5u);
  EXPECT_EQ(*data->find("user_key")->string_if(), "u1");
  EXPECT_EQ(*printed.find("meta")->find("logid")->string_if(), "20261215-test-logid");
}

TEST_F(DynamicE2E, AutoPaginateMergesTokenAndPageNumberPages) {
  ProgramRun teams = run("team list --project-key P --auto-paginate --envelope");
  ASSERT_EQ(teams.exit_code, 0) << teams.err;
  jv::Value t = json(teams.out);
  EXPECT_EQ(t.find("data")->find("list")->array_if()->size(), 6u);
  EXPECT_EQ(t.find("data")->find("next_page_token"), nullptr);
  EXPECT_EQ(t.find("meta")->find("pages_merged")->number_if()->text, "3");
  EXPECT_EQ(service_->calls().size(), 3u);

  ProgramRun todo = run("mywork todo --action todo --auto-paginate -o ndjson");
  ASSERT_EQ(todo.exit_code, 0) << todo.err;
  jv::Value w = json(todo.out);
  EXPECT_EQ(w.find("list")->array_if()->size(), 45u);
  EXPECT_EQ(w.find("total")->number_if()->text, "45");
  EXPECT_EQ(w.find("pagination"), nullptr);
  EXPECT_EQ(service_->calls().back().arguments, "{\"action\":\"todo\",\"page_num\":3}");
}

TEST_F(DynamicE2E, ResultsPrintAsJsonNdjsonAndTable) {
  ProgramRun ndjson = run("user search --select user_key,email -o ndjson");
  ASSERT_EQ(ndjson.exit_code, 0) << ndjson.err;
  EXPECT_EQ(ndjson.out,
            "{\"email\":\"zhang@example.com\",\"user_key\":\"u1\"}\n"
            "{\"email\":\"li@example.com\",\"user_key\":\"u2\"}\n");
  // A table: the priority columns first (user_key before email), then the others by name.
  ProgramRun table = run("user search --format table");
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("USER KEY"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("Zhang San"), std::string::npos);
  EXPECT_LT(table.out.find("USER KEY"), table.out.find("EMAIL"));
  EXPECT_LT(table.out.find("EMAIL"), table.out.find("AVATAR URL"));
  ProgramRun plain = run("team list --project-key P");
  EXPECT_EQ(plain.out.substr(0, 14), "{\n  \"list\": [\n");
}

TEST_F(DynamicE2E, ToolErrorsNameCommandsInsteadOfTools) {
  ProgramRun failed = run("workitem get --project-key P --work-item-id 404");
  // Rendered as an envelope inside the pipeline: the exit code follows the framework rule.
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("\"code\": \"SERVER_CALL_FAILED\""), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("vossel workitem get failed: work item not found\""),
            std::string::npos);
  EXPECT_EQ(failed.err.find("get_workitem_brief"), std::string::npos);
}

TEST_F(DynamicE2E, CompletionOffersFormatsAndCommandsButNoFiles) {
  ProgramRun formats = run("__complete workitem get --format \"\"");
  EXPECT_EQ(formats.out, "json\ntable\nndjson\n:4\n");
  ProgramRun value = run("__complete workitem get --project-key \"\"");
  EXPECT_EQ(value.out, ":4\n");
  ProgramRun words = run("__complete workitem meta-");
  EXPECT_NE(words.out.find("meta-create-fields"), std::string::npos) << words.out;
  EXPECT_NE(words.out.find("meta-types"), std::string::npos);
}

TEST_F(DynamicE2E, RejectedTokenLeavesOnlyBasicCommands) {
  ProgramRun listed = run("workitem get --work-item-id 1", "wrong-token");
  EXPECT_EQ(listed.exit_code, 1);
  // The tool commands stand in for the tools: they say the token was rejected.
  EXPECT_NE(listed.err.find("\"code\": \"AUTH_REJECTED\""), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find("the token from VOSSEL_USER_ACCESS_TOKEN was rejected by the server"),
            std::string::npos)
      << listed.err;
  EXPECT_FALSE(std::filesystem::exists(home_ + "/.vossel/cache/tools.json"));
  ProgramRun local = run("preference --help", "wrong-token");
  EXPECT_EQ(local.exit_code, 0) << local.err;
}

TEST_F(DynamicE2E, UnreachableServiceFallsBackToTheStaleCacheOrTheStandByTree) {
  ASSERT_EQ(run("workitem --help").exit_code, 0);  // fills the cache
  service_.reset();                                // the service goes away
  // A fresh cache needs no service.
  ProgramRun fresh = run("workitem get --project-key P --work-item-id 1 --dry-run");
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  // With --refresh the cache is stale for this run: the notice, then the cached commands.
  ProgramRun refreshed = run("--refresh workitem get --project-key P --work-item-id 1 --dry-run");
  EXPECT_EQ(refreshed.exit_code, 0) << refreshed.err;
  EXPECT_NE(refreshed.err.find("[vossel] using stale command cache (server unreachable: "),
            std::string::npos)
      << refreshed.err;
  // Without a cache every dynamic command answers with the discovery failure.
  std::filesystem::remove_all(home_ + "/.vossel");
  ProgramRun failed = run("workitem get --work-item-id 1");
  EXPECT_EQ(failed.exit_code, 1);  // an envelope: the framework rule
  EXPECT_NE(failed.err.find("\"code\": \"TOOL_DISCOVERY_FAILED\""), std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("dynamic Vossel command \\\"workitem get\\\" is unavailable"),
            std::string::npos);
}

}  // namespace

namespace {

// Sets environment variables for the scope's life.
struct ScopedEnv {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
};

TEST_F(DynamicE2E, RootHelpCarriesTheNoteOfTheRejectedTokensSource) {
  vossel::testing::ScopedCaBundle trust(vossel::testing::shared_test_pki().ca_file());
  struct Row {
    std::vector<std::string> args;
    std::string token;
    const char* note;  // empty: no note
  };
  const Row rows[] = {
      {{"ai-handoff", "--help"},
       "wrong",
       "Note: Token from VOSSEL_USER_ACCESS_TOKEN was rejected."},
      {{"ai-handoff", "--help"}, kToken, ""},
      {{"auth", "status"}, kToken, "Note: Not logged in."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.token);
    ScopedEnv env;
    env.set("HOME", home_);
    env.set("VOSSEL_HOST", service_->host());
    env.set("VOSSEL_USER_ACCESS_TOKEN", row.token);
    std::ostringstream out, err;
    vossel::product::app::AppOptions options;
    options.Stdout = &out;
    options.Stderr = &err;
    options.Plugins = std::vector<vossel::extension::PluginPtr>{};
    options.Args = row.args;
    auto app = vossel::product::app::NewCLIApp("1.0.0", {}, options);
    ASSERT_TRUE(app);
    std::string help = (*app)->RootCommand()->long_help;
    if (*row.note) {
      EXPECT_NE(help.find(row.note), std::string::npos) << help;
    } else {
      EXPECT_EQ(help.find("Note:"), std::string::npos) << help;
    }
  }
}

// `inspect` shows the cached tools and the local commands without calling anything.
TEST_F(DynamicE2E, InspectShowsTheCachedToolsAndTheLocalCommands) {
  ASSERT_EQ(run("workitem --help").exit_code, 0);  // fills the cache
  ProgramRun all = run("inspect");
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out.rfind("workitem\n  ", 0), 0u) << all.out.substr(0, 200);
  EXPECT_NE(all.out.find("\nai-handoff\n  "), std::string::npos);
  ProgramRun one = run("inspect workitem.get");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out.rfind("\n  vossel workitem get\n  Get work item brief", 0), 0u) << one.out;
  EXPECT_NE(one.out.find("  Required parameters:\n    --project-key <string>\n"), std::string::npos)
      << one.out;
  EXPECT_NE(one.out.find("    --fields <string[]>\n"), std::string::npos) << one.out;
  EXPECT_EQ(run("inspect workitem get").out, one.out);
  ProgramRun missing = run("inspect workitem");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "command not found: workitem\nRun vossel inspect to see all available commands\n");
  EXPECT_EQ(service_->list_requests(), 1);
  EXPECT_TRUE(service_->calls().empty());
}

}  // namespace
