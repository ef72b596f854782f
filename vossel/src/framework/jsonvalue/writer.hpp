// Writing JSON: compact or indented, with switchable HTML escaping. Numbers are written as their
// exact text; maps in ascending key order, records in member order.
#pragma once

#include <string>
#include <string_view>

#include "framework/jsonvalue/value.hpp"

namespace vossel::framework::jsonvalue {

struct WriteOptions {
  /// Write "<", ">" and "&" as \u003c, \u003e and \u0026.
  bool escape_html = true;
  /// Empty: compact. Otherwise each element on a line of its own, starting with `prefix` and
  /// `indent` once per nesting level.
  std::string indent;
  std::string prefix;
};

/// The JSON text of `value` (no final line break). U+2028 and U+2029 are always escaped; invalid
/// UTF-8 is written as \ufffd.
std::string Write(const Value& value, const WriteOptions& options = {});

/// Appends the JSON string form of `text` to `out`.
void AppendString(std::string& out, std::string_view text, bool escape_html);

}  // namespace vossel::framework::jsonvalue
