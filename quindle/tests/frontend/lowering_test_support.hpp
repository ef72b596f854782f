// Helpers for the front-end tests: spans marked by a snippet of the source, the diagnostics as
// the host sees them, and a span-free rendering for comparing tree shapes.
#pragma once

#include <string>
#include <vector>

#include "frontend/front_end.hpp"

namespace quindle::frontend::testing {

/// One expected diagnostic: a `Validation` text at the `nth` (from 0) occurrence of `snippet` in
/// the source, or, with an empty snippet, any `Parse` diagnostic.
struct Expected {
  std::string message;
  std::string snippet;
  int nth = 0;
};

/// A parse diagnostic whose text is the parser's own.
inline Expected any_parse_error() { return Expected{"", "", 0}; }

/// The expected diagnostics text, with "Parse: *" standing for a parse diagnostic; "ok" for none.
std::string expected_text(const std::string& source, const std::vector<Expected>& expected);

/// The actual diagnostics text, each parse diagnostic shown as "Parse: *"; "ok" on success.
std::string actual_text(const LowerResult& result);

/// The debug rendering with every `span: SourceSpan { ... }` field removed.
std::string without_spans(std::string rendering);

/// The span-free rendering of every top-level statement, one per line; the diagnostics text
/// when the compile failed.
std::string lowered_shape(const std::string& source, bool lenient = false);

}  // namespace quindle::frontend::testing
