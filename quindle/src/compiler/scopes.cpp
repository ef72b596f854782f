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

CompilerScope* innermost_declaring(FunctionCompiler& fc, std::string_view name) {
  for (auto scope = fc.scopes.rbegin(); scope != fc.scopes.rend(); ++scope) {
    for (const std::string& entry : scope->names) {
      if (entry == name) return &*scope;
    }
  }
  return nullptr;
}

const CompilerScope* innermost_declaring(const FunctionCompiler& fc, std::string_view name) {
  return innermost_declaring(const_cast<FunctionCompiler&>(fc), name);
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
  CompilerScope& scope = fc.scopes.back();
  if (!is_mutable) scope.constant_names.insert(name);
  for (const std::string& entry : scope.names) {
    if (entry == name) return {};
  }
  scope.names.push_back(name);
  return {};
}

std::optional<std::pair<uint64_t, uint64_t>> resolve_name(const FunctionCompiler& fc,
                                                          std::string_view name) {
  uint64_t depth = 0;
  for (auto scope = fc.scopes.rbegin(); scope != fc.scopes.rend(); ++scope, ++depth) {
    for (uint64_t slot = 0; slot < scope->names.size(); ++slot) {
      if (scope->names[slot] == name) return std::make_pair(depth, slot);
    }
  }
  return std::nullopt;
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
  const CompilerScope* scope = innermost_declaring(fc, name);
  if (scope == nullptr) return CollectionKind::Unknown;
  auto found = scope->kinds.find(std::string(name));
  return found == scope->kinds.end() ? CollectionKind::Unknown : found->second;
}

void set_kind(FunctionCompiler& fc, std::string_view name, CollectionKind kind) {
  CompilerScope* scope = innermost_declaring(fc, name);
  if (scope == nullptr || !scope->constant_names.contains(std::string(name))) return;
  scope->kinds[std::string(name)] = kind;
}

void forget_kind(FunctionCompiler& fc, std::string_view name) {
  CompilerScope* scope = innermost_declaring(fc, name);
  if (scope != nullptr) scope->kinds.erase(std::string(name));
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
