// Reading the tool list: each entry checked within fixed bounds into a tool definition, or into
// a definition that carries the issue that refused it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "framework/errors/error.hpp"
#include "product/types/tool_definition.hpp"

namespace vossel::product::mcpclient {

/// Bounds of one listing.
inline constexpr size_t kMaxToolEntries = 2048;
inline constexpr size_t kMaxToolEntryBytes = 262144;
inline constexpr size_t kMaxToolTextBytes = 16384;
inline constexpr size_t kMaxToolParameters = 512;

/// The sentinel every schema-union failure wraps ("unsupported schema union").
[[nodiscard]] const framework::errors::ErrorPtr& ErrUnsupportedSchemaUnion();

/// The definitions of a "tools/list" result; fails only when the result is no tool list.
[[nodiscard]] framework::errors::Result<std::vector<types::ToolDefinition>> ParseToolList(
    std::string_view result);
/// One entry of the list.
[[nodiscard]] framework::errors::Result<types::ToolDefinition> ParseToolDefinition(
    std::string_view entry);
/// The one type a schema `type` (raw JSON, empty when absent) stands for.
[[nodiscard]] framework::errors::Result<std::string> NormalizeSchemaType(std::string_view raw,
                                                                         const std::string& def);
/// The label and issue path of an entry that cannot be used.
[[nodiscard]] std::pair<std::string, std::string> MalformedToolIdentity(std::string_view entry,
                                                                        size_t index);

}  // namespace vossel::product::mcpclient
