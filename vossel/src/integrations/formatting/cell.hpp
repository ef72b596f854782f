// The texts of table cells and scalar lines: the plain text form of values, cells cut to a width
// in characters (code points), balanced cuts of JSON texts, and plain float texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/executor/data.hpp"
#include "framework/output/plain_text.hpp"

namespace vossel::integrations::formatting {

using framework::executor::Data;
namespace jsonvalue = framework::jsonvalue;

/// Marks a cut; one character.
inline constexpr std::string_view kEllipsis = "\u2026";

/// A raw JSON text or byte string holding valid JSON becomes the generic value it holds; anything
/// else comes back unchanged.
Data Normalize(Data data);
/// `Normalize` without a copy for generic values: `value` itself, or its normal form kept in
/// `holder`.
const Data& NormalizeRef(const Data& value, Data& holder);

using framework::output::PlainText;

/// The text of one table cell, cut to `width` characters (0 or less: no cut). Booleans and exact
/// numbers are never cut; lists of containers and objects are compact JSON cut at an element
/// boundary.
std::string RenderCell(const Data& data, std::int64_t width);

/// Whole numbers within the signed 64-bit range as integers; otherwise the shortest decimal that
/// reads back to the same number, without exponent; NaN, +Inf, -Inf.
std::string formatFloat(double value);

/// Cuts a JSON text after its last complete element within the width and closes it with ",…"
/// and the closing bracket; texts that are no JSON list or object, or have no such element, are
/// cut plainly.
std::string TruncateBalanced(std::string_view text, std::int64_t width);

/// The first width − 1 characters and "…" (exactly `width` characters) when the text is longer.
std::string truncatePlain(std::string_view text, std::int64_t width);
std::string maybeTruncatePlain(std::string_view text, std::int64_t width);

/// True when no element is an object or a list.
bool isPrimitiveArray(const jsonvalue::Array& items);

std::string strconvBool(bool b);

}  // namespace vossel::integrations::formatting
