// The front end's entry: JavaScript source in, the engine's syntax tree (or every reason why not)
// out. Runs entirely on the caller's thread and keeps nothing between calls.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "frontend/diagnostics.hpp"
#include "frontend/syntax_tree.hpp"

namespace quindle::frontend {

/// The lowered top-level statements in source order, and the program's span (0 to the source
/// length). With lenient mode on, a final top-level `return` is already an `Expression`.
struct LoweredProgram {
  std::vector<Stmt> statements;
  SourceSpan span;
};

/// A complete program, or the ordered diagnostics of one compile (parse diagnostics first).
class [[nodiscard]] LowerResult {
 public:
  LowerResult(LoweredProgram program) : value_(std::move(program)) {}
  LowerResult(std::vector<Diagnostic> diagnostics) : value_(std::move(diagnostics)) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const LoweredProgram& program() const& { return std::get<0>(value_); }
  LoweredProgram&& program() && { return std::get<0>(std::move(value_)); }
  const std::vector<Diagnostic>& diagnostics() const& { return std::get<1>(value_); }
  std::vector<Diagnostic>&& diagnostics() && { return std::get<1>(std::move(value_)); }

 private:
  std::variant<LoweredProgram, std::vector<Diagnostic>> value_;
};

/// Parses `source` (UTF-8) as a script, once more as a module when the script parse reports a
/// top-level `await`, and lowers it. `lenient_mode` lets a final top-level `return` give the
/// program's value.
LowerResult parse_and_lower(std::string_view source, bool lenient_mode);

/// `parse_and_lower` with lenient mode off.
LowerResult parse_and_lower_strict(std::string_view source);

}  // namespace quindle::frontend
