// Non-local control flow inside one function: jump patching, exits of loops and `switch`,
// return and throw sequences, and try/catch/finally with pending completions.
#include "compiler/function_compiler.hpp"

namespace quindle::compiler {

using base::Result;
using base::SourceSpan;
using base::Status;
using bytecode::Instruction;
using bytecode::kPlaceholderTarget;
namespace ins = bytecode::ins;

namespace {

constexpr std::string_view kFinallyContextMissing = "finally context should exist";
constexpr std::string_view kFinallyRegionMissing = "finally region should exist";
constexpr std::string_view kIndexOutOfBounds = "index out of bounds";

// An index out of range, or an instruction that is not a PushPendingJump, is left alone without an
// error; patch_jump, by contrast, reports a bad index.
void set_pending_target(std::vector<Instruction>& code, std::size_t index, uint64_t target) {
  if (index < code.size()) {
    if (auto* pending = code[index].get_if<ins::PushPendingJump>()) pending->target = target;
  }
}

// A plain ref points at a jump instruction, a pending one at the PushPendingJump that stores the
// target. patch_jump does not touch the latter, so the kind decides which patcher runs.
Status patch_ref(std::vector<Instruction>& code, const PendingJumpRef& ref, uint64_t target) {
  if (ref.kind == PendingJumpRef::Kind::Plain) return patch_jump(code, ref.index, target);
  set_pending_target(code, ref.index, target);
  return {};
}

// Emits the pops but leaves `fc.handlers` unchanged: the code that follows the jump in the source
// is still compiled inside those handlers.
void emit_pop_handlers(FunctionCompiler& fc, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) fc.emit(ins::PopHandler{});
}

// The innermost handler entry at or above `floor` whose try has a finally block.
std::optional<std::size_t> innermost_finally_handler(const FunctionCompiler& fc,
                                                     std::size_t floor) {
  // `i` runs one above the index it tests, so the unsigned counter can stop at `floor` without
  // wrapping below zero. With 3 handlers and floor 1 it tests entry 2, then entry 1.
  for (std::size_t i = fc.handlers.size(); i > floor; --i) {
    if (fc.handlers[i - 1].has_finally) return i - 1;
  }
  return std::nullopt;
}

// Leaves the protected regions down to handler entry `entry` (inclusive) and jumps into its
// finally block; the completion was just recorded by the caller.
Status jump_into_finally(FunctionCompiler& fc, std::size_t entry) {
  std::size_t region = fc.handlers[entry].region;
  if (region >= fc.finally_regions.size()) return internal_error(kFinallyRegionMissing);
  // The finally block is not placed yet, so the jump is noted in its region; compile_try fills in
  // the target when it reaches the block.
  std::size_t jump = fc.emit(ins::Jump{kPlaceholderTarget});
  fc.finally_regions[region].jumps.push_back(jump);
  return {};
}

}  // namespace

// Writes the target into any of the four jump kinds. At most one test matches, since an
// instruction holds a single kind, and an instruction of another kind is left as it is with a
// success status.
Status patch_jump(std::vector<Instruction>& code, std::size_t index, uint64_t target) {
  if (index >= code.size()) return internal_error(kIndexOutOfBounds);
  Instruction& instruction = code[index];
  if (auto* jump = instruction.get_if<ins::Jump>()) jump->target = target;
  if (auto* jump = instruction.get_if<ins::JumpIfFalse>()) jump->target = target;
  if (auto* jump = instruction.get_if<ins::JumpIfTrue>()) jump->target = target;
  if (auto* jump = instruction.get_if<ins::JumpIfNullish>()) jump->target = target;
  return {};
}

// Emits one PopEnv per level above `depth`: from scope depth 5 to 3 that is two. `fc.scope_depth`
// stays as it is, since only the path that jumps away leaves the scopes. A `depth` at or above the
// current one emits nothing.
void emit_pop_envs_to(FunctionCompiler& fc, uint64_t depth) {
  for (uint64_t d = fc.scope_depth; d > depth; --d) fc.emit(ins::PopEnv{});
}

// Emits a jump from the current position out to loop `loop_index`, which must be a valid index
// into `fc.loops`. The target is still unknown; the returned ref tells resolve_loop which
// instruction to patch and in which way.
Result<PendingJumpRef> emit_jump_out(FunctionCompiler& fc, std::size_t loop_index) {
  const std::size_t target_handlers = fc.loops[loop_index].handler_depth;
  const uint64_t target_scope = fc.loops[loop_index].scope_depth;
  // `loop_count` is the number of loops open when the finally block began, so lower indices are
  // outside it. With a count of 2, loop 1 is outside the block and loop 2 was opened inside it.
  if (!fc.finally_contexts.empty() && loop_index < fc.finally_contexts.back().loop_count) {
    // The loop lies outside the running finally block: the jump replaces that block's
    // completion, and its ContinuePending carries it out (through any handlers still
    // installed inside the block, whose finally blocks the interpreter runs on the way).
    emit_pop_envs_to(fc, fc.finally_contexts.back().scope_depth);
    std::size_t pending =
        fc.emit(ins::PushPendingJump{kPlaceholderTarget, target_handlers, target_scope});
    fc.emit(ins::ContinuePending{});
    return PendingJumpRef{PendingJumpRef::Kind::Pending, pending};
  }
  std::optional<std::size_t> entry = innermost_finally_handler(fc, target_handlers);
  // No finally block lies between here and the loop, so the scopes and handlers can be dropped
  // directly. With 3 handlers installed and 1 outside the loop, two PopHandler instructions are
  // emitted.
  if (!entry) {
    emit_pop_envs_to(fc, target_scope);
    emit_pop_handlers(fc, fc.handlers.size() - target_handlers);
    std::size_t jump = fc.emit(ins::Jump{kPlaceholderTarget});
    return PendingJumpRef{PendingJumpRef::Kind::Plain, jump};
  }
  emit_pop_envs_to(fc, fc.handlers[*entry].scope_depth);
  // The count includes the finally entry itself, so its handler is no longer installed when its
  // block runs. With 3 handlers and entry 1, entries 2 and 1 are removed.
  emit_pop_handlers(fc, fc.handlers.size() - *entry);
  // Only the way to the innermost finally block is unwound here. The loop's handler and scope
  // depths travel with the pending jump, so that ContinuePending can finish the exit after the
  // block.
  std::size_t pending =
      fc.emit(ins::PushPendingJump{kPlaceholderTarget, target_handlers, target_scope});
  QUINDLE_TRY(jump_into_finally(fc, *entry));
  return PendingJumpRef{PendingJumpRef::Kind::Pending, pending};
}

// Closes the innermost loop or switch, which must exist, and patches the jumps collected for it.
// The context is moved out before the pop, so the lists stay usable while they are walked.
Status resolve_loop(FunctionCompiler& fc, uint64_t break_target, uint64_t continue_target) {
  LoopContext loop = std::move(fc.loops.back());
  fc.loops.pop_back();
  for (const PendingJumpRef& ref : loop.break_jumps) {
    QUINDLE_TRY(patch_ref(fc.code, ref, break_target));
  }
  // A switch has no continue point of its own, so `continue_target` is ignored for it.
  if (loop.is_switch) return {};
  for (const PendingJumpRef& ref : loop.continue_jumps) {
    QUINDLE_TRY(patch_ref(fc.code, ref, continue_target));
  }
  return {};
}

// Expects the return value on top of the operand stack. The value goes straight to Return if no
// finally block is involved; otherwise it is recorded as a pending completion.
Status emit_return(FunctionCompiler& fc) {
  if (!fc.finally_contexts.empty()) {
    // The return replaces the running finally block's completion and is carried out at once.
    emit_pop_envs_to(fc, fc.finally_contexts.back().scope_depth);
    fc.emit(ins::PushPendingReturn{});
    fc.emit(ins::ContinuePending{});
    return {};
  }
  std::optional<std::size_t> entry = innermost_finally_handler(fc, 0);
  if (!entry) {
    // Return leaves the whole function, so no PopEnv or PopHandler is emitted first, unlike on a
    // jump out of a loop.
    fc.emit(ins::Return{});
    return {};
  }
  emit_pop_envs_to(fc, fc.handlers[*entry].scope_depth);
  // As in emit_jump_out, the handlers go down to and including the finally entry. Further finally
  // blocks outside it are reached through ContinuePending.
  emit_pop_handlers(fc, fc.handlers.size() - *entry);
  fc.emit(ins::PushPendingReturn{});
  return jump_into_finally(fc, *entry);
}

// Expects the thrown value on top of the operand stack, and chooses between an ordinary throw and
// replacing the completion of a running finally block.
Status emit_throw(FunctionCompiler& fc, SourceSpan span) {
  // Equal counts mean that no try opened inside the finally block is active here. If the block
  // began with 1 handler and a try inside it adds another, the count is 2 and the ordinary Throw
  // below reaches that handler.
  if (!fc.finally_contexts.empty() &&
      fc.handlers.size() == fc.finally_contexts.back().handler_count) {
    // No handler of the finally block's own takes it: it replaces the block's completion.
    emit_pop_envs_to(fc, fc.finally_contexts.back().scope_depth);
    fc.emit(ins::PushPendingThrow{});
    fc.emit(ins::ContinuePending{});
    return {};
  }
  fc.emit(ins::Throw{span});
  return {};
}

// Lays the code out as PushHandler, body, PopHandler, then the catch part, then the finally part,
// each only if present. Targets that lie ahead start as placeholders and are filled in when their
// position is reached. With a finally block, the normal path also records a completion, so all
// paths leave the block through the same ContinuePending.
Status compile_try(FunctionList& functions, FunctionCompiler& fc, const Stmt::Try& statement) {
  const bool has_catch = statement.catch_.has_value();
  const bool has_finally = statement.finally_.has_value();
  std::size_t region = 0;
  if (has_finally) {
    // The region is kept as an index, not a reference: a nested try may append regions and make
    // the vector move its elements.
    region = fc.finally_regions.size();
    fc.finally_regions.emplace_back();
  }
  std::optional<uint64_t> placeholder = kPlaceholderTarget;
  // A missing clause is stored as nullopt, which differs from a placeholder that still waits for
  // its target.
  const std::size_t handler = fc.emit(ins::PushHandler{has_catch ? placeholder : std::nullopt,
                                                       has_finally ? placeholder : std::nullopt});
  if (has_finally) fc.finally_regions[region].handlers.push_back(handler);

  // This entry mirrors the runtime handler while the body is compiled, so that exits inside the
  // body know what to remove. It is popped together with the emitted PopHandler.
  fc.handlers.push_back({has_finally, region, fc.scope_depth});
  QUINDLE_TRY(compile_statement(functions, fc, *statement.body));
  fc.handlers.pop_back();
  fc.emit(ins::PopHandler{});
  const std::size_t outside_handlers = fc.handlers.size();

  std::vector<std::size_t> pending_exits;
  std::optional<std::size_t> skip_jump;
  // Records "go on after the statement" as a pending jump and enters the finally block. The
  // recorded depths are those outside this try, so it may be used only after the try's handler,
  // and the catch scope if there is one, have been closed.
  auto exit_through_finally = [&] {
    pending_exits.push_back(
        fc.emit(ins::PushPendingJump{kPlaceholderTarget, outside_handlers, fc.scope_depth}));
    fc.finally_regions[region].jumps.push_back(fc.emit(ins::Jump{kPlaceholderTarget}));
  };
  if (has_finally) {
    exit_through_finally();
  } else if (has_catch) {
    // Without a finally block, a body that completes normally only has to jump over the catch
    // code.
    skip_jump = fc.emit(ins::Jump{kPlaceholderTarget});
  }

  if (has_catch) {
    fc.code[handler].as<ins::PushHandler>().catch_ = fc.here();
    if (has_finally) {
      // The catch part gets a second handler with only a finally target, so an exception thrown
      // inside the catch still runs the block. It shares the region, and so receives the same
      // start address below.
      std::size_t catch_handler = fc.emit(ins::PushHandler{std::nullopt, placeholder});
      fc.finally_regions[region].handlers.push_back(catch_handler);
      // Pushed before the catch scope is entered, so the entry holds the outer scope depth and an
      // exit from the catch also pops the catch scope.
      fc.handlers.push_back({true, region, fc.scope_depth});
    }
    enter_scope(fc);
    const frontend::CatchClause& clause = *statement.catch_;
    if (!clause.parameter) {
      // BeginCatch leaves the caught value on the stack; with no parameter to take it, it is
      // dropped.
      fc.emit(ins::BeginCatch{});
      fc.emit(ins::Pop{});
    } else {
      for (const std::string& name : pattern_names(*clause.parameter)) {
        QUINDLE_TRY(declare_binding(fc, name, true));
        fc.emit(ins::DeclareName{name, true});
      }
      fc.emit(ins::BeginCatch{});
      QUINDLE_TRY(bind_pattern(functions, fc, *clause.parameter));
      // Anything can be thrown, so nothing is assumed about the kind of the caught value.
      record_binding_kinds(fc, *clause.parameter, CollectionKind::Unknown);
    }
    QUINDLE_TRY(compile_statement(functions, fc, *clause.body));
    QUINDLE_TRY(exit_scope(fc));
    if (has_finally) {
      fc.handlers.pop_back();
      fc.emit(ins::PopHandler{});
      exit_through_finally();
    }
  }

  if (has_finally) {
    const uint64_t finally_start = fc.here();
    // The block's start is now known, and every handler and jump gathered in the region receives
    // it, including those added by returns, breaks and continues inside the body and the catch.
    for (std::size_t index : fc.finally_regions[region].handlers) {
      fc.code[index].as<ins::PushHandler>().finally_ = finally_start;
    }
    for (std::size_t index : fc.finally_regions[region].jumps) {
      QUINDLE_TRY(patch_jump(fc.code, index, finally_start));
    }
    const std::size_t enter = fc.emit(ins::EnterFinally{kPlaceholderTarget});
    // Saves the scope, loop and handler depths at the start of the block. Exits compiled inside it
    // compare against these to decide whether they replace the block's completion.
    fc.finally_contexts.push_back({enter, fc.scope_depth, fc.loops.size(), fc.handlers.size()});
    QUINDLE_TRY(compile_statement(functions, fc, **statement.finally_));
    if (fc.finally_contexts.empty()) return internal_error(kFinallyContextMissing);
    FinallyContext context = std::move(fc.finally_contexts.back());
    fc.finally_contexts.pop_back();
    const uint64_t exit = fc.here();
    // `exit` is the index of the ContinuePending emitted next; nothing may be emitted between
    // reading it and that instruction.
    fc.code[context.enter].as<ins::EnterFinally>().exit = exit;
    fc.emit(ins::ContinuePending{});
  }

  const uint64_t end = fc.here();
  if (skip_jump) QUINDLE_TRY(patch_jump(fc.code, *skip_jump, end));
  // Up to two normal exits wait here, one from the body and one from the catch. They are
  // PushPendingJump instructions, so they need set_pending_target instead of patch_jump.
  for (std::size_t index : pending_exits) set_pending_target(fc.code, index, end);
  return {};
}

}  // namespace quindle::compiler
