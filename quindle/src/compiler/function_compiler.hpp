// The state of one function being compiled and the compiler's internal entry points, shared by
// the driver, scopes, statements, control flow, expressions and assignments of this folder.
//
// Invariants:
// - Every `CompilerScope` corresponds to exactly one run-time environment, in the same nesting
//   order; a scope's `names` lists that environment's visible bindings in creation order, so a
//   name's slot is its first position there. Hidden temporaries are never entered.
// - `scope_depth` counts only the environments opened with PushEnv inside this function.
// - `loops`, `handlers` and `finally_contexts` are strict stacks that every statement leaves as
//   it found them; `finally_regions` only grows.
// - On failure the whole compiler is dropped: nothing needs unwinding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/engine_error.hpp"
#include "bytecode/program.hpp"
#include "compiler/tree_queries.hpp"

namespace quindle::frontend {
struct BlockDeclarations;
}

namespace quindle::compiler {

using base::Result;
using base::SourceSpan;
using base::Status;
using bytecode::FunctionPrototype;
using bytecode::Instruction;
using frontend::Pattern;
using frontend::PropertyName;

using frontend::Expr;
using frontend::Stmt;

/// What a constant binding is known to hold; Unknown is never stored.
enum class CollectionKind : uint8_t { Map, Set, Unknown };

/// One visible binding of a compile-time scope.
struct ScopeBinding {
  /// Position in the scope's creation order (a name declared again keeps its first one).
  uint64_t slot = 0;
  /// Declared immutable in this scope (at any of its declarations).
  bool constant = false;
  /// Recorded only for constant bindings; Unknown when nothing is recorded.
  CollectionKind kind = CollectionKind::Unknown;
};

/// One compile-time scope: its visible bindings by name. The slot count is the map's size, so a
/// declaration, a resolution and a kind update are each one hash lookup.
struct CompilerScope {
  std::unordered_map<std::string, ScopeBinding> bindings;
};

/// An exit recorded by `break` or `continue`: a Jump, or a PushPendingJump whose target is set.
struct PendingJumpRef {
  enum class Kind : uint8_t { Plain, Pending };
  Kind kind = Kind::Plain;
  std::size_t index = 0;
};

/// One enclosing loop or `switch`.
struct LoopContext {
  std::optional<std::size_t> continue_target;
  std::vector<PendingJumpRef> break_jumps;
  std::vector<PendingJumpRef> continue_jumps;
  std::size_t handler_depth = 0;
  uint64_t scope_depth = 0;
  /// A `switch` takes breaks only; `continue` passes on to the enclosing loop.
  bool is_switch = false;
};

/// One active try handler, mirroring a PushHandler in force at the emission point.
struct HandlerEntry {
  bool has_finally = false;
  std::size_t region = 0;
  uint64_t scope_depth = 0;
};

/// One `try` statement with a finally block.
struct FinallyRegion {
  std::vector<std::size_t> handlers;
  std::vector<std::size_t> jumps;
};

/// One finally body being compiled. Statements that leave it record their completion in place of
/// the block's and carry it out with ContinuePending at once, so no exit jumps are collected.
struct FinallyContext {
  std::size_t enter = 0;
  uint64_t scope_depth = 0;
  /// Lengths of `loops` and `handlers` at the body's entry: loops and handlers above them belong
  /// to the body itself, and statements that stay inside the body compile as anywhere else.
  std::size_t loop_count = 0;
  std::size_t handler_count = 0;
};

/// The per-function compiler state.
///
/// A nested function sees the scopes of the functions around it as they stand at its literal.
/// Rather than copying them, it reads them through `enclosing`: the enclosing compiler is
/// suspended (and only read) for the whole compilation of the nested one. The one thing a nested
/// function may change in those scopes is a binding's recorded collection kind, and that change
/// must stay its own (the enclosing function goes on with what it had recorded), so it is kept
/// in `outer_kinds`, by binding, in front of what the enclosing compilers see.
struct FunctionCompiler {
  std::vector<Instruction> code;
  std::vector<LoopContext> loops;
  std::vector<HandlerEntry> handlers;
  std::vector<FinallyContext> finally_contexts;
  std::vector<FinallyRegion> finally_regions;
  /// This function's own scopes, outermost first; the enclosing functions' scopes lie beyond.
  std::vector<CompilerScope> scopes;
  const FunctionCompiler* enclosing = nullptr;
  std::unordered_map<const ScopeBinding*, CollectionKind> outer_kinds;
  uint64_t scope_depth = 0;
  uint64_t hidden_counter = 0;

  /// Appends an instruction and returns its index.
  std::size_t emit(Instruction instruction) {
    code.push_back(std::move(instruction));
    return code.size() - 1;
  }
  std::size_t here() const { return code.size(); }
};

/// The functions compiled so far; a function's id is its index.
using FunctionList = std::vector<FunctionPrototype>;

/// Internal failures that well-formed input cannot reach.
base::EngineError internal_error(std::string_view text);

// --- driver (compile_driver.cpp) -----------------------------------------------------------
Result<uint64_t> compile_function(FunctionList& functions, const FunctionCompiler& enclosing,
                                  const FunctionExpr& function);
/// Declares the lexical names and compiles, binds and (at root) publishes the functions.
Status hoist_block_declarations(FunctionList& functions, FunctionCompiler& fc,
                                const frontend::BlockDeclarations& declarations, bool at_root);

// --- scopes (scopes.cpp) -------------------------------------------------------------------
void push_scope(FunctionCompiler& fc);
Status pop_scope(FunctionCompiler& fc);
/// PushEnv, depth + 1, push_scope.
void enter_scope(FunctionCompiler& fc);
/// depth - 1, pop_scope, PopEnv.
Status exit_scope(FunctionCompiler& fc);
Status declare_binding(FunctionCompiler& fc, const std::string& name, bool is_mutable);
/// (depth, slot) of a visible binding, innermost scope first.
std::optional<std::pair<uint64_t, uint64_t>> resolve_name(const FunctionCompiler& fc,
                                                          std::string_view name);
bool is_hidden_name(std::string_view name);
/// NUL, "quindle_", the kind word, "_" and the function's next counter value.
std::string make_compiler_name(FunctionCompiler& fc, std::string_view kind);
void emit_load_identifier(FunctionCompiler& fc, const std::string& name);
void emit_store_identifier(FunctionCompiler& fc, const std::string& name);
CollectionKind classify_collection_kind(const FunctionCompiler& fc, const Expr& expression);
CollectionKind lookup_kind(const FunctionCompiler& fc, std::string_view name);
void set_kind(FunctionCompiler& fc, std::string_view name, CollectionKind kind);
void forget_kind(FunctionCompiler& fc, std::string_view name);
void record_binding_kinds(FunctionCompiler& fc, const Pattern& pattern, CollectionKind kind);

// --- statements (statements.cpp) -----------------------------------------------------------
Status compile_statement(FunctionList& functions, FunctionCompiler& fc, const Stmt& statement);

// --- control flow (control_flow.cpp) -------------------------------------------------------
/// Sets the target of the jump at `index` (Jump and the conditional jumps only).
Status patch_jump(std::vector<Instruction>& code, std::size_t index, uint64_t target);
void emit_pop_envs_to(FunctionCompiler& fc, uint64_t depth);
/// The exit sequence of `break`/`continue` towards the loop context at `loop_index`.
Result<PendingJumpRef> emit_jump_out(FunctionCompiler& fc, std::size_t loop_index);
/// Pops the loop context and patches its breaks and continues.
Status resolve_loop(FunctionCompiler& fc, uint64_t break_target, uint64_t continue_target);
/// After the value is on the stack: the return sequence.
Status emit_return(FunctionCompiler& fc);
/// After the value is on the stack: the throw sequence.
Status emit_throw(FunctionCompiler& fc, SourceSpan span);
Status compile_try(FunctionList& functions, FunctionCompiler& fc, const Stmt::Try& statement);

// --- expressions (expressions.cpp) ---------------------------------------------------------
Status compile_expression(FunctionList& functions, FunctionCompiler& fc, const Expr& expression);
/// A static key as property text: identifier and string text as written, numbers through
/// `base::number_to_key_text`.
std::string property_key_text(const PropertyName& name);

// --- assignments and updates (assignments.cpp, updates.cpp) --------------------------------
Status compile_assignment(FunctionList& functions, FunctionCompiler& fc,
                          const Expr::Assignment& assignment);
Status assign_to_target(FunctionList& functions, FunctionCompiler& fc,
                        const frontend::AssignTarget& target);
Status bind_pattern(FunctionList& functions, FunctionCompiler& fc, const Pattern& pattern);
Status compile_update(FunctionList& functions, FunctionCompiler& fc, const Expr::Update& update);
/// Makes a hidden temporary's name and emits its DeclareName.
std::string make_hidden_temporary(FunctionCompiler& fc, std::string_view kind,
                                  bool is_mutable = true);
/// InitializePattern with the identifier pattern of `name`.
void emit_initialize_name(FunctionCompiler& fc, const std::string& name, SourceSpan span = {});

}  // namespace quindle::compiler
