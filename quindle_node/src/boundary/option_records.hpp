// The host's option records, read from JSON text: compile options, start options, execution
// contexts, snapshot policies, resume requests (with host errors) and bare maps of named inputs.
//
// Reading rules shared by every record: one JSON value and nothing but whitespace after it; an
// object with members in any order (unknown members skipped as well-formed JSON, a known member
// given twice refused) or the positional form, an array of the member values in member order;
// at most 127 arrays and objects open at once in what is read into a record. A failure leaves
// nothing behind; its text is the reader's message with the line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"
#include "runtime/runtime.hpp"
#include "runtime/structured_value.hpp"

namespace quindle_node::boundary {

using quindle::base::JsonResult;
using quindle::runtime::HostError;
using quindle::runtime::SortedInputs;
using quindle::runtime::StructuredMap;
using quindle::runtime::StructuredValue;

/// The host's five optional limits, in member order.
struct RuntimeLimitsDto {
  std::optional<std::uint64_t> instruction_budget;
  std::optional<std::uint64_t> heap_limit_bytes;
  std::optional<std::uint64_t> allocation_budget;
  std::optional<std::uint64_t> call_depth_limit;
  std::optional<std::uint64_t> max_outstanding_host_calls;
  friend bool operator==(const RuntimeLimitsDto&, const RuntimeLimitsDto&) = default;
};

struct CompileOptionsDto {
  bool lenient_mode = false;
};

struct ExecutionContextDto {
  std::vector<std::string> capabilities;
  RuntimeLimitsDto limits;
};

struct StartOptionsDto {
  SortedInputs inputs;  // ascending byte order of the names; a repeated name keeps the later value
  std::vector<std::string> capabilities;
  RuntimeLimitsDto limits;
};

/// A restore policy. The four texts are secrets or derived from them: no error text quotes a
/// string value of this record.
struct SnapshotPolicyDto {
  std::vector<std::string> capabilities;
  std::optional<RuntimeLimitsDto> limits;  // absent is distinct from five absent members
  std::optional<std::string> snapshot_key_base64;
  std::optional<std::string> snapshot_token;
  std::optional<std::string> snapshot_id;
  std::optional<std::string> snapshot_key_digest;
};

/// The host's answer to a suspended call.
struct ResumeValue {
  StructuredValue value;
};
struct ResumeError {
  HostError error;
};
struct ResumeCancelled {};
using ResumeDto = std::variant<ResumeValue, ResumeError, ResumeCancelled>;

JsonResult<CompileOptionsDto> parse_compile_options_json(std::string_view text);
JsonResult<StartOptionsDto> parse_start_options_json(std::string_view text);
JsonResult<ExecutionContextDto> parse_execution_context_json(std::string_view text);
JsonResult<SnapshotPolicyDto> parse_snapshot_policy_json(std::string_view text);
JsonResult<ResumeDto> parse_resume_json(std::string_view text);
/// The bare map of named inputs, in text order.
JsonResult<StructuredMap> parse_context_start_options_json(std::string_view text);

/// Absent limits take 1,000,000 / 8,388,608 / 250,000 / 256 / 128; present ones stay.
quindle::runtime::RuntimeLimits resolve_runtime_limits(const RuntimeLimitsDto& limits);

}  // namespace quindle_node::boundary
