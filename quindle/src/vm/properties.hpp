// Property reads and writes on every kind of value, and the error objects that script
// exceptions are made of.
#pragma once

#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "vm/engine_error.hpp"

namespace quindle::vm {

/// `object.name`; nullish receivers fail unless `optional`, which reads undefined.
Result<runtime::Value> get_static_property(runtime::Runtime& runtime, const runtime::Value& object,
                                           std::string_view name, bool optional);
/// `object[key]`: array elements by integral numbers, otherwise by the key's property text.
Result<runtime::Value> get_computed_property(runtime::Runtime& runtime,
                                             const runtime::Value& object,
                                             const runtime::Value& key, bool optional);
Status set_property(runtime::Runtime& runtime, const runtime::Value& object, std::string_view name,
                    runtime::Value value);
Status set_computed_property(runtime::Runtime& runtime, const runtime::Value& object,
                             const runtime::Value& key, runtime::Value value);

/// A new error object from an error text ("TypeError: x" gives name TypeError, message x).
Result<runtime::Value> engine_error_to_value(runtime::Runtime& runtime, std::string_view text);
/// The text of an exception that escaped the script.
Result<std::string> uncaught_value_message(const runtime::Runtime& runtime,
                                           const runtime::Value& value);

}  // namespace quindle::vm
