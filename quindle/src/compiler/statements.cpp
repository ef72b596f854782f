// Statement compilation: every statement leaves the operand stack as it found it; loops and
// `switch` keep nothing on the stack while their bodies run.
#include "base/native_stack.hpp"
#include "compiler/function_compiler.hpp"
#include "frontend/block_declarations.hpp"
#include "parser/parser.hpp"

namespace quindle::compiler {

using base::SourceSpan;
using base::Status;
using bytecode::kPlaceholderTarget;
namespace ins = bytecode::ins;

namespace {

using frontend::ForInit;
using frontend::ForOfHead;
using frontend::VariableKind;

constexpr std::string_view kBreakOutsideLoop = "`break` used outside of a loop";
constexpr std::string_view kContinueOutsideLoop = "`continue` used outside of a loop";
constexpr std::string_view kLoopContextMissing = "loop context should still exist";

// Visitor over the `Stmt` variant, with one call operator per statement kind. It has no state of
// its own: the code, open loops, handlers and scope depth sit in `fc_`, so the order of calls on
// `fc_` decides the emitted program.
class StatementCompiler {
 public:
  StatementCompiler(FunctionList& functions, FunctionCompiler& fc)
      : functions_(functions), fc_(fc) {}

  // Nested statements come back through here, so the room check runs once per nesting level.
  // Deeply nested source then ends in a Validation error with the statement's span instead of
  // exhausting the native stack.
  Status compile(const Stmt& statement) {
    if (!base::native_stack_room_left()) return nesting_too_deep(span_of(statement));
    return std::visit([&](const auto& s) { return (*this)(s); }, statement.node);
  }

  Status operator()(const Stmt::Block& s) {
    enter_scope(fc_);
    // Runs before the first statement is compiled, so names declared anywhere in the block belong
    // to its scope from the start.
    QUINDLE_TRY(hoist_block_declarations(functions_, fc_,
                                         frontend::collect_block_declarations(s.body), false));
    for (const Stmt& statement : s.body) QUINDLE_TRY(compile(statement));
    return exit_scope(fc_);
  }

  Status operator()(const Stmt::VariableDecl& s) {
    for (const frontend::Declarator& declarator : s.declarators) {
      QUINDLE_TRY(compile_declarator(declarator));
    }
    return {};
  }

  // Blocks and `switch` hand their function declarations to `hoist_block_declarations` before
  // compiling their statements, which leaves nothing to emit at the declaration's own position.
  Status operator()(const Stmt::FunctionDecl&) { return {}; }

  Status operator()(const Stmt::Expression& s) {
    QUINDLE_TRY(compile_expression(functions_, fc_, s.expression));
    fc_.emit(ins::Pop{});
    return {};
  }

  Status operator()(const Stmt::If& s) {
    QUINDLE_TRY(compile_expression(functions_, fc_, s.test));
    // The conditional jump leaves the tested value on the stack, so both paths start with their
    // own Pop. For `if (x);` with a one-instruction test at 0, the jump is at 1, Pop at 2 and the
    // closing Jump at 3; `to_else` is patched to 4, the second Pop, and `to_end` to 5.
    std::size_t to_else = fc_.emit(ins::JumpIfFalse{kPlaceholderTarget});
    fc_.emit(ins::Pop{});
    QUINDLE_TRY(compile(*s.consequent));
    std::size_t to_end = fc_.emit(ins::Jump{kPlaceholderTarget});
    QUINDLE_TRY(patch_jump(fc_.code, to_else, fc_.here()));
    fc_.emit(ins::Pop{});
    if (s.alternate) QUINDLE_TRY(compile(**s.alternate));
    return patch_jump(fc_.code, to_end, fc_.here());
  }

  Status operator()(const Stmt::While& s) {
    const uint64_t start = fc_.here();
    QUINDLE_TRY(compile_expression(functions_, fc_, s.test));
    std::size_t to_exit = fc_.emit(ins::JumpIfFalse{kPlaceholderTarget});
    fc_.emit(ins::Pop{});
    // Pushed after the test is compiled, so the context covers the body alone.
    push_loop(fc_.scope_depth);
    QUINDLE_TRY(compile(*s.body));
    LoopContext* loop = nullptr;
    QUINDLE_TRY(current_loop(loop));
    fc_.emit(ins::Jump{start});
    QUINDLE_TRY(patch_jump(fc_.code, to_exit, fc_.here()));
    fc_.emit(ins::Pop{});
    // A `break` leaves the body with nothing on the stack, so its target lies past the Pop that
    // drops the false test value. `continue` goes back to `start` and evaluates the test again.
    return resolve_loop(fc_, fc_.here(), start);
  }

  Status operator()(const Stmt::DoWhile& s) {
    const uint64_t start = fc_.here();
    push_loop(fc_.scope_depth);
    QUINDLE_TRY(compile(*s.body));
    const uint64_t test = fc_.here();
    LoopContext* loop = nullptr;
    QUINDLE_TRY(current_loop(loop));
    // `continue` in a do-while must reach the test, whose address is unknown until the body has
    // been compiled. That is why continues are collected as jumps to patch rather than emitted
    // with a final target.
    loop->continue_target = test;
    QUINDLE_TRY(compile_expression(functions_, fc_, s.test));
    std::size_t to_exit = fc_.emit(ins::JumpIfFalse{kPlaceholderTarget});
    fc_.emit(ins::Pop{});
    fc_.emit(ins::Jump{start});
    QUINDLE_TRY(patch_jump(fc_.code, to_exit, fc_.here()));
    fc_.emit(ins::Pop{});
    return resolve_loop(fc_, fc_.here(), test);
  }

  Status operator()(const Stmt::For& s) {
    // The head's scope is entered once, before `start`, and left after the break target. The loop
    // context records the depth inside it, so a normal exit and a `break` both pass through the
    // single `exit_scope` at the end.
    enter_scope(fc_);
    if (s.init) {
      if (const auto* declaration = std::get_if<ForInit::VariableDecl>(&s.init->node)) {
        const bool is_mutable = declaration->kind == VariableKind::Let;
        for (const frontend::Declarator& declarator : declaration->declarators) {
          // The kind is taken before the head's names are declared.
          CollectionKind kind = declarator.initializer
                                    ? classify_collection_kind(fc_, *declarator.initializer)
                                    : CollectionKind::Unknown;
          // Head names are not part of any block's hoisted list, so they are declared here, ahead
          // of the initializer that fills them.
          for (const std::string& name : pattern_names(declarator.pattern)) {
            QUINDLE_TRY(declare_binding(fc_, name, is_mutable));
            fc_.emit(ins::DeclareName{name, is_mutable});
          }
          QUINDLE_TRY(compile_declarator(declarator, kind));
        }
      } else {
        QUINDLE_TRY(
            compile_expression(functions_, fc_, std::get<ForInit::Expression>(s.init->node).value));
        fc_.emit(ins::Pop{});
      }
    }
    const uint64_t start = fc_.here();
    // Stays empty for a loop without a test. There is then no exit jump to patch and no test value
    // to drop, and the code after the loop is reached by `break`.
    std::optional<std::size_t> to_exit;
    if (s.test) {
      QUINDLE_TRY(compile_expression(functions_, fc_, *s.test));
      to_exit = fc_.emit(ins::JumpIfFalse{kPlaceholderTarget});
      fc_.emit(ins::Pop{});
    }
    push_loop(fc_.scope_depth);
    QUINDLE_TRY(compile(*s.body));
    // Target of `continue`, so the update still runs before the next test. Without an update
    // expression this is the address of the Jump back to `start`.
    const uint64_t update = fc_.here();
    LoopContext* loop = nullptr;
    QUINDLE_TRY(current_loop(loop));
    loop->continue_target = update;
    if (s.update) {
      QUINDLE_TRY(compile_expression(functions_, fc_, *s.update));
      fc_.emit(ins::Pop{});
    }
    fc_.emit(ins::Jump{start});
    if (to_exit) {
      QUINDLE_TRY(patch_jump(fc_.code, *to_exit, fc_.here()));
      fc_.emit(ins::Pop{});
    }
    QUINDLE_TRY(resolve_loop(fc_, fc_.here(), update));
    return exit_scope(fc_);
  }

  Status operator()(const Stmt::ForOf& s) {
    return compile_for_of(s.head, s.iterable, *s.body, s.await_each, s.span);
  }

  Status operator()(const Stmt::ForIn& s) {
    // for (h in o) s compiles exactly as for (h of Object.keys(o)) s.
    Expr::Member member;
    member.span = s.span;
    member.object = Expr{Expr::Identifier{s.span, "Object"}};
    member.property = frontend::PropertyKey{frontend::PropertyKey::Static{
        frontend::PropertyName{frontend::PropertyName::Identifier{"keys"}}}};
    Expr::Call call;
    call.span = s.span;
    call.callee = Expr{std::move(member)};
    // The statement is const, so the object expression is copied into the synthesized call. That
    // temporary lives until `compile_for_of` returns, which covers its use by reference there.
    call.arguments.push_back(frontend::CallArgument{frontend::CallArgument::Value{s.object}});
    return compile_for_of(s.head, Expr{std::move(call)}, *s.body, false, s.span);
  }

  Status operator()(const Stmt::Break& s) {
    if (fc_.loops.empty())
      return base::EngineError(base::ErrorKind::Runtime, std::string(kBreakOutsideLoop), s.span);
    // The innermost context may be a loop or a `switch`; `break` takes either. The jump is stored
    // on that context because its end is not known yet.
    const std::size_t index = fc_.loops.size() - 1;
    auto ref = emit_jump_out(fc_, index);
    if (!ref) return std::move(ref).error();
    if (index >= fc_.loops.size()) return internal_error(kLoopContextMissing);
    fc_.loops[index].break_jumps.push_back(*ref);
    return {};
  }

  Status operator()(const Stmt::Continue& s) {
    // A `switch` takes no continue: it goes to the innermost enclosing loop.
    std::optional<std::size_t> index;
    // Searches from the innermost context outwards. With a `switch` inside a `for`, the list holds
    // two entries: i = 2 is the switch and is skipped, i = 1 gives index 0, the `for`.
    for (std::size_t i = fc_.loops.size(); i > 0; --i) {
      if (!fc_.loops[i - 1].is_switch) {
        index = i - 1;
        break;
      }
    }
    if (!index)
      return base::EngineError(base::ErrorKind::Runtime, std::string(kContinueOutsideLoop), s.span);
    auto ref = emit_jump_out(fc_, *index);
    if (!ref) return std::move(ref).error();
    if (*index >= fc_.loops.size()) return internal_error(kLoopContextMissing);
    fc_.loops[*index].continue_jumps.push_back(*ref);
    return {};
  }

  Status operator()(const Stmt::Return& s) {
    // `emit_return` expects a value on the stack, so a bare `return` supplies undefined.
    if (s.value) {
      QUINDLE_TRY(compile_expression(functions_, fc_, *s.value));
    } else {
      fc_.emit(ins::PushUndefined{});
    }
    return emit_return(fc_);
  }

  Status operator()(const Stmt::Throw& s) {
    QUINDLE_TRY(compile_expression(functions_, fc_, s.value));
    return emit_throw(fc_, s.span);
  }

  Status operator()(const Stmt::Try& s) { return compile_try(functions_, fc_, s); }

  Status operator()(const Stmt::Switch& s) {
    // Compiled before the case scope is entered, so names declared in the clauses are not visible
    // to the discriminant. Its value stays on the stack while the tests run.
    QUINDLE_TRY(compile_expression(functions_, fc_, s.discriminant));
    // Declarations directly in the case clauses get one environment for the whole case block,
    // hoisted like a block's; without any, no environment is made.
    bool has_declarations = false;
    // Looks at direct statements only; a nested block among them enters a scope of its own.
    for (const frontend::SwitchCase& c : s.cases) {
      for (const Stmt& statement : c.consequent) {
        if (std::holds_alternative<Stmt::VariableDecl>(statement.node) ||
            std::holds_alternative<Stmt::FunctionDecl>(statement.node)) {
          has_declarations = true;
        }
      }
    }
    if (has_declarations) {
      enter_scope(fc_);
      frontend::BlockDeclarations all;
      for (const frontend::SwitchCase& c : s.cases) {
        frontend::BlockDeclarations one = frontend::collect_block_declarations(c.consequent);
        for (auto& entry : one.lexical_names) all.lexical_names.push_back(std::move(entry));
        for (auto& entry : one.hoisted_functions) all.hoisted_functions.push_back(std::move(entry));
      }
      QUINDLE_TRY(hoist_block_declarations(functions_, fc_, all, false));
    }
    // The recorded depth includes the case scope, if there is one, because `break` lands at `end`,
    // just before that scope is left.
    push_loop(fc_.scope_depth);
    fc_.loops.back().is_switch = true;
    // The entry for `default` keeps its 0, which is not read: the second pass patches entries only
    // for clauses that have a test.
    std::vector<std::size_t> to_case(s.cases.size(), 0);
    for (std::size_t i = 0; i < s.cases.size(); ++i) {
      if (!s.cases[i].test) continue;
      // The copy is used up by the comparison, so the discriminant survives for the next test. The
      // stack goes from [d] to [d, d], [d, d, test] and [d, result]. A match pops both and jumps
      // with an empty stack; a mismatch pops the result and is back at [d].
      fc_.emit(ins::Dup{});
      QUINDLE_TRY(compile_expression(functions_, fc_, *s.cases[i].test));
      fc_.emit(ins::Binary{frontend::BinaryOperator::StrictEq});
      std::size_t to_next = fc_.emit(ins::JumpIfFalse{kPlaceholderTarget});
      fc_.emit(ins::Pop{});
      fc_.emit(ins::Pop{});
      to_case[i] = fc_.emit(ins::Jump{kPlaceholderTarget});
      QUINDLE_TRY(patch_jump(fc_.code, to_next, fc_.here()));
      fc_.emit(ins::Pop{});
    }
    fc_.emit(ins::Pop{});
    // Emitted after every test, so `default` is chosen last even when it is written between other
    // cases.
    std::size_t to_default = fc_.emit(ins::Jump{kPlaceholderTarget});
    std::optional<uint64_t> default_start;
    for (std::size_t i = 0; i < s.cases.size(); ++i) {
      const uint64_t start = fc_.here();
      if (s.cases[i].test) {
        QUINDLE_TRY(patch_jump(fc_.code, to_case[i], start));
      } else {
        default_start = start;
      }
      // Bodies are laid out in source order with no jump between them, which gives fall-through
      // from one clause to the next.
      for (const Stmt& statement : s.cases[i].consequent) QUINDLE_TRY(compile(statement));
    }
    LoopContext* loop = nullptr;
    QUINDLE_TRY(current_loop(loop));
    const uint64_t end = fc_.here();
    // Without a `default` clause, an unmatched value skips all bodies and lands at `end`.
    QUINDLE_TRY(patch_jump(fc_.code, to_default, default_start ? *default_start : end));
    QUINDLE_TRY(resolve_loop(fc_, end, end));
    if (has_declarations) QUINDLE_TRY(exit_scope(fc_));
    return {};
  }

  Status operator()(const Stmt::Empty&) { return {}; }

 private:
  void push_loop(uint64_t scope_depth) {
    LoopContext loop;
    // These two depths describe the state a jump out of this context has to return to, so they
    // must be taken before the body opens handlers or scopes of its own.
    loop.handler_depth = fc_.handlers.size();
    loop.scope_depth = scope_depth;
    fc_.loops.push_back(std::move(loop));
  }

  // Fetch the pointer after the body is compiled and do not hold it across nested statements:
  // inner loops push onto the same list and may move its elements.
  Status current_loop(LoopContext*& loop) {
    if (fc_.loops.empty()) return internal_error(kLoopContextMissing);
    loop = &fc_.loops.back();
    return {};
  }

  // Leaves the stack balanced: the initializer, or undefined for a bare `let x;`, is pushed and
  // `bind_pattern` takes it. `known_kind` is for callers that have already declared the names,
  // since classifying the initializer at this point would see those new bindings.
  Status compile_declarator(const frontend::Declarator& declarator,
                            std::optional<CollectionKind> known_kind = std::nullopt) {
    CollectionKind kind = CollectionKind::Unknown;
    if (declarator.initializer) {
      kind = known_kind ? *known_kind : classify_collection_kind(fc_, *declarator.initializer);
      QUINDLE_TRY(compile_expression(functions_, fc_, *declarator.initializer));
    } else {
      fc_.emit(ins::PushUndefined{});
    }
    QUINDLE_TRY(bind_pattern(functions_, fc_, declarator.pattern));
    record_binding_kinds(fc_, declarator.pattern, kind);
    return {};
  }

  Status compile_for_of(const ForOfHead& head, const Expr& iterable, const Stmt& body,
                        bool await_each, SourceSpan span) {
    enter_scope(fc_);
    const uint64_t loop_depth = fc_.scope_depth;
    // The iterator lives in a hidden binding rather than on the stack, so the stack is empty while
    // the body runs and jumps out of it need no extra pops.
    const std::string iterator = make_compiler_name(fc_, "iter");
    QUINDLE_TRY(declare_binding(fc_, iterator, false));
    fc_.emit(ins::DeclareName{iterator, false});
    QUINDLE_TRY(compile_expression(functions_, fc_, iterable));
    fc_.emit(ins::CreateIterator{});
    emit_initialize_name(fc_, iterator, span);
    const uint64_t head_start = fc_.here();
    emit_load_identifier(fc_, iterator);
    // Replaces the iterator with two values, the item and a done flag on top. When the flag is
    // false, the Pop below removes it and leaves the item for the head to bind.
    fc_.emit(ins::IteratorNext{});
    std::size_t to_exit = fc_.emit(ins::JumpIfTrue{kPlaceholderTarget});
    fc_.emit(ins::Pop{});
    if (await_each) fc_.emit(ins::Await{});
    const auto* binding = std::get_if<ForOfHead::Binding>(&head.node);
    if (binding != nullptr) {
      // Lies after `head_start`, so each pass enters a new scope and closures made in the body
      // keep that pass's bindings. Assignment heads declare nothing and need no scope.
      enter_scope(fc_);
      const bool is_mutable = binding->kind == VariableKind::Let;
      for (const std::string& name : pattern_names(binding->pattern)) {
        QUINDLE_TRY(declare_binding(fc_, name, is_mutable));
        fc_.emit(ins::DeclareName{name, is_mutable});
      }
      QUINDLE_TRY(bind_pattern(functions_, fc_, binding->pattern));
      record_binding_kinds(fc_, binding->pattern, CollectionKind::Unknown);
    } else {
      QUINDLE_TRY(
          assign_to_target(functions_, fc_, std::get<ForOfHead::Assignment>(head.node).target));
    }
    // Uses the depth outside the per-iteration scope, because `break` and `continue` both land
    // beyond the `exit_scope` that follows the body. Recording the current depth would leave that
    // scope open after such a jump.
    push_loop(loop_depth);
    QUINDLE_TRY(compile(body));
    if (binding != nullptr) QUINDLE_TRY(exit_scope(fc_));
    const uint64_t continue_at = fc_.here();
    fc_.emit(ins::Jump{head_start});
    QUINDLE_TRY(patch_jump(fc_.code, to_exit, fc_.here()));
    // The exit jump arrives with the done flag and the last item still on the stack, hence two
    // pops. `break` arrives with neither, so its target comes after them.
    fc_.emit(ins::Pop{});
    fc_.emit(ins::Pop{});
    LoopContext* loop = nullptr;
    QUINDLE_TRY(current_loop(loop));
    QUINDLE_TRY(resolve_loop(fc_, fc_.here(), continue_at));
    return exit_scope(fc_);
  }

  FunctionList& functions_;
  FunctionCompiler& fc_;
};

}  // namespace

base::EngineError nesting_too_deep(SourceSpan span) {
  return base::EngineError(base::ErrorKind::Validation,
                           std::string(parser::nesting_too_deep_message), span);
}

Status compile_statement(FunctionList& functions, FunctionCompiler& fc, const Stmt& statement) {
  return StatementCompiler(functions, fc).compile(statement);
}

}  // namespace quindle::compiler
