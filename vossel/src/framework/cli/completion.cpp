// The completion request: which candidates a command line offers at the cursor.
#include "framework/cli/completion.hpp"

#include <algorithm>
#include <ostream>

#include "framework/cli/messages.hpp"

namespace vossel::framework::cli {

namespace {

// Picks what to offer at the cursor: the value of a flag being written, else flag names after a
// dash, else subcommands together with the command's own argument candidates. Requests enter
// through run_completion_request, which lets complete choose and then writes the result to the
// root's streams. Flag objects are shared across the tree, so complete resets those in scope
// before parsing; afterwards, what the parse marked as changed decides which flag names are still
// offered. The completion command is built here too, with one subcommand per shell script writer.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool is_list(const Flag* f) {
  return f->kind() == FlagKind::IntSlice || f->kind() == FlagKind::StringSlice ||
         f->kind() == FlagKind::StringArray;
}

// Names of the directive bits, for the note on the error writer.
std::string directive_names(unsigned d) {
  // Bits missing from this table are skipped. A directive of 6 gives "ShellCompDirectiveNoSpace,
  // ShellCompDirectiveNoFileComp".
  static constexpr std::pair<unsigned, const char*> kNames[] = {
      {directive::kError, "ShellCompDirectiveError"},
      {directive::kNoSpace, "ShellCompDirectiveNoSpace"},
      {directive::kNoFileComp, "ShellCompDirectiveNoFileComp"},
      {directive::kFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {directive::kFilterDirs, "ShellCompDirectiveFilterDirs"},
      {directive::kKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((d & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

// Parses the words before the cursor without failing on unknown flags: completion must work on
// half-typed command lines.
ErrorPtr parse_leniently(Command& cmd, const std::vector<std::string>& words,
                         std::vector<std::string>& positional) {
  // The setting lives on the command, so it is put back whether or not the parse fails; otherwise
  // a later ordinary parse would skip unknown flags too.
  bool saved = cmd.allow_unknown_flags;
  cmd.allow_unknown_flags = true;
  ErrorPtr e = cmd.parse_flags(words, positional);
  cmd.allow_unknown_flags = saved;
  return e;
}

Completion flag_value_completion(Command& cmd, Flag* flag, const std::vector<std::string>& args,
                                 const std::string& typed) {
  // An unknown flag, or one without a registered completion, gives no candidates and directive 0,
  // which leaves the shell free to offer file names.
  if (flag == nullptr) return {};
  if (const CompletionFunc* fn = cmd.flag_completion(flag)) return (*fn)(cmd, args, typed);
  return {};
}

Completion complete(Command& root, std::vector<std::string> words, const std::string& typed) {
  Command* cmd = nullptr;
  std::vector<std::string> rest;
  if (root.find(words, cmd, rest) || cmd == nullptr) return {{}, directive::kError};
  // The help flag must exist before flags() builds the scope, or it would be neither recognised
  // nor offered.
  cmd->init_help_flag();
  cmd->reset_flags();
  FlagSet scope = cmd->flags();
  // Words after "--" are arguments even when they start with a dash, so this switches off all
  // three flag branches below.
  const bool after_dash = std::find(rest.begin(), rest.end(), "--") != rest.end();
  std::vector<std::string> positional;

  // A value written into the flag word: --name=va or -n=va.
  std::size_t eq = typed.find('=');
  // For "--output=js" eq is 8: the value completion sees only "js", and its candidate "json" goes
  // out as "--output=json", because the shell compares candidates with the whole typed word.
  if (!after_dash && typed.size() > 1 && typed[0] == '-' && eq != std::string::npos) {
    Flag* flag = flag_of_word(typed, scope);
    if (parse_leniently(*cmd, rest, positional)) return {{}, directive::kError};
    std::string prefix = typed.substr(0, eq + 1);
    Completion out = flag_value_completion(*cmd, flag, positional, typed.substr(eq + 1));
    for (auto& c : out.candidates) c = prefix + c;
    return out;
  }
  // A value as the word after its flag.
  if (!after_dash && !rest.empty() && flag_word_takes_next(rest.back(), scope)) {
    Flag* flag = flag_of_word(rest.back(), scope);
    // The value is still being typed, so the flag word is removed first; the parse would otherwise
    // meet a value flag with no value.
    rest.pop_back();
    if (parse_leniently(*cmd, rest, positional)) return {{}, directive::kError};
    return flag_value_completion(*cmd, flag, positional, typed);
  }
  if (parse_leniently(*cmd, rest, positional)) return {{}, directive::kError};

  Completion out;
  if (!after_dash && !typed.empty() && typed[0] == '-') {
    for (Flag* f : scope.sorted()) {
      // A flag already given is not offered again, except list flags, which can be repeated to add
      // values.
      if (f->hidden || (f->changed() && !is_list(f))) continue;
      // A lone "-" matches both forms, while "--" matches long names only.
      if (starts_with("--" + f->name(), typed))
        out.candidates.push_back("--" + f->name() + "\t" + f->usage());
      if (!f->shorthand().empty() && starts_with("-" + f->shorthand(), typed)) {
        out.candidates.push_back("-" + f->shorthand() + "\t" + f->usage());
      }
    }
    out.directive = directive::kNoFileComp;
    return out;
  }
  // Subcommands fit only as the first positional word; once one is present, only the command's own
  // function can add candidates.
  if (positional.empty() && !cmd->children().empty()) {
    for (Command* child : cmd->sorted_children()) {
      if (child->hidden || !child->deprecated.empty() || !starts_with(child->name(), typed))
        continue;
      out.candidates.push_back(child->name() + "\t" + child->short_help);
    }
    out.directive = directive::kNoFileComp;
  }
  // Candidates are added to the subcommands, but the directive replaces theirs: a function
  // returning 0 allows file names again.
  if (cmd->valid_args_function) {
    Completion more = cmd->valid_args_function(*cmd, positional, typed);
    out.candidates.insert(out.candidates.end(), more.candidates.begin(), more.candidates.end());
    out.directive = more.directive;
  }
  return out;
}

}  // namespace

ErrorPtr run_completion_request(Command& root, const std::vector<std::string>& words,
                                bool with_descriptions) {
  std::vector<std::string> before = words;
  std::string typed;
  // The last word is the one under the cursor: "get", "po" searches from "get" with "po" typed. An
  // empty request counts as nothing typed.
  if (!before.empty()) {
    typed = before.back();
    before.pop_back();
  }
  Completion result = complete(root, before, typed);
  std::ostream& out = root.out();
  for (const std::string& candidate : result.candidates) {
    std::size_t tab = candidate.find('\t');
    std::string value = candidate.substr(0, tab);
    std::string description = tab == std::string::npos ? "" : candidate.substr(tab + 1);
    // Each line is one candidate to the shell, so a description is cut at its first line break.
    description = description.substr(0, description.find('\n'));
    if (with_descriptions && !description.empty()) {
      out << value << '\t' << description << '\n';
    } else {
      out << value << '\n';
    }
  }
  // The scripts take the last output line as the directive, so it must follow every candidate.
  out << ':' << result.directive << '\n';
  root.err() << messages::kCompletionEnded << directive_names(result.directive) << '\n';
  // A failed stream stays failed, so one check here covers all the writes above.
  if (!out) return errors::Plain(messages::kCompletionWriteFailed);
  return nullptr;
}

void add_completion_commands(Command& root) {
  if (root.disable_default_completion_command || root.children().empty()) return;
  for (Command* c : root.children()) {
    // A command already using this name is kept, and nothing is added.
    if (c->name() == messages::kCompletionCommandName) return;
  }
  auto group = std::make_unique<Command>(messages::kCompletionCommandUse);
  group->short_help = messages::kCompletionCommandShort;
  using Writer = ErrorPtr (*)(Command&, std::ostream&, bool);
  static constexpr std::pair<const char*, Writer> kShells[] = {
      {"bash", write_bash_completion},
      {"zsh", write_zsh_completion},
      {"fish", write_fish_completion},
  };
  for (const auto& [shell, writer] : kShells) {
    auto sub = std::make_unique<Command>(shell);
    sub->short_help = messages::fill(messages::kCompletionShellShort, {shell});
    sub->args = no_args();
    Flag* no_desc = sub->local_flags().add_bool(messages::kNoDescriptionsFlag, "", false,
                                                messages::kNoDescriptionsUsage);
    // A lambda cannot capture a structured binding before C++20, hence the plain copy.
    Writer write = writer;
    sub->run = [write, no_desc](Command& self, const std::vector<std::string>&) -> ErrorPtr {
      // The flag is read when the command runs, after parsing, not when it is built. Its default
      // of false means descriptions are written.
      return write(self.root(), self.out(), !no_desc->value().boolean);
    };
    group->add_command(std::move(sub));
  }
  root.add_command(std::move(group));
}

}  // namespace vossel::framework::cli
