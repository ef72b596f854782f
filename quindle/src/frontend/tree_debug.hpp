// One-line debug rendering of the engine syntax tree (type, variant and field names in
// declaration order). It is not a file or wire format; the interpreter quotes it in one message.
#pragma once

#include <string>

#include "frontend/syntax_tree.hpp"

namespace quindle::frontend {

/// Appends the rendering of the node to `out`. Appending to a string cannot fail.
void render_debug(const Expr& node, std::string& out);
void render_debug(const Stmt& node, std::string& out);
void render_debug(const Pattern& node, std::string& out);
void render_debug(const AssignTarget& node, std::string& out);
void render_debug(const FunctionExpr& node, std::string& out);
void render_debug(const SourceSpan& node, std::string& out);
void render_debug(const PropertyKey& node, std::string& out);
void render_debug(const PropertyName& node, std::string& out);
void render_debug(const ArrayElement& node, std::string& out);
void render_debug(const CallArgument& node, std::string& out);
void render_debug(const ObjectProperty& node, std::string& out);
void render_debug(const Declarator& node, std::string& out);
void render_debug(const ForInit& node, std::string& out);
void render_debug(const ForOfHead& node, std::string& out);
void render_debug(const CatchClause& node, std::string& out);
void render_debug(const SwitchCase& node, std::string& out);
void render_debug(const ObjectPatternProperty& node, std::string& out);
void render_debug(const AssignTargetProperty& node, std::string& out);

/// The rendering as a fresh string.
template <class T>
std::string debug_string(const T& node) {
  std::string out;
  render_debug(node, out);
  return out;
}

/// A 64-bit float as the rendering writes it: shortest round-trip digits, positional for
/// 1e-4 <= |x| < 1e16 and zero (with at least one digit after the point), scientific otherwise;
/// NaN, inf, -inf.
std::string render_float(double value);

/// A text in double quotes with the rendering's escapes.
void render_text(std::string_view text, std::string& out);

}  // namespace quindle::frontend
