// Automatic pagination (`--auto-paginate`): after a tool call whose result carries a page token
// (`next_page_token`) or says it has more pages (`pagination.has_more` with a declared `page_num`
// parameter), the following pages are fetched and merged into one result. At most 200 pages;
// three pages in a row that add no items end the run early. Notices go to standard error.
#pragma once

#include <cstdint>
#include <optional>

#include "framework/jsonvalue/value.hpp"
#include "product/commands/runtime.hpp"

namespace vossel::product::commands {

inline constexpr int kPageLimit = 200;
inline constexpr int kEmptyPageStreak = 3;

struct AutoPaginateStep {
  CommandsFunc Commands;
  [[nodiscard]] ErrorPtr Execute(const framework::context::ContextPtr& ctx,
                                 PipelineContext* pc) const;
};

/// The accumulated object with the page's members appended (lists joined, objects merged one
/// level, anything else replaced).
framework::jsonvalue::Object mergePayloads(const framework::jsonvalue::Object& acc,
                                           const framework::jsonvalue::Object& page);
/// The item count: the length of `list`, `items` or `data` (first that is a list), else of any
/// list member, else 0.
std::int64_t itemCount(const framework::jsonvalue::Object& object);
std::optional<std::int64_t> toInt(const framework::jsonvalue::Value& value);
std::int64_t toInt64(const framework::jsonvalue::Value& value);
bool isPositiveInteger(const framework::jsonvalue::Value& value);

}  // namespace vossel::product::commands
