// Extension diagnostics: selector labels, the runtime's deep-copied record, and the printers of
// the `extension` command.
#include <ostream>

#include "extension/credential.hpp"
#include "extension/runtime/extension_command.hpp"
#include "framework/cli/command.hpp"

namespace vossel::extension::runtime {
namespace {

// Counted in bytes: a text of 64 still passes clean_credential_text, one of 65 is shown as
// "<invalid>".
constexpr int kCredentialTextMax = 64;

// Makes a provider or source text fit to stand as one value on a key=value line. One character
// outside lower-case letters, digits, "-", "_" and "." replaces the whole text, so "Env" gives
// "<invalid>" for its capital, and a space or line break cannot split the line.
std::string clean_credential_text(const std::string& text, const char* fallback) {
  if (text.empty()) return fallback;
  if (text.size() > kCredentialTextMax) return "<invalid>";
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return "<invalid>";
  }
  return text;
}

// An empty list prints as "none" so that its key is not left without a value; "a" and "b" give
// "a,b".
std::string join_or_none(const std::vector<std::string>& items) {
  if (items.empty()) return "none";
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string selector_name(const Selector& selector) { return std::string(selector.kind()); }

Diagnostics Runtime::diagnostics() const { return {plugin_diagnostics_, restrictor_}; }

// The table is allocated once and not freed, so the reference stays valid even while statics are
// destroyed at exit. Each name must also be tested in run_extension_subcommand, otherwise its
// command runs and prints nothing.
const std::vector<ExtensionSubcommand>& extension_subcommands() {
  static const auto* table = new std::vector<ExtensionSubcommand>{
      {"doctor", "Summarize active CLI extensions"},
      {"credentials", "List credential providers"},
      {"transport", "Show the active transport provider"},
      {"plugins", "List platform plugins"},
      {"policy", "Show the active restriction owner"},
      {"discovery", "List isolated dynamic tool definitions"},
  };
  return *table;
}

void print_credential_diagnostics(std::ostream& out, const CredentialIdentity& id) {
  auto regs = credential::registrations();
  if (regs.empty()) out << "credential: built-in\n";
  for (const auto& r : regs) out << "credential: " << r.name << " priority=" << r.priority << "\n";
  // The token is only tested for being empty and is not printed. `source` does not count here: an
  // identity with source 2 and these four texts empty still shows "not-evaluated" and "unknown".
  bool evaluated = !(id.profile_name.empty() && id.host.empty() && id.token.empty() &&
                     id.credential_provider.empty());
  std::string provider = !evaluated                       ? "not-evaluated"
                         : id.credential_provider.empty() ? "built-in"
                                                          : id.credential_provider;
  std::string source = "unknown";
  if (evaluated) {
    // The recorded source text wins over the number; the switch decides only when that text is
    // empty.
    if (!id.credential_token_source.empty()) {
      source = id.credential_token_source;
    } else {
      switch (id.source) {
        case 1:
          source = "env";
          break;
        case 2:
          source = "config";
          break;
        case 3:
          source = "store";
          break;
        case 4:
          source = "extension";
          break;
        // An evaluated identity with source 0 ends here as "unset", which keeps it apart from the
        // "unknown" of one that was not evaluated.
        default:
          source = "unset";
          break;
      }
    }
  }
  out << "credential-active: " << clean_credential_text(provider, "built-in")
      << " token-source=" << clean_credential_text(source, "unknown") << "\n";
}

void print_transport_diagnostics(std::ostream& out, const net::ContextPtr& ctx,
                                 const std::vector<transport::Diagnostics>& transports) {
  // count() gives a bare number and the "s" is added by hand, so a change of the constant's unit
  // needs a change here too.
  const std::string limits =
      " hook-timeout=" + std::to_string(transport::kHookTimeout.count()) +
      "s tls-downgrade=blocked redirects=" + std::to_string(transport::kBaselineRedirectLimit);
  // Only the first record is read, and it settles the output: the provider lookup below runs only
  // when the list is empty.
  if (!transports.empty()) {
    const auto& t = transports.front();
    out << "transport: " << t.provider << " status=" << t.status;
    if (!t.failure_stage.empty()) out << " failure-stage=" << t.failure_stage;
    // The limits appear only for an active provider other than the built-in one; with any other
    // status the line ends after the status or failure stage.
    if (t.status == "active" && t.provider != "built-in") out << limits;
    out << "\n";
    return;
  }
  if (auto provider = extension::transport::get_provider()) {
    auto [name, err] = transport::resolve_provider_name(ctx, provider);
    out << "transport: " << name << limits << "\n";
    return;
  }
  out << "transport: built-in\n";
}

// Lists rules by their text only, under the plugin that has them; their full fields are printed by
// print_policy_diagnostics.
void print_plugin_diagnostics(std::ostream& out, const Diagnostics& d) {
  if (d.plugins.empty()) {
    out << "plugin: none\n";
    return;
  }
  for (const auto& p : d.plugins) {
    out << "plugin: " << p.name << " version=" << p.version << " status=" << p.status
        << " policy=" << p.failure_policy << " restricts=" << bool_text(p.restricts);
    if (!p.failure_stage.empty()) out << " failure-stage=" << p.failure_stage;
    out << "\n";
    for (const auto& h : p.hooks) {
      out << "  hook: " << h.name << " kind=" << h.kind << " timing=" << h.timing
          << " selector=" << h.selector << "\n";
    }
    for (const auto& r : p.rules) out << "  rule: " << r << "\n";
  }
}

// Rule lines come from every plugin in the record, in plugin order, whatever the restrictor's name
// is.
void print_policy_diagnostics(std::ostream& out, const Diagnostics& d) {
  out << "policy: " << (d.restrictor.empty() ? "none" : d.restrictor) << "\n";
  for (const auto& p : d.plugins) {
    for (const auto& r : p.rule_details) {
      out << "  rule: " << r.name << " allow=" << join_or_none(r.allow)
          << " deny=" << join_or_none(r.deny)
          << " max-risk=" << (r.max_risk.empty() ? "none" : r.max_risk)
          << " identities=" << join_or_none(r.identities)
          << " allow-unannotated=" << bool_text(r.allow_unannotated) << "\n";
    }
  }
}

void print_dynamic_tool_diagnostics(std::ostream& out,
                                    const std::vector<ToolMappingIssue>& issues) {
  if (issues.empty()) {
    out << "dynamic-tool: all accepted\n";
    return;
  }
  for (const auto& i : issues) {
    out << "dynamic-tool: " << net::quoted(i.tool_name) << " path=" << net::quoted(i.path)
        << " status=skipped code=" << i.code << "\n";
  }
}

void run_extension_subcommand(std::string_view name, const ExtensionCommandData& data,
                              const net::ContextPtr& ctx, std::ostream& out) {
  // The tests are separate ifs, not an else chain, so "doctor" passes all five and prints the
  // sections in this order, while another known name passes exactly one.
  bool all = name == "doctor";
  if (all || name == "credentials") print_credential_diagnostics(out, data.identity);
  if (all || name == "transport") print_transport_diagnostics(out, ctx, data.transports);
  if (all || name == "plugins") print_plugin_diagnostics(out, data.platform);
  if (all || name == "policy") print_policy_diagnostics(out, data.platform);
  if (all || name == "discovery") print_dynamic_tool_diagnostics(out, data.issues);
  // Clearing once at the end means that a write failing in one section also silences the sections
  // after it, but the caller gets the stream back without error bits.
  out.clear();  // write errors are ignored
}

std::unique_ptr<framework::cli::Command> new_extension_command(ExtensionCommandData data) {
  using framework::cli::Command;
  auto group = std::make_unique<Command>(std::string(kExtensionCommand));
  group->short_help = std::string(kExtensionShort);
  // One immutable copy is shared by the run actions of all subcommands, so it lives as long as any
  // of them. Its contents date from the tree build, whereas credential registrations and the
  // fallback transport provider are looked up when the command runs.
  auto shared = std::make_shared<const ExtensionCommandData>(std::move(data));
  for (const auto& sub : extension_subcommands()) {
    auto cmd = std::make_unique<Command>(std::string(sub.name));
    cmd->short_help = std::string(sub.short_help);
    cmd->annotations["command_source"] = "static";
    cmd->annotations["risk_level"] = "read";
    cmd->args = framework::cli::arbitrary_args();
    std::string name(sub.name);
    // The action owns its own copy of the name and returns no error, so output that could not be
    // written does not fail the command.
    cmd->run = [shared, name](Command& c, const std::vector<std::string>&) -> ErrorPtr {
      run_extension_subcommand(name, *shared, c.context(), c.out());
      return nullptr;
    };
    group->add_command(std::move(cmd));
  }
  return group;
}

}  // namespace vossel::extension::runtime
