// Calls of closures: the call of a function whose parameters bind by position entered in one
// step (its environment, cells and frame made in their slots, and its opening declarations run
// with it), the dispatch loop's call of a plain closure entered at once from its operand stack,
// and the general call that binds the frame step by step.
#include <new>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/call_entry.hpp"
#include "vm/instruction_support.hpp"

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

// The receiver of a call made without one.
const Value kNoReceiver;

// A positional call reads its arguments from the caller's stack after pushing the callee's frame.
static_assert(std::is_nothrow_move_constructible_v<runtime::Frame>);

[[gnu::always_inline]] inline runtime::ParameterPlans::Plan parameter_plan(
    Runtime& runtime, const bytecode::BytecodeProgram& program, std::uint64_t function_id) {
  const runtime::ParameterPlans::Plan plan = runtime.parameter_plans.get(&program, function_id);
  if (plan.kind != runtime::ParameterPlans::Kind::Unknown) return plan;
  return learn_parameter_plan(runtime, program, function_id);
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
  const auto make_cell = [&runtime](const Value& value, std::uint64_t cell_bytes, bool is_mutable) {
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

// The counted sizes of a call whose arguments `args` bind by position to the first of `count`
// parameters named `names`: the `this` cell, the argument values, and the whole of the
// environment, the `this` cell and one cell per parameter; whether a closure among the
// arguments takes its parameter's name. A closure argument takes its parameter's name where it
// has none; only an empty one (the name of a parameter the compiler made), which charges
// nothing, is given in one step: for any other, and for a total that wrapped (sizes of values
// that live in host memory cannot wrap), nothing, and the general steps make the call.
struct PositionalSizes {
  std::uint64_t this_cell;
  std::uint64_t value_bytes;
  std::uint64_t total;
  bool names_closures;
};
[[gnu::always_inline]] inline std::optional<PositionalSizes> positional_sizes(
    const Runtime& runtime, const std::vector<std::vector<std::string>>& names,
    std::span<const Value> args, const Value& this_value, std::uint64_t env_bytes,
    std::size_t count) {
  PositionalSizes sizes{runtime::kCellRecordBytes + runtime::counted_value_bytes(this_value), 0, 0,
                        false};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].is_closure()) {
      if (!takes_empty_name(runtime, args[i], names[i].front())) return std::nullopt;
      sizes.names_closures = true;
    }
    sizes.value_bytes += runtime::counted_value_bytes(args[i]);
  }
  sizes.total = env_bytes + sizes.this_cell + runtime::kCellRecordBytes * count + sizes.value_bytes;
  if (sizes.total < env_bytes || sizes.total < sizes.value_bytes) return std::nullopt;
  return sizes;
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

}  // namespace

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
    const runtime::ParameterPlans::Plan& plan, runtime::GcTrigger* trigger, bool trigger_checked,
    std::uint64_t reserved_bytes) {
  if (runtime.frames.size() >= runtime.limits.call_depth_limit) return false;
  const auto& names = function.param_binding_names;
  const std::size_t count = names.size();
  const std::size_t given = std::min(count, args.size());
  const std::optional<PositionalSizes> sizes =
      positional_sizes(runtime, names, args.first(given), this_value, plan.env_bytes, count);
  if (!sizes) return false;
  const auto [this_cell, value_bytes, total, names_closures] = *sizes;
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
  const CallRecords records_made = make_positional_call_records<false>(
      runtime, parent, args, this_value, plan, plan.count, plan.prologue, given, this_cell,
      value_bytes != 0, whole_prologue, bytes, made);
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

namespace {

// The call of a function whose parameters bind by position before a rest parameter of one name
// (a PositionalRest plan): the environment, the `this` cell and one initialized cell per
// parameter made in one step, as try_enter_positional_call makes them (when they all fit the
// limits without a collection; false, having changed nothing, otherwise and past the depth
// limit), then the rest parameter bound by the general steps (bind_rest_parameter) with the
// environment held, and the frame pushed. The general steps (allocate_environment, then
// bind_call_frame) reach the rest parameter with the same records, sizes and totals, in the same
// order, and bind it with the same steps: a failure there is theirs, with no frame pushed.
[[gnu::noinline]] Result<bool> enter_call_with_rest(
    Runtime& runtime, const bytecode::FunctionPrototype& function, std::uint64_t function_id,
    runtime::EnvKey parent, std::span<const Value> args, const Value& this_value,
    const runtime::ParameterPlans::Plan& plan) {
  if (runtime.frames.size() >= runtime.limits.call_depth_limit) return false;
  const auto& names = function.param_binding_names;
  const std::size_t count = names.size();
  const std::size_t given = std::min(count, args.size());
  const std::optional<PositionalSizes> sizes =
      positional_sizes(runtime, names, args.first(given), this_value, plan.env_bytes, count);
  if (!sizes) return false;
  const auto [this_cell, value_bytes, total, names_closures] = *sizes;
  const std::uint64_t records = count + 2;
  if (!runtime::fits_without_collection(runtime, total, records)) return false;
  if (names_closures) [[unlikely]]
    name_closure_arguments(runtime, args.first(given));
  const CallRecords made = make_positional_call_records<false>(
      runtime, parent, args, this_value, plan, plan.count, 0, given, this_cell, value_bytes != 0,
      false, total, records);
  {
    runtime::NativeRootScope roots(runtime);
    roots.hold(made.env);
    QUINDLE_TRY(bind_rest_parameter(runtime, function, made.env, args));
  }
  // The rest's records went into other tables, and a collection frees no held record: the
  // environments are found again all the same.
  const CallRecords found{made.env, runtime.envs.get(made.env), runtime.envs.get(parent)};
  push_callee_frame(runtime, function_id, found, 0);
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
        if (try_enter_positional_call(runtime, function, function_id, parent, args, receiver, plan,
                                      nullptr, true, promise_size)) {
          auto promise = runtime::allocate_promise(runtime, runtime::PromisePending{});
          QUINDLE_TRY(promise);
          runtime.frames.back().async_promise = *promise;
          return CallOutcome(AsyncStartedCall{Value::promise(*promise)});
        }
      }
      this_value = std::move(receiver);
    } else if (plan.kind == runtime::ParameterPlans::Kind::PositionalRest && !function.is_async) {
      Value receiver = function.is_arrow ? closure->captured_this : std::move(this_value);
      auto entered =
          enter_call_with_rest(runtime, function, function_id, parent, args, receiver, plan);
      QUINDLE_TRY(entered);
      if (*entered) return CallOutcome(FramePushedCall{});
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

}  // namespace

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
  return counter <= budget && budget - counter >= instructions && !runtime.cancellation_requested();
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
  return enter_positional_call_at_once<kFixed>(runtime, caller_stack, argc, with_this, function_id,
                                               parent, this_value, plan, trigger);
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
  if (!try_enter_positional_call(runtime, *callee.function, callee.function_id, callee.closure->env,
                                 args, receiver, *callee.plan, trigger, trigger_checked)) {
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
      return enter_positional_call_at_once<1>(runtime, stack, argc, with_this, function_id, parent,
                                              receiver, *plan, *trigger);
    } else {
      // No fixed step for a call of no argument: its receiver alone counts bytes.
      return enter_counted_argument_call < kFixed == 0
                 ? -1
                 : kFixed > (runtime, stack, argc, with_this, function_id, parent, receiver, *plan,
                             *trigger);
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
  if (entered) [[likely]]
    return true;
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

Result<CallOutcome> call_closure_value(Runtime& runtime, runtime::ClosureKey key, Value this_value,
                                       std::span<const Value> args) {
  return call_closure(runtime, key, std::move(this_value), args);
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
      !try_enter_positional_call(runtime, function, function_id, closure->env, args, receiver, plan,
                                 nullptr, true, promise_size + extra_bytes)) {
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
