// The bytecode validator: a worklist over reachable instructions with four abstract depths.
#include "compiler/validator.hpp"

#include <deque>
#include <initializer_list>

#include "compiler/tree_queries.hpp"

namespace quindle::compiler {

using bytecode::BytecodeProgram;
using bytecode::FunctionPrototype;
using bytecode::Instruction;
using bytecode::Opcode;
using bytecode::OperandKind;
using bytecode::stack_effect;
using bytecode::StackEffect;
namespace ins = bytecode::ins;

namespace {

// Checks a program by simulating how many items each stack holds, never the values themselves. The
// entry points check the function table and the root, then give each function its own
// FunctionValidator and stop at the first failure. Within a function the cheap structural checks
// come first because the flow analysis depends on them: it indexes its tables by jump and handler
// targets without testing them again. Each path then carries a ValidationState from instruction to
// instruction, and paths that meet must agree on it.
constexpr std::string_view kMessagePrefix = "bytecode validation failed: ";

// The cases are expanded from the reason list in the header, so a reason added there gets its text
// here without an edit. The empty return is reached only by a value outside the enum.
std::string_view reason_template(ValidationReason reason) {
  switch (reason) {
#define QUINDLE_VALIDATION_REASON_TEXT(name, text) \
  case ValidationReason::name:                     \
    return text;
    QUINDLE_VALIDATION_REASONS(QUINDLE_VALIDATION_REASON_TEXT)
#undef QUINDLE_VALIDATION_REASON_TEXT
  }
  return "";
}

// Fills the template's "{}" placeholders with the arguments in order.
ValidationFailure failure(ValidationReason reason, std::initializer_list<std::string> arguments) {
  std::string message(kMessagePrefix);
  std::string_view text = reason_template(reason);
  auto argument = arguments.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With arguments 7 and 3 the root template becomes "root function 7 is out of range for 3
    // functions". Inserted text is not scanned again, and once the arguments run out a remaining
    // "{}" is copied as it stands.
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}' &&
        argument != arguments.end()) {
      message += *argument++;
      ++i;
    } else {
      message += text[i];
    }
  }
  return ValidationFailure{reason, std::move(message)};
}

std::string num(uint64_t value) { return std::to_string(value); }

// An instruction still to be visited, with the depths on arrival, before it has taken effect.
struct WorkItem {
  uint64_t ip;
  ValidationState state;
};

// Validates one function. It keeps a reference to the prototype, which must outlive it; the index
// only serves the messages.
class FunctionValidator {
 public:
  FunctionValidator(const FunctionPrototype& function, uint64_t index, uint64_t function_count)
      : function_(function), index_(index), function_count_(function_count) {}

  std::optional<ValidationFailure> run() {
    if (auto f = check_metadata()) return f;
    const auto& code = function_.code;
    if (code.empty()) return failure(ValidationReason::EmptyCode, {num(index_)});
    // Required even when the last instruction is unreachable: a Return has no successor, so no
    // path can run past the end of the code.
    if (!code.back().is<ins::Return>()) {
      return failure(ValidationReason::MissingReturn, {num(index_)});
    }
    if (auto f = scan_references()) return f;
    return analyse_flow();
  }

 private:
  std::optional<ValidationFailure> check_metadata() {
    const auto& f = function_;
    // The lengths must match before the loop below indexes the stored names by parameter position.
    if (f.param_binding_names.size() != f.params.size()) {
      return failure(ValidationReason::ParameterMetadataLength,
                     {num(index_), num(f.param_binding_names.size()), num(f.params.size())});
    }
    for (std::size_t j = 0; j < f.params.size(); ++j) {
      if (pattern_names(f.params[j]) != f.param_binding_names[j]) {
        return failure(ValidationReason::ParameterMetadataMismatch, {num(index_), num(j)});
      }
    }
    // Stays empty when there is no rest parameter, so the stored list must then be empty too.
    std::vector<std::string> rest_names;
    if (f.rest) rest_names = pattern_names(*f.rest);
    if (rest_names != f.rest_binding_names) {
      return failure(ValidationReason::RestMetadataMismatch, {num(index_)});
    }
    return std::nullopt;
  }

  // Every instruction, reachable or not: operands range-checked by their declared kind.
  std::optional<ValidationFailure> scan_references() {
    const uint64_t len = function_.code.size();
    for (uint64_t ip = 0; ip < len; ++ip) {
      std::optional<ValidationFailure> found;
      std::visit(
          [&](const auto& record) {
            using T = std::decay_t<decltype(record)>;
            T::fields(record, [&](OperandKind kind, const char*, const auto& field) {
              using Field = std::decay_t<decltype(field)>;
              // Returning leaves only this callback, not the walk over the fields, so later
              // operands are skipped here to keep the first failure.
              if (found) return;
              if constexpr (std::is_same_v<Field, uint64_t>) {
                // Valid ids run from 0 to the count less one: with 3 functions, id 3 is already
                // rejected.
                if (kind == OperandKind::FunctionId && field >= function_count_) {
                  found = failure(ValidationReason::MissingClosureTarget,
                                  {num(index_), num(ip), num(field)});
                } else if (kind == OperandKind::JumpTarget && field >= len) {
                  found = failure(ValidationReason::InvalidJumpTarget,
                                  {num(index_), num(ip), num(field)});
                }
              } else if constexpr (std::is_same_v<Field, std::optional<uint64_t>>) {
                // An absent handler target is allowed; only a present one is range-checked.
                if (kind == OperandKind::HandlerTarget && field && *field >= len) {
                  found = failure(ValidationReason::InvalidExceptionTarget, {num(index_), num(ip)});
                }
              }
            });
          },
          function_.code[ip].node);
      if (found) return found;
    }
    return std::nullopt;
  }

  // For every instruction, the innermost finally block whose code holds it: from its
  // EnterFinally up to its ContinuePending (the `exit`).
  void find_finally_blocks() {
    const auto& code = function_.code;
    enclosing_finally_.assign(code.size(), std::nullopt);
    // One sweep with the blocks open at `ip`, latest start on top: the innermost block that
    // holds `ip` is the top once the blocks that ended before `ip` are gone.
    std::vector<FinallyBlock> open;
    for (uint64_t ip = 0; ip < code.size(); ++ip) {
      const auto* block = code[ip].get_if<ins::EnterFinally>();
      // A block whose exit lies before its start or beyond the code is left out, so no instruction
      // counts as held by it.
      if (block && block->exit >= ip && block->exit < code.size()) {
        open.push_back(FinallyBlock{ip, block->exit});
      }
      while (!open.empty() && open.back().exit < ip) open.pop_back();
      // The exit itself still belongs to the block. With blocks 10 to 30 and 15 to 20, instruction
      // 20 maps to the inner one and 21 to the outer one.
      if (!open.empty()) enclosing_finally_[ip] = open.back();
    }
  }

  // A completion recorded inside a running finally block replaces the block's own completion
  // unless it is the exit of a try nested in the block (a jump that stays inside it).
  bool replaces_finally_completion(const Instruction& instruction, uint64_t ip,
                                   const ValidationState& s) const {
    const auto& block = enclosing_finally_[ip];
    if (!block || s.pending_depth == 0) return false;
    if (const auto* pending = instruction.get_if<ins::PushPendingJump>()) {
      // For a block from 10 to 20, targets 11 to 20 stay inside, while 10 or 21 leave it. A jump
      // to 20 reaches the ContinuePending that still has to consume the block's own completion, so
      // that completion must be kept.
      return !(pending->target > block->enter && pending->target <= block->exit);
    }
    return instruction.is<ins::PushPendingReturn>() || instruction.is<ins::PushPendingThrow>();
  }

  std::optional<ValidationFailure> analyse_flow() {
    const auto& code = function_.code;
    const uint64_t len = code.size();
    // Must run before the loop, since both apply and the pending-jump step below look up the
    // enclosing block by instruction.
    find_finally_blocks();
    // The state of the first arrival at each instruction. An instruction is expanded only on that
    // arrival, so loops in the code cannot keep the analysis running.
    std::vector<std::optional<ValidationState>> seen(len);
    std::deque<WorkItem> queue;
    queue.push_back({0, {}});
    while (!queue.empty()) {
      WorkItem item = queue.front();
      queue.pop_front();
      const uint64_t ip = item.ip;
      if (seen[ip]) {
        // States are compared exactly, never merged: a loop that comes back with stack depth 2 to
        // an instruction first reached with 1 is rejected.
        if (*seen[ip] == item.state) continue;
        return failure(ValidationReason::InconsistentState,
                       {num(index_), num(ip), format_validation_state(*seen[ip]),
                        format_validation_state(item.state)});
      }
      seen[ip] = item.state;
      const Instruction& instruction = code[ip];
      ValidationState next = item.state;
      if (auto f = apply(instruction, ip, next)) return f;

      auto push_next = [&] {
        if (ip + 1 < len) queue.push_back({ip + 1, next});
      };
      switch (instruction.opcode()) {
        // Both ways out of a conditional jump get the same state, so its stack effect has to be
        // the same whether or not it is taken.
        case Opcode::JumpIfFalse:
          queue.push_back({instruction.as<ins::JumpIfFalse>().target, next});
          push_next();
          break;
        case Opcode::JumpIfTrue:
          queue.push_back({instruction.as<ins::JumpIfTrue>().target, next});
          push_next();
          break;
        case Opcode::JumpIfNullish:
          queue.push_back({instruction.as<ins::JumpIfNullish>().target, next});
          push_next();
          break;
        case Opcode::Jump:
          queue.push_back({instruction.as<ins::Jump>().target, next});
          break;
        // These end the path. Handler entries are queued where the handler is pushed, and the
        // target of a pending jump where the jump is recorded, so nothing is left to follow from
        // here.
        case Opcode::Throw:
        case Opcode::ContinuePending:
        case Opcode::Return:
          break;
        default:
          push_next();
          break;
      }
      // Such an instruction has two successors: the next instruction, queued above, and the final
      // target, queued here.
      if (const auto* pending = instruction.get_if<ins::PushPendingJump>()) {
        // The recorded jump is carried out after the finally blocks consumed their own
        // completions: it arrives with the pending depth from before this instruction.
        ValidationState target = item.state;
        if (replaces_finally_completion(instruction, ip, item.state)) target.pending_depth -= 1;
        // Scopes and handlers are unwound by the time the jump lands. From scope depth 3 and
        // handler depth 2, with targets 1 and 0, the target is entered at 1 and 0.
        target.scope_depth = pending->target_scope_depth;
        target.handler_depth = pending->target_handler_depth;
        queue.push_back({pending->target, target});
      } else if (const auto* handler = instruction.get_if<ins::PushHandler>()) {
        // A handler is entered with the depths from before PushHandler, so it does not count
        // itself as active. The finally entry is queued here only when there is no catch.
        if (handler->catch_) {
          queue.push_back({*handler->catch_, item.state});
        } else if (handler->finally_) {
          ValidationState target = item.state;
          // A finally block entered this way starts with one completion pending, for its
          // ContinuePending to consume: from 0 the depth goes to 1 and back to 0.
          target.pending_depth += 1;
          queue.push_back({*handler->finally_, target});
        }
      }
    }
    return std::nullopt;
  }

  // The state after one instruction, or its failure.
  std::optional<ValidationFailure> apply(const Instruction& instruction, uint64_t ip,
                                         ValidationState& s) {
    StackEffect effect = stack_effect(instruction);
    // The depths are unsigned, so each one is tested before it is lowered; otherwise it would wrap
    // to a huge value and later checks would pass.
    if (s.stack_depth < effect.needs) {
      return failure(ValidationReason::StackDepth,
                     {num(index_), num(ip), num(effect.needs), num(s.stack_depth)});
    }
    // At depth 3, an instruction that pops 2 and pushes 1 leaves 2.
    s.stack_depth = s.stack_depth - effect.pops + effect.pushes;
    switch (instruction.opcode()) {
      case Opcode::PushEnv:
        s.scope_depth += 1;
        break;
      case Opcode::PopEnv:
        if (s.scope_depth == 0) {
          return failure(ValidationReason::EmptyScopeStack, {num(index_), num(ip)});
        }
        s.scope_depth -= 1;
        break;
      case Opcode::PushHandler:
        s.handler_depth += 1;
        break;
      case Opcode::PopHandler:
        if (s.handler_depth == 0) {
          return failure(ValidationReason::EmptyHandlerStack, {num(index_), num(ip)});
        }
        s.handler_depth -= 1;
        break;
      case Opcode::PushPendingJump: {
        const auto& pending = instruction.as<ins::PushPendingJump>();
        // A pending jump may keep or lower the depths but not raise them: from handler depth 1,
        // targets 0 and 1 pass and 2 fails.
        if (pending.target_handler_depth > s.handler_depth) {
          return failure(
              ValidationReason::HandlerDepthTarget,
              {num(index_), num(ip), num(pending.target_handler_depth), num(s.handler_depth)});
        }
        if (pending.target_scope_depth > s.scope_depth) {
          return failure(
              ValidationReason::ScopeDepthTarget,
              {num(index_), num(ip), num(pending.target_scope_depth), num(s.scope_depth)});
        }
        // A replacement swaps one completion for another, so the count stays. The stack effect
        // above does not touch the pending depth, so this test and the one in analyse_flow give
        // the same answer.
        if (!replaces_finally_completion(instruction, ip, s)) s.pending_depth += 1;
        break;
      }
      case Opcode::PushPendingReturn:
      case Opcode::PushPendingThrow:
        if (!replaces_finally_completion(instruction, ip, s)) s.pending_depth += 1;
        break;
      case Opcode::ContinuePending:
        if (s.pending_depth == 0) {
          return failure(ValidationReason::NoPendingCompletion, {num(index_), num(ip)});
        }
        s.pending_depth -= 1;
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  // The range of one finally block, both ends included.
  struct FinallyBlock {
    uint64_t enter;
    uint64_t exit;
  };

  const FunctionPrototype& function_;
  // One entry per instruction, filled by find_finally_blocks; empty where no finally block holds
  // the instruction.
  std::vector<std::optional<FinallyBlock>> enclosing_finally_;
  uint64_t index_;
  uint64_t function_count_;
};

}  // namespace

std::string format_validation_state(const ValidationState& state) {
  return "ValidationState { stack_depth: " + num(state.stack_depth) +
         ", scope_depth: " + num(state.scope_depth) +
         ", handler_depth: " + num(state.handler_depth) +
         ", pending_depth: " + num(state.pending_depth) + " }";
}

std::optional<ValidationFailure> find_validation_failure(const BytecodeProgram& program) {
  const uint64_t count = program.functions.size();
  // Tested first so that an empty program gets its own reason; otherwise root 0 would be reported
  // as out of range for 0 functions.
  if (count == 0) return failure(ValidationReason::NoFunctions, {});
  if (program.root >= count) {
    return failure(ValidationReason::RootOutOfRange, {num(program.root), num(count)});
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (auto f = FunctionValidator(program.functions[i], i, count).run()) return f;
  }
  return std::nullopt;
}

base::Status validate_bytecode(const BytecodeProgram& program) {
  // Only the message is passed on; a caller that needs the reason has to use
  // find_validation_failure.
  if (auto f = find_validation_failure(program)) return base::validation_error(f->message);
  return {};
}

}  // namespace quindle::compiler
