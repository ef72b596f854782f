// The receiver checks of the Date, Number and Boolean prototype methods: a primitive or its
// wrapper object passes, anything else fails with
// "TypeError: <Type>.prototype.<method> called on incompatible receiver".
#pragma once

#include <optional>
#include <string_view>

#include "builtins/families.hpp"
#include "vm/date_values.hpp"

namespace quindle::builtins {

using base::Result;

/// A Number primitive or a Number wrapper object: its number.
Result<double> this_number_value(const Runtime& runtime, const Value& receiver,
                                 std::string_view method);
/// A Bool primitive or a Boolean wrapper object: its boolean.
Result<bool> this_boolean_value(const Runtime& runtime, const Value& receiver,
                                std::string_view method);
/// A Date object: the UTC fields of its time value, none for a time value with no fields (not
/// finite, or out of range). A stale object key fails with "object missing".
Result<std::optional<vm::UtcDateFields>> this_date_fields(const Runtime& runtime,
                                                          const Value& receiver,
                                                          std::string_view method);

}  // namespace quindle::builtins
