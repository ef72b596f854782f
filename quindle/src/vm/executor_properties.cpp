// The Executor's steps of property reads and writes: the general path of the reads and writes
// the dispatch loop answers from the site's records when it can, wording every failure.
#include "vm/executor.hpp"

#include "vm/element_access.hpp"
#include "vm/instruction_support.hpp"
#include "vm/properties.hpp"
#include "vm/property_cache.hpp"

namespace quindle::vm {

using base::kStackUnderflow;
using base::runtime_error;
using runtime::Frame;
using runtime::OperandStack;
using runtime::Value;

// The reads the site's records answer were taken by the dispatch loop's fast path.
Executor::Step Executor::operator()(const ins::LoadSlotGetPropStatic& i) {
  count_static_read(rt_);
  auto object = slot_value(i.depth, i.slot);
  QUINDLE_TRY(object);
  auto value = read_loaded_property_at_site(rt_, *object, i.name, i.optional, read_site());
  QUINDLE_TRY(value);
  return push(std::move(*value));
}

Executor::Step Executor::operator()(const ins::LoadSlotLoadSlotGetPropComputed& i) {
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

Executor::Step Executor::operator()(const ins::LoadSlotDupGetPropStatic& i) {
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

// The reads the site's records answer were taken by the dispatch loop's fast path.
Executor::Step Executor::operator()(const ins::GetPropStatic& i) {
  count_static_read(rt_);
  auto object = pop();
  QUINDLE_TRY(object);
  auto value = read_property_at_site(rt_, *object, i.name, i.optional, read_site());
  QUINDLE_TRY(value);
  return push(std::move(*value));
}

Executor::Step Executor::operator()(const ins::GetPropComputed& i) {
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
Executor::Step Executor::operator()(const ins::SetPropStatic& i) {
  Frame& f = frame();
  if (f.stack.size() < 2) return runtime_error(kStackUnderflow);
  Value value = f.stack.back();
  if (Value stored = value;
      static_write_in_place(rt_, f.stack[f.stack.size() - 2], i.name, stored, read_site())) {
    return replace_top(2, std::move(value));
  }
  Value object = f.stack[f.stack.size() - 2];
  QUINDLE_TRY(set_property(rt_, object, i.name, value));
  return replace_top(2, std::move(value));
}

Executor::Step Executor::operator()(const ins::SetPropComputed&) {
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

Executor::Step Executor::operator()(const ins::SetPropStaticDiscard& i) {
  Frame& f = frame();
  if (f.stack.size() < 2) return runtime_error(kStackUnderflow);
  if (static_write_in_place(rt_, f.stack[f.stack.size() - 2], i.name, f.stack.back(),
                            read_site())) {
    return drop_top(2);
  }
  Value value = f.stack.back();
  Value object = f.stack[f.stack.size() - 2];
  QUINDLE_TRY(set_property(rt_, object, i.name, std::move(value)));
  return drop_top(2);
}

Executor::Step Executor::operator()(const ins::SetPropComputedDiscard&) {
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

Executor::Step Executor::operator()(const ins::DupGetPropStatic& i) {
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

Result<bool> Executor::array_element_write() {
  const OperandStack& stack = frame().stack;
  const std::size_t size = stack.size();
  const Value& value = stack[size - 1];
  if (value.is_closure()) return false;
  auto index = array_element_index(stack[size - 3], stack[size - 2]);
  if (!index) return false;
  QUINDLE_TRY(set_array_element(rt_, stack[size - 3].as_array(), *index, value));
  return true;
}

}  // namespace quindle::vm
