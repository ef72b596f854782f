// Commands of the command-line layer: the command tree, flag scoping (local, persistent,
// inherited, with nearer declarations shadowing outer ones), finding the command for a command
// line, flag parsing, argument-count checks, help and the execute operation.
//
// Flags are shared objects: a persistent flag declared on a command is the same object in all
// descendants, so a parse on any descendant writes the value every command reads. Each execution
// resets the flags of the executed command to their defaults before parsing, so values never leak
// from one execution into the next.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/cli/flag.hpp"
#include "framework/errors/error.hpp"

namespace vossel::framework::context {
class Context;
}

namespace vossel::framework::cli {

class Command;
using errors::ErrorPtr;
using ContextPtr = std::shared_ptr<const context::Context>;

/// Directives of the completion protocol, a bit set sent as the last line of `__complete`.
namespace directive {
inline constexpr unsigned kDefault = 0;
inline constexpr unsigned kError = 1;
inline constexpr unsigned kNoSpace = 2;
inline constexpr unsigned kNoFileComp = 4;
inline constexpr unsigned kFilterFileExt = 8;
inline constexpr unsigned kFilterDirs = 16;
inline constexpr unsigned kKeepOrder = 32;
}  // namespace directive

/// Candidates ("value" or "value\tdescription") and the directive for the shell.
struct Completion {
  std::vector<std::string> candidates;
  unsigned directive = directive::kDefault;
};

/// Completes an argument or a flag value: (command, positional args so far, text typed so far).
using CompletionFunc =
    std::function<Completion(Command&, const std::vector<std::string>&, const std::string&)>;
/// The run action: (command, positional args) -> error or none.
using RunFunc = std::function<ErrorPtr(Command&, const std::vector<std::string>&)>;
/// Checks the positional arguments of a command.
using ArgsCheck = std::function<ErrorPtr(const Command&, const std::vector<std::string>&)>;
/// Shows the help of a command: (command, the command line's remaining words).
using HelpFunc = std::function<void(Command&, const std::vector<std::string>&)>;
/// Turns a flag-parse error into the error execute returns.
using FlagErrorFunc = std::function<ErrorPtr(Command&, const ErrorPtr&)>;

/// Argument-count checks. Their texts begin with "accepts" and name "arg(s)".
[[nodiscard]] ArgsCheck no_args();
[[nodiscard]] ArgsCheck arbitrary_args();
[[nodiscard]] ArgsCheck exact_args(std::size_t n);
[[nodiscard]] ArgsCheck minimum_args(std::size_t n);
[[nodiscard]] ArgsCheck maximum_args(std::size_t n);
[[nodiscard]] ArgsCheck range_args(std::size_t min, std::size_t max);

/// The names of the completion protocol's hidden request words.
inline constexpr const char* kCompleteRequest = "__complete";
inline constexpr const char* kCompleteRequestNoDesc = "__completeNoDesc";

class Command {
 public:
  explicit Command(std::string use_line = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // ---- description (public fields, set before execution) ----
  /// Use line; its first word is the command's name.
  std::string use;
  std::string short_help;
  std::string long_help;
  std::string example;
  std::vector<std::string> aliases;
  bool hidden = false;
  /// The usage line is the use line alone, without the " [flags]" that commands with flags get.
  bool disable_flags_in_use_line = false;
  /// Non-empty: the command is deprecated; running it prints a notice with this message.
  std::string deprecated;
  std::map<std::string, std::string> annotations;
  /// Skip unknown flags (and the word after an unknown long flag, unless it starts with "-").
  bool allow_unknown_flags = false;
  /// Root only: the framework does not print the error / the usage after an error.
  bool silence_errors = false;
  bool silence_usage = false;
  /// Root only: no default "completion" command is added.
  bool disable_default_completion_command = false;
  /// Positional-argument check; none means: a group rejects unknown words, others take any.
  ArgsCheck args;
  /// Run action; a command without one shows its help when invoked.
  RunFunc run;
  /// Completion of positional arguments.
  CompletionFunc valid_args_function;

  // ---- tree ----
  [[nodiscard]] std::string name() const;
  /// Adds a child and returns it.
  Command* add_command(std::unique_ptr<Command> child);
  /// Removes and returns the child, or none.
  std::unique_ptr<Command> remove_command(Command* child);
  [[nodiscard]] std::vector<Command*> children() const;
  /// The children sorted by name, as listings show them.
  [[nodiscard]] std::vector<Command*> sorted_children() const;
  [[nodiscard]] Command* parent() const { return parent_; }
  [[nodiscard]] Command& root();
  [[nodiscard]] bool runnable() const { return static_cast<bool>(run); }
  [[nodiscard]] bool has_available_children() const;
  /// The path from the root: the names joined by blanks.
  [[nodiscard]] std::string command_path() const;
  /// The use line with the parent's path in front.
  [[nodiscard]] std::string use_line() const;
  [[nodiscard]] bool has_name_or_alias(const std::string& word) const;

  // ---- flags ----
  /// Flags of this command only.
  FlagSet& local_flags() { return local_; }
  /// Flags of this command that every descendant inherits.
  FlagSet& persistent_flags() { return persistent_; }
  const FlagSet& local_flags() const { return local_; }
  const FlagSet& persistent_flags() const { return persistent_; }
  /// Persistent flags of the ancestors, nearer ones first, shadowed names left out.
  [[nodiscard]] FlagSet inherited_flags() const;
  /// Every flag that applies here: own local, own persistent, then inherited.
  [[nodiscard]] FlagSet flags() const;
  /// What `flags().lookup(name)` and `flags().lookup_shorthand(letter)` find, without building
  /// the set.
  [[nodiscard]] Flag* find_flag(std::string_view name) const;
  [[nodiscard]] Flag* find_shorthand(char letter) const;
  /// Registers a value completion for a flag that applies to this command.
  ErrorPtr register_flag_completion(const std::string& flag_name, CompletionFunc fn);
  [[nodiscard]] const CompletionFunc* flag_completion(const Flag* flag) const;

  // ---- streams, context, hooks ----
  void set_out(std::ostream* out) { out_ = out; }
  void set_err(std::ostream* err) { err_ = err; }
  /// The nearest writer set on this command or an ancestor; standard output/error otherwise.
  [[nodiscard]] std::ostream& out() const;
  [[nodiscard]] std::ostream& err() const;
  void set_context(ContextPtr ctx) { context_ = std::move(ctx); }
  /// The context of this command, else of the nearest ancestor that has one.
  [[nodiscard]] ContextPtr context() const;
  void set_help_func(HelpFunc fn) { help_func_ = std::move(fn); }
  /// The help function in effect (own, an ancestor's, or the default one).
  [[nodiscard]] HelpFunc help_func() const;
  void set_flag_error_func(FlagErrorFunc fn) { flag_error_func_ = std::move(fn); }
  /// Root only: the command line to execute (without the program name).
  void set_args(std::vector<std::string> args) { args_ = std::move(args); }

  /// Root only: finds the command for the arguments, parses its flags, checks its arguments and
  /// runs it (or shows help). Returns the error; prints it only when not silenced.
  ErrorPtr execute();

  /// Finds the command a command line names and the words left for it. Fails with the
  /// unknown-command error when a group gets a word that is none of its commands.
  ErrorPtr find(const std::vector<std::string>& args, Command*& found,
                std::vector<std::string>& rest);
  /// Parses the flags of this command from `args`; the positional words go to `positional`.
  ErrorPtr parse_flags(const std::vector<std::string>& args, std::vector<std::string>& positional);
  /// Adds the help flag ("help", shorthand "h" when free) unless a flag named help applies.
  void init_help_flag();
  /// Resets every flag that applies to this command to its default.
  void reset_flags();

 private:
  std::string use_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet local_;
  FlagSet persistent_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  ContextPtr context_;
  HelpFunc help_func_;
  FlagErrorFunc flag_error_func_;
  std::vector<std::string> args_;
  std::map<const Flag*, CompletionFunc> flag_completions_;
  bool defaults_added_ = false;

  void add_default_commands();
};

/// Whether a flag word takes the next word as its value (a long value flag without "=", or a
/// shorthand group whose value flag is the last letter). Finding, parsing and completion agree
/// through this one rule.
[[nodiscard]] bool flag_word_takes_next(const std::string& word, const FlagSet& flags);
/// The flag a flag word names (long name or the value letter of a shorthand group), or none.
[[nodiscard]] Flag* flag_of_word(const std::string& word, const FlagSet& flags);

/// The framework's default help page of a command (description, usage, aliases, examples,
/// commands, flags, global flags), written to the command's output writer.
void default_help(Command& cmd, const std::vector<std::string>& args);
/// The usage part of the default help page.
[[nodiscard]] std::string usage_text(const Command& cmd);

}  // namespace vossel::framework::cli
