// The runtime's three fast-path switches, each read from the environment once
// per process at first use.
#pragma once

#include <string_view>

namespace quindle::runtime {

enum class RuntimeSwitch {
  AsciiStringFastPaths,         // QUINDLE_ENABLE_ASCII_STRING_FAST_PATHS
  StringHeavyCollectionLookup,  // QUINDLE_ENABLE_STRING_HEAVY_COLLECTION_LOOKUP
  FeedbackPropertyPatching,     // QUINDLE_ENABLE_FEEDBACK_PROPERTY_PATCHING
};

/// The switch's value, cached for the rest of the process after the first read.
bool runtime_switch_enabled(RuntimeSwitch which);

/// The switch rule: off when unset, not valid UTF-8, empty, "0" or "false" in
/// any letter case; on for any other value.
bool switch_text_enabled(const char* value);

}  // namespace quindle::runtime
