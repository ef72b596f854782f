// The receiver checks of the Date, Number and Boolean prototype methods: a primitive or its
// wrapper object passes, anything else fails with
// "TypeError: <Type>.prototype.<method> called on incompatible receiver".
#pragma once

#include <string_view>

#include "builtins/families.hpp"

namespace quindle::builtins {

using base::Result;

/// A Number primitive or a Number wrapper object: its number.
Result<double> this_number_value(const Runtime& runtime, const Value& receiver,
                                 std::string_view method);
/// A Bool primitive or a Boolean wrapper object: its boolean.
Result<bool> this_boolean_value(const Runtime& runtime, const Value& receiver,
                                std::string_view method);
/// A Date object: its time value (which may be NaN; the Date family splits it into UTC fields).
Result<double> this_date_time_value(const Runtime& runtime, const Value& receiver,
                                    std::string_view method);

}  // namespace quindle::builtins
