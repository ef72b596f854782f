// The local service stand-in: its tool list and its answers.
#include "service/test_service.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/auth/oauth.hpp"

namespace vossel::testing {
namespace {

namespace jv = framework::jsonvalue;

// One-line JSON with HTML escaping off. The tool list, tool payloads, HTTP replies and the logged
// call arguments all pass through here, so a change to these options alters what clients receive
// and what calls() reports.
std::string compact(const jv::Value& v) {
  return jv::Write(v, {.escape_html = false, .indent = "", .prefix = ""});
}

// One row of a tool's parameter table. The pointers are not owned; the tables in this file fill
// them with string literals.
struct Param {
  const char* name;
  const char* type;
  bool required;
  // Element type for an array parameter. When it is empty, tool() leaves the "items" key out of
  // the schema.
  const char* items = "";
};

// Builds one entry of the tools/list answer. Each parameter becomes a property of an object
// schema, and those marked required are also named in the "required" array, which is present even
// when it has no entries. The metadata block depends on resource alone, so a caller that passes a
// resource passes a method with it.
jv::Value tool(const std::string& name, const std::string& description,
               const std::vector<Param>& params, const char* resource = nullptr,
               const char* method = nullptr) {
  jv::Object props;
  jv::Array required;
  for (const Param& p : params) {
    jv::Object prop;
    prop.set("type", p.type);
    prop.set("description", std::string("The ") + p.name);
    if (*p.items) {
      jv::Object items;
      items.set("type", p.items);
      prop.set("items", std::move(items));
    }
    props.set(p.name, std::move(prop));
    if (p.required) required.emplace_back(p.name);
  }
  jv::Object schema;
  schema.set("type", "object");
  schema.set("properties", std::move(props));
  schema.set("required", std::move(required));
  jv::Object def;
  def.set("name", name);
  def.set("description", description);
  def.set("inputSchema", std::move(schema));
  if (resource) {
    jv::Object meta;
    meta.set("resource", resource);
    meta.set("method", method);
    def.set("metadata", std::move(meta));
  }
  return def;
}

// The tools of the mapping table with the parameters their commands take.
void add_known_tools(jv::Array& tools) {
  // Parameters that several tools share, so their type and required flag stay the same across
  // those schemas.
  const Param project{"project_key", "string", true};
  const Param item{"work_item_id", "integer", true};
  const Param page_size{"page_size", "integer", false};
  tools.push_back(tool("create_workitem", "Create a work item",
                       {project, {"work_item_type_key", "string", true}, {"name", "string", true},
                        {"field_value_pairs", "array", false, "object"}}));
  tools.push_back(tool("get_workitem_brief", "Get a work item",
                       {project, item, {"fields", "array", false, "string"}}));
  tools.push_back(tool("update_field", "Update fields", {project, item}));
  tools.push_back(tool("search_by_mql", "Query by MQL",
                       {project, {"mql", "string", true}, page_size, {"page_num", "integer", false}}));
  tools.push_back(tool("list_todo", "List my work",
                       {{"action", "string", true}, {"page_num", "integer", false},
                        {"asset_key", "string", false}}));
  tools.push_back(tool("list_project_team", "List teams",
                       {project, {"page_token", "string", false}, page_size}));
  tools.push_back(tool("search_user_info", "Find users",
                       {{"user_keys", "array", false, "string"}, {"query", "string", false}}));
  tools.push_back(tool("list_schedule", "Schedules",
                       {project, {"user_keys", "array", true, "string"},
                        {"start_time", "integer", true}, {"end_time", "integer", true},
                        {"work_item_ids", "array", false, "integer"}, {"ratio", "number", false}}));
  const char* const plain[] = {
      "update_node", "update_node_subtask", "transition_node", "transition_state", "add_comment",
      "get_node_detail", "list_workitem_comments", "list_workitem_relations",
      "list_related_workitem", "get_workitem_man_hour_records", "get_workitem_op_record",
      "get_transitable_states", "get_transition_required", "list_workitem_types",
      "get_workitem_field_meta", "list_workitem_field_config", "list_workitem_role_config",
      "list_node_field_config", "create_fixed_view", "get_view_detail", "update_fixed_view",
      "search_view_by_title", "list_multi_project_view_workitems", "get_chart_detail",
      "list_charts", "list_team_members", "search_project_info", "upload_file",
      "get_download_url", "list_deliverables", "create_resource_work_item",
      "get_resource_work_item_type_conf", "list_wbs_draft_rows", "list_wbs_instance_rows",
      "edit_wbs_draft", "create_wbs_draft", "publish_wbs_draft", "reset_wbs_draft",
      "get_wbs_draft_operation_progress", "list_element_template"};
  // These tools share one plain schema, a required project_key and an optional page_size, and
  // their name doubles as their description.
  for (const char* name : plain) tools.push_back(tool(name, name, {project, page_size}));
}

// Tools that only their metadata places: verbs on objects across the domains.
void add_metadata_tools(jv::Array& tools) {
  const char* const domains[] = {"workitem", "workflow", "subtask", "comment",  "workhour",
                                 "relation", "mywork",   "view",    "chart",    "team",
                                 "project",  "deliverable", "wbs",  "resource", "attachment"};
  const char* const verbs[] = {"export", "import", "archive", "restore", "watch", "unwatch"};
  const char* const objects[] = {"report", "template", "snapshot", "label", "summary"};
  // 15 domains, 6 verbs and 5 objects give 450 tools, which makes the list long as well as varied.
  // Adding one domain adds 30 more.
  for (const char* d : domains)
    for (const char* v : verbs)
      for (const char* o : objects) {
        // For workitem, export and report the method is "export-report" with a hyphen, while the
        // tool name is "workitem_export_report" with underscores.
        std::string method = std::string(v) + "-" + o;
        std::string name = std::string(d) + "_" + v + "_" + o;
        // Named strings of the loop body keep the c_str() pointers valid for the whole tool() call
        // below.
        std::string resource = d, m = method;
        // The description carries terminal escape sequences for bold and reset, so a client that
        // prints it unchanged passes them to the terminal.
        tools.push_back(tool(name, std::string("\x1b[1m") + v + " " + o + "\x1b[0m of a " + d,
                             {{"project_key", "string", true}, {"page_size", "integer", false}},
                             resource.c_str(), m.c_str()));
      }
  // Tools the program refuses: no mapping, a reserved word, a parameter that is a root flag.
  tools.push_back(tool("mystery_tool", "No mapping", {}));
  tools.push_back(tool("config_hijack", "Reserved", {}, "config", "set"));
  tools.push_back(tool("workitem_dry", "Bad flag", {{"dry_run", "boolean", false}}, "workitem",
                       "dry"));
}

// Wraps a payload as a tool result with two text entries: a log line first, the payload second. A
// reader that takes only the first entry gets the log id, not the data.
jv::Value text_result(const jv::Value& data, bool is_error = false) {
  jv::Array content;
  jv::Object log;
  log.set("type", "text");
  log.set("text", "log_id: 20261215-test-logid");
  content.push_back(std::move(log));
  jv::Object body;
  body.set("type", "text");
  // A string payload goes out as it is, without JSON quotes; anything else is serialized, so the
  // client has to parse JSON out of the text field.
  body.set("text", data.is_string() ? *data.string_if() : compact(data));
  content.push_back(std::move(body));
  jv::Object result;
  result.set("content", std::move(content));
  // isError is set only on failure; a successful result has no such key rather than a false one.
  if (is_error) result.set("isError", true);
  return result;
}

// Two fixed users, u1 and u2, returned as a bare array with no wrapping object or paging fields.
// The request's arguments play no part in the answer.
jv::Value user_records() {
  jv::Array users;
  for (int i = 0; i < 2; ++i) {
    jv::Object u;
    u.set("user_key", "u" + std::to_string(i + 1));
    u.set("name_cn", i ? "李四" : "张三");
    u.set("name_en", i ? "Li Si" : "Zhang San");
    u.set("email", i ? "li@example.com" : "zhang@example.com");
    u.set("avatar_url", "https://example.com/a.png");
    u.set("department", "R&D");
    users.push_back(std::move(u));
  }
  return users;
}

// Three pages of two teams, linked by page_token. Page 1 holds ids 10 and 11 and points to "p2",
// page 2 holds 20 and 21 and points to "p3", and page 3 holds 30 and 31.
jv::Value team_page(const jv::Object& args) {
  const jv::Value* token = args.find("page_token");
  std::string t = token && token->is_string() ? *token->string_if() : "";
  // A missing, non-string or unrecognized token gives page 1 rather than an error.
  int page = t == "p2" ? 2 : t == "p3" ? 3 : 1;
  jv::Array list;
  for (int i = 0; i < 2; ++i) {
    jv::Object team;
    team.set("id", jv::Value::Int(page * 10 + i));
    team.set("name", "Team " + std::to_string(page) + "-" + std::to_string(i));
    team.set("member_count", jv::Value::Int(3 + i));
    list.push_back(std::move(team));
  }
  jv::Object out;
  out.set("list", std::move(list));
  // The last page omits the token altogether; its absence is how a client knows to stop.
  if (page < 3) out.set("next_page_token", "p" + std::to_string(page + 1));
  return out;
}

// Pages by number instead of by token: 45 tasks, 20 to a page. A missing or non-numeric page_num
// means page 1.
jv::Value todo_page(const jv::Object& args) {
  const jv::Value* num = args.find("page_num");
  std::int64_t page = 1;
  if (num && num->is_number()) page = jv::Int64(num->number_if()->text).value();
  constexpr int kTotal = 45, kPer = 20;
  jv::Array list;
  // Page 1 covers tasks 0 to 19, page 2 covers 20 to 39, and page 3 is cut by the total to 40 to
  // 44. Page 4 would start at 60, past the total, so its list is empty.
  for (int i = (int(page) - 1) * kPer; i < std::min<int>(kTotal, int(page) * kPer); ++i) {
    jv::Object w;
    w.set("work_item_id", jv::Value::Int(1000 + i));
    w.set("name", "Task " + std::to_string(i));
    w.set("status", i % 2 ? "done" : "open");
    list.push_back(std::move(w));
  }
  jv::Object pagination;
  // Page 2 gives 40 < 45, so there is more; page 3 gives 60 < 45, which is false.
  pagination.set("has_more", page * kPer < kTotal);
  pagination.set("total", jv::Value::Int(kTotal));
  jv::Object out;
  out.set("list", std::move(list));
  out.set("pagination", std::move(pagination));
  return out;
}

}  // namespace

// Built once on first use; the language makes that initialization thread-safe, so concurrent
// requests may call it. The string is never deleted, so the returned reference stays valid until
// the process ends.
const std::string& TestService::tools_json() {
  static const std::string* text = [] {
    jv::Array tools;
    add_known_tools(tools);
    add_metadata_tools(tools);
    return new std::string(compact(tools));
  }();
  return *text;
}

// Counts by parsing the served text, so the number follows the list without a separate constant.
// Each call parses the whole list again.
size_t TestService::tool_count() { return jv::Parse(tools_json())->array_if()->size(); }

// What an authorization code was issued for: the PKCE challenge, the client and the redirect.
struct OAuthGrant {
  // Compared at the token endpoint with the challenge computed from the client's code_verifier.
  std::string challenge;
  std::string client_id;
  std::string redirect_uri;
};

// State shared between the server's request handlers and the thread that owns the TestService. mu
// guards stopped, calls, api, storage, lists, grants and issued_codes. token and port are set in
// the constructor before the serving thread starts and only read afterwards, so they need no lock.
struct TestService::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread serving;
  int port = 0;
  std::string token;
  mutable std::mutex mu;
  std::condition_variable stopped_cv;
  // Remembers the stop, so a wait() that begins after stop() returns at once instead of missing
  // the notification.
  bool stopped = false;
  std::vector<ServiceCall> calls;
  std::vector<APIRequest> api;
  std::string storage;
  int lists = 0;
  std::map<std::string, OAuthGrant> grants;  // authorization code -> what it was issued for
  // Only ever goes up, so a code that has been spent and erased from grants is not handed out a
  // second time.
  int issued_codes = 0;

  // Answers of batch and attachment tools; false for every other call.
  bool answer_transfer_tool(const std::string& tool, const jv::Object& args, jv::Object& reply,
                            httplib::Response& res) {
    // Work item 401 makes the service answer HTTP 401 although the bearer token was right, so a
    // client's handling of a rejected login can be exercised in the middle of a session. reply
    // stays without a result here, and handle() returns without sending it.
    const jv::Value* item = args.find("work_item_id");
    if (tool == "get_workitem_brief" && item && item->is_number() &&
        item->number_if()->text == "401") {
      res.status = 401;
      return true;
    }
    std::string base;
    {
      // Copies the base under the lock because set_storage_url() may replace it from another
      // thread; the plan is then built without holding the lock.
      std::lock_guard lock(mu);
      base = storage;
    }
    jv::Object plan;
    if (tool == "upload_file") {
      // The reply only tells the client where to send the file and with which sign; the transfer
      // itself goes to the storage base URL.
      plan.set("sign", "upload-sign");
      plan.set("upload_url", base + "/upload");
      plan.set("is_multipart", false);
    } else if (tool == "get_download_url") {
      // A missing or non-string file_url still gets a plan, with a URL that ends at "/files/".
      const jv::Value* file = args.find("file_url");
      plan.set("sign", "download-sign");
      plan.set("download_url",
               base + "/files/" + (file && file->string_if() ? *file->string_if() : ""));
    } else {
      return false;
    }
    reply.set("result", text_result(plan));
    return true;
  }

  // Serves the three plain HTTP API routes, told apart by path. They use the same bearer token as
  // the tool endpoint but answer with a code and data envelope instead of JSON-RPC.
  void handle_api(const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    {
      std::lock_guard lock(mu);
      // Recorded before the token check, so api_requests() also shows requests that are then
      // refused with 401.
      api.push_back(
          {req.method, req.path, req.body, auth, req.get_header_value("Idempotency-Key")});
    }
    res.set_header("X-Zq-Logid", "api-logid-1");
    if (auth != "Bearer " + token) {
      res.status = 401;
      return;
    }
    jv::Object data;
    if (req.path == "/goapi/v5/vosselcli/config") {
      jv::Object limits;
      limits.set("max_query_bytes", jv::Value::Int(4096));
      limits.set("max_related_context_items", jv::Value::Int(5));
      jv::Object availability;
      availability.set("available", true);
      availability.set("mode", "ask");
      availability.set("limits", std::move(limits));
      data.set("handoff_suggestion", std::move(availability));
    } else if (req.path == "/goapi/v5/vosselcli/handoff/link") {
      auto body = jv::Parse(req.body);
      const jv::Value* query = body ? body->find("user_query") : nullptr;
      // Only the exact query "reject" is turned down. A body that does not parse, or one without a
      // string user_query, counts as accepted.
      bool reject = query && query->string_if() && *query->string_if() == "reject";
      data.set("available", !reject);
      if (reject) {
        data.set("reject_code", "USER_DISABLED");
      } else {
        data.set("url", "https://links.example.net:9443/h/abc?x=1#frag");
        data.set("expires_at", jv::Value::Int(1800000000000));
      }
    } else {
      // Reached by the preference route, the only other path bound to this handler. The request
      // body is not examined, only recorded.
      data.set("success", true);
    }
    jv::Object envelope;
    // Code 0 is sent even when a handoff is rejected; the client has to look at data.available and
    // reject_code.
    envelope.set("code", jv::Value::Int(0));
    envelope.set("data", std::move(data));
    res.set_content(compact(envelope), "application/json");
  }

  // The JSON-RPC endpoint. It checks the token, picks the method, fills either "result" or "error"
  // in reply, and sends it at the end. Requests refused for their token leave no trace in calls()
  // or list_requests().
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    if (auth != "Bearer " + token) {
      res.status = 401;
      res.set_content("{\"error\":\"unauthorized\"}", "application/json");
      return;
    }
    auto body = jv::Parse(req.body);
    // A body that does not parse leaves method and id null, so the request ends in the "method not
    // found" branch instead of failing separately.
    const jv::Value* method = body ? body->find("method") : nullptr;
    const jv::Value* id = body ? body->find("id") : nullptr;
    jv::Object reply;
    reply.set("jsonrpc", "2.0");
    reply.set("id", id ? *id : jv::Value());
    if (method && method->string_if() && *method->string_if() == "tools/list") {
      {
        std::lock_guard lock(mu);
        ++lists;
      }
      jv::Object result;
      // The cached text is parsed again for each request, which gives every reply its own tree to
      // move from.
      result.set("tools", *jv::Parse(tools_json()));
      reply.set("result", std::move(result));
    } else if (method && method->string_if() && *method->string_if() == "tools/call") {
      const jv::Value* params = body->find("params");
      const jv::Value* name = params ? params->find("name") : nullptr;
      const jv::Value* arguments = params ? params->find("arguments") : nullptr;
      std::string tool_name = name && name->string_if() ? *name->string_if() : "";
      // A missing or non-object "arguments" becomes an empty object, so the answer functions can
      // look up keys without checking for one.
      jv::Object args = arguments && arguments->object_if() ? *arguments->object_if() : jv::Object();
      {
        std::lock_guard lock(mu);
        // Recorded before any answer is chosen, so calls that end in 401 or in a tool error are
        // logged too. It also has to come before the echo branch, which moves args away.
        calls.push_back({tool_name, compact(args), auth});
      }
      // Points into args, so it must not be used once the echo branch has moved them.
      const jv::Value* item = args.find("work_item_id");
      // Comes first because it alone can end the request with a bare status. For work item 401 it
      // returns true with the status set, and the handler leaves without a JSON-RPC body.
      if (answer_transfer_tool(tool_name, args, reply, res)) {
        if (res.status == 401) return;
      } else if (tool_name == "search_user_info") {
        reply.set("result", text_result(user_records()));
      } else if (tool_name == "list_project_team") {
        reply.set("result", text_result(team_page(args)));
      } else if (tool_name == "list_todo") {
        reply.set("result", text_result(todo_page(args)));
      } else if (tool_name == "get_workitem_brief" && item && item->is_number() &&
                 item->number_if()->text == "404") {
        // Work item 404 fails at the tool level: the JSON-RPC reply still has a "result", and the
        // failure shows only in its isError flag and text.
        reply.set("result", text_result(jv::Value("get_workitem_brief failed: work item not found"),
                                        true));
      } else {
        // Any other tool name, even one absent from the tool list, is answered with its own name
        // and arguments, so a test can see exactly what the client sent.
        jv::Object echo;
        echo.set("tool", tool_name);
        echo.set("arguments", std::move(args));
        reply.set("result", text_result(echo));
      }
    } else {
      jv::Object error;
      // The JSON-RPC 2.0 code for an unknown method.
      error.set("code", jv::Value::Int(-32601));
      error.set("message", "method not found");
      reply.set("error", std::move(error));
    }
    res.set_content(compact(reply), "application/json");
  }
};

// Sets the token, registers every route, binds the port, and only then starts the serving thread,
// so no request can meet a half-built service. The route handlers capture this or a reference to
// the Impl, so both must stay where they are while the server runs.
TestService::TestService(const std::string& cert_file, const std::string& key_file,
                         std::string token, int port)
    : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  impl_->server = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
  // Header and body are written apart: without TCP_NODELAY the body waits out the client's
  // delayed acknowledgement, 40 ms per request.
  impl_->server->set_tcp_nodelay(true);
  impl_->server->Post("/mcp_server/v1", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  });
  auto api = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle_api(req, res);
  };
  impl_->server->Get("/goapi/v5/vosselcli/config", api);
  impl_->server->Post("/goapi/v5/vosselcli/handoff/link", api);
  impl_->server->Post("/goapi/v5/vosselcli/preference", api);
  add_oauth_routes(*impl_);
  if (port > 0) {
    // A fixed port that cannot be bound is stored as -1; callers detect the failure through port()
    // <= 0, since the constructor does not report it in any other way.
    impl_->port = impl_->server->bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  }
  impl_->serving = std::thread([this] { impl_->server->listen_after_bind(); });
  // Holds the constructor until the server is running, so a caller may connect as soon as it has
  // the object. After a failed bind the port is not positive and the wait is skipped, as the
  // server would never come up.
  while (impl_->port > 0 && !impl_->server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: listen_after_bind() returns only once the server stops, so joining first
// would block for good. The join also keeps the Impl alive until the serving thread has finished
// with it.
TestService::~TestService() {
  stop();
  if (impl_->serving.joinable()) impl_->serving.join();
}

std::string TestService::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
int TestService::port() const { return impl_->port; }

// Returns a copy taken under the lock, so the caller can go through it while further requests are
// being recorded. A later call is needed to see newer entries.
std::vector<ServiceCall> TestService::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

std::vector<APIRequest> TestService::api_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->api;
}

// Paths such as "/upload" are appended directly, so the base should come without a trailing slash.
// It affects plans made from now on, not those already sent.
void TestService::set_storage_url(std::string base) {
  std::lock_guard lock(impl_->mu);
  impl_->storage = std::move(base);
}

// Counts tools/list requests that passed the token check, which lets a test tell whether a client
// fetched the list again or used a cached one.
int TestService::list_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lists;
}

// Blocks until stop() has been called; the predicate also covers spurious wakeups.
void TestService::wait() {
  std::unique_lock lock(impl_->mu);
  impl_->stopped_cv.wait(lock, [this] { return impl_->stopped; });
}

// May be called more than once, as happens when the destructor follows an explicit stop. The
// server is stopped before mu is taken, so handlers that need the lock are not held up by this
// call.
void TestService::stop() {
  impl_->server->stop();
  std::lock_guard lock(impl_->mu);
  impl_->stopped = true;
  impl_->stopped_cv.notify_all();
}

}  // namespace vossel::testing

// ---- OAuth authorization server ----------------------------------------------------------------
//
// Discovery metadata, client registration, the authorization endpoint (it approves at once and
// redirects to the client's redirect URI with a code and the state), the device authorization
// endpoint, and the token endpoint for the authorization-code grant (with the PKCE S256 check),
// the device-code grant and the refresh grant. Every token it issues is the service's own, so
// a login makes the tool calls work. The device code "svc-device" is approved,
// "svc-pending" still waits; any other device code has expired.
namespace vossel::testing {
namespace {

void json_reply(httplib::Response& res, int status, const jv::Value& body) {
  res.status = status;
  res.set_content(compact(body), "application/json");
}

// Every OAuth error goes out with status 400, invalid_client included; clients tell the cases
// apart by the "error" string.
void oauth_error(httplib::Response& res, const char* error) {
  jv::Object body;
  body.set("error", error);
  json_reply(res, 400, body);
}

}  // namespace

void TestService::add_oauth_routes(Impl& impl) {
  // A function rather than a string, because the routes are registered before the port is bound.
  // It reads impl.port when a request arrives, by which time the real number is there.
  auto base = [&impl] { return "https://127.0.0.1:" + std::to_string(impl.port); };
  impl.server->Get("/.well-known/oauth-authorization-server",
                   [base](const httplib::Request&, httplib::Response& res) {
                     jv::Object meta;
                     meta.set("issuer", base());
                     meta.set("authorization_endpoint", base() + "/authorize");
                     meta.set("token_endpoint", base() + "/token");
                     meta.set("registration_endpoint", base() + "/register");
                     meta.set("device_authorization_endpoint", base() + "/device");
                     json_reply(res, 200, meta);
                   });
  impl.server->Post("/register", [](const httplib::Request&, httplib::Response& res) {
    jv::Object client;
    // Every registration receives the same client id, whatever the request contains, and nothing
    // is stored.
    client.set("client_id", kOAuthClientID);
    json_reply(res, 201, client);
  });
  impl.server->Get("/authorize", [&impl](const httplib::Request& req, httplib::Response& res) {
    const std::string redirect = req.get_param_value("redirect_uri");
    // Bad requests are answered directly with 400 and not by redirect. Only the S256 challenge
    // method is accepted, and no code is issued on this path.
    if (req.get_param_value("response_type") != "code" ||
        req.get_param_value("code_challenge_method") != "S256" || redirect.empty()) {
      oauth_error(res, "invalid_request");
      return;
    }
    std::string code;
    {
      std::lock_guard lock(impl.mu);
      // The counter and the grant change under one lock, so parallel requests get distinct codes:
      // the first is "svc-code-1", the next "svc-code-2".
      code = "svc-code-" + std::to_string(++impl.issued_codes);
      impl.grants[code] = {req.get_param_value("code_challenge"), req.get_param_value("client_id"),
                           redirect};
    }
    res.status = 302;
    res.set_header("Location",
                   redirect + "?code=" + code + "&state=" +
                       httplib::detail::encode_query_param(req.get_param_value("state")));
  });
  impl.server->Post("/device", [base](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("client_id") != kOAuthClientID) {
      oauth_error(res, "invalid_client");
      return;
    }
    jv::Object device;
    // This code is already approved, so the client's first poll of the token endpoint succeeds
    // without anyone visiting the verification page.
    device.set("device_code", kApprovedDeviceCode);
    device.set("user_code", "WDJB-MJHT");
    device.set("verification_uri", base() + "/verify");
    device.set("verification_uri_complete", base() + "/verify?user_code=WDJB-MJHT");
    device.set("expires_in", jv::Value::Int(600));
    device.set("interval", jv::Value::Int(1));
    json_reply(res, 200, device);
  });
  // Each branch either returns an error or falls through to the shared token reply at the end, so
  // a new grant type must refuse its bad requests before that point.
  impl.server->Post("/token", [&impl](const httplib::Request& req, httplib::Response& res) {
    const std::string grant = req.get_param_value("grant_type");
    if (grant == "authorization_code") {
      OAuthGrant issued;
      {
        // Lookup, copy and erase happen under one lock, so of two simultaneous exchanges of the
        // same code only one finds it.
        std::lock_guard lock(impl.mu);
        auto it = impl.grants.find(req.get_param_value("code"));
        if (it == impl.grants.end()) return oauth_error(res, "invalid_grant");
        issued = it->second;
        impl.grants.erase(it);  // a code is good for one exchange
      }
      // The verifier is hashed and compared with the stored challenge, and the client and redirect
      // must equal those given to /authorize. The grant is already erased by now, so a failed
      // check uses up the code and the client has to authorize again.
      if (product::auth::GenerateCodeChallenge(req.get_param_value("code_verifier")) !=
              issued.challenge ||
          req.get_param_value("client_id") != issued.client_id ||
          req.get_param_value("redirect_uri") != issued.redirect_uri)
        return oauth_error(res, "invalid_grant");
    } else if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
      const std::string device = req.get_param_value("device_code");
      // Tested before the client id, so the pending code gets authorization_pending whichever
      // client asks, and goes on doing so at every poll.
      if (device == kPendingDeviceCode) return oauth_error(res, "authorization_pending");
      // A wrong client id gets the same expired_token answer as an unknown device code.
      if (device != kApprovedDeviceCode || req.get_param_value("client_id") != kOAuthClientID)
        return oauth_error(res, "expired_token");
    } else if (grant != "refresh_token") {
      return oauth_error(res, "unsupported_grant_type");
    } else if (req.get_param_value("refresh_token") != kIssuedRefreshToken) {
      return oauth_error(res, "invalid_grant");  // only the refresh token it issued
    }
    jv::Object token;
    // The very token that handle() and handle_api() compare against, so it works at once. Every
    // login and refresh returns this same value, and expires_in is only reported: nothing here
    // makes the token lapse.
    token.set("access_token", impl.token);
    token.set("refresh_token", kIssuedRefreshToken);
    token.set("token_type", "Bearer");
    token.set("expires_in", jv::Value::Int(3600));
    json_reply(res, 200, token);
  });
}

}  // namespace vossel::testing
