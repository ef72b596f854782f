// The environment switch reader.
#include "base/env_switches.hpp"

#include <cstdlib>
#include <cstring>

namespace quindle::base {

namespace {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, at most
// U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // Rejects a sequence cut off by the end of the text, and keeps the loop below from reading
    // past it.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, 2 to 4; the first two entries are fillers. C0 80 decodes to 0,
    // below 0x80, and is refused as overlong.
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

// Unset, empty, malformed UTF-8, "0" and "false" in any letter case mean off. Everything else
// means on, including "no", "off" and "00".
bool env_value_enabled(const char* value) {
  if (value == nullptr) return false;
  std::string_view text(value);
  // Must precede the length tests, or malformed bytes would reach a return that means on.
  if (!valid_utf8(text)) return false;
  if (text.empty()) return false;
  if (text.size() == 1) return text != "0";
  if (text.size() == 5) {
    static constexpr std::string_view kFalse = "false";
    for (std::size_t i = 0; i < 5; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // One differing letter settles it: "FALSE" runs through to off, "falsy" stops at the last
      // letter and is on.
      if (c != kFalse[i]) return true;
    }
    return false;
  }
  return true;
}

bool env_flag_enabled(const char* name) { return env_value_enabled(std::getenv(name)); }

// Function-local statics are initialised once even when threads race to them.
bool ascii_string_fast_paths_enabled() {
  // The environment is read at the first call only; changing the variable afterwards has no effect
  // in this process. The two functions below work alike, each with its own cached value.
  static const bool enabled = env_flag_enabled(switches::kEnableAsciiStringFastPaths);
  return enabled;
}

bool string_heavy_collection_lookup_enabled() {
  static const bool enabled = env_flag_enabled(switches::kEnableStringHeavyCollectionLookup);
  return enabled;
}

bool feedback_property_patching_enabled() {
  static const bool enabled = env_flag_enabled(switches::kEnableFeedbackPropertyPatching);
  return enabled;
}

}  // namespace quindle::base
