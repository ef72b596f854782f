// The general path's dispatch (run_general_path) and the Executor's steps of values: constants,
// binding loads and stores, patterns, block environments, closures, arrays, objects and
// iterators, operators and stack shuffles.
#include "vm/executor.hpp"

#include <iterator>

#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "runtime/pattern_binding.hpp"
#include "vm/conversions.hpp"
#include "vm/instruction_support.hpp"
#include "vm/iterators.hpp"
#include "vm/math_numbers.hpp"
#include "vm/native_work.hpp"
#include "vm/properties.hpp"

namespace quindle::vm {

using base::kStackUnderflow;
using base::runtime_error;
using runtime::Frame;
using runtime::OperandStack;
using runtime::Value;

[[gnu::noinline]] Result<StepResult> run_general_path(Runtime& runtime,
                                                      const bytecode::Instruction& instruction,
                                                      std::uint64_t function_id, std::uint64_t site,
                                                      runtime::GcTrigger& trigger) {
  // The opcode test comes first, so the trigger is not consulted for an instruction that cannot
  // allocate. The collection runs before the step pops its operands, while the frame's stack still
  // holds them, and a failed collection ends the instruction before it has changed the frame.
  if (may_allocate(instruction.opcode()) && trigger.fires(runtime)) {
    QUINDLE_TRY(collect_for_trigger(runtime, trigger));
  }
  Executor executor(runtime, function_id, site);
  // The alternative held by the node selects the operator() overload, so a new kind of instruction
  // needs a matching overload before this compiles.
  return std::visit(executor, instruction.node);
}

Result<std::vector<Value>> pop_stack_values(OperandStack& stack, std::size_t count) {
  // This test has to precede the arithmetic below: callers may pass SIZE_MAX for an oversized
  // operand, and the cast and the iterator are valid only once the count fits the stack.
  if (count > stack.size()) return runtime_error(kStackUnderflow);
  auto first = stack.end() - static_cast<std::ptrdiff_t>(count);
  // The values are moved out in stack order, then the emptied slots are erased. With [a, b, c] and
  // a count of 2 the result is [b, c] and the stack keeps [a]; a count of 0 gives an empty vector
  // and leaves the stack as it was.
  std::vector<Value> values(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
  stack.erase(first, stack.end());
  return values;
}

runtime::PlainProperties object_rest_properties(const Runtime& runtime, const Value& value,
                                                const std::vector<std::string>& excluded) {
  runtime::PlainProperties rest;
  // A value that is not an object yields no properties instead of an error, and so does an object
  // key the heap does not find. Rejecting null and undefined is left to the caller.
  if (!value.is_object()) return rest;
  const auto* object = runtime.objects.get(value.as_object());
  if (object == nullptr) return rest;
  if (const auto* plain = std::get_if<runtime::PlainProperties>(&object->properties)) {
    // The full source size is an upper bound, since excluded names can only make the result
    // smaller.
    rest.reserve(plain->size());
  }
  // The source's names are distinct, so each kept one is appended without a lookup.
  runtime::for_each_object_property(object->properties,
                                    [&](std::string_view name, const Value& property) {
                                      // A linear search over the excluded names. The return leaves
                                      // the lambda for this property, not the whole walk: {a: 1,
                                      // b: 2, c: 3} without a gives {b: 2, c: 3}. Kept values come
                                      // through a const reference, so the source object stays
                                      // unchanged.
                                      for (const auto& key : excluded) {
                                        if (key.size() == name.size() && key == name) return;
                                      }
                                      rest.append_new(std::string(name), property);
                                    });
  return rest;
}

namespace {

constexpr std::string_view kArrayBuilderTarget = "array builder target is not an array";

Result<Value> pattern_object_rest(Runtime& runtime, const Value& value,
                                  const std::vector<std::string>& excluded) {
  // Nullish values must be refused here, because object_rest_properties would turn them into an
  // empty set of properties and the pattern would succeed. Other primitives do take that route and
  // give an empty object.
  if (value.is_nullish()) {
    return runtime_error("cannot destructure object pattern from nullish value");
  }
  auto key = runtime::allocate_object(runtime, object_rest_properties(runtime, value, excluded),
                                      runtime::OrdinaryKind{});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

}  // namespace

Executor::Step Executor::operator()(const ins::PushUndefined&) { return push(Value::undefined()); }

Executor::Step Executor::operator()(const ins::PushNull&) { return push(Value::null()); }

Executor::Step Executor::operator()(const ins::PushBool& i) {
  return push(Value::boolean(i.value));
}

Executor::Step Executor::operator()(const ins::PushNumber& i) {
  return push(Value::number(i.value));
}

Executor::Step Executor::operator()(const ins::PushString& i) {
  return push(Value::string(i.value));
}

// A regex literal makes a new RegExp object each time, as the RegExp constructor of the
// builtins makes it (which checks and compiles the pattern).
Executor::Step Executor::operator()(const ins::PushRegExp& i) {
  auto regexp = make_regexp_literal(rt_, i.pattern, i.flags);
  QUINDLE_TRY(regexp);
  return push(std::move(*regexp));
}

Executor::Step Executor::operator()(const ins::LoadSlot& i) {
  auto value = slot_value(i.depth, i.slot);
  QUINDLE_TRY(value);
  return push(std::move(*value));
}

Executor::Step Executor::operator()(const ins::LoadName& i) {
  auto value = runtime::load_name(rt_, env(), i.name);
  QUINDLE_TRY(value);
  return push(std::move(*value));
}

Executor::Step Executor::operator()(const ins::LoadGlobal& i) {
  auto value = runtime::load_global(rt_, i.name);
  QUINDLE_TRY(value);
  return push(std::move(*value));
}

Executor::Step Executor::operator()(const ins::LoadGlobalObject&) {
  auto global = runtime::load_global_object(rt_);
  if (!global) return runtime_error("missing global object");
  return push(Value::object(*global));
}

// The stores are templates over small lambdas: no type-erased call and no allocation per store.
Executor::Step Executor::operator()(const ins::StoreSlot& i) {
  // Passing true leaves the stored value on the stack, as the result of the assignment expression;
  // the Discard forms pass false and leave the stack one value shorter.
  return store(true, slot_store(i.depth, i.slot));
}

Executor::Step Executor::operator()(const ins::StoreName& i) {
  // The closure keeps a reference to the instruction's name, which is sound because store calls it
  // before this step returns.
  return store(true, name_store(i.name));
}

Executor::Step Executor::operator()(const ins::StoreGlobal& i) {
  return store(true, global_store(i.name));
}

Executor::Step Executor::operator()(const ins::StoreSlotDiscard& i) {
  // With nothing to push back, store can move the value into the binding instead of copying it.
  return store(false, slot_store(i.depth, i.slot));
}

Executor::Step Executor::operator()(const ins::StoreNameDiscard& i) {
  return store(false, name_store(i.name));
}

Executor::Step Executor::operator()(const ins::StoreGlobalDiscard& i) {
  return store(false, global_store(i.name));
}

Executor::Step Executor::operator()(const ins::InitializePattern& i) {
  if (const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&i.pattern.node)) {
    // A plain name: the value stays on the stack (rooted) until it is bound, the environment
    // is the frame's.
    Frame& f = frame();
    if (f.stack.empty()) return runtime_error(kStackUnderflow);
    // The status is kept rather than returned at once, so that the value is popped whether or not
    // the binding succeeds. The pop then fetches the frame anew and does not rely on the earlier
    // reference after the call.
    const Status bound =
        runtime::initialize_identifier(rt_, f.env, identifier->name, f.stack.back());
    frame().stack.pop_back();
    QUINDLE_TRY(bound);
    return next();
  }
  auto value = pop();
  QUINDLE_TRY(value);
  // A nested pattern may bind several names from this one value, which is already off the stack,
  // so the root scope keeps it reachable until the last of them is done.
  runtime::NativeRootScope roots(rt_);
  roots.hold(*value);
  QUINDLE_TRY(runtime::initialize_pattern(rt_, env(), i.pattern, *value, read_pattern_property));
  return next();
}

Executor::Step Executor::operator()(const ins::PushEnv&) {
  // The allocation precedes both changes to the frame, so a failure leaves the current environment
  // and the scope stack untouched.
  auto fresh = runtime::allocate_environment(rt_, env());
  QUINDLE_TRY(fresh);
  Frame& f = frame();
  // The outer environment is saved before it is replaced; PopEnv restores it in last-in, first-out
  // order, so the two instructions must be balanced.
  f.scope_stack.push_back(f.env);
  f.env = *fresh;
  return next();
}

Executor::Step Executor::operator()(const ins::PopEnv&) {
  Frame& f = frame();
  if (f.scope_stack.empty()) return runtime_error("scope stack underflow");
  f.env = f.scope_stack.back();
  f.scope_stack.pop_back();
  return next();
}

Executor::Step Executor::operator()(const ins::DeclareName& i) {
  // The instruction belongs to the runtime's program: the binding borrows its name.
  QUINDLE_TRY(runtime::declare_program_binding(rt_, env(), i.name, i.mutable_));
  return next();
}

Executor::Step Executor::operator()(const ins::MakeClosure& i) {
  // The this value is read from the environment in force now and stored with the closure, so it is
  // settled at creation rather than at the call.
  Value this_value = runtime::load_closure_this(rt_, env());
  auto key = runtime::allocate_closure(rt_, i.function_id, env(), std::move(this_value));
  QUINDLE_TRY(key);
  return push(Value::closure(*key));
}

Executor::Step Executor::operator()(const ins::MakeArray& i) {
  // A count too large for size_t is clamped to SIZE_MAX, which then fails as a stack underflow
  // instead of wrapping to a small number.
  auto values = pop_stack_values(frame().stack, checked_count(i.count));
  QUINDLE_TRY(values);
  // The popped values are no longer on the stack, so the scope must hold them while the array's
  // allocation runs.
  runtime::NativeRootScope roots(rt_);
  for (const auto& v : *values) roots.hold(v);
  auto key = runtime::allocate_array_from_values(rt_, std::move(*values));
  QUINDLE_TRY(key);
  return push(Value::array(*key));
}

Executor::Step Executor::operator()(const ins::ArrayPush&) {
  // The element lies on top with the array beneath it. The array is pushed back at the end, so
  // that the next building step finds its target on top again.
  auto value = pop();
  QUINDLE_TRY(value);
  auto array = pop();
  QUINDLE_TRY(array);
  if (!array->is_array()) return runtime_error(kArrayBuilderTarget);
  // Off the stack, the array under construction is reachable only from here.
  runtime::NativeRootScope roots(rt_);
  roots.hold(*array);
  QUINDLE_TRY(runtime::array_push_value(rt_, array->as_array(), std::move(*value)));
  return push(std::move(*array));
}

Executor::Step Executor::operator()(const ins::ArrayPushHole&) {
  auto array = pop();
  QUINDLE_TRY(array);
  if (!array->is_array()) return runtime_error(kArrayBuilderTarget);
  runtime::NativeRootScope roots(rt_);
  roots.hold(*array);
  // An empty MaybeValue records a hole, which is distinct from a stored undefined: [1, , 2] has a
  // hole at index 1. The array rest pattern later reads such a hole as undefined.
  QUINDLE_TRY(runtime::array_push_value(rt_, array->as_array(), runtime::MaybeValue()));
  return push(std::move(*array));
}

Executor::Step Executor::operator()(const ins::ArrayExtend&) {
  auto iterable = pop();
  QUINDLE_TRY(iterable);
  auto array = pop();
  QUINDLE_TRY(array);
  // The target's type is not tested in this step; an error from extend_array ends it with both
  // operands already popped.
  QUINDLE_TRY(extend_array(rt_, *array, *iterable));
  return push(std::move(*array));
}

Executor::Step Executor::operator()(const ins::MakeObject& i) {
  // The values move straight from the stack into the properties, sized once for the keys.
  Frame& f = frame();
  const std::size_t count = i.keys.size();
  if (count > f.stack.size()) return runtime_error(kStackUnderflow);
  // Index of the value for the first key; the check above keeps the subtraction from wrapping.
  // With the stack [x, 1, 2] and the keys a and b, count is 2 and first is 1, so a gets 1, b gets
  // 2 and x stays.
  const std::size_t first = f.stack.size() - count;
  runtime::PlainProperties properties;
  properties.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Keys are taken in source order, so for a repeated key the later value replaces the earlier
    // one: {a: 1, a: 2} ends with a as 2.
    properties.insert_or_assign(property_name_text(i.keys[k]), std::move(f.stack[first + k]));
  }
  while (f.stack.size() > first) f.stack.pop_back();
  auto key = runtime::allocate_object(rt_, std::move(properties), runtime::OrdinaryKind{});
  QUINDLE_TRY(key);
  return push(Value::object(*key));
}

Executor::Step Executor::operator()(const ins::CopyDataProperties&) {
  auto source = pop();
  QUINDLE_TRY(source);
  auto target = pop();
  QUINDLE_TRY(target);
  // The source is on top and the target below. Only the target returns to the stack, ready for the
  // next part of the object literal.
  QUINDLE_TRY(object_spread(rt_, *target, *source));
  return push(std::move(*target));
}

Executor::Step Executor::operator()(const ins::CreateIterator&) {
  auto value = pop();
  QUINDLE_TRY(value);
  auto iterator = create_iterator(rt_, *value);
  QUINDLE_TRY(iterator);
  return push(std::move(*iterator));
}

Executor::Step Executor::operator()(const ins::IteratorNext&) {
  auto iterator = pop();
  QUINDLE_TRY(iterator);
  auto step = iterator_next(rt_, *iterator);
  QUINDLE_TRY(step);
  // The value goes below the boolean, so the boolean is the first to be popped. The iterator
  // itself is not pushed back: code that will advance it again must have kept another copy.
  frame().stack.push_back(std::move(step->first));
  return push(Value::boolean(step->second));
}

Executor::Step Executor::operator()(const ins::Unary& i) {
  auto value = pop();
  QUINDLE_TRY(value);
  auto result = apply_unary_operator(rt_, i.op, *value);
  QUINDLE_TRY(result);
  return push(std::move(*result));
}

Executor::Step Executor::operator()(const ins::Binary& i) {
  Frame& f = frame();
  const std::size_t size = f.stack.size();
  // The size test guards both index computations. The left operand is at size - 2 and the right at
  // size - 1, so for 7 - 2 the slot of the 7 becomes 5 and the 2 is popped. When the number
  // routine gives no result, the stack is still intact for the paths below.
  if (size >= 2 && f.stack[size - 1].is_number() && f.stack[size - 2].is_number()) {
    // Two numbers: computed in place, without the general operator routine.
    if (auto result = number_binary_operator(i.op, f.stack[size - 2].as_number(),
                                             f.stack[size - 1].as_number())) {
      f.stack[size - 2] = std::move(*result);
      f.stack.pop_back();
      return next();
    }
  }
  // A string followed by a string or a number, or a number followed by a string: concatenated
  // in place.
  if (i.op == frontend::BinaryOperator::Add &&
      (concatenate_top_in_place(f.stack) || number_then_string_in_place(f.stack))) {
    return next();
  }
  // The right operand was pushed last and so comes off first; swapping the two pops would reverse
  // operators such as subtraction and comparison.
  auto right = pop();
  QUINDLE_TRY(right);
  auto left = pop();
  QUINDLE_TRY(left);
  auto result = apply_binary_operator(rt_, i.op, std::move(*left), std::move(*right));
  QUINDLE_TRY(result);
  return push(std::move(*result));
}

Executor::Step Executor::operator()(const ins::Update& i) {
  auto value = pop();
  QUINDLE_TRY(value);
  // The operand is already popped, so on failure the error leaves nothing in its place.
  auto result = apply_update_operator(rt_, i.op, *value);
  QUINDLE_TRY(result);
  return push(std::move(*result));
}

Executor::Step Executor::operator()(const ins::PatternArrayIndex& i) {
  // A live array is read in place by the dispatch loop; this path words the errors.
  auto value = pop();
  QUINDLE_TRY(value);
  auto elements = runtime::array_pattern_elements(rt_, *value);
  QUINDLE_TRY(elements);
  // Reading past the end is not an error: for [a, b] = [1], index 1 is not below the size 1, so b
  // receives undefined.
  if (i.index >= elements->size()) return push(Value::undefined());
  return push(std::move((*elements)[i.index]));
}

Executor::Step Executor::operator()(const ins::PatternArrayRest& i) {
  std::vector<Value> rest;
  // The pointer is null for an empty stack, a value that is not an array, or an array the heap
  // does not find. Those cases go to the else branch, where pop and array_pattern_elements report
  // the failure.
  if (const runtime::ArrayObject* array = pattern_source_array()) {
    // Only the elements from `start` on are copied. The source leaves the stack before the
    // new array is allocated, as on the general path, so a collection sees the same heap.
    if (i.start < array->elements.size()) {
      rest.reserve(array->elements.size() - i.start);
      for (std::size_t at = i.start; at < array->elements.size(); ++at) {
        rest.push_back(array->elements[at].value_or_undefined());
      }
    }
    frame().stack.pop_back();
  } else {
    auto value = pop();
    QUINDLE_TRY(value);
    auto elements = runtime::array_pattern_elements(rt_, *value);
    QUINDLE_TRY(elements);
    // Without this bound the iterator below could be formed beyond the end of the elements.
    if (i.start < elements->size()) {
      rest.assign(std::make_move_iterator(elements->begin() + static_cast<std::ptrdiff_t>(i.start)),
                  std::make_move_iterator(elements->end()));
    }
  }
  // Both branches have taken the source off the stack by now, so the copied elements need their
  // own roots while the new array is allocated.
  runtime::NativeRootScope roots(rt_);
  for (const auto& v : rest) roots.hold(v);
  auto key = runtime::allocate_array_from_values(rt_, std::move(rest));
  QUINDLE_TRY(key);
  return push(Value::array(*key));
}

Executor::Step Executor::operator()(const ins::PatternObjectRest& i) {
  auto value = pop();
  QUINDLE_TRY(value);
  auto rest = pattern_object_rest(rt_, *value, i.excluded);
  QUINDLE_TRY(rest);
  return push(std::move(*rest));
}

Executor::Step Executor::operator()(const ins::Pop&) {
  Frame& f = frame();
  // An empty stack is accepted here and the step succeeds, unlike Dup and the pop helper, which
  // report an underflow.
  if (!f.stack.empty()) f.stack.pop_back();
  return next();
}

Executor::Step Executor::operator()(const ins::Dup&) {
  Frame& f = frame();
  if (f.stack.empty()) return runtime_error(kStackUnderflow);
  // The copy is complete before the stack grows, so growth cannot disturb the element being read.
  Value copy = f.stack.back();
  return push(std::move(copy));
}

Executor::Step Executor::operator()(const ins::Dup2&) {
  Frame& f = frame();
  if (f.stack.size() < 2) return runtime_error(kStackUnderflow);
  // Both values are copied before the first push shifts the positions counted from the top. The
  // deeper one is pushed first to keep the order: [x, y] becomes [x, y, x, y].
  Value a = f.stack[f.stack.size() - 2];
  Value b = f.stack.back();
  f.stack.push_back(std::move(a));
  return push(std::move(b));
}

Executor::Step Executor::operator()(const ins::PushBigInt& i) {
  // The literal is kept as text and parsed each time the instruction runs; text that does not
  // parse ends the step with an error and pushes nothing.
  auto value = parse_bigint_literal(i.value);
  if (!value) return runtime_error("invalid BigInt literal in bytecode");
  return push(std::move(*value));
}

}  // namespace quindle::vm
