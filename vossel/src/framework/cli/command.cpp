// The command tree, finding the command for a command line, flag parsing and execution.
#include "framework/cli/command.hpp"

#include <algorithm>
#include <iostream>

#include "framework/cli/completion.hpp"
#include "framework/cli/messages.hpp"

namespace vossel::framework::cli {

namespace {

using messages::fill;

// Holds a tree of commands and runs one command line through it. execute() starts at the root:
// find() walks down the words to a command and removes those it matched, parse_flags() splits the
// remainder into flag values and positional words, then the command's argument check and its run
// function follow. Flag objects are shared between the sets that merge them, so a value parsed
// through a merged set is seen by find_flag() too. Streams, context and help function are looked
// up from a command towards the root. Parents own their children.
ErrorPtr fail(std::string text) { return errors::Plain(std::move(text)); }

std::string count(std::size_t n) { return std::to_string(n); }

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Edit distance for the unknown-command suggestion; names are short.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  // One row of the distance table is enough: before round i, row[j] is the distance between the
  // first i-1 letters of a and the first j letters of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Keeps the old row[j] before it is overwritten, because the next column needs it as its
      // diagonal.
      std::size_t above = row[j];
      // The three choices are dropping a letter of a, adding a letter of b, and replacing one
      // letter, which is free when both letters agree.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Two edits cover a swapped pair of letters, since a swap counts as two replacements: "stauts" is
// 2 away from "status".
constexpr std::size_t kSuggestionDistance = 2;

ErrorPtr unknown_command(const Command& cmd, const std::string& word) {
  std::string text = fill(messages::kUnknownCommand, {word, cmd.command_path()});
  std::vector<std::string> close;
  for (Command* child : cmd.children()) {
    if (child->hidden || child->name() == kCompleteRequest ||
        child->name() == kCompleteRequestNoDesc) {
      continue;
    }
    // The prefix test catches shortened names the distance misses: "comp" is 6 edits from
    // "completion" but still suggests it. An empty word is kept out of that test because it is a
    // prefix of every name.
    if (edit_distance(child->name(), word) <= kSuggestionDistance ||
        (!word.empty() && starts_with(child->name(), word))) {
      close.push_back(child->name());
    }
  }
  if (!close.empty()) {
    text += messages::kDidYouMean;
    for (const auto& name : close) text += "\t" + name + "\n";
  }
  return fail(std::move(text));
}

}  // namespace

namespace {

// `lookup(name)` and `lookup_shorthand(letter)` of a flag set, or the same found from a command.
template <class Scope>
bool takes_next(const std::string& word, const Scope& lookup) {
  if (word.size() < 2 || word[0] != '-' || word == "--") return false;
  if (word[1] == '-') {
    // An attached value, as in --name=x, leaves the next word alone.
    if (word.find('=') != std::string::npos) return false;
    Flag* f = lookup.name(std::string_view(word).substr(2));
    // An unknown flag counts as taking nothing, so find() goes on to look at the following word as
    // a possible command name.
    return f != nullptr && f->kind() != FlagKind::Bool;
  }
  // A shorthand group: the first letter that takes a value takes the rest of the group, or the
  // next word when it is the group's last letter.
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] == '=') return false;
    Flag* f = lookup.letter(word[i]);
    // With v a Bool flag and n one that takes a value, -vn gives true because n is the last
    // letter, while -n5 gives false because 5 is already the value.
    if (f != nullptr && f->kind() != FlagKind::Bool) return i + 1 == word.size();
  }
  return false;
}

// Both lookups offer the same two calls, so takes_next() works on a ready flag set and also on a
// command, where find() avoids building a merged set for each level.
struct SetLookup {
  const FlagSet& flags;
  Flag* name(std::string_view n) const { return flags.lookup(n); }
  Flag* letter(char c) const { return flags.lookup_shorthand(c); }
};
struct CommandLookup {
  const Command& command;
  Flag* name(std::string_view n) const { return command.find_flag(n); }
  Flag* letter(char c) const { return command.find_shorthand(c); }
};

}  // namespace

bool flag_word_takes_next(const std::string& word, const FlagSet& flags) {
  return takes_next(word, SetLookup{flags});
}

// Gives the flag that a value in or after this word would belong to. With v Bool and n taking a
// value, -vn and -n5 both give n, and -v gives v.
Flag* flag_of_word(const std::string& word, const FlagSet& flags) {
  if (word.size() < 2 || word[0] != '-' || word == "--") return nullptr;
  std::string_view body(word);
  // Cuts off an attached value first, so its letters are not read as shorthands. Without an equals
  // sign the whole word stays.
  body = body.substr(0, body.find('='));
  if (body.size() > 2 && body[1] == '-') return flags.lookup(body.substr(2));
  for (std::size_t i = 1; i < body.size(); ++i) {
    Flag* f = flags.lookup_shorthand(body[i]);
    // An unknown letter ends the search, since it cannot be told whether the letters after it are
    // flags or its value.
    if (f == nullptr) return nullptr;
    if (f->kind() != FlagKind::Bool || i + 1 == body.size()) return f;
  }
  return nullptr;
}

// ---- argument checks ----

ArgsCheck no_args() {
  return [](const Command&, const std::vector<std::string>& args) -> ErrorPtr {
    if (!args.empty()) return fail(fill(messages::kAcceptsNone, {count(args.size())}));
    return nullptr;
  };
}

ArgsCheck arbitrary_args() {
  // Accepting everything is not the same as having no check: find() reports an unknown word under
  // a group only when args is empty, so a group with this check gets the word as a positional
  // argument.
  return [](const Command&, const std::vector<std::string>&) -> ErrorPtr { return nullptr; };
}

ArgsCheck exact_args(std::size_t n) {
  // The limit is captured by value, because the returned check outlives this call.
  return [n](const Command&, const std::vector<std::string>& args) -> ErrorPtr {
    if (args.size() != n)
      return fail(fill(messages::kAcceptsExactly, {count(n), count(args.size())}));
    return nullptr;
  };
}

ArgsCheck minimum_args(std::size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) -> ErrorPtr {
    if (args.size() < n)
      return fail(fill(messages::kAcceptsAtLeast, {count(n), count(args.size())}));
    return nullptr;
  };
}

ArgsCheck maximum_args(std::size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) -> ErrorPtr {
    if (args.size() > n)
      return fail(fill(messages::kAcceptsAtMost, {count(n), count(args.size())}));
    return nullptr;
  };
}

ArgsCheck range_args(std::size_t min, std::size_t max) {
  return [min, max](const Command&, const std::vector<std::string>& args) -> ErrorPtr {
    // Both ends are allowed: range_args(1, 3) accepts one, two or three arguments.
    if (args.size() < min || args.size() > max) {
      return fail(fill(messages::kAcceptsBetween, {count(min), count(max), count(args.size())}));
    }
    return nullptr;
  };
}

// ---- tree ----

Command::Command(std::string use_line) : use(std::move(use_line)) {}
Command::~Command() = default;

std::string Command::name() const {
  // The name is the first word of the use line, leading spaces skipped: "get <id>" gives "get". A
  // blank use line gives an empty name.
  std::size_t start = use.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  std::size_t end = use.find(' ', start);
  return use.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Command* Command::add_command(std::unique_ptr<Command> child) {
  // The child must not be null. The parent link is a plain pointer, while ownership runs downwards
  // through children_.
  child->parent_ = this;
  children_.push_back(std::move(child));
  // The pointer stays good when children_ grows, because only the owning pointers move and not the
  // commands themselves.
  return children_.back().get();
}

std::unique_ptr<Command> Command::remove_command(Command* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      std::unique_ptr<Command> out = std::move(*it);
      children_.erase(it);
      // Ownership passes to the caller. Clearing the link stops the removed command from climbing
      // into its former tree for flags, streams or context.
      out->parent_ = nullptr;
      return out;
    }
  }
  return nullptr;
}

std::vector<Command*> Command::children() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

std::vector<Command*> Command::sorted_children() const {
  std::vector<Command*> out = children();
  // The stable sort keeps children of equal name in the order they were added.
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return out;
}

Command& Command::root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

bool Command::has_available_children() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) {
    // A group that cannot run itself counts only if something below it is available, so a branch
    // of hidden or deprecated commands does not count.
    return !c->hidden && c->deprecated.empty() &&
           (c->runnable() || c->has_available_children() || c->name() == "help");
  });
}

std::string Command::command_path() const {
  if (parent_ == nullptr) return name();
  return parent_->command_path() + " " + name();
}

// Puts the parents' names before the full use line: under "app remote", a use of "add <name>"
// gives "app remote add <name>".
std::string Command::use_line() const {
  if (parent_ == nullptr) return use;
  return parent_->command_path() + " " + use;
}

bool Command::has_name_or_alias(const std::string& word) const {
  return name() == word || std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

// ---- flags ----

FlagSet Command::inherited_flags() const {
  FlagSet out;
  // Only persistent flags pass down; an ancestor's local flags hold for that ancestor alone.
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistent_.entries()) {
      // A flag this command defines itself shadows an ancestor's flag of the same name, even when
      // the two differ in kind or shorthand.
      if (local_.lookup(f->name()) == nullptr && persistent_.lookup(f->name()) == nullptr) {
        out.add_shared(f);
      }
    }
  }
  return out;
}

FlagSet Command::flags() const {
  // The merged set shares the flag objects with the commands. Setting or resetting a flag through
  // it therefore changes the command's own flag, which parse_flags() and reset_flags() depend on.
  FlagSet out;
  for (const auto& f : local_.entries()) out.add_shared(f);
  for (const auto& f : persistent_.entries()) out.add_shared(f);
  FlagSet inherited = inherited_flags();
  for (const auto& f : inherited.entries()) out.add_shared(f);
  return out;
}

// The scopes in the order `flags()` merges them: own local, own persistent, then the
// ancestors' persistent flags, nearer ones first. The first flag of a name is the one in force.
Flag* Command::find_flag(std::string_view name) const {
  if (Flag* f = local_.lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_.lookup(name)) return f;
  }
  return nullptr;
}

// A letter belongs to the first flag in merged order that carries it and is in force under its
// name (a shadowed flag never enters the merged set, so its letter does not count).
Flag* Command::find_shorthand(char letter) const {
  auto in_force = [&](const std::shared_ptr<Flag>& f) {
    // Comparing addresses rules out shadowed flags. If a parent has a persistent --name with
    // letter n and the child a local --name without a letter, -n is unknown on the child.
    return f->shorthand().size() == 1 && f->shorthand()[0] == letter &&
           find_flag(f->name()) == f.get();
  };
  for (const auto& f : local_.entries()) {
    if (in_force(f)) return f.get();
  }
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistent_.entries()) {
      if (in_force(f)) return f.get();
    }
  }
  return nullptr;
}

ErrorPtr Command::register_flag_completion(const std::string& flag_name, CompletionFunc fn) {
  Flag* f = find_flag(flag_name);
  if (f == nullptr) return fail(fill(messages::kCompletionFlagMissing, {flag_name}));
  // The table lives at the root and is keyed by the flag's address, so one entry serves every
  // command that inherits the flag. Register once the command is attached to its final tree:
  // before that, root() is the top of the loose subtree, and flag_completion() later looks
  // elsewhere.
  auto& table = root().flag_completions_;
  // A second registration is refused and the first one stays in force.
  if (table.count(f)) return fail(fill(messages::kCompletionFlagTaken, {flag_name}));
  table.emplace(f, std::move(fn));
  return nullptr;
}

const CompletionFunc* Command::flag_completion(const Flag* flag) const {
  const Command* r = this;
  while (r->parent_ != nullptr) r = r->parent_;
  auto it = r->flag_completions_.find(flag);
  return it == r->flag_completions_.end() ? nullptr : &it->second;
}

void Command::init_help_flag() {
  // An inherited or own flag called help is kept, which also makes repeated calls harmless.
  if (find_flag("help") != nullptr) return;
  // The letter h is given up when another flag in force already uses it; --help then has no short
  // form.
  std::string shorthand = find_shorthand('h') == nullptr ? "h" : "";
  local_.add_bool("help", shorthand, false, fill(messages::kHelpFlagUsage, {name()}));
}

void Command::reset_flags() {
  for (Flag* f : flags().in_order()) f->reset();
}

// ---- streams and hooks ----

std::ostream& Command::out() const {
  // The nearest command with a stream set wins, so a stream set on the root serves the whole tree
  // unless a command below has its own.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::err() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

ContextPtr Command::context() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->context_) return c->context_;
  }
  return nullptr;
}

HelpFunc Command::help_func() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_func_) return c->help_func_;
  }
  return default_help;
}

// ---- finding ----

ErrorPtr Command::find(const std::vector<std::string>& args, Command*& found,
                       std::vector<std::string>& rest) {
  Command* cmd = this;
  // Works on a copy that shrinks with each matched word. With a Bool flag --v, the words --v
  // remote add x lead to the command add under remote and leave --v x.
  rest = args;
  while (true) {
    // The flags in force here, looked up without merging the scopes into one set.
    CommandLookup scope{*cmd};
    std::size_t j = 0;
    bool word_found = false;
    while (j < rest.size()) {
      const std::string& a = rest[j];
      // Words after -- are positional and cannot name a command.
      if (a == "--") break;
      if (a.size() > 1 && a[0] == '-') {
        // Skips a flag's separate value as well, so that a value which happens to equal a command
        // name is not followed as one.
        j += takes_next(a, scope) ? 2 : 1;
        continue;
      }
      word_found = true;
      break;
    }
    if (!word_found) break;
    Command* next = nullptr;
    for (Command* child : cmd->children()) {
      if (child->has_name_or_alias(rest[j])) {
        next = child;
        break;
      }
    }
    if (next == nullptr) {
      // A group given a word that is none of its commands is an unknown command, at any depth:
      // showing the group's help instead would report success for a mistyped command.
      bool group = !cmd->children_.empty() && (cmd->parent_ == nullptr || !cmd->runnable());
      // When an argument check is set, the word is left in place for that check to judge.
      if (group && !cmd->args) {
        // Set before the error is returned, because execute() dereferences the found command to
        // print its usage.
        found = cmd;
        return unknown_command(*cmd, rest[j]);
      }
      break;
    }
    // Only the command word goes. Flags written before it stay for parse_flags(), and the next
    // round scans from the front again with the new command's flags.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(j));
    cmd = next;
  }
  found = cmd;
  return nullptr;
}

// ---- parsing ----

ErrorPtr Command::parse_flags(const std::vector<std::string>& args,
                              std::vector<std::string>& positional) {
  FlagSet scope = flags();
  positional.clear();
  auto set_value = [&](Flag* f, const std::string& value, const std::string& shown) -> ErrorPtr {
    // f->set() gives a reason when it refuses the text. The deprecation notice below is printed
    // only after a value was accepted, and parsing goes on.
    if (auto reason = f->set(value)) {
      return fail(fill(messages::kInvalidValue, {value, shown, *reason}));
    }
    if (!f->deprecated.empty()) {
      err() << fill(messages::kFlagDeprecated, {f->name(), f->deprecated}) << "\n";
    }
    return nullptr;
  };
  auto shown_name = [](const Flag* f) {
    return f->shorthand().empty() ? "--" + f->name() : "-" + f->shorthand() + ", --" + f->name();
  };
  // An unknown flag without an attached value takes the next word as its value unless that word
  // looks like a flag: the likeliest reading when the flag's kind cannot be known.
  auto skip_unknown_value = [&](std::size_t& i) {
    // An empty word counts as a value and is skipped. A lone - begins like a flag, so it stays and
    // becomes positional.
    if (i < args.size() && !(args[i].size() > 0 && args[i][0] == '-')) ++i;
  };

  std::size_t i = 0;
  while (i < args.size()) {
    // From here i already points at the following word, which the -- branch and the branches that
    // take a separate value rely on.
    const std::string& a = args[i++];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                        args.end());
      break;
    }
    // An empty word and a lone - are positional.
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a[1] == '-') {
      std::string body = a.substr(2);
      std::size_t eq = body.find('=');
      std::string flag_name = body.substr(0, eq);
      // Refuses forms such as --=5 and ---x; a bare -- was handled above.
      if (flag_name.empty() || flag_name[0] == '-') return fail(fill(messages::kBadSyntax, {a}));
      Flag* f = scope.lookup(flag_name);
      if (f == nullptr) {
        if (!allow_unknown_flags) return fail(fill(messages::kUnknownFlag, {flag_name}));
        if (eq == std::string::npos) skip_unknown_value(i);
        continue;
      }
      std::string value;
      // An attached value is tested before the flag's kind, so a Bool flag can be given
      // --name=false, and --name= passes an empty text.
      if (eq != std::string::npos) {
        value = body.substr(eq + 1);
      } else if (f->kind() == FlagKind::Bool) {
        value = "true";
      } else if (i < args.size()) {
        // The next word is taken even when it begins with a dash, so --count -5 works.
        // takes_next() counts words the same way, which keeps find() and this parser in step.
        value = args[i++];
      } else {
        return fail(fill(messages::kNeedsArgument, {flag_name}));
      }
      VOSSEL_RETURN_IF_ERROR(set_value(f, value, shown_name(f)));
      continue;
    }
    // Shorthand group: -abc, -n5, -n=5, -n 5.
    std::string group = a.substr(1);
    // With v Bool and n taking a value, -vn5 sets v to true, then n to 5 and ends the group.
    for (std::size_t j = 0; j < group.size(); ++j) {
      std::string letter(1, group[j]);
      Flag* f = scope.lookup_shorthand(group[j]);
      if (f == nullptr) {
        if (!allow_unknown_flags) return fail(fill(messages::kUnknownShorthand, {letter, group}));
        // The remainder is the unknown flag's value and is dropped with it. An unknown letter in
        // the middle of a group is passed over, and the letters after it are still tried as flags.
        if (j + 1 < group.size() && group[j + 1] == '=') break;
        if (j + 1 == group.size()) skip_unknown_value(i);
        continue;
      }
      std::string value;
      bool rest_taken = false;
      // Must come before the other cases: otherwise -n=5 would give n the text =5, and -v=false
      // would set v to true and read = as the next letter.
      if (j + 1 < group.size() && group[j + 1] == '=') {
        value = group.substr(j + 2);
        rest_taken = true;
      } else if (f->kind() == FlagKind::Bool) {
        value = "true";
      } else if (j + 1 < group.size()) {
        value = group.substr(j + 1);
        rest_taken = true;
      } else if (i < args.size()) {
        value = args[i++];
      } else {
        return fail(fill(messages::kShorthandNeedsArgument, {letter, group}));
      }
      VOSSEL_RETURN_IF_ERROR(set_value(f, value, shown_name(f)));
      if (rest_taken) break;
    }
  }
  return nullptr;
}

// ---- execution ----

void Command::add_default_commands() {
  // Makes repeated execute() calls add the default commands only once.
  if (defaults_added_) return;
  defaults_added_ = true;
  add_completion_commands(*this);
  if (children_.empty()) return;
  for (const auto& c : children_) {
    // A help command the program added itself is kept.
    if (c->name() == "help") return;
  }
  auto help = std::make_unique<Command>(messages::kHelpCommandUse);
  help->short_help = messages::kHelpCommandShort;
  help->run = [](Command& self, const std::vector<std::string>& words) -> ErrorPtr {
    Command& top = self.root();
    Command* target = nullptr;
    std::vector<std::string> rest;
    if (ErrorPtr e = top.find(words, target, rest)) return e;
    // Words left over mean the path went on past a real command: if show has no children, help
    // show x reports x as unknown under show. With no words at all, find() gives the root and its
    // help is shown.
    if (target == nullptr || !rest.empty()) {
      std::string word = rest.empty() ? std::string() : rest.front();
      return unknown_command(target ? *target : top, word);
    }
    // execute() adds the help flag only to the command it runs, which here is help itself, so the
    // target needs its own call.
    target->init_help_flag();
    target->help_func()(*target, words);
    return nullptr;
  };
  help->valid_args_function = [](Command& self, const std::vector<std::string>& words,
                                 const std::string& typed) {
    Completion out;
    out.directive = directive::kNoFileComp;
    Command* target = nullptr;
    std::vector<std::string> rest;
    // A path that cannot be followed gives no candidates, but file completion stays off.
    if (self.root().find(words, target, rest) || target == nullptr) return out;
    for (Command* child : target->children()) {
      if (child->hidden || !starts_with(child->name(), typed)) continue;
      out.candidates.push_back(child->name() + "\t" + child->short_help);
    }
    return out;
  };
  add_command(std::move(help));
}

ErrorPtr Command::execute() {
  Command& top = root();
  // Called on any command, execution starts at the root, so the root's args_ are the ones read.
  if (&top != this) return top.execute();
  add_default_commands();

  auto report = [&](const ErrorPtr& e, Command& where) -> ErrorPtr {
    if (e == nullptr) return nullptr;
    // The silence settings and the error stream are the root's, whichever command failed; only the
    // usage text comes from where. The error is returned even when nothing is printed.
    if (!silence_errors) err() << messages::kErrorPrefix << errors::SafeMessage(e, "") << "\n";
    if (!silence_usage) err() << usage_text(where) << "\n";
    return e;
  };

  // Completion requests are recognised only as the first word and bypass find() and flag parsing,
  // since the line they carry may be half typed.
  if (!args_.empty() && (args_[0] == kCompleteRequest || args_[0] == kCompleteRequestNoDesc)) {
    std::vector<std::string> words(args_.begin() + 1, args_.end());
    return run_completion_request(*this, words, args_[0] == kCompleteRequest);
  }

  Command* cmd = nullptr;
  std::vector<std::string> rest;
  if (ErrorPtr e = find(args_, cmd, rest)) return report(e, *cmd);

  if (!cmd->deprecated.empty()) {
    err() << fill(messages::kCommandDeprecated, {cmd->name(), cmd->deprecated}) << "\n";
  }
  // Must come before parse_flags(), which would not know --help otherwise.
  cmd->init_help_flag();
  // Clears what an earlier run left in the flags, inherited ones included. It has to happen before
  // parsing, or it would wipe the new values.
  cmd->reset_flags();
  std::vector<std::string> positional;
  if (ErrorPtr e = cmd->parse_flags(rest, positional)) {
    // The hook may replace the error. If it returns null, execution ends here without an error and
    // the command does not run.
    if (flag_error_func_) e = flag_error_func_(*cmd, e);
    return report(e, *cmd);
  }
  Flag* help = cmd->find_flag("help");
  // Help is decided before the argument check, so --help works without the required arguments. A
  // command that cannot run shows its help and counts as success. The kind is tested because a
  // program may define its own help flag of another kind.
  if ((help != nullptr && help->kind() == FlagKind::Bool && help->value().boolean) ||
      !cmd->runnable()) {
    cmd->help_func()(*cmd, rest);
    return nullptr;
  }
  if (cmd->args) {
    if (ErrorPtr e = cmd->args(*cmd, positional)) return report(e, *cmd);
  }
  return report(cmd->run(*cmd, positional), *cmd);
}

}  // namespace vossel::framework::cli
