// The steps that the call files share: the inline steps of entering a call's frame in one
// step (its records sized, made and bound in their slots) and the routines one of them makes
// that another calls. Used only inside the call files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/instruction_support.hpp"

namespace quindle::vm {

// The name bound to a call's receiver; it lives as long as the process.
inline const std::string kThisName = "this";
// The value of a parameter past the arguments (a constant, so that a call reads no guard).
inline const Value kMissingArgument;

// ---- Routines of one call file that another calls ----

// Whether a frame of an async function is running (a host call then queues, not stops).
inline bool async_frame_active(const Runtime& runtime) {
  for (const auto& frame : runtime.frames) {
    if (frame.async_promise.present() && !frame.runs_setup_callback) return true;
  }
  return false;
}
// Queues a host call made from async code and returns its promise.
base::Result<Value> queue_host_call(Runtime& runtime, const std::string& capability,
                                    bool console_call,
                                    std::vector<runtime::StructuredValue> args);
// Binds the rest parameter of `function` in its fresh environment `env` to an array of the
// arguments past the parameters. The caller keeps the environment and every argument reachable.
base::Status bind_rest_parameter(Runtime& runtime, const bytecode::FunctionPrototype& function,
                                 runtime::EnvKey env, std::span<const Value> args);
// Binds `this`, the parameters and the rest parameter in the fresh environment and pushes the
// frame. The caller keeps the environment and every argument reachable until this returns.
base::Status bind_call_frame(Runtime& runtime, std::uint64_t function_id, runtime::EnvKey env,
                             std::span<const Value> args, Value this_value,
                             runtime::PromiseKey async_promise);
// Learns and keeps the parameter plan of a function at its first call; answers the kept plan.
runtime::ParameterPlans::Plan learn_parameter_plan(Runtime& runtime,
                                                   const bytecode::BytecodeProgram& program,
                                                   std::uint64_t function_id);
// Gives the frame of a call just pushed the kept lists besides its operand stack when its
// function's code may use them (as its plan says; a function without one may).
void give_callee_lists(Runtime& runtime, runtime::Frame& frame);
// The call of a function whose parameters bind by position, made in one step when every record
// it allocates fits the limits without a collection (see its definition). False, having
// changed nothing, in every other case.
bool try_enter_positional_call(Runtime& runtime, const bytecode::FunctionPrototype& function,
                               std::uint64_t function_id, runtime::EnvKey parent,
                               std::span<const Value> args, const Value& this_value,
                               const runtime::ParameterPlans::Plan& plan,
                               runtime::GcTrigger* trigger = nullptr, bool trigger_checked = true,
                               std::uint64_t reserved_bytes = 0);
// Calls a closure whose callee, receiver and arguments the caller has taken off its operand
// stack or holds in a native list: they are rooted here until the new frame's bindings hold them.
base::Result<CallOutcome> call_closure(Runtime& runtime, runtime::ClosureKey key,
                                       Value this_value, std::span<const Value> args);
// Calls a builtin other than call, apply and bind through the installed dispatcher.
base::Result<CallOutcome> call_other_builtin(Runtime& runtime, const Value& callee,
                                             Value this_value, const std::vector<Value>& args);

// ---- Inline steps of a call entered in one step ----

// The binding of a cell just made: its address is kept with the key, so that the callee's first
// access to it needs no lookup (cells never move, and the environment keeps them alive).
[[gnu::always_inline]] inline runtime::BindingCell remembered(runtime::CellKey key,
                                                              runtime::Cell* cell) {
  runtime::BindingCell binding(key);
  binding.remember(cell);
  return binding;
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

}  // namespace quindle::vm
