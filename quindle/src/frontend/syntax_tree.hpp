// The engine's own syntax tree: expressions, statements, patterns, assignment targets and
// functions of the v1 subset, as the front end builds them and the bytecode compiler reads them.
//
// Invariants:
// - The tree is strictly hierarchical: every node has exactly one owner (a field, a list entry or
//   an optional), nothing is shared or counted, there are no parent links and no cycles.
// - Every text is an owned UTF-8 string; nothing points into the parser's memory or the source.
// - Every enumeration is a tagged union (`std::variant`) whose alternative index is the variant
//   index of the program byte format; alternatives and record fields are declared, and visited by
//   `fields`, in the byte format's order. That order must never change.
// - A `Box` is never empty in a built tree. Copying a node (copy constructor or `deep_copy`)
//   copies everything it owns; release is depth first through the destructors.
// - Tree depth is bounded by the parser's nesting limit (the front end builds nothing deeper), so
//   the recursive walks over it (copy, debug rendering, release) are bounded too. A reader of the
//   byte form must enforce the same kind of bound on what it rebuilds.
//
// Each struct carries `kName` (its name in the debug rendering) and a static `fields(self, f)` that
// calls f(field name, field) for every field in declaration order. Variants whose single value has
// no field name set `kUnnamed`. Field names that are C++ keywords end in `_` in the code
// (`operator_`, `catch_`, `finally_`); `fields` reports them by their tree names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/source_span.hpp"

namespace quindle::frontend {

struct Expr;
struct Stmt;
struct Pattern;
struct AssignTarget;
struct FunctionExpr;

// Making, copying and releasing a boxed node: one of each per node type that is boxed, defined
// in syntax_tree.cpp. A copy or a release runs through the whole tree below the node; defined
// inline, every unit that copies, drops or builds a tree (or an instruction, which holds
// patterns) would compile the copy and release code of all node types again.
Expr* new_boxed(Expr&& node);
Stmt* new_boxed(Stmt&& node);
Pattern* new_boxed(Pattern&& node);
AssignTarget* new_boxed(AssignTarget&& node);
FunctionExpr* new_boxed(FunctionExpr&& node);
Expr* copy_boxed(const Expr& node);
Stmt* copy_boxed(const Stmt& node);
Pattern* copy_boxed(const Pattern& node);
AssignTarget* copy_boxed(const AssignTarget& node);
FunctionExpr* copy_boxed(const FunctionExpr& node);
void release_boxed(Expr* node) noexcept;
void release_boxed(Stmt* node) noexcept;
void release_boxed(Pattern* node) noexcept;
void release_boxed(AssignTarget* node) noexcept;
void release_boxed(FunctionExpr* node) noexcept;

/// Owning pointer with value semantics: copying a `Box` copies the node it holds.
template <class T>
class Box {
 public:
  Box() = default;
  Box(T value) : ptr_(new_boxed(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? copy_boxed(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_.reset(other.ptr_ ? copy_boxed(*other.ptr_) : nullptr);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }
  T* get() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  struct Release {
    void operator()(T* node) const noexcept { release_boxed(node); }
  };
  std::unique_ptr<T, Release> ptr_;
};

using base::SourceSpan;

// ---------------------------------------------------------------------------------------------
// Operator enumerations (no fields; the value is the byte-format index)
// ---------------------------------------------------------------------------------------------

enum class UnaryOperator : uint32_t { Plus, Minus, Not, Typeof, Void };
inline constexpr uint32_t kUnaryOperatorCount = 5;

enum class BinaryOperator : uint32_t {
  Add,
  Sub,
  Mul,
  Div,
  Rem,
  Pow,
  In,
  Instanceof,
  Eq,
  NotEq,
  StrictEq,
  StrictNotEq,
  LessThan,
  LessThanEq,
  GreaterThan,
  GreaterThanEq,
};
inline constexpr uint32_t kBinaryOperatorCount = 16;

enum class LogicalOperator : uint32_t { And, Or, NullishCoalesce };
inline constexpr uint32_t kLogicalOperatorCount = 3;

/// Members 1 to 6 correspond, in order, to `Add` through `Pow` of `BinaryOperator`.
enum class AssignmentOperator : uint32_t {
  Assign,
  AddAssign,
  SubAssign,
  MulAssign,
  DivAssign,
  RemAssign,
  PowAssign,
  OrAssign,
  AndAssign,
  NullishAssign,
};
inline constexpr uint32_t kAssignmentOperatorCount = 10;

enum class UpdateOperator : uint32_t { Increment, Decrement };
inline constexpr uint32_t kUpdateOperatorCount = 2;

enum class VariableKind : uint32_t { Let, Const };
inline constexpr uint32_t kVariableKindCount = 2;

/// Member names as the debug rendering writes them.
std::string_view operator_name(UnaryOperator op);
std::string_view operator_name(BinaryOperator op);
std::string_view operator_name(LogicalOperator op);
std::string_view operator_name(AssignmentOperator op);
std::string_view operator_name(UpdateOperator op);
std::string_view operator_name(VariableKind kind);

// ---------------------------------------------------------------------------------------------
// Property names and keys
// ---------------------------------------------------------------------------------------------

/// A key known without evaluation.
struct PropertyName {
  /// An identifier name (a in {a: 1} or obj.a).
  struct Identifier {
    static constexpr const char* kName = "Identifier";
    static constexpr bool kUnnamed = true;
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("", s.value);
    }
  };
  /// A string-literal key, value decoded.
  struct String {
    static constexpr const char* kName = "String";
    static constexpr bool kUnnamed = true;
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("", s.value);
    }
  };
  /// A numeric-literal key, held as the number.
  struct Number {
    static constexpr const char* kName = "Number";
    static constexpr bool kUnnamed = true;
    double value = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("", s.value);
    }
  };
  std::variant<Identifier, String, Number> node;
};

/// The key of an object-literal member or the property of a member expression.
struct PropertyKey {
  struct Static {
    static constexpr const char* kName = "Static";
    static constexpr bool kUnnamed = true;
    PropertyName value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("", s.value);
    }
  };
  struct Computed {
    static constexpr const char* kName = "Computed";
    static constexpr bool kUnnamed = true;
    Box<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("", s.value);
    }
  };
  std::variant<Static, Computed> node;
};

// ---------------------------------------------------------------------------------------------
// Elements, arguments and members hanging from expressions
// ---------------------------------------------------------------------------------------------

/// One entry of an array literal.
struct ArrayElement {
  struct Value {
    static constexpr const char* kName = "Value";
    static constexpr bool kUnnamed = true;
    Box<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("", s.value);
    }
  };
  /// An elision, as in [a, , b]; the span is the hole's.
  struct Hole {
    static constexpr const char* kName = "Hole";
    SourceSpan span;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
    }
  };
  struct Spread {
    static constexpr const char* kName = "Spread";
    SourceSpan span;
    Box<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };
  std::variant<Value, Hole, Spread> node;
};

/// One argument of a call or `new`.
struct CallArgument {
  struct Value {
    static constexpr const char* kName = "Value";
    static constexpr bool kUnnamed = true;
    Box<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("", s.value);
    }
  };
  struct Spread {
    static constexpr const char* kName = "Spread";
    SourceSpan span;
    Box<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };
  std::variant<Value, Spread> node;
};

/// One member of an object literal.
struct ObjectProperty {
  /// key: value (shorthand members and methods are lowered into this form).
  struct Property {
    static constexpr const char* kName = "Property";
    SourceSpan span;
    PropertyKey key;
    Box<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("key", s.key);
      f("value", s.value);
    }
  };
  struct Spread {
    static constexpr const char* kName = "Spread";
    SourceSpan span;
    Box<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };
  std::variant<Property, Spread> node;
};

// ---------------------------------------------------------------------------------------------
// Expressions (24 variants)
// ---------------------------------------------------------------------------------------------

struct Expr {
  /// The value undefined (every reference to the identifier `undefined`).
  struct Undefined {
    static constexpr const char* kName = "Undefined";
    SourceSpan span;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
    }
  };
  struct Null {
    static constexpr const char* kName = "Null";
    SourceSpan span;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
    }
  };
  struct Bool {
    static constexpr const char* kName = "Bool";
    SourceSpan span;
    bool value = false;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };
  struct Number {
    static constexpr const char* kName = "Number";
    SourceSpan span;
    double value = 0;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };
  /// The base-10 digits of the value, without the n suffix.
  struct BigInt {
    static constexpr const char* kName = "BigInt";
    SourceSpan span;
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };
  struct String {
    static constexpr const char* kName = "String";
    SourceSpan span;
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };
  /// Pattern text as written; flag letters in the order d, g, i, m, s, u, v, y.
  struct RegExp {
    static constexpr const char* kName = "RegExp";
    SourceSpan span;
    std::string pattern;
    std::string flags;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("pattern", s.pattern);
      f("flags", s.flags);
    }
  };
  struct Identifier {
    static constexpr const char* kName = "Identifier";
    SourceSpan span;
    std::string name;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("name", s.name);
    }
  };
  struct This {
    static constexpr const char* kName = "This";
    SourceSpan span;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
    }
  };
  struct Array {
    static constexpr const char* kName = "Array";
    SourceSpan span;
    std::vector<ArrayElement> elements;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("elements", s.elements);
    }
  };
  struct Object {
    static constexpr const char* kName = "Object";
    SourceSpan span;
    std::vector<ObjectProperty> properties;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("properties", s.properties);
    }
  };
  /// A function expression or arrow function; its span is the `FunctionExpr`'s own.
  struct Function {
    static constexpr const char* kName = "Function";
    static constexpr bool kUnnamed = true;
    Box<FunctionExpr> function;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("", s.function);
    }
  };
  struct Unary {
    static constexpr const char* kName = "Unary";
    SourceSpan span;
    UnaryOperator operator_ = UnaryOperator::Plus;
    Box<Expr> argument;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("operator", s.operator_);
      f("argument", s.argument);
    }
  };
  struct Binary {
    static constexpr const char* kName = "Binary";
    SourceSpan span;
    BinaryOperator operator_ = BinaryOperator::Add;
    Box<Expr> left;
    Box<Expr> right;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("operator", s.operator_);
      f("left", s.left);
      f("right", s.right);
    }
  };
  /// A comma expression; the value is that of the last entry.
  struct Sequence {
    static constexpr const char* kName = "Sequence";
    SourceSpan span;
    std::vector<Expr> expressions;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("expressions", s.expressions);
    }
  };
  struct Logical {
    static constexpr const char* kName = "Logical";
    SourceSpan span;
    LogicalOperator operator_ = LogicalOperator::And;
    Box<Expr> left;
    Box<Expr> right;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("operator", s.operator_);
      f("left", s.left);
      f("right", s.right);
    }
  };
  struct Conditional {
    static constexpr const char* kName = "Conditional";
    SourceSpan span;
    Box<Expr> test;
    Box<Expr> consequent;
    Box<Expr> alternate;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("test", s.test);
      f("consequent", s.consequent);
      f("alternate", s.alternate);
    }
  };
  struct Assignment {
    static constexpr const char* kName = "Assignment";
    SourceSpan span;
    Box<AssignTarget> target;
    AssignmentOperator operator_ = AssignmentOperator::Assign;
    Box<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("target", s.target);
      f("operator", s.operator_);
      f("value", s.value);
    }
  };
  /// `prefix` is true for ++x, false for x++; the target is `Identifier` or `Member`.
  struct Update {
    static constexpr const char* kName = "Update";
    SourceSpan span;
    Box<AssignTarget> target;
    UpdateOperator operator_ = UpdateOperator::Increment;
    bool prefix = false;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("target", s.target);
      f("operator", s.operator_);
      f("prefix", s.prefix);
    }
  };
  /// `property` is `Static(Identifier)` for the dot form, `Computed` for the bracket form.
  struct Member {
    static constexpr const char* kName = "Member";
    SourceSpan span;
    Box<Expr> object;
    PropertyKey property;
    bool optional = false;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("object", s.object);
      f("property", s.property);
      f("optional", s.optional);
    }
  };
  struct Call {
    static constexpr const char* kName = "Call";
    SourceSpan span;
    Box<Expr> callee;
    std::vector<CallArgument> arguments;
    bool optional = false;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("callee", s.callee);
      f("arguments", s.arguments);
      f("optional", s.optional);
    }
  };
  struct New {
    static constexpr const char* kName = "New";
    SourceSpan span;
    Box<Expr> callee;
    std::vector<CallArgument> arguments;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("callee", s.callee);
      f("arguments", s.arguments);
    }
  };
  /// An untagged template: quasis has exactly one entry more than expressions.
  struct Template {
    static constexpr const char* kName = "Template";
    SourceSpan span;
    std::vector<std::string> quasis;
    std::vector<Expr> expressions;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("quasis", s.quasis);
      f("expressions", s.expressions);
    }
  };
  struct Await {
    static constexpr const char* kName = "Await";
    SourceSpan span;
    Box<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };

  std::variant<Undefined, Null, Bool, Number, BigInt, String, RegExp, Identifier, This, Array,
               Object, Function, Unary, Binary, Sequence, Logical, Conditional, Assignment, Update,
               Member, Call, New, Template, Await>
      node;
};

// ---------------------------------------------------------------------------------------------
// Binding patterns and assignment targets
// ---------------------------------------------------------------------------------------------

struct ObjectPatternProperty;
struct AssignTargetProperty;

/// A binding pattern. `Object` (1) comes before `Array` (2) here.
struct Pattern {
  struct Identifier {
    static constexpr const char* kName = "Identifier";
    SourceSpan span;
    std::string name;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("name", s.name);
    }
  };
  struct Object {
    static constexpr const char* kName = "Object";
    SourceSpan span;
    std::vector<ObjectPatternProperty> properties;
    std::optional<Box<Pattern>> rest;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("properties", s.properties);
      f("rest", s.rest);
    }
  };
  /// An absent element stands for a hole.
  struct Array {
    static constexpr const char* kName = "Array";
    SourceSpan span;
    std::vector<std::optional<Pattern>> elements;
    std::optional<Box<Pattern>> rest;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("elements", s.elements);
      f("rest", s.rest);
    }
  };
  struct Default {
    static constexpr const char* kName = "Default";
    SourceSpan span;
    Box<Pattern> target;
    Box<Expr> default_value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("target", s.target);
      f("default_value", s.default_value);
    }
  };
  std::variant<Identifier, Object, Array, Default> node;
};

/// One property of an object binding pattern; the key is always static.
struct ObjectPatternProperty {
  static constexpr const char* kName = "ObjectPatternProperty";
  SourceSpan span;
  PropertyName key;
  Pattern value;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("span", s.span);
    f("key", s.key);
    f("value", s.value);
  }
};

/// A place that an assignment writes. `Array` (2) comes before `Object` (3) here.
struct AssignTarget {
  struct Identifier {
    static constexpr const char* kName = "Identifier";
    SourceSpan span;
    std::string name;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("name", s.name);
    }
  };
  struct Member {
    static constexpr const char* kName = "Member";
    SourceSpan span;
    Box<Expr> object;
    PropertyKey property;
    bool optional = false;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("object", s.object);
      f("property", s.property);
      f("optional", s.optional);
    }
  };
  struct Array {
    static constexpr const char* kName = "Array";
    SourceSpan span;
    std::vector<std::optional<AssignTarget>> elements;
    std::optional<Box<AssignTarget>> rest;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("elements", s.elements);
      f("rest", s.rest);
    }
  };
  struct Object {
    static constexpr const char* kName = "Object";
    SourceSpan span;
    std::vector<AssignTargetProperty> properties;
    std::optional<Box<AssignTarget>> rest;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("properties", s.properties);
      f("rest", s.rest);
    }
  };
  struct Default {
    static constexpr const char* kName = "Default";
    SourceSpan span;
    Box<AssignTarget> target;
    Box<Expr> default_value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("target", s.target);
      f("default_value", s.default_value);
    }
  };
  std::variant<Identifier, Member, Array, Object, Default> node;
};

struct AssignTargetProperty {
  static constexpr const char* kName = "AssignTargetProperty";
  SourceSpan span;
  PropertyName key;
  AssignTarget value;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("span", s.span);
    f("key", s.key);
    f("value", s.value);
  }
};

// ---------------------------------------------------------------------------------------------
// Statement records
// ---------------------------------------------------------------------------------------------

struct Declarator {
  static constexpr const char* kName = "Declarator";
  SourceSpan span;
  Pattern pattern;
  std::optional<Expr> initializer;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("span", s.span);
    f("pattern", s.pattern);
    f("initializer", s.initializer);
  }
};

/// The first head of a three-part for loop.
struct ForInit {
  /// for (let i = 0; ...); this variant has no span of its own.
  struct VariableDecl {
    static constexpr const char* kName = "VariableDecl";
    // No member initialiser: inside the enclosing struct it would keep `node` from being
    // default-constructible (readers of the byte form build nodes empty, then fill them).
    // Value-initialisation gives `Let`.
    VariableKind kind;
    std::vector<Declarator> declarators;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("kind", s.kind);
      f("declarators", s.declarators);
    }
  };
  struct Expression {
    static constexpr const char* kName = "Expression";
    static constexpr bool kUnnamed = true;
    Expr value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("", s.value);
    }
  };
  std::variant<VariableDecl, Expression> node;
};

/// The left side of for-of and for-in.
struct ForOfHead {
  struct Binding {
    static constexpr const char* kName = "Binding";
    VariableKind kind;  // no member initialiser, as in `ForInit::VariableDecl`
    Pattern pattern;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("kind", s.kind);
      f("pattern", s.pattern);
    }
  };
  struct Assignment {
    static constexpr const char* kName = "Assignment";
    AssignTarget target;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("target", s.target);
    }
  };
  std::variant<Binding, Assignment> node;
};

struct CatchClause {
  static constexpr const char* kName = "CatchClause";
  SourceSpan span;
  std::optional<Pattern> parameter;
  Box<Stmt> body;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("span", s.span);
    f("parameter", s.parameter);
    f("body", s.body);
  }
};

struct SwitchCase {
  static constexpr const char* kName = "SwitchCase";
  SourceSpan span;
  std::optional<Expr> test;
  std::vector<Stmt> consequent;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("span", s.span);
    f("test", s.test);
    f("consequent", s.consequent);
  }
};

// ---------------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------------

/// One function: declaration, expression or arrow.
struct FunctionExpr {
  static constexpr const char* kName = "FunctionExpr";
  SourceSpan span;
  std::optional<std::string> name;
  /// Parameters before the first one with a default value; the rest parameter does not count.
  uint64_t length = 0;
  /// The source bytes from span.start to span.end (empty when those are not char boundaries).
  std::string display_source;
  /// Every entry an `Identifier` naming a hidden temporary.
  std::vector<Pattern> params;
  std::optional<Pattern> rest;
  /// Statements that bind the declared parameter patterns from the hidden temporaries.
  std::vector<Stmt> param_init;
  std::vector<Stmt> body;
  bool is_async = false;
  bool is_arrow = false;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("span", s.span);
    f("name", s.name);
    f("length", s.length);
    f("display_source", s.display_source);
    f("params", s.params);
    f("rest", s.rest);
    f("param_init", s.param_init);
    f("body", s.body);
    f("is_async", s.is_async);
    f("is_arrow", s.is_arrow);
  }
};

// ---------------------------------------------------------------------------------------------
// Statements (17 variants)
// ---------------------------------------------------------------------------------------------

struct Stmt {
  struct Block {
    static constexpr const char* kName = "Block";
    SourceSpan span;
    std::vector<Stmt> body;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("body", s.body);
    }
  };
  struct VariableDecl {
    static constexpr const char* kName = "VariableDecl";
    SourceSpan span;
    VariableKind kind = VariableKind::Let;
    std::vector<Declarator> declarators;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("kind", s.kind);
      f("declarators", s.declarators);
    }
  };
  struct FunctionDecl {
    static constexpr const char* kName = "FunctionDecl";
    SourceSpan span;
    Box<FunctionExpr> function;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("function", s.function);
    }
  };
  struct Expression {
    static constexpr const char* kName = "Expression";
    SourceSpan span;
    Expr expression;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("expression", s.expression);
    }
  };
  struct If {
    static constexpr const char* kName = "If";
    SourceSpan span;
    Expr test;
    Box<Stmt> consequent;
    std::optional<Box<Stmt>> alternate;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("test", s.test);
      f("consequent", s.consequent);
      f("alternate", s.alternate);
    }
  };
  struct While {
    static constexpr const char* kName = "While";
    SourceSpan span;
    Expr test;
    Box<Stmt> body;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("test", s.test);
      f("body", s.body);
    }
  };
  /// `body` comes before `test` here, unlike `While`.
  struct DoWhile {
    static constexpr const char* kName = "DoWhile";
    SourceSpan span;
    Box<Stmt> body;
    Expr test;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("body", s.body);
      f("test", s.test);
    }
  };
  struct For {
    static constexpr const char* kName = "For";
    SourceSpan span;
    std::optional<ForInit> init;
    std::optional<Expr> test;
    std::optional<Expr> update;
    Box<Stmt> body;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("init", s.init);
      f("test", s.test);
      f("update", s.update);
      f("body", s.body);
    }
  };
  struct ForOf {
    static constexpr const char* kName = "ForOf";
    SourceSpan span;
    bool await_each = false;
    ForOfHead head;
    Expr iterable;
    Box<Stmt> body;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("await_each", s.await_each);
      f("head", s.head);
      f("iterable", s.iterable);
      f("body", s.body);
    }
  };
  struct ForIn {
    static constexpr const char* kName = "ForIn";
    SourceSpan span;
    ForOfHead head;
    Expr object;
    Box<Stmt> body;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("head", s.head);
      f("object", s.object);
      f("body", s.body);
    }
  };
  struct Break {
    static constexpr const char* kName = "Break";
    SourceSpan span;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
    }
  };
  struct Continue {
    static constexpr const char* kName = "Continue";
    SourceSpan span;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
    }
  };
  struct Return {
    static constexpr const char* kName = "Return";
    SourceSpan span;
    std::optional<Expr> value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };
  struct Throw {
    static constexpr const char* kName = "Throw";
    SourceSpan span;
    Expr value;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("value", s.value);
    }
  };
  /// `body` and `finally` are `Block` statements.
  struct Try {
    static constexpr const char* kName = "Try";
    SourceSpan span;
    Box<Stmt> body;
    std::optional<CatchClause> catch_;
    std::optional<Box<Stmt>> finally_;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("body", s.body);
      f("catch", s.catch_);
      f("finally", s.finally_);
    }
  };
  struct Switch {
    static constexpr const char* kName = "Switch";
    SourceSpan span;
    Expr discriminant;
    std::vector<SwitchCase> cases;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
      f("discriminant", s.discriminant);
      f("cases", s.cases);
    }
  };
  struct Empty {
    static constexpr const char* kName = "Empty";
    SourceSpan span;
    template <class S, class F>
    static void fields(S& s, F&& f) {
      f("span", s.span);
    }
  };

  std::variant<Block, VariableDecl, FunctionDecl, Expression, If, While, DoWhile, For, ForOf, ForIn,
               Break, Continue, Return, Throw, Try, Switch, Empty>
      node;
};

static_assert(std::variant_size_v<decltype(Expr::node)> == 24);
static_assert(std::variant_size_v<decltype(Stmt::node)> == 17);
static_assert(std::variant_size_v<decltype(Pattern::node)> == 4);
static_assert(std::variant_size_v<decltype(AssignTarget::node)> == 5);
static_assert(std::variant_size_v<decltype(ArrayElement::node)> == 3);
static_assert(std::variant_size_v<decltype(CallArgument::node)> == 2);
static_assert(std::variant_size_v<decltype(ObjectProperty::node)> == 2);
static_assert(std::variant_size_v<decltype(PropertyKey::node)> == 2);
static_assert(std::variant_size_v<decltype(PropertyName::node)> == 3);
static_assert(std::variant_size_v<decltype(ForInit::node)> == 2);
static_assert(std::variant_size_v<decltype(ForOfHead::node)> == 2);

/// The span that a node carries (an `Expr::Function` through its `FunctionExpr`).
SourceSpan span_of(const Expr& expr);
SourceSpan span_of(const Stmt& stmt);
SourceSpan span_of(const Pattern& pattern);
SourceSpan span_of(const AssignTarget& target);

/// A structural copy that shares nothing with `node`; numbers keep their exact bits.
template <class T>
T deep_copy(const T& node) {
  return T(node);
}

/// Appends the span as the program byte format writes it: start then end, 4 bytes each,
/// little-endian, no tag or padding.
void append_span_bytes(const SourceSpan& span, std::vector<uint8_t>& out);

}  // namespace quindle::frontend
