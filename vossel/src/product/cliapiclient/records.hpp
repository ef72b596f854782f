// The CLI-API's wire records: CLI configuration and handoff availability, handoff links with
// their related context, and the handoff-suggestion preference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/value.hpp"

namespace vossel::product::cliapiclient {

struct Limits {
  std::int64_t max_query_bytes = 0;
  std::int64_t max_related_context_items = 0;
  static const framework::jsonvalue::FieldTable<Limits>& JsonFields();
};

struct Availability {
  bool available = false;
  std::string reject_code;
  std::string reject_msg;
  std::string mode;
  Limits limits;
  std::string LogID;  // from the log-id header, not part of the JSON
  static const framework::jsonvalue::FieldTable<Availability>& JsonFields();
};

struct CLIConfig {
  Availability handoff_suggestion;
  std::string LogID;
  static const framework::jsonvalue::FieldTable<CLIConfig>& JsonFields();
};

/// Kinds of related context the program sends.
enum class ContextType : std::int32_t { kProject = 1, kWorkItem = 3, kView = 4, kMeasureChart = 5 };

struct ProjectContext {
  std::string project_key;
};
struct WorkItemContext {
  std::string project_key, work_item_type_key, work_item_id;
};
struct ViewContext {
  std::string project_key, work_item_type_key, view_id;
};
struct MeasureChartContext {
  std::string project_key, chart_id;
};

struct RelatedContext {
  ContextType type = ContextType::kProject;
  std::optional<ProjectContext> project;
  std::optional<WorkItemContext> work_item;
  std::optional<ViewContext> view;
  std::optional<MeasureChartContext> measure_chart;
};

struct CreateLinkRequest {
  std::string user_query;
  std::vector<RelatedContext> related_context;
};

struct CreateLinkResponse {
  bool available = false;
  std::int64_t expires_at = 0;
  std::string reject_code;
  std::string reject_msg;
  std::string url;
  std::string LogID;
  static const framework::jsonvalue::FieldTable<CreateLinkResponse>& JsonFields();
};

struct PreferenceUpdateResult {
  bool success = false;
  std::string LogID;
  static const framework::jsonvalue::FieldTable<PreferenceUpdateResult>& JsonFields();
};

/// JSON forms, members in declaration order, empty ones left out where the wire says so.
[[nodiscard]] framework::jsonvalue::Value ToJson(const Availability& a);
[[nodiscard]] framework::jsonvalue::Value ToJson(const CLIConfig& c);
[[nodiscard]] framework::jsonvalue::Value ToJson(const CreateLinkRequest& r);
[[nodiscard]] framework::jsonvalue::Value ToJson(const CreateLinkResponse& r);

}  // namespace vossel::product::cliapiclient
