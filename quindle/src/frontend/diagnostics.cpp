// Text form of the front end's diagnostics.
#include "frontend/diagnostics.hpp"

namespace quindle::frontend {

// Renders diagnostics as one text in list order, naming each kind through the first function.
std::string_view diagnostic_kind_name(DiagnosticKind kind) {
  return kind == DiagnosticKind::Parse ? "Parse" : "Validation";
}

std::string format_diagnostics(const std::vector<Diagnostic>& diagnostics) {
  std::string out;
  for (size_t i = 0; i < diagnostics.size(); ++i) {
    const Diagnostic& d = diagnostics[i];
    // The newline goes before each later entry, so an empty list gives an empty string.
    if (i > 0) out += "\n";
    out += diagnostic_kind_name(d.kind);
    out += ": ";
    out += d.message;
    if (d.span) {
      out += " [" + std::to_string(d.span->start) + ".." + std::to_string(d.span->end) + "]";
    }
  }
  return out;
}

}  // namespace quindle::frontend
