// Command runtimes and MCP tool execution.
#include "product/commands/runtime.hpp"

#include <algorithm>
#include <any>
#include <chrono>
#include <iostream>

#include "framework/errors/quote.hpp"
#include "framework/registry/tree.hpp"
#include "product/commands/attachment_shortcut.hpp"
#include "product/commands/batch.hpp"
#include "product/commands/paginate.hpp"
#include "product/dynamic/mapping.hpp"
#include "product/dynamic/params.hpp"
#include "product/dynamic/registry_setup.hpp"

namespace vossel::product::commands {
namespace {

namespace fe = framework::errors;
namespace pe = product::errors;
namespace jv = framework::jsonvalue;
namespace reg = framework::registry;

constexpr const char* kMyWorkSuggestion =
    "The backend could not resolve My Work action context. Try:\n  1. Refresh command metadata: "
    "vossel --refresh mywork todo --action this_week --page-num 1\n  2. Confirm the active "
    "host/profile: vossel auth status\n  3. If your account belongs to multiple workspaces, retry "
    "with the workspace key: vossel mywork todo --action this_week --page-num 1 --asset-key "
    "Asset_xxx";
constexpr const char* kDiscoverySuggestion =
    "Check Vossel server connectivity, then retry with `vossel --refresh <command>`. Local "
    "commands such as `vossel auth status`, `vossel config`, `vossel inspect`, `vossel "
    "completion`, and `vossel url` remain available.";
constexpr const char* kConfigSuggestion =
    "set the referenced environment variable, or run 'vossel config set' to update the profile";

constexpr const char* kLoginRequiredMessage = "authentication required";
constexpr const char* kLoginRequiredSuggestion = "vossel auth login";
constexpr const char* kEnvTokenRejectedMessage =
    "the token from VOSSEL_USER_ACCESS_TOKEN was rejected by the server";
constexpr const char* kEnvTokenRejectedSuggestion =
    "Rotate env var:         export VOSSEL_USER_ACCESS_TOKEN=<fresh-token>\n"
    "Switch to managed flow: unset VOSSEL_USER_ACCESS_TOKEN && vossel auth login";
constexpr const char* kConfigTokenRejectedMessage =
    "the token from config.json was rejected by the server";
constexpr const char* kConfigTokenRejectedSuggestion =
    "Rotate config value:    vossel config set user_access_token <fresh-token>\n"
    "Switch to managed flow: vossel config set user_access_token \"\" && vossel auth login";
constexpr const char* kStoredTokenRejectedMessage =
    "the stored login was rejected by the server; log in again";
// Ends in a colon and a space because loginRequiredCommandError appends the failure text directly.
const std::string kStoredTokenNotRefreshedMessage =
    "the stored login was rejected by the server and could not be refreshed: ";

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string lower(std::string text) { return reg::lowerName(text); }

}  // namespace

std::ostream& stderrOf(const PipelineContext* pc) {
  return pc && pc->Input && pc->Input->Stderr ? *pc->Input->Stderr : std::cerr;
}

// ---- resolver and steps ----

ResolverPtr NewCommandRuntimeResolver(RuntimePtr mcp, RuntimePtr cliapi) {
  // A runtime that is not filed here makes Resolve answer "is not configured" for commands of that
  // kind, instead of failing at start-up.
  auto resolver = std::make_shared<CommandRuntimeResolver>();
  if (mcp) resolver->runtimes[kExecutorMCP] = std::move(mcp);
  if (cliapi) resolver->runtimes[kExecutorCLIAPI] = std::move(cliapi);
  return resolver;
}

fe::Result<RuntimePtr> CommandRuntimeResolver::Resolve(const PipelineContext* pc) const {
  // An empty pointer without an error tells RuntimeStep that there is no command to run, which it
  // treats as success.
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return RuntimePtr();
  std::string kind = pc->Parsed->Node->Tag(dynamic::kTagExecutorKind);
  // Nodes without the tag run on the MCP runtime, so a node needs the tag just to choose another
  // one.
  if (kind.empty()) kind = kExecutorMCP;
  auto it = runtimes.find(kind);
  if (it == runtimes.end() || !it->second)
    return ErrorPtr(pe::NewClientError(pe::CodeClientMisconfigured,
                                       "command runtime " + fe::Quote(kind) + " is not configured"));
  return it->second;
}

std::string RuntimeStep::Name() const {
  switch (phase_) {
    case Phase::Validate: return "runtime_validate";
    case Phase::Session: return "runtime_session";
    default: return "runtime_executor";
  }
}

// Each phase resolves the runtime again from the parsed node instead of handing it on, so the
// node's executor tag has to stay the same from validation to execution for the phases to agree on
// one runtime.
ErrorPtr RuntimeStep::Execute(const framework::context::ContextPtr& ctx, PipelineContext* pc) {
  if (!Resolver) return nullptr;
  auto runtime = Resolver->Resolve(pc);
  if (!runtime) return runtime.error();
  if (!*runtime) return nullptr;
  switch (phase_) {
    case Phase::Validate: return (*runtime)->Validate(pc);
    case Phase::Session: return (*runtime)->PrepareSession(ctx, pc);
    default: return (*runtime)->Execute(ctx, pc);
  }
}

// ---- the MCP runtime ----

ErrorPtr MCPRuntime::Validate(PipelineContext* pc) {
  return CommandValidator ? CommandValidator(pc) : nullptr;
}

ErrorPtr MCPRuntime::PrepareSession(const framework::context::ContextPtr& ctx,
                                    PipelineContext* pc) {
  if (!pc) return nullptr;
  // With this flag set, the `mcp.` keys already in the output configuration are used as they are:
  // neither the session step nor the copy below runs, so nothing overwrites them.
  if (const bool* injected = configValue<bool>(*pc, kKeyInjected); injected && *injected)
    return nullptr;
  // Must come before the copy, since the session step writes the `session.` keys. If it fails, no
  // `mcp.` key is touched.
  if (Session) VOSSEL_RETURN_IF_ERROR(Session->Execute(ctx, pc));
  for (const char* key : kSessionKeys) {
    // For example, "session.host" is copied to "mcp.host". A key the session step did not write
    // leaves an existing `mcp.` value in place. "server_url" is not in the list, so
    // "mcp.server_url" has to be set elsewhere.
    auto it = pc->OutputConfig.find(std::string("session.") + key);
    if (it != pc->OutputConfig.end()) pc->OutputConfig[std::string("mcp.") + key] = it->second;
  }
  return nullptr;
}

ErrorPtr MCPRuntime::Execute(const framework::context::ContextPtr& ctx, PipelineContext* pc) {
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return nullptr;
  const reg::CommandNode& node = *pc->Parsed->Node;
  // Batch and attachment commands have their own executors and return here, so they reach neither
  // the single tool call nor the pagination after it.
  if (node.Tag(dynamic::kTagBatch).starts_with("1"))
    return BatchExecutorStep{Commands, {}}.Execute(ctx, pc);
  if (!node.Tag(dynamic::kTagAttachmentShortcut).empty())
    return AttachmentShortcutStep{}.Execute(ctx, pc);
  VOSSEL_RETURN_IF_ERROR(McpExecutorStep{Commands}.Execute(ctx, pc));
  // Pagination reads the result that the executor step stored in pc->Result, so it has to run
  // second and is skipped when the first call fails.
  return AutoPaginateStep{Commands}.Execute(ctx, pc);
}

ErrorPtr McpExecutorStep::Execute(const framework::context::ContextPtr& ctx,
                                  PipelineContext* pc) const {
  if (!pc || !pc->Parsed || !pc->Parsed->Node || pc->Parsed->Node->HandlerRef.empty())
    return nullptr;
  const framework::router::ParsedCommand& parsed = *pc->Parsed;
  // These two handler names are placeholders and not tools; they have to be caught before the name
  // is used for a call.
  if (parsed.Node->HandlerRef == dynamic::kDiscoveryFailedHandler)
    return discoveryFailureCommandError(*pc);
  if (parsed.Node->HandlerRef == dynamic::kLoginRequiredHandler)
    return loginRequiredCommandError(*pc);
  const std::string tool = parsed.Node->HandlerRef;
  // Values filled by an earlier step are kept; they are built from the parsed command when there
  // are none.
  if (pc->Values.empty()) pc->Values = framework::pipeline::BuildInputValues(&parsed);
  auto args = dynamic::buildSnakeParams(pc);
  if (!args) return args.error();
  // Computed before the dry-run branch, which moves the arguments away and also reports the
  // unknown names.
  std::vector<std::string> unknown = dynamic::findUnknownParams(pc, *args);

  auto dry = parsed.Flags.find("dry-run");
  // A dry run returns before a client is built, so nothing is sent. Unknown parameters go into the
  // data under `validation` instead of to standard error, where a real run prints them as a
  // warning and still makes the call.
  if (dry != parsed.Flags.end() && dry->second.bool_if() && *dry->second.bool_if()) {
    jv::Object data;
    data.set("tool", tool);
    data.set("params", std::move(*args));
    data.set("dry_run", true);
    if (!unknown.empty()) {
      jv::Array names(unknown.begin(), unknown.end());
      jv::Object validation;
      validation.set("unknown_params", std::move(names));
      data.set("validation", std::move(validation));
    }
    pc->Result = std::make_shared<framework::executor::RawResult>();
    pc->Result->Data = jv::Value(std::move(data));
    return nullptr;
  }
  if (std::string warning = dynamic::formatUnknownParamsWarning(tool, unknown); !warning.empty())
    stderrOf(pc) << warning << '\n';

  mcpclient::Client client = newMcpClientFromState(*pc);
  // The steady clock is not affected by changes to the system time; the span covers the tool call
  // alone, without the result transform.
  auto started = std::chrono::steady_clock::now();
  auto response = client.CallTool(ctx ? ctx : framework::context::Context::Background(), tool,
                                  &*args);
  auto elapsed = std::chrono::steady_clock::now() - started;
  // Returns before pc->Result is replaced, so a failed call leaves no new result behind.
  if (!response) return rewriteToolError(response.error(), Commands, pc, tool);

  jv::Value data = std::move(response->Data);
  // Applied before the result is stored, so pagination looks for tokens and lists in the
  // transformed shape. PageCaller applies the same transform to later pages.
  if (const dynamic::ResultTransform* transform = dynamic::ResultTransformForPath(parsed.FullPath))
    data = (*transform)(std::move(data));
  pc->Result = std::make_shared<framework::executor::RawResult>();
  pc->Result->Data = std::move(data);
  jv::Object& meta = pc->Result->Metadata;
  meta.set("tool", tool);
  meta.set("command", join(parsed.FullPath));
  meta.set("duration_ms",
           jv::Value::Int(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  // Left out when empty, so a reader of the metadata has to expect the key to be missing.
  if (std::string logid = extractLogID(response->LogID); !logid.empty()) meta.set("logid", logid);
  return nullptr;
}

// ---- client and errors ----

mcpclient::Client newMcpClientFromState(const PipelineContext& pc) {
  // A missing key and a key holding another type both give an empty string, which the code below
  // treats as not set.
  auto text = [&](const char* key) {
    const std::string* s = configValue<std::string>(pc, key);
    return s ? *s : std::string();
  };
  std::string host = text(kKeyHost), token = text(kKeyToken);
  std::string token_header = text(kKeyAccessTokenHeader), server_url = text(kKeyServerURL);
  std::string user_agent = text(kKeyUserAgent);
  const TokenManagerPtr* manager = configValue<TokenManagerPtr>(pc, kKeyTokenManager);
  const HeaderValues* headers = configValue<HeaderValues>(pc, kKeyHeaders);
  const net::ClientPtr* http = configValue<net::ClientPtr>(pc, kKeyHTTPClient);

  // An explicit server URL wins and is used unchanged; the host is then ignored for the address.
  std::string base = !server_url.empty() ? server_url : "https://" + host + "/mcp_server/v1";
  mcpclient::HeaderMap extra;
  // Credential headers are dropped so that the token option below supplies the credential.
  // Canonical names make two spellings of one header share an entry, and the later one in map
  // order wins.
  for (const auto& [name, value] : headersWithoutCredentials(headers, token_header))
    extra[net::Header::canonical(name)] = {value};
  std::vector<mcpclient::Option> options;
  if (manager && *manager) {
    TokenManagerPtr m = *manager;
    // The token is fetched from the manager when the client asks for it, so a token refreshed
    // later is picked up. The captured shared pointer keeps the manager alive as long as the
    // callback.
    options.push_back(mcpclient::WithToken([m]() { return m->GetToken(); }));
  } else {
    // Without a manager the token is fixed for the life of the client, and no refresh function is
    // registered below.
    options.push_back(mcpclient::WithToken(
        [token]() -> fe::Result<std::string> { return token; }));
  }
  options.push_back(mcpclient::WithHeaders(std::move(extra)));
  if (!token_header.empty()) options.push_back(mcpclient::WithAuthHeader(token_header));
  if (!user_agent.empty()) options.push_back(mcpclient::WithUserAgent(user_agent));
  if (manager && *manager) {
    TokenManagerPtr m = *manager;
    options.push_back(mcpclient::WithRefreshFunc([m]() { return m->TryRefresh(); }));
  }
  if (http && *http) options.push_back(mcpclient::WithHTTPClient(*http));
  return mcpclient::New(base, options);
}

HeaderValues headersWithoutCredentials(const HeaderValues* headers,
                                       const std::string& token_header) {
  HeaderValues out;
  if (!headers) return out;
  std::string token_lower = lower(token_header);
  for (const auto& [name, value] : *headers) {
    std::string l = lower(name);
    // The check for an empty name keeps an unset token header from matching a header whose own
    // name is empty. With the token header "X-Token", a profile header "x-token" is dropped as
    // well as "AUTHORIZATION".
    if (l == "authorization" || (!token_lower.empty() && l == token_lower)) continue;
    out[name] = value;
  }
  return out;
}

ErrorPtr discoveryFailureCommandError(const PipelineContext& pc) {
  std::vector<std::string> words;
  const reg::CommandNode* node = nullptr;
  if (pc.Parsed) {
    words = pc.Parsed->FullPath;
    // While discovery has failed, words after the known path may be left in the arguments. The
    // path "foo" with arguments "bar --x 1" is reported as "foo bar"; stopping at the first flag
    // keeps option values out of the message.
    for (const std::string& arg : pc.Parsed->Args) {
      if (arg.starts_with("-")) break;
      words.push_back(arg);
    }
    node = pc.Parsed->Node.get();
  }
  std::string command(fe::TrimSpace(join(words)));
  if (command.empty()) command = "dynamic command";
  std::string failure =
      node ? std::string(fe::TrimSpace(node->Tag(dynamic::kTagDiscoveryFailure))) : "";
  // An unresolved configuration value is a client error with its own advice, so the failure text
  // becomes the message and the discovery wording is not used. This test must come before the
  // general server error below.
  if (node && node->Tag(dynamic::kTagConfigResolutionFailure) == "1")
    return pe::NewClientError(pe::CodeConfigEnvUnresolved, failure)
        ->WithSuggestion(kConfigSuggestion);
  std::string message =
      "tool discovery failed; dynamic Vossel command " + fe::Quote(command) + " is unavailable";
  if (!failure.empty()) message += ": " + failure;
  return pe::NewServerError(pe::CodeToolDiscoveryFailed, message)
      ->WithSuggestion(kDiscoverySuggestion);
}

ErrorPtr loginRequiredCommandError(const PipelineContext& pc) {
  // Without a token there is nothing the server could have rejected, so the plain login request is
  // returned before the identity source is looked at.
  const std::string* token = configValue<std::string>(pc, kKeyToken);
  if (!token || token->empty())
    return pe::NewClientError(pe::CodeAuthRequired, kLoginRequiredMessage)
        ->WithSuggestion(kLoginRequiredSuggestion);
  // The session had a token, so the server turned it away while the tools were listed.
  const auto* source = configValue<identity::IdentitySource>(pc, kKeyIdentitySource);
  // The source decides the advice, because a token from the environment or the configuration has
  // to be replaced where it was set. A missing or unset source is handled as a stored login.
  switch (source ? *source : identity::IdentitySource::Unset) {
    case identity::IdentitySource::Env:
      return pe::NewClientError(pe::CodeAuthRejected, kEnvTokenRejectedMessage)
          ->WithSuggestion(kEnvTokenRejectedSuggestion);
    case identity::IdentitySource::Config:
      return pe::NewClientError(pe::CodeAuthRejected, kConfigTokenRejectedMessage)
          ->WithSuggestion(kConfigTokenRejectedSuggestion);
    default: {
      // A refresh the lock stopped: the lock's own text says what to do.
      const reg::CommandNode* node = pc.Parsed ? pc.Parsed->Node.get() : nullptr;
      std::string failure =
          node ? std::string(fe::TrimSpace(node->Tag(dynamic::kTagDiscoveryFailure))) : "";
      if (!failure.empty())
        return pe::NewClientError(pe::CodeAuthRejected, kStoredTokenNotRefreshedMessage + failure);
      return pe::NewClientError(pe::CodeAuthRejected, kStoredTokenRejectedMessage)
          ->WithSuggestion(kLoginRequiredSuggestion);
    }
  }
}

std::string extractLogID(std::string_view text) {
  std::string_view t = fe::TrimSpace(text);
  // Prefixes are matched in lower case, and at most one is removed: " logid: 42 " gives "42",
  // while "LOGID:42" comes back as it is.
  for (std::string_view prefix : {std::string_view("log_id:"), std::string_view("logid:")})
    if (t.starts_with(prefix)) return std::string(fe::TrimSpace(t.substr(prefix.size())));
  return std::string(t);
}

void attachMyWorkTodoSuggestion(pe::VosselError& err, const PipelineContext* pc,
                                const std::string& tool) {
  // A suggestion that came with the error is kept; the general advice fills the gap when there is
  // none.
  if (!fe::TrimSpace(err.Suggestion).empty() || tool != "list_todo" || !pc || !pc->Parsed) return;
  if (join(pc->Parsed->FullPath) != "mywork todo") return;
  // Compared in lower case, so the server's capitalisation does not matter. All three conditions,
  // tool, command path and message, must hold before the advice is added.
  if (lower(err.Message).find("get action info fail") == std::string::npos) return;
  err.Suggestion = kMyWorkSuggestion;
}

std::string sanitizeToolNames(std::string message,
                              const std::vector<types::MappedCommand>& commands) {
  if (commands.empty()) return message;
  std::vector<const types::MappedCommand*> order;
  for (const auto& c : commands) order.push_back(&c);
  // Longest names first: with the tools "get_item" and "get_item_list", replacing the short name
  // first would break up the long one and leave "_list" behind. The sort works on pointers into
  // `commands` and keeps the given order for equal lengths.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return a->ToolName.size() > b->ToolName.size();
  });
  for (const types::MappedCommand* c : order) {
    // An empty name has to be skipped, because searching for it succeeds at every position without
    // moving on, and the loop below would not end.
    if (c->ToolName.empty() || message.find(c->ToolName) == std::string::npos) continue;
    std::string replacement = "vossel " + c->Resource + " " + c->Method;
    std::string out;
    size_t pos = 0;
    while (true) {
      size_t hit = message.find(c->ToolName, pos);
      if (hit == std::string::npos) break;
      out.append(message, pos, hit - pos).append(replacement);
      pos = hit + c->ToolName.size();
    }
    out.append(message, pos);
    message = std::move(out);
  }
  return message;
}

ErrorPtr rewriteToolError(const ErrorPtr& err, const CommandsFunc& commands,
                          const PipelineContext* pc, const std::string& tool) {
  // Only an error that is itself a product error is rewritten; the copy keeps everything else.
  auto product = std::dynamic_pointer_cast<const pe::VosselError>(err);
  if (!product) return err;
  // The original error may be shared with other holders, so the changes are made on a copy.
  auto copy = std::make_shared<pe::VosselError>(*product);
  // An unset function means there are no mapped commands to consult, so the message keeps its tool
  // names.
  if (commands) copy->Message = sanitizeToolNames(copy->Message, commands());
  // Runs after the names are replaced, so it searches the rewritten message; the tool name is
  // passed separately and is still the original one.
  attachMyWorkTodoSuggestion(*copy, pc, tool);
  return copy;
}

}  // namespace vossel::product::commands
