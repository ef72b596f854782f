// Compile-time scopes: declaration, resolution to slot, name or global accesses, hidden names,
// and the collection kinds recorded for constant bindings.
#include "compiler/function_compiler.hpp"

namespace quindle::compiler {

using base::Status;
namespace ins = bytecode::ins;
using frontend::Pattern;

namespace {

constexpr std::string_view kNoScopeForDeclaration =
    "binding scope should exist before declarations";
constexpr std::string_view kNoScopeForExit = "binding scope should exist before scope exit";

// Hidden kinds are read by name at run time and never take a slot.
constexpr std::string_view kHiddenPrefixes[] = {
    std::string_view("\0quindle_pattern_", 17),
    std::string_view("\0quindle_assign_", 16),
    std::string_view("\0quindle_update_", 16),
};

// Where a name resolves: the binding, the compiler whose own scope holds it, and the number of
// scopes between it and the innermost one (its depth).
struct Resolution {
  ScopeBinding* binding = nullptr;
  const FunctionCompiler* owner = nullptr;
  uint64_t depth = 0;
};

// Innermost scope first, then each enclosing function's scopes as they stand at its literal.
// The enclosing compilers are only read while a nested function compiles; the binding is handed
// out mutable so that its owner can update it (a nested function keeps its own changes apart).
std::optional<Resolution> resolve(const FunctionCompiler& fc, std::string_view name) {
  const std::string key(name);
  uint64_t depth = 0;
  for (const FunctionCompiler* owner = &fc; owner != nullptr; owner = owner->enclosing) {
    for (auto scope = owner->scopes.rbegin(); scope != owner->scopes.rend(); ++scope, ++depth) {
      auto found = scope->bindings.find(key);
      if (found != scope->bindings.end()) {
        return Resolution{const_cast<ScopeBinding*>(&found->second), owner, depth};
      }
    }
  }
  return std::nullopt;
}

// The kind `fc` sees for a resolved binding: the latest change made by `fc` or one of the
// functions between it and the binding's owner, else what the owner recorded.
CollectionKind visible_kind(const FunctionCompiler& fc, const Resolution& at) {
  for (const FunctionCompiler* viewer = &fc; viewer != at.owner; viewer = viewer->enclosing) {
    if (viewer->outer_kinds.empty()) continue;
    auto found = viewer->outer_kinds.find(at.binding);
    if (found != viewer->outer_kinds.end()) return found->second;
  }
  return at.binding->kind;
}

// Records `kind` (Unknown: nothing) for a resolved binding as `fc` sees it.
void store_kind(FunctionCompiler& fc, const Resolution& at, CollectionKind kind) {
  if (at.owner == &fc) {
    at.binding->kind = kind;
  } else {
    fc.outer_kinds[at.binding] = kind;
  }
}

}  // namespace

base::EngineError internal_error(std::string_view text) { return base::runtime_error(text); }

void push_scope(FunctionCompiler& fc) { fc.scopes.emplace_back(); }

Status pop_scope(FunctionCompiler& fc) {
  if (fc.scopes.empty()) return internal_error(kNoScopeForExit);
  fc.scopes.pop_back();
  return {};
}

void enter_scope(FunctionCompiler& fc) {
  fc.emit(ins::PushEnv{});
  fc.scope_depth += 1;
  push_scope(fc);
}

Status exit_scope(FunctionCompiler& fc) {
  fc.scope_depth -= 1;
  QUINDLE_TRY(pop_scope(fc));
  fc.emit(ins::PopEnv{});
  return {};
}

Status declare_binding(FunctionCompiler& fc, const std::string& name, bool is_mutable) {
  if (fc.scopes.empty()) return internal_error(kNoScopeForDeclaration);
  auto& bindings = fc.scopes.back().bindings;
  const uint64_t next_slot = bindings.size();
  ScopeBinding& binding = bindings.try_emplace(name, ScopeBinding{next_slot}).first->second;
  if (!is_mutable) binding.constant = true;
  return {};
}

std::optional<std::pair<uint64_t, uint64_t>> resolve_name(const FunctionCompiler& fc,
                                                          std::string_view name) {
  auto at = resolve(fc, name);
  if (!at) return std::nullopt;
  return std::make_pair(at->depth, at->binding->slot);
}

bool is_hidden_name(std::string_view name) {
  for (std::string_view prefix : kHiddenPrefixes) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

std::string make_compiler_name(FunctionCompiler& fc, std::string_view kind) {
  std::string name(1, '\0');
  name += "quindle_";
  name += kind;
  name += '_';
  name += std::to_string(fc.hidden_counter++);
  return name;
}

void emit_load_identifier(FunctionCompiler& fc, const std::string& name) {
  if (is_hidden_name(name)) {
    fc.emit(ins::LoadName{name});
  } else if (auto address = resolve_name(fc, name)) {
    fc.emit(ins::LoadSlot{address->first, address->second});
  } else {
    fc.emit(ins::LoadGlobal{name});
  }
}

void emit_store_identifier(FunctionCompiler& fc, const std::string& name) {
  if (auto address = resolve_name(fc, name)) {
    fc.emit(ins::StoreSlot{address->first, address->second});
  } else {
    fc.emit(ins::StoreGlobal{name});
  }
}

CollectionKind classify_collection_kind(const FunctionCompiler& fc, const Expr& expression) {
  if (const auto* construct = std::get_if<Expr::New>(&expression.node)) {
    const auto* callee = std::get_if<Expr::Identifier>(&construct->callee->node);
    if (callee == nullptr || resolve_name(fc, callee->name)) return CollectionKind::Unknown;
    if (callee->name == "Map") return CollectionKind::Map;
    if (callee->name == "Set") return CollectionKind::Set;
    return CollectionKind::Unknown;
  }
  if (const auto* identifier = std::get_if<Expr::Identifier>(&expression.node)) {
    return lookup_kind(fc, identifier->name);
  }
  return CollectionKind::Unknown;
}

CollectionKind lookup_kind(const FunctionCompiler& fc, std::string_view name) {
  auto at = resolve(fc, name);
  return at ? visible_kind(fc, *at) : CollectionKind::Unknown;
}

void set_kind(FunctionCompiler& fc, std::string_view name, CollectionKind kind) {
  auto at = resolve(fc, name);
  if (!at || !at->binding->constant) return;
  store_kind(fc, *at, kind);
}

void forget_kind(FunctionCompiler& fc, std::string_view name) {
  auto at = resolve(fc, name);
  if (at) store_kind(fc, *at, CollectionKind::Unknown);
}

void record_binding_kinds(FunctionCompiler& fc, const Pattern& pattern, CollectionKind kind) {
  if (const auto* identifier = std::get_if<Pattern::Identifier>(&pattern.node)) {
    if (kind == CollectionKind::Unknown) {
      forget_kind(fc, identifier->name);
    } else {
      set_kind(fc, identifier->name, kind);
    }
    return;
  }
  for (const std::string& name : pattern_names(pattern)) forget_kind(fc, name);
}

}  // namespace quindle::compiler
