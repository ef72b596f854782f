// Command tree validation rules.
#include "framework/registry/validate.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "framework/errors/quote.hpp"

namespace vossel::framework::registry {
namespace {

using errors::Quote;
using errors::TrimSpace;

// ^\+?[a-z][a-z0-9-]*$
bool valid_node_name(std::string_view name) {
  // One leading plus is dropped first, so "+sync" is judged as "sync", while "++sync" fails
  // because a plus is still in front.
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  // The empty test comes before name[0] is read and also rejects a lone "+". A digit or hyphen
  // cannot lead: "2fa" fails, "a-2" passes.
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The first protocol keyword the lower-cased text contains, or null.
const char* protocol_keyword(std::string_view text) {
  // The keywords are stored in lower case, so the text is lowered to make "MCP" match. The search
  // is by substring, not by whole word.
  std::string lowered = lowerName(text);
  // The table's order decides, not the position in the text: "tools/call over mcp" returns "mcp".
  for (const char* word : ProtocolKeywords)
    if (lowered.find(word) != std::string::npos) return word;
  return nullptr;
}

// Checks nodes against the rules. With `errors_only` it looks for the first error alone: the
// warning rules are skipped and the walk stops there (the registry's check of a tree that is
// almost always sound; it reports a faulty one through a full validation).
class Validator {
 public:
  Validator(ValidationResult& result, bool errors_only)
      : result_(result), errors_only_(errors_only) {}

  // In errors-only mode this flag is the whole outcome, because add() then records no findings.
  bool found_error() const { return found_error_; }

  // Must finish over the whole tree before node() is first called: warnings() reads the totals,
  // and a handler shared by the first and last node is reported at both.
  void count_handlers(const std::vector<NodePtr>& nodes) {
    if (errors_only_) return;
    for (const NodePtr& node : nodes) {
      if (!node) continue;
      // Trimmed the same way as in node(), so " run " and "run" share one count and the later
      // lookup finds it.
      std::string_view handler = TrimSpace(node->HandlerRef);
      if (!handler.empty()) ++handler_counts_[std::string(handler)];
      count_handlers(node->Children);
    }
  }

  // Walks in pre-order, so a node's own findings precede those of its descendants. The path keeps
  // pointers to the names, so the tree must stay alive and unchanged during the walk.
  void node(const CommandNode* node) {
    // Returning before the push keeps the path balanced. In errors-only mode this test also turns
    // the calls for the remaining siblings into no-ops after the first error.
    if (!node || stop()) return;
    path_.push_back(&node->Name);

    // A blank name gets this finding alone; the format rule is tried just for names with some
    // text.
    if (TrimSpace(node->Name).empty()) {
      add("name", RuleNameRequired, LevelError, "node name is required");
    } else if (!valid_node_name(node->Name)) {
      add("name", RuleNameFormat, LevelError, "invalid node name " + Quote(node->Name));
    }
    std::string_view handler = TrimSpace(node->HandlerRef);
    if (handler.empty() && node->Children.empty())
      add("handler_ref", RuleDeadEnd, LevelError, "node must be executable or have children");
    if (TrimSpace(node->Help.Brief).empty())
      add("help.brief", RuleMissingBrief, LevelError,
          "node " + Quote(node->Name) + " is missing help.brief");
    if (!errors_only_) warnings(*node, handler);

    flags(*node);
    args(*node);
    children(*node);
    // The parameter hides the method of the same name, hence the explicit this.
    for (const NodePtr& child : node->Children) this->node(child.get());
    path_.pop_back();
  }

 private:
  bool stop() const { return errors_only_ && found_error_; }

  void add(std::string field, const char* rule, const char* level, std::string message) {
    // Compares pointers, not text. Callers must pass the LevelError or LevelWarning constant
    // itself, since a separate "error" literal need not have the same address.
    bool error = level == LevelError;
    found_error_ = found_error_ || error;
    // Leaves only after found_error_ is set, because stop() depends on it; building the path and
    // message record is skipped.
    if (errors_only_) return;
    std::string dotted;
    for (const std::string* name : path_) dotted += (dotted.empty() ? "" : ".") + *name;
    ValidationError finding{std::move(dotted), std::move(field), rule, level, std::move(message)};
    (error ? result_.Errors : result_.Warnings).push_back(std::move(finding));
  }

  void warnings(const CommandNode& node, std::string_view handler) {
    if (!handler.empty() && handler_counts_[std::string(handler)] > 1)
      add("handler_ref", RuleHandlerReuse, LevelWarning,
          "handler_ref " + Quote(handler) + " is referenced by multiple nodes");
    for (const std::string* text : {&node.Help.Brief, &node.Help.Long})
      if (const char* word = protocol_keyword(*text))
        add("help", RuleProtocolLeak, LevelWarning,
            "help text contains protocol keyword " + Quote(word));
    // The joining space keeps a keyword from forming across the end of the description and the
    // start of the command. One example gives at most one warning.
    for (const Example& example : node.Help.Examples)
      if (const char* word = protocol_keyword(example.Description + " " + example.Command))
        add("help.examples", RuleProtocolLeak, LevelWarning,
            "example text contains protocol keyword " + Quote(word));
  }

  // Whether `names` holds `name`: the few names of one node are searched in a list.
  static bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  void flags(const CommandNode& node) {
    // The builtin table is fixed for the process; a tree of many nodes checks against it often.
    static const std::set<std::string>* const builtin_names = [] {
      // Built on the first call and kept until the process ends, so no destructor runs at exit.
      auto* names = new std::set<std::string>();
      for (const FlagDef& f : BuiltinFlags()) names->insert(lowerName(f.Name));
      return names;
    }();
    std::vector<std::string> names, shorts;
    names.reserve(node.Flags.size());
    for (const FlagDef& f : node.Flags) {
      std::string name = lowerName(f.Name);
      // The later flag is the one reported. The rules below still run for it, so one flag can give
      // several errors in a full validation.
      if (holds(names, name))
        add(f.Name, RuleDupFlag, LevelError, "duplicate flag " + Quote(f.Name));
      if (builtin_names->count(name))
        add(f.Name, RuleBuiltinFlagConflict, LevelError,
            "flag " + Quote(f.Name) + " conflicts with builtin flag");
      if (f.Required && HasDefault(f.Default))
        add(f.Name, RuleRequiredWithDefault, LevelError,
            "required flag " + Quote(f.Name) + " cannot have default");
      // Blank short names are neither compared nor stored; otherwise two flags without one would
      // conflict with each other.
      bool has_short = !TrimSpace(f.Short).empty();
      std::string short_name = lowerName(f.Short);
      if (has_short && holds(shorts, short_name))
        add(f.Name, RuleShortConflict, LevelError, "short flag -" + f.Short + " conflicts");
      if (stop()) return;
      // Stored even when it was a duplicate, after the comparison so that a flag never matches
      // itself.
      names.push_back(std::move(name));
      if (has_short) shorts.push_back(std::move(short_name));
    }
  }

  void args(const CommandNode& node) {
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list. The last
    // argument is never visited and may be variadic.
    for (size_t i = 0; i + 1 < node.Args.size(); ++i)
      if (node.Args[i].Variadic)
        add(node.Args[i].Name, RuleVariadicPosition, LevelError,
            "variadic arg " + Quote(node.Args[i].Name) + " must be last");
  }

  void children(const CommandNode& node) {
    // One list holds names and aliases of all siblings. With "list" (alias "ls") followed by a
    // child named "ls", the second "ls" is reported; an alias repeating its own child's name is
    // reported too.
    std::vector<std::string> seen;
    for (const NodePtr& child : node.Children) {
      if (!child) continue;
      std::vector<const std::string*> words{&child->Name};
      for (const std::string& alias : child->Aliases) words.push_back(&alias);
      for (const std::string* word : words) {
        std::string key = lowerName(*word);
        if (holds(seen, key))
          add(*word, RuleChildConflict, LevelError,
              "child name or alias " + Quote(*word) + " conflicts with sibling");
        if (stop()) return;
        seen.push_back(std::move(key));
      }
    }
  }

  ValidationResult& result_;
  const bool errors_only_;
  bool found_error_ = false;
  std::vector<const std::string*> path_;  // names from the top-level node down
  std::map<std::string, int> handler_counts_;
};

}  // namespace

// Warnings are left out, and the text is empty when there are no errors.
std::string ValidationResult::Error() const {
  std::string out;
  for (const ValidationError& e : Errors) {
    if (!out.empty()) out += "; ";
    out += "[" + e.Rule + "] " + e.Message;
  }
  return out;
}

std::shared_ptr<ValidationResult> ValidateTree(const CommandTree* tree) {
  auto result = std::make_shared<ValidationResult>();
  // A missing tree becomes an ordinary finding with an empty path, so callers always get a result
  // object.
  if (!tree) {
    result->Errors.push_back({"", "", RuleTreeNil, LevelError, "command tree is nil"});
    return result;
  }
  Validator validator(*result, false);
  validator.count_handlers(tree->Nodes);
  for (const NodePtr& node : tree->Nodes) validator.node(node.get());
  return result;
}

bool TreeHasErrors(const CommandTree* tree) {
  // Agrees with ValidateTree, which records an error for a null tree.
  if (!tree) return true;
  ValidationResult unused;
  Validator validator(unused, true);
  // No handler counting comes first, since the counts serve a warning rule and this mode skips
  // warnings.
  for (const NodePtr& node : tree->Nodes) validator.node(node.get());
  return validator.found_error();
}

}  // namespace vossel::framework::registry
