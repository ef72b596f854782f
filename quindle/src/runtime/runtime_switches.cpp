// Reading of the runtime's fast-path switches.
#include "runtime/runtime_switches.hpp"

#include <cstdlib>
#include <string>

#include <utf8proc.h>

namespace quindle::runtime {

namespace {

struct SwitchValues {
  bool ascii = false;
  bool string_heavy = false;
  bool feedback = false;
};

const SwitchValues& switch_values() {
  // A function-local static is initialized once, even when several threads arrive together, so all
  // three variables are read at the same moment and later changes to the environment have no
  // effect.
  static const SwitchValues values = [] {
    SwitchValues v;
    v.ascii = switch_text_enabled(std::getenv("QUINDLE_ENABLE_ASCII_STRING_FAST_PATHS"));
    v.string_heavy =
        switch_text_enabled(std::getenv("QUINDLE_ENABLE_STRING_HEAVY_COLLECTION_LOOKUP"));
    v.feedback = switch_text_enabled(std::getenv("QUINDLE_ENABLE_FEEDBACK_PROPERTY_PATCHING"));
    return v;
  }();
  return values;
}

}  // namespace

bool switch_text_enabled(const char* value) {
  if (value == nullptr) return false;
  std::string text(value);
  if (text.empty()) return false;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t cp;
    // Returns the byte length of the next code point, or a negative error code for malformed
    // input; `n <= 0` also keeps the loop from standing still.
    utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &cp);
    if (n <= 0) return false;
    pos += n;
  }
  if (text == "0") return false;
  // Only a five-byte text can be "false", so " false" with its leading space counts as on.
  if (text.size() == 5) {
    std::string lower;
    // Setting bit 0x20 lowers an ASCII capital: 'F' (0x46) becomes 'f' (0x66).
    for (char c : text) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c | 0x20 : c);
    if (lower == "false") return false;
  }
  // Words such as "no" and "off" also end here and turn the switch on.
  return true;
}

bool runtime_switch_enabled(RuntimeSwitch which) {
  const SwitchValues& v = switch_values();
  switch (which) {
    case RuntimeSwitch::AsciiStringFastPaths:
      return v.ascii;
    case RuntimeSwitch::StringHeavyCollectionLookup:
      return v.string_heavy;
    case RuntimeSwitch::FeedbackPropertyPatching:
      return v.feedback;
  }
  return false;
}

}  // namespace quindle::runtime
