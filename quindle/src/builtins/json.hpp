// JSON.parse and JSON.stringify over the engine's metered JSON reading and writing.
//
// Invariants:
// - Reading charges one instruction per byte of the text that the reader looks at (the whole
//   text when it parses, the bytes up to and including the failing one when it does not), in
//   chunks of at most 256 bytes as it goes, so budget exhaustion and cancellation stop a long
//   text in its middle; that `Limit` error wins over any reading message.
// - Nothing is allocated on the engine heap before the whole text has been read and found valid.
// - Writing never recurses without a bound: nesting deeper than `kJsonWriteDepthLimit` fails
//   with a `Runtime` error before the native stack is in danger.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/engine_error.hpp"
#include "runtime/runtime.hpp"

namespace quindle::builtins {

/// Most bytes one metered read hands out or one metered write takes.
inline constexpr std::size_t kJsonChunkLimit = 256;
/// The deepest array and object nesting JSON.stringify writes.
inline constexpr std::uint32_t kJsonWriteDepthLimit = 4096;

/// JSON.parse of the text (the first argument already converted to a string).
base::Result<runtime::Value> json_parse_text(runtime::Runtime& runtime, std::string_view text);

/// JSON.stringify of one value: a string, or undefined for a value JSON cannot show.
base::Result<runtime::Value> json_stringify_value(runtime::Runtime& runtime,
                                                  const runtime::Value& value);

/// Appends `text` as a quoted JSON string to `output`, charging each write of at most 256 bytes
/// one instruction after checking that the grown output fits the heap.
base::Status write_json_string(runtime::Runtime& runtime, std::string_view text,
                               std::string& output);

}  // namespace quindle::builtins
