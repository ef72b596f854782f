// Attachment upload: the upload_file plan, one-shot and multipart part POSTs from a seekable
// file, the reading of part answers (envelope or bare), and the final file token.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/attachment/attachment.hpp"

namespace vossel::product::attachment {

namespace jv = framework::jsonvalue;
namespace fe = framework::errors;

namespace {

// Uploads one attachment in two stages: a tool call returns a plan, then the file's bytes are
// POSTed to the plan's URL, whole or chunk by chunk, until an answer yields a file token.
// PreprocessUpload checks the input, calls the tool and turns the decoded wire structs into the
// public plan. ExecuteUpload follows that plan, and upload_part streams each stretch of the file
// and reads the answer. The parts share one FileSource and its single position, so they go out one
// after another, and each needs a Seek before its body is read.
constexpr const char* kDefaultUploadTool = "upload_file";
constexpr size_t kQuotedAnswerBytes = 2048;
constexpr const char* kTruncatedMark = "…(truncated)";

// Nothing is put between the prefix and the cause's message, so callers end the prefix with ": "
// themselves. The cause is handed on along with the joined text.
ErrorPtr wrap(const std::string& prefix, const ErrorPtr& cause) {
  return fe::Wrap(prefix + fe::SafeMessage(cause, ""), cause);
}

// An answer body as messages quote it: trimmed and cut to its first 2,048 bytes.
std::string quoted_body(std::string_view body) {
  std::string_view t = fe::TrimSpace(body);
  if (t.size() <= kQuotedAnswerBytes) return std::string(t);
  // The mark is added after the cut, so a trimmed answer of 3,000 bytes becomes 2,048 bytes plus
  // the mark.
  return std::string(t.substr(0, kQuotedAnswerBytes)) + kTruncatedMark;
}

// One byte range the service asks for. Both ends are inclusive: start_byte 0 with end_byte 3 means
// four bytes, which is how ExecuteUpload computes the length. Part indexes count from zero.
struct WireChunk {
  std::int32_t part_index = 0;
  std::int64_t start_byte = 0, end_byte = 0;
  static const jv::FieldTable<WireChunk>& JsonFields() {
    // A function-local static: the table is built on first use and shared by later decodes. The
    // names must match the JSON keys exactly.
    static const jv::FieldTable<WireChunk> t = {jv::field("part_index", &WireChunk::part_index),
                                                jv::field("start_byte", &WireChunk::start_byte),
                                                jv::field("end_byte", &WireChunk::end_byte)};
    return t;
  }
};

// The plan's multipart block. `need` lists the chunks to send, and ExecuteUpload works through
// that list alone. Chunk lengths come from the byte ranges there, not from part_size.
struct WireMultipart {
  std::int32_t part_count = 0;
  std::int64_t part_size = 0;
  std::vector<WireChunk> need;
  static const jv::FieldTable<WireMultipart>& JsonFields() {
    static const jv::FieldTable<WireMultipart> t = {
        jv::field("part_count", &WireMultipart::part_count),
        jv::field("part_size", &WireMultipart::part_size), jv::field("need", &WireMultipart::need)};
    return t;
  }
};

struct WireUploadPlan {
  std::string sign, upload_url;
  bool is_multipart = false;
  // Optional, so that a missing block can be told from one filled with zeros. PreprocessUpload
  // refuses a plan that sets is_multipart without it.
  std::optional<WireMultipart> multipart;
  static const jv::FieldTable<WireUploadPlan>& JsonFields() {
    static const jv::FieldTable<WireUploadPlan> t = {
        jv::field("sign", &WireUploadPlan::sign),
        jv::field("upload_url", &WireUploadPlan::upload_url),
        jv::field("is_multipart", &WireUploadPlan::is_multipart),
        jv::field("multipart", &WireUploadPlan::multipart)};
    return t;
  }
};

// What one part POST gives back. un_upload_index names parts the service still lacks, and
// ExecuteUpload requires it to be empty after the last chunk.
struct PartAnswer {
  std::string file_token, file_url;
  std::vector<std::int32_t> un_upload_index;
  // Left out of the field table, so decoding never fills it. parse_part_answer stores the whole
  // body here for the message about an empty file_token.
  std::string raw;
  static const jv::FieldTable<PartAnswer>& JsonFields() {
    static const jv::FieldTable<PartAnswer> t = {
        jv::field("file_token", &PartAnswer::file_token),
        jv::field("file_url", &PartAnswer::file_url),
        jv::field("un_upload_index", &PartAnswer::un_upload_index)};
    return t;
  }
};

struct Envelope {
  // Optional, because a bare answer has no code at all. Only a code that is present and not zero
  // counts as a failure.
  std::optional<std::int64_t> code;
  std::string msg;
  static const jv::FieldTable<Envelope>& JsonFields() {
    static const jv::FieldTable<Envelope> t = {jv::field("code", &Envelope::code),
                                               jv::field("msg", &Envelope::msg)};
    return t;
  }
};

// Decodes `text` as one JSON object into `out`.
template <class T>
ErrorPtr decode_object(std::string_view text, T& out) {
  auto parsed = jv::Parse(text);
  if (!parsed) return parsed.error();
  // A JSON null goes on to Decode, while an array, string or number is refused here with a type
  // mismatch.
  if (!parsed->is_object() && !parsed->is_null()) return jv::TypeMismatch(*parsed, "", "object");
  return jv::Decode(*parsed, out);
}

// Tries the readings in a fixed order: an envelope with a non-zero code is an error, then a usable
// `data` object wins, and otherwise the body itself is read as the answer. Both
// {"code":0,"data":{"file_token":"t"}} and {"file_token":"t"} therefore end with the token "t".
Result<PartAnswer> parse_part_answer(const std::string& body) {
  Envelope envelope;
  // A null ErrorPtr means success, so this branch runs when the envelope did decode. A body that
  // fails here goes to the bare reading below, whose error is the one reported.
  if (!decode_object(body, envelope)) {
    if (envelope.code && *envelope.code != 0) {
      return fe::Plain("server returned code=" + std::to_string(*envelope.code) +
                       " msg=" + fe::Quote(envelope.msg) + " body=" + quoted_body(body));
    }
    // The result can be used without a check because decode_object has just parsed the same text.
    // It may still be a JSON null, hence the is_object test before the lookup.
    auto parsed = jv::Parse(body);
    const jv::Value* data =
        parsed->is_object() ? jv::FindMember(*parsed->object_if(), "data") : nullptr;
    if (data && !data->is_null()) {
      PartAnswer answer;
      // `data` counts only when it decodes and carries a token or a list of missing parts. An
      // empty object such as {"code":0,"data":{}} falls through to the bare reading.
      if (data->is_object() && !jv::Decode(*data, answer) &&
          (!answer.file_token.empty() || !answer.un_upload_index.empty())) {
        answer.raw = body;
        return answer;
      }
    }
  }
  PartAnswer answer;
  if (ErrorPtr err = decode_object(body, answer)) {
    return wrap("parse upload part response (body=" + quoted_body(body) + "): ", err);
  }
  answer.raw = body;
  return answer;
}

// The file from its current position, limited to a declared length; the file ending early
// fails the read, so a short file never passes for a complete part.
class FileBody final : public net::Body {
 public:
  // Keeps a reference, so the FileSource must outlive the request that holds this body. The caller
  // places the file at the part's first byte beforehand.
  FileBody(FileSource& file, std::int64_t length) : file_(file), left_(length) {}
  ReadResult read(char* buf, size_t n) override {
    // Zero bytes without an error marks the end of the body. Stopping at the declared length keeps
    // a middle chunk from running into the bytes of the next one.
    if (left_ <= 0) return {0, nullptr};
    // left_ is positive here, so the cast to an unsigned size keeps its sign right. With 10 bytes
    // left and a 4,096-byte buffer, 10 are asked for.
    size_t want = std::min<size_t>(n, static_cast<size_t>(left_));
    auto got = file_.Read(buf, want);
    if (!got) return {0, net::make_error(fe::SafeMessage(got.error(), "read error"))};
    if (*got == 0) {
      return {0, net::make_error("file ended " + std::to_string(left_) +
                                 " bytes before the declared part length")};
    }
    // Counts what was actually read, since a read may return fewer bytes than asked for. The next
    // call carries on from there.
    left_ -= static_cast<std::int64_t>(*got);
    return {*got, nullptr};
  }
  // The file is borrowed and later parts read from it again, so closing the body must leave it
  // open.
  net::ErrorPtr close() override { return nullptr; }

 private:
  FileSource& file_;
  std::int64_t left_;
};

// Sends `length` bytes from the file's current position as one POST and returns the decoded
// answer. A transport failure, a failed read of the answer, a status outside 200 to 299 and an
// error code in the answer all come back as errors.
Result<PartAnswer> upload_part(const net::ContextPtr& ctx, const HTTPDoer& doer,
                               const std::string& url, const std::string& sign, std::int64_t length,
                               const std::string& content_type, FileSource& file) {
  auto request = NewStorageRequest(ctx, "POST", url, std::make_shared<FileBody>(file, length));
  if (!request) return request.error();
  (*request)->header.set(kSignHeader, sign);
  (*request)->header.set("Content-Type", content_type);
  (*request)->max_response_bytes = kUploadAnswerLimit;
  auto [response, err] = doer.Do(*request);
  if (err) return err;
  std::string body;
  if (response->body) {
    // The body is closed before the read error is looked at, so both outcomes release it.
    auto [bytes, read_err] = net::read_all(*response->body, kUploadAnswerLimit);
    (void)response->body->close();
    if (read_err) {
      return wrap("read upload part response body: ", read_err);
    }
    body = std::move(bytes);
  }
  // Checked before any parsing, so an error page that is not JSON is quoted with its status rather
  // than reported as a parse failure.
  if (response->status_code < 200 || response->status_code > 299) {
    return fe::Plain("upload part HTTP " + std::to_string(response->status_code) + ": " +
                     quoted_body(body));
  }
  return parse_part_answer(body);
}

// Joins with spaces and no commas: 3 and 5 give "[3 5]", and an empty list gives "[]".
std::string index_list(const std::vector<std::int32_t>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + std::to_string(list[i]);
  return out + "]";
}

}  // namespace

ErrorPtr FdFileSource::Seek(std::int64_t offset) {
  // The offset is absolute, counted from the start of the file, so the result does not depend on
  // how far an earlier part had read.
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    return fe::Plain(std::strerror(errno));
  return nullptr;
}

// Repeats a read that a signal interrupted. It may return fewer than n bytes, and 0 means end of
// file, which FileBody turns into an error when bytes are still owed.
Result<size_t> FdFileSource::Read(char* buf, size_t n) {
  while (true) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fe::Plain(std::strerror(errno));
  }
}

// Accepts 13 to 16 inclusive. PreprocessUpload adds a further condition for 15 and 16, which also
// need a field key.
ErrorPtr ValidateResourceType(int resource_type) {
  if (resource_type >= 13 && resource_type <= 16) return nullptr;
  return fe::Plain("unknown --resource-type " + std::to_string(resource_type) +
                   "; expected one of 13|14|15|16");
}

// All input checks come before the tool call, so a bad argument costs no request. The file itself
// is neither read nor moved here; only its name, type and size are sent.
Result<UploadPlan> PreprocessUpload(const net::ContextPtr& ctx, const MCPClient& client,
                                    const std::string& tool_name, const UploadInput& input,
                                    MCPResponsePtr* response_out) {
  VOSSEL_RETURN_IF_ERROR(ValidateResourceType(input.ResourceType));
  if ((input.ResourceType == 15 || input.ResourceType == 16) && input.FieldKey.empty()) {
    return fe::Plain("--field-key is required for --resource-type " +
                     std::to_string(input.ResourceType));
  }
  if (input.ProjectKey.empty()) return fe::Plain("--project-key is required");
  if (input.WorkItemID.empty() && input.WorkItemType.empty()) {
    return fe::Plain(
        "one of --work-item-id or --work-item-type is required (use --work-item-id to attach to "
        "an existing workitem, or --work-item-type when preparing an attachment for a workitem "
        "you're about to create)");
  }
  if (!input.File) return fe::Plain("File reader is nil");
  if (input.FileSize <= 0)
    return fe::Plain("FileSize must be > 0, got " + std::to_string(input.FileSize));
  if (input.Filename.empty()) return fe::Plain("Filename is empty");
  if (input.ContentType.empty()) return fe::Plain("ContentType is empty");

  std::string tool = tool_name.empty() ? kDefaultUploadTool : tool_name;
  jv::Object args;
  args.set("project_key", input.ProjectKey);
  args.set("file_name", input.Filename);
  args.set("mime_type", input.ContentType);
  args.set("size", jv::Value::Int(input.FileSize));
  args.set("resource_type", jv::Value::Int(input.ResourceType));
  // The id wins when both are given, and the type is then not sent. The checks above guarantee
  // that at least one is present.
  if (!input.WorkItemID.empty()) {
    args.set("work_item_id", input.WorkItemID);
  } else if (!input.WorkItemType.empty()) {
    args.set("work_item_type", input.WorkItemType);
  }
  if (!input.FieldKey.empty()) args.set("field_key", input.FieldKey);
  auto response = client.CallTool(ctx, tool, args);
  if (!response) return wrap(tool + " preprocess failed: ", response.error());
  // Handed out before the plan is examined, so the caller has the response even when a later check
  // fails.
  if (response_out) *response_out = *response;
  if (!*response) return fe::Plain("upload_file returned nil response");

  WireUploadPlan wire;
  // The data is written back to text so that it passes the same object check and decoding as the
  // part answers.
  if (ErrorPtr err = decode_object(jv::Write((*response)->Data), wire)) {
    return wrap("parse upload_file response: ", err);
  }
  if (wire.upload_url.empty()) return fe::Plain("upload_file response missing upload_url");
  UploadPlan out{*response, {wire.sign, wire.upload_url, wire.is_multipart, std::nullopt}};
  // Copied whenever the block is present, even with is_multipart false. ExecuteUpload wants both
  // before it takes the chunked path, so such a plan is sent as a single POST.
  if (wire.multipart) {
    MultipartInfo info{wire.multipart->part_count, wire.multipart->part_size, {}};
    for (const WireChunk& c : wire.multipart->need) {
      info.Need.push_back(ChunkInfo{c.part_index, c.start_byte, c.end_byte});
    }
    out.plan.Multipart = std::move(info);
  }
  // With a part_count of 0 the last index would be -1, so no ordinary chunk could count as the
  // final one. An empty `need` passes here and is caught in ExecuteUpload.
  if (wire.is_multipart && (!wire.multipart || wire.multipart->part_count <= 0)) {
    return fe::Plain(
        "upload_file reports is_multipart=true but multipart info is missing or invalid");
  }
  return out;
}

Result<UploadResult> ExecuteUpload(const net::ContextPtr& ctx, const HTTPDoer& doer,
                                   const UploadPreprocess* plan, const UploadInput& input) {
  if (!plan) return fe::Plain("upload preprocess result is nil");
  if (!input.File) return fe::Plain("File reader is nil");
  std::optional<PartAnswer> final_answer;
  if (plan->IsMultipart && plan->Multipart) {
    const MultipartInfo& mp = *plan->Multipart;
    // Indexes start at zero, so a plan of 3 parts ends with index 2. The answer to that part is
    // the one that must carry the file token.
    std::int32_t last = mp.PartCount - 1;
    for (const ChunkInfo& chunk : mp.Need) {
      std::string index = std::to_string(chunk.PartIndex);
      // Needed before every chunk: the previous body moved the shared position, and `need` may
      // skip ranges or list them in another order.
      if (ErrorPtr err = input.File->Seek(chunk.StartByte)) {
        return wrap("seek chunk " + index + " start: ", err);
      }
      // The last part runs to the end of the file whatever its EndByte says; the others use their
      // inclusive range. In a 10-byte file, a last chunk starting at 8 has 10 - 8 = 2 bytes, and a
      // middle chunk 4 to 7 has 7 - 4 + 1 = 4.
      std::int64_t length = chunk.PartIndex == last ? input.FileSize - chunk.StartByte
                                                    : chunk.EndByte - chunk.StartByte + 1;
      // Catches a range that ends before it starts and a last chunk that starts at or past the end
      // of the file.
      if (length <= 0) {
        return fe::Plain("chunk " + index + " computed bodySize=" + std::to_string(length) +
                         " <= 0");
      }
      auto answer = upload_part(ctx, doer, PartURL(plan->UploadURL, chunk.PartIndex), plan->Sign,
                                length, input.ContentType, *input.File);
      if (!answer) return wrap("upload chunk " + index + ": ", answer.error());
      // Answers to other parts are checked for errors and then dropped. Only the last one is kept,
      // and only if the service reports no part as missing.
      if (chunk.PartIndex == last) {
        if (!answer->un_upload_index.empty()) {
          return fe::Plain("upload incomplete after last chunk; un_upload_index=" +
                           index_list(answer->un_upload_index));
        }
        final_answer = std::move(*answer);
      }
    }
    // Reached when `need` is empty or leaves out the last part. Without that part's answer there
    // is no token to return.
    if (!final_answer) {
      return fe::Plain(
          "multipart upload finished without receiving the final chunk (expected part_index=" +
          std::to_string(last) + " in need[])");
    }
  } else {
    if (ErrorPtr err = input.File->Seek(0)) return wrap("seek to start: ", err);
    auto answer = upload_part(ctx, doer, PartURL(plan->UploadURL, 0), plan->Sign, input.FileSize,
                              input.ContentType, *input.File);
    if (!answer) return answer.error();
    final_answer = std::move(*answer);
  }
  // Both paths meet here. A successful status does not prove the upload complete; a result without
  // a token is refused.
  if (final_answer->file_token.empty()) {
    return fe::Plain("upload completed but file_token was empty (raw response: " +
                     quoted_body(final_answer->raw) + ")");
  }
  // Name, size and content type repeat the caller's input; only the token and the URL come from
  // the service.
  return UploadResult{final_answer->file_token, final_answer->file_url, input.Filename,
                      input.FileSize, input.ContentType};
}

jv::Value ToJson(const UploadResult& r) {
  jv::Object o = jv::Object::Record();
  o.set("file_token", r.file_token);
  o.set("file_url", r.file_url);
  o.set("name", r.name);
  o.set("size", jv::Value::Int(r.size));
  o.set("mime_type", r.mime_type);
  return o;
}

}  // namespace vossel::product::attachment
