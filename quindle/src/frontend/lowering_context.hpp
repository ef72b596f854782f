// The state that every lowering routine shares for one compile: diagnostics, the scope stack of
// declared names, the source, the function depth and the hidden-name counter. Folder-internal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frontend/diagnostics.hpp"
#include "frontend/syntax_tree.hpp"
#include "parser/ast.hpp"

namespace quindle::frontend {

/// Created by `parse_and_lower` for one call and discarded at its end.
struct LoweringContext {
  /// Every rejection of the lowering, in the order made.
  std::vector<Diagnostic> diagnostics;
  /// Declared names; the last set is the innermost scope. Starts with the root scope.
  std::vector<std::unordered_set<std::string>> scopes;
  /// The source text (borrowed), read for function source texts.
  std::string_view source;
  /// Function bodies enclosing the node being lowered; 0 at top level.
  uint64_t function_depth = 0;
  /// Numbers the hidden parameter names across the whole program; never reset.
  uint64_t hidden_name_counter = 0;
  bool lenient_mode = false;
};

inline SourceSpan span_of(const parser::Node* node) {
  return SourceSpan{node->span.start, node->span.end};
}

/// Appends a `Validation` diagnostic with a copy of the text.
void push_diagnostic(LoweringContext& ctx, std::string_view text, SourceSpan span);
/// The same, taking an already built message.
void push_diagnostic_owned(LoweringContext& ctx, std::string message, SourceSpan span);

void push_scope(LoweringContext& ctx);
/// Does nothing when the stack is empty.
void pop_scope(LoweringContext& ctx);

/// Pushes a scope and pops it when the guard goes out of scope, on every way out.
class ScopeGuard {
 public:
  explicit ScopeGuard(LoweringContext& ctx) : ctx_(ctx) { push_scope(ctx_); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() { pop_scope(ctx_); }

 private:
  LoweringContext& ctx_;
};

/// Inserts the name into the innermost scope; a repeat gets the duplicate-declaration
/// diagnostic with `span`. Does nothing when the stack is empty.
void declare_name(LoweringContext& ctx, std::string_view name, SourceSpan span);
/// Inserts the name into the innermost scope without any check (bindings that JavaScript puts
/// in a scope of their own and that are declared again, with checks, where the rules say).
void bind_name_quietly(LoweringContext& ctx, std::string_view name);
/// True when some scope holds the name.
bool is_bound(const LoweringContext& ctx, std::string_view name);

/// `declare_name` for every identifier a parser binding pattern binds, in source order.
void declare_binding_names(LoweringContext& ctx, const parser::Node* pattern);
/// `bind_name_quietly` for the same names.
void bind_binding_names_quietly(LoweringContext& ctx, const parser::Node* pattern);
/// The same walk over a lowered pattern.
void declare_pattern_names(LoweringContext& ctx, const Pattern& pattern);
/// The declaration pre-pass over one statement list (its own statements only).
void declare_hoisted_names(LoweringContext& ctx, const parser::NodeList& statements);
/// The pre-pass over the statements of one `switch` clause: the names of `declare_hoisted_names`
/// into the clauses' shared scope, but no `var` diagnostic (lowering the clause's statements
/// reports each `var` once).
void declare_case_names(LoweringContext& ctx, const parser::NodeList& statements);

}  // namespace quindle::frontend
