// UTF-8 decoding shared by the JSON reader and writer: one rune at a time, invalid bytes one by
// one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vossel::framework::jsonvalue {

inline constexpr char32_t kReplacementRune = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kReplacementRune for an invalid sequence
  size_t size;    // bytes consumed; 1 for an invalid sequence
};

/// Decodes the rune at the start of `text` (not empty). Overlong forms, surrogates and values past
/// U+10FFFF are invalid, as is a truncated sequence.
DecodedRune DecodeRune(std::string_view text);

/// Appends the UTF-8 form of `rune`; surrogates and values past U+10FFFF become U+FFFD.
void AppendRune(std::string& out, char32_t rune);

}  // namespace vossel::framework::jsonvalue
