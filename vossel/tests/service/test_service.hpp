// A local stand-in for the service: an HTTPS server on 127.0.0.1 that speaks the service's MCP
// dialect (JSON-RPC `tools/list` and `tools/call` at /mcp_server/v1) with a realistic tool list
// of several hundred tools across the domains of the mapping table, and answers tool calls:
//
//   - `search_user_info`: a list of user records;
//   - `list_project_team`: teams in three pages joined by `next_page_token`;
//   - `list_todo`: 45 work items, 20 a page, by `page_num` with `pagination.has_more`;
//   - `get_workitem_brief` with work_item_id 404: a tool error naming the tool;
//   - any other tool: {"tool": <name>, "arguments": <arguments>}.
//
// Every call answer carries a log-id line. Requests without the expected bearer token get 401.
//
// Batch and attachment answers: `get_workitem_brief` with work_item_id 401 answers HTTP 401;
// `upload_file` and `get_download_url` give plans that point at the storage base URL set with
// `set_storage_url` (another server of the test).
//
// The CLI-API under /goapi/v5/vosselcli: `config` (available, mode "ask"), `handoff/link`
// (rejected with USER_DISABLED for the query "reject", else a link on another host) and
// `preference`; every answer carries the `X-Zq-Logid` header.
//
// It is also the OAuth authorization server of its host (discovery, registration, the browser
// and device-code grants), issuing its own token.
// Used by the tests in-process and, as `vossel-test-service`, by the demo.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vossel::testing {

struct ServiceCall {
  std::string tool;
  std::string arguments;  // the JSON text of the call's arguments, compact, keys sorted
  std::string authorization;
};

/// One request to the CLI-API.
struct APIRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string authorization;
  std::string idempotency_key;
};

/// The OAuth stand-in's registered client and its device codes: approved, and still pending.
inline constexpr const char* kOAuthClientID = "svc-client";
inline constexpr const char* kApprovedDeviceCode = "svc-device";
inline constexpr const char* kPendingDeviceCode = "svc-pending";
/// The refresh token every grant issues; the refresh grant accepts no other.
inline constexpr const char* kIssuedRefreshToken = "svc-refresh";

class TestService {
 public:
  /// Serves on a free port (or `port`) of 127.0.0.1 with the PEM certificate and key given.
  TestService(const std::string& cert_file, const std::string& key_file, std::string token,
              int port = 0);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  /// "127.0.0.1:<port>", the form VOSSEL_HOST takes.
  std::string host() const;
  int port() const;
  /// The tool calls received so far, in order.
  std::vector<ServiceCall> calls() const;
  /// The CLI-API requests received so far, in order.
  std::vector<APIRequest> api_requests() const;
  /// Where the attachment plans send transfers ("https://127.0.0.1:<port>").
  void set_storage_url(std::string base);
  /// How many `tools/list` requests came.
  int list_requests() const;
  /// Blocks until `stop` is called from another thread.
  void wait();
  void stop();

  /// The tool list as `tools/list` returns it (the JSON text of its `tools` array).
  static const std::string& tools_json();
  /// How many tools the list holds.
  static size_t tool_count();

 private:
  struct Impl;
  static void add_oauth_routes(Impl& impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vossel::testing
