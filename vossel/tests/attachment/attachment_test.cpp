// Attachment transfers against real HTTPS storage servers on 127.0.0.1, with the plan tools
// answered by a fake of our own MCP interface: part-by-part downloads through the partial file
// with signature checks, uploads in one request or in parts, and their failures.
#include "product/attachment/attachment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "support/stub_server.hpp"
#include "support/test_pki.hpp"

namespace vossel::product::attachment {
namespace {

namespace fe = framework::errors;
namespace jv = framework::jsonvalue;
namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::reply;
using testing::StubResponse;
using testing::StubServer;

// Answers every tool call with one JSON text (or fails), recording the calls.
class FakeMCP final : public MCPClient {
 public:
  explicit FakeMCP(std::string data_json, ErrorPtr err = nullptr)
      : data_json_(std::move(data_json)), err_(std::move(err)) {}
  // Const like the interface it overrides, so the record of calls is kept in a mutable member that
  // the tests read directly.
  Result<MCPResponsePtr> CallTool(const net::ContextPtr&, const std::string& name,
                                  const jv::Object& args) const override {
    // Recorded before the error check, so a call that is answered with an error still counts in
    // `calls_`.
    calls_.emplace_back(name, args);
    if (err_) return err_;
    // Text that does not parse is passed on as a JSON string holding the raw text, which lets a
    // case such as `not json` reach the code under test as a tool result of the wrong shape
    // instead of failing here.
    auto data = jv::Parse(data_json_);
    auto r = std::make_shared<MCPResponse>();
    r->Data = data ? *data : jv::Value(data_json_);
    return MCPResponsePtr(r);
  }
  mutable std::vector<std::pair<std::string, jv::Object>> calls_;

 private:
  std::string data_json_;
  ErrorPtr err_;
};

// Reads in binary mode so that sizes and bytes compare exactly. A file that cannot be opened gives
// an empty string, so a test that cares whether the file is there checks `fs::exists` as well.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 200 answer for one part, carrying the signature header the downloader checks. `more` holds
// further headers and is taken by value, so the signature can be appended to it. The content type
// is set after `reply` because the result's `mime_type` is expected to come from it.
StubResponse part(std::string body, std::string sign,
                  std::vector<std::pair<std::string, std::string>> more = {}) {
  more.emplace_back(kSignHeader, std::move(sign));
  StubResponse r = reply(200, std::move(body), std::move(more));
  r.content_type = "application/pdf";
  return r;
}

class AttachmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes running side by side out of
    // each other's files. The directory is removed first because an aborted run with the same
    // process id may have left one behind, and several tests check which files exist.
    dir_ = fs::temp_directory_path() /
           ("vossel-attachment-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A complete download request whose output lies in this test's directory. Overwrite is not set
  // here, so a test that puts a file at the output path first has to set it itself.
  DownloadInput input(const std::string& name) {
    DownloadInput in;
    in.ProjectKey = "P";
    in.WorkItemID = "42";
    in.FileURL = "https://files/x";
    in.Output = (dir_ / name).string();
    return in;
  }

  // Members are built in the order they are declared: the bundle with the test CA has to be in
  // place before `default_client()` is called for `doer_`, since the servers' certificates are
  // issued by that CA. Keep this member ahead of `doer_`.
  testing::ScopedCaBundle trust_{testing::shared_test_pki().ca_file()};
  net::ContextPtr ctx_ = net::Context::Background();
  ClientDoer doer_{net::default_client()};
  fs::path dir_;
};

TEST_F(AttachmentTest, PreprocessDownloadReadsThePlan) {
  struct Case {
    const char* name;
    std::string data;
    std::string error;  // prefix; empty: success
  };
  // The two plans without an error show that `sign` may be absent and that `multipart` is needed
  // only with `is_multipart`. A part count of 0 is treated like missing multipart info.
  std::vector<Case> cases = {
      {"single", R"({"download_url":"https://s/a","sign":"S"})", ""},
      {"multipart",
       R"({"download_url":"https://s/a","is_multipart":true,"multipart":{"part_count":3,"part_size":9}})",
       ""},
      {"text result", R"(not json)", "parse get_download_url response: "},
      {"wrong member type", R"({"download_url":5})", "parse get_download_url response: "},
      {"missing url", R"({"sign":"S"})", "get_download_url response missing download_url"},
      {"multipart without parts",
       R"({"download_url":"https://s/a","is_multipart":true,"multipart":{"part_count":0}})",
       "get_download_url reports is_multipart=true but multipart info is missing or invalid"},
  };
  for (const Case& c : cases) {
    FakeMCP mcp(c.data);
    auto plan = PreprocessDownload(ctx_, mcp, "", input("out"));
    // One tool call for each plan, also for the ones refused afterwards: the answer is judged
    // after the call, and a bad answer is not asked for again. The empty tool name passed above
    // selects the default, `get_download_url`.
    ASSERT_EQ(mcp.calls_.size(), 1u);
    EXPECT_EQ(mcp.calls_[0].first, "get_download_url");
    if (c.error.empty()) {
      ASSERT_TRUE(plan) << c.name << ": " << fe::SafeMessage(plan.error(), "");
      EXPECT_EQ(plan->plan.DownloadURL, "https://s/a");
      continue;
    }
    ASSERT_FALSE(plan) << c.name;
    // `rfind(x, 0) == 0` is a prefix test. The parse errors go on with the parser's own words,
    // which this test does not pin down.
    EXPECT_EQ(fe::SafeMessage(plan.error(), "").rfind(c.error, 0), 0u)
        << c.name << ": " << fe::SafeMessage(plan.error(), "");
  }
  // The work item is checked by the preprocessing itself, and the message names the command-line
  // flag and not the struct member.
  DownloadInput missing = input("out");
  missing.WorkItemID.clear();
  FakeMCP mcp("{}");
  EXPECT_EQ(fe::SafeMessage(PreprocessDownload(ctx_, mcp, "", missing).error(), ""),
            "--work-item-id is required");
  // With an explicit tool name, the error is prefixed with that name, here `dl`, and not with the
  // default one.
  FakeMCP failing("", fe::Plain("SERVER_TIMEOUT"));
  EXPECT_EQ(fe::SafeMessage(PreprocessDownload(ctx_, failing, "dl", input("o")).error(), ""),
            "dl failed: SERVER_TIMEOUT");
}

TEST_F(AttachmentTest, MultipartDownloadMovesIntoPlaceAfterEveryPart) {
  StubServer server;
  // Two rules in one answer. The signature ` sIgN ` matches `sign`, so blanks around it and letter
  // case do not count. The extended `filename*` wins over the plain `filename`, and its `%C3%A9`
  // is the UTF-8 form of é, which gives `résumé.pdf` below.
  server.expect("GET", "/obj/0",
                part("AAA", " sIgN ",
                     {{"Content-Disposition",
                       "attachment; filename=\"plain.pdf\"; "
                       "filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"}}));
  server.expect("GET", "/obj/1", part("BB", "SIGN"));
  server.expect("GET", "/obj/2", part("C", "sign"));
  // `:part_number` in the URL is replaced by 0, 1 and 2 in turn. The plan says 3 parts of 3 bytes,
  // yet the answers hold 3, 2 and 1 bytes: the parts are joined as they arrive, and the reported
  // size is the 6 bytes received.
  DownloadPreprocess plan{server.url("/obj/:part_number"), "sign", true, MultipartInfo{3, 3, {}}};
  DownloadInput in = input("report.pdf");
  in.Headers = {{"x-tenant", "t"}};
  // The temporary stream is closed at the end of the statement, so the old file is complete on
  // disk before the download starts. It also makes Overwrite necessary.
  std::ofstream(in.Output) << "old";
  in.Overwrite = true;
  auto result = ExecuteDownload(ctx_, doer_, &plan, in);
  ASSERT_TRUE(result) << fe::SafeMessage(result.error(), "");
  EXPECT_EQ(slurp(in.Output), "AAABBC");
  EXPECT_FALSE(fs::exists(in.Output + ".partial"));
  EXPECT_EQ(result->size, 6);
  EXPECT_EQ(result->name, "résumé.pdf");
  EXPECT_EQ(result->mime_type, "application/pdf");
  auto seen = server.requests();
  // An ASSERT, because the lines below index into `seen`.
  ASSERT_EQ(seen.size(), 3u);
  // The storage server gets the plan's signature and the caller's extra headers, but no
  // Authorization header: the plan is the only permission it is shown.
  EXPECT_EQ(seen[0].header(kSignHeader), "sign");
  EXPECT_EQ(seen[0].header("X-Tenant"), "t");
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  struct stat st;
  ASSERT_EQ(::stat(in.Output.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the finished file must have mode 0666 & ~022 = 0644, the mode of an ordinarily created
  // file, and not a narrower one kept from the partial file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(AttachmentTest, FailedDownloadsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::vector<StubResponse> parts;  // answers for parts 0, 1, ...
    bool multipart;
    std::string error;
    // The two kinds of signature failure are separate error values, so that callers can tell them
    // apart without reading the message. The HTTP failures are neither, hence the defaults.
    bool sign_missing = false, sign_mismatch = false;
  };
  // The first case fails after part 0 has been accepted, so there are already downloaded bytes to
  // clean up. The others fail on the only request. The `download chunk N` prefix appears for a
  // multipart plan and is absent for a single request. A 304 is an error here like a 404, since no
  // content comes with it.
  std::vector<Case> cases = {
      {"signature mismatch on part 1",
       {part("A", "sign"), part("B", "other")},
       true,
       "download chunk 1: download response file signature does not match the requested "
       "signature: response signature \"other\", requested \"sign\"",
       false,
       true},
      {"signature missing",
       {reply(200, "A")},
       false,
       "download response missing file signature header (X-Dulvey-File-Sign)",
       true,
       false},
      {"404", {reply(404)}, false, "download part HTTP 404"},
      {"304", {reply(304)}, false, "download part HTTP 304"},
  };
  for (const Case& c : cases) {
    StubServer server;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      server.expect("GET", "/obj/" + std::to_string(i), c.parts[i]);
    }
    // The multipart info is filled in even when `multipart` is false. Such a plan still asks just
    // once, with `:part_number` replaced by 0.
    DownloadPreprocess plan{server.url("/obj/:part_number"), "sign", c.multipart,
                            MultipartInfo{3, 1, {}}};
    DownloadInput in = input("out.bin");
    // Overwrite permits replacing this file, but it must survive a failure: the new content takes
    // its place only once the download is complete.
    std::ofstream(in.Output) << "keep me";
    in.Overwrite = true;
    auto result = ExecuteDownload(ctx_, doer_, &plan, in);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(fe::SafeMessage(result.error(), ""), c.error) << c.name;
    EXPECT_EQ(fe::SafeIs(result.error(), ErrFileSignMissing()), c.sign_missing) << c.name;
    EXPECT_EQ(fe::SafeIs(result.error(), ErrFileSignMismatch()), c.sign_mismatch) << c.name;
    EXPECT_EQ(slurp(in.Output), "keep me") << c.name;
    // Searches the whole directory for `.partial` anywhere in a name, so a leftover is found even
    // if the partial file's naming gains a suffix.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << c.name;
    }
  }
}

TEST_F(AttachmentTest, InterruptedDownloadLeavesNoFileUnderTheFinalName) {
  StubServer server;
  // The download is cancelled once the second chunk is asked for, and that chunk is late, so
  // the first chunk is whole and written however long it took to arrive.
  auto [ctx, cancel] = net::Context::WithCancel(ctx_);
  server.expect("GET", "/obj/0", part("A", "sign"));
  // Runs while the client waits for part 1. Cancelling first and then holding the answer back for
  // 1.5 seconds means the client sees the cancellation before it can receive the part.
  server.expect("GET", "/obj/1", [&cancel](const RecordedRequest&) {
    cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return part("B", "sign");
  });
  DownloadPreprocess plan{server.url("/obj/:part_number"), "sign", true, MultipartInfo{2, 1, {}}};
  DownloadInput in = input("late.bin");
  auto result = ExecuteDownload(ctx, doer_, &plan, in);
  // The handler has normally cancelled already, so `cancel` has to bear a second call.
  cancel();
  ASSERT_FALSE(result);
  // The error names the part under way, counted from 0. What follows the prefix is the text of the
  // cancellation and is left open.
  EXPECT_EQ(fe::SafeMessage(result.error(), "").rfind("download chunk 1: ", 0), 0u);
  EXPECT_FALSE(fs::exists(in.Output));
  EXPECT_FALSE(fs::exists(in.Output + ".partial"));
}

// The parts go to `<output>.partial`. One left by an interrupted run is truncated and reused;
// a link placed there once had its target truncated and written, and is refused now.
TEST_F(AttachmentTest, PartialFileIsReusedWhenOursAndRefusedWhenALink) {
  StubServer server;
  DownloadInput in = input("doc.pdf");
  const std::string partial = in.Output + ".partial";
  // The leftover has 31 characters and the finished download 5, so without truncation bytes 6 to
  // 31 would remain behind the new content.
  std::ofstream(partial) << "left over by an interrupted run";
  std::string seen_during_part_1;
  server.expect("GET", "/obj/0", part("AAA", "sign"));
  // Looks at the partial file at the moment part 1 is requested. Finding exactly `AAA` shows that
  // the old content is gone and that part 0 is in the file before the next request goes out, not
  // held in a buffer until the end.
  server.expect("GET", "/obj/1", [&](const RecordedRequest&) {
    seen_during_part_1 = slurp(partial);
    return part("BB", "sign");
  });
  DownloadPreprocess plan{server.url("/obj/:part_number"), "sign", true, MultipartInfo{2, 3, {}}};
  auto result = ExecuteDownload(ctx_, doer_, &plan, in);
  ASSERT_TRUE(result) << fe::SafeMessage(result.error(), "");
  EXPECT_EQ(seen_during_part_1, "AAA");
  EXPECT_EQ(slurp(in.Output), "AAABB");
  EXPECT_FALSE(fs::exists(partial));

  // The second half puts a link where the partial file goes. Overwrite is set because `doc.pdf`
  // exists by now, and without it the download would be refused for that reason before the link
  // mattered.
  std::string victim = (dir_ / "victim").string();
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, partial);
  in.Overwrite = true;
  auto refused = ExecuteDownload(ctx_, doer_, &plan, in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(fe::SafeMessage(refused.error(), ""),
            "create partial file: refusing " + partial +
                ": it is a symbolic link; remove it and try again");
  // Neither the link's target nor the earlier output has changed, and the link itself stays for
  // the user to remove, as the message asks.
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(in.Output), "AAABB");
  EXPECT_TRUE(fs::is_symlink(partial));
  EXPECT_EQ(server.requests().size(), 2u);  // none for the refused download
  server.verify();
}

TEST_F(AttachmentTest, OutputChecksComeBeforeAnyRequest) {
  // No server runs in this test. A check that came too late would therefore show up as a
  // connection error in place of the expected message.
  DownloadPreprocess plan{"https://127.0.0.1:1/never", "s", false, std::nullopt};
  DownloadInput exists = input("there");
  std::ofstream(exists.Output) << "x";
  EXPECT_EQ(fe::SafeMessage(ExecuteDownload(ctx_, doer_, &plan, exists).error(), ""),
            "output path \"" + exists.Output + "\" already exists (pass --overwrite to replace)");
  // The missing parent directories are not created on the user's behalf. Opening the partial file
  // is what fails, so the error comes from that step.
  DownloadInput no_dir = input("missing/dir/file");
  EXPECT_EQ(fe::SafeMessage(ExecuteDownload(ctx_, doer_, &plan, no_dir).error(), "")
                .rfind("create partial file: ", 0),
            0u);
  // Plain http is refused even for a loopback address, and so is any other scheme tried here. The
  // check comes before the partial file is created, which is why `never.partial` must not exist.
  DownloadPreprocess plain{"http://127.0.0.1:1/x", "s", false, std::nullopt};
  DownloadPreprocess other{"file:///etc/passwd", "s", false, std::nullopt};
  for (const auto* p : {&plain, &other}) {
    auto result = ExecuteDownload(ctx_, doer_, p, input("never"));
    ASSERT_FALSE(result);
    EXPECT_EQ(fe::SafeMessage(result.error(), "").rfind("storage URL must use https", 0), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "never.partial"));
  }
}

TEST(FilenameFromHeaderTest, DispositionParameters) {
  struct Case {
    const char* header;
    const char* name;
  };
  // An extended value is used when its charset is UTF-8, in either case: `%E2%82%AC` becomes €.
  // With iso-8859-1 it is passed over and the plain name is used. Numbered pieces are joined, and
  // a percent-encoded first piece may be followed by a plain one. A repeated parameter or an
  // unterminated quote gives an empty name, not a guess, while a trailing semicolon is accepted.
  std::vector<Case> cases = {
      {"", ""},
      {"attachment", ""},
      {"attachment; filename=a.txt", "a.txt"},
      {"attachment; FILENAME=\"q \\\"x\\\".txt\"", "q \"x\".txt"},
      {"attachment; filename=a.txt; filename*=utf-8''%E2%82%AC.txt", "€.txt"},
      {"attachment; filename=a.txt; filename*=iso-8859-1''%A3.txt", "a.txt"},
      {"attachment; filename*0=\"ab\"; filename*1=\"cd.txt\"", "abcd.txt"},
      {"attachment; filename*0*=UTF-8''%C3%A9; filename*1=t.txt", "ét.txt"},
      {"attachment; filename=a; filename=b", ""},
      {"attachment; filename=\"unterminated", ""},
      {"attachment; filename=x;", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(FilenameFromHeader(c.header), c.name) << c.header;
}

// ---- Upload ----------------------------------------------------------------------------------

class UploadTest : public AttachmentTest {
 protected:
  // Writes the source file and fills `in_` with a request that passes the checks. Call it once in
  // a test: it opens `fd_`, and TearDown closes only the descriptor held last.
  void write_file(const std::string& content) {
    path_ = (dir_ / "src.bin").string();
    // The temporary stream is flushed and closed by the end of this statement, so the descriptor
    // opened next sees the whole content.
    std::ofstream(path_, std::ios::binary) << content;
    fd_ = ::open(path_.c_str(), O_RDONLY);
    source_ = std::make_unique<FdFileSource>(fd_);
    in_.ResourceType = 13;
    in_.ProjectKey = "P";
    in_.WorkItemID = "42";
    // A plain pointer: `source_` keeps the object alive, and copies of `in_` share it.
    in_.File = source_.get();
    in_.FileSize = static_cast<std::int64_t>(content.size());
    in_.Filename = "src.bin";
    in_.ContentType = "application/zip";
  }
  void TearDown() override {
    // `fd_` is still -1 if the test did not get as far as `write_file`. This override hides the
    // base version, so that one has to be called explicitly to remove the directory.
    if (fd_ >= 0) ::close(fd_);
    AttachmentTest::TearDown();
  }
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<FdFileSource> source_;
  UploadInput in_;
};

TEST_F(UploadTest, PreprocessArgumentsAndChecks) {
  write_file("0123456789");
  in_.WorkItemType = "story";
  // A 10-byte file in 2 parts of 5, of which the server needs only part 1. Byte ranges include
  // both ends, so that part is 5 to 9.
  FakeMCP mcp(
      R"({"upload_url":"https://s/u/:part_number","sign":"S","is_multipart":true,)"
      R"("multipart":{"part_count":2,"part_size":5,"need":[{"part_index":1,"start_byte":5,"end_byte":9}]}})");
  auto plan = PreprocessUpload(ctx_, mcp, "", in_);
  ASSERT_TRUE(plan) << fe::SafeMessage(plan.error(), "");
  ASSERT_EQ(plan->plan.Multipart->Need.size(), 1u);
  EXPECT_EQ(plan->plan.Multipart->Need[0].StartByte, 5);
  EXPECT_EQ(mcp.calls_[0].first, "upload_file");
  // Comparing the whole text also shows what is left out: the work item type set above is not
  // among the arguments. The file's size is sent, its content is not.
  EXPECT_EQ(jv::Write(jv::Value(mcp.calls_[0].second)),
            R"({"file_name":"src.bin","mime_type":"application/zip","project_key":"P",)"
            R"("resource_type":13,"size":10,"work_item_id":"42"})");

  struct Case {
    const char* name;
    // Changes one member of an otherwise valid request, so that the expected error can have only
    // one cause.
    std::function<void(UploadInput&)> edit;
    std::string error;
  };
  // 12 and 17 lie directly outside the accepted range 13 to 16. Type 15 is valid in itself but
  // needs a field key, which `write_file` does not set.
  std::vector<Case> cases = {
      {"type 12", [](UploadInput& i) { i.ResourceType = 12; },
       "unknown --resource-type 12; expected one of 13|14|15|16"},
      {"type 17", [](UploadInput& i) { i.ResourceType = 17; },
       "unknown --resource-type 17; expected one of 13|14|15|16"},
      {"field key", [](UploadInput& i) { i.ResourceType = 15; },
       "--field-key is required for --resource-type 15"},
      {"size", [](UploadInput& i) { i.FileSize = 0; }, "FileSize must be > 0, got 0"},
      {"no file", [](UploadInput& i) { i.File = nullptr; }, "File reader is nil"},
  };
  for (const Case& c : cases) {
    UploadInput edited = in_;
    c.edit(edited);
    FakeMCP never("{}");
    auto got = PreprocessUpload(ctx_, never, "", edited);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(fe::SafeMessage(got.error(), ""), c.error) << c.name;
    // Bad arguments are found before the tool is called, so no upload is announced to the service
    // for them.
    EXPECT_TRUE(never.calls_.empty()) << c.name;
  }
}

TEST_F(UploadTest, OneShotAndMultipart) {
  write_file("0123456789");
  {
    StubServer server;
    // This answer wraps the result in `code` and `data`, while the multipart server below answers
    // with the bare object. Both forms must give the file token.
    server.expect("POST", "/u/0",
                  reply(200, R"({"code":0,"data":{"file_token":"T1","file_url":"https://f/1"}})"));
    UploadPreprocess plan{"S", server.url("/u/:part_number"), false, std::nullopt};
    auto got = ExecuteUpload(ctx_, doer_, &plan, in_);
    ASSERT_TRUE(got) << fe::SafeMessage(got.error(), "");
    EXPECT_EQ(got->file_token, "T1");
    auto seen = server.requests();
    EXPECT_EQ(seen[0].body, "0123456789");
    EXPECT_EQ(seen[0].header(kSignHeader), "S");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/zip");
    EXPECT_EQ(seen[0].header("Content-Length"), "10");
  }
  {
    // Part 1 of 3 is already stored; the last part runs to the end whatever end_byte says.
    StubServer server;
    server.expect("POST", "/u/0", reply(200, R"({"un_upload_index":[1,2]})"));
    server.expect("POST", "/u/2", reply(200, R"({"file_token":"T2","file_url":"u"})"));
    // Ten bytes in parts of 4 are 0-3, 4-7 and 8-9. Only the parts listed as needed are sent, here
    // 0 and 2. Part 2 claims to end at byte 8, but as the last part it is sent to the end of the
    // file, so its body is `89` and not `8`. The indexes still open after part 0 are no error,
    // because the last part has not gone out yet.
    UploadPreprocess plan{"S", server.url("/u/:part_number"), true,
                          MultipartInfo{3, 4, {{0, 0, 3}, {2, 8, 8}}}};
    auto got = ExecuteUpload(ctx_, doer_, &plan, in_);
    ASSERT_TRUE(got) << fe::SafeMessage(got.error(), "");
    EXPECT_EQ(got->file_token, "T2");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, "0123");
    EXPECT_EQ(seen[1].body, "89");
  }
}

TEST_F(UploadTest, HostileAndIncompleteAnswers) {
  write_file("0123456789");
  // Longer than the 2048 bytes of a server's answer that an error message repeats.
  std::string long_body(3000, 'z');
  struct Case {
    const char* name;
    StubResponse answer;
    std::string error;
  };
  // Even a 200 answer fails when its envelope carries a nonzero code, when it is not JSON or when
  // it has no token. The server's text is quoted in the message, with surrounding blanks trimmed
  // and long bodies cut.
  std::vector<Case> cases = {
      {"envelope code", reply(200, R"({"code":1,"msg":"quota"})"),
       R"(server returned code=1 msg="quota" body={"code":1,"msg":"quota"})"},
      {"not JSON", StubResponse{200, "<html>", "text/html", {}},
       "parse upload part response (body=<html>): "},
      {"no token", reply(200, "  {\"file_url\":\"u\"} "),
       "upload completed but file_token was empty (raw response: {\"file_url\":\"u\"})"},
      {"500 trimmed", reply(500, " broken \n"), "upload part HTTP 500: broken"},
      {"500 cut", reply(500, long_body),
       "upload part HTTP 500: " + std::string(2048, 'z') + "…(truncated)"},
  };
  for (const Case& c : cases) {
    StubServer server;
    server.expect("POST", "/u/0", c.answer);
    UploadPreprocess plan{"S", server.url("/u/:part_number"), false, std::nullopt};
    auto got = ExecuteUpload(ctx_, doer_, &plan, in_);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(fe::SafeMessage(got.error(), "").rfind(c.error, 0), 0u)
        << c.name << ": " << fe::SafeMessage(got.error(), "");
  }

  struct PlanCase {
    const char* name;
    MultipartInfo info;
    std::vector<std::pair<std::string, std::string>> answers;  // path, body
    std::string error;
  };
  // In the first plan the last part is sent, but the server then still lists part 0 as missing. In
  // the second, `need` stops at part 0 of 3, so the closing part 2 is not sent and no token can
  // come back. In the third, the range 5 to 4 gives 4 - 5 + 1 = 0 bytes and is refused before any
  // request, hence no answers.
  std::vector<PlanCase> plans = {
      {"last part still missing parts",
       {2, 5, {{1, 5, 9}}},
       {{"/u/1", R"({"un_upload_index":[0]})"}},
       "upload incomplete after last chunk; un_upload_index=[0]"},
      {"need without the last part",
       {3, 4, {{0, 0, 3}}},
       {{"/u/0", R"({"un_upload_index":[1]})"}},
       "multipart upload finished without receiving the final chunk (expected part_index=2 in "
       "need[])"},
      {"empty chunk", {3, 4, {{0, 5, 4}}}, {}, "chunk 0 computed bodySize=0 <= 0"},
  };
  for (const PlanCase& c : plans) {
    StubServer server;
    for (const auto& [path, body] : c.answers) server.expect("POST", path, reply(200, body));
    UploadPreprocess plan{"S", server.url("/u/:part_number"), true, c.info};
    auto got = ExecuteUpload(ctx_, doer_, &plan, in_);
    ASSERT_FALSE(got) << c.name;
    // An exact comparison, unlike the loop above: these messages hold no parser text.
    EXPECT_EQ(fe::SafeMessage(got.error(), ""), c.error) << c.name;
  }
}

TEST(DefaultContentTypeTest, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension counts in either case. Only the last path component is searched for it, so the
  // dot in `v1.2/README` does not make `2/README` an extension. A missing or unknown extension
  // gives the general binary type.
  std::vector<Case> cases = {
      {"a.pdf", "application/pdf"},
      {"dir/A.PDF", "application/pdf"},
      {"x.png", "image/png"},
      {"x.jpg", "image/jpeg"},
      {"x.zip", "application/zip"},
      {"notes.txt", "text/plain"},
      {"README", "application/octet-stream"},
      {"v1.2/README", "application/octet-stream"},
      {"x.no-such-extension", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultContentType(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace vossel::product::attachment
