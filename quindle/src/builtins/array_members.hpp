// The array builtins implemented outside array.cpp, and `array_values`, which other families
// (String.prototype.matchAll) use to hand out a list of values.
#pragma once

#include "builtins/families.hpp"
#include "runtime/builtin_function_id.hpp"

namespace quindle::builtins {

using base::Result;

/// `Array.prototype.values`: an iterator over the receiver array.
Result<Value> array_values(Runtime& runtime, const Value& receiver);

// array_callbacks.cpp
/// forEach, map, filter, some and every.
Result<Value> array_iteration_method(Runtime& runtime, runtime::BuiltinFunctionId id,
                                     const Value& receiver, const Args& args);
/// find, findIndex, findLast and findLastIndex.
Result<Value> array_search_method(Runtime& runtime, runtime::BuiltinFunctionId id,
                                  const Value& receiver, const Args& args);
/// reduce (`from_right` false) and reduceRight.
Result<Value> array_fold(Runtime& runtime, bool from_right, const Value& receiver,
                         const Args& args);
Result<Value> array_flat(Runtime& runtime, const Value& receiver, const Args& args);
Result<Value> array_flat_map(Runtime& runtime, const Value& receiver, const Args& args);

// array_from.cpp
Result<Value> array_from(Runtime& runtime, const Args& args);

// array_sort.cpp
Result<Value> array_sort(Runtime& runtime, const Value& receiver, const Args& args);

}  // namespace quindle::builtins
