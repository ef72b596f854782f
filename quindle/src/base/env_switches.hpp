// The engine's environment switches: one reader, the six switches read afresh at each use, and
// the three runtime switches read once per process.
#pragma once

#include <string_view>

namespace quindle::base {

/// The nine switches, each named once.
namespace switches {
inline constexpr const char* kDisableDiscardPeephole = "QUINDLE_DISABLE_BYTECODE_DISCARD_PEEPHOLE";
inline constexpr const char* kEnableTopOfStackPeephole =
    "QUINDLE_ENABLE_BYTECODE_TOP_OF_STACK_PEEPHOLE";
inline constexpr const char* kDisableStackNoopPeephole =
    "QUINDLE_DISABLE_BYTECODE_STACK_NOOP_PEEPHOLE";
inline constexpr const char* kDisableSuperinstructionPeephole =
    "QUINDLE_DISABLE_BYTECODE_SUPERINSTRUCTION_PEEPHOLE";
inline constexpr const char* kEnableMapCounterFastPath =
    "QUINDLE_ENABLE_MAP_COUNTER_UPDATE_FAST_PATH";
inline constexpr const char* kEnableDirectSetCalls = "QUINDLE_ENABLE_DIRECT_SET_CALLS";
inline constexpr const char* kEnableAsciiStringFastPaths = "QUINDLE_ENABLE_ASCII_STRING_FAST_PATHS";
inline constexpr const char* kEnableStringHeavyCollectionLookup =
    "QUINDLE_ENABLE_STRING_HEAVY_COLLECTION_LOOKUP";
inline constexpr const char* kEnableFeedbackPropertyPatching =
    "QUINDLE_ENABLE_FEEDBACK_PROPERTY_PATCHING";
}  // namespace switches

/// Whether the variable is set to an "on" value. Unset or not valid UTF-8: off. The empty value,
/// "0", and "false" in any ASCII letter case are off; every other value is on (no trimming).
bool env_flag_enabled(const char* name);
/// The same decision for a value already read (absent: off).
bool env_value_enabled(const char* value);

/// The runtime switches, read at first use and never again in this process.
bool ascii_string_fast_paths_enabled();
bool string_heavy_collection_lookup_enabled();
bool feedback_property_patching_enabled();

}  // namespace quindle::base
