// Compile-time diagnostics of the front end, and the fixed texts of every rejection it makes.
//
// The front end keeps its own small diagnostic record; the engine error's diagnostics form has the
// same three fields (kind, message, optional span) and the compiler maps one onto the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/syntax_tree.hpp"

namespace quindle::frontend {

/// The two kinds of diagnostic the front end makes (the engine error kinds of the same names).
enum class DiagnosticKind : uint8_t { Parse, Validation };

/// "Parse" or "Validation".
std::string_view diagnostic_kind_name(DiagnosticKind kind);

/// One compile-time error: a parse error (no span) or a rejection by the lowering (with the span
/// of the rejected node).
struct Diagnostic {
  DiagnosticKind kind = DiagnosticKind::Validation;
  std::string message;
  std::optional<SourceSpan> span;
};

/// The diagnostics as the host sees them: "Kind: message" plus " [start..end]" when there is a
/// span, one per line, nothing before the first or after the last.
std::string format_diagnostics(const std::vector<Diagnostic>& diagnostics);

/// Fixed texts of the lowering's rejections. Texts made of parts are completed by the code that
/// records them (a name, a construct name or a node kind).
namespace message {
inline constexpr std::string_view kDuplicatePrefix = "SyntaxError: Identifier `";
inline constexpr std::string_view kDuplicateSuffix = "` has already been declared";
inline constexpr std::string_view kOnlyLetConst = "only let and const are supported";
inline constexpr std::string_view kDebugger = "debugger statements are not supported";
inline constexpr std::string_view kLabeled = "labeled statements are not supported in v1";
inline constexpr std::string_view kReturnOutsideFunction =
    "`return` outside a function body is only supported as the final top-level statement when "
    "lenientMode is enabled";
inline constexpr std::string_view kWith = "with is not supported";
inline constexpr std::string_view kClasses = "classes are not supported in v1";
inline constexpr std::string_view kModuleSyntax = "module syntax is not supported";
inline constexpr std::string_view kUnsupportedStatementPrefix = "unsupported statement form: ";
inline constexpr std::string_view kForInName = "for...in";
inline constexpr std::string_view kForOfName = "for...of";
inline constexpr std::string_view kLoopHeadOneBinding =
    " currently requires exactly one let or const binding";
inline constexpr std::string_view kLoopHeadInitializer = " binding initializers are not supported";
inline constexpr std::string_view kPrivateFields = "private fields are not supported in v1";
inline constexpr std::string_view kUnsupportedTarget = "unsupported assignment target in v1";
inline constexpr std::string_view kMetaProperty = "meta properties are not supported";
inline constexpr std::string_view kSuper = "super is not supported in v1";
inline constexpr std::string_view kDynamicImport = "dynamic import() is not supported";
inline constexpr std::string_view kTaggedTemplate = "tagged templates are not supported in v1";
inline constexpr std::string_view kYield = "yield is not supported in v1";
inline constexpr std::string_view kUnsupportedExpression = "unsupported expression form in v1";
inline constexpr std::string_view kForbiddenGlobalPrefix =
    "free reference to forbidden ambient global `";
inline constexpr std::string_view kForbiddenGlobalSuffix = "`";
inline constexpr std::string_view kDelete = "delete is not supported in v1";
inline constexpr std::string_view kUnaryOperator = "unsupported unary operator in v1";
inline constexpr std::string_view kBinaryOperator = "unsupported binary operator in v1";
inline constexpr std::string_view kAssignmentOperator = "unsupported assignment operator in v1";
inline constexpr std::string_view kAccessors = "object literal accessors are not supported in v1";
inline constexpr std::string_view kPropertyKey = "unsupported property key in v1";
inline constexpr std::string_view kGenerators = "generators are not supported in v1";
inline constexpr std::string_view kNoBody = "functions without bodies are not supported";
/// Not a script error: what `compound_assignment_operator` reports for a non-compound member.
inline constexpr std::string_view kInvalidCompoundAssignment = "invalid compound assignment";
}  // namespace message

/// The names that a free reference may not use (compared exactly).
inline constexpr std::string_view kForbiddenAmbientGlobals[] = {
    "eval",    "fetch",    "module",    "global",     "process",     "exports",
    "require", "Function", "arguments", "setTimeout", "setInterval", "queueMicrotask"};

}  // namespace quindle::frontend
