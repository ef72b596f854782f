// The host's JSON answers: the outcome of a start or resume in its bytes form and its handle
// form, the inspection of a suspended run, the metrics record, and the profile text.
//
// Every text is compact JSON with its members in a fixed order and none left out; writing only
// appends to one buffer and never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/runtime_metrics.hpp"
#include "runtime/structured_value.hpp"

namespace quindle_node::boundary {

using quindle::runtime::RuntimeMetrics;
using quindle::runtime::StructuredValue;

struct CompletedBytesOutcome {
  StructuredValue value;
};
struct SuspendedBytesOutcome {
  std::string capability;
  std::vector<StructuredValue> args;
  std::string snapshot_base64;
};
using BytesOutcome = std::variant<CompletedBytesOutcome, SuspendedBytesOutcome>;

struct CompletedHandleOutcome {
  StructuredValue value;
  RuntimeMetrics metrics;
};
struct SuspendedHandleOutcome {
  std::string capability;
  std::vector<StructuredValue> args;
  std::string snapshot_handle;
  RuntimeMetrics metrics;
};
using HandleOutcome = std::variant<CompletedHandleOutcome, SuspendedHandleOutcome>;

struct SnapshotInspection {
  std::string capability;
  std::vector<StructuredValue> args;
  RuntimeMetrics metrics;
};

std::string outcome_to_json_text(const BytesOutcome& outcome);
std::string handle_outcome_to_json_text(const HandleOutcome& outcome);
std::string inspection_to_json_text(const SnapshotInspection& inspection);

/// Phase timings of a profile export, in nanoseconds.
struct ProfileTimings {
  std::uint64_t parse_ns = 0;
  std::uint64_t execute_ns = 0;
  std::uint64_t encode_ns = 0;
};

/// {"step":<handle outcome text>,"profile":{"parse_ns":..,"execute_ns":..,"encode_ns":..}}
std::string profile_to_json_text(std::string_view step_text, const ProfileTimings& timings);

/// Whole seconds and nanoseconds as one nanosecond count, saturating at the largest u64.
std::uint64_t saturating_nanoseconds(std::uint64_t seconds, std::uint32_t nanoseconds);

}  // namespace quindle_node::boundary
