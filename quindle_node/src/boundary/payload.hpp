// The binary boundary payload of the Buffer exports: a little-endian header ("KTZ" 0x01, then
// the kind byte) and the body of kind 1 (start: inputs, capabilities, limits), kind 2 (context
// start: inputs) or kind 3 (resume: a value, a host error or a cancellation).
//
// Invariants:
// - One forward pass; every read is bounds-checked (overflow and truncation have their own
//   texts); the first defect met ends the decode and nothing partial is returned.
// - Values nest at most 128 deep; an array holds at most 1,000,000 elements.
// - No reservation exceeds what the remaining bytes can hold: every counted entry takes at
//   least one byte (an element's tag) or five (a name's length and a value's tag, or a string's
//   length), so a count read off the wire can never ask for more memory than the payload's size
//   allows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "boundary/option_records.hpp"

namespace quindle_node::boundary {

/// A decoded payload or the decoder's error text.
template <class T>
using PayloadResult = std::variant<T, std::string>;

/// The kind-1 content: inputs (sorted by name), capabilities in payload order, and the limits
/// whose flag bits were set.
struct StartPayload {
  SortedInputs inputs;
  std::vector<std::string> capabilities;
  RuntimeLimitsDto limits;
};

PayloadResult<StartPayload> decode_start_payload(std::span<const std::uint8_t> bytes);
PayloadResult<StructuredMap> decode_context_start_payload(std::span<const std::uint8_t> bytes);
PayloadResult<ResumeDto> decode_resume_payload(std::span<const std::uint8_t> bytes);

}  // namespace quindle_node::boundary
