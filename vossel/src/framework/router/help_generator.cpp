// Help pages of registry commands.
#include "framework/router/help_generator.hpp"

#include <type_traits>

#include "framework/cli/flag.hpp"
#include "framework/errors/error.hpp"
#include "framework/jsonvalue/writer.hpp"

namespace vossel::framework::router {

namespace {

// Builds the plain-text help page of one command node. RenderFiltered collects sections in a fixed
// order, leaves out those with nothing to show, and joins the rest with blank lines. The children
// that survive the filter are worked out once, and whether there are any decides the usage line,
// the command list and the closing hint together. Flag lines come from formatFlagLine, which turns
// defaults into text through defaultPlainText. The node and its tree are only read.
std::string trim_space(const std::string& s) { return std::string(errors::TrimSpace(s)); }

using registry::CommandNode;
using registry::FlagDef;

// Carries its own line break and indent because a single usage line follows directly; the other
// headings are joined to their rows by join_lines.
constexpr const char* kUsageHeading = "Usage:\n  ";
constexpr const char* kCommandsHeading = "Available Commands:";
constexpr const char* kArgsHeading = "Args:";
constexpr const char* kFlagsHeading = "Flags:";
constexpr const char* kGlobalFlagsHeading = "Global Flags:";
constexpr const char* kExamplesHeading = "Examples:";
constexpr const char* kClosingBefore = "Use \"";
constexpr const char* kClosingAfter = " [command] --help\" for more information about a command.";
constexpr const char* kRequiredMark = "(required)";
// The column widths are minimums: a longer name pushes its description to the right.
constexpr std::size_t kNameColumn = 20;
constexpr std::size_t kFlagColumn = 24;

// Pads to `width` code points; never cuts.
std::string pad(const std::string& text, std::size_t width) {
  std::size_t points = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" takes
    // one column.
    if ((c & 0xC0) != 0x80) ++points;
  }
  // The comparison comes first because width - points is unsigned and would wrap for long text.
  // "list" in a column of 20 gets 16 spaces.
  return points >= width ? text : text + std::string(width - points, ' ');
}

// Calls itself for array elements. Strings are shown without quotes at each level, so an array of
// "a", true and 1 reads "[a true 1]".
std::string value_plain_text(const jsonvalue::Value& v) {
  if (const std::string* s = v.string_if()) return *s;
  if (const bool* b = v.bool_if()) return *b ? "true" : "false";
  if (const jsonvalue::Number* n = v.number_if()) return n->text;
  if (const jsonvalue::Array* a = v.array_if()) {
    std::string out = "[";
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i) out += ' ';
      out += value_plain_text((*a)[i]);
    }
    return out + "]";
  }
  if (v.is_null()) return "<nil>";
  // Strings, booleans, numbers, arrays and null have been handled above, so what is left is
  // written as JSON.
  jsonvalue::WriteOptions options;
  options.escape_html = false;
  return jsonvalue::Write(v, options);
}

// Uses the same form as arrays in value_plain_text, so a list default reads alike however it is
// held; an empty list gives "[]".
template <typename T>
std::string list_text(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    if constexpr (std::is_same_v<T, std::string>) {
      out += items[i];
    } else if constexpr (std::is_same_v<T, jsonvalue::Number>) {
      out += items[i].text;
    } else {
      out += std::to_string(items[i]);
    }
  }
  return out + "]";
}

// Shown after the description unless the default is absent, empty text or false.
bool default_shown(const registry::FlagDefault& value) {
  // Numbers have no such exception: a default of 0 is shown, while false and empty text are not.
  if (!registry::HasDefault(value)) return false;
  if (const auto* s = std::get_if<std::string>(&value)) return !s->empty();
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  // A generic JSON value follows the same text and boolean rules as a directly held one.
  if (const auto* v = std::get_if<jsonvalue::Value>(&value)) {
    if (const std::string* s = v->string_if()) return !s->empty();
    if (const bool* b = v->bool_if()) return *b;
  }
  return true;
}

std::string argument_token(const registry::ArgDef& arg) {
  std::string token = arg.Required ? "<" + arg.Name + ">" : "[" + arg.Name + "]";
  return arg.Variadic ? token + "..." : token;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string defaultPlainText(const registry::FlagDefault& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          // Must stay ahead of the integral branch: bool is an integral type too and would be
          // printed as 1 or 0.
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
          return cli::format_float(v);
        } else if constexpr (std::is_same_v<T, jsonvalue::Number>) {
          return v.text;
        } else if constexpr (std::is_same_v<T, jsonvalue::Value>) {
          return value_plain_text(v);
        } else if constexpr (std::is_integral_v<T>) {
          return std::to_string(v);
        } else {
          // The alternatives left over are treated as lists, so a new kind of default that is not
          // a list needs its own branch above.
          return list_text(v);
        }
      },
      value);
}

// Keeps the order of sortedVisibleChildren, and an empty filter lets every visible child through.
// The pointers refer to nodes of the tree, which must outlive the result.
std::vector<const CommandNode*> filteredVisibleChildren(const CommandNode* node,
                                                        const NodeFilter& filter) {
  std::vector<const CommandNode*> out;
  for (const CommandNode* child : registry::sortedVisibleChildren(node)) {
    if (!filter || filter(child)) out.push_back(child);
  }
  return out;
}

// The caller passes has_subcommands, so the line agrees with the filtered list and not with the
// raw children. An executable "app copy" with a required variadic "src" gives "app copy <src...>
// [flags]".
std::string buildUsageLine(const std::string& usage_name, const CommandNode* node,
                           bool has_subcommands) {
  std::string line = usage_name;
  if (has_subcommands) line += " [command]";
  if (node == nullptr) return line;
  for (const auto& arg : node->Args) {
    std::string name = arg.Variadic ? arg.Name + "..." : arg.Name;
    line += arg.Required ? " <" + name + ">" : " [" + name + "]";
  }
  if (registry::IsExecutable(node) || !node->Flags.empty()) line += " [flags]";
  return line;
}

// A string flag "output" with short name "o" starts as "-o, --output string", 19 characters.
// Padding to 24 and the separate space put its description six spaces after the names.
std::string formatFlagLine(const FlagDef& flag) {
  std::string names = "--" + flag.Name;
  if (!flag.Short.empty()) names = "-" + flag.Short + ", " + names;
  // The type tells the user what value to give; for a bool it is left out.
  if (flag.Type != "bool") names += " " + flag.Type;
  std::string description = trim_space(flag.Description);
  // The leading space is added only after existing text, so a required flag without a description
  // shows just the mark.
  if (flag.Required)
    description += description.empty() ? kRequiredMark : std::string(" ") + kRequiredMark;
  if (!flag.Enum.empty()) {
    description += " (";
    for (std::size_t i = 0; i < flag.Enum.size(); ++i) {
      if (i) description += "|";
      description += flag.Enum[i];
    }
    description += ")";
  }
  if (default_shown(flag.Default))
    description += " (default " + defaultPlainText(flag.Default) + ")";
  if (!flag.Deprecated.empty()) description += " [deprecated: " + flag.Deprecated + "]";
  // The space between the columns is not part of the padding, so names wider than the column still
  // stand apart from the description.
  return "  " + pad(names, kFlagColumn) + " " + description;
}

std::string HelpGenerator::RenderFiltered(const CommandNode* node, const NodeFilter& filter) const {
  if (node == nullptr) return {};
  std::string usage_name = registry::FullPathString(node);
  // Without a full path the node's own name is used, so the usage line still names the command.
  if (usage_name.empty()) usage_name = node->Name;
  if (!trim_space(AppName).empty()) usage_name = trim_space(AppName) + " " + usage_name;

  std::vector<std::string> sections;
  if (std::string brief = trim_space(node->Help.Brief); !brief.empty()) sections.push_back(brief);
  if (std::string long_text = trim_space(node->Help.Long); !long_text.empty())
    sections.push_back(long_text);

  // Computed once and reused below, so the command list and the closing hint cannot disagree with
  // the usage line.
  const auto children = filteredVisibleChildren(node, filter);
  sections.push_back(kUsageHeading + buildUsageLine(usage_name, node, !children.empty()));

  if (!children.empty()) {
    std::vector<std::string> lines{kCommandsHeading};
    for (const CommandNode* child : children) {
      lines.push_back("  " + pad(child->Name, kNameColumn) + " " + trim_space(child->Help.Brief));
    }
    sections.push_back(join_lines(lines));
  }
  // The argument list is for executable nodes, though the usage line names the arguments of any
  // node.
  if (registry::IsExecutable(node) && !node->Args.empty()) {
    std::vector<std::string> lines{kArgsHeading};
    for (const auto& arg : node->Args) {
      std::string description = trim_space(arg.Description);
      lines.push_back("  " + pad(argument_token(arg), kNameColumn) + " " +
                      (description.empty() ? arg.Name : description));
    }
    sections.push_back(join_lines(lines));
  }
  // The heading is already in the list, so a size of one means that no flag was visible and the
  // section is dropped. This also covers a list in which all flags are hidden.
  auto flag_section = [&](const char* heading, const std::vector<FlagDef>& flags) {
    std::vector<std::string> lines{heading};
    for (const FlagDef& f : flags) {
      if (!f.Hidden) lines.push_back(formatFlagLine(f));
    }
    if (lines.size() > 1) sections.push_back(join_lines(lines));
  };
  flag_section(kFlagsHeading, node->Flags);
  // A local copy, so appending leaves the builtin table alone. Rows appear as builtin, then
  // GlobalFlags, then flags inherited from ancestors.
  std::vector<FlagDef> global = registry::BuiltinFlags();
  global.insert(global.end(), GlobalFlags.begin(), GlobalFlags.end());
  const std::vector<FlagDef> inherited = registry::InheritedFlags(node);
  global.insert(global.end(), inherited.begin(), inherited.end());
  flag_section(kGlobalFlagsHeading, global);

  std::vector<std::string> examples{kExamplesHeading};
  for (const auto& example : node->Help.Examples) {
    // Description and command are tested separately, so an example with only one of them still
    // gives a line.
    if (std::string d = trim_space(example.Description); !d.empty()) examples.push_back("  # " + d);
    if (std::string c = trim_space(example.Command); !c.empty()) examples.push_back("  " + c);
  }
  if (examples.size() > 1) sections.push_back(join_lines(examples));
  // For "app db" this reads: Use "app db [command] --help" for more information about a command.
  // It is left out when the filter removes all children.
  if (!children.empty()) sections.push_back(kClosingBefore + usage_name + kClosingAfter);

  std::string page;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // The separator goes between sections only, so the page ends without a line break.
    if (i) page += "\n\n";
    page += sections[i];
  }
  return page;
}

}  // namespace vossel::framework::router
