// The Promise builtins: the statics resolve and reject, the two resolving functions, then, catch
// and finally, and the combinators all, race, any and allSettled.
#include <string>
#include <utility>

#include "async/promises.hpp"
#include "builtins/families.hpp"
#include "runtime/builtin_function_id.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/runtime.hpp"
#include "vm/instruction_support.hpp"
#include "vm/interpreter.hpp"
#include "vm/properties.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using runtime::BuiltinFunctionId;
using runtime::PromiseCombinatorKind;
using runtime::PromiseKey;
using Id = BuiltinFunctionId;

// Serves Promise builtin calls by switching on the callee's id. The statics and the then family
// each answer with a promise value, while the two resolving functions act on the promise stored in
// their callee and return undefined. Nothing here calls a handler: then, catch and finally attach
// a reaction to the receiver, and a combinator ties each input to its target by a reaction or a
// queued microtask. A combinator works in a fixed order: pending target, collected inputs, stored
// driver, then subscriptions.
constexpr std::string_view kIncompatibleReceiverPrefix = "TypeError: Promise.prototype.";
constexpr std::string_view kIncompatibleReceiverSuffix = " called on incompatible receiver";

// A handler argument as a reaction stores it: callables only, anything else as absent.
std::optional<Value> handler_argument(const Runtime& runtime, const Args& args, std::size_t index) {
  const Value& value = argument(args, index);
  // then(5, f) therefore stores an absent first handler and f as the second, with no error for the
  // 5.
  if (!async::is_promise_handler(runtime, value)) return std::nullopt;
  return value;
}

Result<Value> promise_reject(Runtime& runtime, const Args& args) {
  // The promise is allocated already rejected, so no separate settle step follows.
  auto key = runtime::allocate_promise(runtime, async::rejection_here(runtime, argument(args, 0)));
  QUINDLE_TRY(key);
  return Value::promise(*key);
}

Result<Value> promise_resolve(Runtime& runtime, const Args& args) {
  auto key = async::promise_resolve(runtime, argument(args, 0));
  QUINDLE_TRY(key);
  return Value::promise(*key);
}

// then, catch and finally: a fresh target promise and one reaction on the receiver.
Result<Value> promise_then_family(Runtime& runtime, Id id, const Value& receiver,
                                  const Args& args) {
  // Checked before anything is allocated: a bad receiver is an error of the call itself, not a
  // rejected promise.
  if (!receiver.is_promise()) {
    std::string_view method = id == Id::PromiseThen    ? "then"
                              : id == Id::PromiseCatch ? "catch"
                                                       : "finally";
    return base::runtime_error(std::string(kIncompatibleReceiverPrefix) + std::string(method) +
                               std::string(kIncompatibleReceiverSuffix));
  }
  auto target = runtime::allocate_promise(runtime, runtime::PromisePending{});
  QUINDLE_TRY(target);
  runtime::PromiseReaction reaction;
  switch (id) {
    case Id::PromiseThen:
      reaction = runtime::ThenReaction{*target, handler_argument(runtime, args, 0),
                                       handler_argument(runtime, args, 1)};
      break;
    case Id::PromiseCatch:
      // catch(f) is stored as then(undefined, f) would be: its first argument goes in the second
      // handler slot.
      reaction = runtime::ThenReaction{*target, std::nullopt, handler_argument(runtime, args, 0)};
      break;
    // Stands for PromiseFinally, the one other id the dispatcher sends here. A further id routed
    // to this function would be treated as finally, here and in the method name above.
    default:
      reaction = runtime::FinallyReaction{*target, handler_argument(runtime, args, 0)};
      break;
  }
  // The target needs no root of its own: a collection can only start once the reaction is in
  // the receiver's list (the dispatcher holds the receiver), or in the queue, both of which the
  // collector traces.
  QUINDLE_TRY(async::add_promise_reaction(runtime, receiver.as_promise(), std::move(reaction)));
  return Value::promise(*target);
}

// Reads every value of an iterable, in order; the values are held in `roots`, or by the array
// they were read from.
Result<std::vector<Value>> collect_combinator_inputs(Runtime& runtime, const Value& iterable,
                                                     runtime::NativeRootScope& roots) {
  std::vector<Value> inputs;
  if (iterable.is_array()) {
    // This lookup only sizes the vector. The pointer is not kept across create_iterator; the array
    // is looked up afresh before its elements are read.
    if (const auto* array = runtime.arrays.get(iterable.as_array())) {
      inputs.reserve(array->elements.size());
    }
  }
  // Made for arrays too, so a failure to create the iterator is reported the same way for every
  // iterable.
  auto iterator = vm::create_iterator(runtime, iterable);
  QUINDLE_TRY(iterator);
  roots.hold(*iterator);
  if (iterable.is_array()) {
    // An array's iterator reads element after element (a hole as undefined) and makes nothing,
    // and no script code runs between its steps: the elements are read at once. The array, a
    // held argument, keeps them alive.
    if (const auto* array = runtime.arrays.get(iterable.as_array())) {
      for (const auto& slot : array->elements) inputs.push_back(slot.value_or_undefined());
      return inputs;
    }
  }
  while (true) {
    auto step = vm::iterator_next(runtime, *iterator);
    QUINDLE_TRY(step);
    // The second member of a step marks the end, and the first is then not used as an input.
    if (step->second) break;
    // Held before the move below empties it. The local vector is no root, and later steps may
    // allocate while earlier values wait in it.
    roots.hold(step->first);
    inputs.push_back(std::move(step->first));
  }
  return inputs;
}

// Links one input to the target without settling the target itself. A pending promise gets a
// reaction; a settled one is queued by its key, and a plain value is queued as it is.
// Promise.all([1, p]) with p pending thus queues a job for index 0 and puts a reaction for index 1
// on p.
base::Status subscribe_combinator_input(Runtime& runtime, PromiseKey target, std::uint64_t index,
                                        PromiseCombinatorKind kind, Value input) {
  if (input.is_promise()) {
    const PromiseKey key = input.as_promise();
    const auto* record = runtime.promises.get(key);
    if (record == nullptr) return vm::promise_missing_error();
    if (std::holds_alternative<runtime::PromisePending>(record->state)) {
      return async::add_promise_reaction(runtime, key,
                                         runtime::CombinatorReaction{target, index, kind});
    }
    async::queue_microtask(runtime, runtime::PromiseCombinatorJob{target, index, kind, key});
    return base::Status();
  }
  async::queue_microtask(runtime,
                         runtime::PromiseCombinatorJob{target, index, kind, std::move(input)});
  return base::Status();
}

PromiseCombinatorKind combinator_kind(Id id) {
  switch (id) {
    case Id::PromiseAll:
      return PromiseCombinatorKind::All;
    case Id::PromiseAllSettled:
      return PromiseCombinatorKind::AllSettled;
    case Id::PromiseAny:
      return PromiseCombinatorKind::Any;
    // Reached for PromiseRace only, since the dispatcher passes just the four combinator ids.
    default:
      return PromiseCombinatorKind::Race;
  }
}

Result<Value> promise_combinator(Runtime& runtime, Id id, const Args& args) {
  const PromiseCombinatorKind kind = combinator_kind(id);
  auto target = runtime::allocate_promise(runtime, runtime::PromisePending{});
  QUINDLE_TRY(target);
  runtime::NativeRootScope roots(runtime);
  // Reading the iterable can allocate or run script code while only this function knows the
  // target, so it is rooted first. The same scope keeps the collected inputs alive through the
  // allocations and subscriptions below.
  roots.hold(*target);
  auto inputs = collect_combinator_inputs(runtime, argument(args, 0), roots);
  QUINDLE_TRY(inputs);
  const std::uint64_t n = inputs->size();
  // With no inputs no reaction or job would ever settle the target, so it is done here: all and
  // allSettled resolve with an empty array, any rejects with an aggregate error of no errors.
  // race([]) matches neither branch and stays pending.
  if (n == 0) {
    if (kind == PromiseCombinatorKind::All || kind == PromiseCombinatorKind::AllSettled) {
      auto empty = runtime::allocate_array_from_values(runtime, {});
      QUINDLE_TRY(empty);
      QUINDLE_TRY(async::resolve_promise(runtime, *target, Value::array(*empty)));
    } else if (kind == PromiseCombinatorKind::Any) {
      auto error = async::make_aggregate_error(runtime, {});
      QUINDLE_TRY(error);
      QUINDLE_TRY(async::settle_promise(runtime, *target,
                                        async::rejection_here(runtime, std::move(*error))));
    }
    return Value::promise(*target);
  }
  // The driver is stored before the first subscription, so it is in place for whatever names the
  // target. It starts with the input count and one slot per input: three inputs to all give n = 3
  // and three empty slots, and input i is subscribed with index i. race keeps no results and has
  // no driver.
  switch (kind) {
    case PromiseCombinatorKind::All:
      QUINDLE_TRY(runtime::store_promise_driver(
          runtime, *target, runtime::AllDriver{n, std::vector<runtime::MaybeValue>(n)}));
      break;
    case PromiseCombinatorKind::AllSettled:
      QUINDLE_TRY(runtime::store_promise_driver(
          runtime, *target, runtime::AllSettledDriver{n, std::vector<runtime::SettledResult>(n)}));
      break;
    case PromiseCombinatorKind::Any:
      QUINDLE_TRY(runtime::store_promise_driver(
          runtime, *target, runtime::AnyDriver{n, std::vector<runtime::MaybeValue>(n)}));
      break;
    case PromiseCombinatorKind::Race:
      break;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // race has no slots to address, so all its inputs share index 0.
    const std::uint64_t index = kind == PromiseCombinatorKind::Race ? 0 : i;
    QUINDLE_TRY(subscribe_combinator_input(runtime, *target, index, kind, (*inputs)[i]));
  }
  return Value::promise(*target);
}

}  // namespace

// this_value matters only to then, catch and finally; the statics and combinators ignore it.
Result<Value> call_promise_builtin(Runtime& runtime, const Value& callee, Value this_value,
                                   const Args& args) {
  const Id id = callee.builtin_id();
  switch (id) {
    case Id::PromiseResolve:
      return promise_resolve(runtime, args);
    case Id::PromiseReject:
      return promise_reject(runtime, args);
    // A resolving function carries its promise in the callee value. Resolving goes through
    // resolve_promise, whereas rejecting settles directly with the argument as the reason.
    case Id::PromiseResolveFunction:
      QUINDLE_TRY(async::resolve_promise(runtime, callee.builtin_promise(), argument(args, 0)));
      return Value::undefined();
    case Id::PromiseRejectFunction:
      QUINDLE_TRY(async::settle_promise(runtime, callee.builtin_promise(),
                                        async::rejection_here(runtime, argument(args, 0))));
      return Value::undefined();
    case Id::PromiseThen:
    case Id::PromiseCatch:
    case Id::PromiseFinally:
      return promise_then_family(runtime, id, this_value, args);
    case Id::PromiseAll:
    case Id::PromiseRace:
    case Id::PromiseAny:
    case Id::PromiseAllSettled:
      return promise_combinator(runtime, id, args);
    default:
      return unsupported_builtin(callee);
  }
}

}  // namespace quindle::builtins
