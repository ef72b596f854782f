// The parser's syntax tree: ESTree-shaped nodes with UTF-8 byte spans, held in an Arena.
//
// Invariants:
// - Every node lives in the Arena of the parse that made it and is trivially
//   destructible; texts are views into the source or into that arena.
// - Every node's span is [start, end) in UTF-8 byte offsets of the source.
// - A node's kind selects its struct (the second column of the kind list);
//   `Node::as<T>()` casts after the caller has looked at the kind.
// - Optional children are null pointers; list entries are never null (an
//   elision in an array literal or pattern is an `Elision` node).
//
// Span decisions:
// - An elision's span is zero-length at the comma that closes it.
// - A method's function (the value of a method Property or MethodDefinition) spans
//   the whole member from its key, or from `async`, `get`, `set` or `*` when one
//   is written, through the closing brace; `static` is not part of it.
// - A computed key is the inner expression itself, with its own span (the
//   brackets belong to the enclosing Property or member).
// - ParenthesizedExpression spans the parentheses; its expression spans the inside.
#pragma once

#include <cstdint>
#include <string_view>

namespace quindle::parser {

/// A half-open range of UTF-8 byte offsets into the source.
struct Span {
  uint32_t start = 0;
  uint32_t end = 0;
};

// Node kinds: X(kind, struct). The kind's name is its ESTree type name.
#define QUINDLE_PARSER_NODE_KINDS(X)                    \
  X(Program, Program)                                   \
  /* expressions */                                     \
  X(Identifier, Identifier)                             \
  X(PrivateIdentifier, Identifier)                      \
  X(Literal, Literal)                                   \
  X(ThisExpression, Node)                               \
  X(Super, Node)                                        \
  X(ArrayExpression, ArrayExpression)                   \
  X(ObjectExpression, ObjectExpression)                 \
  X(Property, Property)                                 \
  X(FunctionExpression, Function)                       \
  X(ArrowFunctionExpression, Function)                  \
  X(ClassExpression, Class)                             \
  X(UnaryExpression, UnaryExpression)                   \
  X(UpdateExpression, UpdateExpression)                 \
  X(BinaryExpression, BinaryExpression)                 \
  X(LogicalExpression, LogicalExpression)               \
  X(AssignmentExpression, AssignmentExpression)         \
  X(ConditionalExpression, ConditionalExpression)       \
  X(SequenceExpression, SequenceExpression)             \
  X(CallExpression, CallExpression)                     \
  X(NewExpression, NewExpression)                       \
  X(MemberExpression, MemberExpression)                 \
  X(ChainExpression, ChainExpression)                   \
  X(TaggedTemplateExpression, TaggedTemplateExpression) \
  X(TemplateLiteral, TemplateLiteral)                   \
  X(TemplateElement, TemplateElement)                   \
  X(MetaProperty, MetaProperty)                         \
  X(YieldExpression, YieldExpression)                   \
  X(AwaitExpression, AwaitExpression)                   \
  X(ImportExpression, ImportExpression)                 \
  X(SpreadElement, SpreadElement)                       \
  X(ParenthesizedExpression, ParenthesizedExpression)   \
  X(Elision, Node)                                      \
  /* patterns */                                        \
  X(ObjectPattern, ObjectPattern)                       \
  X(ArrayPattern, ArrayPattern)                         \
  X(RestElement, RestElement)                           \
  X(AssignmentPattern, AssignmentPattern)               \
  /* classes */                                         \
  X(ClassBody, ClassBody)                               \
  X(MethodDefinition, MethodDefinition)                 \
  X(PropertyDefinition, PropertyDefinition)             \
  X(StaticBlock, StaticBlock)                           \
  /* statements */                                      \
  X(ExpressionStatement, ExpressionStatement)           \
  X(BlockStatement, BlockStatement)                     \
  X(EmptyStatement, Node)                               \
  X(DebuggerStatement, Node)                            \
  X(WithStatement, WithStatement)                       \
  X(ReturnStatement, ReturnStatement)                   \
  X(LabeledStatement, LabeledStatement)                 \
  X(BreakStatement, JumpStatement)                      \
  X(ContinueStatement, JumpStatement)                   \
  X(IfStatement, IfStatement)                           \
  X(SwitchStatement, SwitchStatement)                   \
  X(SwitchCase, SwitchCase)                             \
  X(ThrowStatement, ThrowStatement)                     \
  X(TryStatement, TryStatement)                         \
  X(CatchClause, CatchClause)                           \
  X(WhileStatement, WhileStatement)                     \
  X(DoWhileStatement, DoWhileStatement)                 \
  X(ForStatement, ForStatement)                         \
  X(ForInStatement, ForEachStatement)                   \
  X(ForOfStatement, ForEachStatement)                   \
  X(FunctionDeclaration, Function)                      \
  X(VariableDeclaration, VariableDeclaration)           \
  X(VariableDeclarator, VariableDeclarator)             \
  X(ClassDeclaration, Class)                            \
  /* modules */                                         \
  X(ImportDeclaration, ImportDeclaration)               \
  X(ImportSpecifier, ImportSpecifier)                   \
  X(ImportDefaultSpecifier, ImportDefaultSpecifier)     \
  X(ImportNamespaceSpecifier, ImportDefaultSpecifier)   \
  X(ImportAttribute, ImportAttribute)                   \
  X(ExportNamedDeclaration, ExportNamedDeclaration)     \
  X(ExportSpecifier, ExportSpecifier)                   \
  X(ExportDefaultDeclaration, ExportDefaultDeclaration) \
  X(ExportAllDeclaration, ExportAllDeclaration)

enum class NodeKind : uint8_t {
#define QUINDLE_PARSER_KIND_ENUM(kind, type) kind,
  QUINDLE_PARSER_NODE_KINDS(QUINDLE_PARSER_KIND_ENUM)
#undef QUINDLE_PARSER_KIND_ENUM
};

/// The ESTree type name of a kind ("ReturnStatement").
std::string_view node_kind_name(NodeKind kind);

/// Every node starts with its kind and span.
struct Node {
  NodeKind kind;
  Span span;

  template <class T>
  T* as() {
    return static_cast<T*>(this);
  }
  template <class T>
  const T* as() const {
    return static_cast<const T*>(this);
  }
};

/// A list of children in the arena; entries are never null.
template <class T>
struct List {
  T* const* items = nullptr;
  uint32_t size = 0;

  T* operator[](uint32_t index) const { return items[index]; }
  T* const* begin() const { return items; }
  T* const* end() const { return items + size; }
  bool empty() const { return size == 0; }
};
using NodeList = List<Node>;

// ---- operators ---------------------------------------------------------------

// X(name, source text)
#define QUINDLE_PARSER_UNARY_OPERATORS(X) \
  X(Minus, "-")                           \
  X(Plus, "+") X(Not, "!") X(BitNot, "~") X(Typeof, "typeof") X(Void, "void") X(Delete, "delete")

#define QUINDLE_PARSER_UPDATE_OPERATORS(X) X(Increment, "++") X(Decrement, "--")

#define QUINDLE_PARSER_BINARY_OPERATORS(X)                                                   \
  X(Eq, "==")                                                                                \
  X(NotEq, "!=")                                                                             \
  X(StrictEq, "===")                                                                         \
  X(StrictNotEq, "!==")                                                                      \
  X(LessThan, "<")                                                                           \
  X(LessThanEq, "<=")                                                                        \
  X(GreaterThan, ">")                                                                        \
  X(GreaterThanEq, ">=") X(ShiftLeft, "<<") X(ShiftRight, ">>") X(ShiftRightUnsigned, ">>>") \
      X(Add, "+") X(Sub, "-") X(Mul, "*") X(Div, "/") X(Rem, "%") X(Pow, "**") X(BitOr, "|") \
          X(BitXor, "^") X(BitAnd, "&") X(In, "in") X(Instanceof, "instanceof")

#define QUINDLE_PARSER_LOGICAL_OPERATORS(X) X(Or, "||") X(And, "&&") X(NullishCoalesce, "??")

#define QUINDLE_PARSER_ASSIGNMENT_OPERATORS(X)                                             \
  X(Assign, "=")                                                                           \
  X(AddAssign, "+=")                                                                       \
  X(SubAssign, "-=")                                                                       \
  X(MulAssign, "*=")                                                                       \
  X(DivAssign, "/=")                                                                       \
  X(RemAssign, "%=")                                                                       \
  X(PowAssign, "**=")                                                                      \
  X(ShiftLeftAssign, "<<=") X(ShiftRightAssign, ">>=") X(ShiftRightUnsignedAssign, ">>>=") \
      X(BitOrAssign, "|=") X(BitXorAssign, "^=") X(BitAndAssign, "&=") X(OrAssign, "||=")  \
          X(AndAssign, "&&=") X(NullishAssign, "?\?=")

#define QUINDLE_PARSER_OPERATOR_ENUM(name, text) name,
enum class UnaryOperator : uint8_t { QUINDLE_PARSER_UNARY_OPERATORS(QUINDLE_PARSER_OPERATOR_ENUM) };
enum class UpdateOperator : uint8_t {
  QUINDLE_PARSER_UPDATE_OPERATORS(QUINDLE_PARSER_OPERATOR_ENUM)
};
enum class BinaryOperator : uint8_t {
  QUINDLE_PARSER_BINARY_OPERATORS(QUINDLE_PARSER_OPERATOR_ENUM)
};
enum class LogicalOperator : uint8_t {
  QUINDLE_PARSER_LOGICAL_OPERATORS(QUINDLE_PARSER_OPERATOR_ENUM)
};
enum class AssignmentOperator : uint8_t {
  QUINDLE_PARSER_ASSIGNMENT_OPERATORS(QUINDLE_PARSER_OPERATOR_ENUM)
};
#undef QUINDLE_PARSER_OPERATOR_ENUM

/// Source texts of the operators ("+=", "typeof").
std::string_view operator_text(UnaryOperator op);
std::string_view operator_text(UpdateOperator op);
std::string_view operator_text(BinaryOperator op);
std::string_view operator_text(LogicalOperator op);
std::string_view operator_text(AssignmentOperator op);

// ---- expressions -------------------------------------------------------------

/// Identifier and PrivateIdentifier. `name` has `\u` escapes resolved; a private
/// name is given without its `#`. An Identifier stands for a reference, a binding,
/// a label or a property name alike, as in ESTree.
struct Identifier : Node {
  std::string_view name;
};

enum class LiteralKind : uint8_t { Null, Boolean, Number, String, BigInt, RegExp };

/// Literal: one struct for every literal kind.
/// - Boolean: `boolean`. Number: `number`, correctly rounded.
/// - String: `string`, every escape decoded, a lone surrogate as U+FFFD.
/// - BigInt: `string` holds the value in base-10 digits (`0x1Fn` gives "31").
/// - RegExp: `regex_pattern` is the text between the slashes as written,
///   `regex_flags` the flags as written (not validated).
/// `raw` is the literal's source text.
struct Literal : Node {
  LiteralKind literal_kind;
  bool boolean = false;
  double number = 0;
  std::string_view string;
  std::string_view regex_pattern;
  std::string_view regex_flags;
  std::string_view raw;
};

/// ArrayExpression: elements are expressions, SpreadElement or Elision.
struct ArrayExpression : Node {
  NodeList elements;
};

/// ObjectExpression: properties are Property or SpreadElement.
struct ObjectExpression : Node {
  NodeList properties;
};

enum class PropertyKind : uint8_t { Init, Get, Set };

/// Property, in object literals and object patterns. `key` is an Identifier (a
/// name as written), a Literal, or, when `computed`, any expression. In a
/// pattern `value` is a pattern; a shorthand `{ a = 1 }` has an
/// AssignmentPattern value. A method's value is a FunctionExpression.
struct Property : Node {
  Node* key;
  Node* value;
  PropertyKind property_kind = PropertyKind::Init;
  bool method = false;
  bool shorthand = false;
  bool computed = false;
};

/// FunctionDeclaration, FunctionExpression and ArrowFunctionExpression.
/// `params` are patterns (Identifier, ObjectPattern, ArrayPattern,
/// AssignmentPattern for a default, RestElement last). `body` is a
/// BlockStatement, or for an arrow with `expression` set the expression itself.
/// `directives` holds the body's directive prologue (ExpressionStatements with
/// `directive` set), which is not part of the body's statements.
/// `id` is null for anonymous functions and always for arrows.
struct Function : Node {
  Identifier* id = nullptr;
  NodeList params;
  Node* body = nullptr;
  NodeList directives;
  bool generator = false;
  bool is_async = false;
  bool expression = false;
  bool strict = false;  // the body runs in strict mode
};

/// ClassDeclaration and ClassExpression.
struct Class : Node {
  Identifier* id = nullptr;
  Node* super_class = nullptr;
  struct ClassBody* body = nullptr;
};

struct UnaryExpression : Node {
  UnaryOperator op;
  Node* argument;
};

struct UpdateExpression : Node {
  UpdateOperator op;
  bool prefix;
  Node* argument;
};

/// BinaryExpression; `left` is a PrivateIdentifier in `#x in obj`.
struct BinaryExpression : Node {
  BinaryOperator op;
  Node* left;
  Node* right;
};

struct LogicalExpression : Node {
  LogicalOperator op;
  Node* left;
  Node* right;
};

/// AssignmentExpression; `left` is a pattern for `=` with a destructuring
/// target (ObjectPattern, ArrayPattern), otherwise an expression.
struct AssignmentExpression : Node {
  AssignmentOperator op;
  Node* left;
  Node* right;
};

struct ConditionalExpression : Node {
  Node* test;
  Node* consequent;
  Node* alternate;
};

struct SequenceExpression : Node {
  NodeList expressions;
};

/// CallExpression; arguments are expressions or SpreadElement. `callee` may be
/// Super. `optional` is the call's own `?.`.
struct CallExpression : Node {
  Node* callee;
  NodeList arguments;
  bool optional = false;
};

/// NewExpression; `new C` without parentheses has no arguments.
struct NewExpression : Node {
  Node* callee;
  NodeList arguments;
};

/// MemberExpression: `object.property` (Identifier or PrivateIdentifier) or,
/// when `computed`, `object[property]`. `optional` is the member's own `?.`.
struct MemberExpression : Node {
  Node* object;
  Node* property;
  bool computed = false;
  bool optional = false;
};

/// ChainExpression: an optional chain, wrapping its outermost member or call.
struct ChainExpression : Node {
  Node* expression;
};

struct TemplateLiteral : Node {
  List<struct TemplateElement> quasis;  // one more than expressions
  NodeList expressions;
};

/// TemplateElement: `raw` as written (line ends normalised to \n), `cooked` with
/// escapes decoded; `has_cooked` is false for an invalid escape in a tagged template.
struct TemplateElement : Node {
  std::string_view raw;
  std::string_view cooked;
  bool has_cooked = true;
  bool tail = false;
};

struct TaggedTemplateExpression : Node {
  Node* tag;
  TemplateLiteral* quasi;
};

/// MetaProperty: `new.target` or `import.meta`.
struct MetaProperty : Node {
  Identifier* meta;
  Identifier* property;
};

struct YieldExpression : Node {
  Node* argument = nullptr;
  bool delegate = false;
};

struct AwaitExpression : Node {
  Node* argument;
};

/// ImportExpression: `import(source)` or `import(source, options)`.
struct ImportExpression : Node {
  Node* source;
  Node* options = nullptr;
};

struct SpreadElement : Node {
  Node* argument;
};

struct ParenthesizedExpression : Node {
  Node* expression;
};

// ---- patterns ----------------------------------------------------------------

/// ObjectPattern: properties are Property (value a pattern) or RestElement last.
struct ObjectPattern : Node {
  NodeList properties;
};

/// ArrayPattern: elements are patterns or Elision; a RestElement may come last.
struct ArrayPattern : Node {
  NodeList elements;
};

struct RestElement : Node {
  Node* argument;
};

struct AssignmentPattern : Node {
  Node* left;
  Node* right;
};

// ---- classes -----------------------------------------------------------------

/// ClassBody: MethodDefinition, PropertyDefinition and StaticBlock.
struct ClassBody : Node {
  NodeList body;
};

enum class MethodKind : uint8_t { Constructor, Method, Get, Set };

/// MethodDefinition; `key` as in Property, or a PrivateIdentifier.
struct MethodDefinition : Node {
  Node* key;
  Function* value;
  MethodKind method_kind = MethodKind::Method;
  bool computed = false;
  bool is_static = false;
};

struct PropertyDefinition : Node {
  Node* key;
  Node* value = nullptr;
  bool computed = false;
  bool is_static = false;
};

struct StaticBlock : Node {
  NodeList body;
};

// ---- statements --------------------------------------------------------------

/// ExpressionStatement; in a directive prologue `directive` is the string's raw
/// text without quotes (non-empty only there).
struct ExpressionStatement : Node {
  Node* expression;
  std::string_view directive;
};

struct BlockStatement : Node {
  NodeList body;
};

struct WithStatement : Node {
  Node* object;
  Node* body;
};

struct ReturnStatement : Node {
  Node* argument = nullptr;
};

struct LabeledStatement : Node {
  Identifier* label;
  Node* body;
};

/// BreakStatement and ContinueStatement.
struct JumpStatement : Node {
  Identifier* label = nullptr;
};

struct IfStatement : Node {
  Node* test;
  Node* consequent;
  Node* alternate = nullptr;
};

struct SwitchStatement : Node {
  Node* discriminant;
  List<struct SwitchCase> cases;
};

/// SwitchCase; `test` is null for `default`.
struct SwitchCase : Node {
  Node* test = nullptr;
  NodeList consequent;
};

struct ThrowStatement : Node {
  Node* argument;
};

struct TryStatement : Node {
  BlockStatement* block;
  struct CatchClause* handler = nullptr;
  BlockStatement* finalizer = nullptr;
};

struct CatchClause : Node {
  Node* param = nullptr;
  BlockStatement* body;
};

struct WhileStatement : Node {
  Node* test;
  Node* body;
};

struct DoWhileStatement : Node {
  Node* body;
  Node* test;
};

/// ForStatement; `init` is a VariableDeclaration, an expression or null.
struct ForStatement : Node {
  Node* init = nullptr;
  Node* test = nullptr;
  Node* update = nullptr;
  Node* body;
};

/// ForInStatement and ForOfStatement; `left` is a VariableDeclaration or an
/// assignment target (expression or pattern). `is_await` marks `for await`.
struct ForEachStatement : Node {
  Node* left;
  Node* right;
  Node* body;
  bool is_await = false;
};

enum class VariableKind : uint8_t { Var, Let, Const, Using, AwaitUsing };

/// The ESTree text of a declaration kind ("var", "await using").
std::string_view variable_kind_text(VariableKind kind);

struct VariableDeclaration : Node {
  VariableKind variable_kind;
  List<struct VariableDeclarator> declarations;
};

struct VariableDeclarator : Node {
  Node* id;
  Node* init = nullptr;
};

// ---- modules -----------------------------------------------------------------

/// ImportDeclaration: specifiers are ImportSpecifier, ImportDefaultSpecifier and
/// ImportNamespaceSpecifier; attributes are ImportAttribute (`with { type: "json" }`).
struct ImportDeclaration : Node {
  NodeList specifiers;
  Literal* source;
  NodeList attributes;
};

/// ImportSpecifier; `imported` is an Identifier or a string Literal.
struct ImportSpecifier : Node {
  Node* imported;
  Identifier* local;
};

/// ImportDefaultSpecifier and ImportNamespaceSpecifier.
struct ImportDefaultSpecifier : Node {
  Identifier* local;
};

struct ImportAttribute : Node {
  Node* key;  // Identifier or string Literal
  Literal* value;
};

/// ExportNamedDeclaration: either a declaration, or specifiers with an optional source.
struct ExportNamedDeclaration : Node {
  Node* declaration = nullptr;
  List<struct ExportSpecifier> specifiers;
  Literal* source = nullptr;
  NodeList attributes;
};

/// ExportSpecifier; `local` and `exported` are Identifier or string Literal.
struct ExportSpecifier : Node {
  Node* local;
  Node* exported;
};

/// ExportDefaultDeclaration: a FunctionDeclaration or ClassDeclaration (whose
/// `id` may be null) or an expression.
struct ExportDefaultDeclaration : Node {
  Node* declaration;
};

struct ExportAllDeclaration : Node {
  Node* exported = nullptr;  // `export * as name from ...`
  Literal* source;
  NodeList attributes;
};

// ---- program -----------------------------------------------------------------

/// Program: spans 0 to the source length; `body` holds the statements after
/// the directive prologue, which is in `directives`.
struct Program : Node {
  NodeList body;
  NodeList directives;
  bool is_module = false;
  bool strict = false;
};

}  // namespace quindle::parser
