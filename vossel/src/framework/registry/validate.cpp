// Command tree validation rules.
#include "framework/registry/validate.hpp"

#include <map>
#include <set>

#include "framework/errors/quote.hpp"

namespace vossel::framework::registry {
namespace {

using errors::Quote;
using errors::TrimSpace;

// ^\+?[a-z][a-z0-9-]*$
bool valid_node_name(std::string_view name) {
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The first protocol keyword the lower-cased text contains, or null.
const char* protocol_keyword(std::string_view text) {
  std::string lowered = lowerName(text);
  for (const char* word : ProtocolKeywords)
    if (lowered.find(word) != std::string::npos) return word;
  return nullptr;
}

class Validator {
 public:
  explicit Validator(ValidationResult& result) : result_(result) {}

  void count_handlers(const std::vector<NodePtr>& nodes) {
    for (const NodePtr& node : nodes) {
      if (!node) continue;
      std::string_view handler = TrimSpace(node->HandlerRef);
      if (!handler.empty()) ++handler_counts_[std::string(handler)];
      count_handlers(node->Children);
    }
  }

  void node(const CommandNode* node, std::vector<std::string> path) {
    if (!node) return;
    path.push_back(node->Name);
    std::string dotted;
    for (const std::string& name : path) dotted += (dotted.empty() ? "" : ".") + name;

    if (TrimSpace(node->Name).empty()) {
      add(dotted, "name", RuleNameRequired, LevelError, "node name is required");
    } else if (!valid_node_name(node->Name)) {
      add(dotted, "name", RuleNameFormat, LevelError, "invalid node name " + Quote(node->Name));
    }
    std::string_view handler = TrimSpace(node->HandlerRef);
    if (handler.empty() && node->Children.empty())
      add(dotted, "handler_ref", RuleDeadEnd, LevelError,
          "node must be executable or have children");
    if (TrimSpace(node->Help.Brief).empty())
      add(dotted, "help.brief", RuleMissingBrief, LevelError,
          "node " + Quote(node->Name) + " is missing help.brief");
    if (!handler.empty() && handler_counts_[std::string(handler)] > 1)
      add(dotted, "handler_ref", RuleHandlerReuse, LevelWarning,
          "handler_ref " + Quote(handler) + " is referenced by multiple nodes");
    for (const std::string* text : {&node->Help.Brief, &node->Help.Long})
      if (const char* word = protocol_keyword(*text))
        add(dotted, "help", RuleProtocolLeak, LevelWarning,
            "help text contains protocol keyword " + Quote(word));
    for (const Example& example : node->Help.Examples)
      if (const char* word = protocol_keyword(example.Description + " " + example.Command))
        add(dotted, "help.examples", RuleProtocolLeak, LevelWarning,
            "example text contains protocol keyword " + Quote(word));

    flags(*node, dotted);
    args(*node, dotted);
    children(*node, dotted);
    for (const NodePtr& child : node->Children) this->node(child.get(), path);
  }

 private:
  void add(const std::string& path, std::string field, const char* rule, const char* level,
           std::string message) {
    ValidationError finding{path, std::move(field), rule, level, std::move(message)};
    (level == LevelError ? result_.Errors : result_.Warnings).push_back(std::move(finding));
  }

  void flags(const CommandNode& node, const std::string& path) {
    // The builtin table is fixed for the process; a tree of many nodes checks against it often.
    static const std::set<std::string>* const builtin_names = [] {
      auto* names = new std::set<std::string>();
      for (const FlagDef& f : BuiltinFlags()) names->insert(lowerName(f.Name));
      return names;
    }();
    std::set<std::string> names, shorts;
    for (const FlagDef& f : node.Flags) {
      std::string name = lowerName(f.Name);
      if (names.count(name))
        add(path, f.Name, RuleDupFlag, LevelError, "duplicate flag " + Quote(f.Name));
      if (builtin_names->count(name))
        add(path, f.Name, RuleBuiltinFlagConflict, LevelError,
            "flag " + Quote(f.Name) + " conflicts with builtin flag");
      if (f.Required && HasDefault(f.Default))
        add(path, f.Name, RuleRequiredWithDefault, LevelError,
            "required flag " + Quote(f.Name) + " cannot have default");
      bool has_short = !TrimSpace(f.Short).empty();
      std::string short_name = lowerName(f.Short);
      if (has_short && shorts.count(short_name))
        add(path, f.Name, RuleShortConflict, LevelError, "short flag -" + f.Short + " conflicts");
      names.insert(name);
      if (has_short) shorts.insert(short_name);
    }
  }

  void args(const CommandNode& node, const std::string& path) {
    for (size_t i = 0; i + 1 < node.Args.size(); ++i)
      if (node.Args[i].Variadic)
        add(path, node.Args[i].Name, RuleVariadicPosition, LevelError,
            "variadic arg " + Quote(node.Args[i].Name) + " must be last");
  }

  void children(const CommandNode& node, const std::string& path) {
    std::set<std::string> seen;
    for (const NodePtr& child : node.Children) {
      if (!child) continue;
      std::vector<const std::string*> words{&child->Name};
      for (const std::string& alias : child->Aliases) words.push_back(&alias);
      for (const std::string* word : words) {
        std::string key = lowerName(*word);
        if (seen.count(key))
          add(path, *word, RuleChildConflict, LevelError,
              "child name or alias " + Quote(*word) + " conflicts with sibling");
        seen.insert(key);
      }
    }
  }

  ValidationResult& result_;
  std::map<std::string, int> handler_counts_;
};

}  // namespace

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
  if (!tree) {
    result->Errors.push_back({"", "", RuleTreeNil, LevelError, "command tree is nil"});
    return result;
  }
  Validator validator(*result);
  validator.count_handlers(tree->Nodes);
  for (const NodePtr& node : tree->Nodes) validator.node(node.get(), {});
  return result;
}

}  // namespace vossel::framework::registry
