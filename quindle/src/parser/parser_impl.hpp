// The recursive-descent parser's state, shared by its statement, expression and pattern files.
//
// Error handling: a recoverable error is recorded and parsing goes on with the
// tree intact. An unrecoverable one records its error, sets `gave_up_` and
// turns the current token and the rest of the input into end of input, so
// every loop ends at once and the partial tree unwinds without exceptions.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "parser/lexer.hpp"

namespace quindle::parser {

/// Appends the identifiers that a binding pattern (or parameter) binds, in source order.
void collect_bound_names(const Node* node, std::vector<const Identifier*>& out);

inline bool is_simple_parameter_list(const NodeList& params) {
  for (const Node* param : params)
    if (param->kind != NodeKind::Identifier) return false;
  return true;
}

class Parser {
 public:
  Parser(Arena& arena, std::string_view source, const ParseOptions& options);
  ParseResult run();

 private:
  /// What `super` may do in a function: nothing, `super.x`, or `super()` too.
  /// Arrows take what the enclosing code allows.
  enum class SuperUse : uint8_t { None, Property, Call, Inherit };

  // ---- tokens (parser.cpp) ----
  void advance();
  Token peek();
  /// True when the token after the next one is `=>`.
  bool second_token_is_arrow();
  bool at(Tok type) const { return tok_.type == type; }
  bool at_keyword(Keyword kw) const { return tok_.type == Tok::Name && tok_.keyword == kw; }
  bool eat(Tok type);
  bool eat_keyword(Keyword kw);
  void expect(Tok type);
  void expect_keyword(Keyword kw);
  bool can_insert_semicolon() const;
  void consume_semicolon();
  /// For list loops: true (and the closer eaten) at `close`; true after giving up at end of input.
  bool at_list_end(Tok close);
  void error(std::string message, uint32_t offset);
  void fail(std::string message, uint32_t offset);
  void unexpected();
  /// An arrow function is an AssignmentExpression: as the operand of a unary, binary, `await`
  /// or `new` it breaks the grammar, though the primary expression parser made it.
  void refuse_arrow_operand(const Node* operand);
  void take_lexer_problems();

  template <class T>
  T* start_node(NodeKind kind, uint32_t start) {
    T* node = arena_.make<T>();
    node->kind = kind;
    node->span = {start, start};
    return node;
  }
  template <class T>
  T* finish(T* node) {
    node->span.end = prev_end_;
    return node;
  }
  /// The list of nodes pushed onto the scratch stack since `mark`, moved into the arena.
  template <class T = Node>
  List<T> take_list(size_t mark) {
    List<T> list;
    list.size = static_cast<uint32_t>(scratch_.size() - mark);
    list.items = reinterpret_cast<T* const*>(arena_.copy_array(scratch_.data() + mark, list.size));
    scratch_.resize(mark);
    return list;
  }

  /// Nesting guard: one level of the tree. Gives up past max_nesting_depth.
  struct Depth {
    Parser& parser;
    explicit Depth(Parser& p) : parser(p) {
      if (++parser.depth_ > parser.peak_) parser.peak_ = parser.depth_;
      if (parser.depth_ > max_nesting_depth) parser.too_deep();
    }
    ~Depth() { --parser.depth_; }
  };
  void too_deep();
  /// A left-nested chain (`a + b + c`, `a.b.c`) adds `levels` above its operands.
  void chain_levels(uint32_t levels);

  // ---- statements (parser_statements.cpp) ----
  void parse_directives_and_body(NodeList& directives, NodeList& body, Tok close, bool& strict);
  /// Where a statement stands decides which declarations it may be.
  enum class StatementPosition : uint8_t {
    List,         // a statement list: every declaration
    IfBranch,     // an `if` branch: a plain function in sloppy code, nothing else
    Body,         // a loop or `with` body: no declaration
    LabelInList,  // a labelled item in a list: a plain function in sloppy code
    LabelInBody,  // a labelled item in a body: no declaration, no function
  };
  Node* parse_statement(StatementPosition position);
  Node* parse_statement_inner(StatementPosition position);
  /// Reports a declaration standing where only a statement may.
  void check_declaration_position(StatementPosition position, bool plain_function, uint32_t start);
  BlockStatement* parse_block(bool new_scope = true);
  Node* parse_variable_statement(VariableKind kind, uint32_t start);
  VariableDeclaration* parse_variable_declaration(VariableKind kind, uint32_t start, bool no_in,
                                                  bool in_for);
  Node* parse_if();
  Node* parse_for();
  Node* parse_for_in_scope();
  Node* parse_while();
  Node* parse_do_while();
  Node* parse_return();
  Node* parse_switch();
  Node* parse_throw();
  Node* parse_try();
  Node* parse_with();
  Node* parse_jump(bool is_break);
  Node* parse_expression_or_labeled_statement(StatementPosition position);
  Node* parse_import_declaration();
  Node* parse_export_declaration();
  NodeList parse_import_attributes();
  Node* parse_module_export_name();
  Literal* parse_string_literal();
  bool at_let_declaration(bool in_statement_list = true);
  bool at_using_declaration();
  bool at_await_using_declaration();

  // ---- functions and classes (parser_functions.cpp) ----
  Function* parse_function(uint32_t start, NodeKind kind, bool is_async, bool id_required);
  void parse_function_params_and_body(Function* fn, SuperUse super_use, bool unique_params);
  void parse_function_body(Function* fn, bool arrow_expression);
  void check_use_strict_function(const Function* fn, bool outer_strict);
  Function* parse_method(uint32_t start, bool is_async, bool generator, SuperUse super_use);
  Function* parse_arrow(uint32_t start, NodeList params, bool is_async);
  Class* parse_class(uint32_t start, NodeKind kind, bool id_required);
  Node* parse_class_member();
  void check_class_member(const Node* member, bool& seen_constructor);
  Node* parse_property_key(bool& computed, bool allow_private);

  // ---- expressions (parser_expressions.cpp) ----
  Node* parse_expression(bool no_in = false);
  Node* parse_assign(bool no_in = false, bool allow_cover = false);
  Node* parse_conditional(bool no_in);
  Node* parse_binary(bool no_in);
  Node* parse_binary_ops(Node* left, int min_precedence, bool no_in, bool& left_is_unary);
  Node* parse_unary();
  Node* parse_update();
  Node* parse_subscripts(Node* base, uint32_t start, bool no_call);
  Node* parse_primary();
  Node* parse_new();
  Node* parse_paren_or_arrow();
  Node* parse_array_literal();
  Node* parse_object_literal();
  Node* parse_object_member();
  TemplateLiteral* parse_template(bool tagged);
  Node* parse_identifier_reference();
  Identifier* parse_identifier_name();
  Identifier* parse_binding_identifier();
  Node* parse_yield(uint32_t start);
  Node* parse_await(uint32_t start);
  bool await_is_operator_here() const;
  bool script_await_starts_operand() const;
  void parse_arguments(NodeList& out, bool allow_cover);
  Node* parse_literal_token();
  Node* parse_import_expression_or_meta(uint32_t start);

  // ---- patterns (parser_patterns.cpp) ----
  Node* parse_binding_target();
  Node* parse_binding_element();
  Node* parse_array_pattern();
  Node* parse_object_pattern();
  void parse_formal_params(NodeList& out);
  /// Turns an expression parsed by the cover grammar into an assignment or
  /// binding pattern; false (with an error given) when it cannot be one.
  bool to_pattern(Node*& node, bool binding);
  bool is_simple_target(const Node* node) const;
  void check_binding_name(const Identifier* id);
  void check_target_name(const Node* node);
  void check_escaped_keyword();

  // ---- scopes and declared names (parser_scopes.cpp) ----
  enum ScopeFlag : uint8_t {
    ScopeVar = 1,  // `var` stops here: a function, the program, a static block
    ScopeFunctionsAsVar =
        2,                 // function declarations here are var-like (function bodies, script top)
    ScopeSimpleCatch = 4,  // a catch clause with a plain identifier parameter
  };
  void enter_scope(uint8_t flags);
  void exit_scope();
  enum class BindingKind : uint8_t { Var, Lexical, Function, SimpleCatch };
  void declare_name(std::string_view name, BindingKind kind, uint32_t offset);
  /// Declares every name that a binding pattern binds.
  void declare_pattern(const Node* pattern, BindingKind kind);
  /// Declares a function declaration's name by the rules of where it stands.
  void declare_function_name(const Function* fn);
  /// Declares parameters as var-like names of the function's scope, refusing
  /// repeated names where they are not allowed.
  void declare_params(const NodeList& params, bool unique);

  // Private names of the classes being read, innermost last.
  struct PrivateName {
    std::string_view name;
    uint8_t kinds;  // bits: 1 field or method, 2 getter, 4 setter, 8 static
  };
  struct PrivateReference {
    std::string_view name;
    uint32_t offset;
  };
  struct ClassPrivateNames {
    size_t declared_mark;
    size_t used_mark;
  };
  std::vector<PrivateName> private_declared_;
  std::vector<PrivateReference> private_used_;
  std::vector<ClassPrivateNames> private_classes_;
  void enter_class_private_names();
  void exit_class_private_names();
  void declare_private_name(const Node* key, MethodKind method_kind, bool is_method,
                            bool is_static);
  void use_private_name(const Node* id);

  struct Scope {
    uint8_t flags;
    std::string_view catch_name;
  };
  // One record per name and scope that declares it; the records of a name form
  // a chain from its innermost scope outwards.
  struct Binding {
    uint32_t depth;
    uint8_t kinds;  // bits of BindingKind
    uint32_t next;
  };
  std::vector<Scope> scopes_;
  std::vector<Binding> bindings_;
  std::unordered_map<std::string_view, uint32_t> binding_heads_;
  // Per scope depth, the chain heads of the names that have a record there
  // (map values keep their address; the lists stay allocated for reuse).
  std::vector<std::vector<uint32_t*>> heads_at_depth_;
  uint32_t new_binding(uint32_t depth, uint32_t next, uint32_t* head);
  std::vector<const Identifier*> bound_names_;  // scratch for declare_pattern

  // A module's exported names, and the local names that `export { ... }` names
  // without `from`, which the module must declare somewhere at its top level.
  std::vector<std::string_view> exported_names_;
  std::vector<const Identifier*> local_exports_;
  void export_name(const Node* name);
  void check_local_exports();

  Arena& arena_;
  std::string_view source_;
  ParseOptions options_;
  Lexer lexer_;
  Token tok_;
  uint32_t prev_end_ = 0;
  std::vector<Node*> scratch_;
  std::vector<ParseError> errors_;
  bool gave_up_ = false;

  uint32_t depth_ = 0;
  uint32_t peak_ = 0;

  // Function context.
  bool module_;
  bool strict_;
  bool in_function_ = false;
  bool in_async_ = false;
  bool in_generator_ = false;
  bool in_class_field_ = false;
  bool in_params_ = false;  // reading formal parameters
  bool new_target_allowed_ =
      false;  // inside a non-arrow function, field initializer or static block
  bool super_property_allowed_ = false;  // inside a method, field initializer or static block
  bool super_call_allowed_ = false;      // inside a derived class's constructor
  bool class_derived_ = false;           // the innermost class has `extends`
  bool arguments_forbidden_ = false;     // inside a field initializer or static block
  bool in_static_block_ = false;         // `await` is reserved and `return` refused here
  // `arguments` is forbidden because of a static block (and not a field initializer): it stays
  // so inside arrows, which `in_static_block_` does not reach.
  bool arguments_in_static_block_ = false;
  // Where `await` was first used as a name, and where an await expression first
  // stood, in the code read since the innermost function began (arrow bodies are
  // functions; arrow parameters are not). Parameters that turn out to be those
  // of an async arrow may hold neither.
  static constexpr uint32_t no_offset = UINT32_MAX;
  uint32_t await_name_at_ = no_offset;
  uint32_t await_expression_at_ = no_offset;
  uint32_t yield_expression_at_ = no_offset;
  void note_await_name(uint32_t offset) {
    if (await_name_at_ == no_offset) await_name_at_ = offset;
  }
  /// Brackets what may be the parameters of an arrow: `begin` clears the marks,
  /// `end` reports them when it was an arrow (`await` names only for an async
  /// one) and keeps the earlier of each pair otherwise.
  struct AwaitMarks {
    uint32_t name, expression, yield;
  };
  AwaitMarks begin_arrow_params() {
    AwaitMarks saved{await_name_at_, await_expression_at_, yield_expression_at_};
    await_name_at_ = await_expression_at_ = yield_expression_at_ = no_offset;
    return saved;
  }
  void end_arrow_params(const AwaitMarks& saved, bool arrow, bool is_async);
  // Labels and loops that `break` and `continue` may reach; a function starts afresh.
  struct Label {
    std::string_view name;
    bool loop;
  };
  struct JumpTargets {
    std::vector<Label> labels;
    uint32_t loops = 0;
    uint32_t switches = 0;
  };
  JumpTargets jumps_;
  JumpTargets enter_function_jumps() {
    JumpTargets saved = std::move(jumps_);
    jumps_ = JumpTargets{};
    return saved;
  }
  void leave_function_jumps(JumpTargets& saved) { jumps_ = std::move(saved); }

  /// The context of a function body, static block or field initializer, for
  /// the life of the object; the enclosing context comes back afterwards.
  struct FunctionContext {
    Parser& parser;
    bool in_function, in_async, in_generator, strict, in_class_field;
    bool in_params, new_target_allowed, super_property_allowed, super_call_allowed;
    bool arguments_forbidden, in_static_block, arguments_in_static_block;
    uint32_t await_name_at, await_expression_at, yield_expression_at;
    JumpTargets jumps;
    FunctionContext(Parser& p, bool is_async, bool generator, bool class_field,
                    SuperUse super_use = SuperUse::None)
        : parser(p),
          in_function(p.in_function_),
          in_async(p.in_async_),
          in_generator(p.in_generator_),
          strict(p.strict_),
          in_class_field(p.in_class_field_),
          in_params(p.in_params_),
          new_target_allowed(p.new_target_allowed_),
          super_property_allowed(p.super_property_allowed_),
          super_call_allowed(p.super_call_allowed_),
          arguments_forbidden(p.arguments_forbidden_),
          in_static_block(p.in_static_block_),
          arguments_in_static_block(p.arguments_in_static_block_),
          await_name_at(p.await_name_at_),
          await_expression_at(p.await_expression_at_),
          yield_expression_at(p.yield_expression_at_),
          jumps(p.enter_function_jumps()) {
      p.await_name_at_ = p.await_expression_at_ = p.yield_expression_at_ = no_offset;
      p.in_function_ = true;
      p.in_async_ = is_async;
      p.in_generator_ = generator;
      p.in_class_field_ = class_field;
      p.in_params_ = false;
      // Every function body, an arrow's too, ends the static block's own rules for `await`
      // and `return`.
      p.in_static_block_ = false;
      if (super_use != SuperUse::Inherit) {
        p.new_target_allowed_ = true;
        p.super_property_allowed_ = super_use != SuperUse::None;
        p.super_call_allowed_ = super_use == SuperUse::Call;
        p.arguments_forbidden_ = class_field;
        p.arguments_in_static_block_ = false;
      }
    }
    ~FunctionContext() {
      parser.leave_function_jumps(jumps);
      parser.in_function_ = in_function;
      parser.in_async_ = in_async;
      parser.in_generator_ = in_generator;
      parser.strict_ = strict;
      parser.in_class_field_ = in_class_field;
      parser.in_params_ = in_params;
      parser.new_target_allowed_ = new_target_allowed;
      parser.super_property_allowed_ = super_property_allowed;
      parser.super_call_allowed_ = super_call_allowed;
      parser.arguments_forbidden_ = arguments_forbidden;
      parser.in_static_block_ = in_static_block;
      parser.arguments_in_static_block_ = arguments_in_static_block;
      parser.await_name_at_ = await_name_at;
      parser.await_expression_at_ = await_expression_at;
      parser.yield_expression_at_ = yield_expression_at;
    }
  };

  // What an object literal may hold only when it becomes a pattern: shorthand
  // `{ a = 1 }` members and a repeated `__proto__`, not yet turned into patterns.
  struct CoverProblem {
    uint32_t offset;
    bool duplicate_proto;
  };
  std::vector<CoverProblem> cover_inits_;
  void report_cover(size_t mark);
};

}  // namespace quindle::parser
