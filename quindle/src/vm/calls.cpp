// Calls: frames of script functions, call/apply/bind and bound functions, host calls (stopping
// the run outside async code), the budget charge of native work, and script callbacks run to
// completion from native code.
#include <array>
#include <atomic>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/pattern_binding.hpp"
#include "vm/conversions.hpp"
#include "vm/instruction_support.hpp"
#include "vm/native_nesting.hpp"
#include "vm/properties.hpp"
#include "vm/structured_conversion.hpp"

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

BuiltinDispatcher g_builtin_dispatcher = nullptr;
// The regex literals' maker, and the dispatcher whose RegExp constructor it stands for.
RegExpLiteralMaker g_regexp_literal_maker = nullptr;
BuiltinDispatcher g_regexp_literal_dispatcher = nullptr;
const AsyncRuntimeHooks* g_async_hooks = nullptr;

constexpr std::string_view kNotCallable = "value is not callable";
// Growth of an environment's accounting when `this` is bound: 32 plus the 4 bytes of the name.
constexpr std::uint64_t kThisBindingBytes = 36;
// The name bound to a call's receiver; it lives as long as the process.
const std::string kThisName = "this";
// The receiver of a call made without one.
const Value kNoReceiver;
// The value of a parameter past the arguments (a constant, so that a call reads no guard).
const Value kMissingArgument;
// Parameters up to this position are bound through the cell their declaration made.
constexpr std::size_t kPositionalParameters = 8;
// A positional call reads its arguments from the caller's stack after pushing the callee's frame.
static_assert(std::is_nothrow_move_constructible_v<runtime::Frame>);

bool async_frame_active(const Runtime& runtime) {
  for (const auto& frame : runtime.frames) {
    if (frame.async_promise.present() && !frame.runs_setup_callback) return true;
  }
  return false;
}

bool is_console_capability(std::string_view name) {
  return name == "console.log" || name == "console.warn" || name == "console.error";
}

// Whether a value can be the receiver of call, apply and bind; "object missing" for a stale key.
Result<bool> is_callable_receiver(const Runtime& runtime, const Value& value) {
  if (value.is_closure() || value.is_builtin() || value.is_host_function()) return true;
  if (!value.is_object()) return false;
  const auto* object = runtime.objects.get(value.as_object());
  if (object == nullptr) return runtime_error("object missing");
  return std::holds_alternative<runtime::BoundFunctionData>(object->kind);
}

Status check_outstanding_host_calls(const Runtime& runtime) {
  std::uint64_t outstanding =
      runtime.pending_host_calls.size() + (runtime.suspended_host_call ? 1 : 0);
  if (outstanding >= runtime.limits.max_outstanding_host_calls) {
    return limit_error("outstanding host-call limit exhausted");
  }
  return Status();
}

// Queues a host call made from async code and returns its promise.
Result<Value> queue_host_call(Runtime& runtime, const std::string& capability, bool console_call,
                              std::vector<runtime::StructuredValue> args) {
  QUINDLE_TRY(check_outstanding_host_calls(runtime));
  auto promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
  QUINDLE_TRY(promise);
  runtime::PendingHostCall call;
  call.capability = capability;
  call.args = std::make_shared<const runtime::HostCallArguments>(
      runtime::HostCallArguments{std::move(args)});
  call.traceback = capture_traceback(runtime);
  call.promise = *promise;
  call.resume_behavior = console_call ? 1 : 0;
  runtime.pending_host_calls.push_back(std::move(call));
  return Value::promise(*promise);
}

void give_callee_lists(Runtime& runtime, Frame& frame);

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

// The binding of a cell just made: its address is kept with the key, so that the callee's first
// access to it needs no lookup (cells never move, and the environment keeps them alive).
[[gnu::always_inline]] inline runtime::BindingCell remembered(runtime::CellKey key,
                                                              runtime::Cell* cell) {
  runtime::BindingCell binding(key);
  binding.remember(cell);
  return binding;
}

// Whether each parameter of the function is a plain name, bound by position: no rest, no
// pattern, names distinct and visible (so a fresh environment holds `this` and then exactly one
// binding per parameter, in order).
bool parameters_bind_by_position(const bytecode::FunctionPrototype& function) {
  if (function.rest || function.param_binding_names.size() != function.params.size()) {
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

// The bytes of a positional plan's opening declarations' bindings and cells, their values
// aside.
[[gnu::always_inline]] inline std::uint64_t prologue_bytes(
    const runtime::ParameterPlans::Plan& plan) {
  return plan.prologue_binding_bytes + runtime::kCellRecordBytes * std::uint64_t{plan.prologue};
}

// The bytes of a positional plan's leading declarations' bindings and cells (Plan::leading).
[[gnu::always_inline]] inline std::uint64_t leading_bytes(
    const runtime::ParameterPlans::Plan& plan) {
  return plan.entry_binding_bytes - plan.prologue_binding_bytes +
         runtime::kCellRecordBytes * std::uint64_t{plan.leading};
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
  }
  runtime.parameter_plans.set(&program, function_id, program.functions.size(), plan,
                              std::move(bindings));
  // The kept plan: it points at the kept bindings.
  return runtime.parameter_plans.get(&program, function_id);
}

[[gnu::always_inline]] inline runtime::ParameterPlans::Plan parameter_plan(
    Runtime& runtime, const bytecode::BytecodeProgram& program, std::uint64_t function_id) {
  const runtime::ParameterPlans::Plan plan = runtime.parameter_plans.get(&program, function_id);
  if (plan.kind != runtime::ParameterPlans::Kind::Unknown) return plan;
  return learn_parameter_plan(runtime, program, function_id);
}

// The closure a positional call enters and what it is entered with: its record, its function
// and that function's plan, learned at the first call.
struct PositionalCallee {
  const runtime::Closure* closure;
  std::uint64_t function_id;
  const bytecode::FunctionPrototype* function;
  // The kept plan, which stays where it is while the call is entered (plans are set only when a
  // function is first called).
  const runtime::ParameterPlans::Plan* plan;
};

// Finds the callee of a call that may bind its parameters by position, into `callee`: the
// closure `key` names, when it is live, is a function of the running program, and that function
// is neither async nor of a plan other than Positional. False in every other case, which the
// general call takes (`callee` is then not to be read).
[[gnu::always_inline]] inline bool find_positional_callee(Runtime& runtime,
                                                          runtime::ClosureKey key,
                                                          PositionalCallee& callee) {
  const runtime::Closure* closure = runtime.closures.get(key);
  const bytecode::BytecodeProgram* program = runtime.program.get();
  if (closure == nullptr || program == nullptr ||
      closure->function_id >= program->functions.size()) {
    return false;
  }
  callee.closure = closure;
  callee.function_id = closure->function_id;
  callee.function = &program->functions[callee.function_id];
  callee.plan = runtime.parameter_plans.find(program, callee.function_id);
  if (callee.plan == nullptr || callee.plan->kind == runtime::ParameterPlans::Kind::Unknown)
      [[unlikely]] {
    learn_parameter_plan(runtime, *program, callee.function_id);
    callee.plan = runtime.parameter_plans.find(program, callee.function_id);
    if (callee.plan == nullptr) return false;
  }
  return !callee.function->is_async &&
         callee.plan->kind == runtime::ParameterPlans::Kind::Positional;
}

// The opening declarations of a positional call's parameters (see parameter_prologue_length),
// run on the fresh frame as the dispatch loop would run them one by one: each instruction is
// charged one unit of the budget, the collection trigger is read before DeclareName and
// InitializePattern, and each record is made as their plain cases make it. It stops, leaving
// the frame at the next instruction, wherever the loop would do more than that plain case (a
// budget running out, a collection, a record that does not fit the limits without one): the
// loop then goes on from there. The cancellation is read once before the first declaration.
void run_parameter_prologue(Runtime& runtime, Frame& frame, runtime::Environment& env,
                            const bytecode::FunctionPrototype& function, std::uint32_t length,
                            runtime::GcTrigger& trigger, std::span<const Value> args) {
  if (runtime.cancellation_requested()) return;
  const std::uint64_t budget = runtime.limits.instruction_budget;
  const auto fits = [&](std::uint64_t n) {
    const std::uint64_t counter = runtime.instruction_counter;
    return counter <= budget && budget - counter >= n;
  };
  const Value undefined;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint64_t at = 3 * static_cast<std::uint64_t>(i);
    if (!fits(1) || trigger.fires(runtime)) return;
    const auto& declare = *function.code[at].get_if<ins::DeclareName>();
    // Only cells go in below: the environment stays where it is.
    runtime::CellKey cell;
    if (runtime::try_allocate_binding_cell(runtime, env, declare.mutable_,
                                           runtime::kBindingEntryBytes + declare.name.size(),
                                           cell) == nullptr) {
      return;
    }
    runtime::append_binding(env, runtime::BindingName::borrowed(declare.name), cell);
    runtime.instruction_counter += 1;
    frame.ip = at + 1;
    // LoadSlot reads the parameter's cell, which holds the argument (undefined past the last);
    // InitializePattern moves the value into the new one.
    if (!fits(2) || trigger.fires(runtime)) return;
    const Value& value = i < args.size() ? args[i] : undefined;
    const std::uint64_t added = runtime::counted_value_bytes(value);
    runtime::Cell* target = runtime.cells.get(cell);
    if (added != 0 &&
        !runtime::try_adjust_without_collection(runtime, target->accounted_bytes, 0, added)) {
      return;
    }
    target->value = value;
    target->initialized = true;
    runtime.instruction_counter += 2;
    frame.ip = at + 3;
  }
}

// The bytes and records the opening declarations of a positional call add in all (their cells,
// each holding its parameter's value, and their bindings), when the budget covers all of their
// instructions and no cancellation is requested: the case where the call makes them itself in
// the same step. Nothing otherwise. `args_counted` is false when no argument owns counted bytes.
std::optional<std::pair<std::uint64_t, std::uint64_t>> whole_prologue_charge(
    const Runtime& runtime, const runtime::ParameterPlans::Plan& plan, std::span<const Value> args,
    bool args_counted) {
  const std::uint64_t instructions = 3 * std::uint64_t{plan.prologue};
  const std::uint64_t counter = runtime.instruction_counter;
  const std::uint64_t budget = runtime.limits.instruction_budget;
  if (counter > budget || budget - counter < instructions || runtime.cancellation_requested()) {
    return std::nullopt;
  }
  std::uint64_t bytes = plan.prologue_binding_bytes + runtime::kCellRecordBytes * plan.prologue;
  const std::size_t given = args_counted ? std::min<std::size_t>(plan.prologue, args.size()) : 0;
  for (std::size_t i = 0; i < given; ++i) bytes += runtime::counted_value_bytes(args[i]);
  return std::pair{bytes, std::uint64_t{plan.prologue}};
}

// Adds what a call's records take to the runtime's totals, once the trigger was found quiet
// with them added: each counter's sum is below its threshold, so that none of them wraps and
// the saturating sums are the plain ones.
[[gnu::always_inline]] inline void add_quiet_allocations(Runtime& runtime, std::uint64_t bytes,
                                                          std::uint64_t made) {
  runtime.heap_bytes_in_use += bytes;
  runtime.live_allocations += made;
  runtime.bytes_since_gc += bytes;
  runtime.allocations_since_gc += made;
}

// Makes the binding of the program's `name` to `cell` in the entry at `place` (an entry in the
// bindings' room, counted in by appended_in_room once all are made), and steps past it.
template <class Entry, class Cell>
[[gnu::always_inline]] inline void place_borrowed_binding(Entry*& place, const std::string& name,
                                                         Cell&& cell) {
  ::new (static_cast<void*>(place++))
      Entry(std::piecewise_construct, std::forward_as_tuple(runtime::BindingName::borrowed(name)),
            std::forward_as_tuple(std::forward<Cell>(cell)));
}

// Whether the budget covers `units` instructions, with no cancellation requested: a call
// entered at once charges them together, so it may not run past either.
[[gnu::always_inline]] inline bool units_run_at_once(const Runtime& runtime, std::uint64_t units) {
  const std::uint64_t counter = runtime.instruction_counter;
  const std::uint64_t budget = runtime.limits.instruction_budget;
  return counter <= budget && budget - counter >= units && !runtime.cancellation_requested();
}

// The leading declarations of a call entered at once (Plan::leading), after its opening ones:
// for each, an uninitialized cell (undefined, with the bytes of an empty cell) and its binding
// in the entry at `place`, stepping past it, as the loop's DeclareName makes them one by one.
// Their bytes and records are already in the totals. Answers the entry past the last.
template <class Entry>
[[gnu::always_inline]] inline Entry* declare_leading_names(
    Runtime& runtime, const runtime::ParameterPlans::Plan& plan, Entry* place) {
  const runtime::ParameterPlans::Binding* const declared =
      plan.bindings + plan.count + plan.prologue;
  for (std::uint32_t i = 0; i < plan.leading; ++i) {
    const auto [key, cell] = runtime.cells.emplace_record_inline(
        Value(), Value::OwningNothing{}, runtime::kCellRecordBytes, declared[i].is_mutable, false);
    place_borrowed_binding(place, *declared[i].name, remembered(key, cell));
  }
  return place;
}

// What make_positional_call_records made for the callee's frame: its environment, that
// environment's record and the record of its parent (null when not found).
struct CallRecords {
  runtime::EnvKey env;
  runtime::Environment* record;
  runtime::Environment* parent;
};

// The records of a positional call, once it is known to fit: the call's bytes and records
// (`bytes`, `made`) added to the totals, then the environment, its `this` cell and one cell per
// parameter (the `given` arguments, then undefined), in binding order. With `whole_prologue`
// the opening declarations follow, made in one step as the loop's plain cases reach them one by
// one (whole_prologue_charge and the limits allowing it and the trigger staying quiet): each
// cell, holding its parameter's value as InitializePattern leaves it, and its binding, in
// order, and their instructions charged; their bytes and records are in `bytes` and `made`.
// `args_count_bytes` is false when no argument owns counted bytes. Nothing reads the totals
// while the records go in, and nothing in between can fail. The caller then pushes the frame
// (push_callee_frame), past the declarations when they were made here. With `kInRoom` the
// plan enters at once (Plan::enters_at_once), so that each binding is appended with no test of
// the capacity or the size, and the trigger was found quiet once `bytes` and `made` are added;
// then `leading` (none or all of the plan's leading declarations, with the whole prologue)
// follow as well, their bytes and records in `bytes` and `made`, their instructions charged.
template <bool kInRoom>
[[gnu::always_inline]] inline CallRecords make_positional_call_records(
    Runtime& runtime, runtime::EnvKey parent, std::span<const Value> args, const Value& this_value,
    const runtime::ParameterPlans::Plan& plan, std::size_t count, std::uint32_t prologue,
    std::size_t given, std::uint64_t this_cell, bool args_count_bytes, bool whole_prologue,
    std::uint64_t bytes, std::uint64_t made, std::uint32_t leading = 0) {
  if constexpr (kInRoom) {
    add_quiet_allocations(runtime, bytes, made);
  } else {
    runtime::add_allocations_to_totals(runtime, bytes, made);
  }
  const auto make_cell = [&runtime](const Value& value, std::uint64_t cell_bytes,
                                    bool is_mutable) {
    return runtime.cells.emplace_record(value, cell_bytes, is_mutable, true);
  };
  const auto [env, record] = runtime.envs.emplace_record();
  record->parent = parent;
  record->accounted_bytes =
      plan.env_bytes + (whole_prologue ? plan.prologue_binding_bytes : 0) +
      (leading != 0 ? plan.entry_binding_bytes - plan.prologue_binding_bytes : 0);
  record->names_borrowed = true;  // every binding below borrows a name of the program
  auto& bindings = record->bindings;
  if constexpr (!kInRoom) bindings.reserve(plan.room());
  // In room, the bindings are made one after another from the first free entry and counted in
  // once they are all made.
  using Entry = std::remove_reference_t<decltype(bindings)>::Entry;
  Entry* place = nullptr;
  if constexpr (kInRoom) place = bindings.end_in_room();
  const auto bind = [&bindings, &place](const std::string& name, auto&& cell) {
    if constexpr (kInRoom) {
      place_borrowed_binding(place, name, std::forward<decltype(cell)>(cell));
    } else {
      bindings.append_new(runtime::BindingName::borrowed(name),
                          runtime::BindingCell(std::forward<decltype(cell)>(cell)));
    }
  };
  // The environment is fresh: `this` comes first, with no search for an earlier binding. The
  // cells go in after the environment, in binding order; inserting them leaves the environment
  // where it is, as it lives in another table. The names and mutability come from the plan's
  // bindings: the parameters', then the opening declarations'.
  // Each binding keeps its cell's address with the key: it is at hand, and the callee's reads
  // of `this` (an arrow function made in it) or of a parameter then need no lookup.
  {
    const auto [key, cell] = make_cell(this_value, this_cell, true);
    bind(kThisName, remembered(key, cell));
  }
  const runtime::ParameterPlans::Binding* const names = plan.bindings;
  for (std::size_t i = 0; i < count; ++i) {
    const auto [key, cell] =
        i < given ? make_cell(args[i],
                              runtime::kCellRecordBytes +
                                  (args_count_bytes ? runtime::counted_value_bytes(args[i]) : 0),
                              true)
                  : make_cell(Value(), runtime::kCellRecordBytes, true);
    bind(*names[i].name, remembered(key, cell));
  }
  if (whole_prologue) {
    // A declaration's parameter is an argument exactly when it is one of the `given` ones.
    const runtime::ParameterPlans::Binding* const declared = names + count;
    for (std::uint32_t i = 0; i < prologue; ++i) {
      const bool is_mutable = declared[i].is_mutable;
      const std::uint64_t cell_bytes =
          runtime::kCellRecordBytes +
          (args_count_bytes && i < given ? runtime::counted_value_bytes(args[i]) : 0);
      const auto [key, cell] = i < given ? make_cell(args[i], cell_bytes, is_mutable)
                                         : make_cell(Value(), cell_bytes, is_mutable);
      bind(*declared[i].name, remembered(key, cell));
    }
    runtime.instruction_counter += 3 * std::uint64_t{prologue};
  }
  if constexpr (kInRoom) {
    if (leading != 0) [[unlikely]] {
      place = declare_leading_names(runtime, plan, place);
      runtime.instruction_counter += leading;
    }
    bindings.appended_in_room(place);
  }
  return CallRecords{env, record, runtime.envs.get(parent)};
}

// Gives the frame of a call just pushed the kept lists besides its operand stack when its
// function's code may use them (as its plan says; a function without one may).
[[gnu::noinline]] void give_callee_lists(Runtime& runtime, Frame& frame) {
  const runtime::ParameterPlans::Plan* plan =
      runtime.parameter_plans.find(runtime.program.get(), frame.function_id);
  if (plan == nullptr || plan->uses_frame_lists) runtime.spare_frame_storage.give_lists(frame);
}

// Pushes the frame of a call whose records make_positional_call_records made, at `ip`; it takes
// kept lists besides the operand stack only when its function's code uses them.
[[gnu::always_inline]] inline Frame& push_callee_frame(Runtime& runtime, std::uint64_t function_id,
                                                       const CallRecords& made, std::uint64_t ip) {
  runtime::FrameStoragePool& pool = runtime.spare_frame_storage;
  Frame& frame =
      pool.push_bare(runtime.frames, function_id, ip, made.env, made.record, made.parent);
  if (pool.keeps_lists()) [[unlikely]]
    give_callee_lists(runtime, frame);
  return frame;
}

// Whether the closure `value` takes no name of any bytes when bound to the parameter `name` (see
// name_anonymous_closure): it has one, or the name it takes is empty. False for a closure that
// is missing, which the general steps word.
bool takes_empty_name(const Runtime& runtime, const Value& value, const std::string& name) {
  const runtime::Closure* closure = runtime.closures.get(value.as_closure());
  return closure != nullptr && (closure->name || runtime::closure_name_for(name).empty());
}

// What binding the `args` to their parameters does to the closures among them, where each
// takes no name of any bytes (takes_empty_name): one without a name takes the empty one, which
// charges nothing.
[[gnu::noinline]] void name_closure_arguments(Runtime& runtime, std::span<const Value> args) {
  for (const Value& arg : args) {
    if (!arg.is_closure()) continue;
    runtime::Closure* closure = runtime.closures.get(arg.as_closure());
    if (!closure->name) closure->name.emplace();
  }
}

// The call of a function whose parameters bind by position, made in one step when every record
// it allocates fits the limits without a collection: the environment, the `this` cell and one
// initialized cell per parameter, inserted in the order, with the sizes and totals, that the
// general steps (allocate_environment, then bind_call_frame) reach one by one. As no charge
// can collect or fail in between, every figure a limit, a collection or a snapshot can observe
// is the same. Each record is made in its slot. Returns false, having changed nothing, in every
// other case.
//
// With the loop's trigger, the opening declarations follow. Where their instructions fit the
// budget and every record of the call and of them fits the limits with the trigger still quiet
// once they are all added, no evaluation the loop would make between them fires (the trigger
// only fires for larger counters), so they are made in the same step; otherwise they run one
// by one (run_parameter_prologue). When the trigger was not evaluated before the Call
// (`trigger_checked` false), the call is not taken where it fires.
[[gnu::noinline, gnu::flatten]] bool try_enter_positional_call(
    Runtime& runtime, const bytecode::FunctionPrototype& function, std::uint64_t function_id,
    runtime::EnvKey parent, std::span<const Value> args, const Value& this_value,
    const runtime::ParameterPlans::Plan& plan, runtime::GcTrigger* trigger = nullptr,
    bool trigger_checked = true, std::uint64_t reserved_bytes = 0) {
  if (runtime.frames.size() >= runtime.limits.call_depth_limit) return false;
  const auto& names = function.param_binding_names;
  const std::size_t count = names.size();
  const std::size_t given = std::min(count, args.size());
  const std::uint64_t this_cell =
      runtime::kCellRecordBytes + runtime::counted_value_bytes(this_value);
  const std::uint64_t env_bytes = plan.env_bytes;
  std::uint64_t value_bytes = 0;
  bool names_closures = false;
  for (std::size_t i = 0; i < given; ++i) {
    // A closure argument takes its parameter's name where it has none; only an empty one (the
    // name of a parameter the compiler made), which charges nothing, is given here.
    if (args[i].is_closure()) {
      if (!takes_empty_name(runtime, args[i], names[i].front())) return false;
      names_closures = true;
    }
    value_bytes += runtime::counted_value_bytes(args[i]);
  }
  const std::uint64_t total =
      env_bytes + this_cell + runtime::kCellRecordBytes * count + value_bytes;
  // Sizes of values that live in host memory cannot wrap; a total that did is left to the
  // general steps all the same.
  if (total < env_bytes || total < value_bytes) return false;
  const std::uint64_t records = count + 2;
  bool whole_prologue = false;
  // What the totals gain: the call's records, and the opening declarations' when made with them.
  std::uint64_t bytes = total;
  std::uint64_t made = records;
  if (trigger != nullptr) {
    if (plan.prologue != 0) {
      if (const auto prologue = whole_prologue_charge(runtime, plan, args, value_bytes != 0)) {
        if (total + prologue->first >= total &&
            runtime::fits_without_collection(runtime, total + prologue->first,
                                             records + prologue->second)) {
          bytes += prologue->first;
          made += prologue->second;
          whole_prologue = true;
        }
      }
    }
    if (trigger->fires_after(runtime, bytes, made)) {
      whole_prologue = false;
      bytes = total;
      made = records;
      if (!trigger_checked && trigger->fires(runtime)) return false;
    }
  }
  if (!whole_prologue) {
    // A record the caller makes with the call's (`reserved_bytes`, one record) fits with them.
    const std::uint64_t reserved_records = reserved_bytes != 0 ? 1 : 0;
    if (total + reserved_bytes < total ||
        !runtime::fits_without_collection(runtime, total + reserved_bytes,
                                          records + reserved_records)) {
      return false;
    }
  }
  if (names_closures) [[unlikely]]
    name_closure_arguments(runtime, args.first(given));
  const CallRecords records_made =
      make_positional_call_records<false>(runtime, parent, args, this_value, plan, plan.count,
                                          plan.prologue, given, this_cell, value_bytes != 0,
                                          whole_prologue, bytes, made);
  Frame& frame = push_callee_frame(runtime, function_id, records_made,
                                   whole_prologue ? 3 * std::uint64_t{plan.prologue} : 0);
  if (!whole_prologue && plan.prologue != 0 && trigger != nullptr) {
    // The arguments stay where they are: pushing the frame moves the caller's stack, not its
    // values.
    run_parameter_prologue(runtime, frame, *records_made.record, function, plan.prologue, *trigger,
                           args);
  }
  return true;
}

// Calls a closure whose callee, receiver and arguments the caller keeps reachable (on an operand
// stack, or in a root scope) until this returns.
Result<CallOutcome> call_reachable_closure(Runtime& runtime, runtime::ClosureKey key,
                                           Value this_value, std::span<const Value> args) {
  const auto* closure = runtime.closures.get(key);
  if (closure == nullptr) return runtime_error("closure not found");
  runtime::EnvKey parent = closure->env;
  std::uint64_t function_id = closure->function_id;
  if (runtime.program && function_id < runtime.program->functions.size()) {
    const auto& function = runtime.program->functions[function_id];
    runtime::ParameterPlans::Plan plan = parameter_plan(runtime, *runtime.program, function_id);
    if (plan.kind == runtime::ParameterPlans::Kind::Positional) {
      // The captured receiver stays reachable through the closure. The opening declarations
      // are left to the loop.
      Value receiver = function.is_arrow ? closure->captured_this : std::move(this_value);
      plan.prologue = 0;
      plan.prologue_binding_bytes = 0;
      plan.leading = 0;
      plan.entry_units = 0;
      plan.entry_binding_bytes = 0;
      plan.call_bytes = 0;
      if (!function.is_async) {
        if (try_enter_positional_call(runtime, function, function_id, parent, args, receiver,
                                      plan)) {
          return CallOutcome(FramePushedCall{});
        }
      } else {
        // The call's promise fits with its records: made after them, it charges what the
        // general steps charge between the environment and the cells, and no charge between
        // collects or fails. The tables are separate, so every key is the one they give.
        const std::uint64_t promise_size =
            runtime::kPromiseRecordBytes + runtime::promise_state_bytes(runtime::PromisePending{});
        if (try_enter_positional_call(runtime, function, function_id, parent, args, receiver,
                                      plan, nullptr, true, promise_size)) {
          auto promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
          QUINDLE_TRY(promise);
          runtime.frames.back().async_promise = *promise;
          return CallOutcome(AsyncStartedCall{Value::promise(*promise)});
        }
      }
      this_value = std::move(receiver);
    }
  }
  closure = runtime.closures.get(key);
  Value captured_this = closure->captured_this;
  auto env = runtime::allocate_environment(runtime, parent);
  QUINDLE_TRY(env);
  if (!runtime.program || function_id >= runtime.program->functions.size()) {
    return runtime_error("function not found");
  }
  const auto& function = runtime.program->functions[function_id];
  // The captured receiver stays reachable through the closure.
  if (function.is_arrow) this_value = std::move(captured_this);
  runtime::NativeRootScope roots(runtime);
  roots.hold(*env);
  if (function.is_async) {
    auto promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
    QUINDLE_TRY(promise);
    roots.hold(*promise);
    QUINDLE_TRY(bind_call_frame(runtime, function_id, *env, args, std::move(this_value), *promise));
    return CallOutcome(AsyncStartedCall{Value::promise(*promise)});
  }
  QUINDLE_TRY(bind_call_frame(runtime, function_id, *env, args, std::move(this_value), {}));
  return CallOutcome(FramePushedCall{});
}

Result<CallOutcome> call_closure(Runtime& runtime, runtime::ClosureKey key, Value this_value,
                                 std::span<const Value> args) {
  // The caller has taken the callee, receiver and arguments off its operand stack or holds them
  // in a native list: they stay alive here until the new frame's bindings hold them.
  runtime::NativeRootScope roots(runtime);
  roots.hold(key);
  roots.hold(this_value);
  for (const Value& arg : args) roots.hold(arg);
  return call_reachable_closure(runtime, key, std::move(this_value), args);
}

Result<CallOutcome> call_other_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                       const std::vector<Value>& args) {
  if (g_builtin_dispatcher == nullptr) {
    return runtime_error(
        "TypeError: " + std::string(runtime::builtin_function_id_name(callee.builtin_id())) +
        " is not supported");
  }
  // The callee, receiver and arguments were popped from a frame or taken from native lists: a
  // builtin that allocates must not see them collected. The dispatcher holds the receiver and
  // the arguments for the whole call; the callee refers to a record only when it is a settling
  // function, whose promise it carries.
  if (!runtime::builtin_carries_promise(callee.builtin_id())) [[likely]] {
    auto value = g_builtin_dispatcher(runtime, callee, std::move(this_value), args);
    QUINDLE_TRY(value);
    return CallOutcome(ReturnedCall{std::move(*value)});
  }
  runtime::NativeRootScope roots(runtime);
  roots.hold(callee);
  auto value = g_builtin_dispatcher(runtime, callee, std::move(this_value), args);
  QUINDLE_TRY(value);
  return CallOutcome(ReturnedCall{std::move(*value)});
}

}  // namespace

BuiltinDispatcher set_builtin_dispatcher(BuiltinDispatcher dispatcher) {
  return std::exchange(g_builtin_dispatcher, dispatcher);
}

bool builtin_dispatcher_installed() { return g_builtin_dispatcher != nullptr; }

BuiltinDispatcher installed_builtin_dispatcher() { return g_builtin_dispatcher; }

void set_async_runtime_hooks(const AsyncRuntimeHooks* hooks) { g_async_hooks = hooks; }
const AsyncRuntimeHooks* async_runtime_hooks() { return g_async_hooks; }

Status charge_instruction_budget_in_full(Runtime& runtime, std::uint64_t amount) {
  if (amount == 0) return Status();
  if (runtime.cancellation_requested()) return limit_error(kExecutionCancelled);
  if (amount > UINT64_MAX - runtime.instruction_counter) {
    return limit_error(kInstructionBudgetExhausted);
  }
  runtime.instruction_counter += amount;
  if (runtime.instruction_counter > runtime.limits.instruction_budget) {
    return limit_error(kInstructionBudgetExhausted);
  }
  return Status();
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

Result<CallOutcome> call_closure_on_stack(Runtime& runtime, std::size_t caller,
                                          std::size_t operand_count, runtime::ClosureKey key,
                                          Value this_value, std::size_t argc) {
  auto& stack = runtime.frames[caller].stack;
  const std::span<const Value> args(stack.data() + (stack.size() - argc), argc);
  auto outcome = call_reachable_closure(runtime, key, std::move(this_value), args);
  // The frame exists (or the call failed): the operands leave the caller's stack either way.
  auto& operands = runtime.frames[caller].stack;
  operands.resize(operands.size() - operand_count);
  return outcome;
}

namespace {

// Whether the budget covers the `prologue` instructions' three units each, with no cancellation
// requested: a call entered at once charges them together, so it may not run past either.
[[gnu::always_inline]] inline bool prologue_runs_at_once(const Runtime& runtime,
                                                         std::uint32_t prologue) {
  const std::uint64_t instructions = 3 * std::uint64_t{prologue};
  const std::uint64_t counter = runtime.instruction_counter;
  const std::uint64_t budget = runtime.limits.instruction_budget;
  return counter <= budget && budget - counter >= instructions &&
         !runtime.cancellation_requested();
}

// The bytes and records of a call entered at once: its environment, `this` cell and parameter
// cells (`total` bytes, of which `value_bytes` are the arguments' own, in `count` + 2 records),
// then the `prologue` declarations of its parameters, which run 3 instructions each, and the
// `leading` declarations after them (none or all of the plan's), 1 instruction each. False where
// the call cannot be entered at once: a sum that wraps, a prologue past the budget or under a
// cancellation request, records that would start a collection.
[[gnu::always_inline]] inline bool size_call_at_once(
    Runtime& runtime, const runtime::ParameterPlans::Plan& plan, const runtime::GcTrigger& trigger,
    std::uint64_t total, std::uint64_t value_bytes, std::size_t count, std::uint32_t prologue,
    std::uint64_t prologue_value_bytes, std::uint32_t leading, std::uint64_t& bytes,
    std::uint64_t& made) {
  if (total < plan.env_bytes || total < value_bytes) return false;
  bytes = total;
  made = count + 2;
  if (prologue != 0 || leading != 0) {
    if (!units_run_at_once(runtime, 3 * std::uint64_t{prologue} + leading)) return false;
    bytes += prologue_bytes(plan) + prologue_value_bytes;
    if (leading != 0) bytes += leading_bytes(plan);
    made += prologue + leading;
    if (bytes < total) return false;
  }
  if (runtime.collect_every_allocation || trigger.fires_after(runtime, bytes, made)) return false;
  assert(runtime::fits_without_collection(runtime, bytes, made));
  return true;
}

// try_enter_positional_call with the loop's trigger where it takes the call and the opening
// declarations in one step, or where there are none to run, for a plan that enters at once
// (Plan::enters_at_once): the instructions fit the budget, no cancellation is requested, and
// every record of the call and of the declarations fits the limits with the trigger quiet once
// they are all added. The same records, made in the same order with the same sizes, totals and
// charges; the plan's sums stand for the ones try_enter_positional_call adds up. Once the
// records are made, the call's operands (the top values of `caller_stack`: the receiver when
// `with_this`, the callee and the `argc` arguments) leave the caller's stack, and then the
// callee's frame is pushed: the caller's stack is at hand, not found again in a frame list that
// may have moved. `this_value` is the callee's receiver, kept reachable by the caller until this
// returns. False, having changed nothing, in every other case, which try_enter_positional_call
// then decides. Kept apart from it so that the common call runs through straight code, the
// rarer steps out of line.
//
// A trigger that stays quiet once the records are added means that they fit the limits: its
// pressure thresholds are at most the limits they were made for (gc_thresholds), and the
// counters stay below them. Only the collection forced at every allocation is read besides.
//
// With `kFixed` at 0 or above the call is known to pass that many arguments to a function of as
// many parameters, all of which its code declares again: the same steps with those counts
// fixed, so that they run with no loop.
template <int kFixed>
[[gnu::always_inline]] inline bool enter_positional_call_at_once(
    Runtime& runtime, OperandStack& caller_stack, std::size_t given_argc, bool with_this,
    std::uint64_t function_id, runtime::EnvKey parent, const Value& this_value,
    const runtime::ParameterPlans::Plan& plan, const runtime::GcTrigger& trigger) {
  constexpr bool kCountsFixed = kFixed >= 0;
  const std::size_t argc = kCountsFixed ? static_cast<std::size_t>(kFixed) : given_argc;
  const std::size_t size = caller_stack.size();
  const std::span<const Value> args(caller_stack.data() + (size - argc), argc);
  const std::size_t count = kCountsFixed ? static_cast<std::size_t>(kFixed) : plan.count;
  const std::uint32_t prologue = kCountsFixed ? static_cast<std::uint32_t>(kFixed) : plan.prologue;
  const std::size_t given = std::min<std::size_t>(count, argc);
  // Whether an operand owns storage, read with the arguments' sizes: the operands that own none
  // leave with the size alone (most calls pass numbers and keys). The callee is a closure.
  bool owning = with_this && runtime::owns_counted_storage(caller_stack[size - argc - 2]);
  std::uint64_t value_bytes = 0;
  std::uint64_t prologue_value_bytes = 0;
  for (std::size_t i = 0; i < given; ++i) {
    // A closure argument may take the parameter's name, which charges on its own.
    if (args[i].is_closure()) return false;
    owning |= runtime::owns_counted_storage(args[i]);
    const std::uint64_t added = runtime::counted_value_bytes(args[i]);
    value_bytes += added;
    if (i < prologue) prologue_value_bytes += added;
  }
  for (std::size_t i = given; i < argc; ++i) owning |= runtime::owns_counted_storage(args[i]);
  const std::uint64_t this_bytes = runtime::counted_value_bytes(this_value);
  const std::uint64_t this_cell = runtime::kCellRecordBytes + this_bytes;
  const std::uint64_t total = plan.fixed_bytes + this_bytes + value_bytes;
  std::uint64_t bytes = 0;
  std::uint64_t made = 0;
  // The leading declarations follow the opening ones, one instruction each.
  const std::uint32_t leading = plan.leading;
  if (!size_call_at_once(runtime, plan, trigger, total, value_bytes, count, prologue,
                         prologue_value_bytes, leading, bytes, made)) {
    return false;
  }
  const CallRecords records_made = make_positional_call_records<true>(
      runtime, parent, args, this_value, plan, count, prologue, given, this_cell, value_bytes != 0,
      true, bytes, made, leading);
  const std::size_t operand_count = argc + (with_this ? 2 : 1);
  if (owning) [[unlikely]] {
    caller_stack.cut(operand_count);
  } else {
    caller_stack.cut_owning_nothing(operand_count);
  }
  push_callee_frame(runtime, function_id, records_made, 3 * std::uint64_t{prologue} + leading);
  return true;
}

// Per tag byte: whether a call entered at once binds an argument of the tag as it is, with no
// look at its bytes. Such a value owns no counted storage (it counts no bytes, and leaves the
// stack with the size alone) and is no closure (a closure argument may take its parameter's
// name, which charges on its own).
struct PlainArgumentTags {
  bool plain[256] = {};
  constexpr PlainArgumentTags() {
    for (unsigned tag = 0; tag < 256; ++tag) {
      plain[tag] = !runtime::detail::kStorageTags.owns[tag] &&
                   tag != static_cast<unsigned>(runtime::ValueTag::Closure);
    }
  }
};
inline constexpr PlainArgumentTags kPlainArgumentTags{};

[[gnu::always_inline]] inline bool is_plain_argument(const Value& value) {
  return kPlainArgumentTags.plain[static_cast<std::uint8_t>(value.tag())];
}

// A cell of a call entered at once holding `value`, which owns no counted storage (so that its
// copy retains nothing), with the bytes of an empty cell.
[[gnu::always_inline]] inline std::pair<runtime::CellKey, runtime::Cell*> make_plain_cell(
    Runtime& runtime, const Value& value, bool is_mutable) {
  return runtime.cells.emplace_record(value, Value::OwningNothing{}, runtime::kCellRecordBytes,
                                      is_mutable, true);
}

// enter_positional_call_at_once where no value the call binds counts bytes: the receiver owns
// no counted storage and every argument is plain (is_plain_argument). Each cell then holds the
// bytes of an empty one, so that the call's bytes are the plan's (Plan::call_bytes) and nothing
// is summed per argument. The same records, made in the same order with the same sizes, totals
// and charges; false, having changed nothing, where enter_positional_call_at_once would answer
// false. A plan whose bindings need room besides the environment's inline entries
// (Plan::enters_at_once_with_room) is entered here too, the room reserved first as
// try_enter_positional_call reserves it. The leading declarations (Plan::leading) follow the
// opening ones, their records and instructions in the plan's sums, as the loop's DeclareName
// steps would make them next, one by one. `parent_hint` is the record of `parent` when known
// (the closure's remembered one), else null. With `kFixed` at 0 or above the call passes that
// many arguments to a function of as many parameters, all of which its code declares again: the
// same steps with the counts fixed, so that they run with no loop; with `kLeading` false as
// well, the plan is known to have no leading declaration.
template <int kFixed, bool kLeading = true>
[[gnu::always_inline]] inline bool enter_plain_argument_call(
    Runtime& runtime, OperandStack& caller_stack, std::size_t given_argc, bool with_this,
    std::uint64_t function_id, runtime::EnvKey parent, runtime::Environment* parent_hint,
    const Value& this_value, const runtime::ParameterPlans::Plan& plan,
    const runtime::GcTrigger& trigger) {
  constexpr bool kCountsFixed = kFixed >= 0;
  constexpr bool kNoLeading = kCountsFixed && !kLeading;
  const std::size_t argc = kCountsFixed ? static_cast<std::size_t>(kFixed) : given_argc;
  const std::size_t count = kCountsFixed ? static_cast<std::size_t>(kFixed) : plan.count;
  const std::uint32_t prologue = kCountsFixed ? static_cast<std::uint32_t>(kFixed) : plan.prologue;
  // The leading declarations follow the opening ones, one instruction each.
  const std::uint32_t leading = kNoLeading ? 0 : plan.leading;
  const std::uint64_t units = kNoLeading ? 3 * std::uint64_t{prologue} : plan.entry_units;
  const std::uint64_t bytes = plan.call_bytes;
  const std::uint64_t made = count + 2 + prologue + leading;
  if (units != 0 && !units_run_at_once(runtime, units)) return false;
  if (runtime.collect_every_allocation || trigger.fires_after(runtime, bytes, made)) return false;
  assert(runtime::fits_without_collection(runtime, bytes, made));
  const std::size_t size = caller_stack.size();
  const Value* const args = caller_stack.data() + (size - argc);
  const std::size_t given = kCountsFixed ? count : std::min<std::size_t>(count, argc);
  add_quiet_allocations(runtime, bytes, made);  // the trigger stayed quiet with them
  const auto [env, record] = runtime.envs.emplace_record();
  record->parent = parent;
  record->accounted_bytes = plan.env_bytes + plan.entry_binding_bytes;
  record->names_borrowed = true;  // every binding below borrows a name of the program
  auto& bindings = record->bindings;
  // A few parameters always fit the inline entries.
  if (!kCountsFixed && plan.enters_at_once_with_room) [[unlikely]]
    bindings.reserve(plan.room());
  using Entry = std::remove_reference_t<decltype(bindings)>::Entry;
  Entry* place = bindings.end_in_room();
  const auto bind = [&place](const std::string& name, runtime::BindingCell cell) {
    place_borrowed_binding(place, name, std::move(cell));
  };
  // Each binding keeps its cell's address with the key (see make_positional_call_records).
  const auto plain_binding = [&runtime](const Value& value, bool is_mutable) {
    const auto [key, cell] = make_plain_cell(runtime, value, is_mutable);
    return remembered(key, cell);
  };
  bind(kThisName, plain_binding(this_value, true));
  const runtime::ParameterPlans::Binding* const names = plan.bindings;
  const Value& undefined = kMissingArgument;
  // A declaration's parameter is an argument exactly when it is one of the `given` ones.
  const runtime::ParameterPlans::Binding* const declared = names + count;
  const auto declare = [&](std::uint32_t i) {
    const auto [key, cell] =
        make_plain_cell(runtime, i < given ? args[i] : undefined, declared[i].is_mutable);
    bind(*declared[i].name, remembered(key, cell));
  };
  if constexpr (kCountsFixed) {
    // The counts fixed, the loops over the arguments and the declarations run straight
    // through: a few cells each, and no argument is missing.
#pragma GCC unroll 4
    for (std::size_t i = 0; i < count; ++i) bind(*names[i].name, plain_binding(args[i], true));
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < prologue; ++i) declare(i);
  } else {
    for (std::size_t i = 0; i < given; ++i) bind(*names[i].name, plain_binding(args[i], true));
    for (std::size_t i = given; i < count; ++i) {
      bind(*names[i].name, plain_binding(undefined, true));
    }
    for (std::uint32_t i = 0; i < prologue; ++i) declare(i);
  }
  if (leading != 0) [[unlikely]]
    place = declare_leading_names(runtime, plan, place);
  runtime.instruction_counter += units;
  bindings.appended_in_room(place);
  runtime::Environment* const parent_record =
      parent_hint != nullptr ? parent_hint : runtime.envs.get(parent);
  const std::size_t operand_count = argc + (with_this ? 2 : 1);
  if (with_this && runtime::owns_counted_storage(caller_stack[size - argc - 2])) [[unlikely]] {
    caller_stack.cut(operand_count);
  } else {
    caller_stack.cut_owning_nothing(operand_count);
  }
  runtime::FrameStoragePool& pool = runtime.spare_frame_storage;
  Frame& frame = pool.push_bare(runtime.frames, function_id, units, env, record, parent_record);
  // The plan at hand is the one give_callee_lists would find.
  if (pool.keeps_lists() && plan.uses_frame_lists) [[unlikely]]
    pool.give_lists(frame);
  return true;
}

// enter_positional_call_at_once for enter_plain_closure_call where a value the call binds counts
// bytes (a text, a BigInt) or an argument is a closure, and the counts are not those of the
// common one-argument call: out of line, one function per count, so that the plain calls run
// with the registers to themselves and each of these is flattened whole.
template <int kFixed>
[[gnu::noinline, gnu::flatten]] bool enter_counted_argument_call(
    Runtime& runtime, OperandStack& caller_stack, std::size_t argc, bool with_this,
    std::uint64_t function_id, runtime::EnvKey parent, const Value& this_value,
    const runtime::ParameterPlans::Plan& plan, const runtime::GcTrigger& trigger) {
  return enter_positional_call_at_once<kFixed>(runtime, caller_stack, argc, with_this,
                                               function_id, parent, this_value, plan, trigger);
}

// enter_plain_closure_call's general step, for every call that it does not enter at once: the
// plan learned at the first call, and try_enter_positional_call deciding.
[[gnu::noinline]] bool enter_plain_closure_call_in_general(Runtime& runtime, std::size_t argc,
                                                           bool with_this,
                                                           runtime::GcTrigger* trigger,
                                                           bool trigger_checked) {
  const OperandStack& stack = runtime.frames.back().stack;
  const std::size_t size = stack.size();
  PositionalCallee callee;
  if (!find_positional_callee(runtime, stack[size - argc - 1].as_closure(), callee)) return false;
  // The captured receiver stays reachable through the closure.
  Value receiver = callee.function->is_arrow ? callee.closure->captured_this
                   : with_this               ? stack[size - argc - 2]
                                             : Value();
  const std::span<const Value> args(stack.data() + (size - argc), argc);
  if (!try_enter_positional_call(runtime, *callee.function, callee.function_id,
                                 callee.closure->env, args, receiver, *callee.plan, trigger,
                                 trigger_checked)) {
    return false;
  }
  // The frame list may have moved; the caller's operands leave its stack now.
  runtime.frames[runtime.frames.size() - 2].stack.cut(argc + (with_this ? 2 : 1));
  return true;
}

}  // namespace

[[gnu::flatten]] bool enter_plain_closure_call(Runtime& runtime, std::size_t argc, bool with_this,
                                               runtime::GcTrigger* trigger, bool trigger_checked) {
  OperandStack& stack = runtime.frames.back().stack;
  const std::size_t size = stack.size();
  const auto* closure = runtime.closures.get(stack[size - argc - 1].as_closure());
  const bytecode::BytecodeProgram* program = runtime.program.get();
  // A plan kept for the running program is one of its functions': the plans of a program are
  // as many as its functions.
  const runtime::ParameterPlans::Plan* plan =
      closure != nullptr && program != nullptr
          ? runtime.parameter_plans.find(program, closure->function_id)
          : nullptr;
  if (trigger == nullptr || plan == nullptr ||
      !(plan->enters_at_once || plan->enters_at_once_with_room) ||
      runtime.frames.size() >= runtime.limits.call_depth_limit) [[unlikely]] {
    return enter_plain_closure_call_in_general(runtime, argc, with_this, trigger, trigger_checked);
  }
  // The receiver is read where it is: the captured one stays reachable through the closure, the
  // given one on the caller's stack.
  const Value& receiver = plan->is_arrow ? closure->captured_this
                          : with_this    ? stack[size - argc - 2]
                                         : kNoReceiver;
  // A call whose arguments are as many as the parameters, each declared again, takes the steps
  // with its counts fixed when they are few (apart where leading declarations follow); the step
  // for plain arguments where every one is.
  const Value* const args = stack.data() + (size - argc);
  const std::uint64_t function_id = closure->function_id;
  const runtime::EnvKey parent = closure->env;
  const auto enter = [&]<int kFixed>() {
    const std::size_t n = kFixed >= 0 ? static_cast<std::size_t>(kFixed) : argc;
    bool plain = !runtime::owns_counted_storage(receiver);
    for (std::size_t i = 0; i < n; ++i) plain &= is_plain_argument(args[i]);
    if (plain) [[likely]] {
      if constexpr (kFixed >= 0) {
        if (plan->leading != 0) [[unlikely]] {
          return enter_plain_argument_call<kFixed, true>(
              runtime, stack, argc, with_this, function_id, parent, closure->env_record.record(),
              receiver, *plan, *trigger);
        }
      }
      return enter_plain_argument_call<kFixed, false>(runtime, stack, argc, with_this, function_id,
                                                      parent, closure->env_record.record(),
                                                      receiver, *plan, *trigger);
    }
    // Bindings that need room besides the inline entries are made in one step only there; the
    // other calls of such a function go the general way.
    if (kFixed < 0 && plan->enters_at_once_with_room) return false;
    if constexpr (kFixed == 1) {
      return enter_positional_call_at_once<1>(runtime, stack, argc, with_this, function_id,
                                              parent, receiver, *plan, *trigger);
    } else {
      // No fixed step for a call of no argument: its receiver alone counts bytes.
      return enter_counted_argument_call<kFixed == 0 ? -1 : kFixed>(
          runtime, stack, argc, with_this, function_id, parent, receiver, *plan, *trigger);
    }
  };
  const bool counts_match = argc == plan->count && argc == plan->prologue;
  bool entered;
  switch (counts_match ? argc : SIZE_MAX) {
    case 0:
      entered = enter.template operator()<0>();
      break;
    case 1:
      entered = enter.template operator()<1>();
      break;
    case 2:
      entered = enter.template operator()<2>();
      break;
    case 3:
      entered = enter.template operator()<3>();
      break;
    default:
      entered = enter.template operator()<-1>();
  }
  if (entered) [[likely]] return true;
  return enter_plain_closure_call_in_general(runtime, argc, with_this, trigger, trigger_checked);
}

Result<StepResult> call_closure_operands(Runtime& runtime, std::size_t argc, bool with_this,
                                         runtime::GcTrigger* trigger) {
  // The common call first: a plain function entered in one step. A call it does not take goes
  // the general way, which tries the same step again and finds it not taken again.
  if (enter_plain_closure_call(runtime, argc, with_this, trigger)) return StepResult{};
  const std::size_t caller = runtime.frames.size() - 1;
  const std::size_t operand_count = argc + (with_this ? 2 : 1);
  const OperandStack& stack = runtime.frames[caller].stack;
  const std::size_t size = stack.size();
  const runtime::ClosureKey key = stack[size - argc - 1].as_closure();
  Value this_value = with_this ? stack[size - argc - 2] : Value();
  auto outcome =
      call_closure_on_stack(runtime, caller, operand_count, key, std::move(this_value), argc);
  QUINDLE_TRY(outcome);
  return deliver_call_outcome(runtime, caller, std::move(*outcome));
}

namespace {

// The argument lists of builtin calls made from an operand stack, kept with their storage for
// the calls to come on this thread: a call takes one and gives it back emptied. A builtin may
// call script code that calls a builtin in turn, so that a list is taken at each level. Short
// lists only, and as many as a deep chain of such calls uses at once.
class ArgumentLists {
 public:
  // Room for every list kept, so that giving one back allocates nothing.
  ArgumentLists() { kept_.reserve(kMaxKept); }
  std::vector<Value> take() {
    if (kept_.empty()) return {};
    std::vector<Value> list = std::move(kept_.back());
    kept_.pop_back();
    return list;
  }
  void give_back(std::vector<Value>&& list) {
    list.clear();
    if (list.capacity() <= kLargestKept && kept_.size() < kMaxKept) {
      kept_.push_back(std::move(list));
    }
  }

 private:
  static constexpr std::size_t kLargestKept = 16;
  static constexpr std::size_t kMaxKept = 32;
  std::vector<std::vector<Value>> kept_;
};

ArgumentLists& argument_lists() {
  thread_local ArgumentLists lists;
  return lists;
}

}  // namespace

Result<StepResult> call_builtin_operands(Runtime& runtime, std::size_t argc, bool with_this) {
  // The general Call's steps for such a callee (pop_stack_values, finish_call, call_value,
  // call_other_builtin, deliver_call_outcome), with the argument list taken from the kept ones.
  const std::size_t caller = runtime.frames.size() - 1;
  OperandStack& stack = runtime.frames[caller].stack;
  ArgumentLists& lists = argument_lists();
  std::vector<Value> args = lists.take();
  const std::size_t first = stack.size() - argc;
  for (std::size_t i = first; i < stack.size(); ++i) args.push_back(std::move(stack[i]));
  stack.cut(argc);
  Value callee = stack.take_back();
  Value this_value = with_this ? stack.take_back() : Value();
  runtime::note_collection_site(runtime, callee);
  // call_other_builtin's common case, its value taken without the outcome around it.
  if (g_builtin_dispatcher != nullptr && !runtime::builtin_carries_promise(callee.builtin_id()))
      [[likely]] {
    auto value = g_builtin_dispatcher(runtime, callee, std::move(this_value), args);
    lists.give_back(std::move(args));
    QUINDLE_TRY(value);
    if (caller >= runtime.frames.size()) return runtime_error(kFramesLost);
    runtime.frames[caller].stack.push_back(std::move(*value));
    return StepResult{};
  }
  auto outcome = call_other_builtin(runtime, callee, std::move(this_value), args);
  lists.give_back(std::move(args));
  QUINDLE_TRY(outcome);
  if (caller >= runtime.frames.size()) return runtime_error(kFramesLost);
  runtime.frames[caller].stack.push_back(std::move(std::get<ReturnedCall>(*outcome).value));
  return StepResult{};
}

Result<CallOutcome> call_value(Runtime& runtime, Value callee, Value this_value,
                               std::vector<Value> args) {
  // call, apply and bound functions are unwrapped here in a loop rather than by recursion, so
  // a long chain of them cannot exhaust the native stack.
  while (true) {
    switch (callee.tag()) {
      case runtime::ValueTag::Closure:
        return call_closure(runtime, callee.as_closure(), std::move(this_value), args);
      case runtime::ValueTag::BuiltinFunction: {
        BuiltinFunctionId id = callee.builtin_id();
        if (id != BuiltinFunctionId::FunctionCall && id != BuiltinFunctionId::FunctionApply &&
            id != BuiltinFunctionId::FunctionBind) {
          runtime::note_collection_site(runtime, callee);
          return call_other_builtin(runtime, callee, std::move(this_value), args);
        }
        auto callable = is_callable_receiver(runtime, this_value);
        QUINDLE_TRY(callable);
        if (!*callable) {
          std::string_view method = id == BuiltinFunctionId::FunctionCall    ? "call"
                                    : id == BuiltinFunctionId::FunctionApply ? "apply"
                                                                             : "bind";
          return runtime_error("TypeError: Function.prototype." + std::string(method) +
                               " called on incompatible receiver");
        }
        Value receiver = std::move(this_value);
        Value new_this = args.empty() ? Value::undefined() : args.front();
        if (id == BuiltinFunctionId::FunctionCall) {
          if (!args.empty()) args.erase(args.begin());
        } else if (id == BuiltinFunctionId::FunctionApply) {
          Value list = args.size() > 1 ? args[1] : Value::undefined();
          if (list.is_nullish()) {
            args.clear();
          } else if (list.is_array()) {
            auto spread = array_to_argument_list(runtime, list);
            QUINDLE_TRY(spread);
            args = std::move(*spread);
          } else {
            return runtime_error(
                "TypeError: Function.prototype.apply expects an array or undefined argument list "
                "in the supported surface");
          }
        } else {
          runtime::BoundFunctionData bound;
          bound.target = std::move(receiver);
          bound.this_value = std::move(new_this);
          if (args.size() > 1) bound.args.assign(args.begin() + 1, args.end());
          auto object =
              runtime::allocate_object(runtime, runtime::PlainProperties{}, std::move(bound));
          QUINDLE_TRY(object);
          return CallOutcome(ReturnedCall{Value::object(*object)});
        }
        callee = std::move(receiver);
        this_value = std::move(new_this);
        continue;
      }
      case runtime::ValueTag::Object: {
        const auto* object = runtime.objects.get(callee.as_object());
        const auto* bound =
            object ? std::get_if<runtime::BoundFunctionData>(&object->kind) : nullptr;
        if (bound == nullptr) return runtime_error(kNotCallable);
        std::vector<Value> joined = bound->args;
        joined.insert(joined.end(), args.begin(), args.end());
        args = std::move(joined);
        this_value = bound->this_value;
        callee = bound->target;
        continue;
      }
      case runtime::ValueTag::HostFunction: {
        std::string capability(callee.text());
        bool console_call = is_console_capability(capability);
        // Only plain data crosses to the host; a refused argument is a script error here.
        auto exported = export_host_call_arguments(runtime, args);
        QUINDLE_TRY(exported);
        if (!async_frame_active(runtime)) {
          return CallOutcome(
              HostSuspendedCall{std::move(capability), std::move(*exported), console_call});
        }
        auto promise = queue_host_call(runtime, capability, console_call, std::move(*exported));
        QUINDLE_TRY(promise);
        return CallOutcome(ReturnedCall{std::move(*promise)});
      }
      default:
        return runtime_error(kNotCallable);
    }
  }
}

Result<StepResult> deliver_call_outcome(Runtime& runtime, std::size_t caller, CallOutcome outcome) {
  if (auto* returned = std::get_if<ReturnedCall>(&outcome)) {
    if (caller >= runtime.frames.size()) return runtime_error(kFramesLost);
    runtime.frames[caller].stack.push_back(std::move(returned->value));
    return StepResult{};
  }
  if (auto* started = std::get_if<AsyncStartedCall>(&outcome)) {
    if (caller >= runtime.frames.size()) return runtime_error(kFramesLost);
    runtime.frames[caller].stack.push_back(std::move(started->promise));
    return StepResult{};
  }
  if (std::holds_alternative<FramePushedCall>(outcome)) return StepResult{};
  auto& host = std::get<HostSuspendedCall>(outcome);
  runtime.pending_resume_behavior = host.console_call ? 1 : 0;
  runtime::PendingHostCall call;
  call.capability = host.capability;
  // The stored call keeps its arguments: a snapshot of the stopped run reports them again.
  call.args =
      std::make_shared<const runtime::HostCallArguments>(runtime::HostCallArguments{host.args});
  call.traceback = capture_traceback(runtime);
  call.resume_behavior = runtime.pending_resume_behavior;
  runtime.suspended_host_call = std::move(call);
  runtime.snapshot_nonce = runtime::next_snapshot_nonce();
  bytecode::ProgramRef program = runtime.program;
  runtime::RuntimeLimits limits = runtime.limits;
  auto execution = std::make_unique<SuspendedExecution>(
      SuspendedExecution{std::move(host.capability), std::move(host.args), std::move(runtime)});
  runtime = runtime::new_runtime_heap(std::move(program), limits);
  return StepResult(ExecutionOutcome(SuspendedOutcome{std::move(execution)}));
}

Result<std::vector<Value>> array_to_argument_list(const Runtime& runtime, const Value& value) {
  if (!value.is_array()) return runtime_error("argument builder target is not an array");
  const auto* array = runtime.arrays.get(value.as_array());
  if (array == nullptr) return runtime_error("array missing");
  std::vector<Value> args;
  args.reserve(array->elements.size());
  for (const auto& element : array->elements) args.push_back(element.value_or_undefined());
  return args;
}

Result<std::vector<Value>> pop_spread_arguments(Runtime& runtime, std::size_t frame_index) {
  if (frame_index >= runtime.frames.size()) return runtime_error(kFramesLost);
  auto& stack = runtime.frames[frame_index].stack;
  if (stack.empty()) return runtime_error(kStackUnderflow);
  Value top = std::move(stack.back());
  stack.pop_back();
  return array_to_argument_list(runtime, top);
}

namespace {

// The collection trigger of the nested runs on this thread. Its thresholds follow from the
// limits alone (it keeps no other state), so one trigger serves every nested run, however deep,
// and is made again only when a run with other limits comes: a callback's run does not pay for
// making it.
runtime::GcTrigger& nested_run_trigger(const runtime::RuntimeLimits& limits) {
  thread_local runtime::GcTrigger trigger;
  trigger.prepare(limits);
  return trigger;
}

// What the loop of a nested run makes of a pass that did not simply end with its frames
// switched (run_interpreter_loop's monostate): an error thrown in the script as an exception
// where it is one, a stop for the host refused and thrown at the call inside the callback.
// Fails with what ends the nested run.
[[gnu::noinline]] Status take_nested_step(Runtime& runtime, Result<StepResult>& step,
                                          const std::string& suspension_message) {
  if (!step) {
    step = throw_runtime_error(runtime, std::move(step).error());
    if (!step) return std::move(step).error();
  }
  auto* outcome = std::get_if<ExecutionOutcome>(&*step);
  if (outcome == nullptr) return Status();
  if (auto* suspended = std::get_if<SuspendedOutcome>(outcome)) {
    // The native caller cannot stop in the middle: the stopped runtime comes back, and the
    // refusal is thrown at the call inside the callback, whose own handlers may catch it
    // (uncaught, it leaves through the callback frame to the builtin's caller).
    runtime = std::move(suspended->execution->runtime);
    runtime.suspended_host_call.reset();
    auto thrown = throw_runtime_error(runtime, runtime_error(suspension_message));
    if (!thrown) return std::move(thrown).error();
    return Status();
  }
  return runtime_error("nested callback execution unexpectedly completed the program");
}

// The loop of a nested run on `program`, the running program, which the caller holds for the
// run (a refused stop moves the runtime out and back in), for a caller that has passed the
// nesting guard.
Status step_nested_run(Runtime& runtime, const bytecode::ProgramRef& program,
                       std::uint64_t base_depth, const std::string& suspension_message,
                       runtime::GcTrigger& trigger) {
  while (runtime.frames.size() > base_depth) {
    if (runtime.cancellation_requested()) return limit_error(kExecutionCancelled);
    auto step = run_interpreter_loop(runtime, program, trigger, base_depth);
    if (step && std::holds_alternative<std::monostate>(*step)) [[likely]]
      continue;
    QUINDLE_TRY(take_nested_step(runtime, step, suspension_message));
  }
  return Status();
}

// step_nested_run on the running program, held here for the run.
Status step_nested_run(Runtime& runtime, std::uint64_t base_depth,
                       const std::string& suspension_message, runtime::GcTrigger& trigger) {
  const bytecode::ProgramRef program = runtime.program;
  return step_nested_run(runtime, program, base_depth, suspension_message, trigger);
}

// A callback's result as the caller asked for it: a promise unwrapped unless the caller takes
// promises, a rejection parked in the callback exception state.
Result<Value> callback_result_value(Runtime& runtime, Value result,
                                    const CallbackRunOptions& options) {
  if (!result.is_promise() || options.accept_promise) return result;
  const auto* promise = runtime.promises.get(result.as_promise());
  if (promise == nullptr) return runtime_error("promise missing");
  if (const auto* fulfilled = std::get_if<runtime::PromiseFulfilled>(&promise->state)) {
    return fulfilled->value;
  }
  if (const auto* rejected = std::get_if<runtime::PromiseRejection>(&promise->state)) {
    runtime.pending_callback_exception = *rejected;
    return runtime_error(kCallbackThrowMarker);
  }
  return runtime_error(options.pending_promise_message);
}

Result<Value> run_async_callback_frame(Runtime& runtime, std::uint64_t base_depth, Value promise,
                                       const CallbackRunOptions& options) {
  // The frame settles the promise when it returns or throws, and leaves the frame list when it
  // awaits: either way the frames are back at the base, and the promise is the call's result.
  runtime::NativeRootScope roots(runtime);
  roots.hold(promise);
  Status ran = step_nested_run(runtime, base_depth, options.suspension_message,
                               nested_run_trigger(runtime.limits));
  if (!ran) {
    if (runtime.frames.size() > base_depth) {
      runtime.frames.erase(runtime.frames.begin() + static_cast<std::ptrdiff_t>(base_depth),
                           runtime.frames.end());
    }
    return std::move(ran).error();
  }
  return callback_result_value(runtime, std::move(promise), options);
}

// Every frame of a callback that failed goes, not only the mark on the top one: the builtin's
// caller must be the running frame again when the error is thrown there.
EngineError drop_callback_frames(Runtime& runtime, std::uint64_t base_depth, EngineError error) {
  if (runtime.frames.size() > base_depth) {
    runtime.frames.erase(runtime.frames.begin() + static_cast<std::ptrdiff_t>(base_depth),
                         runtime.frames.end());
  }
  runtime.callback_result.reset();
  return error;
}

// finish_callback_frame from its first pass on: `first` is what that pass of the loop gave,
// null when none was made (the frames at the base already, or a cancellation requested).
Result<Value> finish_callback_passes(Runtime& runtime, const bytecode::ProgramRef& program,
                                     std::uint64_t base_depth, const CallbackRunOptions& options,
                                     runtime::GcTrigger& trigger, Result<StepResult>* first) {
  bool returned = false;
  if (first != nullptr) {
    if (*first && std::holds_alternative<std::monostate>(**first)) [[likely]] {
      returned = runtime.frames.size() <= base_depth;
    } else if (Status taken = take_nested_step(runtime, *first, options.suspension_message);
               !taken) {
      return drop_callback_frames(runtime, base_depth, std::move(taken).error());
    }
  }
  if (!returned) {
    Status ran =
        step_nested_run(runtime, program, base_depth, options.suspension_message, trigger);
    if (!ran) return drop_callback_frames(runtime, base_depth, std::move(ran).error());
  }
  if (runtime.pending_callback_exception) return runtime_error(kCallbackThrowMarker);
  if (!runtime.callback_result) return runtime_error("missing callback result");
  Value result = std::move(*runtime.callback_result);
  runtime.callback_result.reset();
  // Most callbacks return no promise: their value is the result as it is.
  if (!result.is_promise() || options.accept_promise) [[likely]] return result;
  return callback_result_value(runtime, std::move(result), options);
}

// run_callback_frame on `program` (step_nested_run's), for a caller that has passed the nesting
// guard.
Result<Value> finish_callback_frame(Runtime& runtime, const bytecode::ProgramRef& program,
                                    std::uint64_t base_depth, const CallbackRunOptions& options,
                                    runtime::GcTrigger& trigger) {
  runtime.callback_result.reset();
  if (runtime.frames.empty()) return runtime_error("missing callback frame");
  runtime.frames.back().returns_to_native = true;
  // step_nested_run's first pass, made here: most callbacks return within it, and the loop
  // then only finds the frames back at the base.
  if (runtime.frames.size() > base_depth && !runtime.cancellation_requested()) [[likely]] {
    auto step = run_interpreter_loop(runtime, program, trigger, base_depth);
    return finish_callback_passes(runtime, program, base_depth, options, trigger, &step);
  }
  return finish_callback_passes(runtime, program, base_depth, options, trigger, nullptr);
}

// finish_callback_frame on the running program, held here for the run.
Result<Value> finish_callback_frame(Runtime& runtime, std::uint64_t base_depth,
                                    const CallbackRunOptions& options,
                                    runtime::GcTrigger& trigger) {
  const bytecode::ProgramRef program = runtime.program;
  return finish_callback_frame(runtime, program, base_depth, options, trigger);
}

// finish_callback_frame for the frame of a callback closure just entered above `base`, its
// first pass run by run_callback_pass, with the running program held here for the run.
Result<Value> finish_entered_callback(Runtime& runtime, std::uint64_t base,
                                      const CallbackRunOptions& options,
                                      runtime::GcTrigger& trigger) {
  const bytecode::ProgramRef program = runtime.program;
  runtime.callback_result.reset();
  runtime.frames.back().returns_to_native = true;
  if (runtime.cancellation_requested()) [[unlikely]] {
    return finish_callback_passes(runtime, program, base, options, trigger, nullptr);
  }
  NestedRunCode code;
  std::optional<Result<StepResult>> rest;
  if (run_callback_pass(runtime, program, trigger, base, code, rest) &&
      !runtime.pending_callback_exception && runtime.callback_result &&
      !runtime.callback_result->is_promise()) [[likely]] {
    Value result = std::move(*runtime.callback_result);
    runtime.callback_result.reset();
    return result;
  }
  // As after CallbackCalls::call's pass: the pass's outcome where it left one.
  return finish_callback_passes(runtime, program, base, options, trigger, rest ? &*rest : nullptr);
}

// What a call made from native code produced, as its caller takes it: a value at once, an async
// callee's promise once its frame has run to its first await or its end, a pushed frame run to
// its result, and a stop for the host refused.
Result<Value> finish_native_call(Runtime& runtime, std::uint64_t base, CallOutcome outcome,
                                 const CallbackRunOptions& options, runtime::GcTrigger& trigger) {
  if (auto* returned = std::get_if<ReturnedCall>(&outcome)) return std::move(returned->value);
  if (auto* started = std::get_if<AsyncStartedCall>(&outcome)) {
    return run_async_callback_frame(runtime, base, std::move(started->promise), options);
  }
  if (std::holds_alternative<HostSuspendedCall>(outcome)) {
    return runtime_error(options.suspension_message);
  }
  return finish_callback_frame(runtime, base, options, trigger);
}

// The frame of a callback closure whose parameters bind by position, entered in one step as
// call_closure enters it (try_enter_positional_call, making the same records in the same order),
// with the opening declarations of its parameters made there as the nested run's loop would make
// them one by one on `trigger`. The callee, receiver and arguments belong to the native caller,
// which holds them until this returns; no record made here can start a collection. False, having
// changed nothing, for every call that call_closure must take: a stale closure, an async or
// non-positional function, a call that does not fit the limits without a collection.
[[gnu::always_inline]] inline bool enter_callback_closure(Runtime& runtime, runtime::ClosureKey key,
                                                          const Value& this_value,
                                                          std::span<const Value> args,
                                                          runtime::GcTrigger& trigger) {
  PositionalCallee callee;
  if (!find_positional_callee(runtime, key, callee)) return false;
  // The captured receiver stays reachable through the closure, whose record does not move while
  // the call's records go into their own tables.
  const Value& receiver = callee.function->is_arrow ? callee.closure->captured_this : this_value;
  return try_enter_positional_call(runtime, *callee.function, callee.function_id,
                                   callee.closure->env, args, receiver, *callee.plan, &trigger);
}

// enter_callback_at_once's step once the plan is found: with `kFixed` at 0 or above, the
// callee has that many parameters, all declared again, and is passed at least as many
// arguments, so that the steps run with those counts fixed and no loop. Flattened, as
// try_enter_positional_call is, so that the records are made with no call.
//
// Where no value the call binds counts bytes (the receiver and each bound argument own no
// counted storage and no argument is a closure: element callbacks and comparators over numbers,
// booleans and records), the sums are the plan's, as enter_plain_argument_call takes a loop's
// call: each cell holds the bytes of an empty one, so that the call's bytes are
// Plan::call_bytes, and the values are copied with nothing to retain. Otherwise (texts, BigInts)
// the bytes are summed as try_enter_positional_call sums them. Either way the records are made
// as make_positional_call_records makes them with the whole prologue, each in line (a plain
// call makes the leading declarations after them, as the loop would next), and the
// parent's record is the one the closure remembers when it remembers one: the same records in
// the same order, with the same sizes, totals and charges.
template <bool kPlain, int kFixed>
[[gnu::always_inline]] inline bool enter_callback_records(
    Runtime& runtime, const runtime::Closure& closure, const runtime::ParameterPlans::Plan& plan,
    const Value& receiver, const Value* args, std::size_t given,
    const runtime::GcTrigger& trigger) {
  constexpr bool kCountsFixed = kFixed >= 0;
  const std::size_t count = kCountsFixed ? static_cast<std::size_t>(kFixed) : plan.count;
  const std::uint32_t prologue = kCountsFixed ? static_cast<std::uint32_t>(kFixed) : plan.prologue;
  std::uint64_t bytes = 0;
  std::uint64_t made = 0;
  // Only a call with no value that counts bytes makes the leading declarations; a plan whose
  // counts are fixed has none.
  constexpr bool kLeading = kPlain && !kCountsFixed;
  const std::uint32_t leading = kLeading ? plan.leading : 0;
  const std::uint64_t units =
      kLeading ? std::uint64_t{plan.entry_units} : 3 * std::uint64_t{prologue};
  if constexpr (kPlain) {
    bytes = plan.call_bytes;
    made = count + 2 + prologue + leading;
    if (units != 0 && !units_run_at_once(runtime, units)) return false;
    if (runtime.collect_every_allocation || trigger.fires_after(runtime, bytes, made)) {
      return false;
    }
    assert(runtime::fits_without_collection(runtime, bytes, made));
  } else {
    std::uint64_t value_bytes = 0;
    std::uint64_t prologue_value_bytes = 0;
    for (std::size_t i = 0; i < given; ++i) {
      // A closure argument may take the parameter's name, which charges on its own.
      if (args[i].is_closure()) return false;
      const std::uint64_t added = runtime::counted_value_bytes(args[i]);
      value_bytes += added;
      if (i < prologue) prologue_value_bytes += added;
    }
    const std::uint64_t this_bytes = runtime::counted_value_bytes(receiver);
    const std::uint64_t total = plan.fixed_bytes + this_bytes + value_bytes;
    if (!size_call_at_once(runtime, plan, trigger, total, value_bytes, count, prologue,
                           prologue_value_bytes, 0, bytes, made)) {
      return false;
    }
  }
  add_quiet_allocations(runtime, bytes, made);  // the trigger stayed quiet with them
  const auto [env, record] = runtime.envs.emplace_record_inline();
  record->parent = closure.env;
  record->accounted_bytes =
      plan.env_bytes + (kPlain ? plan.entry_binding_bytes : plan.prologue_binding_bytes);
  record->names_borrowed = true;  // every binding below borrows a name of the program
  auto& bindings = record->bindings;
  using Entry = std::remove_reference_t<decltype(bindings)>::Entry;
  Entry* place = bindings.end_in_room();
  const auto bind = [&place](const std::string& name, runtime::BindingCell cell) {
    place_borrowed_binding(place, name, std::move(cell));
  };
  // A cell holding `value`, with the bytes of an empty one and those `value` counts.
  const auto make_cell = [&runtime](const Value& value, bool is_mutable) {
    if constexpr (kPlain) {
      return runtime.cells.emplace_record_inline(value, Value::OwningNothing{},
                                                 runtime::kCellRecordBytes, is_mutable, true);
    } else {
      const std::uint64_t cell_bytes =
          runtime::kCellRecordBytes + runtime::counted_value_bytes(value);
      return runtime.cells.emplace_record_inline(value, cell_bytes, is_mutable, true);
    }
  };
  // Each binding keeps its cell's address with the key (see make_positional_call_records).
  const auto binding = [&make_cell](const Value& value, bool is_mutable) {
    const auto [key, cell] = make_cell(value, is_mutable);
    return remembered(key, cell);
  };
  bind(kThisName, binding(receiver, true));
  const runtime::ParameterPlans::Binding* const names = plan.bindings;
  const Value& undefined = kMissingArgument;
  for (std::size_t i = 0; i < given; ++i) bind(*names[i].name, binding(args[i], true));
  for (std::size_t i = given; i < count; ++i) bind(*names[i].name, binding(undefined, true));
  // A declaration's parameter is an argument exactly when it is one of the `given` ones.
  const runtime::ParameterPlans::Binding* const declared = names + count;
  for (std::uint32_t i = 0; i < prologue; ++i) {
    bind(*declared[i].name, binding(i < given ? args[i] : undefined, declared[i].is_mutable));
  }
  if (leading != 0) [[unlikely]]
    place = declare_leading_names(runtime, plan, place);
  runtime.instruction_counter += units;
  bindings.appended_in_room(place);
  runtime::Environment* const parent_record = closure.env_record.record();
  runtime::FrameStoragePool& pool = runtime.spare_frame_storage;
  Frame& frame =
      pool.push_bare(runtime.frames, closure.function_id, units, env, record,
                     parent_record != nullptr ? parent_record : runtime.envs.get(closure.env));
  // The plan at hand is the one give_callee_lists would find.
  if (pool.keeps_lists() && plan.uses_frame_lists) [[unlikely]]
    pool.give_lists(frame);
  return true;
}

template <int kFixed>
[[gnu::noinline, gnu::noclone, gnu::flatten]] bool enter_callback_with_plan(
    Runtime& runtime, const runtime::Closure& closure, const runtime::ParameterPlans::Plan& plan,
    const Value& this_value, std::span<const Value> args, const runtime::GcTrigger& trigger) {
  // The captured receiver stays reachable through the closure.
  const Value& receiver = plan.is_arrow ? closure.captured_this : this_value;
  const std::size_t given = kFixed >= 0 ? static_cast<std::size_t>(kFixed)
                                        : std::min<std::size_t>(plan.count, args.size());
  bool plain = !runtime::owns_counted_storage(receiver);
  for (std::size_t i = 0; i < given; ++i) plain &= is_plain_argument(args[i]);
  if (plain) [[likely]] {
    return enter_callback_records<true, kFixed>(runtime, closure, plan, receiver, args.data(),
                                                given, trigger);
  }
  return enter_callback_records<false, kFixed>(runtime, closure, plan, receiver, args.data(),
                                               given, trigger);
}

// enter_callback_closure's common case in one straight step, as enter_positional_call_at_once
// takes a loop's call: a kept plan that enters at once (Plan::enters_at_once), the call within
// the depth limit, the opening declarations' instructions within the budget with no
// cancellation requested, and every record of the call and of the declarations fitting with
// `trigger` quiet once they are all added. Then try_enter_positional_call would make the
// declarations with the call (its whole prologue) and every limit it tests holds, so the same
// records are made in the same order with the same sizes, totals and charges; the plan's sums
// stand for the ones it adds up. The arguments stay with the native caller. False, having
// changed nothing, in every other case, which enter_callback_closure then decides. The
// callbacks of one or two parameters, each declared again and no leading declaration after
// them, passed as many arguments or more (the element callbacks, comparators and reducers),
// take the steps with their counts fixed.
// `depth` is the runtime's frame count.
[[gnu::always_inline]] inline bool enter_callback_at_once(Runtime& runtime, runtime::ClosureKey key,
                                                          const Value& this_value,
                                                          std::span<const Value> args,
                                                          const runtime::GcTrigger& trigger,
                                                          std::size_t depth) {
  const auto* closure = runtime.closures.get(key);
  const bytecode::BytecodeProgram* program = runtime.program.get();
  // A plan kept for the running program is one of its functions'.
  const runtime::ParameterPlans::Plan* plan =
      closure != nullptr && program != nullptr
          ? runtime.parameter_plans.find(program, closure->function_id)
          : nullptr;
  if (plan == nullptr || !plan->enters_at_once || depth >= runtime.limits.call_depth_limit) {
    return false;
  }
  if (plan->prologue == plan->count && plan->leading == 0 && args.size() >= plan->count) {
    if (plan->count == 1) {
      return enter_callback_with_plan<1>(runtime, *closure, *plan, this_value, args, trigger);
    }
    if (plan->count == 2) {
      return enter_callback_with_plan<2>(runtime, *closure, *plan, this_value, args, trigger);
    }
  }
  return enter_callback_with_plan<-1>(runtime, *closure, *plan, this_value, args, trigger);
}

}  // namespace

Status run_nested_callback(Runtime& runtime, std::uint64_t base_depth,
                           const std::string& suspension_message) {
  NativeRunGuard nesting;
  QUINDLE_TRY(nesting.enter());
  return step_nested_run(runtime, base_depth, suspension_message,
                         nested_run_trigger(runtime.limits));
}

Result<Value> run_callback_frame(Runtime& runtime, std::uint64_t base_depth,
                                 const CallbackRunOptions& options) {
  NativeRunGuard nesting;
  Status entered = nesting.enter();
  if (!entered) return drop_callback_frames(runtime, base_depth, std::move(entered).error());
  return finish_callback_frame(runtime, base_depth, options, nested_run_trigger(runtime.limits));
}

namespace {

// call_callable_from_native for every callee but a closure, under the caller's nesting guard.
// The calls that take their arguments as a list (builtins, host functions, call, apply and
// bind) take `listed` when the caller has one, a copy of `args` otherwise. Out of line, so that
// the closure's path stays short.
[[gnu::noinline]] Result<Value> call_other_from_native(Runtime& runtime, std::uint64_t base,
                                                       const Value& callee, Value this_value,
                                                       std::span<const Value> args,
                                                       const std::vector<Value>* listed,
                                                       const CallbackRunOptions& options) {
  const auto as_list = [&] {
    return listed != nullptr ? *listed : std::vector<Value>(args.begin(), args.end());
  };
  bool via_call_value = false;
  if (callee.is_builtin()) {
    BuiltinFunctionId id = callee.builtin_id();
    via_call_value = id == BuiltinFunctionId::FunctionCall ||
                     id == BuiltinFunctionId::FunctionApply ||
                     id == BuiltinFunctionId::FunctionBind;
    if (!via_call_value) {
      auto value = listed != nullptr
                       ? call_other_builtin(runtime, callee, std::move(this_value), *listed)
                       : call_other_builtin(runtime, callee, std::move(this_value), as_list());
      QUINDLE_TRY(value);
      return std::move(std::get<ReturnedCall>(*value).value);
    }
  } else if (callee.is_object()) {
    const auto* object = runtime.objects.get(callee.as_object());
    via_call_value =
        object != nullptr && std::holds_alternative<runtime::BoundFunctionData>(object->kind);
  } else if (callee.is_host_function()) {
    if (!options.queue_host_calls || !async_frame_active(runtime)) {
      return runtime_error(options.suspension_message);
    }
    auto exported = listed != nullptr ? export_host_call_arguments(runtime, *listed)
                                      : export_host_call_arguments(runtime, as_list());
    QUINDLE_TRY(exported);
    return queue_host_call(runtime, std::string(callee.text()), false, std::move(*exported));
  }
  if (!via_call_value) return runtime_error(options.not_callable_message);
  auto outcome = call_value(runtime, callee, std::move(this_value), as_list());
  QUINDLE_TRY(outcome);
  return finish_native_call(runtime, base, std::move(*outcome), options,
                            nested_run_trigger(runtime.limits));
}

// call_callable_from_native, with the arguments as a span and, when the caller has them in one,
// as a list. Inlined into both forms, so that the span's (every native loop's) path has no list.
[[gnu::always_inline]] inline Result<Value> call_from_native(Runtime& runtime, const Value& callee,
                                                             Value this_value,
                                                             std::span<const Value> args,
                                                             const std::vector<Value>* listed,
                                                             const CallbackRunOptions& options) {
  // Held for the whole call: a builtin called here may call back in turn, with no frame of its
  // own between the levels.
  NativeRunGuard nesting;
  QUINDLE_TRY(nesting.enter());
  const std::uint64_t base = runtime.frames.size();
  if (!callee.is_closure()) {
    return call_other_from_native(runtime, base, callee, std::move(this_value), args, listed,
                                  options);
  }
  // The common callback: a plain function whose frame is entered here directly, as call_value
  // would enter it, and run to its result on the same trigger.
  runtime::GcTrigger& trigger = nested_run_trigger(runtime.limits);
  if (enter_callback_at_once(runtime, callee.as_closure(), this_value, args, trigger, base) ||
      enter_callback_closure(runtime, callee.as_closure(), this_value, args, trigger)) {
    return finish_entered_callback(runtime, base, options, trigger);
  }
  auto outcome = call_closure(runtime, callee.as_closure(), std::move(this_value), args);
  QUINDLE_TRY(outcome);
  return finish_native_call(runtime, base, std::move(*outcome), options, trigger);
}

}  // namespace

Result<Value> call_callable_from_native(Runtime& runtime, const Value& callee, Value this_value,
                                        std::span<const Value> args,
                                        const CallbackRunOptions& options) {
  return call_from_native(runtime, callee, std::move(this_value), args, nullptr, options);
}

Result<Value> call_callable_from_native(Runtime& runtime, const Value& callee, Value this_value,
                                        const std::vector<Value>& args,
                                        const CallbackRunOptions& options) {
  return call_from_native(runtime, callee, std::move(this_value), std::span<const Value>(args),
                          &args, options);
}

namespace {

// CallbackCalls::call's paths off its common one, out of line so that the common one, which
// inlines everything it calls, stays short: a callee other than a closure, a closure whose frame
// call_closure makes, and a first pass that did not simply return.
[[gnu::noinline]] Result<Value> call_other_callback(Runtime& runtime, const Value& callee,
                                                    const Value& this_value,
                                                    std::span<const Value> args,
                                                    const CallbackRunOptions& options) {
  return call_callable_from_native(runtime, callee, this_value, args, options);
}
[[gnu::noinline]] Result<Value> call_callback_closure(Runtime& runtime, runtime::ClosureKey key,
                                                      const Value& this_value,
                                                      std::span<const Value> args,
                                                      std::uint64_t base,
                                                      const CallbackRunOptions& options,
                                                      runtime::GcTrigger& trigger) {
  auto outcome = call_closure(runtime, key, this_value, args);
  QUINDLE_TRY(outcome);
  return finish_native_call(runtime, base, std::move(*outcome), options, trigger);
}
[[gnu::noinline]] Result<Value> finish_callback_after_pass(
    Runtime& runtime, const bytecode::ProgramRef& program, std::uint64_t base,
    const CallbackRunOptions& options, runtime::GcTrigger& trigger,
    std::optional<Result<StepResult>>& rest) {
  // The pass's outcome where it left one; with none, the frames are at the base, or above it
  // with the loop to go on, which finish_callback_passes then runs as after a pass that
  // continued.
  auto finished =
      finish_callback_passes(runtime, program, base, options, trigger, rest ? &*rest : nullptr);
  rest.reset();
  return finished;
}

}  // namespace

[[gnu::flatten]] Result<Value> CallbackCalls::call(std::span<const Value> args) {
  if (!callee_.is_closure()) [[unlikely]] {
    return call_other_callback(runtime_, callee_, this_value_, args, options_);
  }
  // call_from_native's closure path, with the program and the trigger it takes up each time
  // kept from the first call (the limits do not change while the builtin runs).
  Runtime& runtime = runtime_;
  NativeRunGuard nesting;
  QUINDLE_TRY(nesting.enter_again(stack_passed_at_));
  const std::uint64_t base = runtime.frames.size();
  if (trigger_ == nullptr) [[unlikely]] {
    trigger_ = &nested_run_trigger(runtime.limits);
    program_ = runtime.program;
  }
  runtime::GcTrigger& trigger = *trigger_;
  trigger.prepare(runtime.limits);
  const runtime::ClosureKey key = callee_.as_closure();
  if (enter_callback_at_once(runtime, key, this_value_, args, trigger, base) ||
      enter_callback_closure(runtime, key, this_value_, args, trigger)) {
    // finish_callback_frame with the callback's frame known to be on top, and its most common
    // end here: the first pass returns a value that is no promise, and nothing was thrown.
    runtime.callback_result.reset();
    runtime.frames.back().returns_to_native = true;
    if (!runtime.cancellation_requested()) [[likely]] {
      if (run_callback_pass(runtime, program_, trigger, base, code_, rest_) &&
          !runtime.pending_callback_exception && runtime.callback_result &&
          !runtime.callback_result->is_promise()) [[likely]] {
        Value result = std::move(*runtime.callback_result);
        runtime.callback_result.reset();
        return result;
      }
      return finish_callback_after_pass(runtime, program_, base, options_, trigger, rest_);
    }
    return finish_callback_after_pass(runtime, program_, base, options_, trigger, rest_);
  }
  return call_callback_closure(runtime, key, this_value_, args, base, options_, trigger);
}

bool async_function_active(const Runtime& runtime) { return async_frame_active(runtime); }

void set_regexp_literal_maker(BuiltinDispatcher dispatcher, RegExpLiteralMaker maker) {
  g_regexp_literal_dispatcher = dispatcher;
  g_regexp_literal_maker = maker;
}

Result<Value> make_regexp_literal(Runtime& runtime, const std::string& pattern,
                                  const std::string& flags) {
  if (g_regexp_literal_maker == nullptr || g_builtin_dispatcher != g_regexp_literal_dispatcher) {
    static const CallbackRunOptions kOptions{"RegExp is not callable", "", "", false, false};
    return call_callable_from_native(
        runtime, Value::builtin(runtime::BuiltinFunctionId::RegExpCtor), Value::undefined(),
        {Value::string(pattern), Value::string(flags)}, kOptions);
  }
  // The constructor's call from native code without its argument list: the guard passed as
  // that call passes it, then what the constructor makes of two strings. The receiver and the
  // arguments it would root hold no heap record, so every collection marks the same records.
  NativeRunGuard nesting;
  QUINDLE_TRY(nesting.enter());
  return g_regexp_literal_maker(runtime, pattern, flags);
}

Result<CallOutcome> call_closure_value(Runtime& runtime, runtime::ClosureKey key,
                                       Value this_value, std::span<const Value> args) {
  return call_closure(runtime, key, std::move(this_value), args);
}

Result<Value> call_builtin_value(Runtime& runtime, const Value& callee, Value this_value,
                                 const std::vector<Value>& args) {
  auto outcome = call_other_builtin(runtime, callee, std::move(this_value), args);
  QUINDLE_TRY(outcome);
  return std::move(std::get<ReturnedCall>(*outcome).value);
}

Status resolve_async_promise(Runtime& runtime, runtime::PromiseKey key, Value value) {
  if (g_async_hooks != nullptr) return g_async_hooks->resolve(runtime, key, std::move(value));
  auto* promise = runtime.promises.get(key);
  if (promise == nullptr) return runtime_error("promise missing");
  if (!std::holds_alternative<runtime::PromisePending>(promise->state)) return Status();
  std::uint64_t before = runtime::promise_bytes(*promise);
  promise->state = runtime::PromiseFulfilled{std::move(value)};
  return runtime::adjust_promise_accounting(runtime, key, before, runtime::promise_bytes(*promise));
}

Status reject_async_promise(Runtime& runtime, runtime::PromiseKey key,
                            runtime::PromiseRejection rejection) {
  if (g_async_hooks != nullptr) return g_async_hooks->reject(runtime, key, std::move(rejection));
  auto* promise = runtime.promises.get(key);
  if (promise == nullptr) return runtime_error("promise missing");
  if (!std::holds_alternative<runtime::PromisePending>(promise->state)) return Status();
  std::uint64_t before = runtime::promise_bytes(*promise);
  promise->state = std::move(rejection);
  return runtime::adjust_promise_accounting(runtime, key, before, runtime::promise_bytes(*promise));
}

Result<CallOutcome> call_reachable_closure_value(Runtime& runtime, runtime::ClosureKey key,
                                                 Value this_value, std::span<const Value> args) {
  return call_reachable_closure(runtime, key, std::move(this_value), args);
}

std::optional<runtime::PromiseKey> try_enter_closure_with_promise(Runtime& runtime,
                                                                  runtime::ClosureKey key,
                                                                  const Value& this_value,
                                                                  std::span<const Value> args,
                                                                  std::uint64_t extra_bytes) {
  const auto* closure = runtime.closures.get(key);
  if (closure == nullptr || !runtime.program ||
      closure->function_id >= runtime.program->functions.size()) {
    return std::nullopt;
  }
  const std::uint64_t function_id = closure->function_id;
  const auto& function = runtime.program->functions[function_id];
  runtime::ParameterPlans::Plan plan = parameter_plan(runtime, *runtime.program, function_id);
  if (plan.kind != runtime::ParameterPlans::Kind::Positional) return std::nullopt;
  // As for an async callee's promise (call_reachable_closure): the opening declarations are
  // left to the loop, and the promise, made after the call's records, fits with them.
  plan.prologue = 0;
  plan.prologue_binding_bytes = 0;
  plan.leading = 0;
  plan.entry_units = 0;
  plan.entry_binding_bytes = 0;
  plan.call_bytes = 0;
  const Value& receiver = function.is_arrow ? closure->captured_this : this_value;
  const std::uint64_t promise_size =
      runtime::kPromiseRecordBytes + runtime::promise_state_bytes(runtime::PromisePending{});
  if (promise_size + extra_bytes < promise_size ||
      !try_enter_positional_call(runtime, function, function_id, closure->env, args, receiver,
                                 plan, nullptr, true, promise_size + extra_bytes)) {
    return std::nullopt;
  }
  auto promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
  // It fits: made without a collection, it cannot fail.
  runtime.frames.back().async_promise = *promise;
  return *promise;
}

bool try_enter_closure(Runtime& runtime, runtime::ClosureKey key, const Value& this_value,
                       std::span<const Value> args) {
  const auto* closure = runtime.closures.get(key);
  if (closure == nullptr || !runtime.program ||
      closure->function_id >= runtime.program->functions.size()) {
    return false;
  }
  const std::uint64_t function_id = closure->function_id;
  const auto& function = runtime.program->functions[function_id];
  if (function.is_async) return false;
  runtime::ParameterPlans::Plan plan = parameter_plan(runtime, *runtime.program, function_id);
  if (plan.kind != runtime::ParameterPlans::Kind::Positional) return false;
  // As call_reachable_closure enters it: the opening declarations are left to the loop.
  plan.prologue = 0;
  plan.prologue_binding_bytes = 0;
  plan.leading = 0;
  plan.entry_units = 0;
  plan.entry_binding_bytes = 0;
  plan.call_bytes = 0;
  const Value& receiver = function.is_arrow ? closure->captured_this : this_value;
  return try_enter_positional_call(runtime, function, function_id, closure->env, args, receiver,
                                   plan);
}

}  // namespace quindle::vm
