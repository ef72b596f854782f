// The framework's own help page, used by commands that install no help function of their own.
#include <algorithm>
#include <ostream>
#include <sstream>

#include "framework/cli/command.hpp"

namespace vossel::framework::cli {

namespace {

// Renders a command's help as plain text: default_help writes the description and then the result
// of usage_text to the command's output writer. usage_text joins the sections in a fixed order,
// skips optional ones with nothing to show, and uses flag_lines for both the command's own flags
// and the inherited ones.
std::string trim_space(const std::string& s) { return std::string(errors::TrimSpace(s)); }

// Decides whether flag_lines mentions a default; empty, false and zero defaults go unmentioned.
bool default_is_zero(const Flag& f) {
  const FlagValue& v = f.default_value();
  switch (f.kind()) {
    case FlagKind::String:
      return v.text.empty();
    case FlagKind::Bool:
      return !v.boolean;
    case FlagKind::Int:
      return v.integer == 0;
    case FlagKind::Float64:
      return v.float64 == 0;
    case FlagKind::IntSlice:
      return v.integers.empty();
    case FlagKind::StringSlice:
    case FlagKind::StringArray:
      return v.texts.empty();
  }
  return true;
}

// Flag lines: names and type in a padded column, then the usage and the default.
std::string flag_lines(const FlagSet& set) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (Flag* f : set.in_order()) {
    if (f->hidden) continue;
    // The four blanks take the place of "-x, ", so long names line up with or without a shorthand.
    std::string names =
        f->shorthand().empty() ? "    --" + f->name() : "-" + f->shorthand() + ", --" + f->name();
    if (f->kind() != FlagKind::Bool) names += " " + std::string(f->type_name());
    std::string usage = f->usage();
    if (!default_is_zero(*f)) {
      std::string shown = f->default_text();
      if (f->kind() == FlagKind::String) shown = "\"" + shown + "\"";
      usage += " (default " + shown + ")";
    }
    if (!f->deprecated.empty()) usage += " (DEPRECATED: " + f->deprecated + ")";
    width = std::max(width, names.size());
    rows.emplace_back(std::move(names), std::move(usage));
  }
  std::string out;
  for (const auto& [names, usage] : rows) {
    // width is the longest names entry, so the subtraction cannot wrap. With names of 10 and 19
    // characters, the paddings are 12 and 3 blanks.
    out += "  " + names + std::string(width - names.size() + 3, ' ') + usage + "\n";
  }
  return out;
}

}  // namespace

std::string usage_text(const Command& cmd) {
  std::ostringstream out;
  out << "Usage:";
  if (cmd.runnable()) {
    out << "\n  " << cmd.use_line();
    // flags() includes inherited flags, so a command with only global ones gets the suffix too; a
    // use line that already spells it out is left alone.
    if (!cmd.disable_flags_in_use_line && cmd.flags().has_visible() &&
        cmd.use.find("[flags]") == std::string::npos)
      out << " [flags]";
  }
  if (cmd.has_available_children()) out << "\n  " << cmd.command_path() << " [command]";
  if (!cmd.aliases.empty()) {
    out << "\n\nAliases:\n  " << cmd.name();
    for (const auto& a : cmd.aliases) out << ", " << a;
  }
  if (!trim_space(cmd.example).empty()) out << "\n\nExamples:\n" << cmd.example;
  if (cmd.has_available_children()) {
    std::size_t width = 0;
    std::vector<Command*> shown;
    for (Command* c : cmd.sorted_children()) {
      // Skipped before measuring, so an unlisted long name does not widen the column.
      if (c->hidden || !c->deprecated.empty()) continue;
      shown.push_back(c);
      width = std::max(width, c->name().size());
    }
    out << "\n\nAvailable Commands:";
    for (Command* c : shown) {
      out << "\n  " << c->name() << std::string(width - c->name().size() + 1, ' ') << c->short_help;
    }
  }
  // Local and persistent flags are gathered in one set so that they share a heading and a column
  // width.
  FlagSet own;
  for (const auto& f : cmd.local_flags().entries()) own.add_shared(f);
  for (const auto& f : cmd.persistent_flags().entries()) own.add_shared(f);
  if (own.has_visible()) out << "\n\nFlags:\n" << flag_lines(own);
  FlagSet inherited = cmd.inherited_flags();
  if (inherited.has_visible()) {
    // flag_lines ends with a line break, so one more makes the blank line; without a preceding
    // flag section two are needed. The closing hint below follows the same rule.
    out << (own.has_visible() ? "\n" : "\n\n") << "Global Flags:\n" << flag_lines(inherited);
  }
  if (cmd.has_available_children()) {
    out << (own.has_visible() || inherited.has_visible() ? "\n" : "\n\n") << "Use \""
        << cmd.command_path() << " [command] --help\" for more information about a command.";
  }
  // Flag sections and examples may end in line breaks; they are stripped so that default_help can
  // add exactly one.
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void default_help(Command& cmd, const std::vector<std::string>&) {
  // A long help of only white space counts as missing and gives way to the short one.
  std::string description =
      trim_space(cmd.long_help).empty() ? trim_space(cmd.short_help) : trim_space(cmd.long_help);
  std::ostream& out = cmd.out();
  if (!description.empty()) out << description << "\n\n";
  out << usage_text(cmd) << "\n";
}

}  // namespace vossel::framework::cli
