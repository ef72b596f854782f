// Attachment download: the get_download_url plan, part GETs with the signature check of every
// part, and the atomic write of the result through a `.partial` file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <utf8proc.h>

#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/attachment/attachment.hpp"

namespace vossel::product::attachment {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;

namespace {

// Downloads an attachment in two phases. The first calls the service tool and turns its JSON
// answer into a plan; the second fetches each part of the plan in index order, appending to one
// partial file that is renamed onto the output at the end. The partial file object lives on the
// stack of the execute step, so an early return on error also cleans up. Signature checks sit
// between the network and the disk: a streamed part is checked before its first byte is written.
constexpr const char* kDefaultDownloadTool = "get_download_url";

// The wire structs mirror the tool's JSON by field name and exist only for decoding; the plan
// handed to callers is copied out of them.
struct WireMultipart {
  std::int32_t part_count = 0;
  std::int64_t part_size = 0;
  static const jv::FieldTable<WireMultipart>& JsonFields() {
    static const jv::FieldTable<WireMultipart> t = {
        jv::field("part_count", &WireMultipart::part_count),
        jv::field("part_size", &WireMultipart::part_size)};
    return t;
  }
};

struct WireDownloadPlan {
  std::string download_url;
  std::string sign;
  bool is_multipart = false;
  std::optional<WireMultipart> multipart;
  static const jv::FieldTable<WireDownloadPlan>& JsonFields() {
    static const jv::FieldTable<WireDownloadPlan> t = {
        jv::field("download_url", &WireDownloadPlan::download_url),
        jv::field("sign", &WireDownloadPlan::sign),
        jv::field("is_multipart", &WireDownloadPlan::is_multipart),
        jv::field("multipart", &WireDownloadPlan::multipart)};
    return t;
  }
};

// Puts the cause's message behind the prefix and also keeps the cause itself attached to the new
// error.
ErrorPtr wrap(const std::string& prefix, const ErrorPtr& cause) {
  return fe::Wrap(prefix + fe::SafeMessage(cause, ""), cause);
}

// Reads errno, so it must be called right after the failed system call, before anything else can
// change it.
ErrorPtr errno_error(const std::string& what) {
  return fe::Plain(what + ": " + std::strerror(errno));
}

// Case-insensitive equality of two UTF-8 texts, rune by rune through lower-case mapping.
bool equal_fold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    utf8proc_int32_t ra = 0, rb = 0;
    auto na = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(a.data() + i),
                               static_cast<utf8proc_ssize_t>(a.size() - i), &ra);
    auto nb = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(b.data() + j),
                               static_cast<utf8proc_ssize_t>(b.size() - j), &rb);
    // Where either side is not valid UTF-8, single bytes are compared exactly and both sides move
    // on by one, so malformed input still makes progress and the loop ends.
    if (na <= 0 || nb <= 0) {
      if (a[i] != b[j]) return false;
      ++i, ++j;
      continue;
    }
    if (ra != rb && utf8proc_tolower(ra) != utf8proc_tolower(rb)) return false;
    i += static_cast<size_t>(na);
    j += static_cast<size_t>(nb);
  }
  // Both texts must be used up: "ab" against "abc" leaves j at 2 of 3 and is unequal.
  return i == a.size() && j == b.size();
}

// What one part contributed: the bytes written, and the name and type its answer headers gave,
// either of which may be empty.
struct PartMeta {
  std::int64_t size = 0;
  std::string name;
  std::string mime_type;
};

// The partial file `<output>.partial`: created, or a stale one of an interrupted run truncated
// and reused. It is opened by name beside an output the user chose, possibly in a directory
// others can write to, so what stands there is checked on the open descriptor: a symbolic
// link, anything but a regular file, a file of another user or one with a second name is
// refused, never written through. It is removed on every path unless it was moved into place.
class PartialFile {
 public:
  // Only computes the name; nothing touches the disk until `open`. The expected order is `open`,
  // `write` as often as needed, `close`, `move_to`.
  explicit PartialFile(const std::string& output) : path_(output + ".partial") {}
  ~PartialFile() { discard(); }
  ErrorPtr open() {
    // O_NONBLOCK: a FIFO planted there must not hold the open; it is refused below.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      // O_NOFOLLOW makes the open fail with ELOOP when the last component of the path is a
      // symbolic link.
      if (errno == ELOOP) return refuse("it is a symbolic link");
      // A directory, or a FIFO with no reader.
      if (errno == EISDIR || errno == ENXIO) return refuse("it is not a regular file");
      return errno_error("create partial file: open " + path_);
    }
    struct stat st;
    // The checks use the descriptor, not the name, so they describe the very file that will be
    // written even if the name is pointed elsewhere meanwhile.
    if (::fstat(fd_, &st) != 0) return errno_error("create partial file: stat " + path_);
    if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
    if (st.st_uid != ::geteuid()) return refuse("it belongs to another user");
    // With a second hard link, truncating and writing here would also change the file seen under
    // the other name.
    if (st.st_nlink != 1) return refuse("it has other names (hard links)");
    // Set only once every check has passed, because `discard` removes the file by name when this
    // is true. A refused file therefore stays where it is.
    owned_ = true;
    int flags = ::fcntl(fd_, F_GETFL);
    // Truncation waits until after the checks; O_TRUNC in the open call would have emptied a file
    // that is then refused. O_NONBLOCK served only the open and is cleared before writing.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd_, 0) != 0)
      return errno_error("create partial file: truncate " + path_);
    return nullptr;
  }
  // `write` may accept fewer bytes than asked, so the loop continues from where it stopped: of 10
  // bytes with 4 taken, the next call offers the remaining 6. An interrupted call is repeated.
  ErrorPtr write(const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno_error("write " + path_);
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return nullptr;
  }
  ErrorPtr close() {
    int rc = ::close(fd_);
    // Cleared even when closing failed, so that the destructor does not close the same descriptor
    // number again, which could by then belong to another file.
    fd_ = -1;
    if (rc != 0) return errno_error("close partial file: close " + path_);
    return nullptr;
  }
  // Within one directory `rename` replaces the target in a single step, so readers of the output
  // path see either the old file or the complete new one. `moved_` then stops the destructor from
  // unlinking the partial name.
  ErrorPtr move_to(const std::string& output) {
    if (::rename(path_.c_str(), output.c_str()) != 0) {
      return errno_error("rename partial to output: rename " + path_ + " " + output);
    }
    moved_ = true;
    return nullptr;
  }

 private:
  // What stands at the name is left as it is: it is not ours to remove.
  ErrorPtr refuse(const char* why) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return fe::Plain("create partial file: refusing " + path_ + ": " + why +
                     "; remove it and try again");
  }
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (owned_ && !moved_) ::unlink(path_.c_str());
  }
  std::string path_;
  bool owned_ = false;
  int fd_ = -1;
  bool moved_ = false;
};

// Fetches one part and appends it to `out`, which must already be open. The body can arrive in two
// ways, through the sink while the request runs or through the response's body afterwards; both
// write to the same file and add to the same size. On an error, bytes already written stay in the
// file, and the caller has to abandon it.
Result<PartMeta> download_part(const net::ContextPtr& ctx, const HTTPDoer& doer,
                               const std::string& url, const std::string& sign,
                               const std::map<std::string, std::string>& headers,
                               PartialFile& out) {
  auto request = NewStorageRequest(ctx, "GET", url, nullptr);
  if (!request) return request.error();
  // The profile's headers may carry credentials: none follows a redirect to another origin.
  for (const auto& [name, value] : headers) {
    (*request)->header.set(net::Header::canonical(name), value);
    (*request)->credential_headers.push_back(net::Header::canonical(name));
  }
  (*request)->header.set(kSignHeader, sign);
  // The part streams into the partial file as it arrives, after its signature was checked: a
  // download is never held in memory whole.
  PartMeta meta;
  // The sink captures this and the other locals by reference, so it must not be called after this
  // function has returned.
  ErrorPtr stream_err;
  bool checked = false;
  (*request)->body_sink = [&](const net::Response& head, std::string_view chunk) -> ErrorPtr {
    // Runs once per part, on the first chunk and before anything is written: a wrong signature
    // stops the transfer with no byte of this part on disk.
    if (!checked) {
      checked = true;
      if (ErrorPtr sign_err = VerifySign(head.header.get(kSignHeader), sign)) {
        return stream_err = sign_err;
      }
    }
    if (ErrorPtr write_err = out.write(chunk.data(), chunk.size())) {
      return stream_err = wrap("write part body: ", write_err);
    }
    meta.size += static_cast<std::int64_t>(chunk.size());
    return nullptr;
  };
  auto [response, err] = doer.Do(*request);
  // The sink's own error comes first, so the caller gets the signature or disk failure itself
  // rather than what the transport reports about the aborted request.
  if (stream_err) return stream_err;
  if (err) return err;
  // Closes the body on each return below, including the early ones; an error from closing is
  // ignored.
  struct CloseBody {
    net::BodyPtr body;
    ~CloseBody() {
      if (body) (void)body->close();
    }
  } close_body{response->body};
  if (response->status_code < 200 || response->status_code > 299) {
    return fe::Plain("download part HTTP " + std::to_string(response->status_code));
  }
  // Checked again here because the sink may not have run at all, as with an empty body or a
  // transport that does not stream.
  VOSSEL_RETURN_IF_ERROR(VerifySign(response->header.get(kSignHeader), sign));
  // A transport without streaming (an interceptor's own answer) hands the body over as usual.
  if (response->body) {
    char buf[65536];
    while (true) {
      auto [n, read_err] = response->body->read(buf, sizeof buf);
      if (read_err) return wrap("write part body: ", read_err);
      if (n == 0) break;
      if (ErrorPtr write_err = out.write(buf, n)) return wrap("write part body: ", write_err);
      meta.size += static_cast<std::int64_t>(n);
    }
  }
  meta.name = FilenameFromHeader(response->header.get("Content-Disposition"));
  meta.mime_type = response->header.get("Content-Type");
  return meta;
}

}  // namespace

// The search continues behind each replaced placeholder, so inserted digits are not scanned again.
// With index 3, "a/:part_number/b" becomes "a/3/b"; a URL without a placeholder comes back
// unchanged.
std::string PartURL(const std::string& url, std::int32_t index) {
  std::string out;
  std::string_view rest(url), placeholder(kPartPlaceholder);
  for (size_t at; (at = rest.find(placeholder)) != std::string_view::npos;) {
    out.append(rest.substr(0, at));
    out += std::to_string(index);
    rest.remove_prefix(at + placeholder.size());
  }
  out.append(rest);
  return out;
}

Result<net::RequestPtr> NewStorageRequest(const net::ContextPtr& ctx, const std::string& method,
                                          const std::string& url, net::BodyPtr body) {
  auto [request, err] = net::new_request(method, url, std::move(body));
  if (err) return err;
  std::string scheme = request->url.scheme;
  // Lower-cased for the comparison only, so "HTTPS" is accepted too; the error message quotes the
  // scheme as it was given.
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (scheme != "https") {
    return fe::Plain("storage URL must use https, got scheme " + fe::Quote(request->url.scheme));
  }
  request->context = ctx;
  return request;
}

// Created on first use and never destroyed. Each call returns the same object, and `VerifySign`
// attaches it as the cause, so callers can tell this failure from others without comparing message
// text.
const ErrorPtr& ErrFileSignMissing() {
  static const ErrorPtr* err =
      new ErrorPtr(fe::Plain("download response missing file signature header"));
  return *err;
}

const ErrorPtr& ErrFileSignMismatch() {
  static const ErrorPtr* err = new ErrorPtr(
      fe::Plain("download response file signature does not match the requested signature"));
  return *err;
}

// Surrounding white space is ignored, and an answer that is blank after trimming counts as
// missing, not as a mismatch. An empty `requested` can never match, since the answer is known to
// be non-empty at the comparison.
ErrorPtr VerifySign(const std::string& response_value, const std::string& requested) {
  std::string got(fe::TrimSpace(response_value));
  if (got.empty()) {
    return fe::Wrap(fe::SafeMessage(ErrFileSignMissing(), "") + " (" + kSignHeader + ")",
                    ErrFileSignMissing());
  }
  if (equal_fold(got, requested)) return nullptr;
  return fe::Wrap(fe::SafeMessage(ErrFileSignMismatch(), "") + ": response signature " +
                      fe::Quote(got) + ", requested " + fe::Quote(requested),
                  ErrFileSignMismatch());
}

Result<DownloadPlan> PreprocessDownload(const net::ContextPtr& ctx, const MCPClient& client,
                                        const std::string& tool_name, const DownloadInput& input,
                                        MCPResponsePtr* response_out) {
  if (input.ProjectKey.empty()) return fe::Plain("--project-key is required");
  if (input.WorkItemID.empty()) return fe::Plain("--work-item-id is required");
  if (input.FileURL.empty()) return fe::Plain("<file-url> is required");
  std::string tool = tool_name.empty() ? kDefaultDownloadTool : tool_name;
  jv::Object args;
  args.set("project_key", input.ProjectKey);
  args.set("work_item_id", input.WorkItemID);
  args.set("file_url", input.FileURL);
  auto response = client.CallTool(ctx, tool, args);
  if (!response) return wrap(tool + " failed: ", response.error());
  // Handed over before any parsing, so a caller still has the raw answer when a later check fails.
  // When the call itself failed, the pointer is left untouched.
  if (response_out) *response_out = *response;
  if (!*response) return fe::Plain("get_download_url returned nil response");

  // The tool result is re-read as JSON text, so a text result is refused like any non-object.
  std::string text = jv::Write((*response)->Data);
  WireDownloadPlan wire;
  auto parsed = jv::Parse(text);
  ErrorPtr err = parsed ? nullptr : parsed.error();
  // Any other JSON type is refused here with a type error; an object or a null goes on to the
  // decoder.
  if (!err && !parsed->is_object() && !parsed->is_null()) {
    err = jv::TypeMismatch(*parsed, "", "object");
  }
  if (!err) err = jv::Decode(*parsed, wire);
  if (err) return wrap("parse get_download_url response: ", err);
  if (wire.download_url.empty()) return fe::Plain("get_download_url response missing download_url");
  DownloadPlan out{*response, {wire.download_url, wire.sign, wire.is_multipart, std::nullopt}};
  if (wire.multipart) {
    // The list of needed parts stays empty: a download fetches all parts and uses only the count.
    out.plan.Multipart = MultipartInfo{wire.multipart->part_count, wire.multipart->part_size, {}};
  }
  // The count drives the fetch loop, so a multipart plan with a count of 0 would produce an empty
  // file without any request; it is refused here.
  if (wire.is_multipart && (!wire.multipart || wire.multipart->part_count <= 0)) {
    return fe::Plain(
        "get_download_url reports is_multipart=true but multipart info is missing or invalid");
  }
  return out;
}

Result<DownloadResult> ExecuteDownload(const net::ContextPtr& ctx, const HTTPDoer& doer,
                                       const DownloadPreprocess* plan, const DownloadInput& input) {
  if (!plan) return fe::Plain("download preprocess result is nil");
  if (input.Output.empty()) return fe::Plain("--output is required");
  struct stat st;
  // Done before the partial file is created or anything is requested, so a refusal costs no
  // transfer. Only ENOENT counts as absent; other errors, such as a denied directory, end the
  // download.
  if (::stat(input.Output.c_str(), &st) == 0) {
    if (!input.Overwrite) {
      return fe::Plain("output path " + fe::Quote(input.Output) +
                       " already exists (pass --overwrite to replace)");
    }
  } else if (errno != ENOENT) {
    return errno_error("stat output path: stat " + input.Output);
  }

  PartialFile partial(input.Output);
  VOSSEL_RETURN_IF_ERROR(partial.open());
  DownloadResult result;
  result.path = input.Output;
  // Sizes add up over the parts, while name and type come from the first part that gives a
  // non-empty one. Parts of 5 and 7 bytes give size 12.
  auto take = [&result](const PartMeta& meta) {
    result.size += meta.size;
    if (result.name.empty()) result.name = meta.name;
    if (result.mime_type.empty()) result.mime_type = meta.mime_type;
  };
  if (plan->IsMultipart && plan->Multipart) {
    // Parts are written one after the other without seeking, so the ascending order of the
    // indices, starting at 0, is what puts the file together correctly.
    for (std::int32_t i = 0; i < plan->Multipart->PartCount; ++i) {
      auto meta = download_part(ctx, doer, PartURL(plan->DownloadURL, i), plan->Sign, input.Headers,
                                partial);
      if (!meta) return wrap("download chunk " + std::to_string(i) + ": ", meta.error());
      take(*meta);
    }
  } else {
    // A single download also goes through `PartURL`, so a placeholder left in its URL is filled
    // with 0.
    auto meta =
        download_part(ctx, doer, PartURL(plan->DownloadURL, 0), plan->Sign, input.Headers, partial);
    if (!meta) return meta.error();
    take(*meta);
  }
  // Closing comes before the rename because a delayed write error can surface here, and the output
  // path must not have been replaced by then.
  VOSSEL_RETURN_IF_ERROR(partial.close());
  VOSSEL_RETURN_IF_ERROR(partial.move_to(input.Output));
  return result;
}

jv::Value ToJson(const DownloadResult& result) {
  jv::Object o = jv::Object::Record();
  o.set("path", result.path);
  o.set("size", jv::Value::Int(result.size));
  if (!result.name.empty()) o.set("name", result.name);
  if (!result.mime_type.empty()) o.set("mime_type", result.mime_type);
  return o;
}

}  // namespace vossel::product::attachment
