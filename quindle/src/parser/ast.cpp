// Names of the parser's node kinds and operators, derived from their lists.
#include "parser/ast.hpp"

namespace quindle::parser {

namespace {
// Maps the parser's enum values to fixed strings by array lookup. The kind and operator tables
// expand the same lists that define their enums, so entry n belongs to enumerator n and a new list
// entry extends both. The accessors use the enum value as an index without a range check, so it
// must be a declared enumerator. The returned views refer to string literals and stay valid for
// the whole run.
constexpr std::string_view kind_names[] = {
#define QUINDLE_PARSER_KIND_NAME(kind, type) #kind,
    QUINDLE_PARSER_NODE_KINDS(QUINDLE_PARSER_KIND_NAME)
#undef QUINDLE_PARSER_KIND_NAME
};

#define QUINDLE_PARSER_OPERATOR_TEXT(name, text) text,
constexpr std::string_view unary_texts[] = {
    QUINDLE_PARSER_UNARY_OPERATORS(QUINDLE_PARSER_OPERATOR_TEXT)};
constexpr std::string_view update_texts[] = {
    QUINDLE_PARSER_UPDATE_OPERATORS(QUINDLE_PARSER_OPERATOR_TEXT)};
constexpr std::string_view binary_texts[] = {
    QUINDLE_PARSER_BINARY_OPERATORS(QUINDLE_PARSER_OPERATOR_TEXT)};
constexpr std::string_view logical_texts[] = {
    QUINDLE_PARSER_LOGICAL_OPERATORS(QUINDLE_PARSER_OPERATOR_TEXT)};
constexpr std::string_view assignment_texts[] = {
    QUINDLE_PARSER_ASSIGNMENT_OPERATORS(QUINDLE_PARSER_OPERATOR_TEXT)};
#undef QUINDLE_PARSER_OPERATOR_TEXT

// Written by hand, so its order must follow `VariableKind`: `AwaitUsing` has value 4 and selects
// "await using".
constexpr std::string_view variable_kind_texts[] = {"var", "let", "const", "using", "await using"};
}  // namespace

std::string_view node_kind_name(NodeKind kind) { return kind_names[static_cast<int>(kind)]; }
std::string_view operator_text(UnaryOperator op) { return unary_texts[static_cast<int>(op)]; }
std::string_view operator_text(UpdateOperator op) { return update_texts[static_cast<int>(op)]; }
std::string_view operator_text(BinaryOperator op) { return binary_texts[static_cast<int>(op)]; }
std::string_view operator_text(LogicalOperator op) { return logical_texts[static_cast<int>(op)]; }
std::string_view operator_text(AssignmentOperator op) {
  return assignment_texts[static_cast<int>(op)];
}
std::string_view variable_kind_text(VariableKind kind) {
  return variable_kind_texts[static_cast<int>(kind)];
}

}  // namespace quindle::parser
