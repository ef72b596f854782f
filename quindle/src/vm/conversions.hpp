// Conversions and operators over engine values: property keys, numbers, texts, typeof, and the
// unary, binary and update operators.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/syntax_tree.hpp"
#include "runtime/runtime.hpp"
#include "vm/engine_error.hpp"

namespace quindle::vm {

/// The number syntax of texts: a decimal literal or an optionally signed inf/infinity/nan.
double text_to_number(std::string_view text);
Result<double> coerce_to_number(const runtime::Runtime& runtime, const runtime::Value& value);
/// The text of any value; nested arrays convert recursively up to `kNativeRecursionLimit`.
Result<std::string> coerce_to_string(const runtime::Runtime& runtime, const runtime::Value& value);
Result<std::string> to_property_key(const runtime::Runtime& runtime, const runtime::Value& value);
/// The `typeof` name.
std::string_view type_name(const runtime::Runtime& runtime, const runtime::Value& value);
/// The message text of an error-like object, if it is one.
Result<std::optional<std::string>> error_object_to_string(const runtime::Runtime& runtime,
                                                          runtime::ObjectKey key);

Result<runtime::Value> apply_unary_operator(const runtime::Runtime& runtime,
                                            frontend::UnaryOperator op,
                                            const runtime::Value& value);
Result<runtime::Value> apply_binary_operator(const runtime::Runtime& runtime,
                                             frontend::BinaryOperator op, runtime::Value left,
                                             runtime::Value right);
Result<runtime::Value> apply_update_operator(const runtime::Runtime& runtime,
                                             frontend::UpdateOperator op,
                                             const runtime::Value& value);

/// The BigInt of a decimal text with an optional sign; none when it does not parse.
std::optional<runtime::Value> parse_bigint_literal(std::string_view text);
std::string bigint_to_text(const runtime::BigIntValue& value);

}  // namespace quindle::vm
