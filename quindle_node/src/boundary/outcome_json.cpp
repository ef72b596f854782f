// The host's JSON answers.
#include "boundary/outcome_json.hpp"

#include <limits>

#include "boundary/json_writer.hpp"
#include "boundary/structured_json.hpp"

namespace quindle_node::boundary {

namespace {

// Builds the compact JSON texts returned to the host by appending to one JsonWriter buffer. Each
// public function opens an object, writes its members in a fixed order through the small write
// helpers, and hands the finished text over with take(). Results come as variants, and the
// alternative held decides both the "type" text and the members that follow. The helpers emit
// fragments, so the caller writes the key before a value and says whether that key is the first of
// its object.
void write_value(JsonWriter& out, const StructuredValue& value) {
  write_structured_json(value, out.buffer());
}

// Commas go before each element but the first, so an empty list comes out as [].
void write_args(JsonWriter& out, const std::vector<StructuredValue>& args) {
  out.raw('[');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.raw(',');
    write_value(out, args[i]);
  }
  out.raw(']');
}

void write_call_site(JsonWriter& out, const quindle::runtime::CollectionCallSiteMetrics& site) {
  out.raw('{');
  out.key("function_name", true);
  // A missing name becomes null rather than a dropped member, which keeps the member set the same
  // for each site.
  if (site.function_name) {
    out.string(*site.function_name);
  } else {
    out.raw("null");
  }
  out.key("instruction_offset", false);
  out.unsigned_integer(site.instruction_offset);
  out.key("span", false);
  out.raw('{');
  out.key("start", true);
  out.unsigned_integer(site.span.start);
  out.key("end", false);
  out.unsigned_integer(site.span.end);
  out.raw('}');
  out.key("map_get_calls", false);
  out.unsigned_integer(site.map_get_calls);
  out.key("map_set_calls", false);
  out.unsigned_integer(site.map_set_calls);
  out.key("set_add_calls", false);
  out.unsigned_integer(site.set_add_calls);
  out.key("set_has_calls", false);
  out.unsigned_integer(site.set_has_calls);
  out.raw('}');
}

// The counters come from the QUINDLE_RUNTIME_COUNTERS list, so a counter added there appears here
// under its own field name with no edit. The first flag is true for the opening counter only;
// collection_call_sites follows as a non-first key and so relies on the list holding at least one
// counter.
void write_metrics(JsonWriter& out, const RuntimeMetrics& metrics) {
  out.raw('{');
  bool first = true;
#define QUINDLE_NODE_WRITE_COUNTER(name) \
  out.key(#name, first);                 \
  first = false;                         \
  out.unsigned_integer(metrics.name);
  QUINDLE_RUNTIME_COUNTERS(QUINDLE_NODE_WRITE_COUNTER)
#undef QUINDLE_NODE_WRITE_COUNTER
  out.key("collection_call_sites", false);
  out.raw('[');
  for (std::size_t i = 0; i < metrics.collection_call_sites.size(); ++i) {
    if (i > 0) out.raw(',');
    write_call_site(out, metrics.collection_call_sites[i]);
  }
  out.raw("]}");
}

// Writes its key as the first of the object, so it must run straight after the opening brace and
// before other members.
void write_type(JsonWriter& out, std::string_view type) {
  out.key("type", true);
  out.string(type);
}

}  // namespace

std::string outcome_to_json_text(const BytesOutcome& outcome) {
  JsonWriter out;
  out.raw('{');
  if (const auto* completed = std::get_if<CompletedBytesOutcome>(&outcome)) {
    write_type(out, "completed");
    out.key("value", false);
    write_value(out, completed->value);
  } else {
    const auto& suspended = std::get<SuspendedBytesOutcome>(outcome);
    write_type(out, "suspended");
    out.key("capability", false);
    out.string(suspended.capability);
    out.key("args", false);
    write_args(out, suspended.args);
    out.key("snapshot_base64", false);
    out.string(suspended.snapshot_base64);
  }
  out.raw('}');
  return out.take();
}

std::string handle_outcome_to_json_text(const HandleOutcome& outcome) {
  JsonWriter out;
  out.raw('{');
  if (const auto* completed = std::get_if<CompletedHandleOutcome>(&outcome)) {
    write_type(out, "completed");
    out.key("value", false);
    write_value(out, completed->value);
    out.key("metrics", false);
    write_metrics(out, completed->metrics);
  } else {
    const auto& suspended = std::get<SuspendedHandleOutcome>(outcome);
    write_type(out, "suspended");
    out.key("capability", false);
    out.string(suspended.capability);
    out.key("args", false);
    write_args(out, suspended.args);
    out.key("snapshot_handle", false);
    out.string(suspended.snapshot_handle);
    out.key("metrics", false);
    write_metrics(out, suspended.metrics);
  }
  out.raw('}');
  return out.take();
}

std::string inspection_to_json_text(const SnapshotInspection& inspection) {
  JsonWriter out;
  out.raw('{');
  out.key("capability", true);
  out.string(inspection.capability);
  out.key("args", false);
  write_args(out, inspection.args);
  out.key("metrics", false);
  write_metrics(out, inspection.metrics);
  out.raw('}');
  return out.take();
}

std::string profile_to_json_text(std::string_view step_text, const ProfileTimings& timings) {
  JsonWriter out;
  out.raw("{\"step\":");
  // The step is pasted in unquoted and unchecked, so it must already be one complete JSON value,
  // such as the text from handle_outcome_to_json_text.
  out.raw(step_text);
  out.raw(",\"profile\":{\"parse_ns\":");
  out.unsigned_integer(timings.parse_ns);
  out.raw(",\"execute_ns\":");
  out.unsigned_integer(timings.execute_ns);
  out.raw(",\"encode_ns\":");
  out.unsigned_integer(timings.encode_ns);
  out.raw("}}");
  return out.take();
}

// For example, 2 seconds and 5 nanoseconds give 2,000,000,005. The nanosecond part may exceed a
// full second, since it is simply added.
std::uint64_t saturating_nanoseconds(std::uint64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  // The product overflows from 18,446,744,074 seconds on. One second less still fits, but then
  // more than 709,551,615 extra nanoseconds overflow the sum, hence the second check.
  if (__builtin_mul_overflow(seconds, std::uint64_t{1'000'000'000}, &total)) return kMax;
  if (__builtin_add_overflow(total, std::uint64_t{nanoseconds}, &total)) return kMax;
  return total;
}

}  // namespace quindle_node::boundary
