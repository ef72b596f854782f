// Array.from: a new array from what the iteration protocol yields for the source, pre-sized
// from the source's size hint and optionally mapped through a script function.
#include <array>
#include <optional>

#include "builtins/array_members.hpp"
#include "builtins/array_support.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/collection_entries.hpp"
#include "vm/instruction_support.hpp"
#include "vm/iterators.hpp"
#include "vm/properties.hpp"

namespace quindle::builtins {

using base::Result;
namespace {

using namespace arrays;

const vm::CallbackRunOptions& array_from_messages() {
  static const vm::CallbackRunOptions options{
      "TypeError: Array.from expects a callable map function",
      "TypeError: Array.from mapping does not support host suspensions",
      "synchronous Array.from mapping did not settle", false, true};
  return options;
}

}  // namespace

Result<Value> array_from(Runtime& runtime, const Args& args) {
  const Value& source = argument(args, 0);
  auto hint = vm::iterable_size_hint(runtime, source);
  QUINDLE_TRY(hint);
  Value map_function;
  if (args.size() >= 2 && !args[1].is_undefined()) {
    if (!is_callable_value(args[1])) {
      return base::runtime_error(array_from_messages().not_callable_message);
    }
    map_function = args[1];
  }
  const bool mapping = !map_function.is_undefined();
  const Value& this_arg = argument(args, 2);
  auto iterator = vm::create_iterator(runtime, source);
  QUINDLE_TRY(iterator);
  runtime::NativeRootScope held(runtime);
  held.hold(*iterator);
  std::vector<MaybeValue> initial(static_cast<std::size_t>(hint->value_or(0)));
  auto made = runtime::allocate_array(runtime, std::move(initial), runtime::PlainProperties{});
  QUINDLE_TRY(made);
  const Value result = Value::array(*made);
  auto roots = hold_temporary_roots(runtime, source, *iterator, result);
  QUINDLE_TRY(roots);
  if (mapping) {
    roots->push(map_function);
    roots->push(this_arg);
  }
  // The roots of each mapping call (the iterator, the result, the map function, thisArg and the
  // value read), opened at the first call; the value is written in place before each call and
  // cleared after it, so that it is held for its own call alone. The arguments (value, index)
  // are one span that every call reuses.
  std::optional<TemporaryRoots> call_roots;
  constexpr std::size_t kValueRoot = 4;
  std::array<Value, 2> call_args;
  vm::CallbackCalls calls(runtime, map_function, this_arg, array_from_messages());
  std::uint64_t k = 0;
  while (true) {
    QUINDLE_TRY(vm::charge_instruction_budget(runtime, 1));
    // A step that allocates nothing is taken in place; every other one by iterator_next.
    auto quiet = vm::step_iterator_without_allocation(runtime, *iterator);
    Result<std::pair<Value, bool>> step =
        quiet ? Result<std::pair<Value, bool>>(std::move(*quiet))
              : vm::iterator_next(runtime, *iterator);
    QUINDLE_TRY(step);
    if (step->second) break;
    Value value = std::move(step->first);
    if (mapping) {
      if (!call_roots) {
        auto opened =
            hold_temporary_roots(runtime, *iterator, result, map_function, this_arg, value);
        QUINDLE_TRY(opened);
        call_roots.emplace(std::move(*opened));
      } else {
        call_roots->set(kValueRoot, value);
      }
      call_args[0] = std::move(value);
      call_args[1] = Value::number(static_cast<double>(k));
      auto mapped = calls.call(call_args);
      call_roots->set(kValueRoot, Value());
      QUINDLE_TRY(mapped);
      value = std::move(*mapped);
    }
    const ArrayObject* array = find_array(runtime, *made);
    if (array == nullptr) return array_missing();
    if (*hint && k < array->elements.size()) {
      QUINDLE_TRY(set_element(runtime, *made, k, std::move(value)));
    } else {
      QUINDLE_TRY(push_element(runtime, *made, std::move(value)));
    }
    ++k;
  }
  if (*hint && k != **hint) {
    QUINDLE_TRY(vm::set_array_length(runtime, *made, Value::number(static_cast<double>(k))));
  }
  return result;
}

}  // namespace quindle::builtins
