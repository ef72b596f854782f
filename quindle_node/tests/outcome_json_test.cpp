// The host's JSON answers: member orders, the metrics record and the profile text.
#include "boundary/outcome_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quindle_node::boundary {
namespace {

// Undefined is written as the bare string "Undefined", while a string or number becomes an object
// with one tag member. The number 2 prints as 2.0 inside its Finite tag.
TEST(OutcomeJsonTest, BytesOutcomes) {
  EXPECT_EQ(outcome_to_json_text(CompletedBytesOutcome{StructuredValue::undefined()}),
            R"({"type":"completed","value":"Undefined"})");
  EXPECT_EQ(outcome_to_json_text(SuspendedBytesOutcome{
                "log", {StructuredValue::string("hi"), StructuredValue::finite(2)}, "AAE="}),
            R"({"type":"suspended","capability":"log","args":[{"String":"hi"},)"
            R"({"Number":{"Finite":2.0}}],"snapshot_base64":"AAE="})");
}

// Returns the inspection text from the opening brace of the metrics object onward. The 10 is the
// length of the searched key with its quotes and colon; the inspection's own closing brace stays
// at the end, hence the double brace expected below.
std::string metrics_text(const RuntimeMetrics& metrics) {
  std::string text = inspection_to_json_text(SnapshotInspection{"log", {}, metrics});
  return text.substr(text.find("\"metrics\":") + 10);
}

TEST(OutcomeJsonTest, MetricsRecordListsEveryCounterInOrder) {
  RuntimeMetrics metrics;
  metrics.gc_collections = 1;
  // The largest 64-bit value shows that counters are printed as whole integers; a trip through a
  // double would round it up to 18446744073709551616.
  metrics.executed_promise_combinators = std::numeric_limits<std::uint64_t>::max();
  std::string text = metrics_text(metrics);
  EXPECT_EQ(text.rfind(R"({"gc_collections":1,"gc_total_time_ns":0,)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("executed_promise_combinators":18446744073709551615,)"
                      R"("collection_call_sites":[]}})"),
            std::string::npos)
      << text;
  // With no call sites the record is flat, so one colon stands for one member: the counters plus
  // collection_call_sites.
  std::size_t members = 0;
  for (std::size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1)) {
    ++members;
  }
  EXPECT_EQ(members, quindle::runtime::kRuntimeCounterCount + 1);
}

TEST(OutcomeJsonTest, CallSitesAndHandleOutcome) {
  RuntimeMetrics metrics;
  quindle::runtime::CollectionCallSiteMetrics site;
  site.instruction_offset = 4;
  site.span = {10, 20};
  site.map_get_calls = 3;
  metrics.collection_call_sites.push_back(site);
  // The first copy was pushed without a name and prints null. This one carries a quote, which has
  // to come out escaped.
  site.function_name = "f\"";
  metrics.collection_call_sites.push_back(site);
  std::string text =
      handle_outcome_to_json_text(SuspendedHandleOutcome{"log", {}, "snapshot-00", metrics});
  EXPECT_EQ(text.rfind(R"({"type":"suspended","capability":"log","args":[],)"
                       R"("snapshot_handle":"snapshot-00","metrics":{"gc_collections":0,)",
                       0),
            0u);
  EXPECT_NE(text.find(R"("collection_call_sites":[{"function_name":null,"instruction_offset":4,)"
                      R"("span":{"start":10,"end":20},"map_get_calls":3,"map_set_calls":0,)"
                      R"("set_add_calls":0,"set_has_calls":0},{"function_name":"f\"",)"),
            std::string::npos)
      << text;
  // The tail closes the last call site, the array, the metrics record and the outcome.
  EXPECT_TRUE(text.ends_with("}]}}")) << text;
}

TEST(OutcomeJsonTest, ProfileText) {
  std::string step =
      handle_outcome_to_json_text(CompletedHandleOutcome{StructuredValue::null(), {}});
  std::string text = profile_to_json_text(step, {1, 2, 3});
  EXPECT_EQ(text.rfind(R"({"step":{"type":"completed","value":"Null","metrics":{)", 0), 0u);
  EXPECT_TRUE(text.ends_with(R"(]}},"profile":{"parse_ns":1,"execute_ns":2,"encode_ns":3}})"))
      << text;
  EXPECT_EQ(saturating_nanoseconds(2, 5), 2'000'000'005u);
  // A tenth of the maximum in seconds, times 1,000,000,000, overflows 64 bits, so the result stays
  // at the maximum.
  EXPECT_EQ(saturating_nanoseconds(std::numeric_limits<std::uint64_t>::max() / 10, 0),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace quindle_node::boundary
