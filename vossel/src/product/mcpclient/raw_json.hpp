// Raw JSON member texts: the exact bytes of an object's members and an array's elements, for
// answers that are kept as raw JSON text (a JSON-RPC result, the entries of a tool list) so that
// their sizes and contents are those the server sent.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors/error.hpp"

namespace vossel::product::mcpclient {

/// The members of the JSON object `text` (which must already have read as valid JSON) as
/// (decoded key, raw value text) pairs in the order written; none when `text` is no object.
[[nodiscard]] std::vector<std::pair<std::string, std::string_view>> RawObjectMembers(
    std::string_view text);

/// The raw texts of the elements of the JSON array `text` (valid JSON); none when no array.
[[nodiscard]] std::vector<std::string_view> RawArrayElements(std::string_view text);

}  // namespace vossel::product::mcpclient
