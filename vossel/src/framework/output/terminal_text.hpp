// Text on its way to a terminal: the one cleaning routine that every line holding text from
// outside (server answers, tool definitions, files) passes before it is written, so that no
// escape sequence, control character or reordering mark from there reaches the screen.
#pragma once

#include <string>
#include <string_view>

namespace vossel::framework::output {

/// U+0000 to U+001F, U+007F and U+0080 to U+009F: the C0 controls, DEL and the C1 controls.
/// A terminal acts on them (ESC and CSI begin escape sequences) instead of showing them.
[[nodiscard]] constexpr bool IsControlRune(char32_t rune) {
  return rune < 0x20 || (rune >= 0x7F && rune < 0xA0);
}

/// The bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069):
/// they reorder the text around them on the screen, so a text could show other than it holds.
[[nodiscard]] constexpr bool IsBidiControl(char32_t rune) {
  return (rune >= 0x202A && rune <= 0x202E) || (rune >= 0x2066 && rune <= 0x2069);
}

/// `text` with invalid UTF-8, control characters other than line feed and tab, and the
/// bidirectional controls replaced by U+FFFD. Everything else is kept byte for byte.
[[nodiscard]] std::string TerminalSafe(std::string_view text);

}  // namespace vossel::framework::output
