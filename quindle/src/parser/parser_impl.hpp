// The recursive-descent parser's state, shared by its statement, expression and pattern files.
//
// Error handling: a recoverable error is recorded and parsing goes on with the
// tree intact. An unrecoverable one records its error, sets `gave_up_` and
// turns the current token and the rest of the input into end of input, so
// every loop ends at once and the partial tree unwinds without exceptions.
#pragma once

#include <string>
#include <vector>

#include "parser/lexer.hpp"

namespace quindle::parser {

class Parser {
 public:
  Parser(Arena& arena, std::string_view source, const ParseOptions& options);
  ParseResult run();

 private:
  // ---- tokens (parser.cpp) ----
  void advance();
  Token peek();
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
  void check_declaration_position(StatementPosition position, bool plain_function,
                                  uint32_t start);
  BlockStatement* parse_block();
  Node* parse_variable_statement(VariableKind kind, uint32_t start);
  VariableDeclaration* parse_variable_declaration(VariableKind kind, uint32_t start, bool no_in,
                                                  bool in_for);
  Node* parse_if();
  Node* parse_for();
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
  void parse_function_params_and_body(Function* fn);
  void parse_function_body(Function* fn, bool arrow_expression);
  void check_use_strict_function(const Function* fn, bool outer_strict);
  Function* parse_method(uint32_t start, bool is_async, bool generator, bool is_getter_or_setter);
  Function* parse_arrow(uint32_t start, NodeList params, bool is_async);
  Class* parse_class(uint32_t start, NodeKind kind, bool id_required);
  Node* parse_class_member();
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
    JumpTargets jumps;
    FunctionContext(Parser& p, bool is_async, bool generator, bool class_field)
        : parser(p),
          in_function(p.in_function_),
          in_async(p.in_async_),
          in_generator(p.in_generator_),
          strict(p.strict_),
          in_class_field(p.in_class_field_),
          jumps(p.enter_function_jumps()) {
      p.in_function_ = true;
      p.in_async_ = is_async;
      p.in_generator_ = generator;
      p.in_class_field_ = class_field;
    }
    ~FunctionContext() {
      parser.leave_function_jumps(jumps);
      parser.in_function_ = in_function;
      parser.in_async_ = in_async;
      parser.in_generator_ = in_generator;
      parser.strict_ = strict;
      parser.in_class_field_ = in_class_field;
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
