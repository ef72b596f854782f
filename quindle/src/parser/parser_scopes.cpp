// Declared names by scope, for the redeclaration errors, and the private names of classes.
#include "parser/parser_impl.hpp"

namespace quindle::parser {

namespace {

// Ends a chain of bindings. As a head in `binding_heads_` it means that the name has been seen but
// has no binding in an open scope, so it must be tested before it is used as an index.
constexpr uint32_t none = UINT32_MAX;

}  // namespace

void collect_bound_names(const Node* node, std::vector<const Identifier*>& out) {
  // Appends names in source order without clearing `out`. For properties the value is followed,
  // not the key: `{a, b: [c = 1]}` yields a and c. Holes and other node kinds add nothing.
  switch (node->kind) {
    case NodeKind::Identifier:
      out.push_back(node->as<Identifier>());
      break;
    case NodeKind::AssignmentPattern:
      collect_bound_names(node->as<AssignmentPattern>()->left, out);
      break;
    case NodeKind::RestElement:
      collect_bound_names(node->as<RestElement>()->argument, out);
      break;
    case NodeKind::ArrayPattern:
      for (const Node* element : node->as<ArrayPattern>()->elements)
        if (element != nullptr) collect_bound_names(element, out);
      break;
    case NodeKind::ObjectPattern:
      for (const Node* prop : node->as<ObjectPattern>()->properties)
        collect_bound_names(prop->kind == NodeKind::Property ? prop->as<Property>()->value : prop,
                            out);
      break;
    default:
      break;
  }
}

void Parser::enter_scope(uint8_t flags) {
  if (scopes_.empty()) binding_heads_.reserve(256);
  scopes_.push_back({flags, {}});
  // Entries of `heads_at_depth_` outlive their scopes and are reused by the next scope at the same
  // depth, which is why the list is cleared on entry.
  if (heads_at_depth_.size() < scopes_.size()) heads_at_depth_.emplace_back();
  heads_at_depth_[scopes_.size() - 1].clear();
}

void Parser::exit_scope() {
  uint32_t depth = static_cast<uint32_t>(scopes_.size() - 1);
  // The innermost record of each name declared here is this scope's.
  for (uint32_t* head : heads_at_depth_[depth]) *head = bindings_[*head].next;
  heads_at_depth_[depth].clear();
  scopes_.pop_back();
  // Closing a scope unlinks its records but leaves them in `bindings_`, so indices held in other
  // chains stay valid. The storage is emptied when the outermost scope closes.
  if (scopes_.empty()) {
    bindings_.clear();
    binding_heads_.clear();
  }
}

uint32_t Parser::new_binding(uint32_t depth, uint32_t next, uint32_t* head) {
  // The record starts with no kinds and is not yet reachable: the caller has to link the returned
  // index into the chain. The stored pointer refers to a value inside `binding_heads_`, so those
  // values must not move while a scope is open.
  bindings_.push_back({depth, 0, next});
  heads_at_depth_[depth].push_back(head);
  return static_cast<uint32_t>(bindings_.size() - 1);
}

// The rules follow the language's: a lexical name may not repeat any name of
// its scope; a var name may not repeat a lexical name of any scope it is
// hoisted through (a plain catch parameter excepted); a sloppy function
// declaration in a block may repeat another such function.
void Parser::declare_name(std::string_view name, BindingKind kind, uint32_t offset) {
  if (scopes_.empty()) return;
  // These are bits in `Binding::kinds`, so one record can hold several kinds of declaration of the
  // same name in the same scope.
  constexpr uint8_t lexical = 1, var = 2, function = 4;
  uint32_t depth = static_cast<uint32_t>(scopes_.size() - 1);
  uint32_t* chain = &binding_heads_.try_emplace(name, none).first->second;
  bool redeclared = false;
  if (kind != BindingKind::Var) {
    uint32_t head = *chain;
    // A record from an outer scope is shadowed, not repeated. A new record is put in front of it,
    // which keeps the chain ordered from the innermost depth outwards.
    if (head == none || bindings_[head].depth != depth) {
      head = new_binding(depth, head, chain);
      *chain = head;
    }
    Binding& binding = bindings_[head];
    if (kind == BindingKind::Function) {
      // Where functions count as vars, a function may repeat a var or another function. In other
      // scopes it may repeat a function but clashes with a var. A lexical name clashes in both.
      bool as_var = scopes_[depth].flags & ScopeFunctionsAsVar;
      redeclared = (binding.kinds & lexical) || (!as_var && (binding.kinds & var));
      binding.kinds |= function;
    } else {
      // A simple catch parameter is stored as a lexical name, and its name is kept in the scope so
      // that the var branch below can recognize and exempt it.
      if (kind == BindingKind::Lexical) redeclared = binding.kinds != 0;
      binding.kinds |= lexical;
      if (kind == BindingKind::SimpleCatch) scopes_[depth].catch_name = name;
    }
  } else {
    // Walk the name's chain alongside the scopes from the innermost to the var scope.
    uint32_t previous = none;
    uint32_t current = *chain;
    // The test comes before the decrement, so the unsigned counter ends cleanly at zero: depth 2
    // visits scopes 2, 1 and 0.
    for (uint32_t d = depth + 1; d-- > 0;) {
      // Skips records of scopes deeper than `d`. Afterwards `previous` is the record just inside,
      // behind which a new one has to be linked to keep the depths in order.
      while (current != none && bindings_[current].depth > d) {
        previous = current;
        current = bindings_[current].next;
      }
      const Scope& scope = scopes_[d];
      if (current == none || bindings_[current].depth != d) {
        // The var leaves a record in each scope it is hoisted through, so a later lexical name
        // there is caught: in `{ { var x; } let x; }` the middle scope already holds x as a var.
        uint32_t made = new_binding(d, current, chain);
        if (previous == none)
          *chain = made;
        else
          bindings_[previous].next = made;
        current = made;
      }
      // new_binding() appends to `bindings_`, so the reference is taken after that call and not
      // before.
      Binding& binding = bindings_[current];
      bool catch_parameter = (scope.flags & ScopeSimpleCatch) && scope.catch_name == name;
      if (((binding.kinds & lexical) && !catch_parameter) ||
          ((binding.kinds & function) && !(scope.flags & ScopeFunctionsAsVar))) {
        redeclared = true;
        break;
      }
      binding.kinds |= var;
      if (scope.flags & ScopeVar) break;
    }
  }
  // The records are kept up even when reports are switched off, because check_local_exports()
  // depends on them.
  if (redeclared && options_.report_redeclarations)
    error("Identifier '" + std::string(name) + "' has already been declared", offset);
}

void Parser::declare_pattern(const Node* pattern, BindingKind kind) {
  // `bound_names_` is a shared stack, used from a mark and cut back to it, so entries of an outer
  // user survive.
  size_t mark = bound_names_.size();
  collect_bound_names(pattern, bound_names_);
  for (size_t i = mark; i < bound_names_.size(); ++i)
    declare_name(bound_names_[i]->name, kind, bound_names_[i]->span.start);
  bound_names_.resize(mark);
}

void Parser::declare_function_name(const Function* fn) {
  if (fn->id == nullptr) return;
  BindingKind kind;
  // Just plain sloppy functions get the lenient Function kind. Strict, async and generator
  // functions act as vars where the scope treats functions so, and as lexical names in blocks,
  // where a repeat is an error.
  if (!strict_ && !fn->generator && !fn->is_async)
    kind = BindingKind::Function;
  else if (scopes_.back().flags & ScopeFunctionsAsVar)
    kind = BindingKind::Var;
  else
    kind = BindingKind::Lexical;
  declare_name(fn->id->name, kind, fn->id->span.start);
}

void Parser::declare_params(const NodeList& params, bool unique) {
  size_t mark = bound_names_.size();
  for (const Node* param : params) collect_bound_names(param, bound_names_);
  for (size_t i = mark; i < bound_names_.size(); ++i) {
    const Identifier* id = bound_names_[i];
    if (unique) {
      // Each name is compared with those before it: in (a, b, a) the third clashes with the first
      // and is reported once. Without `unique` repeats pass, since a var may repeat a var.
      for (size_t j = mark; j < i; ++j)
        if (bound_names_[j]->name == id->name) {
          error("Argument name clash", id->span.start);
          break;
        }
    }
    declare_name(id->name, BindingKind::Var, id->span.start);
  }
  bound_names_.resize(mark);
}

// ---- module exports ----------------------------------------------------------

void Parser::export_name(const Node* name) {
  std::string_view text = name->kind == NodeKind::Identifier ? name->as<Identifier>()->name
                                                             : name->as<Literal>()->string;
  // Names and string literals are compared by text alone, so `export { a, b as "a" }` counts as a
  // duplicate.
  for (std::string_view seen : exported_names_)
    if (seen == text) {
      error("Duplicate export '" + std::string(text) + "'", name->span.start);
      return;
    }
  exported_names_.push_back(text);
}

// Run at the end of the module, while its top-level scope is still open.
void Parser::check_local_exports() {
  for (const Identifier* id : local_exports_) {
    auto it = binding_heads_.find(id->name);
    // The three tests cover a name that was never declared, one whose scopes have all closed, and
    // one that is not bound at top level. They wait for the end of the module because an export
    // may precede its declaration.
    if (it == binding_heads_.end() || it->second == none || bindings_[it->second].depth != 0)
      error("Export '" + std::string(id->name) + "' is not defined", id->span.start);
  }
}

// ---- private names -----------------------------------------------------------

void Parser::enter_class_private_names() {
  // Nested classes share two stacks; these marks show where the declarations and uses of the new
  // class begin.
  private_classes_.push_back({private_declared_.size(), private_used_.size()});
}

// References that no declaration of this class resolves go to the enclosing
// class, or are errors when there is none.
void Parser::exit_class_private_names() {
  ClassPrivateNames cls = private_classes_.back();
  // Popped first, so that an empty `private_classes_` below means there is no enclosing class.
  private_classes_.pop_back();
  // Unresolved uses are moved down in place. With a mark of 4 and uses #a, #b, #c, of which #b is
  // declared, #a stays in slot 4, #c moves to slot 5 and the list is cut to 6. The enclosing class
  // then sees them as its own uses.
  size_t kept = cls.used_mark;
  for (size_t i = cls.used_mark; i < private_used_.size(); ++i) {
    bool declared = false;
    for (size_t j = cls.declared_mark; j < private_declared_.size(); ++j)
      if (private_declared_[j].name == private_used_[i].name) declared = true;
    if (declared) continue;
    if (private_classes_.empty())
      error("Private field '#" + std::string(private_used_[i].name) +
                "' must be declared in an enclosing class",
            private_used_[i].offset);
    else
      private_used_[kept++] = private_used_[i];
  }
  private_used_.resize(kept);
  private_declared_.resize(cls.declared_mark);
}

// A private name is declared once, except for one getter and one setter of
// the same placement.
void Parser::declare_private_name(const Node* key, MethodKind method_kind, bool is_method,
                                  bool is_static) {
  std::string_view name = key->as<Identifier>()->name;
  if (name == "constructor") {
    error("Classes can't have an element named '#constructor'", key->span.start);
    return;
  }
  // Bit 1 stands for a field or method, 2 for a getter, 4 for a setter and 8 for static placement.
  uint8_t kinds = !is_method || method_kind == MethodKind::Method ? 1
                  : method_kind == MethodKind::Get                ? 2
                                                                  : 4;
  if (is_static) kinds |= 8;
  for (size_t j = private_classes_.back().declared_mark; j < private_declared_.size(); ++j) {
    PrivateName& existing = private_declared_[j];
    if (existing.name != name) continue;
    // A getter (2) followed by a setter (4) gives 6 and is a pair if both have the same static
    // bit. Two getters give 2 and fail; a third accessor fails because the existing entry already
    // holds 6.
    uint8_t accessors = (existing.kinds | kinds) & 7;
    bool pair = accessors == 6 && (existing.kinds & 7) != 6 && (existing.kinds & 8) == (kinds & 8);
    if (!pair) {
      error("Identifier '#" + std::string(name) + "' has already been declared", key->span.start);
      return;
    }
    // The pair is merged into one entry, so a name occurs once per class and the search may stop
    // at its first match.
    existing.kinds |= kinds;
    return;
  }
  private_declared_.push_back({name, kinds});
}

void Parser::use_private_name(const Node* id) {
  std::string_view name = id->as<Identifier>()->name;
  if (private_classes_.empty()) {
    error("Private field '#" + std::string(name) + "' must be declared in an enclosing class",
          id->span.start);
    return;
  }
  // Inside a class the use is just recorded, because the declaration may follow later in the body;
  // exit_class_private_names() resolves it.
  private_used_.push_back({name, id->span.start});
}

}  // namespace quindle::parser
