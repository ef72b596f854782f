// The attachment shortcut commands: their table and injection, the input checks, dry runs, and
// the upload and download through the attachment transfer.
#include "product/commands/attachment_shortcut.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "framework/errors/quote.hpp"
#include "product/commands/batch.hpp"
#include "product/dynamic/registry_setup.hpp"

namespace vossel::product::commands {
namespace {

namespace fe = framework::errors;
namespace pe = product::errors;
namespace jv = framework::jsonvalue;
namespace reg = framework::registry;
using framework::executor::RawResult;

// Adds the `+upload` and `+download` commands to the attachment group and runs them. The injector
// turns each table row into a command node that borrows its handler, risk and parameter tags from
// the matching prepare command, and marks it with a kind tag. At run time `Execute` ignores nodes
// without that tag; for the others it gathers the values, checks upload input, and either answers
// a dry run or starts the transfer. A transfer first gets a plan through the tool caller, then
// moves the bytes through the HTTP doer and leaves its answer in `pc.Result`.
constexpr const char* kSourceAttachment = "attachment";
// The injector stores these words in the node's tag and `Execute` compares against them, so both
// sides must use the same constants.
constexpr const char* kKindUpload = "upload";
constexpr const char* kKindDownload = "download";
constexpr const char* kUploadHelp = "vossel attachment +upload --help";
constexpr const char* kMsgWorkItemRequired =
    "one of --work-item-id or --work-item-type is required (use --work-item-id to attach to an "
    "existing workitem, or --work-item-type when preparing an attachment for a workitem you're "
    "about to create)";
constexpr const char* kSuggestMismatch =
    "The download returned content for a different signature, likely a stale CDN cache. Please "
    "retry `vossel attachment +download`.";
constexpr const char* kSuggestUnverified =
    "The download response did not include the signature header needed to verify the file. "
    "Please retry `vossel attachment +download`.";

// The type defaults to string; a flag read through `bool_value` has to be declared as "bool", as
// `--overwrite` is.
reg::FlagDef text_flag(const char* name, bool required, const char* description,
                       const char* type = "string") {
  reg::FlagDef f;
  f.Name = name;
  f.Type = type;
  f.Required = required;
  f.Description = description;
  return f;
}

// Gives an empty string when the value is missing or is not a string, so callers treat "not given"
// and "given as empty" alike.
std::string text_value(const PipelineContext& pc, const char* name) {
  auto it = pc.Values.find(name);
  const std::string* s = it == pc.Values.end() ? nullptr : it->second.string_if();
  return s ? *s : std::string();
}

// A missing value or one of another type counts as false, so overwriting needs an explicit true.
bool bool_value(const PipelineContext& pc, const char* name) {
  auto it = pc.Values.find(name);
  const bool* b = it == pc.Values.end() ? nullptr : it->second.bool_if();
  return b && *b;
}

// Adds the upload help command as the suggestion, so this suits upload errors only.
std::shared_ptr<pe::VosselError> input_error(const char* code, std::string message) {
  return pe::NewClientError(code, std::move(message))->WithSuggestion(kUploadHelp);
}

// Checks the resource type, then the work item, then the field key, and reports the first failure
// only. On success it returns the parsed type, which `Execute` hands to `run_upload` so that the
// text is parsed once.
fe::Result<int> check_upload_inputs(const PipelineContext& pc) {
  std::string raw = text_value(pc, "resource-type");
  std::string_view digits(raw);
  // `std::from_chars` does not accept a leading plus, so one is removed first: "+15" is read as
  // 15.
  if (digits.starts_with("+")) digits.remove_prefix(1);
  int type = 0;
  auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), type);
  // The parse must use up the whole text: "15x" yields 15 but stops at the x and is refused, and a
  // number too big for an int sets `ec`. The last test refuses "+-5", which would otherwise pass
  // as -5 once the plus is gone.
  if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() ||
      (raw.starts_with("+") && digits.starts_with("-")))
    return ErrorPtr(
        input_error(pe::CodeClientInvalidValue,
                    "--resource-type must be an integer (13|14|15|16), got " + fe::Quote(raw)));
  // The validator's message is kept but wrapped again, so that the user gets the invalid-value
  // code and the help suggestion.
  if (ErrorPtr err = attachment::ValidateResourceType(type))
    return ErrorPtr(input_error(pe::CodeClientInvalidValue, fe::SafeMessage(err, "")));
  // One of the two is enough, and giving both passes as well; only both being empty is refused.
  if (text_value(pc, "work-item-id").empty() && text_value(pc, "work-item-type").empty())
    return ErrorPtr(input_error(pe::CodeClientMissingRequired, kMsgWorkItemRequired));
  // Types 15 and 16 target a work item field, so the field has to be named; 13 and 14 are comment
  // files and pass without it.
  if ((type == 15 || type == 16) && text_value(pc, "field-key").empty())
    return ErrorPtr(
        input_error(pe::CodeClientMissingRequired,
                    "--field-key is required for --resource-type " + std::to_string(type)));
  return type;
}

// A factory set on the step wins; otherwise the caller is built from the pipeline state.
std::shared_ptr<attachment::MCPClient> caller_of(const AttachmentShortcutStep& step,
                                                 const PipelineContext& pc) {
  return step.ClientFactory ? step.ClientFactory(pc) : newToolCallerFromState(pc);
}

// Same rule as for the tool caller: the step's own factory comes first, then the HTTP client from
// the configuration, with a null client passed on when none is configured.
std::shared_ptr<attachment::HTTPDoer> doer_of(const AttachmentShortcutStep& step,
                                              const PipelineContext& pc) {
  if (step.DoerFactory) return step.DoerFactory(pc);
  const net::ClientPtr* http = configValue<net::ClientPtr>(pc, kKeyHTTPClient);
  return std::make_shared<attachment::ClientDoer>(http ? *http : nullptr);
}

// Starts a fresh result, so anything an earlier step left in `pc.Result` is replaced.
void set_result(PipelineContext& pc, jv::Value data) {
  pc.Result = std::make_shared<RawResult>();
  pc.Result->Data = std::move(data);
}

// Opens and examines the local file before calling the service, so a bad path fails without any
// request being made.
ErrorPtr run_upload(const AttachmentShortcutStep& step, const net::ContextPtr& ctx,
                    PipelineContext& pc, int resource_type) {
  std::string path = text_value(pc, "source-path");
  // The named value comes first; the first positional argument is the fallback.
  if (path.empty() && !pc.Parsed->Args.empty()) path = pc.Parsed->Args[0];
  // `O_CLOEXEC` keeps the descriptor from being inherited by programs started with exec. An empty
  // path fails here too and is reported as an invalid parameter.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return pe::NewClientError(pe::CodeClientInvalidParam,
                              "open " + path + ": " + std::strerror(errno));
  // Closes the descriptor on every return below. It is declared before `source`, so `source` is
  // destroyed while the descriptor is still open.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  struct stat st;
  // Asks the open descriptor, not the path, so the type and size belong to the file that will be
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fe::Plain("stat " + path + ": " + std::strerror(errno));
  // Opening a directory read-only succeeds on POSIX systems, so it has to be caught here.
  if (S_ISDIR(st.st_mode))
    return pe::NewClientError(pe::CodeClientInvalidParam, path + " is a directory");

  attachment::FdFileSource source(fd);
  attachment::UploadInput input;
  input.ResourceType = resource_type;
  input.ProjectKey = text_value(pc, "project-key");
  input.WorkItemID = text_value(pc, "work-item-id");
  input.WorkItemType = text_value(pc, "work-item-type");
  input.FieldKey = text_value(pc, "field-key");
  // Points to a local object, so `input` must not be used after this function returns.
  input.File = &source;
  input.FileSize = st.st_size;
  input.Filename = text_value(pc, "filename");
  if (input.Filename.empty()) {
    // Keeps the part after the last slash: "docs/report.pdf" becomes "report.pdf", and a path
    // without a slash is used whole.
    size_t slash = path.find_last_of('/');
    input.Filename = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  input.ContentType = text_value(pc, "content-type");
  // Worked out from the local path, so overriding `--filename` does not change the detected type.
  if (input.ContentType.empty()) input.ContentType = attachment::DefaultContentType(path);

  // `HandlerRef` was copied from the prepare command at injection, so the plan comes from the same
  // handler that command uses.
  auto plan =
      attachment::PreprocessUpload(ctx, *caller_of(step, pc), pc.Parsed->Node->HandlerRef, input);
  if (!plan) return plan.error();
  auto result = attachment::ExecuteUpload(ctx, *doer_of(step, pc), &plan->plan, input);
  if (!result) return result.error();
  set_result(pc, attachment::ToJson(*result));
  return nullptr;
}

// Gives the two signature failures their own product code and retry suggestion and keeps the
// original error as the cause. Any other error passes through unchanged.
ErrorPtr map_download_error(const ErrorPtr& err) {
  if (fe::SafeIs(err, attachment::ErrFileSignMismatch()))
    return pe::NewClientError(pe::CodeClientFileSignMismatch,
                              "downloaded file failed its integrity check (" +
                                  fe::SafeMessage(err, "") + "); download failed")
        ->WithSuggestion(kSuggestMismatch)
        ->WithCause(err);
  if (fe::SafeIs(err, attachment::ErrFileSignMissing()))
    return pe::NewClientError(pe::CodeClientFileSignUnverified,
                              "cannot verify the downloaded file's integrity (" +
                                  fe::SafeMessage(err, "") + "); download failed")
        ->WithSuggestion(kSuggestUnverified)
        ->WithCause(err);
  return err;
}

ErrorPtr run_download(const AttachmentShortcutStep& step, const net::ContextPtr& ctx,
                      PipelineContext& pc) {
  attachment::DownloadInput input;
  input.ProjectKey = text_value(pc, "project-key");
  input.WorkItemID = text_value(pc, "work-item-id");
  input.FileURL = text_value(pc, "file-url");
  input.Output = text_value(pc, "output");
  input.Overwrite = bool_value(pc, "overwrite");
  auto plan =
      attachment::PreprocessDownload(ctx, *caller_of(step, pc), pc.Parsed->Node->HandlerRef, input);
  if (!plan) return plan.error();
  // The storage URL came from the service's answer: the headers go only where the service is.
  input.Headers = downloadPartHeaders(pc, plan->plan.DownloadURL);
  auto result = attachment::ExecuteDownload(ctx, *doer_of(step, pc), &plan->plan, input);
  // Only transfer errors go through the mapping; a failed plan was already returned as it was.
  if (!result) return map_download_error(result.error());
  set_result(pc, attachment::ToJson(*result));
  return nullptr;
}

// The configured server URL wins over the host, which is taken as https. An empty result means the
// origin is unknown, and `downloadPartHeaders` then sends no configured headers.
std::string service_origin(const PipelineContext& pc) {
  const std::string* server = configValue<std::string>(pc, kKeyServerURL);
  const std::string* host = configValue<std::string>(pc, kKeyHost);
  std::string url =
      server && !server->empty() ? *server : "https://" + (host ? *host : std::string()) + "/";
  auto parsed = net::Url::parse(url);
  return parsed && !parsed->host.empty() ? parsed->origin() : std::string();
}

}  // namespace

// Built once and shared. `Method` names the sibling command each row borrows from, and the row
// order is the order in which the commands are added to the group.
const std::vector<AttachmentShortcutSpec>& AttachmentShortcutSpecs() {
  static const std::vector<AttachmentShortcutSpec> specs = {
      {"+upload",
       "Upload a local file end-to-end (preprocess + signed HTTP POST)",
       "Composes `attachment prepare-upload` with the signed HTTP POST(s) to object storage and "
       "returns the resulting file_token alongside the file metadata.\n\nresource-type values:\n"
       "  13  comment attachment\n  14  comment image\n  15  workitem attachment field\n  16  "
       "workitem rich-text field image",
       kKindUpload,
       "prepare-upload",
       {{"source-path", true, false, "Local file path to upload"}},
       {text_flag("resource-type", true,
                  "Backend resource type — 13=comment-attachment | 14=comment-image | "
                  "15=attachment-field | 16=rich-text-field-image"),
        text_flag("project-key", true, "Zolt project key"),
        text_flag("work-item-id", false,
                  "Target work item ID — preferred whenever the workitem already exists (takes "
                  "precedence if both flags are given)"),
        text_flag("work-item-type", false,
                  "Workitem type key — fallback for create-with-attachment only (no workitem id "
                  "yet); ignored when --work-item-id is set"),
        text_flag("field-key", false, "Field key (required for --resource-type 15 / 16)"),
        text_flag("filename", false,
                  "Override file name sent to backend (default: base name of <source-path>)"),
        text_flag("content-type", false,
                  "Override MIME type (default: detected from extension, fallback "
                  "application/octet-stream)")}},
      {"+download",
       "Download an attachment end-to-end (preprocess + signed HTTP GET + atomic write)",
       "Composes `attachment prepare-download` with the signed HTTP GET request(s) and writes the "
       "file through a `.partial` temporary file that is renamed into place, so a failed download "
       "never leaves a half-written file at the destination.",
       kKindDownload,
       "prepare-download",
       {{"file-url", true, false, "Opaque file URL embedded in another command's response"}},
       {text_flag("project-key", true, "Zolt project key"),
        text_flag("work-item-id", true, "Source work item ID"),
        text_flag("output", true, "Local destination path"),
        text_flag("overwrite", false, "Allow overwriting an existing file at --output", "bool")}}};
  return specs;
}

// Changes the first group named "attachment" in place and does nothing when there is none. It must
// run after the prepare commands are in the group, because each new node is filled from one of
// them.
void injectAttachmentCommands(std::vector<reg::NodePtr>& groups) {
  auto group = std::find_if(groups.begin(), groups.end(),
                            [](const reg::NodePtr& g) { return g && g->Name == "attachment"; });
  if (group == groups.end()) return;
  for (const AttachmentShortcutSpec& row : AttachmentShortcutSpecs()) {
    reg::NodePtr base;
    bool exists = false;
    // One pass answers two questions: whether the shortcut is already there, and which child is
    // the first with the prepare command's name.
    for (const reg::NodePtr& child : (*group)->Children) {
      if (!child) continue;
      exists = exists || child->Name == row.Name;
      if (!base && child->Name == row.Method) base = child;
    }
    // Skipping existing names makes a second call harmless, and without the prepare command there
    // is no handler to borrow, so the row is left out.
    if (exists || !base) continue;
    auto node = std::make_shared<reg::CommandNode>();
    node->Name = row.Name;
    node->Help.Brief = row.Brief;
    node->Help.Long = row.Long;
    node->Args = row.Args;
    node->Flags = row.Flags;
    node->HandlerRef = base->HandlerRef;
    // For the upload row this gives "attachment:attachment/+upload".
    node->Meta.CommandID = "attachment:" + (*group)->Name + "/" + row.Name;
    node->Meta.Source = kSourceAttachment;
    node->Meta.Risk = base->Meta.Risk;
    node->Meta.ToolName = base->HandlerRef;
    // This is the tag `Execute` looks for; without it the step would pass the command by.
    node->Meta.Tags[dynamic::kTagAttachmentShortcut] = row.Kind;
    // Only tags with a value are copied, so a tag the prepare command lacks stays absent here too.
    for (const char* tag :
         {dynamic::kTagParamTypes, dynamic::kTagParamItems, dynamic::kTagFixedParams})
      if (std::string value = base->Tag(tag); !value.empty()) node->Meta.Tags[tag] = value;
    (*group)->Children.push_back(std::move(node));
  }
}

// Returns the configured headers only if the storage URL has the same origin as the service, so a
// different scheme, host or port gets none. When either side cannot be worked out the map is empty
// as well.
std::map<std::string, std::string> downloadPartHeaders(const PipelineContext& pc,
                                                       const std::string& storage_url) {
  std::map<std::string, std::string> out;
  const HeaderValues* headers = configValue<HeaderValues>(pc, kKeyHeaders);
  if (!headers || headers->empty()) return out;
  auto storage = net::Url::parse(storage_url);
  std::string origin = service_origin(pc);
  if (!storage || storage->host.empty() || origin.empty() || storage->origin() != origin)
    return out;
  // Even for the same origin the headers go through the credential filter, which is told the
  // configured token header's name, or an empty one if none is set.
  const std::string* token_header = configValue<std::string>(pc, kKeyAccessTokenHeader);
  return headersWithoutCredentials(headers, token_header ? *token_header : "");
}

// Returning null without setting a result means that this step does not apply; that covers
// incomplete pipeline state and commands without the shortcut tag.
ErrorPtr AttachmentShortcutStep::Execute(const framework::context::ContextPtr& ctx,
                                         PipelineContext* pc) const {
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return nullptr;
  std::string kind = pc->Parsed->Node->Tag(dynamic::kTagAttachmentShortcut);
  if (kind.empty()) return nullptr;
  // Values already gathered are kept; they are built from the parsed command only when there are
  // none.
  if (pc->Values.empty()) pc->Values = framework::pipeline::BuildInputValues(pc->Parsed);
  int resource_type = 0;
  // Runs before the dry-run branch, so a dry run of an upload with bad input fails as the real one
  // would.
  if (kind == kKindUpload) {
    auto checked = check_upload_inputs(*pc);
    if (!checked) return checked.error();
    resource_type = *checked;
  }
  auto dry = pc->Parsed->Flags.find("dry-run");
  // The flag must be present, hold a bool and be true; otherwise the command runs for real.
  if (dry != pc->Parsed->Flags.end() && dry->second.bool_if() && *dry->second.bool_if()) {
    std::string words;
    // Joins the command's words with single spaces and puts none before the first.
    for (const std::string& w : pc->Parsed->FullPath) words += (words.empty() ? "" : " ") + w;
    jv::Object values;
    for (const auto& [name, value] : pc->Values) values.set(name, value);
    jv::Object data;
    data.set("shortcut", words);
    data.set("kind", kind);
    data.set("values", std::move(values));
    data.set("dry_run", true);
    // Returns before any file is opened or service called, so a dry run shows the gathered values
    // only.
    set_result(*pc, jv::Value(std::move(data)));
    return nullptr;
  }
  // Without a context the transfer runs under the background one, which brings no cancellation or
  // deadline of its own.
  net::ContextPtr run_ctx = ctx ? ctx : framework::context::Context::Background();
  if (kind == kKindUpload) return run_upload(*this, run_ctx, *pc, resource_type);
  if (kind == kKindDownload) return run_download(*this, run_ctx, *pc);
  // Reached when the tag holds a word that is neither kind, which points to a wrong command table
  // and not to user input.
  return pe::NewClientError(pe::CodeClientMisconfigured,
                            "unknown attachment shortcut kind " + fe::Quote(kind));
}

}  // namespace vossel::product::commands
