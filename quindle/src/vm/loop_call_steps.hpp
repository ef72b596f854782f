// The dispatch loop's calls and returns: a plain closure entered and a frame returned in place
// (by a Return, or by the end of a finally block that returns),
// and the builtin calls (Math functions, Array.prototype.push, Map and Set reads) it completes
// without a frame.
//
// Included only into interpreter.cpp, the dispatch loop's translation unit: the functions are
// internal to it, so that the loop inlines them (or calls them with their registers known).
#pragma once

#include <cstdint>
#include <limits>

#include "bytecode/decoded_code.hpp"
#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/interpreter.hpp"
#include "vm/collection_entries.hpp"
#include "vm/element_access.hpp"
#include "vm/exception_steps.hpp"
#include "vm/instruction_support.hpp"
#include "vm/loop_registers.hpp"
#include "vm/math_numbers.hpp"

namespace quindle::vm {
namespace {

// The return of a plain frame to the script frame below it, in place: the frame's top value
// (undefined on an empty stack) taken, the frame popped and the value pushed on the caller's
// stack; the frame of a native callback's script function leaves its value in callback_result,
// as return_from_frame leaves it. False, having changed nothing, for every other frame.
// The value is taken before the pop and pushed after it: nothing is stored between the pool's
// tests of the frame and the frame's destruction, which then reads nothing again, and the
// caller's stack is reached from the returning frame without reading the frame list again.
// Kept out of line: inlined, it takes registers the dispatch loop keeps for every instruction.
// The callback frame's case is out of line in turn, off the plain frame's path.
[[gnu::noinline, gnu::flatten]] bool return_to_native_in_place(Runtime& runtime) {
  Frame& frame = runtime.frames.back();
  if (!frame.returns_to_native) return false;
  Value value = frame.stack.empty() ? Value() : frame.stack.take_back();
  runtime.spare_frame_storage.pop(runtime.frames);
  runtime.callback_result = std::move(value);
  return true;
}
[[gnu::noinline, gnu::flatten]] bool return_in_place(Runtime& runtime) {
  std::vector<Frame>& frames = runtime.frames;
  Frame& frame = frames.back();
  if (frame.returns_to_native || frame.async_promise.present() || frames.size() < 2) {
    return return_to_native_in_place(runtime);
  }
  OperandStack& stack = frame.stack;
  OperandStack& caller_stack = (&frame - 1)->stack;
  Value value = stack.empty() ? Value() : stack.take_back();
  runtime.spare_frame_storage.pop(frames);
  caller_stack.push_back(std::move(value));
  return true;
}

// ContinuePending at the end of a finally block whose completion is a return that leaves a
// plain frame (take_pending_return), to the script frame below it, in place: the returned value
// taken, the frame popped and the value pushed on the caller's stack, as return_from_frame does.
// False, having changed nothing, for every other completion and frame.
[[gnu::noinline, gnu::flatten]] bool continue_return_in_place(Runtime& runtime) {
  std::vector<Frame>& frames = runtime.frames;
  Frame& frame = frames.back();
  if (frame.returns_to_native || frame.async_promise.present() || frames.size() < 2) return false;
  std::optional<Value> value = take_pending_return(frame);
  if (!value) return false;
  OperandStack& caller_stack = (&frame - 1)->stack;
  runtime.spare_frame_storage.pop(frames);
  caller_stack.push_back(std::move(*value));
  return true;
}

// note_collection_site for a Map or Set method (`kind` Collection) or a String builtin (`kind`
// String) called at the running frame's executing site: a site noted before for the same
// builtin is counted in place; every other case takes note_collection_site.
[[gnu::always_inline]] inline void note_collection_method_site(
    Runtime& runtime, const Frame& frame, const Value& callee,
    runtime::BuiltinSiteKind kind = runtime::BuiltinSiteKind::Collection) {
  if (frame.ip != 0 && &frame == &runtime.frames.back()) [[likely]] {
    runtime::BuiltinCallSiteNote* note =
        runtime.builtin_call_sites.find(runtime::CodeSite{frame.function_id, frame.ip - 1});
    // The builtins taken here carry no promise: the identity alone makes the same builtin.
    if (note != nullptr && note->site_kind == kind && note->callee.is_builtin() &&
        note->callee.builtin_id() == callee.builtin_id()) [[likely]] {
      if (note->call_count < std::numeric_limits<std::uint32_t>::max()) ++note->call_count;
      if (note->call_count >= 8 && !note->polymorphic) note->hot = true;
      return;
    }
  }
  runtime::note_collection_site(runtime, callee);
}

// The Call of Array.prototype.pop without arguments on an array, for call_builtin_in_place
// (`method` the callee's identity, the receiver below it): the builtin's work done in place,
// after the collection trigger. False, having changed nothing, for every other call. Kept out of
// line, off the push's path.
[[gnu::noinline]] bool pop_array_in_place(Runtime& runtime, Frame& frame,
                                          runtime::GcTrigger& trigger, std::uint64_t next_ip,
                                          runtime::BuiltinFunctionId method) {
  using Id = runtime::BuiltinFunctionId;
  OperandStack& stack = frame.stack;
  const Value& receiver = stack[stack.size() - 2];
  if (method != Id::ArrayPop || !receiver.is_array()) return false;
  runtime::ArrayObject* array = runtime.arrays.get(receiver.as_array());
  if (array == nullptr || trigger.fires(runtime)) return false;
  std::optional<Value> last;
  if (!array->elements.empty()) {
    last = try_pop_array_element_in_place(runtime, *array);
    if (!last) return false;
  }
  frame.ip = next_ip;
  // note_collection_site notes no pop: it is neither a collection nor a string method.
  static_assert(Id::ArrayPop < Id::MapGet && Id::ArrayPop < Id::StringCtor);
  stack.pop_back();
  stack.back() = last ? std::move(*last) : Value::undefined();
  return true;
}

// A Call of Map.prototype.get, has, set or delete, or of Set.prototype.has, add or delete, on a
// receiver of its kind (collection_read, collection_update), or of Array.prototype.push with one
// argument or pop without one on an array (try_push_array_element_in_place,
// try_pop_array_element_in_place): the builtin's work done in place,
// after the collection trigger, with the call site noted and the call counted as call_value and
// the builtin do. Every other call, and one whose work could fail or would need a collection,
// goes to the general path having changed nothing. `call` is the Call's decoded record.
[[gnu::noinline]] bool call_builtin_in_place(Runtime& runtime, Frame& frame,
                                             runtime::GcTrigger& trigger, std::uint64_t next_ip,
                                             const DecodedInstruction& call) {
  using Id = runtime::BuiltinFunctionId;
  OperandStack& stack = frame.stack;
  const std::uint64_t argc64 = call.b;
  // [receiver, callee, arguments...]
  if ((call.flag & bytecode::kCallWithThis) == 0 || argc64 > 2 || stack.size() < argc64 + 2) {
    return false;
  }
  const std::size_t size = stack.size();
  const std::size_t argc = static_cast<std::size_t>(argc64);
  const Value& callee = stack[size - argc - 1];
  if (!callee.is_builtin() || !builtin_dispatcher_installed()) return false;
  const Id method = callee.builtin_id();
  const Value& receiver = stack[size - argc - 2];
  if (method == Id::ArrayPush) {
    if (argc != 1 || !receiver.is_array()) return false;
    runtime::ArrayObject* array = runtime.arrays.get(receiver.as_array());
    if (array == nullptr || trigger.fires(runtime) ||
        !try_push_array_element_in_place(runtime, *array, stack[size - 1])) {
      return false;
    }
    const double length = static_cast<double>(array->elements.size());
    frame.ip = next_ip;
    // note_collection_site notes no push: it is neither a collection nor a string method.
    static_assert(Id::ArrayPush < Id::MapGet && Id::ArrayPush < Id::StringCtor);
    stack.pop_back();
    stack.pop_back();
    stack.back() = Value::number(length);
    return true;
  }
  if (argc == 0) return pop_array_in_place(runtime, frame, trigger, next_ip, method);
  const bool read = method == Id::MapGet || method == Id::MapHas || method == Id::SetHas;
  const bool update = argc == 2 ? method == Id::MapSet
                                : method == Id::SetAdd || method == Id::MapDelete ||
                                      method == Id::SetDelete;
  // Every call taken here is one the general path evaluates the trigger before.
  if ((!read && !update) || (argc == 2 && !update) || trigger.fires(runtime)) return false;
  std::optional<Value> result =
      update ? collection_update(runtime, method, receiver, {stack.data() + (size - argc), argc})
             : collection_read(runtime, method, receiver, stack[size - 1]);
  if (!result) return false;
  // The note and the counts name the executing site.
  frame.ip = next_ip;
  note_collection_method_site(runtime, frame, callee);
  // The counts are kept only while profiling.
  if (runtime.profiling_enabled) {
    if (method == Id::MapGet) runtime::count_map_get_call(runtime);
    if (method == Id::SetHas) runtime::count_set_has_call(runtime);
    if (method == Id::MapSet) runtime::count_map_set_call(runtime);
    if (method == Id::SetAdd) runtime::count_set_add_call(runtime);
  }
  // The callee is a builtin, which owns no storage; most arguments own none either.
  if (runtime::owns_counted_storage(stack[size - 1]) ||
      (argc == 2 && runtime::owns_counted_storage(stack[size - 2]))) {
    stack.cut(argc + 1);
  } else {
    stack.cut_owning_nothing(argc + 1);
  }
  stack.back() = std::move(*result);
  return true;
}

// math_call_in_place's step once the callee is known to be a Math function it computes.
[[gnu::noinline]] bool math_call_with_numbers(Runtime& runtime, OperandStack& stack,
                                              std::size_t argc, bool with_this,
                                              runtime::GcTrigger& trigger) {
  const std::size_t size = stack.size();
  const std::span<const Value> args(stack.data() + (size - argc), argc);
  for (const Value& arg : args) {
    if (!arg.is_number()) return false;
  }
  if (!builtin_dispatcher_installed() || trigger.fires(runtime)) return false;
  const double result = math_of_numbers(stack[size - argc - 1].builtin_id(), args);
  // The arguments are numbers and the callee a builtin: only a receiver may own storage.
  stack.cut_owning_nothing(argc + 1);
  if (with_this) {
    stack.back() = Value::number(result);
  } else {
    stack.push_back(Value::number(result));
  }
  return true;
}

// Whether the callee of a call without arguments (the top value), of a one-argument call (the
// value below the top), or of a two-argument call, is one of the builtins call_builtin_in_place
// takes. Other calls go on to run_call
// without a further look.
[[gnu::always_inline]] inline bool builtin_callee_on_top(const OperandStack& stack) {
  using Id = runtime::BuiltinFunctionId;
  const std::size_t size = stack.size();
  if (size < 3) {
    return size == 2 && stack[1].is_builtin() && stack[1].builtin_id() == Id::ArrayPop;
  }
  if (stack[size - 2].is_builtin()) {
    const Id method = stack[size - 2].builtin_id();
    if (method == Id::ArrayPush || method == Id::MapGet || method == Id::MapHas ||
        method == Id::SetHas || method == Id::SetAdd || method == Id::MapDelete ||
        method == Id::SetDelete) {
      return true;
    }
  }
  // Array.prototype.pop, the one call without arguments it takes.
  if (stack[size - 1].is_builtin() && stack[size - 1].builtin_id() == Id::ArrayPop) return true;
  // Map.prototype.set, the one two-argument call it takes.
  return size >= 4 && stack[size - 3].is_builtin() && stack[size - 3].builtin_id() == Id::MapSet;
}

// A Call of a Math function (every one but random) whose arguments are all numbers: the
// function's value computed in place, after the collection trigger, as the builtin computes it
// (its operands need no conversion, and it makes no record). The receiver, the callee and the
// arguments leave the stack for the result. Every other call, and one where the trigger fires,
// goes on having changed nothing.
[[gnu::always_inline]] inline bool math_call_in_place(Runtime& runtime, OperandStack& stack,
                                                      const DecodedInstruction& call,
                                                      runtime::GcTrigger& trigger) {
  const std::uint64_t argc = call.b;
  const bool with_this = (call.flag & bytecode::kCallWithThis) != 0;
  const std::size_t size = stack.size();
  if (argc >= size || size - argc < (with_this ? 2u : 1u)) return false;
  const Value& callee = stack[size - argc - 1];
  if (!callee.is_builtin() || !is_pure_math_function(callee.builtin_id())) [[likely]] {
    return false;
  }
  return math_call_with_numbers(runtime, stack, static_cast<std::size_t>(argc), with_this,
                                trigger);
}

// Whether a call of builtin `id` runs no script code: every builtin but call, apply and bind
// (and the Function constructor), the promise family, and the methods that call a function
// given to them (the array callbacks, sort, Array.from, forEach of Map and Set, replace and
// replaceAll, whose replacement may be a function).
constexpr bool builtin_call_runs_no_script(runtime::BuiltinFunctionId id) {
  using Id = runtime::BuiltinFunctionId;
  switch (id) {
    case Id::ArrayFrom:
    case Id::ArraySort:
    case Id::ArrayForEach:
    case Id::ArrayMap:
    case Id::ArrayFilter:
    case Id::ArrayFind:
    case Id::ArrayFindIndex:
    case Id::ArraySome:
    case Id::ArrayEvery:
    case Id::ArrayFlatMap:
    case Id::ArrayReduce:
    case Id::ArrayReduceRight:
    case Id::ArrayFindLast:
    case Id::ArrayFindLastIndex:
    case Id::MapForEach:
    case Id::SetForEach:
    case Id::StringReplace:
    case Id::StringReplaceAll:
      return false;
    default:
      return id >= Id::ArrayCtor && (id < Id::PromiseCtor || id > Id::PromiseAllSettled);
  }
}

// The Call of a builtin that runs no script code (the callee at the Call's place), made as
// run_call makes it (call_builtin_operands) when the collection trigger does not fire, with the
// arguments read where they were pushed: they stay on the stack, which holds them for the call,
// and leave it with the callee (and the receiver's place) for the value, or for the error, once
// the builtin has answered. The frames stay as they are, and the loop goes on in the same frame.
// False, having changed nothing, for every other call, which run_call then carries out; false
// too for a call that failed, its error and the count it left kept for run_call to report.
[[gnu::noinline]] bool call_builtin_in_loop(Runtime& runtime, std::size_t argc, bool with_this,
                                            runtime::GcTrigger& trigger) {
  const std::size_t caller = runtime.frames.size() - 1;
  OperandStack& stack = runtime.frames[caller].stack;
  const std::size_t size = stack.size();
  const Value& callee = stack[size - argc - 1];
  const BuiltinDispatcher dispatcher = installed_builtin_dispatcher();
  if (!builtin_call_runs_no_script(callee.builtin_id()) || dispatcher == nullptr ||
      trigger.fires(runtime)) {
    return false;
  }
  // The site notes note_collection_site keeps: String builtins counted in place, Map and Set
  // methods by it; no other builtin is noted.
  using Id = runtime::BuiltinFunctionId;
  const Id id = callee.builtin_id();
  if (id >= Id::StringCtor && id <= Id::StringValueOf) {
    note_collection_method_site(runtime, runtime.frames[caller], callee,
                                runtime::BuiltinSiteKind::String);
  } else if (id >= Id::MapGet && id <= Id::SetForEach) {
    runtime::note_collection_site(runtime, callee);
  }
  // The receiver is handed over (the dispatcher holds it while the call runs, as it holds a
  // receiver taken from any other caller); its place on the stack leaves with the operands.
  Value this_value = with_this ? std::move(stack[size - argc - 2]) : Value();
  auto value = dispatcher(runtime, callee, std::move(this_value),
                          std::span<const Value>(stack.data() + (size - argc), argc));
  // No script ran: the frame and its stack are the ones the call started from.
  OperandStack& operands = runtime.frames[caller].stack;
  if (!value) [[unlikely]] {
    operands.cut(argc + (with_this ? 2 : 1));
    runtime.failed_loop_call.emplace(std::move(value).error());
    runtime.failed_loop_call_counter = runtime.instruction_counter;
    return false;
  }
  operands.cut(argc + (with_this ? 1 : 0));
  operands.back() = std::move(*value);
  return true;
}

// The Call of a plain closure entered in one step (enter_plain_closure_call, which evaluates the
// collection trigger) when the trigger does not fire, or of a builtin that runs no script code
// (call_builtin_in_loop), its operands read from the decoded record; false, having changed
// nothing, for every other call, which run_call then carries out.
[[gnu::always_inline]] inline bool call_in_place(Runtime& runtime, const DecodedInstruction& call,
                                                 runtime::GcTrigger& trigger) {
  const OperandStack& stack = runtime.frames.back().stack;
  const std::uint64_t argc = call.b;
  const bool with_this = (call.flag & bytecode::kCallWithThis) != 0;
  const std::uint64_t operands = with_this ? 2 : 1;
  if (argc >= stack.size() || stack.size() - argc < operands) return false;
  const Value& callee = stack[stack.size() - argc - 1];
  if (!callee.is_closure()) {
    return callee.is_builtin() &&
           call_builtin_in_loop(runtime, static_cast<std::size_t>(argc), with_this, trigger);
  }
  return enter_plain_closure_call(runtime, static_cast<std::size_t>(argc), with_this, &trigger,
                                  false);
}

}  // namespace
}  // namespace quindle::vm
