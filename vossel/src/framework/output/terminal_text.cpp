// The terminal cleaning routine.
#include "framework/output/terminal_text.hpp"

#include "framework/jsonvalue/utf8.hpp"

namespace vossel::framework::output {

namespace jv = jsonvalue;

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    jv::DecodedRune r = jv::DecodeRune(text.substr(i));
    char32_t rune = r.rune;
    // Tested first because IsControlRune would match both of these too.
    if (rune == '\n' || rune == '\t') {
      out += static_cast<char>(rune);
    } else if (IsControlRune(rune) || IsBidiControl(rune) ||
               (rune == jv::kReplacementRune && r.size == 1)) {
      // Only the control itself is replaced: ESC followed by "[31m" becomes U+FFFD and the visible
      // text "[31m". A U+FFFD really present in the text decodes from three bytes, so the size
      // test above lets it through as it is.
      jv::AppendRune(out, jv::kReplacementRune);
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

}  // namespace vossel::framework::output
