// The dispatch loop: fetch with bounds checks, budget, collection trigger, the inline fast paths
// of the plain instructions, and the effect of every instruction on the running frame.
#include "vm/interpreter.hpp"
#include "bytecode/decoded_code.hpp"
#include "bytecode/program.hpp"

#include <array>
#include <atomic>
#include <cmath>

#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"
#include "runtime/object_properties.hpp"
#include "runtime/pattern_binding.hpp"
#include "vm/collection_entries.hpp"
#include "vm/conversions.hpp"
#include "vm/element_access.hpp"
#include "vm/exception_steps.hpp"
#include "vm/instruction_support.hpp"
#include "vm/iterators.hpp"
#include "vm/math_numbers.hpp"
#include "vm/properties.hpp"
#include "vm/property_cache.hpp"
#include "vm/value_equality.hpp"

namespace quindle::vm {

using base::kFramesLost;
using base::kInstructionBudgetExhausted;
using base::kStackUnderflow;
using base::limit_error;
using base::number_to_key_text;
using base::Result;
using base::runtime_error;
using base::Status;
using bytecode::Opcode;
namespace ins = bytecode::ins;

using runtime::Frame;
using runtime::OperandStack;
using runtime::Value;

namespace {

/// The `count` topmost values in stack order (deepest first); with fewer values on the stack
/// fails with "stack underflow" and leaves the stack unchanged.
Result<std::vector<Value>> pop_stack_values(OperandStack& stack, std::size_t count) {
  if (count > stack.size()) return runtime_error(kStackUnderflow);
  auto first = stack.end() - static_cast<std::ptrdiff_t>(count);
  std::vector<Value> values(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
  stack.erase(first, stack.end());
  return values;
}

constexpr std::string_view kArrayBuilderTarget = "array builder target is not an array";

// The value of binding (depth, slot) when its cell is reached directly and initialized; null
// otherwise (load_slot then words the failure). Valid until the next allocation.
[[gnu::always_inline]] inline const Value* direct_slot_value(Runtime& runtime, runtime::EnvKey env,
                                                             std::uint64_t depth,
                                                             std::uint64_t slot) {
  const runtime::DirectSlot direct = runtime::find_direct_slot(runtime, env, depth, slot);
  if (direct.cell == nullptr || !direct.cell->initialized) return nullptr;
  return &direct.cell->value;
}

// The cell a plain store writes, of the binding `direct` reached: an initialized mutable cell
// outside the globals environment (whose bindings are mirrored on the global object). Its `cell`
// is null for any other store, which store_slot carries out.
[[gnu::always_inline]] inline runtime::DirectSlot plain_store_cell(const Runtime& runtime,
                                                                   runtime::DirectSlot direct) {
  if (direct.cell == nullptr || !direct.cell->initialized || !direct.cell->is_mutable ||
      direct.env == runtime.globals) {
    return {};
  }
  return direct;
}

// The cell a plain store of `value` into binding (depth, slot) writes: plain_store_cell of the
// cell reached directly, for a value that is not a closure (which may take the binding's name).
[[gnu::always_inline]] inline runtime::DirectSlot plain_store_target(Runtime& runtime,
                                                                     runtime::EnvKey env,
                                                                     std::uint64_t depth,
                                                                     std::uint64_t slot,
                                                                     const Value& value) {
  if (value.is_closure()) return {};
  return plain_store_cell(runtime, runtime::find_direct_slot(runtime, env, depth, slot));
}

// Whether the instruction is one of the 24 before which the collection trigger is evaluated.
constexpr bool may_allocate(bytecode::Opcode opcode) {
  using bytecode::Opcode;
  switch (opcode) {
    case Opcode::StoreName:
    case Opcode::StoreGlobal:
    case Opcode::StoreNameDiscard:
    case Opcode::StoreGlobalDiscard:
    case Opcode::InitializePattern:
    case Opcode::PushEnv:
    case Opcode::DeclareName:
    case Opcode::MakeClosure:
    case Opcode::MakeArray:
    case Opcode::ArrayPush:
    case Opcode::ArrayPushHole:
    case Opcode::ArrayExtend:
    case Opcode::MakeObject:
    case Opcode::CopyDataProperties:
    case Opcode::CreateIterator:
    case Opcode::SetPropStatic:
    case Opcode::SetPropComputed:
    case Opcode::SetPropStaticDiscard:
    case Opcode::SetPropComputedDiscard:
    case Opcode::Call:
    case Opcode::CallWithArray:
    case Opcode::Await:
    case Opcode::Construct:
    case Opcode::ConstructWithArray:
      return true;
    default:
      return false;
  }
}

void count_static_read(Runtime& runtime) {
  if (runtime.profiling_enabled && runtime.metrics.static_property_reads != UINT64_MAX) {
    ++runtime.metrics.static_property_reads;
  }
}
void count_computed_read(Runtime& runtime) {
  if (runtime.profiling_enabled && runtime.metrics.computed_property_reads != UINT64_MAX) {
    ++runtime.metrics.computed_property_reads;
  }
}

// The properties an object rest pattern collects from a value that is not nullish: the source
// object's own properties but the excluded names (none for any other value).
runtime::PlainProperties object_rest_properties(const Runtime& runtime, const Value& value,
                                                const std::vector<std::string>& excluded) {
  runtime::PlainProperties rest;
  if (!value.is_object()) return rest;
  const auto* object = runtime.objects.get(value.as_object());
  if (object == nullptr) return rest;
  if (const auto* plain = std::get_if<runtime::PlainProperties>(&object->properties)) {
    rest.reserve(plain->size());
  }
  // The source's names are distinct, so each kept one is appended without a lookup.
  runtime::for_each_object_property(object->properties,
                                    [&](std::string_view name, const Value& property) {
                                      for (const auto& key : excluded) {
                                        if (key.size() == name.size() && key == name) return;
                                      }
                                      rest.append_new(std::string(name), property);
                                    });
  return rest;
}

Result<Value> pattern_object_rest(Runtime& runtime, const Value& value,
                                  const std::vector<std::string>& excluded) {
  if (value.is_nullish()) {
    return runtime_error("cannot destructure object pattern from nullish value");
  }
  auto key = runtime::allocate_object(runtime, object_rest_properties(runtime, value, excluded),
                                      runtime::OrdinaryKind{});
  QUINDLE_TRY(key);
  return Value::object(*key);
}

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

// The Return instruction: the frame's top value (undefined on an empty stack) delivered, in place
// to a script frame below, through return_from_frame otherwise.
Result<StepResult> run_return(Runtime& runtime) {
  if (return_in_place(runtime)) return StepResult{};
  Frame& frame = runtime.frames.back();
  Value value;
  if (!frame.stack.empty()) {
    value = std::move(frame.stack.back());
    frame.stack.pop_back();
  }
  return return_from_frame(runtime, std::move(value));
}

// Executes one decoded instruction against the running frame.
class Executor {
 public:
  Executor(Runtime& runtime, std::uint64_t function_id, std::uint64_t site)
      : rt_(runtime), function_id_(function_id), site_(site) {}

  using Step = Result<StepResult>;

 private:
  auto slot_store(std::uint64_t depth, std::uint64_t slot) {
    return [this, depth, slot](Value value) {
      if (const auto target = plain_store_target(rt_, env(), depth, slot, value); target.cell) {
        return runtime::write_cell(rt_, target.key, std::move(value));
      }
      return runtime::store_slot(rt_, env(), depth, slot, std::move(value));
    };
  }
  auto name_store(const std::string& name) {
    return [this, &name](Value value) {
      return runtime::store_name(rt_, env(), name, std::move(value));
    };
  }
  auto global_store(const std::string& name) {
    return
        [this, &name](Value value) { return runtime::store_global(rt_, name, std::move(value)); };
  }
  runtime::EnvKey env() { return rt_.frames.back().env; }
  // The live array on top of the stack that an array pattern reads, or null for every other
  // value (which the general path words the errors for).
  const runtime::ArrayObject* pattern_source_array() {
    const OperandStack& stack = frame().stack;
    if (stack.empty() || !stack.back().is_array()) return nullptr;
    return rt_.arrays.get(stack.back().as_array());
  }
  // The binding's value: straight from its cell when that is reached directly, else through
  // load_slot, which words every failure.
  Result<Value> slot_value(std::uint64_t depth, std::uint64_t slot) {
    if (const Value* direct = direct_slot_value(rt_, env(), depth, slot)) return *direct;
    return runtime::load_slot(rt_, env(), depth, slot);
  }

 public:
  Step operator()(const ins::PushUndefined&) { return push(Value::undefined()); }
  Step operator()(const ins::PushNull&) { return push(Value::null()); }
  Step operator()(const ins::PushBool& i) { return push(Value::boolean(i.value)); }
  Step operator()(const ins::PushNumber& i) { return push(Value::number(i.value)); }
  Step operator()(const ins::PushString& i) { return push(Value::string(i.value)); }
  // A regex literal makes a new RegExp object each time, through the RegExp constructor of the
  // builtins (which checks and compiles the pattern).
  Step operator()(const ins::PushRegExp& i) {
    static const CallbackRunOptions kOptions{"RegExp is not callable", "", "", false, false};
    auto regexp = call_callable_from_native(
        rt_, Value::builtin(runtime::BuiltinFunctionId::RegExpCtor), Value::undefined(),
        {Value::string(i.pattern), Value::string(i.flags)}, kOptions);
    QUINDLE_TRY(regexp);
    return push(std::move(*regexp));
  }
  Step operator()(const ins::LoadSlot& i) {
    auto value = slot_value(i.depth, i.slot);
    QUINDLE_TRY(value);
    return push(std::move(*value));
  }
  // The reads the site's records answer were taken by the dispatch loop's fast path.
  Step operator()(const ins::LoadSlotGetPropStatic& i) {
    count_static_read(rt_);
    auto object = slot_value(i.depth, i.slot);
    QUINDLE_TRY(object);
    auto value = read_loaded_property_at_site(rt_, *object, i.name, i.optional, read_site());
    QUINDLE_TRY(value);
    return push(std::move(*value));
  }
  Step operator()(const ins::LoadSlotLoadSlotGetPropComputed& i) {
    auto key = slot_value(i.property_depth, i.property_slot);
    QUINDLE_TRY(key);
    count_computed_read(rt_);
    auto object = slot_value(i.object_depth, i.object_slot);
    QUINDLE_TRY(object);
    if (auto element = array_index_fast_read(rt_, *object, *key)) return push(std::move(*element));
    // String receivers answer length and index names as the slot fast path would. Both operands
    // stay reachable through their bindings while a shaped receiver is made plain.
    auto value = get_computed_property(rt_, *object, *key, i.optional);
    QUINDLE_TRY(value);
    return push(std::move(*value));
  }
  Step operator()(const ins::LoadSlotDupGetPropStatic& i) {
    if (const Value* direct = direct_slot_value(rt_, env(), i.depth, i.slot)) {
      count_static_read(rt_);
      if (auto member = cached_member_read(rt_, *direct, i.name, read_site())) {
        frame().stack.push_back(*direct);
        return push(std::move(*member));
      }
      Value object = *direct;
      auto value = read_property_at_site(rt_, object, i.name, i.optional, read_site());
      QUINDLE_TRY(value);
      frame().stack.push_back(std::move(object));
      return push(std::move(*value));
    }
    auto object = slot_value(i.depth, i.slot);
    QUINDLE_TRY(object);
    count_static_read(rt_);
    auto value = read_property_at_site(rt_, *object, i.name, i.optional, read_site());
    QUINDLE_TRY(value);
    frame().stack.push_back(std::move(*object));
    return push(std::move(*value));
  }
  Step operator()(const ins::LoadName& i) {
    auto value = runtime::load_name(rt_, env(), i.name);
    QUINDLE_TRY(value);
    return push(std::move(*value));
  }
  Step operator()(const ins::LoadGlobal& i) {
    auto value = runtime::load_global(rt_, i.name);
    QUINDLE_TRY(value);
    return push(std::move(*value));
  }
  Step operator()(const ins::LoadGlobalObject&) {
    auto global = runtime::load_global_object(rt_);
    if (!global) return runtime_error("missing global object");
    return push(Value::object(*global));
  }
  // The stores are templates over small lambdas: no type-erased call and no allocation per store.
  Step operator()(const ins::StoreSlot& i) { return store(true, slot_store(i.depth, i.slot)); }
  Step operator()(const ins::StoreName& i) { return store(true, name_store(i.name)); }
  Step operator()(const ins::StoreGlobal& i) { return store(true, global_store(i.name)); }
  Step operator()(const ins::StoreSlotDiscard& i) {
    return store(false, slot_store(i.depth, i.slot));
  }
  Step operator()(const ins::StoreNameDiscard& i) { return store(false, name_store(i.name)); }
  Step operator()(const ins::StoreGlobalDiscard& i) { return store(false, global_store(i.name)); }
  Step operator()(const ins::InitializePattern& i) {
    if (const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&i.pattern.node)) {
      // A plain name: the value stays on the stack (rooted) until it is bound, the environment
      // is the frame's.
      Frame& f = frame();
      if (f.stack.empty()) return runtime_error(kStackUnderflow);
      const Status bound =
          runtime::initialize_identifier(rt_, f.env, identifier->name, f.stack.back());
      frame().stack.pop_back();
      QUINDLE_TRY(bound);
      return next();
    }
    auto value = pop();
    QUINDLE_TRY(value);
    runtime::NativeRootScope roots(rt_);
    roots.hold(*value);
    QUINDLE_TRY(runtime::initialize_pattern(rt_, env(), i.pattern, *value, read_pattern_property));
    return next();
  }
  Step operator()(const ins::PushEnv&) {
    auto fresh = runtime::allocate_environment(rt_, env());
    QUINDLE_TRY(fresh);
    Frame& f = frame();
    f.scope_stack.push_back(f.env);
    f.env = *fresh;
    return next();
  }
  Step operator()(const ins::PopEnv&) {
    Frame& f = frame();
    if (f.scope_stack.empty()) return runtime_error("scope stack underflow");
    f.env = f.scope_stack.back();
    f.scope_stack.pop_back();
    return next();
  }
  Step operator()(const ins::DeclareName& i) {
    // The instruction belongs to the runtime's program: the binding borrows its name.
    QUINDLE_TRY(runtime::declare_program_binding(rt_, env(), i.name, i.mutable_));
    return next();
  }
  Step operator()(const ins::MakeClosure& i) {
    Value this_value = runtime::load_closure_this(rt_, env());
    auto key = runtime::allocate_closure(rt_, i.function_id, env(), std::move(this_value));
    QUINDLE_TRY(key);
    return push(Value::closure(*key));
  }
  Step operator()(const ins::MakeArray& i) {
    auto values = pop_stack_values(frame().stack, checked_count(i.count));
    QUINDLE_TRY(values);
    runtime::NativeRootScope roots(rt_);
    for (const auto& v : *values) roots.hold(v);
    auto key = runtime::allocate_array_from_values(rt_, std::move(*values));
    QUINDLE_TRY(key);
    return push(Value::array(*key));
  }
  Step operator()(const ins::ArrayPush&) {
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
  Step operator()(const ins::ArrayPushHole&) {
    auto array = pop();
    QUINDLE_TRY(array);
    if (!array->is_array()) return runtime_error(kArrayBuilderTarget);
    runtime::NativeRootScope roots(rt_);
    roots.hold(*array);
    QUINDLE_TRY(runtime::array_push_value(rt_, array->as_array(), runtime::MaybeValue()));
    return push(std::move(*array));
  }
  Step operator()(const ins::ArrayExtend&) {
    auto iterable = pop();
    QUINDLE_TRY(iterable);
    auto array = pop();
    QUINDLE_TRY(array);
    QUINDLE_TRY(extend_array(rt_, *array, *iterable));
    return push(std::move(*array));
  }
  Step operator()(const ins::MakeObject& i) {
    // The values move straight from the stack into the properties, sized once for the keys.
    Frame& f = frame();
    const std::size_t count = i.keys.size();
    if (count > f.stack.size()) return runtime_error(kStackUnderflow);
    const std::size_t first = f.stack.size() - count;
    runtime::PlainProperties properties;
    properties.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      properties.insert_or_assign(property_name_text(i.keys[k]), std::move(f.stack[first + k]));
    }
    while (f.stack.size() > first) f.stack.pop_back();
    auto key = runtime::allocate_object(rt_, std::move(properties), runtime::OrdinaryKind{});
    QUINDLE_TRY(key);
    return push(Value::object(*key));
  }
  Step operator()(const ins::CopyDataProperties&) {
    auto source = pop();
    QUINDLE_TRY(source);
    auto target = pop();
    QUINDLE_TRY(target);
    QUINDLE_TRY(object_spread(rt_, *target, *source));
    return push(std::move(*target));
  }
  Step operator()(const ins::CreateIterator&) {
    auto value = pop();
    QUINDLE_TRY(value);
    auto iterator = create_iterator(rt_, *value);
    QUINDLE_TRY(iterator);
    return push(std::move(*iterator));
  }
  Step operator()(const ins::IteratorNext&) {
    auto iterator = pop();
    QUINDLE_TRY(iterator);
    auto step = iterator_next(rt_, *iterator);
    QUINDLE_TRY(step);
    frame().stack.push_back(std::move(step->first));
    return push(Value::boolean(step->second));
  }
  // The reads the site's records answer were taken by the dispatch loop's fast path.
  Step operator()(const ins::GetPropStatic& i) {
    count_static_read(rt_);
    auto object = pop();
    QUINDLE_TRY(object);
    auto value = read_property_at_site(rt_, *object, i.name, i.optional, read_site());
    QUINDLE_TRY(value);
    return push(std::move(*value));
  }
  Step operator()(const ins::GetPropComputed& i) {
    // The operands stay on the stack (rooted) until the read is done: a computed read of a
    // shaped object may charge and collect.
    Frame& f = frame();
    if (f.stack.size() < 2) return runtime_error(kStackUnderflow);
    Value key = f.stack.back();
    Value object = f.stack[f.stack.size() - 2];
    count_computed_read(rt_);
    auto value = get_computed_property(rt_, object, key, i.optional);
    QUINDLE_TRY(value);
    return replace_top(2, std::move(*value));
  }
  // The property writes leave their operands on the stack (rooted) until the write is done: a
  // write may charge, and a charge may collect.
  Step operator()(const ins::SetPropStatic& i) {
    Frame& f = frame();
    if (f.stack.size() < 2) return runtime_error(kStackUnderflow);
    Value value = f.stack.back();
    if (Value stored = value;
        cached_static_write(rt_, f.stack[f.stack.size() - 2], i.name, stored, read_site())) {
      return replace_top(2, std::move(value));
    }
    Value object = f.stack[f.stack.size() - 2];
    QUINDLE_TRY(set_property(rt_, object, i.name, value));
    return replace_top(2, std::move(value));
  }
  Step operator()(const ins::SetPropComputed&) {
    Frame& f = frame();
    if (f.stack.size() < 3) return runtime_error(kStackUnderflow);
    if (auto stored = array_element_write(); !stored || *stored) {
      QUINDLE_TRY(stored);
      Value value = frame().stack.back();
      return replace_top(3, std::move(value));
    }
    Value value = f.stack.back();
    Value key = f.stack[f.stack.size() - 2];
    Value object = f.stack[f.stack.size() - 3];
    QUINDLE_TRY(set_computed_property(rt_, object, key, value));
    return replace_top(3, std::move(value));
  }
  Step operator()(const ins::SetPropStaticDiscard& i) {
    Frame& f = frame();
    if (f.stack.size() < 2) return runtime_error(kStackUnderflow);
    if (cached_static_write(rt_, f.stack[f.stack.size() - 2], i.name, f.stack.back(),
                            read_site())) {
      return drop_top(2);
    }
    Value value = f.stack.back();
    Value object = f.stack[f.stack.size() - 2];
    QUINDLE_TRY(set_property(rt_, object, i.name, std::move(value)));
    return drop_top(2);
  }
  Step operator()(const ins::SetPropComputedDiscard&) {
    Frame& f = frame();
    if (f.stack.size() < 3) return runtime_error(kStackUnderflow);
    if (auto stored = array_element_write(); !stored || *stored) {
      QUINDLE_TRY(stored);
      return drop_top(3);
    }
    Value value = f.stack.back();
    Value key = f.stack[f.stack.size() - 2];
    Value object = f.stack[f.stack.size() - 3];
    QUINDLE_TRY(set_computed_property(rt_, object, key, std::move(value)));
    return drop_top(3);
  }
  Step operator()(const ins::Unary& i) {
    auto value = pop();
    QUINDLE_TRY(value);
    auto result = apply_unary_operator(rt_, i.op, *value);
    QUINDLE_TRY(result);
    return push(std::move(*result));
  }
  Step operator()(const ins::Binary& i) {
    Frame& f = frame();
    const std::size_t size = f.stack.size();
    if (size >= 2 && f.stack[size - 1].is_number() && f.stack[size - 2].is_number()) {
      // Two numbers: computed in place, without the general operator routine.
      if (auto result = number_binary_operator(i.op, f.stack[size - 2].as_number(),
                                               f.stack[size - 1].as_number())) {
        f.stack[size - 2] = std::move(*result);
        f.stack.pop_back();
        return next();
      }
    }
    // A string followed by a string or a number: concatenated in place.
    if (i.op == frontend::BinaryOperator::Add && concatenate_top_in_place(f.stack)) return next();
    auto right = pop();
    QUINDLE_TRY(right);
    auto left = pop();
    QUINDLE_TRY(left);
    auto result = apply_binary_operator(rt_, i.op, std::move(*left), std::move(*right));
    QUINDLE_TRY(result);
    return push(std::move(*result));
  }
  Step operator()(const ins::Update& i) {
    auto value = pop();
    QUINDLE_TRY(value);
    auto result = apply_update_operator(rt_, i.op, *value);
    QUINDLE_TRY(result);
    return push(std::move(*result));
  }
  Step operator()(const ins::PatternArrayIndex& i) {
    // A live array is read in place by the dispatch loop; this path words the errors.
    auto value = pop();
    QUINDLE_TRY(value);
    auto elements = runtime::array_pattern_elements(rt_, *value);
    QUINDLE_TRY(elements);
    if (i.index >= elements->size()) return push(Value::undefined());
    return push(std::move((*elements)[i.index]));
  }
  Step operator()(const ins::PatternArrayRest& i) {
    std::vector<Value> rest;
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
      if (i.start < elements->size()) {
        rest.assign(
            std::make_move_iterator(elements->begin() + static_cast<std::ptrdiff_t>(i.start)),
            std::make_move_iterator(elements->end()));
      }
    }
    runtime::NativeRootScope roots(rt_);
    for (const auto& v : rest) roots.hold(v);
    auto key = runtime::allocate_array_from_values(rt_, std::move(rest));
    QUINDLE_TRY(key);
    return push(Value::array(*key));
  }
  Step operator()(const ins::PatternObjectRest& i) {
    auto value = pop();
    QUINDLE_TRY(value);
    auto rest = pattern_object_rest(rt_, *value, i.excluded);
    QUINDLE_TRY(rest);
    return push(std::move(*rest));
  }
  Step operator()(const ins::Pop&) {
    Frame& f = frame();
    if (!f.stack.empty()) f.stack.pop_back();
    return next();
  }
  Step operator()(const ins::Dup&) {
    Frame& f = frame();
    if (f.stack.empty()) return runtime_error(kStackUnderflow);
    Value copy = f.stack.back();
    return push(std::move(copy));
  }
  Step operator()(const ins::DupGetPropStatic& i) {
    count_static_read(rt_);
    Frame& f = frame();
    if (f.stack.empty()) return runtime_error(kStackUnderflow);
    if (auto member = cached_member_read(rt_, f.stack.back(), i.name, read_site())) {
      return push(std::move(*member));
    }
    Value object = f.stack.back();
    auto value = read_property_at_site(rt_, object, i.name, i.optional, read_site());
    QUINDLE_TRY(value);
    return push(std::move(*value));
  }
  Step operator()(const ins::Dup2&) {
    Frame& f = frame();
    if (f.stack.size() < 2) return runtime_error(kStackUnderflow);
    Value a = f.stack[f.stack.size() - 2];
    Value b = f.stack.back();
    f.stack.push_back(std::move(a));
    return push(std::move(b));
  }
  Step operator()(const ins::PushBigInt& i) {
    auto value = parse_bigint_literal(i.value);
    if (!value) return runtime_error("invalid BigInt literal in bytecode");
    return push(std::move(*value));
  }

  // ---- handlers, jumps, calls ----
  Step operator()(const ins::PushHandler& i) {
    Frame& f = frame();
    f.handlers.push_back(runtime::ExceptionHandler{i.catch_, i.finally_, f.env,
                                                   f.scope_stack.size(), f.stack.size()});
    return next();
  }
  Step operator()(const ins::PopHandler&) {
    Frame& f = frame();
    if (f.handlers.empty()) return runtime_error("handler stack underflow");
    f.handlers.pop_back();
    return next();
  }
  Step operator()(const ins::EnterFinally& i) {
    Frame& f = frame();
    if (f.pending_completions.empty()) return runtime_error("missing pending completion");
    f.active_finally.push_back(
        runtime::ActiveFinallyState{f.pending_completions.size() - 1, i.exit});
    return next();
  }
  Step operator()(const ins::BeginCatch&) {
    Frame& f = frame();
    if (!f.pending_exception) return runtime_error("missing pending exception");
    Value exception = std::move(*f.pending_exception);
    f.pending_exception.reset();
    return push(std::move(exception));
  }
  Step operator()(const ins::Throw& i) {
    auto value = pop();
    QUINDLE_TRY(value);
    return throw_value(rt_, std::move(*value), i.span, std::nullopt);
  }
  Step operator()(const ins::PushPendingJump& i) {
    QUINDLE_TRY(push_pending_completion(
        rt_, runtime::JumpCompletion{i.target, i.target_handler_depth, i.target_scope_depth}));
    return next();
  }
  Step operator()(const ins::PushPendingReturn&) {
    auto value = pop();
    QUINDLE_TRY(value);
    QUINDLE_TRY(push_pending_completion(rt_, runtime::ReturnCompletion{std::move(*value)}));
    return next();
  }
  Step operator()(const ins::PushPendingThrow&) {
    auto value = pop();
    QUINDLE_TRY(value);
    QUINDLE_TRY(push_pending_completion(rt_, runtime::ThrowCompletion{std::move(*value)}));
    return next();
  }
  Step operator()(const ins::ContinuePending&) {
    Frame& f = frame();
    if (f.active_finally.empty()) return runtime_error("missing active finally state");
    runtime::ActiveFinallyState state = f.active_finally.back();
    f.active_finally.pop_back();
    if (state.completion_index >= f.pending_completions.size()) {
      return runtime_error("active finally references missing completion");
    }
    auto position =
        f.pending_completions.begin() + static_cast<std::ptrdiff_t>(state.completion_index);
    runtime::CompletionRecord completion = std::move(*position);
    f.pending_completions.erase(position);
    return resume_completion(rt_, std::move(completion));
  }
  Step operator()(const ins::Jump& i) { return jump(i.target); }
  Step operator()(const ins::JumpIfFalse& i) {
    const Frame& f = frame();
    if (f.stack.empty()) return runtime_error(kStackUnderflow);
    if (!is_truthy(f.stack.back())) return jump(i.target);
    return next();
  }
  Step operator()(const ins::JumpIfTrue& i) {
    const Frame& f = frame();
    if (f.stack.empty()) return runtime_error(kStackUnderflow);
    if (is_truthy(f.stack.back())) return jump(i.target);
    return next();
  }
  Step operator()(const ins::JumpIfNullish& i) {
    const Frame& f = frame();
    if (f.stack.empty()) return runtime_error(kStackUnderflow);
    if (f.stack.back().is_nullish()) return jump(i.target);
    return next();
  }
  Step operator()(const ins::Call& i) {
    // A closure is called with its arguments left on this stack until its frame exists.
    const Frame& f = frame();
    const std::size_t argc = checked_count(i.argc);
    const std::size_t operands = i.with_this ? 2 : 1;
    if (argc < f.stack.size() && f.stack.size() - argc >= operands) {
      if (f.stack[f.stack.size() - argc - 1].is_closure()) {
        return call_closure_operands(rt_, argc, i.with_this);
      }
    }
    auto args = pop_stack_values(frame().stack, checked_count(i.argc));
    QUINDLE_TRY(args);
    return finish_call(std::move(*args), i.name, i.with_this, i.optional);
  }
  Step operator()(const ins::CallWithArray& i) {
    auto args = pop_spread_arguments(rt_, rt_.frames.size() - 1);
    QUINDLE_TRY(args);
    return finish_call(std::move(*args), i.name, i.with_this, i.optional);
  }
  // The Map and Set fast paths leave their operands on the stack while they work, so the
  // collection and the key stay rooted through any collection the insertion triggers; they are
  // dropped when the instruction fails.
  Step operator()(const ins::MapSetCounter&) {
    runtime::note_collection_site(rt_, Value::builtin(runtime::BuiltinFunctionId::MapSet));
    if (frame().stack.size() < 2) return runtime_error(kStackUnderflow);
    auto updated = map_counter_update();
    if (!updated) drop_top(2);
    QUINDLE_TRY(updated);
    Value map = frame().stack[frame().stack.size() - 2];
    return replace_top(2, std::move(map));
  }
  Step operator()(const ins::SetAddDirect&) {
    runtime::note_collection_site(rt_, Value::builtin(runtime::BuiltinFunctionId::SetAdd));
    if (frame().stack.size() < 2) return runtime_error(kStackUnderflow);
    const std::size_t size = frame().stack.size();
    auto set = expect_set_receiver(frame().stack[size - 2], "add");
    if (!set) drop_top(2);
    QUINDLE_TRY(set);
    runtime::count_set_add_call(rt_);
    auto inserted = set_insert(rt_, *set, frame().stack[size - 1]);
    if (!inserted) drop_top(2);
    QUINDLE_TRY(inserted);
    return replace_top(2, Value::set(*set));
  }
  Step operator()(const ins::SetHasDirect&) {
    runtime::note_collection_site(rt_, Value::builtin(runtime::BuiltinFunctionId::SetHas));
    if (frame().stack.size() < 2) return runtime_error(kStackUnderflow);
    const std::size_t size = frame().stack.size();
    auto set = expect_set_receiver(frame().stack[size - 2], "has");
    if (!set) drop_top(2);
    QUINDLE_TRY(set);
    runtime::count_set_has_call(rt_);
    auto found = set_contains(rt_, *set, frame().stack[size - 1]);
    if (!found) drop_top(2);
    QUINDLE_TRY(found);
    return replace_top(2, Value::boolean(*found));
  }
  // map[key] = (map[key] ?? 0) + 1 with [map, key] on top of the stack.
  Status map_counter_update() {
    const std::size_t size = frame().stack.size();
    const Value& receiver = frame().stack[size - 2];
    if (receiver.tag() != runtime::ValueTag::Map) {
      return runtime_error("optimized map counter update expected a Map receiver");
    }
    const runtime::MapKey map = receiver.as_map();
    Value key = frame().stack[size - 1];
    auto current = map_lookup(rt_, map, key);
    QUINDLE_TRY(current);
    Value base = Value::number(0);
    if (*current && !(*current)->value.is_nullish()) base = std::move((*current)->value);
    auto next = apply_binary_operator(rt_, frontend::BinaryOperator::Add, std::move(base),
                                      Value::number(1));
    QUINDLE_TRY(next);
    runtime::count_map_set_call(rt_);
    return map_insert(rt_, map, std::move(key), std::move(*next));
  }
  Step operator()(const ins::Await&) {
    auto value = pop();
    QUINDLE_TRY(value);
    const AsyncRuntimeHooks* hooks = async_runtime_hooks();
    if (hooks == nullptr) return runtime_error("SyntaxError: await is not supported in this run");
    // The frames of the async call move away: nothing here touches the frame afterwards.
    QUINDLE_TRY(hooks->await_value(rt_, std::move(*value)));
    return next();
  }
  Step operator()(const ins::Construct& i) {
    auto args = pop_stack_values(frame().stack, checked_count(i.argc));
    QUINDLE_TRY(args);
    auto callee = pop();
    QUINDLE_TRY(callee);
    return construct(*callee, *args);
  }
  Step operator()(const ins::ConstructWithArray&) {
    auto args = pop_spread_arguments(rt_, rt_.frames.size() - 1);
    QUINDLE_TRY(args);
    auto callee = pop();
    QUINDLE_TRY(callee);
    return construct(*callee, *args);
  }
  Step operator()(const ins::Return&) { return run_return(rt_); }

 private:
  // construct_builtin roots the popped arguments before anything allocates; the constructor is
  // a built-in (it owns nothing a collection could free) or is refused before any allocation.
  Step construct(const Value& callee, const std::vector<Value>& args) {
    auto result = construct_builtin(rt_, callee, args);
    QUINDLE_TRY(result);
    return push(std::move(*result));
  }
  Frame& frame() { return rt_.frames.back(); }
  Step next() { return StepResult{}; }
  Step push(Value value) {
    frame().stack.push_back(std::move(value));
    return StepResult{};
  }
  // Removes the top `count` values (the caller checked that they are there) and pushes `value`.
  Step replace_top(std::size_t count, Value value) {
    Frame& f = frame();
    for (std::size_t i = 1; i < count; ++i) f.stack.pop_back();
    f.stack.back() = std::move(value);
    return StepResult{};
  }
  Step drop_top(std::size_t count) {
    Frame& f = frame();
    for (std::size_t i = 0; i < count; ++i) f.stack.pop_back();
    return StepResult{};
  }
  runtime::CodeSite read_site() const { return runtime::CodeSite{function_id_, site_}; }
  // The computed write [array, index, value] of an element, done while its three operands stay
  // on the stack (rooted); false, having done nothing, for every other write.
  Result<bool> array_element_write() {
    const OperandStack& stack = frame().stack;
    const std::size_t size = stack.size();
    const Value& value = stack[size - 1];
    if (value.is_closure()) return false;
    auto index = array_element_index(stack[size - 3], stack[size - 2]);
    if (!index) return false;
    QUINDLE_TRY(set_array_element(rt_, stack[size - 3].as_array(), *index, value));
    return true;
  }
  Result<Value> pop() {
    Frame& f = frame();
    if (f.stack.empty()) return runtime_error(kStackUnderflow);
    Value value = std::move(f.stack.back());
    f.stack.pop_back();
    return value;
  }
  Step jump(std::uint64_t target) {
    frame().ip = target;  // checked by the next fetch
    return StepResult{};
  }
  // A count operand larger than any stack fails as an underflow rather than wrapping.
  static std::size_t checked_count(std::uint64_t count) {
    return count > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(count);
  }

  // Pops the value and stores it; a kept value is pushed back after a successful store.
  template <class F>
  Step store(bool keep, const F& write) {
    auto value = pop();
    QUINDLE_TRY(value);
    if (!keep) {
      QUINDLE_TRY(write(std::move(*value)));
      return next();
    }
    QUINDLE_TRY(write(*value));
    return push(std::move(*value));
  }

  Step finish_call(std::vector<Value> args, const std::optional<std::string>& name, bool with_this,
                   bool optional) {
    auto callee = pop();
    QUINDLE_TRY(callee);
    Value this_value;
    if (with_this) {
      auto popped = pop();
      QUINDLE_TRY(popped);
      this_value = std::move(*popped);
    }
    if (optional && callee->is_nullish()) return push(Value::undefined());
    if (callee->is_undefined() && name) return unsupported_member_error(rt_, this_value, *name);
    std::size_t caller = rt_.frames.size() - 1;
    auto outcome = call_value(rt_, std::move(*callee), std::move(this_value), std::move(args));
    QUINDLE_TRY(outcome);
    return deliver_call_outcome(rt_, caller, std::move(*outcome));
  }

  Runtime& rt_;
  std::uint64_t function_id_;
  std::uint64_t site_;
};

}  // namespace

std::string property_name_text(const bytecode::PropertyName& name) {
  return std::visit(
      [](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, bytecode::PropertyName::Number>) {
          return number_to_key_text(node.value);
        } else {
          return node.value;
        }
      },
      name.node);
}

bool is_truthy(const Value& value) {
  switch (value.tag()) {
    case runtime::ValueTag::Undefined:
    case runtime::ValueTag::Null:
      return false;
    case runtime::ValueTag::Bool:
      return value.as_bool();
    case runtime::ValueTag::Number: {
      double d = value.as_number();
      return d != 0 && !std::isnan(d);
    }
    case runtime::ValueTag::String:
      return !value.text().empty();
    case runtime::ValueTag::BigInt:
      return !value.as_bigint().magnitude().empty();
    default:
      return true;
  }
}

namespace {

using bytecode::DecodedInstruction;
using bytecode::DecodedOp;

// The instructions the loop completes without evaluating the collection trigger (alone or inside
// a fused run): none may be one it is evaluated before.
constexpr Opcode kFastPathOpcodes[] = {
    Opcode::PushUndefined,
    Opcode::PushNull,
    Opcode::PushBool,
    Opcode::PushNumber,
    Opcode::LoadSlot,
    Opcode::StoreSlot,
    Opcode::StoreSlotDiscard,
    Opcode::Binary,
    Opcode::Update,
    Opcode::Pop,
    Opcode::Dup,
    Opcode::PopEnv,
    Opcode::Jump,
    Opcode::JumpIfFalse,
    Opcode::JumpIfTrue,
    Opcode::PushHandler,
    Opcode::PopHandler,
    Opcode::LoadSlotLoadSlotGetPropComputed,
    Opcode::GetPropComputed,
    Opcode::PatternArrayIndex,
    Opcode::LoadSlotGetPropStatic,
    Opcode::GetPropStatic,
    Opcode::PushString,
    Opcode::Unary,
    Opcode::EnterFinally,
    Opcode::ContinuePending,
    Opcode::PushPendingJump,
    Opcode::PushPendingReturn,
    Opcode::PushPendingThrow,
    Opcode::Throw,
    Opcode::BeginCatch,
    Opcode::LoadName,
    Opcode::IteratorNext,
    Opcode::LoadSlotDupGetPropStatic,
    Opcode::DupGetPropStatic,
};
constexpr bool fast_path_never_allocates() {
  for (Opcode opcode : kFastPathOpcodes) {
    if (may_allocate(opcode)) return false;
  }
  return true;
}
static_assert(fast_path_never_allocates());

// The allocating instructions the loop completes itself: each evaluates the collection trigger
// first, and leaves the instruction to the general path when it fires (the general path then
// collects before it) or when what it allocates does not fit the limits without a collection.
constexpr Opcode kTriggeredFastPathOpcodes[] = {
    Opcode::PushEnv,
    Opcode::DeclareName,
    Opcode::InitializePattern,
    Opcode::MakeArray,
    Opcode::MakeObject,
    Opcode::MakeClosure,
    Opcode::SetPropStatic,
    Opcode::SetPropStaticDiscard,
    Opcode::SetPropComputed,
    Opcode::SetPropComputedDiscard,
    Opcode::Call,
};
constexpr bool triggered_fast_paths_may_allocate() {
  for (Opcode opcode : kTriggeredFastPathOpcodes) {
    if (!may_allocate(opcode)) return false;
  }
  return true;
}
static_assert(triggered_fast_paths_may_allocate());

// Whether the value's accounted size is zero.
[[gnu::always_inline]] inline bool owns_no_counted_bytes(const Value& value) {
  return runtime::counted_value_bytes(value) == 0;
}

// Whether the operator is one of the four equalities (`==` is `===` here: no conversion,
// nothing to fail).
[[gnu::always_inline]] inline bool is_equality(frontend::BinaryOperator op) {
  using frontend::BinaryOperator;
  return op == BinaryOperator::StrictEq || op == BinaryOperator::Eq ||
         op == BinaryOperator::StrictNotEq || op == BinaryOperator::NotEq;
}
[[gnu::always_inline]] inline bool is_negated_equality(frontend::BinaryOperator op) {
  return op == frontend::BinaryOperator::StrictNotEq || op == frontend::BinaryOperator::NotEq;
}

// `left op right` in the cases the loop computes itself: the number rule of two numbers (whose
// equality is that of values_strictly_equal) and equality of any two values. False for every
// other case, which the general path carries out.
[[gnu::always_inline]] inline bool plain_binary(std::uint8_t op_code, const Value& left,
                                                const Value& right, NumberOrBoolean& result) {
  const auto op = static_cast<frontend::BinaryOperator>(op_code);
  if (left.is_number() && right.is_number()) {
    return number_operator(op, left.as_number(), right.as_number(), result);
  }
  if (!is_equality(op)) return false;
  result =
      NumberOrBoolean::of_boolean(values_strictly_equal(left, right) != is_negated_equality(op));
  return true;
}

// plain_binary with a right operand a fused run computed (values_strictly_equal of its value).
[[gnu::always_inline]] inline bool plain_binary(std::uint8_t op_code, const Value& left,
                                                const NumberOrBoolean& right,
                                                NumberOrBoolean& result) {
  const auto op = static_cast<frontend::BinaryOperator>(op_code);
  if (left.is_number() && !right.is_boolean) {
    return number_operator(op, left.as_number(), right.number, result);
  }
  if (!is_equality(op)) return false;
  const bool equal = right.is_boolean ? left.is_bool() && left.as_bool() == right.boolean
                                      : left.is_number() && left.as_number() == right.number;
  result = NumberOrBoolean::of_boolean(equal != is_negated_equality(op));
  return true;
}

// The running function's full instructions, for the fast paths that need an operand the records
// do not carry (a property name) and the site their caches are kept for.
struct CodeInView {
  const bytecode::Instruction* instructions;
  std::uint64_t function_id;
};

// What the loop keeps in locals while it runs one frame: written back to the frame and the
// runtime before the general path and before every return. The instruction count is kept as
// the budget units left, so that charging an instruction is one test and one decrement: the
// count is `end - left`, where `end` is the budget (or the count itself once it is past the
// budget, when no units are left). Fast paths kept out of line take the trigger, not the
// registers, so that the registers never leave run_fast_paths' locals.
struct LoopRegisters {
  std::uint64_t ip;
  std::uint64_t left;
  std::uint64_t end;
  std::uint64_t budget;
  // The collection trigger: a fast path for an instruction that may allocate runs it first, as
  // the general path does.
  runtime::GcTrigger* trigger;
  // The running environment chain: the frame's, while the loop runs that frame. It follows the
  // frame's environment at every step (its `current` is frame.env): each change of the
  // environment the loop makes moves the chain with it, so that slot accesses compare no key.
  runtime::EnvChain* chain = nullptr;
  // The running function's instruction count: its End record's index (run_fast_paths' own).
  std::uint64_t size = 0;
  // A target past the End record that go_to() met (0 for none): ip then holds the End record's
  // index, and the loop restores the target when it stops there.
  std::uint64_t stray = 0;

  static LoopRegisters start(std::uint64_t ip, std::uint64_t counter, std::uint64_t budget,
                             runtime::GcTrigger* trigger) {
    if (counter <= budget) return LoopRegisters{ip, budget - counter, budget, budget, trigger};
    return LoopRegisters{ip, 0, counter, budget, trigger};
  }
  std::uint64_t counter() const { return end - left; }
  // Takes up a frame at `at` with the count `counter`, as start() would with the same budget
  // and trigger: the ip and the units left change, and no stray target is kept.
  [[gnu::always_inline]] void restart(std::uint64_t at, std::uint64_t counter) {
    ip = at;
    stray = 0;
    // A count within the budget is by far the common case: one compare, no selects.
    if (counter <= budget) [[likely]] {
      left = budget - counter;
      end = budget;
    } else {
      left = 0;
      end = counter;
    }
  }
  // Continues at `target`, taken from the frame's state rather than from a decoded record: one
  // past the End record stops the loop there, as out of range.
  [[gnu::always_inline]] void go_to(std::uint64_t target) {
    if (target > size) [[unlikely]] {
      stray = target;
      target = size;
    }
    ip = target;
  }
  // Whether `n` more instructions fit the budget: a fused run is taken only when all of its
  // instructions do, so that an exhausted budget stops at the same instruction as alone.
  bool fits(std::uint64_t n) const { return left >= n; }
  // Charges one instruction; false when that exhausts the budget. The count stops at the
  // largest value.
  [[gnu::always_inline]] bool charge() {
    if (left != 0) [[likely]] {
      --left;
      return true;
    }
    if (end != UINT64_MAX) ++end;
    return end <= budget;
  }
};

// direct_slot_value through the loop's environment chain.
[[gnu::always_inline]] inline const Value* chain_slot_value(Runtime& runtime, const Frame& frame,
                                                            LoopRegisters& regs,
                                                            std::uint64_t depth,
                                                            std::uint64_t slot) {
  const runtime::DirectSlot direct =
      runtime::find_chain_slot(runtime, *regs.chain, frame.env, depth, slot);
  if (direct.cell == nullptr || !direct.cell->initialized) return nullptr;
  return &direct.cell->value;
}

// Stores `value` into binding (r.a, r.b) when that is a plain store (see plain_store_target),
// moving it unless `keep`. The cell's accounting changes by the counted bytes of the two values
// as write_cell's adjuster changes it, when that needs no collection. False, having changed
// nothing, for every other store (write_cell or store_slot carry it out).
[[gnu::always_inline]] inline bool plain_cell_store(Runtime& runtime, Frame& frame,
                                                    runtime::EnvChain& chain,
                                                    const DecodedInstruction& r, Value& value,
                                                    bool keep) {
  if (value.is_closure()) return false;
  runtime::Cell* cell =
      plain_store_cell(runtime, runtime::find_chain_slot(runtime, chain, frame.env, r.a, r.b)).cell;
  if (cell == nullptr) return false;
  // Most stores write a number over a number: neither owns counted bytes, nothing to adjust.
  if (!runtime::never_counts_bytes(cell->value.tag()) || !runtime::never_counts_bytes(value.tag()))
      [[unlikely]] {
    const std::uint64_t removed = runtime::counted_value_bytes(cell->value);
    const std::uint64_t added = runtime::counted_value_bytes(value);
    if ((removed != 0 || added != 0) &&
        !runtime::try_adjust_without_collection(runtime, cell->accounted_bytes, removed, added)) {
      return false;
    }
  }
  if (keep) {
    cell->value = value;
  } else {
    cell->value = std::move(value);
  }
  return true;
}

// ---- Fused runs ----
//
// A fused run starts at `at`, whose record is `records[0]`; the loop has charged its first
// instruction. A run is taken only when the budget covers every instruction it may carry out,
// its tail's included, so that an exhausted budget stops at the same instruction as single
// steps; the run charges the rest of its instructions as it completes them. Each answers
// false, having changed nothing, when its first part is not the plain case: the loop then runs
// the first instruction alone.

// The number of instructions of a value tail, by its bits (kTailBinary and the rest).
constexpr auto kTailLengths = [] {
  std::array<std::uint8_t, bytecode::kTailBits + 1> lengths{};
  for (std::uint8_t tail = 0; tail < lengths.size(); ++tail) {
    lengths[tail] = static_cast<std::uint8_t>(bytecode::tail_length(tail));
  }
  return lengths;
}();
static_assert(3 + bytecode::tail_length(bytecode::kTailBits & ~bytecode::kTailStore &
                                        ~bytecode::kTailJump & ~bytecode::kTailSetProp) ==
              bytecode::kLongestFusedRun);
static_assert(bytecode::tail_length(bytecode::kTailSetProp) ==
              bytecode::tail_length(bytecode::kTailStore));

// Whether the budget covers a run of `length` instructions (the first one charged) and the
// value tail of its record: at once while the budget is far from its end.
[[gnu::always_inline]] inline bool run_fits(const LoopRegisters& regs, const DecodedInstruction& r,
                                            std::uint64_t length) {
  return regs.fits(bytecode::kLongestFusedRun - 1) ||
         regs.fits(length - 1 + kTailLengths[r.flag & bytecode::kTailBits]);
}

// The SetPropStaticDiscard at `site` of a fused run's value into the object below it on the
// stack, as set_prop_static completes it (after the collection trigger, through
// cached_static_write): true once written and the object popped. Otherwise the value is pushed
// and false answered, so that the write runs alone. Out of line: the loop's registers stay as
// they are for the runs without this tail.
[[gnu::noinline, gnu::flatten]] bool write_value_below(Runtime& runtime, OperandStack& stack,
                                         const runtime::GcTrigger& trigger,
                                         const CodeInView& code, std::uint64_t site,
                                         NumberOrBoolean value) {
  Value stored = value.to_value();
  const auto* i = code.instructions[site].get_if<ins::SetPropStaticDiscard>();
  if (i != nullptr && !stack.empty() && !trigger.fires(runtime) &&
      cached_static_write(runtime, stack.back(), i->name, stored,
                          runtime::CodeSite{code.function_id, site})) {
    stack.pop_back();
    return true;
  }
  stack.push_back(std::move(stored));
  return false;
}

// The end of a fused run whose first `done` instructions computed `value`: the tail the decoder
// found after them, as far as it is the plain case, then the value pushed unless the tail
// consumed it. Every instruction carried out is charged.
[[gnu::always_inline]] inline bool finish_value(Runtime& runtime, Frame& frame,
                                                const DecodedInstruction* records, std::uint64_t at,
                                                std::uint64_t done, NumberOrBoolean value,
                                                LoopRegisters& regs, const CodeInView& code) {
  OperandStack& stack = frame.stack;
  const std::uint8_t tail = records[0].flag;
  if (tail & bytecode::kTailNumber) {
    // A PushNumber and a Binary of the value and that number.
    NumberOrBoolean combined;
    if (value.is_boolean ||
        !number_operator(static_cast<frontend::BinaryOperator>(records[done + 1].sub), value.number,
                         records[done].number, combined)) {
      goto push;
    }
    done += 2;
    value = combined;
  }
  if (tail & bytecode::kTailBinary) {
    // A Binary whose left operand is the value below: the result replaces that value.
    NumberOrBoolean combined;
    if (stack.empty() || !plain_binary(records[done].sub, stack.back(), value, combined)) {
      goto push;
    }
    ++done;
    if ((tail & (bytecode::kTailBranch | bytecode::kTailStore | bytecode::kTailSetProp)) == 0) {
      stack.back() = combined.to_value();
      goto charge;
    }
    stack.pop_back();
    value = combined;
  }
  if (tail & bytecode::kTailBranch) {
    // JumpIfFalse, then the Pop after it or (when the jump is taken) the Pop at its target.
    if (value.truthy()) {
      done += 2;
      goto charge;
    }
    const DecodedInstruction& branch = records[done];
    if (branch.flag != 0) {
      regs.left -= done + 1;
      regs.ip = branch.b + 1;  // within the records (the decoder checked the Pop there)
      return true;
    }
  } else if (tail & bytecode::kTailStore) {
    Value stored = value.to_value();
    if (plain_cell_store(runtime, frame, *regs.chain, records[done], stored, false))
      ++done;
    else
      stack.push_back(std::move(stored));
    goto charge;
  } else if (tail & bytecode::kTailSetProp) {
    if (write_value_below(runtime, stack, *regs.trigger, code, at + done, value)) ++done;
    goto charge;
  }
push:
  stack.push_back(value.to_value());
charge:
  regs.left -= done - 1;
  regs.ip = at + done;
  return true;
}

// LoadSlot, PushNumber, Binary, then the value tail. When the Binary is not the plain case the
// two pushes are completed here and the Binary goes on alone.
[[gnu::always_inline]] inline bool load_slot_push_number_binary(Runtime& runtime, Frame& frame,
                                                                const DecodedInstruction* records,
                                                                std::uint64_t at,
                                                                LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  if (!run_fits(regs, r, 3)) return false;
  const Value* left = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (left == nullptr) return false;
  const NumberOrBoolean right = NumberOrBoolean::of_number(records[1].number);
  NumberOrBoolean result;
  if (plain_binary(records[2].sub, *left, right, result)) {
    return finish_value(runtime, frame, records, at, 3, result, regs, code);
  }
  frame.stack.push_back(*left);
  frame.stack.push_back(right.to_value());
  regs.left -= 1;
  regs.ip = at + 2;
  return true;
}

// LoadSlot, LoadSlot, Binary, then the value tail. When the Binary is not the plain case the two
// loads are completed here (neither allocates, so both pointers hold) and the Binary goes on
// alone.
[[gnu::always_inline]] inline bool load_slot_load_slot_binary(Runtime& runtime, Frame& frame,
                                                              const DecodedInstruction* records,
                                                              std::uint64_t at,
                                                              LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  if (!run_fits(regs, r, 3)) return false;
  const Value* left = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (left == nullptr) return false;
  const Value* right = chain_slot_value(runtime, frame, regs, records[1].a, records[1].b);
  if (right == nullptr) return false;
  NumberOrBoolean result;
  if (plain_binary(records[2].sub, *left, *right, result)) {
    return finish_value(runtime, frame, records, at, 3, result, regs, code);
  }
  frame.stack.push_back(*left);
  frame.stack.push_back(*right);
  regs.left -= 1;
  regs.ip = at + 2;
  return true;
}

// LoadSlot, then a Binary of the value below it and the loaded one, then the value tail.
[[gnu::always_inline]] inline bool load_slot_binary(Runtime& runtime, Frame& frame,
                                                    const DecodedInstruction* records,
                                                    std::uint64_t at, LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (stack.empty() || !run_fits(regs, r, 2)) return false;
  const Value* right = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (right == nullptr) return false;
  NumberOrBoolean result;
  if (!plain_binary(records[1].sub, stack.back(), *right, result)) return false;
  stack.pop_back();
  return finish_value(runtime, frame, records, at, 2, result, regs, code);
}

// PushNumber, then a Binary of the value below it and the number, then the value tail.
[[gnu::always_inline]] inline bool push_number_binary(Runtime& runtime, Frame& frame,
                                                      const DecodedInstruction* records,
                                                      std::uint64_t at, LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (stack.empty() || !run_fits(regs, r, 2)) return false;
  NumberOrBoolean result;
  if (!plain_binary(records[1].sub, stack.back(), NumberOrBoolean::of_number(r.number), result)) {
    return false;
  }
  stack.pop_back();
  return finish_value(runtime, frame, records, at, 2, result, regs, code);
}

// A Binary of the two top values, then its tail (the decoder fuses it only where a tail follows).
[[gnu::always_inline]] inline bool binary_then(Runtime& runtime, Frame& frame,
                                               const DecodedInstruction* records, std::uint64_t at,
                                               LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  if (size < 2 || !run_fits(regs, r, 1)) return false;
  NumberOrBoolean result;
  if (!plain_binary(r.sub, stack[size - 2], stack[size - 1], result)) return false;
  stack.pop_back();
  stack.pop_back();
  return finish_value(runtime, frame, records, at, 1, result, regs, code);
}

// The record of the object a LoadSlotGetPropStatic record's binding holds when the site's
// records may answer reads of it (cached_read_receiver); null, having changed nothing, for a
// binding the loop does not read directly and for every other value.
[[gnu::always_inline]] inline runtime::HeapObject* loaded_receiver(Runtime& runtime,
                                                                   const Frame& frame,
                                                                   LoopRegisters& regs,
                                                                   const DecodedInstruction& r) {
  const Value* binding = chain_slot_value(runtime, frame, regs, r.a, r.b);
  return binding != nullptr ? cached_read_receiver(runtime, *binding) : nullptr;
}

// The member that the LoadSlotGetPropStatic at `site` reads from the object when the site's
// records answer it (cached_static_read_of), counted as the instruction counts it; null, having
// changed nothing, otherwise (the instruction alone then takes it). The pointer holds until the
// next allocation: neither another read nor a number operator moves the storage it points into.
[[gnu::always_inline]] inline const Value* loaded_member(Runtime& runtime,
                                                         runtime::HeapObject& object,
                                                         const CodeInView& code,
                                                         std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::LoadSlotGetPropStatic>();
  if (i == nullptr) return nullptr;
  const Value* member =
      cached_static_read_of(runtime, object, i->name, runtime::CodeSite{code.function_id, site});
  if (member != nullptr) count_static_read(runtime);
  return member;
}

// LoadSlotGetPropStatic, then a Binary of the value below it and the member, then the value
// tail. When the Binary is not the plain case the member is pushed (the read is complete) and
// the Binary goes on alone.
[[gnu::always_inline]] inline bool get_prop_static_binary(Runtime& runtime, Frame& frame,
                                                          const DecodedInstruction* records,
                                                          std::uint64_t at, LoopRegisters& regs,
                                                          const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (stack.empty() || !run_fits(regs, r, 2)) return false;
  runtime::HeapObject* object = loaded_receiver(runtime, frame, regs, r);
  if (object == nullptr) return false;
  const Value* member = loaded_member(runtime, *object, code, at);
  if (member == nullptr) return false;
  NumberOrBoolean result;
  if (!plain_binary(records[1].sub, stack.back(), *member, result)) {
    stack.push_back(*member);
    regs.ip = at + 1;
    return true;
  }
  stack.pop_back();
  return finish_value(runtime, frame, records, at, 2, result, regs, code);
}

// Two LoadSlotGetPropStatic, then a Binary of the two members, then the value tail. A second
// read of the binding the first read from takes the record the first found (nothing in between
// writes a binding or makes a record). A second read that is not the plain case goes on alone
// after the first member is pushed; a Binary that is not goes on alone after both are.
[[gnu::always_inline]] inline bool get_prop_static_pair_binary(Runtime& runtime, Frame& frame,
                                                               const DecodedInstruction* records,
                                                               std::uint64_t at,
                                                               LoopRegisters& regs,
                                                               const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (!run_fits(regs, r, 3)) return false;
  runtime::HeapObject* object = loaded_receiver(runtime, frame, regs, r);
  if (object == nullptr) return false;
  const Value* left = loaded_member(runtime, *object, code, at);
  if (left == nullptr) return false;
  const DecodedInstruction& second = records[1];
  runtime::HeapObject* other = second.a == r.a && second.b == r.b
                                   ? object
                                   : loaded_receiver(runtime, frame, regs, second);
  const Value* right = other != nullptr ? loaded_member(runtime, *other, code, at + 1) : nullptr;
  if (right == nullptr) {
    stack.push_back(*left);
    regs.ip = at + 1;
    return true;
  }
  NumberOrBoolean result;
  if (!plain_binary(records[2].sub, *left, *right, result)) {
    stack.push_back(*left);
    stack.push_back(*right);
    regs.left -= 1;
    regs.ip = at + 2;
    return true;
  }
  return finish_value(runtime, frame, records, at, 3, result, regs, code);
}

// LoadSlot, LoadSlotGetPropStatic, then a Binary of the loaded value and the member, then the
// value tail. A read that is not the plain case has changed nothing: the LoadSlot goes on
// alone. When the Binary is not the plain case both values are pushed and it goes on alone.
[[gnu::always_inline]] inline bool load_slot_get_prop_static_binary(
    Runtime& runtime, Frame& frame, const DecodedInstruction* records, std::uint64_t at,
    LoopRegisters& regs, const CodeInView& code) {
  const DecodedInstruction& r = records[0];
  if (!run_fits(regs, r, 3)) return false;
  const Value* left = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (left == nullptr) return false;
  runtime::HeapObject* object = loaded_receiver(runtime, frame, regs, records[1]);
  if (object == nullptr) return false;
  const Value* right = loaded_member(runtime, *object, code, at + 1);
  if (right == nullptr) return false;
  NumberOrBoolean result;
  if (!plain_binary(records[2].sub, *left, *right, result)) {
    frame.stack.push_back(*left);
    frame.stack.push_back(*right);
    regs.left -= 1;
    regs.ip = at + 2;
    return true;
  }
  return finish_value(runtime, frame, records, at, 3, result, regs, code);
}

// Where a fused run kept out of line left the loop: `ip` 0 when it was not taken (nothing
// changed), else the next instruction and the instructions it charged after its first.
struct RunOutOfLine {
  std::uint64_t ip;
  std::uint64_t charged;
};

// The fused runs of property reads, out of line: their reads are long enough that a call costs
// little beside them, and the loop's registers stay as they are for the other instructions.
// They get the loop's units left, chain and trigger rather than the registers themselves, so
// that the registers never leave run_fast_paths' locals.
[[gnu::noinline, gnu::flatten]] RunOutOfLine property_run(Runtime& runtime, Frame& frame,
                                            const DecodedInstruction* records, std::uint64_t at,
                                            const CodeInView& code, std::uint64_t left,
                                            runtime::EnvChain* chain,
                                            runtime::GcTrigger* trigger) {
  LoopRegisters regs{at + 1, left, 0, 0, trigger};
  regs.chain = chain;
  bool taken = false;
  switch (records[0].op) {
    case DecodedOp::GetPropStaticBinary:
      taken = get_prop_static_binary(runtime, frame, records, at, regs, code);
      break;
    case DecodedOp::GetPropStaticPairBinary:
      taken = get_prop_static_pair_binary(runtime, frame, records, at, regs, code);
      break;
    case DecodedOp::LoadSlotGetPropStaticBinary:
      taken = load_slot_get_prop_static_binary(runtime, frame, records, at, regs, code);
      break;
    default:
      break;
  }
  if (!taken) return RunOutOfLine{0, 0};
  return RunOutOfLine{regs.ip, left - regs.left};
}

// A run property_run carried out, taken up by the loop's registers.
[[gnu::always_inline]] inline bool take_run(const RunOutOfLine& run, LoopRegisters& regs) {
  if (run.ip == 0) return false;
  regs.ip = run.ip;
  regs.left -= run.charged;
  return true;
}

// JumpIfFalse, then the Pop that follows it or (when the jump is taken) the Pop at its target.
[[gnu::always_inline]] inline bool jump_if_false_pop(Frame& frame,
                                                     const DecodedInstruction* records,
                                                     std::uint64_t at, LoopRegisters& regs) {
  const DecodedInstruction& r = records[0];
  OperandStack& stack = frame.stack;
  if (stack.empty() || !regs.fits(1)) return false;
  if (is_truthy(stack.back())) {
    regs.ip = at + 2;
  } else if (r.flag != 0) {
    regs.ip = r.b + 1;
  } else {
    return false;
  }
  stack.pop_back();
  regs.left -= 1;
  return true;
}

// `binding++` or `binding--` as a statement (LoadSlot, Dup, Update, StoreSlotDiscard of that
// binding, Pop), and the Jump after it when the decoder found one: the value is read, stepped
// and stored back into the same cell, the stack as before. Only a plain store of a number into
// a number.
[[gnu::always_inline]] inline bool step_slot(Runtime& runtime, Frame& frame,
                                             const DecodedInstruction* records, std::uint64_t at,
                                             LoopRegisters& regs) {
  const DecodedInstruction& r = records[0];
  const bool then_jump = (r.flag & bytecode::kTailJump) != 0;
  const std::uint64_t length = then_jump ? 6 : 5;
  if (!regs.fits(length - 1)) return false;
  const runtime::DirectSlot direct =
      runtime::find_chain_slot(runtime, *regs.chain, frame.env, r.a, r.b);
  runtime::Cell* cell = direct.cell;
  if (cell == nullptr || !cell->initialized || !cell->value.is_number() || !cell->is_mutable ||
      direct.env == runtime.globals) {
    return false;
  }
  const bool increment =
      static_cast<bytecode::UpdateOperator>(records[2].sub) == bytecode::UpdateOperator::Increment;
  cell->value = Value::number(cell->value.as_number() + (increment ? 1.0 : -1.0));
  regs.left -= length - 1;
  // The Jump's target is within the records (see decode_code).
  regs.ip = then_jump ? records[5].b : at + 5;
  return true;
}

// LoadSlot, then a LoadSlot or a PushNumber: both values pushed. When the second read is not
// the plain case the first value is pushed and the second LoadSlot goes on alone.
[[gnu::always_inline]] inline bool load_slot_push(Runtime& runtime, Frame& frame,
                                                  const DecodedInstruction* records,
                                                  std::uint64_t at, LoopRegisters& regs) {
  const DecodedInstruction& r = records[0];
  if (!regs.fits(1)) return false;
  const Value* first = chain_slot_value(runtime, frame, regs, r.a, r.b);
  if (first == nullptr) return false;
  const DecodedInstruction& next = records[1];
  OperandStack& stack = frame.stack;
  // The values stay in their cells while the stack grows.
  if (next.base == Opcode::PushNumber) {
    stack.push_back(*first);
    stack.push_back(Value::number(next.number));
  } else {
    const Value* second = chain_slot_value(runtime, frame, regs, next.a, next.b);
    stack.push_back(*first);
    if (second == nullptr) {
      regs.ip = at + 1;
      return true;
    }
    stack.push_back(*second);
  }
  regs.left -= 1;
  regs.ip = at + 2;
  return true;
}

// ---- The plain cases of single instructions, each completing what the Executor does ----
//
// Each answers false, having changed nothing, when the instruction must take the general path.

// A plain store of the top value into a binding cell (see plain_cell_store).
[[gnu::always_inline]] inline bool store_slot(Runtime& runtime, Frame& frame, LoopRegisters& regs,
                                              const DecodedInstruction& r, bool keep) {
  OperandStack& stack = frame.stack;
  if (stack.empty() || !plain_cell_store(runtime, frame, *regs.chain, r, stack.back(), keep)) {
    return false;
  }
  if (!keep) stack.pop_back();
  return true;
}

// A string's "length" read from a binding (the Executor's read of a loaded string, counted the
// same way); its other names take the general path.
[[gnu::always_inline]] inline bool load_string_length(Runtime& runtime, OperandStack& stack,
                                                      const Value& string, std::string_view name) {
  if (name.size() != 6 || name != "length") return false;
  count_static_read(runtime);
  stack.push_back(Value::number(static_cast<double>(string.as_engine_string().char_count())));
  return true;
}

[[gnu::always_inline]] inline bool push_string(OperandStack& stack, const CodeInView& code,
                                               std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::PushString>();
  if (i == nullptr) return false;
  // A one-character ASCII literal (a separator) is the shared value of its character.
  if (i->value.size() == 1 && static_cast<unsigned char>(i->value[0]) < 0x80) {
    stack.push_back(ascii_character_value(static_cast<unsigned char>(i->value[0])));
    return true;
  }
  stack.push_back(Value::string(i->value));
  return true;
}

// The operators on a number, `!` and `void` in place; the others (none of which allocates a
// heap record) through apply_unary_operator, whose failures the general path words.
[[gnu::always_inline]] inline bool unary(Runtime& runtime, OperandStack& stack,
                                         const CodeInView& code, std::uint64_t site) {
  if (stack.empty()) return false;
  const auto* i = code.instructions[site].get_if<ins::Unary>();
  if (i == nullptr) return false;
  Value& top = stack.back();
  switch (i->op) {
    case frontend::UnaryOperator::Minus:
      if (!top.is_number()) break;
      top = Value::number(-top.as_number());
      return true;
    case frontend::UnaryOperator::Plus:
      if (!top.is_number()) break;
      return true;
    case frontend::UnaryOperator::Not:
      top = Value::boolean(!is_truthy(top));
      return true;
    case frontend::UnaryOperator::Void:
      top = Value::undefined();
      return true;
    default:
      break;
  }
  auto result = apply_unary_operator(runtime, i->op, top);
  if (!result) return false;
  top = std::move(*result);
  return true;
}

[[gnu::always_inline]] inline bool enter_finally(Frame& frame, const CodeInView& code,
                                                 std::uint64_t site) {
  if (frame.pending_completions.empty()) return false;
  const auto* i = code.instructions[site].get_if<ins::EnterFinally>();
  if (i == nullptr) return false;
  frame.active_finally.push_back(
      runtime::ActiveFinallyState{frame.pending_completions.size() - 1, i->exit});
  return true;
}

// After a jump out of blocks (a throw to a handler, a finally completion) the running
// environment is most often one the chain holds further up: the chain drops the levels below it
// instead of starting over. Where it is not held, the chain starts over at it.
[[gnu::always_inline]] inline void follow_out_of_blocks(runtime::EnvChain& chain,
                                                        runtime::EnvKey env) {
  while (!(chain.current == env) && chain.resolved >= 2) chain.pop(chain.current, chain.key_at(1));
  chain.follow(env);
}

// A finished finally block's completion that ends in this frame (continue_pending_in_frame);
// a return that leaves the frame goes to run_continue_pending, a throw that leaves it to the
// general path.
[[gnu::always_inline]] inline bool continue_pending(Frame& frame, LoopRegisters& regs) {
  const std::optional<std::uint64_t> next = continue_pending_in_frame(frame);
  if (!next) return false;
  follow_out_of_blocks(*regs.chain, frame.env);
  regs.go_to(*next);
  return true;
}

[[gnu::always_inline]] inline bool push_pending_jump(Frame& frame, const CodeInView& code,
                                                     std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::PushPendingJump>();
  if (i == nullptr) return false;
  runtime::CompletionRecord completion =
      runtime::JumpCompletion{i->target, i->target_handler_depth, i->target_scope_depth};
  return record_pending_completion(frame, site, completion);
}

// PushPendingReturn and PushPendingThrow: the popped value as the completion.
template <class Completion>
[[gnu::always_inline]] inline bool push_pending_value(Frame& frame, std::uint64_t site) {
  OperandStack& stack = frame.stack;
  if (stack.empty()) return false;
  runtime::CompletionRecord completion = Completion{std::move(stack.back())};
  if (!record_pending_completion(frame, site, completion)) {
    stack.back() = std::move(std::get<Completion>(completion).value);
    return false;
  }
  stack.pop_back();
  return true;
}

// A throw that this frame's handlers or running finally block take; one that leaves the frame
// (and needs a traceback) goes general with the value back in place.
[[gnu::always_inline]] inline bool throw_in_frame(Frame& frame, LoopRegisters& regs) {
  OperandStack& stack = frame.stack;
  if (stack.empty()) return false;
  Value value = std::move(stack.back());
  stack.pop_back();
  if (const std::optional<std::uint64_t> next = throw_within_frame(frame, value)) {
    follow_out_of_blocks(*regs.chain, frame.env);
    regs.go_to(*next);
    return true;
  }
  stack.push_back(std::move(value));
  return false;
}

[[gnu::always_inline]] inline bool begin_catch(Frame& frame) {
  if (!frame.pending_exception) return false;
  frame.stack.push_back(std::move(*frame.pending_exception));
  frame.pending_exception.reset();
  return true;
}

// PushEnv: a fresh environment under the frame's, made as allocate_environment makes it.
[[gnu::always_inline]] inline bool push_env(Runtime& runtime, Frame& frame, LoopRegisters& regs) {
  if (regs.trigger->fires(runtime)) return false;
  runtime::EnvKey fresh;
  runtime::Environment* made = runtime::try_allocate_environment(runtime, frame.env, fresh);
  if (made == nullptr) return false;
  frame.scope_stack.push_back(frame.env);
  frame.env = fresh;
  regs.chain->push(fresh, made);
  return true;
}

// DeclareName: the binding borrows the instruction's name, as on the general path.
[[gnu::always_inline]] inline bool declare_name(Runtime& runtime, Frame& frame, LoopRegisters& regs,
                                                const CodeInView& code, std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::DeclareName>();
  if (i == nullptr || regs.trigger->fires(runtime)) return false;
  runtime::Environment* env = regs.chain->at(runtime, frame.env, 0);
  return env != nullptr &&
         runtime::try_declare_program_binding(runtime, *env, i->name, i->mutable_);
}

// PopEnv: back to the environment the block was entered from.
[[gnu::always_inline]] inline bool pop_env(Frame& frame, LoopRegisters& regs) {
  if (frame.scope_stack.empty()) return false;
  regs.chain->pop_running(frame.scope_stack.back());
  frame.env = frame.scope_stack.back();
  frame.scope_stack.pop_back();
  return true;
}

// DeclareName, a PushNumber, PushUndefined or LoadSlot, then the InitializePattern of the
// declared name (the decoder checked that it binds that name alone): the value goes straight
// into the binding's cell, which the declaration answers. The collection trigger, evaluated
// before the declaration and again before the initialization, is evaluated once for both: it
// cannot fire at the second when it would not fire once the declaration's cell and entry are
// added (the most the declaration adds). `kTriggerChecked`: the caller evaluated it so for this
// run already. When the value is not the plain case the declaration is completed alone and the
// value's instruction goes on; when the initialization is not, the value is pushed and the
// InitializePattern goes on alone. Outside the globals environment only (its bindings are
// mirrored on the global object).
template <bool kTriggerChecked>
[[gnu::always_inline]] inline bool declare_name_initialize(Runtime& runtime, Frame& frame,
                                                           const DecodedInstruction* records,
                                                           std::uint64_t at, LoopRegisters& regs,
                                                           const CodeInView& code) {
  if (!regs.fits(2) || frame.env == runtime.globals) return false;
  const auto* i = code.instructions[at].get_if<ins::DeclareName>();
  if (i == nullptr) return false;
  if (!kTriggerChecked &&
      regs.trigger->fires_after(runtime, runtime::declared_binding_bytes(i->name), 1)) {
    return false;
  }
  runtime::Environment* env = regs.chain->at(runtime, frame.env, 0);
  runtime::Cell* cell = nullptr;
  if (env == nullptr ||
      !runtime::try_declare_program_cell(runtime, *env, i->name, i->mutable_, cell)) {
    return false;
  }
  const DecodedInstruction& source = records[1];
  Value value;
  if (source.base == Opcode::PushNumber) {
    value = Value::number(source.number);
  } else if (source.base == Opcode::LoadSlot) {
    const Value* loaded = chain_slot_value(runtime, frame, regs, source.a, source.b);
    if (loaded == nullptr) {
      regs.ip = at + 1;
      return true;
    }
    value = *loaded;
  }
  // What initializing the binding found by its name does with its cell.
  const bool initialized = cell != nullptr && !cell->initialized
                               ? runtime::initialize_cell(runtime, *cell, i->name, value)
                               : runtime::try_initialize_found_cell(runtime, cell, i->name, value);
  if (!initialized) {
    frame.stack.push_back(std::move(value));
    regs.left -= 1;
    regs.ip = at + 2;
    return true;
  }
  regs.left -= 2;
  regs.ip = at + 3;
  return true;
}

// PushEnv, then the DeclareName after it (the whole DeclareNameInitialize when the decoder fused
// one there). The collection trigger is evaluated once, before the environment is made, for the
// evaluations before each record: it cannot fire at them when it would not fire once the
// environment, the declaration's cell and its entry are added. Where it might, the environment
// is made alone; where the declaration is not the plain case, it goes on alone after it.
[[gnu::always_inline]] inline bool push_env_declare(Runtime& runtime, Frame& frame,
                                                    const DecodedInstruction* records,
                                                    std::uint64_t at, LoopRegisters& regs,
                                                    const CodeInView& code) {
  if (!regs.fits(1)) return false;
  const auto* i = code.instructions[at + 1].get_if<ins::DeclareName>();
  if (i == nullptr || regs.trigger->fires_after(runtime,
                                                runtime::kEnvironmentRecordBytes +
                                                    runtime::declared_binding_bytes(i->name),
                                                2)) {
    return false;
  }
  runtime::EnvKey fresh;
  runtime::Environment* made = runtime::try_allocate_environment(runtime, frame.env, fresh);
  if (made == nullptr) return false;
  frame.scope_stack.push_back(frame.env);
  frame.env = fresh;
  regs.chain->push(fresh, made);
  // The declaration, charged here; given back when it goes on alone.
  regs.left -= 1;
  regs.ip = at + 2;
  if (records[1].op == DecodedOp::DeclareNameInitialize) {
    if (declare_name_initialize<true>(runtime, frame, records + 1, at + 1, regs, code)) return true;
  } else if (runtime::try_declare_program_binding(runtime, *made, i->name, i->mutable_)) {
    return true;
  }
  regs.left += 1;
  regs.ip = at + 1;
  return true;
}

// PopEnv, then the StepSlot after it, which goes on alone when it is not the plain case.
[[gnu::always_inline]] inline bool pop_env_step_slot(Runtime& runtime, Frame& frame,
                                                     const DecodedInstruction* records,
                                                     std::uint64_t at, LoopRegisters& regs) {
  if (!pop_env(frame, regs)) return false;
  if (regs.fits(1)) {
    // The StepSlot's first instruction, charged here; given back when it goes on alone.
    regs.left -= 1;
    if (step_slot(runtime, frame, records + 1, at + 1, regs)) return true;
    regs.left += 1;
  }
  regs.ip = at + 1;
  return true;
}

// InitializePattern of a lone name: the value on top of the stack moves into the binding's cell.
[[gnu::always_inline]] inline bool initialize_pattern(Runtime& runtime, Frame& frame,
                                                      LoopRegisters& regs, const CodeInView& code,
                                                      std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::InitializePattern>();
  if (i == nullptr || frame.stack.empty()) return false;
  const auto* identifier = std::get_if<frontend::Pattern::Identifier>(&i->pattern.node);
  if (identifier == nullptr || frame.env == runtime.globals || regs.trigger->fires(runtime)) {
    return false;
  }
  runtime::Environment* env = regs.chain->at(runtime, frame.env, 0);
  if (env == nullptr || !runtime::try_initialize_latest_binding(runtime, *env, identifier->name,
                                                                frame.stack.back())) {
    return false;
  }
  frame.stack.pop_back();
  return true;
}

// LoadName answered by a binding found through the site's hint; false, having changed nothing,
// where load_name fails (the general path words the failure).
[[gnu::always_inline]] inline bool load_name_at_site(Runtime& runtime, Frame& frame,
                                                     const CodeInView& code, std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::LoadName>();
  if (i == nullptr) return false;
  const Value* value = runtime::find_name_value_at_site(runtime, frame.env, i->name,
                                                        runtime::CodeSite{code.function_id, site});
  if (value == nullptr) return false;
  frame.stack.push_back(*value);
  return true;
}

// The allocating instructions below are completed here only when neither a collection nor a
// failure can come of them: the collection trigger does not fire before them (the general path
// would collect first) and the new record fits the limits without a collection. In every other
// case they go to the general path having changed nothing.

// The new records below are sized by the formulas of array_bytes and object_bytes as they are
// built, checked against the limits once, and made in their table slots: the same records,
// charges, totals and counts as allocate_array and allocate_object give them.

// Inserts an array of the elements, whose record (without properties) is `bytes`.
[[gnu::always_inline]] inline runtime::ArrayKey insert_fitting_array(
    Runtime& runtime, std::vector<runtime::MaybeValue>&& elements, std::uint64_t bytes) {
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.array_allocations, 1);
  runtime::add_allocations_to_totals(runtime, bytes, 1);
  const auto [key, array] = runtime.arrays.emplace_record();
  array->elements = std::move(elements);
  array->accounted_bytes = bytes;
  return key;
}

// Inserts an ordinary object of the properties, whose record is `bytes`.
[[gnu::always_inline]] inline runtime::ObjectKey insert_fitting_object(
    Runtime& runtime, runtime::PlainProperties&& properties, std::uint64_t bytes) {
  if (runtime.profiling_enabled) runtime::saturating_add(runtime.metrics.object_allocations, 1);
  runtime::add_allocations_to_totals(runtime, bytes, 1);
  const auto [key, object] = runtime.objects.emplace_record();
  std::get<runtime::PlainProperties>(object->properties) = std::move(properties);
  object->accounted_bytes = bytes;
  return key;
}

// The bytes of an array record holding the values (array_bytes, no properties).
[[gnu::always_inline]] inline std::uint64_t array_record_bytes(const Value* values,
                                                               std::size_t count) {
  std::uint64_t bytes = runtime::kArrayRecordBytes;
  for (std::size_t k = 0; k < count; ++k) {
    bytes += runtime::kArrayElementBytes + runtime::counted_value_bytes(values[k]);
  }
  return bytes;
}

// MakeArray: the array is made of the top values of the stack, moved into it.
[[gnu::noinline]] bool make_array_from_stack(Runtime& runtime, Frame& frame,
                                             runtime::GcTrigger& trigger, const CodeInView& code,
                                             std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::MakeArray>();
  OperandStack& stack = frame.stack;
  if (i == nullptr || i->count > stack.size() || trigger.fires(runtime)) return false;
  const std::size_t count = static_cast<std::size_t>(i->count);
  const std::size_t first = stack.size() - count;
  const std::uint64_t bytes = array_record_bytes(stack.data() + first, count);
  if (!runtime::fits_without_collection(runtime, bytes, 1)) return false;
  // One allocation, the values moved in order.
  Value* values = stack.data() + first;
  std::vector<runtime::MaybeValue> elements(std::make_move_iterator(values),
                                            std::make_move_iterator(values + count));
  stack.resize(first);
  stack.push_back(Value::array(insert_fitting_array(runtime, std::move(elements), bytes)));
  return true;
}

// PatternArrayRest of a live array: the elements from the pattern's start on, holes read as
// undefined.
[[gnu::noinline]] bool pattern_array_rest_in_place(Runtime& runtime, Frame& frame,
                                                   runtime::GcTrigger& trigger,
                                                   const CodeInView& code, std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::PatternArrayRest>();
  OperandStack& stack = frame.stack;
  if (i == nullptr || stack.empty() || !stack.back().is_array()) return false;
  const runtime::ArrayObject* source = runtime.arrays.get(stack.back().as_array());
  if (source == nullptr || trigger.fires(runtime)) return false;
  const std::vector<runtime::MaybeValue>& from = source->elements;
  const std::size_t start =
      i->start < from.size() ? static_cast<std::size_t>(i->start) : from.size();
  std::uint64_t bytes = runtime::kArrayRecordBytes;
  for (std::size_t at = start; at < from.size(); ++at) {
    bytes += runtime::kArrayElementBytes + runtime::estimate_value_bytes(from[at]);
  }
  if (!runtime::fits_without_collection(runtime, bytes, 1)) return false;
  std::vector<runtime::MaybeValue> elements;
  elements.reserve(from.size() - start);
  for (std::size_t at = start; at < from.size(); ++at) {
    elements.emplace_back(from[at].value_or_undefined());
  }
  // The source leaves the stack before the new record is made: its elements were copied.
  stack.back() = Value::array(insert_fitting_array(runtime, std::move(elements), bytes));
  return true;
}

// MakeObject: an ordinary object of the literal's keys and the top values of the stack, moved
// into it. A literal that names a key twice goes to the general path (which keeps the first
// position and the last value).
[[gnu::noinline]] bool make_object_from_stack(Runtime& runtime, Frame& frame,
                                              runtime::GcTrigger& trigger, const CodeInView& code,
                                              std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::MakeObject>();
  OperandStack& stack = frame.stack;
  if (i == nullptr || i->keys.size() > stack.size() || trigger.fires(runtime)) return false;
  const std::size_t count = i->keys.size();
  const std::size_t first = stack.size() - count;
  std::uint64_t bytes = runtime::kObjectRecordBytes;
  runtime::PlainProperties properties;
  properties.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::string name = property_name_text(i->keys[k]);
    if (properties.contains(name)) break;
    bytes +=
        runtime::kPropertyEntryBytes + name.size() + runtime::counted_value_bytes(stack[first + k]);
    properties.append_new(std::move(name), std::move(stack[first + k]));
  }
  if (properties.size() != count || !runtime::fits_without_collection(runtime, bytes, 1)) {
    // Nothing was made: the values go back where they were.
    for (std::size_t k = 0; k < properties.size(); ++k) {
      stack[first + k] = std::move(properties.at(k).second);
    }
    return false;
  }
  stack.resize(first);
  stack.push_back(Value::object(insert_fitting_object(runtime, std::move(properties), bytes)));
  return true;
}

// PatternObjectRest of a value that is not nullish.
[[gnu::noinline]] bool pattern_object_rest_in_place(Runtime& runtime, Frame& frame,
                                                    runtime::GcTrigger& trigger,
                                                    const CodeInView& code, std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::PatternObjectRest>();
  OperandStack& stack = frame.stack;
  if (i == nullptr || stack.empty() || stack.back().is_nullish() || trigger.fires(runtime)) {
    return false;
  }
  runtime::PlainProperties properties = object_rest_properties(runtime, stack.back(), i->excluded);
  std::uint64_t bytes = runtime::kObjectRecordBytes;
  for (const auto& [name, value] : properties) {
    bytes += runtime::kPropertyEntryBytes + name.size() + runtime::counted_value_bytes(value);
  }
  if (!runtime::fits_without_collection(runtime, bytes, 1)) return false;
  stack.back() = Value::object(insert_fitting_object(runtime, std::move(properties), bytes));
  return true;
}

// The property and element writes below are completed here only when they need no collection:
// the collection trigger does not fire before them (the general path would collect first), and
// the write changes no heap total but the record's own charge, which fits the limits.

// SetPropStatic and SetPropStaticDiscard answered by the site's records (cached_static_write).
template <class Instruction>
[[gnu::always_inline]] inline bool set_prop_static(Runtime& runtime, Frame& frame,
                                                   LoopRegisters& regs, const CodeInView& code,
                                                   std::uint64_t site) {
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  const auto* i = code.instructions[site].get_if<Instruction>();
  if (i == nullptr || size < 2 || regs.trigger->fires(runtime)) return false;
  const runtime::CodeSite at{code.function_id, site};
  if constexpr (std::is_same_v<Instruction, ins::SetPropStatic>) {
    // The value stays as the result.
    Value stored = stack[size - 1];
    if (!cached_static_write(runtime, stack[size - 2], i->name, stored, at)) return false;
    stack[size - 2] = std::move(stack[size - 1]);
  } else {
    if (!cached_static_write(runtime, stack[size - 2], i->name, stack[size - 1], at)) return false;
    stack.pop_back();
  }
  stack.pop_back();
  return true;
}

// SetPropComputed and SetPropComputedDiscard of an array element at a number index
// (try_set_array_element_in_place); `keep` leaves the value as the result.
[[gnu::always_inline]] inline bool set_element(Runtime& runtime, Frame& frame, LoopRegisters& regs,
                                               bool keep) {
  OperandStack& stack = frame.stack;
  const std::size_t size = stack.size();
  if (size < 3 || regs.trigger->fires(runtime)) return false;
  Value& value = stack[size - 1];
  if (value.is_closure()) return false;
  const std::optional<std::uint64_t> index = array_element_index(stack[size - 3], stack[size - 2]);
  if (!index) return false;
  runtime::ArrayObject* array = runtime.arrays.get(stack[size - 3].as_array());
  if (array == nullptr) return false;
  if (keep) {
    Value stored = value;
    if (!try_set_array_element_in_place(runtime, *array, *index, stored)) return false;
    stack[size - 3] = std::move(value);
  } else {
    if (!try_set_array_element_in_place(runtime, *array, *index, value)) return false;
    stack.pop_back();
  }
  stack.pop_back();
  stack.pop_back();
  return true;
}

// Whether cached_member_read may answer a read of the value: the kinds it looks at.
[[gnu::always_inline]] inline bool may_have_cached_member(const Value& value) {
  const runtime::ValueTag tag = value.tag();
  return tag == runtime::ValueTag::Object || tag == runtime::ValueTag::Array ||
         tag == runtime::ValueTag::Map || tag == runtime::ValueTag::Set;
}

// LoadSlotDupGetPropStatic (a method read: the receiver, then its member) answered by the
// site's records, counted as the Executor counts it.
[[gnu::always_inline]] inline bool load_slot_dup_get_prop_static(Runtime& runtime, Frame& frame,
                                                                 LoopRegisters& regs,
                                                                 const CodeInView& code,
                                                                 std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::LoadSlotDupGetPropStatic>();
  if (i == nullptr) return false;
  const Value* object = chain_slot_value(runtime, frame, regs, i->depth, i->slot);
  if (object == nullptr || !may_have_cached_member(*object)) return false;
  OperandStack& stack = frame.stack;
  if (!put_cached_member(runtime, *object, i->name, runtime::CodeSite{code.function_id, site},
                         [&stack, object](auto&& member) {
                           stack.push_back(*object);
                           stack.push_back(std::forward<decltype(member)>(member));
                         })) {
    return false;
  }
  count_static_read(runtime);
  return true;
}

// DupGetPropStatic: the member of the value on top, pushed above it.
[[gnu::always_inline]] inline bool dup_get_prop_static(Runtime& runtime, Frame& frame,
                                                       const CodeInView& code, std::uint64_t site) {
  OperandStack& stack = frame.stack;
  const auto* i = code.instructions[site].get_if<ins::DupGetPropStatic>();
  if (i == nullptr || stack.empty() || !may_have_cached_member(stack.back())) return false;
  if (!put_cached_member(
          runtime, stack.back(), i->name, runtime::CodeSite{code.function_id, site},
          [&stack](auto&& member) { stack.push_back(std::forward<decltype(member)>(member)); })) {
    return false;
  }
  count_static_read(runtime);
  return true;
}

// A Call with one argument of Map.prototype.get or has or Set.prototype.has on a receiver of
// its kind, or of Array.prototype.push on an array (try_push_array_element_in_place): the
// builtin's work done in place, after the collection trigger, with the call site noted and the
// call counted as call_value and the builtin do. Every other call, and one whose work fails or
// would need a collection, goes to the general path having changed nothing.
[[gnu::noinline]] bool call_builtin_in_place(Runtime& runtime, Frame& frame,
                                             runtime::GcTrigger& trigger, std::uint64_t next_ip,
                                             const CodeInView& code, std::uint64_t site) {
  using Id = runtime::BuiltinFunctionId;
  const auto* i = code.instructions[site].get_if<ins::Call>();
  OperandStack& stack = frame.stack;
  // [receiver, callee, argument]
  if (i == nullptr || !i->with_this || i->argc != 1 || stack.size() < 3) return false;
  const std::size_t size = stack.size();
  const Value& callee = stack[size - 2];
  if (!callee.is_builtin() || !builtin_dispatcher_installed()) return false;
  const Id method = callee.builtin_id();
  std::optional<Value> result;
  if (method == Id::ArrayPush) {
    const Value& receiver = stack[size - 3];
    if (!receiver.is_array()) return false;
    runtime::ArrayObject* array = runtime.arrays.get(receiver.as_array());
    if (array == nullptr || trigger.fires(runtime) ||
        !try_push_array_element_in_place(runtime, *array, stack[size - 1])) {
      return false;
    }
    result = Value::number(static_cast<double>(array->elements.size()));
  } else if (method == Id::MapGet || method == Id::MapHas || method == Id::SetHas) {
    if (trigger.fires(runtime)) return false;
    result = collection_read(runtime, method, stack[size - 3], stack[size - 1]);
    if (!result) return false;
  } else {
    return false;
  }
  // The note and the counts name the executing site.
  frame.ip = next_ip;
  runtime::note_collection_site(runtime, callee);
  if (method == Id::MapGet && runtime.profiling_enabled) runtime::count_map_get_call(runtime);
  if (method == Id::SetHas) runtime::count_set_has_call(runtime);
  stack.pop_back();
  stack.pop_back();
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

// Whether the value below the top is one of the builtins call_builtin_in_place takes (the callee
// of a one-argument call). Other calls go on to run_call without a further look.
[[gnu::always_inline]] inline bool builtin_callee_on_top(const OperandStack& stack) {
  using Id = runtime::BuiltinFunctionId;
  if (stack.size() < 3 || !stack[stack.size() - 2].is_builtin()) return false;
  const Id method = stack[stack.size() - 2].builtin_id();
  return method == Id::ArrayPush || method == Id::MapGet || method == Id::MapHas ||
         method == Id::SetHas;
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

// The instructions the loop completes itself when their operands are the plain case: constants,
// block environments and declarations, string literals, slot loads and stores whose cell is reached
// directly, number arithmetic and comparisons, unary operators, array element reads, jumps, stack
// shuffles, exception handlers, and the finally completions and throws that stay in the frame.
// Returns false, having changed nothing, when the instruction must go to the general path (every
// other case, and every case that fails, so that errors, their texts and spans come from one
// place). Every case here is listed in kFastPathOpcodes or kTriggeredFastPathOpcodes.
// MakeClosure of an arrow function: the closure record alone (an arrow has no prototype
// object), made with the name, receiver, size and totals allocate_closure gives it. The record
// is built in its slot once its size is known to fit: no closure is made to be moved.
// The receiver is found through the loop's chain, which holds the levels a walk by key would
// look up.
[[gnu::noinline]] bool make_arrow_closure(Runtime& runtime, Frame& frame,
                                          runtime::GcTrigger& trigger, runtime::EnvChain& chain,
                                          const CodeInView& code, std::uint64_t site) {
  const auto* i = code.instructions[site].get_if<ins::MakeClosure>();
  if (i == nullptr || !runtime.program || i->function_id >= runtime.program->functions.size()) {
    return false;
  }
  const bytecode::FunctionPrototype& function = runtime.program->functions[i->function_id];
  if (!function.is_arrow || trigger.fires(runtime)) return false;
  Value captured_this = runtime::load_closure_this(runtime, chain, frame.env);
  const std::uint64_t size = runtime::new_closure_bytes(function.name, captured_this);
  if (!runtime::fits_without_collection(runtime, size, 1)) return false;
  runtime::add_allocations_to_totals(runtime, size, 1);
  const runtime::ClosureKey key = runtime.closures.emplace(
      i->function_id, frame.env, function.name, std::move(captured_this), size);
  frame.stack.push_back(Value::closure(key));
  return true;
}

[[gnu::always_inline]] inline bool run_plain(Runtime& runtime, Frame& frame,
                                             const DecodedInstruction& r, DecodedOp op,
                                             LoopRegisters& regs, const CodeInView& code,
                                             std::uint64_t site) {
  switch (op) {
    case DecodedOp::PushUndefined:
      frame.stack.emplace_back();
      return true;
    case DecodedOp::PushNull:
      frame.stack.push_back(Value::null());
      return true;
    case DecodedOp::PushBool:
      frame.stack.push_back(Value::boolean(r.flag != 0));
      return true;
    case DecodedOp::PushNumber:
      frame.stack.push_back(Value::number(r.number));
      return true;
    case DecodedOp::LoadSlot: {
      const Value* value = chain_slot_value(runtime, frame, regs, r.a, r.b);
      if (value == nullptr) return false;
      frame.stack.push_back(*value);
      return true;
    }
    case DecodedOp::LoadSlotLoadSlotGetPropComputed: {
      // An array element at a number index, both operands read straight from their cells.
      const Value* key = chain_slot_value(runtime, frame, regs, r.a & 0xFFFFu, r.b >> 32);
      if (key == nullptr) return false;
      const Value* object = chain_slot_value(runtime, frame, regs, r.a >> 16, r.b & 0xFFFFFFFFu);
      if (object == nullptr) return false;
      if (object->is_array()) {
        // The element is copied from the array straight onto the stack.
        const std::optional<std::uint64_t> index = array_element_index(*object, *key);
        if (!index) return false;
        const runtime::ArrayObject* array = runtime.arrays.get(object->as_array());
        if (array == nullptr) return false;
        count_computed_read(runtime);
        if (const Value* element = array_element_at(*array, *index)) {
          frame.stack.push_back(*element);
        } else {
          frame.stack.emplace_back();
        }
        return true;
      }
      auto element = array_index_fast_read(runtime, *object, *key);
      if (!element) return false;
      count_computed_read(runtime);
      frame.stack.push_back(std::move(*element));
      return true;
    }
    case DecodedOp::GetPropComputed: {
      // [array, number index] -> element.
      const std::size_t size = frame.stack.size();
      if (size < 2) return false;
      if (frame.stack[size - 2].is_array()) {
        // The element is copied from the array over the array's value (a key, which holds no
        // record alive by itself).
        const std::optional<std::uint64_t> index =
            array_element_index(frame.stack[size - 2], frame.stack[size - 1]);
        if (!index) return false;
        const runtime::ArrayObject* array = runtime.arrays.get(frame.stack[size - 2].as_array());
        if (array == nullptr) return false;
        count_computed_read(runtime);
        frame.stack.pop_back();
        if (const Value* element = array_element_at(*array, *index)) {
          frame.stack.back() = *element;
        } else {
          frame.stack.back() = Value::undefined();
        }
        return true;
      }
      auto element = array_index_fast_read(runtime, frame.stack[size - 2], frame.stack[size - 1]);
      if (!element) return false;
      count_computed_read(runtime);
      frame.stack.pop_back();
      frame.stack.back() = std::move(*element);
      return true;
    }
    case DecodedOp::PatternArrayIndex: {
      // [live array] -> element at the pattern's index (undefined past the end), read in
      // place; every other source goes to the general path.
      if (frame.stack.empty() || !frame.stack.back().is_array()) return false;
      const runtime::ArrayObject* array = runtime.arrays.get(frame.stack.back().as_array());
      if (array == nullptr) return false;
      Value element = r.b < array->elements.size() ? array->elements[r.b].value_or_undefined()
                                                   : Value::undefined();
      frame.stack.back() = std::move(element);
      return true;
    }
    case DecodedOp::LoadSlotGetPropStatic: {
      // binding.name answered by the site's records (the Executor's first step, counted the
      // same way); a miss has changed nothing and goes to the general path.
      const Value* object = chain_slot_value(runtime, frame, regs, r.a, r.b);
      if (object == nullptr) return false;
      const auto* i = code.instructions[site].get_if<ins::LoadSlotGetPropStatic>();
      if (i == nullptr) return false;
      if (object->is_string()) return load_string_length(runtime, frame.stack, *object, i->name);
      if (!put_cached_member(runtime, *object, i->name, runtime::CodeSite{code.function_id, site},
                             [&frame](auto&& member) {
                               frame.stack.push_back(std::forward<decltype(member)>(member));
                             })) {
        return false;
      }
      count_static_read(runtime);
      return true;
    }
    case DecodedOp::GetPropStatic: {
      if (frame.stack.empty()) return false;
      const auto* i = code.instructions[site].get_if<ins::GetPropStatic>();
      if (i == nullptr) return false;
      // The member is copied before it replaces the receiver on the stack.
      if (!put_cached_member(runtime, frame.stack.back(), i->name,
                             runtime::CodeSite{code.function_id, site}, [&frame](auto&& member) {
                               Value value = std::forward<decltype(member)>(member);
                               frame.stack.back() = std::move(value);
                             })) {
        return false;
      }
      count_static_read(runtime);
      return true;
    }
    case DecodedOp::StoreSlot:
    case DecodedOp::StoreSlotDiscard:
      return store_slot(runtime, frame, regs, r, op == DecodedOp::StoreSlot);
    case DecodedOp::Binary: {
      const std::size_t size = frame.stack.size();
      if (size < 2) return false;
      NumberOrBoolean result;
      if (frame.stack[size - 2].is_number() && frame.stack[size - 1].is_number()) {
        // Two numbers own no storage: the result is written over the left one by its tag, and
        // the right one goes without a release.
        if (!number_operator(static_cast<frontend::BinaryOperator>(r.sub),
                             frame.stack[size - 2].as_number(), frame.stack[size - 1].as_number(),
                             result)) {
          return false;
        }
        frame.stack.pop_back();
        if (result.is_boolean) {
          frame.stack.back() = Value::boolean(result.boolean);
        } else {
          frame.stack.back() = Value::number(result.number);
        }
        return true;
      }
      if (!plain_binary(r.sub, frame.stack[size - 2], frame.stack[size - 1], result)) {
        // A string followed by a string or a number: concatenated in place (no heap record).
        return static_cast<frontend::BinaryOperator>(r.sub) == frontend::BinaryOperator::Add &&
               concatenate_top_in_place(frame.stack);
      }
      frame.stack[size - 2] = result.to_value();
      frame.stack.pop_back();
      return true;
    }
    case DecodedOp::Update: {
      if (frame.stack.empty() || !frame.stack.back().is_number()) return false;
      const bool increment =
          static_cast<bytecode::UpdateOperator>(r.sub) == bytecode::UpdateOperator::Increment;
      frame.stack.back() = Value::number(frame.stack.back().as_number() + (increment ? 1.0 : -1.0));
      return true;
    }
    case DecodedOp::Pop:
      if (!frame.stack.empty()) frame.stack.pop_back();
      return true;
    case DecodedOp::Dup:
      if (frame.stack.empty()) return false;
      frame.stack.push_back(Value(frame.stack.back()));
      return true;
    case DecodedOp::PushEnv:
      return push_env(runtime, frame, regs);
    case DecodedOp::DeclareName:
      return declare_name(runtime, frame, regs, code, site);
    case DecodedOp::InitializePattern:
      return initialize_pattern(runtime, frame, regs, code, site);
    case DecodedOp::PopEnv:
      return pop_env(frame, regs);
    case DecodedOp::PushHandler: {
      std::optional<std::uint64_t> catch_target;
      std::optional<std::uint64_t> finally_target;
      if (r.flag & bytecode::kHandlerHasCatch) catch_target = r.a;
      if (r.flag & bytecode::kHandlerHasFinally) finally_target = r.b;
      frame.handlers.push_back(runtime::ExceptionHandler{
          catch_target, finally_target, frame.env, frame.scope_stack.size(), frame.stack.size()});
      return true;
    }
    case DecodedOp::PopHandler:
      if (frame.handlers.empty()) return false;
      frame.handlers.pop_back();
      return true;
    case DecodedOp::Jump:
      regs.ip = r.b;  // within the records (see decode_code)
      return true;
    case DecodedOp::JumpIfFalse:
      if (frame.stack.empty()) return false;
      if (!is_truthy(frame.stack.back())) regs.ip = r.b;
      return true;
    case DecodedOp::JumpIfTrue:
      if (frame.stack.empty()) return false;
      if (is_truthy(frame.stack.back())) regs.ip = r.b;
      return true;
    case DecodedOp::PushString:
      return push_string(frame.stack, code, site);
    case DecodedOp::Unary:
      return unary(runtime, frame.stack, code, site);
    case DecodedOp::EnterFinally:
      return enter_finally(frame, code, site);
    case DecodedOp::ContinuePending:
      return continue_pending(frame, regs);
    case DecodedOp::PushPendingJump:
      return push_pending_jump(frame, code, site);
    case DecodedOp::PushPendingReturn:
      return push_pending_value<runtime::ReturnCompletion>(frame, site);
    case DecodedOp::PushPendingThrow:
      return push_pending_value<runtime::ThrowCompletion>(frame, site);
    case DecodedOp::Throw:
      return throw_in_frame(frame, regs);
    case DecodedOp::BeginCatch:
      return begin_catch(frame);
    case DecodedOp::LoadName:
      return load_name_at_site(runtime, frame, code, site);
    case DecodedOp::MakeArray:
      return make_array_from_stack(runtime, frame, *regs.trigger, code, site);
    case DecodedOp::PatternArrayRest:
      return pattern_array_rest_in_place(runtime, frame, *regs.trigger, code, site);
    case DecodedOp::MakeObject:
      return make_object_from_stack(runtime, frame, *regs.trigger, code, site);
    case DecodedOp::PatternObjectRest:
      return pattern_object_rest_in_place(runtime, frame, *regs.trigger, code, site);
    case DecodedOp::IteratorNext:
      return step_array_iterator_in_place(runtime, frame.stack);
    case DecodedOp::SetPropStatic:
      return set_prop_static<ins::SetPropStatic>(runtime, frame, regs, code, site);
    case DecodedOp::SetPropStaticDiscard:
      return set_prop_static<ins::SetPropStaticDiscard>(runtime, frame, regs, code, site);
    case DecodedOp::SetPropComputed:
      return set_element(runtime, frame, regs, true);
    case DecodedOp::SetPropComputedDiscard:
      return set_element(runtime, frame, regs, false);
    case DecodedOp::LoadSlotDupGetPropStatic:
      return load_slot_dup_get_prop_static(runtime, frame, regs, code, site);
    case DecodedOp::DupGetPropStatic:
      return dup_get_prop_static(runtime, frame, code, site);
    case DecodedOp::Call:
      if (math_call_in_place(runtime, frame.stack, r, *regs.trigger)) return true;
      return builtin_callee_on_top(frame.stack) &&
             call_builtin_in_place(runtime, frame, *regs.trigger, regs.ip, code, site);
    case DecodedOp::MakeClosure:
      return make_arrow_closure(runtime, frame, *regs.trigger, *regs.chain, code, site);
    case DecodedOp::LoadSlotPushNumberBinary:
      return load_slot_push_number_binary(runtime, frame, &r, site, regs, code);
    case DecodedOp::LoadSlotLoadSlotBinary:
      return load_slot_load_slot_binary(runtime, frame, &r, site, regs, code);
    case DecodedOp::PushNumberBinary:
      return push_number_binary(runtime, frame, &r, site, regs, code);
    case DecodedOp::LoadSlotBinary:
      return load_slot_binary(runtime, frame, &r, site, regs, code);
    case DecodedOp::JumpIfFalsePop:
      return jump_if_false_pop(frame, &r, site, regs);
    case DecodedOp::StepSlot:
      return step_slot(runtime, frame, &r, site, regs);
    case DecodedOp::LoadSlotPush:
      return load_slot_push(runtime, frame, &r, site, regs);
    case DecodedOp::BinaryThen:
      return binary_then(runtime, frame, &r, site, regs, code);
    case DecodedOp::DeclareNameInitialize:
      return declare_name_initialize<false>(runtime, frame, &r, site, regs, code);
    case DecodedOp::PushEnvDeclare:
      return push_env_declare(runtime, frame, &r, site, regs, code);
    case DecodedOp::PopEnvStepSlot:
      return pop_env_step_slot(runtime, frame, &r, site, regs);
    case DecodedOp::GetPropStaticBinary:
    case DecodedOp::GetPropStaticPairBinary:
    case DecodedOp::LoadSlotGetPropStaticBinary:
      return take_run(
          property_run(runtime, frame, &r, site, code, regs.left, regs.chain, regs.trigger), regs);
    default:
      return false;
  }
}

// Why run_fast_paths handed the frame back to the loop around it.
enum class FastOutcome : std::uint8_t {
  General,      // the instruction at ip - 1 (charged) takes the general path
  OutOfBudget,  // the instruction at ip - 1 exhausted the budget
  Cancelled,    // cancellation was requested before the instruction at ip
  OutOfRange,   // ip is past the function's code
  FrameLeft,    // a call or return in place left a top frame the loop does not take up
};

// The chain of a frame that the loop takes up at its environment: the one the frame kept when it
// still holds that environment, else one seeded with the records its call found while the
// environment is still the one the call made.
[[gnu::always_inline]] inline runtime::EnvChain& start_frame_chain(Frame& frame) {
  runtime::EnvChain& chain = frame.env_chain;
  if (chain.holds(frame.env)) return chain;
  const runtime::EnvSeed& seed = frame.env_seed;
  if (seed.record != nullptr && seed.env.idx == frame.env.idx &&
      seed.env.version == frame.env.version) {
    chain.seed(frame.env, seed.record, seed.parent);
  } else {
    chain.reset(frame.env);
  }
  return chain;
}

// The byte length of the frames, which a switch measures against that of the base frames.
[[gnu::always_inline]] inline std::size_t frames_left_bytes(const Runtime& runtime) {
  const Frame* const frames = runtime.frames.data();
  return static_cast<std::size_t>(reinterpret_cast<const char*>(frames + runtime.frames.size()) -
                                  reinterpret_cast<const char*>(frames));
}

// A cancellation that is never requested, read where the runtime has none, so that the loop
// reads one flag before every instruction.
constinit const std::atomic<bool> kNeverCancelled{false};

// The code of the running function, and of the one the loop ran before it: a call's return, or
// the next call of the same callee, finds its code at hand.
struct LoopCode {
  CodeInView view;
  const DecodedInstruction* records;
  // The instruction count: the End record's index.
  std::uint64_t size;
  CodeInView other_view{nullptr, UINT64_MAX};
  const DecodedInstruction* other_records = nullptr;
  std::uint64_t other_size = 0;

  static LoopCode of(const bytecode::BytecodeProgram& program, std::uint64_t function_id) {
    const std::vector<bytecode::Instruction>& code = program.functions[function_id].code;
    return LoopCode{CodeInView{code.data(), function_id},
                    bytecode::decoded_code(program, function_id), code.size()};
  }
  // Makes function `function_id` the running one when it is below `function_count` (the
  // program's), else changes nothing and answers false. The running function is in range, so
  // that a frame of it (a recursive call, a return to the caller of the same function) is taken
  // up with one compare.
  [[gnu::always_inline]] bool take_up_in_range(const bytecode::BytecodeProgram& program,
                                               std::uint64_t function_id,
                                               std::size_t function_count) {
    if (function_id == view.function_id) [[likely]]
      return true;
    if (function_id >= function_count) return false;
    take_up_other(program, function_id);
    return true;
  }
  // Makes function `function_id` (in range) the running one.
  void take_up(const bytecode::BytecodeProgram& program, std::uint64_t function_id) {
    if (function_id == view.function_id) return;
    take_up_other(program, function_id);
  }
  // take_up() of a function that is not the running one.
  [[gnu::always_inline]] void take_up_other(const bytecode::BytecodeProgram& program,
                                            std::uint64_t function_id) {
    if (function_id == other_view.function_id) {
      std::swap(other_view, view);
      std::swap(other_records, records);
      std::swap(other_size, size);
      return;
    }
    other_view = view;
    other_records = records;
    other_size = size;
    const LoopCode taken = of(program, function_id);
    view = taken.view;
    records = taken.records;
    size = taken.size;
  }
};

// The Call of a plain closure entered in one step (enter_plain_closure_call, which evaluates the
// collection trigger) when the trigger does not fire, its operands read from the decoded record;
// false, having changed nothing, for every other call, which run_call then carries out.
[[gnu::always_inline]] inline bool call_in_place(Runtime& runtime, const DecodedInstruction& call,
                                                 runtime::GcTrigger& trigger) {
  const OperandStack& stack = runtime.frames.back().stack;
  const std::uint64_t argc = call.b;
  const bool with_this = (call.flag & bytecode::kCallWithThis) != 0;
  const std::uint64_t operands = with_this ? 2 : 1;
  if (argc >= stack.size() || stack.size() - argc < operands ||
      !stack[stack.size() - argc - 1].is_closure()) {
    return false;
  }
  return enter_plain_closure_call(runtime, static_cast<std::size_t>(argc), with_this, &trigger,
                                  false);
}

// Runs the frame's instructions for as long as the loop completes them itself: each step
// charges one unit of the budget for the instruction at ip, then completes the fused run there
// or the instruction alone when it is the plain case; the cancellation is read before every
// step but the first. A plain call or return switches frames here (call_in_place,
// return_in_place) and goes on with the new top frame as the loop around would, with the frame's
// ip and the instruction count stored first; it leaves with FrameLeft where the loop would stop
// after that switch (the frames down to `base_depth`, a function out of range). Flattened
// (everything it calls inlined: slot-map lookups, value moves, stack pushes) and kept out of
// line, so that the loop around it stays small; the registers stay in locals until it returns.
// The fetch needs no bounds check: ip starts within the records, and every step leaves it there
// (a decoded jump's target is checked by the decoder, others by go_to); the End record stops the
// loop.
[[gnu::noinline, gnu::flatten]] FastOutcome run_fast_paths(
    Runtime& runtime, const bytecode::BytecodeProgram& program, Frame*& running,
    LoopCode& loop_code, LoopRegisters& registers, const std::atomic<bool>& cancellation,
    std::size_t base_depth) {
  LoopRegisters regs = registers;
  LoopCode code = loop_code;
  Frame* frame = running;
  // Where the state goes back to once the loop returns: kept in memory while it runs, so that
  // the registers go to the loop's own state.
  LoopRegisters* volatile registers_out = &registers;
  LoopCode* volatile code_out = &loop_code;
  Frame** volatile running_out = &running;
  regs.chain = &start_frame_chain(*frame);
  regs.size = code.size;
  regs.stray = 0;
  // The byte length of `base_depth` frames, against which a switch measures the frames left
  // without a division (no vector of frames reaches the largest one).
  const std::size_t base_bytes =
      base_depth > PTRDIFF_MAX / sizeof(Frame) ? SIZE_MAX : base_depth * sizeof(Frame);
  // The program does not change while the loop runs.
  const std::size_t function_count = program.functions.size();
  FastOutcome outcome;
  if (regs.ip > code.size) [[unlikely]] {
    outcome = FastOutcome::OutOfRange;
    goto out;
  }
  for (;;) {
    const std::uint64_t site = regs.ip;
    regs.ip = site + 1;
    const DecodedInstruction& record = code.records[site];
    DecodedOp op = record.op;
    if (regs.left != 0) [[likely]] {
      --regs.left;
    } else {
      // The End record stops the loop uncharged.
      if (op == DecodedOp::End) {
        regs.ip = site;
        outcome = FastOutcome::OutOfRange;
        break;
      }
      if (!regs.charge()) {
        outcome = FastOutcome::OutOfBudget;
        break;
      }
    }
  dispatch:
    if (!run_plain(runtime, *frame, record, op, regs, code.view, site)) [[unlikely]] {
      if (op >= bytecode::kFirstFusedOp) {
        if (op == DecodedOp::End) {
          ++regs.left;  // charged above from a nonzero count
          regs.ip = site;
          outcome = FastOutcome::OutOfRange;
          break;
        }
        // A fused run that is not the plain case: its first instruction alone, charged above.
        op = static_cast<DecodedOp>(record.base);
        goto dispatch;
      }
      regs.ip = site + 1;
      outcome = FastOutcome::General;
      if (op != DecodedOp::Call && op != DecodedOp::Return) break;
      // A call reads the frame's true ip and the runtime's count. A return reads neither, and
      // leaves the count as it was: it is stored only where the loop leaves with the frames
      // switched (the loop around stores both for every other outcome).
      const bool calling = op == DecodedOp::Call;
      if (calling) {
        frame->ip = regs.ip;
        runtime.instruction_counter = regs.counter();
      }
      const bool switched =
          calling ? call_in_place(runtime, record, *regs.trigger) : return_in_place(runtime);
      if (!switched) break;
      // The new top frame is taken up as the loop around takes it up after a switch.
      if (frames_left_bytes(runtime) <= base_bytes) {
        if (!calling) runtime.instruction_counter = regs.counter();
        outcome = FastOutcome::FrameLeft;
        break;
      }
      frame = &runtime.frames.back();
      if (!code.take_up_in_range(program, frame->function_id, function_count)) [[unlikely]] {
        if (!calling) runtime.instruction_counter = regs.counter();
        outcome = FastOutcome::FrameLeft;
        break;
      }
      if (calling) {
        // The budget is the one the loop started with (limits do not change while it runs).
        regs.restart(frame->ip, runtime.instruction_counter);
      } else {
        // A return leaves the count as it was, so that taking it up from the runtime
        // (LoopRegisters::restart) would leave the units left and the end as they are: only the
        // ip is the caller's. No stray target is kept: one is followed at once by the End
        // record, never by a return.
        regs.ip = frame->ip;
      }
      regs.chain = &start_frame_chain(*frame);
      regs.size = code.size;
      if (cancellation.load(std::memory_order_relaxed)) [[unlikely]] {
        outcome = FastOutcome::Cancelled;
        break;
      }
      if (regs.ip > code.size) [[unlikely]] {
        outcome = FastOutcome::OutOfRange;
        break;
      }
      continue;
    }
    if (cancellation.load(std::memory_order_relaxed)) [[unlikely]] {
      outcome = FastOutcome::Cancelled;
      break;
    }
  }
out:
  // A stray target is followed at once by the End record (or a cancellation before it).
  if (regs.stray != 0) [[unlikely]]
    regs.ip = regs.stray;
  regs.chain = nullptr;
  *registers_out = regs;
  *code_out = code;
  *running_out = frame;
  return outcome;
}

// Every instruction the loop does not complete itself: the collection trigger before the
// instructions that may allocate, then the Executor on the full instruction. Out of line, so
// that the loop around the fast paths stays small.
[[gnu::noinline]] Result<StepResult> run_general_path(Runtime& runtime,
                                                      const bytecode::Instruction& instruction,
                                                      std::uint64_t function_id, std::uint64_t site,
                                                      runtime::GcTrigger& trigger) {
  if (may_allocate(instruction.opcode()) && trigger.fires(runtime)) {
    auto collected = runtime::collect_garbage(runtime);
    QUINDLE_TRY(collected);
  }
  Executor executor(runtime, function_id, site);
  return std::visit(executor, instruction.node);
}

// ContinuePending whose completion is a return that leaves the frame (take_pending_return): the
// frame returns the value as Return returns it. Every other ContinuePending the loop left takes
// the general path.
[[gnu::noinline]] Result<StepResult> run_continue_pending(Runtime& runtime,
                                                          const bytecode::Instruction& instruction,
                                                          std::uint64_t function_id,
                                                          std::uint64_t site,
                                                          runtime::GcTrigger& trigger) {
  if (std::optional<Value> value = take_pending_return(runtime.frames.back())) {
    return return_from_frame(runtime, std::move(*value));
  }
  return run_general_path(runtime, instruction, function_id, site, trigger);
}

// The Call instruction: the call of a closure with its operands on the stack, after the
// collection trigger, taken without the general path's dispatch; every other call goes there.
[[gnu::noinline]] Result<StepResult> run_call(Runtime& runtime,
                                              const bytecode::Instruction& instruction,
                                              std::uint64_t function_id, std::uint64_t site,
                                              runtime::GcTrigger& trigger) {
  const auto* call = instruction.get_if<ins::Call>();
  const OperandStack& stack = runtime.frames.back().stack;
  const std::uint64_t operands = call != nullptr && call->with_this ? 2 : 1;
  if (call == nullptr || call->argc >= stack.size() || stack.size() - call->argc < operands ||
      !stack[stack.size() - call->argc - 1].is_closure()) {
    return run_general_path(runtime, instruction, function_id, site, trigger);
  }
  if (trigger.fires(runtime)) {
    auto collected = runtime::collect_garbage(runtime);
    QUINDLE_TRY(collected);
  }
  return call_closure_operands(runtime, static_cast<std::size_t>(call->argc), call->with_this,
                               &trigger);
}

}  // namespace

Result<StepResult> run_interpreter_loop(Runtime& runtime, const bytecode::ProgramRef& program,
                                        runtime::GcTrigger& trigger, std::size_t base_depth) {
  if (runtime.frames.empty()) return runtime_error(kFramesLost);
  Frame* frame = &runtime.frames.back();
  if (!program || frame->function_id >= program->functions.size()) {
    return runtime_error("instruction pointer out of range");
  }
  // Limits do not change while the loop runs: the trigger's thresholds are made for them here.
  trigger.prepare(runtime.limits);
  // The running function: switched, with the frame, after every call and return.
  LoopCode code = LoopCode::of(*program, frame->function_id);
  auto regs = LoopRegisters::start(frame->ip, runtime.instruction_counter,
                                   runtime.limits.instruction_budget, &trigger);
  const std::atomic<bool>* cancellation = runtime.cancellation.get();
  if (cancellation == nullptr) cancellation = &kNeverCancelled;
  const auto write_back = [&] {
    frame->ip = regs.ip;
    runtime.instruction_counter = regs.counter();
  };
  for (bool first = true;; first = false) {
    // The drivers read the cancellation before every instruction; a request seen here hands
    // the next instruction back to them, so that they report it as they always have.
    if (!first && cancellation->load(std::memory_order_relaxed)) {
      write_back();
      return StepResult{};
    }
    const FastOutcome outcome =
        run_fast_paths(runtime, *program, frame, code, regs, *cancellation, base_depth);
    // The switch stored the frames' state; with no frame to take up, the drivers go on.
    if (outcome == FastOutcome::FrameLeft) return StepResult{};
    write_back();
    if (outcome == FastOutcome::Cancelled) return StepResult{};
    if (outcome == FastOutcome::OutOfRange)
      return runtime_error("instruction pointer out of range");
    if (outcome == FastOutcome::OutOfBudget) return limit_error(kInstructionBudgetExhausted);
    const std::uint64_t site = regs.ip - 1;
    const Opcode opcode = code.records[site].base;
    const bytecode::Instruction& instruction = code.view.instructions[site];
    const std::uint64_t function_id = code.view.function_id;
    // A call or return that run_fast_paths did not take in place takes its full path.
    auto step = opcode == Opcode::Call ? run_call(runtime, instruction, function_id, site, trigger)
                : opcode == Opcode::Return ? run_return(runtime)
                : opcode == Opcode::ContinuePending
                    ? run_continue_pending(runtime, instruction, function_id, site, trigger)
                    : run_general_path(runtime, instruction, function_id, site, trigger);
    if (!step || !std::holds_alternative<std::monostate>(*step)) return step;
    // Calls, returns, throws and nested callback runs may push, pop or move frames, and may
    // move the whole runtime. With frames above the base left, the drivers would only call
    // the loop again for the top one: it goes on with that frame here.
    const std::size_t depth = runtime.frames.size();
    if (depth == 0 || depth <= base_depth) return StepResult{};
    frame = &runtime.frames.back();
    // A function out of range is reported by the next call, after the drivers' own read of the
    // cancellation.
    if (frame->function_id >= program->functions.size()) return StepResult{};
    code.take_up(*program, frame->function_id);
    regs = LoopRegisters::start(frame->ip, runtime.instruction_counter,
                                runtime.limits.instruction_budget, &trigger);
    cancellation = runtime.cancellation.get();
    if (cancellation == nullptr) cancellation = &kNeverCancelled;
  }
}

Result<StepResult> return_from_frame(Runtime& runtime, Value value) {
  if (runtime.frames.empty()) return runtime_error(kFramesLost);
  Frame& returning = runtime.frames.back();
  const bool returns_to_native = returning.returns_to_native;
  const runtime::PromiseKey async_promise = returning.async_promise;
  runtime.spare_frame_storage.pop(runtime.frames);
  if (returns_to_native) {
    runtime.callback_result = std::move(value);
    return StepResult{};
  }
  if (!async_promise.present()) {
    if (runtime.frames.empty()) {
      runtime.root_result = std::move(value);
    } else {
      runtime.frames.back().stack.push_back(std::move(value));
    }
    return StepResult{};
  }
  QUINDLE_TRY(resolve_async_promise(runtime, async_promise, std::move(value)));
  return StepResult{};
}

}  // namespace quindle::vm
