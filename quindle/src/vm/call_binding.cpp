// How a call binds its frame: the general steps that bind `this`, the parameters and the rest
// parameter in a fresh environment one by one, and the parameter plans learned at a function's
// first call, which the calls entered in one step follow.
#include <array>
#include <span>
#include <vector>

#include "bytecode/program.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/pattern_binding.hpp"
#include "vm/call_entry.hpp"
#include "vm/properties.hpp"

namespace quindle::vm {

using base::kCallbackThrowMarker;
using base::kExecutionCancelled;
using base::kFramesLost;
using base::kInstructionBudgetExhausted;
using base::kStackUnderflow;
using base::limit_error;
using base::Result;
using base::runtime_error;
using base::Status;

using runtime::BuiltinFunctionId;
using runtime::Frame;
using runtime::OperandStack;
namespace ins = bytecode::ins;

namespace {

// Growth of an environment's accounting when `this` is bound: 32 plus the 4 bytes of the name.
constexpr std::uint64_t kThisBindingBytes = 36;

// Parameters up to this position are bound through the cell their declaration made.
constexpr std::size_t kPositionalParameters = 8;

}  // namespace

// Binds the rest parameter of `function` in its fresh environment `env` to an array of the
// arguments past the parameters. A rest that is one name is bound straight into the cell its
// declaration answers, as binding the pattern would find it by name; any other pattern is bound
// as a pattern. The caller keeps the environment and every argument reachable.
Status bind_rest_parameter(Runtime& runtime, const bytecode::FunctionPrototype& function,
                           runtime::EnvKey env, std::span<const Value> args) {
  const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&function.rest->node);
  const auto& names = function.rest_binding_names;
  runtime::CellKey cell;
  for (const auto& name : names) {
    QUINDLE_TRY(runtime::declare_program_binding(runtime, env, name, true, &cell));
  }
  std::vector<runtime::MaybeValue> rest;
  if (args.size() > function.params.size()) {
    rest.reserve(args.size() - function.params.size());
    for (std::size_t i = function.params.size(); i < args.size(); ++i) rest.emplace_back(args[i]);
  }
  auto array = runtime::allocate_array(runtime, std::move(rest), runtime::PlainProperties{});
  QUINDLE_TRY(array);
  runtime::NativeRootScope roots(runtime);
  roots.hold(*array);
  // An array names no closure: the named binding takes it as initialize_identifier gives it.
  if (identifier != nullptr && names.size() == 1 && names.front() == identifier->name) {
    return runtime::initialize_named_cell(runtime, env, cell, identifier->name,
                                          Value::array(*array));
  }
  return runtime::initialize_pattern(runtime, env, *function.rest, Value::array(*array),
                                     read_pattern_property);
}

// Binds `this`, the parameters and the rest parameter in the fresh environment and pushes the
// frame. The caller keeps the environment and every argument reachable until this returns.
Status bind_call_frame(Runtime& runtime, std::uint64_t function_id, runtime::EnvKey env,
                       std::span<const Value> args, Value this_value,
                       runtime::PromiseKey async_promise) {
  if (runtime.frames.size() >= runtime.limits.call_depth_limit) {
    return limit_error("call depth limit exceeded");
  }
  // Borrowed: the program is not replaced while a frame is being set up.
  const bytecode::ProgramRef& program = runtime.program;
  if (!program || function_id >= program->functions.size()) {
    return runtime_error("function not found");
  }
  const auto& function = program->functions[function_id];
  auto cell = runtime::allocate_cell(runtime, std::move(this_value), true, true);
  QUINDLE_TRY(cell);
  auto* environment = runtime.envs.get(env);
  if (environment == nullptr) return runtime_error("environment missing");
  // Room for `this`, the parameters and a few body bindings, so declaring them does not regrow.
  std::size_t declared = 1 + function.rest_binding_names.size();
  for (const auto& names : function.param_binding_names) declared += names.size();
  environment->bindings.reserve(environment->bindings.size() + declared + 2);
  runtime::bind_this(*environment, *cell);
  QUINDLE_TRY(runtime::adjust_environment_accounting(runtime, env, kThisBindingBytes));
  // The names live in the program, which outlives every environment of this runtime. The cell
  // of a parameter that binds one name is kept, so that binding it needs no lookup by name.
  std::array<runtime::CellKey, kPositionalParameters> single_cells{};
  const auto& binding_names = function.param_binding_names;
  for (std::size_t i = 0; i < binding_names.size(); ++i) {
    const bool single = binding_names[i].size() == 1 && i < kPositionalParameters;
    for (const auto& name : binding_names[i]) {
      QUINDLE_TRY(runtime::declare_program_binding(runtime, env, name, true,
                                                   single ? &single_cells[i] : nullptr));
    }
  }
  const Value undefined;
  for (std::size_t i = 0; i < function.params.size(); ++i) {
    const Value& value = i < args.size() ? args[i] : undefined;
    const auto& param = function.params[i];
    // A plain name is bound directly; the arguments and the environment are rooted by the caller.
    if (const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&param.node)) {
      if (i < kPositionalParameters && i < binding_names.size() && single_cells[i].present() &&
          binding_names[i].front() == identifier->name) {
        QUINDLE_TRY(runtime::name_anonymous_closure(runtime, value, identifier->name));
        QUINDLE_TRY(
            runtime::initialize_named_cell(runtime, env, single_cells[i], identifier->name, value));
        continue;
      }
      QUINDLE_TRY(runtime::initialize_identifier(runtime, env, identifier->name, value));
      continue;
    }
    QUINDLE_TRY(runtime::initialize_pattern(runtime, env, param, value, read_pattern_property));
  }
  if (function.rest) QUINDLE_TRY(bind_rest_parameter(runtime, function, env, args));
  // The frame takes kept lists besides its operand stack only when its function's code uses
  // them, as a plain call's frame does (push_callee_frame).
  runtime::FrameStoragePool& pool = runtime.spare_frame_storage;
  Frame& frame =
      pool.push_bare(runtime.frames, function_id, std::uint64_t{0}, env, nullptr, nullptr);
  if (pool.keeps_lists()) [[unlikely]]
    give_callee_lists(runtime, frame);
  frame.async_promise = async_promise;
  return Status();
}

namespace {

// Whether each parameter of the function is a plain name, bound by position: no rest, no
// pattern, names distinct and visible (so a fresh environment holds `this` and then exactly one
// binding per parameter, in order). With `rest_allowed`, a rest parameter may follow them.
bool parameters_bind_by_position(const bytecode::FunctionPrototype& function,
                                 bool rest_allowed = false) {
  if ((function.rest && !rest_allowed) ||
      function.param_binding_names.size() != function.params.size()) {
    return false;
  }
  const auto& names = function.param_binding_names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&function.params[i].node);
    if (identifier == nullptr || names[i].size() != 1 || names[i].front() != identifier->name) {
      return false;
    }
    const std::string& name = names[i].front();
    if (name == "this" || runtime::is_hidden_binding_name(name)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (names[j].front() == name) return false;
    }
  }
  return true;
}

// Whether the function's parameters bind by position (parameters_bind_by_position) and a rest
// parameter of one name follows them, a name that none of them holds: its binding is the one
// binding a fresh environment gains after theirs, and bind_rest_parameter binds it straight
// into that binding's cell.
bool parameters_bind_by_position_before_rest(const bytecode::FunctionPrototype& function) {
  if (!function.rest || !parameters_bind_by_position(function, true)) return false;
  const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&function.rest->node);
  const auto& rest_names = function.rest_binding_names;
  if (identifier == nullptr || rest_names.size() != 1 || rest_names.front() != identifier->name ||
      identifier->name == "this") {
    return false;
  }
  for (const auto& names : function.param_binding_names) {
    if (names.front() == identifier->name) return false;
  }
  return true;
}

// How many parameters the function's code opens by declaring again under their script names,
// in the layout the compiler gives a plain parameter name: for parameter i, DeclareName of the
// name, LoadSlot (0, i + 1) of the parameter's binding, and InitializePattern of the name. The
// names must be distinct visible names, so that each declaration makes a fresh binding.
std::uint32_t parameter_prologue_length(const bytecode::FunctionPrototype& function) {
  const std::size_t count = function.params.size();
  const auto& code = function.code;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < count && 3 * i + 2 < code.size(); ++i) {
    const auto* declare = code[3 * i].get_if<ins::DeclareName>();
    const auto* load = code[3 * i + 1].get_if<ins::LoadSlot>();
    const auto* initialize = code[3 * i + 2].get_if<ins::InitializePattern>();
    if (declare == nullptr || load == nullptr || initialize == nullptr) break;
    const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&initialize->pattern.node);
    const std::string& name = declare->name;
    if (identifier == nullptr || identifier->name != name || load->depth != 0 ||
        load->slot != i + 1 || name.empty() || name.front() == '\0' || name == "this") {
      break;
    }
    bool repeated = false;
    for (std::size_t j = 0; j < i; ++j) {
      repeated = repeated || code[3 * j].get_if<ins::DeclareName>()->name == name;
    }
    if (repeated) break;
    ++length;
  }
  return length;
}

// Whether the function's code has an instruction that adds to the frame's scope stack, handlers,
// completions or running finally blocks (the fused forms start with one of these).
bool code_uses_frame_lists(const bytecode::FunctionPrototype& function) {
  using bytecode::Opcode;
  for (const bytecode::Instruction& instruction : function.code) {
    switch (instruction.opcode()) {
      case Opcode::PushEnv:
      case Opcode::PushHandler:
      case Opcode::EnterFinally:
      case Opcode::PushPendingJump:
      case Opcode::PushPendingReturn:
      case Opcode::PushPendingThrow:
        return true;
      default:
        break;
    }
  }
  return false;
}

// The leading declarations of a positional plan (Plan::leading): the DeclareName instructions
// right after the opening declarations, at most `room` of them, while each declares a visible
// name that none of `bindings` (the call's bindings so far: the parameters' and the opening
// declarations') nor an earlier one of them holds, nor `this`. Each then makes a fresh binding
// in the call's environment, as the loop's DeclareName makes it. Their bindings are appended to
// `bindings`; `plan` takes their count, and the bytes they add to the environment as its
// entry_binding_bytes.
void learn_leading_declarations(const bytecode::FunctionPrototype& function,
                                std::vector<runtime::ParameterPlans::Binding>& bindings,
                                std::uint64_t room, runtime::ParameterPlans::Plan& plan) {
  const auto& code = function.code;
  const std::size_t start = 3 * std::size_t{plan.prologue};
  std::uint64_t bytes = 0;
  std::uint8_t leading = 0;
  for (std::size_t at = start; at < code.size() && leading < room && leading < UINT8_MAX; ++at) {
    const auto* declare = code[at].get_if<ins::DeclareName>();
    if (declare == nullptr) break;
    const std::string& name = declare->name;
    if (name.empty() || name == "this" || runtime::is_hidden_binding_name(name)) break;
    bool bound = false;
    for (const runtime::ParameterPlans::Binding& binding : bindings) {
      bound = bound || *binding.name == name;
    }
    if (bound) break;
    bytes += runtime::kBindingEntryBytes + name.size();
    bindings.push_back({&name, declare->mutable_});
    ++leading;
  }
  plan.leading = leading;
  plan.entry_binding_bytes = bytes;
}

}  // namespace

[[gnu::noinline]] runtime::ParameterPlans::Plan learn_parameter_plan(
    Runtime& runtime, const bytecode::BytecodeProgram& program, std::uint64_t function_id) {
  using Kind = runtime::ParameterPlans::Kind;
  runtime::ParameterPlans::Plan plan;
  plan.kind = Kind::General;
  std::vector<runtime::ParameterPlans::Binding> bindings;
  const auto& function = program.functions[function_id];
  plan.is_arrow = function.is_arrow;
  plan.uses_frame_lists = code_uses_frame_lists(function);
  // (A parameter count past 32 bits is left to the general steps.)
  if (parameters_bind_by_position(function) &&
      function.param_binding_names.size() <= UINT32_MAX) {
    plan.kind = Kind::Positional;
    plan.prologue = parameter_prologue_length(function);
    std::uint64_t binding_bytes = 0;
    for (const auto& names : function.param_binding_names) {
      binding_bytes += runtime::kBindingEntryBytes + names.front().size();
      bindings.push_back({&names.front(), true});
    }
    for (std::uint32_t i = 0; i < plan.prologue; ++i) {
      const auto& declare = *function.code[3 * std::size_t{i}].get_if<ins::DeclareName>();
      plan.prologue_binding_bytes += runtime::kBindingEntryBytes + declare.name.size();
      bindings.push_back({&declare.name, declare.mutable_});
    }
    plan.count = static_cast<std::uint32_t>(function.param_binding_names.size());
    plan.env_bytes = runtime::kEnvironmentRecordBytes + kThisBindingBytes + binding_bytes;
    plan.fixed_bytes = plan.env_bytes + runtime::kCellRecordBytes * (std::uint64_t{plan.count} + 1);
    using Bindings = decltype(runtime::Environment::bindings);
    const std::uint64_t made_bindings = 1 + std::uint64_t{plan.count} + plan.prologue;
    const bool below_index = !function.is_async && made_bindings < Bindings::kIndexFrom;
    plan.enters_at_once = below_index && plan.room() <= runtime::kInlineBindings;
    plan.enters_at_once_with_room = below_index && plan.room() > runtime::kInlineBindings;
    if (plan.enters_at_once || plan.enters_at_once_with_room) {
      // The entries the environment has room for, below the size that keeps an index.
      const std::uint64_t room = std::min<std::uint64_t>(
          plan.enters_at_once ? runtime::kInlineBindings : plan.room(), Bindings::kIndexFrom - 1);
      learn_leading_declarations(function, bindings, room - made_bindings, plan);
      plan.entry_units = static_cast<std::uint8_t>(3 * plan.prologue + plan.leading);
    }
    plan.entry_binding_bytes += plan.prologue_binding_bytes;
    plan.call_bytes = plan.fixed_bytes + plan.entry_binding_bytes +
                      runtime::kCellRecordBytes * (std::uint64_t{plan.prologue} + plan.leading);
  } else if (parameters_bind_by_position_before_rest(function) &&
             function.param_binding_names.size() <= UINT32_MAX) {
    // The parameters' records as a Positional plan's call makes them, with no opening
    // declaration made with them: the rest parameter is bound between them and the body.
    plan.kind = Kind::PositionalRest;
    std::uint64_t binding_bytes = 0;
    for (const auto& names : function.param_binding_names) {
      binding_bytes += runtime::kBindingEntryBytes + names.front().size();
      bindings.push_back({&names.front(), true});
    }
    plan.count = static_cast<std::uint32_t>(function.param_binding_names.size());
    plan.env_bytes = runtime::kEnvironmentRecordBytes + kThisBindingBytes + binding_bytes;
    plan.fixed_bytes = plan.env_bytes + runtime::kCellRecordBytes * (std::uint64_t{plan.count} + 1);
  }
  runtime.parameter_plans.set(&program, function_id, program.functions.size(), plan,
                              std::move(bindings));
  // The kept plan: it points at the kept bindings.
  return runtime.parameter_plans.get(&program, function_id);
}

// Gives the frame of a call just pushed the kept lists besides its operand stack when its
// function's code may use them (as its plan says; a function without one may).
[[gnu::noinline]] void give_callee_lists(Runtime& runtime, Frame& frame) {
  const runtime::ParameterPlans::Plan* plan =
      runtime.parameter_plans.find(runtime.program.get(), frame.function_id);
  if (plan == nullptr || plan->uses_frame_lists) runtime.spare_frame_storage.give_lists(frame);
}

Status push_call_frame(Runtime& runtime, std::uint64_t function_id, runtime::EnvKey env,
                       std::span<const Value> args, Value this_value,
                       runtime::PromiseKey async_promise) {
  // The arguments are bound one by one, each binding allocating: they stay rooted until then.
  runtime::NativeRootScope argument_roots(runtime);
  argument_roots.hold(env);
  for (const Value& arg : args) argument_roots.hold(arg);
  return bind_call_frame(runtime, function_id, env, args, std::move(this_value), async_promise);
}

}  // namespace quindle::vm
