// The plain text form of values: how flag values are compared and how the table view prints
// scalar lines.
#pragma once

#include <string>
#include <string_view>

#include "framework/executor/data.hpp"

namespace vossel::framework::output {

/// The plain text form of null.
inline constexpr std::string_view kNilText = "<nil>";

/// Null "<nil>", booleans and exact numbers as their text, texts without quotes, lists "[a b]",
/// objects "map[k:v ...]" in ascending key order. Raw JSON texts and byte strings give their
/// bytes, floats their plain decimal text.
std::string PlainText(const executor::Data& data);
std::string PlainText(const jsonvalue::Value& value);

}  // namespace vossel::framework::output
