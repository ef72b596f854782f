// UTF-8 decoding and encoding of single runes.
#include "framework/jsonvalue/utf8.hpp"

namespace vossel::framework::jsonvalue {

// The lead byte fixes how many continuation bytes follow, its own payload bits and the range of
// the second byte; each continuation byte then adds six bits. A failure reports size 1, so a
// caller steps one byte on and decodes again from there.
DecodedRune DecodeRune(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t rune;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    rune = b0 & 0x0F;
    // A smaller second byte would spell a value below 0x800, which two bytes already hold.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {kReplacementRune, 1};
  }
  // Has to come before the loop, because byte() does not check its index. E2 82 alone has size 2
  // and need 2, so it is refused.
  if (text.size() <= need) return {kReplacementRune, 1};
  for (size_t i = 1; i <= need; ++i) {
    unsigned char b = byte(i);
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacementRune, 1};
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, need + 1};
}

void AppendRune(std::string& out, char32_t rune) {
  // Replaced before the length is chosen, so the replacement takes the three-byte branch.
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacementRune;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

}  // namespace vossel::framework::jsonvalue
