// End to end: the built program against the local service stand-in over HTTPS for the commands
// that are more than one tool call: the CLI-API handoff and preference commands, the batch
// fan-out, and the attachment shortcuts with a second HTTPS server as object storage.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "service/test_service.hpp"
#include "support/program_run.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace {

namespace jv = vossel::framework::jsonvalue;
namespace fs = std::filesystem;
using vossel::testing::RecordedRequest;
using vossel::testing::StubResponse;
using vossel::testing::StubServer;
using vossel::testing::TestService;

// Runs the built program as a child process and judges it by exit code, the two output streams,
// the files it leaves, and the requests recorded by a test service. The base fixture makes a fresh
// home directory and service for a test and turns env_ into the child's environment, so a test
// changes the conditions by editing env_ before a run. Runs within one test share that home and
// service: caches persist and request counts add up, which makes their order matter. The
// attachment fixture adds a second server for file contents. This token is given to both the
// service and the child, so the login matches by default.
constexpr const char* kToken = "local-e2e-token";

using vossel::testing::ProgramRun;

class LocalCommandsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificate and key go to the service and the CA file to the child through
    // SSL_CERT_FILE. They must come from the same PKI, or the child cannot verify the service's
    // certificate.
    const auto& pki = vossel::testing::shared_test_pki();
    service_ = std::make_unique<TestService>(pki.cert_file(), pki.key_file(), kToken);
    // The process id and test name keep the directories of tests running in parallel apart.
    // remove_all then clears what a killed run with a reused id may have left, so no old cache or
    // config can influence the result.
    home_ = ::testing::TempDir() + "vossel_local_e2e_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(home_);
    fs::create_directories(home_);
    env_ = {{"HOME", home_},
            {"SSL_CERT_FILE", pki.ca_file()},
            {"VOSSEL_HOST", service_->host()},
            {"VOSSEL_USER_ACCESS_TOKEN", kToken}};
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the program with the environment of the test (a value of "" unsets the variable).
  ProgramRun run(const std::string& args) {
    // Kept inside home_, so TearDown removes it along with everything else.
    std::string err_file = home_ + "/stderr.txt";
    // The handoff switch is unset first, so a value in the developer's shell cannot leak in. A
    // test that sets it in env_ still wins, because env applies its assignments after its -u
    // options.
    std::string command = "env -u VOSSEL_AI_HANDOFF";
    // Two passes are needed: env takes options only before the first NAME=value, so a -u after an
    // assignment would be run as the command name.
    for (const auto& [name, value] : env_)
      if (value.empty()) command += " -u " + name;
    // The single quotes carry spaces through the shell, as in ' DISABLED '. A value must therefore
    // not contain a single quote itself.
    for (const auto& [name, value] : env_)
      if (!value.empty()) command += " " + name + "='" + value + "'";
    // args goes to the shell unquoted, so callers quote whatever needs it. Standard input is
    // /dev/null, so the program can neither wait for typed input nor find a terminal there.
    command += std::string(" ") + VOSSEL_BINARY + " " + args + " </dev/null";
    return vossel::testing::RunProgram(command, err_file);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a parse
  // failure the test goes on with a default Value, and the message shows the text that did not
  // parse.
  jv::Value json(const std::string& text) {
    auto parsed = jv::Parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : jv::Value();
  }
  // Gives one comparable string for any lookup: a JSON string yields its contents, another value
  // its JSON text, a null pointer "<absent>". Number 4096 and string "4096" thus compare equal;
  // tests that care about the type compare the raw output instead.
  static std::string text(const jv::Value* v) {
    return v && v->string_if() ? *v->string_if() : v ? jv::Write(*v) : "<absent>";
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // following run() reads them.
  void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(home_ + "/" + name, std::ios::binary) << bytes;
  }

  std::unique_ptr<TestService> service_;
  std::string home_;
  // Read anew by run(), so a change applies from the next run on. An empty value means unset, not
  // set to an empty string.
  std::map<std::string, std::string> env_;
};

// ---- CLI-API commands ----

TEST_F(LocalCommandsE2E, HandoffAvailabilityIsCachedAndLinksTakeTheLoginHost) {
  ProgramRun first = run("ai-handoff availability --envelope");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  jv::Value a = json(first.out);
  EXPECT_EQ(text(a.find("data")->find("available")), "true");
  EXPECT_EQ(text(a.find("data")->find("mode")), "ask");
  EXPECT_EQ(text(a.find("data")->find("limits")->find("max_query_bytes")), "4096");
  EXPECT_EQ(text(a.find("meta")->find("logid")), "api-logid-1");
  EXPECT_EQ(text(a.find("meta")->find("backend")), "cliapi");
  EXPECT_EQ(text(a.find("meta")->find("tool")), "vossel.local.ai-handoff.availability");
  EXPECT_EQ(text(a.find("meta")->find("command")), "ai-handoff availability");
  // The baseline for the cache check: the count must still be 1 after the second run.
  ASSERT_EQ(service_->api_requests().size(), 1u);
  EXPECT_EQ(service_->api_requests()[0].authorization, std::string("Bearer ") + kToken);

  // A fresh cache entry answers the second run; the log id is not kept in the cache.
  ProgramRun cached = run("ai-handoff availability --envelope");
  ASSERT_EQ(cached.exit_code, 0) << cached.err;
  EXPECT_EQ(service_->api_requests().size(), 1u);
  EXPECT_EQ(json(cached.out).find("meta")->find("logid"), nullptr);
  EXPECT_TRUE(fs::exists(home_ + "/.vossel/cache/cli-config.json"));

  // Covers trimming and merging. The query and the project key lose their outer spaces, and the
  // two --related-context flags, one holding an object and the other an array, become a single
  // two-element list in the body.
  ProgramRun link =
      run("ai-handoff create-link --query ' Summarize this ' --related-context "
          "'{\"type\":1,\"project\":{\"project_key\":\" P \"}}' --related-context "
          "'[{\"type\":4,\"view\":{\"project_key\":\"P\",\"view_id\":\"v1\"}}]'");
  ASSERT_EQ(link.exit_code, 0) << link.err;
  jv::Value l = json(link.out);
  // The link must carry the login host, with its path, query and fragment intact.
  EXPECT_EQ(text(l.find("url")), "https://" + service_->host() + "/h/abc?x=1#frag");
  EXPECT_EQ(text(l.find("expires_at")), "1800000000000");
  auto requests = service_->api_requests();
  // One availability request plus this link request; the cached run added none. Index 1 is
  // therefore the link.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/goapi/v5/vosselcli/handoff/link");
  EXPECT_EQ(requests[1].body,
            "{\"user_query\":\"Summarize this\",\"related_context\":[{\"type\":1,\"project\":{"
            "\"project_key\":\"P\"}},{\"type\":4,\"view\":{\"project_key\":\"P\",\"view_id\":"
            "\"v1\"}}]}");
  EXPECT_EQ(requests[1].idempotency_key.size(), 32u);

  // A rejected link is an error with the suggestion, and clears the cached availability.
  ProgramRun rejected = run("ai-handoff create-link --query reject");
  // Even without --envelope the failure is a JSON record on standard error, and standard output
  // stays empty so a script reading it gets no half answer.
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_EQ(rejected.out, "");
  jv::Value r = json(rejected.err);
  EXPECT_EQ(text(r.find("error")->find("code")), "HANDOFF_REJECTED");
  EXPECT_EQ(text(r.find("error")->find("message")), "AI handoff was rejected: USER_DISABLED");
  EXPECT_NE(text(r.find("error")->find("suggestion")).find("vossel preference handoff auto"),
            std::string::npos);
  EXPECT_EQ(text(r.find("meta")->find("logid")), "api-logid-1");
  EXPECT_FALSE(fs::exists(home_ + "/.vossel/cache/cli-config.json"));
}

TEST_F(LocalCommandsE2E, PreferenceUpdatesTheServiceAndClearsTheCache) {
  // Fills the cache first. Without this step and the check after it, the final "file is gone"
  // check would pass even if the command cleared nothing.
  ASSERT_EQ(run("ai-handoff availability").exit_code, 0);
  ASSERT_TRUE(fs::exists(home_ + "/.vossel/cache/cli-config.json"));
  ProgramRun off = run("preference handoff off --envelope");
  ASSERT_EQ(off.exit_code, 0) << off.err;
  jv::Value o = json(off.out);
  EXPECT_EQ(text(o.find("data")->find("success")), "true");
  EXPECT_EQ(text(o.find("meta")->find("logid")), "api-logid-1");
  auto requests = service_->api_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The payload is a string holding JSON, not a nested object, hence the second level of escaping.
  EXPECT_EQ(requests[1].body,
            "{\"preferences\":[{\"type\":\"handoff_suggestions\",\"payload\":\"{\\\"mode\\\":"
            "\\\"off\\\"}\"}]}");
  EXPECT_FALSE(fs::exists(home_ + "/.vossel/cache/cli-config.json"));
}

TEST_F(LocalCommandsE2E, DryRunsPrintThePlannedRequestAndSendNothing) {
  struct Case {
    const char* args;
    // Compared byte for byte, so layout and key order count too. The outer keys are ascending,
    // while the body keeps its own order, with "type" ahead of "payload". The GET plan has no
    // "body" key.
    const char* expected;
  } cases[] = {
      {"ai-handoff availability --dry-run",
       "{\n  \"dry_run\": true,\n  \"method\": \"GET\",\n  \"path\": "
       "\"/goapi/v5/vosselcli/config\"\n}\n"},
      {"preference handoff ask --dry-run",
       "{\n  \"body\": {\n    \"preferences\": [\n      {\n        \"type\": "
       "\"handoff_suggestions\",\n        \"payload\": \"{\\\"mode\\\":\\\"ask\\\"}\"\n      }\n   "
       " "
       "]\n  },\n  \"dry_run\": true,\n  \"method\": \"POST\",\n  \"path\": "
       "\"/goapi/v5/vosselcli/preference\"\n}\n"},
      {"ai-handoff create-link --query q --dry-run",
       "{\n  \"body\": {\n    \"user_query\": \"q\"\n  },\n  \"dry_run\": true,\n  \"method\": "
       "\"POST\",\n  \"path\": \"/goapi/v5/vosselcli/handoff/link\"\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun dry = run(c.args);
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_EQ(dry.out, c.expected);
  }
  // Host and token are set in these runs, so the empty list shows that --dry-run held the requests
  // back, not a missing login.
  EXPECT_TRUE(service_->api_requests().empty());
}

TEST_F(LocalCommandsE2E, LocallyDisabledHandoffNeedsNoLoginButPreferencesStillRun) {
  // The spaces and capitals are deliberate: the switch must be recognized despite both.
  env_["VOSSEL_AI_HANDOFF"] = " DISABLED ";
  // Empty values make run() unset both variables, which leaves the child without host or token.
  env_["VOSSEL_HOST"] = "";
  env_["VOSSEL_USER_ACCESS_TOKEN"] = "";
  ProgramRun availability = run("ai-handoff availability");
  ASSERT_EQ(availability.exit_code, 0) << availability.err;
  EXPECT_EQ(availability.out,
            "{\n  \"available\": false,\n  \"reject_code\": \"LOCAL_DISABLED\",\n  \"reject_msg\": "
            "\"AI handoff is disabled in this installation environment\",\n  \"limits\": {\n    "
            "\"max_query_bytes\": 0,\n    \"max_related_context_items\": 0\n  }\n}\n");
  // The blank query still ends with exit code 0 and LOCAL_DISABLED, so the local switch settles
  // the answer before the query could be rejected.
  ProgramRun link = run("ai-handoff create-link --query '   '");
  ASSERT_EQ(link.exit_code, 0) << link.err;
  jv::Value l = json(link.out);
  EXPECT_EQ(text(l.find("reject_code")), "LOCAL_DISABLED");
  EXPECT_EQ(l.find("url"), nullptr);
  EXPECT_TRUE(service_->api_requests().empty());

  // Only the login returns; the handoff switch remains disabled. The single request counted below
  // is the preference update, as the two earlier commands sent none.
  env_["VOSSEL_HOST"] = service_->host();
  env_["VOSSEL_USER_ACCESS_TOKEN"] = kToken;
  ASSERT_EQ(run("preference handoff auto").exit_code, 0);
  EXPECT_EQ(service_->api_requests().size(), 1u);
}

// ---- batch fan-out ----

TEST_F(LocalCommandsE2E, BatchCallsEachIdOnceAndGathersResultsAndErrors) {
  // The lists join to 1, 2, 3, 2, 404, 4.0e0 once blanks are dropped. The repeated 2 goes too,
  // leaving five calls: four succeed and 404 fails.
  ProgramRun batch =
      run("workitem +batch-get --project-key P --work-item-ids 1,2 --work-item-ids ' ,3, ,,2' "
          "--work-item-ids 404 --work-item-ids 4.0e0");
  // One failed ID does not fail the command; it is reported in "errors" and the exit code stays 0.
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  jv::Value b = json(batch.out);
  const jv::Array& results = *b.find("results")->array_if();
  ASSERT_EQ(results.size(), 4u);
  // Results follow input order with the failed ID left out, and 4.0e0 keeps its spelling instead
  // of turning into 4.
  const char* expected_ids[] = {"1", "2", "3", "4.0e0"};
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(text(results[i].find("work_item_id")), expected_ids[i]);
    EXPECT_EQ(text(results[i].find("data")->find("tool")), "get_workitem_brief");
  }
  const jv::Array& errors = *b.find("errors")->array_if();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(text(errors[0].find("work_item_id")), "404");
  EXPECT_EQ(text(errors[0].find("code")), "SERVER_CALL_FAILED");
  // The tool's name in the message is the command's path.
  EXPECT_NE(text(errors[0].find("message")).find("vossel workitem get failed: work item not found"),
            std::string::npos);
  EXPECT_EQ(jv::Write(*b.find("summary"), {.escape_html = false, .indent = "", .prefix = ""}),
            "{\"failed\":1,\"succeeded\":4,\"total\":5}");
  auto calls = service_->calls();
  ASSERT_EQ(calls.size(), 5u);
  // The calls run on concurrent workers, so their arrival order is not fixed. A multiset allows
  // lookup by content and still shows a duplicate call as a count of 2.
  std::multiset<std::string> arguments;
  for (const auto& call : calls) arguments.insert(call.arguments);
  EXPECT_EQ(arguments.count("{\"project_key\":\"P\",\"work_item_id\":3}"), 1u);
  EXPECT_EQ(arguments.count("{\"project_key\":\"P\",\"work_item_id\":4.0e0}"), 1u);

  // NDJSON: result records, error records, then the summary, one per line.
  ProgramRun lines = run("workitem +get-batch -o ndjson --project-key P --work-item-ids 404,7");
  ASSERT_EQ(lines.exit_code, 0) << lines.err;
  std::istringstream in(lines.out);
  std::vector<std::string> records;
  for (std::string line; std::getline(in, line);) records.push_back(line);
  ASSERT_EQ(records.size(), 3u) << lines.out;
  EXPECT_NE(records[0].find("\"work_item_id\":7"), std::string::npos);
  EXPECT_NE(records[1].find("\"code\":\"SERVER_CALL_FAILED\""), std::string::npos);
  EXPECT_EQ(records[2], "{\"summary\":{\"failed\":1,\"succeeded\":1,\"total\":2}}");
}

TEST_F(LocalCommandsE2E, BatchAuthorizationFailureEndsTheCommandWithoutAPartialResult) {
  // Unlike 404, which becomes one entry in "errors", 401 ends the whole command. It sits between
  // ordinary IDs so that results from its neighbours would show up if partial output were printed.
  ProgramRun batch = run("workitem +batch-get --project-key P --work-item-ids 1,401,2,3,4,5");
  EXPECT_NE(batch.exit_code, 0);
  EXPECT_EQ(batch.out, "");
  EXPECT_NE(batch.err.find("SERVER_HTTP_ERROR"), std::string::npos) << batch.err;
}

TEST_F(LocalCommandsE2E, BatchDryRunPlansTheCallsFromFlagsAndFile) {
  // Packs the file syntax into one sample: a byte order mark, commas, a CRLF ending, a blank line
  // and # comments, which hide 6 and 7. The mark is a separate literal because a hex escape would
  // otherwise take the following digit 4 as part of itself.
  write_file("ids.txt",
             "\xEF\xBB\xBF"
             "4, 5 # 6\r\n\n# 7\n12\n1.2e1\n120e-1\n");
  ProgramRun dry = run("workitem +batch-get --ids-file " + home_ +
                       "/ids.txt --work-item-ids 3 --project-key P --profile other --dry-run");
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  jv::Value d = json(dry.out);
  EXPECT_EQ(text(d.find("tool")), "get_workitem_brief");
  // The flag's 3 comes before the file's IDs although --ids-file is given first. 12, 1.2e1 and
  // 120e-1 are the same number, so only the first spelling, 12, remains.
  EXPECT_EQ(
      jv::Write(*d.find("params"), {.escape_html = false, .indent = "", .prefix = ""}),
      "[{\"project_key\":\"P\",\"work_item_id\":3},{\"project_key\":\"P\",\"work_item_id\":4},"
      "{\"project_key\":\"P\",\"work_item_id\":5},{\"project_key\":\"P\",\"work_item_id\":12}]");
  EXPECT_TRUE(service_->calls().empty());

  ProgramRun help = run("workitem +get-batch --help");
  ASSERT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("Up to 200 IDs per invocation, executed with 3 concurrent workers."),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("--ids-file"), std::string::npos);
  // The trailing space matters: without it the search would also match --work-item-ids.
  EXPECT_EQ(help.out.find("--work-item-id "), std::string::npos);

  std::string ids200, ids201, dup250;
  // Up to 200 the numbers go to ids200, and 201 alone goes to ids201, which is then prefixed with
  // ids200. The trailing commas only add blank entries, which are ignored.
  for (int i = 1; i <= 201; ++i) (i <= 200 ? ids200 : ids201) += std::to_string(i) + ",";
  ids201 = ids200 + ids201;
  // Counts 1 to 200 and then 1 to 50 again: 250 entries but 200 distinct IDs. It must pass, since
  // the cap applies after duplicates are removed; 201 distinct IDs must not.
  for (int i = 1; i <= 250; ++i) dup250 += std::to_string(i <= 200 ? i : i - 200) + ",";
  EXPECT_EQ(
      run("workitem +batch-get --project-key P --dry-run --work-item-ids " + ids200).exit_code, 0);
  EXPECT_EQ(
      run("workitem +batch-get --project-key P --dry-run --work-item-ids " + dup250).exit_code, 0);
  ProgramRun many = run("workitem +batch-get --project-key P --dry-run --work-item-ids " + ids201);
  EXPECT_EQ(many.exit_code, 1);
  EXPECT_NE(many.err.find("too many IDs: 201 > 200 (cap)"), std::string::npos) << many.err;
  EXPECT_TRUE(service_->calls().empty());
}

TEST_F(LocalCommandsE2E, BatchInputErrorsStopBeforeAnyCall) {
  // The first line is valid, so this also shows that one bad line stops the batch before the good
  // ID is called.
  write_file("bad.txt", "1\n1.5\n");
  struct Case {
    std::string args;
    // Searched for in the raw JSON on standard error, where quotes inside a message are escaped;
    // hence the backslashes in the expected text.
    std::string message;
  } cases[] = {
      {"--ids-file " + home_ + "/missing.txt",
       "failed to open --ids-file \\\"" + home_ + "/missing.txt\\\""},
      {"--ids-file " + home_ + "/bad.txt",
       "invalid --work-item-ids value \\\"1.5\\\": must be an integer"},
      {"--ids-file '   '", "missing required parameter: --work-item-ids or --ids-file"},
      {"--work-item-ids 007", "invalid --work-item-ids value \\\"007\\\": must be an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun failed = run("workitem +batch-get --project-key P " + c.args);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
  }
  EXPECT_TRUE(service_->calls().empty());
}

// ---- attachment shortcuts ----

class AttachmentE2E : public LocalCommandsE2E {
 protected:
  void SetUp() override {
    // Must run first: it creates service_ and empties home_, and the lines below use both.
    LocalCommandsE2E::SetUp();
    service_->set_storage_url(storage_.url());
    // Profile headers that must stay with the service.
    fs::create_directories(home_ + "/.vossel");
    // The headers belong to the current profile, so they apply to these runs. The lower-case
    // "authorization" checks that a credential is withheld from storage under that spelling as
    // well.
    std::ofstream(home_ + "/.vossel/config.json")
        << "{\"current\":\"default\",\"profiles\":{\"default\":{\"headers\":{\"X-Tenant\":\"t1\","
           "\"authorization\":\"Bearer leaked\"}}}}";
  }
  // Static, so the request handlers can call it without capturing the fixture.
  static void expect_no_credentials(const RecordedRequest& request) {
    EXPECT_FALSE(request.has_header("Authorization"));
    EXPECT_FALSE(request.has_header("X-Tenant"));
  }
  StubServer storage_;
};

TEST_F(AttachmentE2E, UploadSendsTheFileToStorageWithoutCredentials) {
  ProgramRun help = run("attachment --help");
  EXPECT_NE(help.out.find("+upload"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("+download"), std::string::npos);
  write_file("notes.txt", "hello storage");
  // Registered before the run, because the program contacts storage while run() is still waiting
  // for it. The checks inside the handler see the request as storage received it.
  storage_.expect("POST", "/upload", [](const RecordedRequest& r) {
    EXPECT_EQ(r.body, "hello storage");
    EXPECT_EQ(r.header("X-Dulvey-File-Sign"), "upload-sign");
    expect_no_credentials(r);
    return vossel::testing::reply(200,
                                  "{\"code\":0,\"data\":{\"file_token\":\"ft-1\",\"file_url\":"
                                  "\"https://files/ft-1\"}}");
  });
  ProgramRun up = run("attachment +upload " + home_ +
                      "/notes.txt --resource-type 13 --project-key P --work-item-id 7");
  ASSERT_EQ(up.exit_code, 0) << up.err;
  // Size 13 is the length of "hello storage": 5 + 1 + 7. It only happens to equal the resource
  // type used here.
  EXPECT_EQ(up.out,
            "{\n  \"file_token\": \"ft-1\",\n  \"file_url\": \"https://files/ft-1\",\n  \"name\": "
            "\"notes.txt\",\n  \"size\": 13,\n  \"mime_type\": \"text/plain\"\n}\n");
  ASSERT_EQ(service_->calls().size(), 1u);
  EXPECT_EQ(service_->calls()[0].tool, "upload_file");
  // The work item ID travels as the string "7" here, whereas the batch command sends a bare
  // number. The file's bytes are not among the arguments; they go to storage alone.
  EXPECT_EQ(service_->calls()[0].arguments,
            "{\"file_name\":\"notes.txt\",\"mime_type\":\"text/plain\","
            "\"project_key\":\"P\",\"resource_type\":13,\"size\":13,\"work_item_id\":\"7\"}");
  storage_.verify();
}

TEST_F(AttachmentE2E, DownloadWritesTheFileAndKeepsProfileHeadersFromStorage) {
  storage_.expect("GET", "/files/abc", [](const RecordedRequest& r) {
    expect_no_credentials(r);
    // The reply must repeat the signature expected for this download. The two cases below vary
    // only that: no header gives UNVERIFIED, a different value MISMATCH.
    return vossel::testing::reply(200, "file bytes", {{"X-Dulvey-File-Sign", "download-sign"}});
  });
  ProgramRun down = run("attachment +download abc --project-key P --work-item-id 7 --output " +
                        home_ + "/out.bin");
  ASSERT_EQ(down.exit_code, 0) << down.err;
  std::ifstream in(home_ + "/out.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "file bytes");
  EXPECT_EQ(service_->calls()[0].arguments,
            "{\"file_url\":\"abc\",\"project_key\":\"P\",\"work_item_id\":\"7\"}");

  // A part without its signature header is refused, and no file is left behind.
  storage_.expect("GET", "/files/def", vossel::testing::reply(200, "other"));
  ProgramRun unsigned_part =
      run("attachment +download def --project-key P --work-item-id 7 "
          "--output " +
          home_ + "/def.bin");
  EXPECT_EQ(unsigned_part.exit_code, 1);
  EXPECT_NE(unsigned_part.err.find("CLIENT_FILE_SIGN_UNVERIFIED"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_ + "/def.bin"));

  // A part for another signature (a stale cache) is refused the same way.
  storage_.expect("GET", "/files/ghi",
                  vossel::testing::reply(200, "stale", {{"X-Dulvey-File-Sign", "other-sign"}}));
  ProgramRun stale = run("attachment +download ghi --project-key P --work-item-id 7 --output " +
                         home_ + "/ghi.bin");
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_NE(stale.err.find("CLIENT_FILE_SIGN_MISMATCH"), std::string::npos) << stale.err;
  EXPECT_FALSE(fs::exists(home_ + "/ghi.bin"));
  storage_.verify();
}

TEST_F(AttachmentE2E, UploadInputErrorsComeBeforeAnyCallAndDryRunsOpenNothing) {
  fs::create_directories(home_ + "/dir");
  write_file("f.txt", "x");
  std::string file = home_ + "/f.txt";
  // The cases also fix the order of checks. A missing file without a work item reports the missing
  // flag, so flags are checked before the path; only with complete flags does the same path give
  // the open error.
  struct Case {
    std::string args;
    std::string code;
    std::string message;
  } cases[] = {
      {file + " --resource-type abc --project-key P --work-item-id 1", "CLIENT_INVALID_VALUE",
       "--resource-type must be an integer (13|14|15|16), got \\\"abc\\\""},
      {file + " --resource-type 12 --project-key P --work-item-id 1", "CLIENT_INVALID_VALUE",
       "unknown --resource-type 12; expected one of 13|14|15|16"},
      {file + " --resource-type 15 --project-key P --work-item-id 1", "CLIENT_MISSING_REQUIRED",
       "--field-key is required for --resource-type 15"},
      {home_ + "/missing --resource-type 13 --project-key P", "CLIENT_MISSING_REQUIRED",
       "one of --work-item-id or --work-item-type is required"},
      {home_ + "/dir --resource-type 13 --project-key P --work-item-type story",
       "CLIENT_INVALID_PARAM", home_ + "/dir is a directory"},
      {home_ + "/missing --resource-type 13 --project-key P --work-item-id 1",
       "CLIENT_INVALID_PARAM", "open " + home_ + "/missing: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun failed = run("attachment +upload " + c.args);
    EXPECT_EQ(failed.exit_code, 1);
    // The space after the colon is part of the match, as the error record is printed indented.
    EXPECT_NE(failed.err.find("\"code\": \"" + c.code + "\""), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
  }
  // The path does not exist, yet the exit code is 0: a dry run reports the path as given without
  // opening it.
  ProgramRun dry = run("attachment +upload " + home_ +
                       "/missing --resource-type 14 --project-key P --work-item-id 1 --dry-run");
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  jv::Value d = json(dry.out);
  EXPECT_EQ(text(d.find("shortcut")), "attachment +upload");
  EXPECT_EQ(text(d.find("kind")), "upload");
  EXPECT_EQ(text(d.find("values")->find("source-path")), home_ + "/missing");
  EXPECT_TRUE(service_->calls().empty());
  storage_.verify();
}

}  // namespace
