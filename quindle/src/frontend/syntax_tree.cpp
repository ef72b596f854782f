// Operator names, node spans, the boxed nodes' making, copying and release, and the span's byte form
// for the engine syntax tree.
#include "frontend/syntax_tree.hpp"

#include <array>
#include <utility>

namespace quindle::frontend {

namespace {

// Each table here is indexed by the enumerator's numeric value, so its entries must stay in the
// enum's declaration order. The array size catches a surplus name at compile time, but a missing
// one only leaves an empty view at the end, and swapped names compile unnoticed.
constexpr std::array<std::string_view, kUnaryOperatorCount> kUnaryNames = {"Plus", "Minus", "Not",
                                                                           "Typeof", "Void"};
constexpr std::array<std::string_view, kBinaryOperatorCount> kBinaryNames = {
    "Add",      "Sub",        "Mul",         "Div",          "Rem",      "Pow",
    "In",       "Instanceof", "Eq",          "NotEq",        "StrictEq", "StrictNotEq",
    "LessThan", "LessThanEq", "GreaterThan", "GreaterThanEq"};
constexpr std::array<std::string_view, kLogicalOperatorCount> kLogicalNames = {"And", "Or",
                                                                               "NullishCoalesce"};
// `OrAssign` (7) precedes `AndAssign` (8), while `LogicalOperator` puts `And` (0) before `Or` (1),
// so subtracting 7 does not convert one enum into the other.
constexpr std::array<std::string_view, kAssignmentOperatorCount> kAssignmentNames = {
    "Assign",    "AddAssign", "SubAssign", "MulAssign", "DivAssign",
    "RemAssign", "PowAssign", "OrAssign",  "AndAssign", "NullishAssign"};
constexpr std::array<std::string_view, kUpdateOperatorCount> kUpdateNames = {"Increment",
                                                                             "Decrement"};
constexpr std::array<std::string_view, kVariableKindCount> kVariableKindNames = {"Let", "Const"};

template <class T>
SourceSpan span_field(const T& node) {
  return std::visit(
      [](const auto& alt) -> SourceSpan {
        // Tested per alternative at compile time. Because `alt` has a dependent type, a missing
        // `span` member makes the condition false instead of failing the build.
        if constexpr (requires { alt.span; }) {
          return alt.span;
        } else {
          // Reached only for `Expr::Function`, whose box must not be empty here.
          return alt.function->span;
        }
      },
      node.node);
}

}  // namespace

// The lookup is unchecked, so `op` must be a declared enumerator. The returned view refers to a
// string literal and never expires.
std::string_view operator_name(UnaryOperator op) { return kUnaryNames[static_cast<size_t>(op)]; }
std::string_view operator_name(BinaryOperator op) { return kBinaryNames[static_cast<size_t>(op)]; }
std::string_view operator_name(LogicalOperator op) {
  return kLogicalNames[static_cast<size_t>(op)];
}
std::string_view operator_name(AssignmentOperator op) {
  return kAssignmentNames[static_cast<size_t>(op)];
}
std::string_view operator_name(UpdateOperator op) { return kUpdateNames[static_cast<size_t>(op)]; }
std::string_view operator_name(VariableKind kind) {
  return kVariableKindNames[static_cast<size_t>(kind)];
}

SourceSpan span_of(const Expr& expr) { return span_field(expr); }
SourceSpan span_of(const Stmt& stmt) { return span_field(stmt); }
SourceSpan span_of(const Pattern& pattern) { return span_field(pattern); }
SourceSpan span_of(const AssignTarget& target) { return span_field(target); }

// The caller owns the returned pointer; `Box` puts it straight into its `unique_ptr`.
Expr* new_boxed(Expr&& node) { return new Expr(std::move(node)); }
Stmt* new_boxed(Stmt&& node) { return new Stmt(std::move(node)); }
Pattern* new_boxed(Pattern&& node) { return new Pattern(std::move(node)); }
AssignTarget* new_boxed(AssignTarget&& node) { return new AssignTarget(std::move(node)); }
FunctionExpr* new_boxed(FunctionExpr&& node) { return new FunctionExpr(std::move(node)); }
// The node's copy constructor copies its `Box` members, which call `copy_boxed` again, so one call
// duplicates the whole subtree.
Expr* copy_boxed(const Expr& node) { return new Expr(node); }
Stmt* copy_boxed(const Stmt& node) { return new Stmt(node); }
Pattern* copy_boxed(const Pattern& node) { return new Pattern(node); }
AssignTarget* copy_boxed(const AssignTarget& node) { return new AssignTarget(node); }
FunctionExpr* copy_boxed(const FunctionExpr& node) { return new FunctionExpr(node); }
// Deleting needs the complete node type, which this unit has. Nested boxes come back through these
// overloads as the destructors run.
void release_boxed(Expr* node) noexcept { delete node; }
void release_boxed(Stmt* node) noexcept { delete node; }
void release_boxed(Pattern* node) noexcept { delete node; }
void release_boxed(AssignTarget* node) noexcept { delete node; }
void release_boxed(FunctionExpr* node) noexcept { delete node; }

void append_span_bytes(const SourceSpan& span, std::vector<uint8_t>& out) {
  for (uint32_t word : {span.start, span.end}) {
    // Shifts of 0, 8, 16 and 24 emit the lowest byte first: a span from 5 to 300 appends 05 00 00
    // 00 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
      out.push_back(static_cast<uint8_t>(word >> shift));
    }
  }
}

}  // namespace quindle::frontend
