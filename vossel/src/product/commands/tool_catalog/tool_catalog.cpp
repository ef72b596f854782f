// The `inspect` command: the listing of all mapped commands and the detail of one.
#include "product/commands/tool_catalog/tool_catalog.hpp"

#include <algorithm>
#include <map>

namespace vossel::product::commands::inspect {
namespace {

namespace cli = framework::cli;
namespace fe = framework::errors;
using types::MappedCommand;

constexpr const char* kUse = "inspect [command]";
constexpr const char* kShort =
    "Show parameter details for a command (e.g. inspect workitem.create)";
constexpr const char* kNoCommands =
    "No commands available (not connected to server or cache is empty)";
// Starts with a line feed because inspectSingle appends it directly to "command not found:
// <query>", which puts the hint on its own line.
constexpr const char* kNotFoundHint = "\nRun vossel inspect to see all available commands";
constexpr const char* kRequiredTitle = "  Required parameters:";
constexpr const char* kOptionalTitle = "  Optional parameters:";

// One printed parameter line. kSetEntry and kParamsEntry are initialised by position, so inserting
// or reordering members here shifts what their values mean.
struct paramInfo {
  std::string flag;
  std::string typeStr;
  bool required = false;
  std::string desc;
};

// The entries every command with fields, and every command, ends with.
const paramInfo kSetEntry{"--set", "key=value", false,
                          "Set a field as key=value (repeatable, value supports JSON)"};
const paramInfo kParamsEntry{"--params", "json", false,
                             "Full JSON parameters (--set and flags override matching fields)"};

// The parameter entries in printed order; `url` is left out.
std::vector<paramInfo> parameterEntries(const MappedCommand& cmd) {
  std::vector<paramInfo> entries;
  for (const types::ToolParameter& p : cmd.Parameters) {
    if (p.Name == "url") continue;
    paramInfo info;
    // The flag is the parameter name with blanks of the underscore kind turned into dashes:
    // `work_item_id` is printed as `--work-item-id`.
    info.flag = "--" + p.Name;
    std::replace(info.flag.begin(), info.flag.end(), '_', '-');
    info.typeStr = p.Type;
    // An array with a known element type is shown by that type, so an array of `string` prints as
    // `string[]`. Without a usable element type it stays `array`.
    if (p.Type == "array" && p.Items && !p.Items->Type.empty()) info.typeStr = p.Items->Type + "[]";
    info.required = p.Required;
    info.desc = p.Description;
    entries.push_back(std::move(info));
  }
  if (cmd.HasFields) entries.push_back(kSetEntry);
  entries.push_back(kParamsEntry);
  return entries;
}

// Prints the entries whose `required` equals the argument, keeping their order. A section without
// entries prints nothing, not even its title, so inspectSingle can call this for both kinds
// unconditionally.
void printSection(const std::vector<paramInfo>& entries, bool required, const char* title,
                  std::ostream& out) {
  bool any = std::any_of(entries.begin(), entries.end(),
                         [&](const paramInfo& e) { return e.required == required; });
  if (!any) return;
  out << title << '\n';
  for (const paramInfo& e : entries) {
    if (e.required != required) continue;
    out << "    " << e.flag << " <" << e.typeStr << ">\n";
    if (!e.desc.empty()) out << "      " << e.desc << '\n';
  }
  out << '\n';
}

// The command `query` names; the query is cut at its first "." or, without one, its first blank.
const MappedCommand* findCommand(const std::vector<MappedCommand>& commands,
                                 const std::string& query) {
  // The dot takes precedence over the blank. "workitem.create" is cut at 8 into "workitem" and
  // "create"; "a.b.c" gives "a" and "b.c". A query with neither separator names no command, even
  // if it equals a resource.
  size_t cut = query.find('.');
  if (cut == std::string::npos) cut = query.find(' ');
  if (cut == std::string::npos) return nullptr;
  const std::string resource = query.substr(0, cut), method = query.substr(cut + 1);
  // The result points into `commands`, so it is valid only while the caller keeps that vector
  // alive and unchanged.
  for (const MappedCommand& cmd : commands)
    if (cmd.Resource == resource && cmd.Method == method) return &cmd;
  return nullptr;
}

}  // namespace

void inspectListAll(const std::vector<MappedCommand>& commands, std::ostream& out) {
  if (commands.empty()) {
    out << kNoCommands << '\n';
    return;
  }
  // The map sorts its keys by name, so `order` separately remembers the resources as they first
  // appear, and the printing loop follows it.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const MappedCommand*>> groups;
  size_t width = 0;
  for (const MappedCommand& cmd : commands) {
    auto& group = groups[cmd.Resource];
    // Must be tested before the push below: an empty group means that this resource is new, which
    // keeps it from entering `order` twice.
    if (group.empty()) order.push_back(cmd.Resource);
    group.push_back(&cmd);
    // One width serves all groups, so descriptions line up across the whole listing. With "create"
    // as the longest method, "get" is padded by 6 - 3 = 3 blanks. As the maximum over all methods,
    // it also keeps the unsigned subtraction below from wrapping.
    width = std::max(width, cmd.Method.size());
  }
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out << '\n';
    out << order[i] << '\n';
    for (const MappedCommand* cmd : groups[order[i]])
      out << "  " << cmd->Method << std::string(width - cmd->Method.size(), ' ') << "  "
          << cmd->Description << '\n';
  }
}

fe::ErrorPtr inspectSingle(const std::vector<MappedCommand>& commands, const std::string& query,
                           std::ostream& out) {
  const MappedCommand* cmd = findCommand(commands, query);
  // Returns before the first write, so a failed lookup leaves `out` untouched.
  if (!cmd) return fe::Plain("command not found: " + query + kNotFoundHint);
  const std::vector<paramInfo> entries = parameterEntries(*cmd);
  out << "\n  vossel " << cmd->Resource << ' ' << cmd->Method << '\n';
  out << "  " << cmd->Description << "\n\n";
  printSection(entries, true, kRequiredTitle, out);
  printSection(entries, false, kOptionalTitle, out);
  return nullptr;
}

std::unique_ptr<cli::Command> NewInspectCmdWithProvider(InspectCommandProvider provider) {
  auto cmd = std::make_unique<cli::Command>(kUse);
  cmd->short_help = kShort;
  // Any number of arguments is accepted because "workitem.create" arrives as one and "workitem
  // create" as two; the run function joins them again.
  cmd->args = cli::arbitrary_args();
  cmd->run = [provider = std::move(provider)](
                 cli::Command& self, const std::vector<std::string>& args) -> fe::ErrorPtr {
    // The provider is asked on each run, not when the command is built. An empty std::function
    // would throw when called, so it is treated as giving no commands. The local vector outlives
    // the pointers that both printing paths take into it.
    std::vector<MappedCommand> commands =
        provider ? provider(self.context()) : std::vector<MappedCommand>();
    if (args.empty()) {
      inspectListAll(commands, self.out());
      return nullptr;
    }
    std::string query;
    for (const std::string& arg : args) query += (query.empty() ? "" : " ") + arg;
    return inspectSingle(commands, query, self.out());
  };
  return cmd;
}

}  // namespace vossel::product::commands::inspect
