// The export frame: how every export reads its arguments, returns its result and reports its
// failure. Bodies see only plain C++ values; Node-API stays in frame.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/engine_error.hpp"
#include "base/json_reader.hpp"

namespace quindle_node {

/// A failure of an export: the Node-API status name thrown as the error's `code`, and its text.
struct AddonError {
  std::string status;
  std::string message;
};

AddonError addon_error_from_text(std::string_view text);
AddonError addon_error_from_engine_error(const quindle::base::EngineError& error);
AddonError addon_error_from_json(const quindle::base::JsonError& error);

/// One argument as read: text (absent for an omitted optional text) or bytes borrowed in place.
struct Argument {
  std::optional<std::string> text;
  std::span<const std::uint8_t> bytes;
};

/// The kinds of arguments, one letter each: 't' text, 'o' optional text, 'b' bytes.
using ArgumentKinds = std::string_view;

struct NoResult {};
using Bytes = std::vector<std::uint8_t>;
using ExportValue = std::variant<std::string, Bytes, NoResult>;
using ExportResult = std::variant<ExportValue, AddonError>;

using ExportBody = ExportResult (*)(std::vector<Argument>& args);

/// One exported function.
struct ExportRecord {
  const char* js_name;
  const char* internal_name;
  ArgumentKinds kinds;
  ExportBody body;
};

/// The number of exports: the 36 of the addon, and in test builds with fault injection one
/// hidden export more that arms a registry fault.
#ifdef QUINDLE_NODE_FAULT_INJECTION
inline constexpr std::size_t kExportCount = 37;
#else
inline constexpr std::size_t kExportCount = 36;
#endif

/// The exports in registration order.
std::span<const ExportRecord> export_records();

}  // namespace quindle_node
