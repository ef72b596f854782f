// The "%q" form of message texts.
#include "framework/errors/quote.hpp"

#include <utf8proc.h>

#include <cstdio>

#include "framework/jsonvalue/utf8.hpp"

namespace vossel::framework::errors {
namespace {

// Letters, marks, numbers, punctuation and symbols print; so does the ASCII blank. Other
// separators, controls, format, private and unassigned characters do not.
bool printable(char32_t rune) {
  if (rune == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
      return false;
    default:
      return true;
  }
}

}  // namespace

// Takes one rune off the front in each round and tests the cases in order: invalid bytes, the two
// characters that need a backslash, plain ASCII, printable characters beyond ASCII, then escapes
// for the rest. Empty text gives just the two quotes.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  char buf[16];
  while (!text.empty()) {
    auto [rune, size] = jsonvalue::DecodeRune(text);
    // The size tells an invalid byte from a genuine U+FFFD in the text, which takes three bytes in
    // UTF-8 and is copied through as printable.
    if (rune == jsonvalue::kReplacementRune && size == 1) {
      // The cast prevents sign extension where char is signed, so the byte 0xff gives \xff.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[0]));
      out += buf;
    } else if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (rune < 0x80 && rune >= 0x20 && rune != 0x7F) {
      out += static_cast<char>(rune);
    } else if (rune >= 0x80 && printable(rune)) {
      out.append(text.substr(0, size));
    } else {
      switch (rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (rune < 0x80) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(rune));
          } else if (rune < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(rune));
          } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(rune));
          }
          out += buf;
      }
    }
    // Every branch above handles exactly one rune, so this single step serves them all.
    text.remove_prefix(size);
  }
  out += '"';
  return out;
}

}  // namespace vossel::framework::errors
