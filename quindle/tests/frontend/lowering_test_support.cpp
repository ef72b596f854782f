// Helpers for the front-end tests.
#include "frontend/lowering_test_support.hpp"

#include <regex>

#include "frontend/tree_debug.hpp"

namespace quindle::frontend::testing {

// Turns expected diagnostics and real lowering results into plain text so that a test can compare
// them as strings. expected_text and actual_text build the two sides: both give "ok" when there is
// nothing to report and mask a parse message with "*", while validation texts are compared whole.
// lowered_shape runs the compile itself and strips the spans, so it compares structure alone.
std::string expected_text(const std::string& source, const std::vector<Expected>& expected) {
  if (expected.empty()) return "ok";
  std::string out;
  for (const Expected& e : expected) {
    if (!out.empty()) out += "\n";
    if (e.snippet.empty()) {
      out += "Parse: *";
      continue;
    }
    size_t at = std::string::npos;
    size_t from = 0;
    for (int i = 0; i <= e.nth; ++i) {
      at = source.find(e.snippet, from);
      if (at == std::string::npos) return "snippet not in source: " + e.snippet;
      // Moving on by one byte lets overlapping matches count: nth 1 of "aa" in "aaa" is at 1.
      from = at + 1;
    }
    out += "Validation: " + e.message + " [" + std::to_string(at) + ".." +
           std::to_string(at + e.snippet.size()) + "]";
  }
  return out;
}

std::string actual_text(const LowerResult& result) {
  if (result.ok()) return "ok";
  std::vector<Diagnostic> shown = result.diagnostics();
  for (Diagnostic& d : shown) {
    if (d.kind == DiagnosticKind::Parse) d.message = "*";
  }
  return format_diagnostics(shown);
}

std::string without_spans(std::string rendering) {
  // The optional last group also takes the separator, so a span followed by a name leaves just the
  // name.
  static const std::regex span_field("span: SourceSpan \\{ start: \\d+, end: \\d+ \\}(, )?");
  std::string out = std::regex_replace(rendering, span_field, "");
  // A record left with no fields reads "Name {  }": show it as the bare name.
  static const std::regex empty_record(" \\{  \\}");
  return std::regex_replace(out, empty_record, "");
}

std::string lowered_shape(const std::string& source, bool lenient) {
  LowerResult result = parse_and_lower(source, lenient);
  if (!result.ok()) return format_diagnostics(result.diagnostics());
  std::string out;
  for (const Stmt& stmt : result.program().statements) {
    if (!out.empty()) out += "\n";
    out += without_spans(debug_string(stmt));
  }
  return out;
}

}  // namespace quindle::frontend::testing
