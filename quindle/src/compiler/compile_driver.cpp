// The compile driver: the root function, function literals and the hoisting of declarations.
#include "compiler/compile.hpp"

#include <new>
#include <stdexcept>

#include "compiler/function_compiler.hpp"
#include "compiler/peephole.hpp"
#include "compiler/validator.hpp"
#include "frontend/block_declarations.hpp"
#include "frontend/diagnostics.hpp"

namespace quindle::compiler {

using base::Result;
using base::SourceSpan;
using base::Status;
using bytecode::BytecodeProgram;
using bytecode::FunctionPrototype;
namespace ins = bytecode::ins;
using frontend::Pattern;

namespace {

// The receiver is bound as an ordinary immutable name, first in each function scope and in the
// root scope. The expression compiler loads `this` by the same text, so the constant in
// expressions.cpp must stay equal to this one.
constexpr std::string_view kThisName = "this";
constexpr std::string_view kParamsNotLowered =
    "internal error: entered unreachable code: lowered function params should be identifier "
    "temporaries";

// Appends a parameter name to the function scope unless it is already there (mutable, not
// constant, no instruction).
Status add_parameter_name(FunctionCompiler& fc, const std::string& name) {
  return declare_binding(fc, name, true);
}

// The outer list keeps one entry per parameter, in parameter order, so an index into the
// parameters is also an index here.
std::vector<std::vector<std::string>> binding_names_of(const std::vector<Pattern>& params) {
  std::vector<std::vector<std::string>> out;
  for (const Pattern& param : params) out.push_back(pattern_names(param));
  return out;
}

// Only parse diagnostics keep their own kind; every other front-end kind is reported as a
// validation error.
base::ErrorKind engine_kind(frontend::DiagnosticKind kind) {
  return kind == frontend::DiagnosticKind::Parse ? base::ErrorKind::Parse
                                                 : base::ErrorKind::Validation;
}

}  // namespace

// Compiles the function with a FunctionCompiler of its own and returns its index in `functions`,
// which callers put into MakeClosure. The prototype is appended only after the body is done, so
// nested functions get lower indices. With 2 entries in the list and one literal in the body, the
// literal becomes 2 and this function 3.
Result<uint64_t> compile_function(FunctionList& functions, const FunctionCompiler& enclosing,
                                  const FunctionExpr& function) {
  FunctionCompiler fc;
  // A borrowed pointer: `enclosing` has to stay alive while this local compiler is in use, which
  // the nested call guarantees.
  fc.enclosing = &enclosing;
  push_scope(fc);
  QUINDLE_TRY(declare_binding(fc, std::string(kThisName), false));
  for (const Pattern& param : function.params) {
    const auto* identifier = std::get_if<Pattern::Identifier>(&param.node);
    // Parameters must already be plain identifiers. Destructuring and other setup is expected in
    // `param_init`, which is compiled below.
    if (identifier == nullptr) return internal_error(kParamsNotLowered);
    QUINDLE_TRY(add_parameter_name(fc, identifier->name));
  }
  if (function.rest) {
    if (const auto* identifier = std::get_if<Pattern::Identifier>(&function.rest->node)) {
      QUINDLE_TRY(add_parameter_name(fc, identifier->name));
    }
  }
  // Parameter setup is compiled ahead of the body's hoisted declarations and statements, so its
  // code runs first. Only variable declarations are taken from the list; statements of other kinds
  // are passed over.
  for (const Stmt& statement : function.param_init) {
    const auto* declaration = std::get_if<Stmt::VariableDecl>(&statement.node);
    if (declaration == nullptr) continue;
    for (const frontend::Declarator& declarator : declaration->declarators) {
      // The initializer is classified before the declarator's own names are added, so it is judged
      // by the bindings known up to this point.
      CollectionKind kind = declarator.initializer
                                ? classify_collection_kind(fc, *declarator.initializer)
                                : CollectionKind::Unknown;
      // Each name is declared in the compiler and in the emitted code before the initializer is
      // compiled, so the initializer already sees these names as bindings of this function.
      for (const std::string& name : pattern_names(declarator.pattern)) {
        QUINDLE_TRY(declare_binding(fc, name, true));
        fc.emit(ins::DeclareName{name, true});
      }
      if (declarator.initializer) {
        QUINDLE_TRY(compile_expression(functions, fc, *declarator.initializer));
      } else {
        // bind_pattern takes its value from the operand stack, so a declarator without an
        // initializer still has to push one.
        fc.emit(ins::PushUndefined{});
      }
      QUINDLE_TRY(bind_pattern(functions, fc, declarator.pattern));
      record_binding_kinds(fc, declarator.pattern, kind);
    }
  }
  // Hoisting comes before the body's statements, so a statement can call a function that is
  // declared further down.
  QUINDLE_TRY(hoist_block_declarations(functions, fc,
                                       frontend::collect_block_declarations(function.body), false));
  for (const Stmt& statement : function.body) {
    QUINDLE_TRY(compile_statement(functions, fc, statement));
  }
  // A body that runs off its end returns undefined. The pair is emitted even after an explicit
  // return, which also gives jumps patched to the end of the last statement a real instruction to
  // land on.
  fc.emit(ins::PushUndefined{});
  fc.emit(ins::Return{});
  // The code list is moved out here, so nothing may be emitted into `fc` afterwards. All jumps
  // have been patched by now, and the optimizer receives a complete list.
  auto code = optimize_bytecode(std::move(fc.code));
  if (!code) return std::move(code).error();

  FunctionPrototype prototype;
  prototype.name = function.name;
  prototype.length = function.length;
  prototype.display_source = function.display_source;
  prototype.params = function.params;
  prototype.param_binding_names = binding_names_of(function.params);
  prototype.rest = function.rest;
  if (function.rest) prototype.rest_binding_names = pattern_names(*function.rest);
  prototype.code = std::move(code).value();
  prototype.is_async = function.is_async;
  prototype.is_arrow = function.is_arrow;
  prototype.span = function.span;
  functions.push_back(std::move(prototype));
  // The index is read after the append; taking it earlier would give a wrong number as soon as the
  // body added functions of its own.
  return static_cast<uint64_t>(functions.size() - 1);
}

// Declares the lexical names first, then compiles the function declarations and stores their
// closures. `handled` lets a name be declared in the emitted code only once: if a name is in both
// lists, the lexical entry comes first and decides its mutability.
Status hoist_block_declarations(FunctionList& functions, FunctionCompiler& fc,
                                const frontend::BlockDeclarations& declarations, bool at_root) {
  std::unordered_set<std::string> handled;
  for (const frontend::BindingName& binding : declarations.lexical_names) {
    if (!handled.insert(binding.name).second) continue;
    QUINDLE_TRY(declare_binding(fc, binding.name, binding.mutable_));
    fc.emit(ins::DeclareName{binding.name, binding.mutable_});
  }
  // Every function of a nested list is known to the compiler before the first is compiled, so
  // that a function calls a later sibling (mutual recursion) through the block's binding. Each
  // name keeps the slot, and its DeclareName the place, it gets below. At root an unresolved
  // name reads the global object, where every top-level function is set, so the root's code
  // stays as it is.
  if (!at_root) {
    for (const frontend::HoistedFunction& hoisted : declarations.hoisted_functions) {
      // The names are deliberately not added to `handled` here, because the loop below would then
      // skip their DeclareName.
      if (handled.count(hoisted.name) == 0) QUINDLE_TRY(declare_binding(fc, hoisted.name, false));
    }
  }
  for (const frontend::HoistedFunction& hoisted : declarations.hoisted_functions) {
    // Only the declaration is skipped for a repeated name. Two functions called `f` emit one
    // DeclareName, but both are compiled and both closures are stored, in list order.
    if (handled.insert(hoisted.name).second) {
      QUINDLE_TRY(declare_binding(fc, hoisted.name, false));
      fc.emit(ins::DeclareName{hoisted.name, false});
    }
    auto id = compile_function(functions, fc, hoisted.function);
    if (!id) return std::move(id).error();
    fc.emit(ins::MakeClosure{*id});
    emit_initialize_name(fc, hoisted.name, hoisted.function.span);
    // The name now holds a function, so a collection kind noted for it earlier must not steer a
    // later call to a Map or Set fast path.
    forget_kind(fc, hoisted.name);
    // Root functions also become properties of the global object. The stack holds the global
    // object and then the closure; SetPropStatic leaves one value, which the Pop removes so that
    // hoisting leaves the stack as it found it.
    if (at_root) {
      fc.emit(ins::LoadGlobalObject{});
      emit_load_identifier(fc, hoisted.name);
      fc.emit(ins::SetPropStatic{hoisted.name});
      fc.emit(ins::Pop{});
    }
  }
  return {};
}

// Compiles the top-level statements as a function without a name or parameters. If the last
// statement is an expression, its value is the program's result; otherwise the result is
// undefined.
base::Result<BytecodeProgram> compile_to_bytecode(const std::vector<Stmt>& statements,
                                                  SourceSpan span) {
  FunctionList functions;
  FunctionCompiler fc;
  push_scope(fc);
  QUINDLE_TRY(declare_binding(fc, std::string(kThisName), false));
  // One statement that contains an await is enough to make the root async, so the scan stops at
  // the first hit.
  bool is_async = false;
  for (const Stmt& statement : statements) {
    if (statement_contains_await(statement)) {
      is_async = true;
      break;
    }
  }
  QUINDLE_TRY(hoist_block_declarations(functions, fc,
                                       frontend::collect_block_declarations(statements), true));
  bool left_value = false;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const auto* expression = std::get_if<Stmt::Expression>(&statements[i].node);
    // Only the final statement may leave its value on the stack. `1; 2;` returns 2, while a
    // program that ends in a loop, or an empty one, takes the PushUndefined below.
    if (i + 1 == statements.size() && expression != nullptr) {
      QUINDLE_TRY(compile_expression(functions, fc, expression->expression));
      left_value = true;
    } else {
      QUINDLE_TRY(compile_statement(functions, fc, statements[i]));
    }
  }
  if (!left_value) fc.emit(ins::PushUndefined{});
  fc.emit(ins::Return{});
  auto code = optimize_bytecode(std::move(fc.code));
  if (!code) return std::move(code).error();

  FunctionPrototype root;
  root.code = std::move(code).value();
  root.is_async = is_async;
  root.span = span;
  // The root goes in after all functions compiled from its statements, so it is the last entry:
  // with two nested functions at 0 and 1 it is 2. The 0 given to the program is only a start value
  // and is replaced before validation.
  functions.push_back(std::move(root));
  BytecodeProgram program{std::move(functions), 0};
  program.root = program.functions.size() - 1;
  // Validation needs the finished function list and the final root index, so it is the last step
  // before the program is handed out.
  QUINDLE_TRY(validate_bytecode(program));
  return program;
}

base::Result<BytecodeProgram> compile_to_bytecode(const frontend::LoweredProgram& program) {
  return compile_to_bytecode(program.statements, program.span);
}

namespace {

// A failed front-end run returns the whole list of diagnostics, not just the first. `lenient_mode`
// affects parsing and lowering only; the bytecode stage does not receive it.
base::Result<BytecodeProgram> compile_source_text(std::string_view source, bool lenient_mode) {
  frontend::LowerResult lowered = frontend::parse_and_lower(source, lenient_mode);
  if (!lowered) {
    std::vector<base::Diagnostic> list;
    for (const frontend::Diagnostic& diagnostic : lowered.diagnostics()) {
      list.push_back({engine_kind(diagnostic.kind), diagnostic.message, diagnostic.span});
    }
    return base::EngineError::diagnostics(std::move(list));
  }
  return compile_to_bytecode(lowered.program());
}

}  // namespace

base::Result<BytecodeProgram> compile_source(std::string_view source, bool lenient_mode) {
  // The host's allocator may refuse the memory that a large program's tree and code need: the
  // compilation then ends with the heap-limit error, as a run does. The trees, code lists and
  // texts are standard containers, which the unwinding releases; nothing outlives the call.
  try {
    return compile_source_text(source, lenient_mode);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Both empty handlers fall through to this one return. Exceptions of other types are not caught
  // and pass on to the caller.
  return base::limit_error(base::kHeapLimitExceededText);
}

}  // namespace quindle::compiler
