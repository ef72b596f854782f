// Attachment transfers between the local disk and the service's object storage. A preprocess
// step asks the service for a plan through an MCP tool call (a signed storage URL, a signature
// and the part layout); an execute step moves the bytes with plain HTTP requests that carry the
// signature in `X-Dulvey-File-Sign` and no credential.
//
// Storage URLs come from the service's answers, so only https URLs are requested: no other
// scheme reaches the HTTP layer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"
#include "net/client.hpp"

namespace vossel::product::attachment {

using framework::errors::ErrorPtr;
using framework::errors::Result;

inline constexpr const char* kSignHeader = "X-Dulvey-File-Sign";
inline constexpr const char* kPartPlaceholder = ":part_number";

/// The decoded tool result.
struct MCPResponse {
  framework::jsonvalue::Value Data;
};
using MCPResponsePtr = std::shared_ptr<const MCPResponse>;

/// Calls one service tool; the product adapts the MCP client to it.
class MCPClient {
 public:
  virtual ~MCPClient() = default;
  /// The result (possibly none) or an error.
  [[nodiscard]] virtual Result<MCPResponsePtr> CallTool(
      const net::ContextPtr& ctx, const std::string& name,
      const framework::jsonvalue::Object& arguments) const = 0;
};

/// Sends one HTTP request.
class HTTPDoer {
 public:
  virtual ~HTTPDoer() = default;
  [[nodiscard]] virtual net::RoundTripResult Do(const net::RequestPtr& request) const = 0;
};

/// The run's HTTP client as a doer.
class ClientDoer final : public HTTPDoer {
 public:
  explicit ClientDoer(net::ClientPtr client) : client_(std::move(client)) {}
  net::RoundTripResult Do(const net::RequestPtr& request) const override {
    return (client_ ? client_ : net::default_client())->send(request);
  }

 private:
  net::ClientPtr client_;
};

struct ChunkInfo {
  std::int32_t PartIndex = 0;
  std::int64_t StartByte = 0;
  std::int64_t EndByte = 0;
};

struct MultipartInfo {
  std::int32_t PartCount = 0;
  std::int64_t PartSize = 0;
  std::vector<ChunkInfo> Need;
};

/// `url` with every placeholder replaced by the part's decimal index.
[[nodiscard]] std::string PartURL(const std::string& url, std::int32_t index);

/// A request for a storage URL: refused unless the URL is https.
[[nodiscard]] Result<net::RequestPtr> NewStorageRequest(const net::ContextPtr& ctx,
                                                        const std::string& method,
                                                        const std::string& url, net::BodyPtr body);

// ---- Download ------------------------------------------------------------------------------

struct DownloadInput {
  std::string ProjectKey;
  std::string WorkItemID;
  std::string FileURL;
  std::string Output;
  bool Overwrite = false;
  std::map<std::string, std::string> Headers;
};

struct DownloadPreprocess {
  std::string DownloadURL;
  std::string Sign;
  bool IsMultipart = false;
  std::optional<MultipartInfo> Multipart;
};

struct DownloadResult {
  std::string path;
  std::int64_t size = 0;
  std::string name;
  std::string mime_type;
};

/// The sentinels of the two signature failures.
[[nodiscard]] const ErrorPtr& ErrFileSignMissing();
[[nodiscard]] const ErrorPtr& ErrFileSignMismatch();

struct DownloadPlan {
  MCPResponsePtr response;
  DownloadPreprocess plan;
};
/// Asks the tool (empty name: "get_download_url") for the download plan. On a plan that cannot
/// be read the error comes with the tool's response in `response_out`.
[[nodiscard]] Result<DownloadPlan> PreprocessDownload(const net::ContextPtr& ctx,
                                                      const MCPClient& client,
                                                      const std::string& tool_name,
                                                      const DownloadInput& input,
                                                      MCPResponsePtr* response_out = nullptr);

/// Fetches every part into "<output>.partial", checks each part's signature, and moves the file
/// onto the output path only when all arrived. Any failure leaves no partial file behind and
/// the output path as it was.
[[nodiscard]] Result<DownloadResult> ExecuteDownload(const net::ContextPtr& ctx,
                                                     const HTTPDoer& doer,
                                                     const DownloadPreprocess* plan,
                                                     const DownloadInput& input);

/// The JSON record of a result (`name`, `mime_type` left out when empty).
[[nodiscard]] framework::jsonvalue::Value ToJson(const DownloadResult& result);

/// The `filename` parameter of a Content-Disposition value (RFC 2183 with RFC 2231 extended
/// and continued parameters); empty when absent or unparsable.
[[nodiscard]] std::string FilenameFromHeader(const std::string& value);

/// The signature check of one part answer.
[[nodiscard]] ErrorPtr VerifySign(const std::string& response_value, const std::string& requested);

}  // namespace vossel::product::attachment

namespace vossel::product::attachment {

// ---- Upload --------------------------------------------------------------------------------

/// A readable, seekable source of the file's bytes, owned by the caller.
class FileSource {
 public:
  virtual ~FileSource() = default;
  /// Moves to `offset` from the start.
  [[nodiscard]] virtual ErrorPtr Seek(std::int64_t offset) = 0;
  /// Reads up to `n` bytes; 0 with no error is the end of the file.
  [[nodiscard]] virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

/// A file descriptor as a source; the descriptor stays the caller's.
class FdFileSource final : public FileSource {
 public:
  explicit FdFileSource(int fd) : fd_(fd) {}
  ErrorPtr Seek(std::int64_t offset) override;
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  int fd_;
};

struct UploadInput {
  int ResourceType = 0;
  std::string ProjectKey;
  std::string WorkItemID;
  std::string WorkItemType;
  std::string FieldKey;
  FileSource* File = nullptr;
  std::int64_t FileSize = 0;
  std::string Filename;
  std::string ContentType;
};

struct UploadPreprocess {
  std::string Sign;
  std::string UploadURL;
  bool IsMultipart = false;
  std::optional<MultipartInfo> Multipart;
};

struct UploadResult {
  std::string file_token;
  std::string file_url;
  std::string name;
  std::int64_t size = 0;
  std::string mime_type;
};

/// Answers to one part are small JSON objects; this bounds what a server can make us hold.
inline constexpr size_t kUploadAnswerLimit = 1048576;

[[nodiscard]] ErrorPtr ValidateResourceType(int resource_type);

struct UploadPlan {
  MCPResponsePtr response;
  UploadPreprocess plan;
};
/// Asks the tool (empty name: "upload_file") for the upload plan.
[[nodiscard]] Result<UploadPlan> PreprocessUpload(const net::ContextPtr& ctx,
                                                  const MCPClient& client,
                                                  const std::string& tool_name,
                                                  const UploadInput& input,
                                                  MCPResponsePtr* response_out = nullptr);

/// Sends the file in one request or in the parts the plan still needs; gives the file token.
[[nodiscard]] Result<UploadResult> ExecuteUpload(const net::ContextPtr& ctx, const HTTPDoer& doer,
                                                 const UploadPreprocess* plan,
                                                 const UploadInput& input);

[[nodiscard]] framework::jsonvalue::Value ToJson(const UploadResult& result);

/// The MIME type of a path by its extension; "application/octet-stream" when none is known.
[[nodiscard]] std::string DefaultContentType(const std::string& path);

}  // namespace vossel::product::attachment
