// Literal occurrences as match records, for match, matchAll, replace and replaceAll.
#pragma once

#include <string_view>
#include <vector>

#include "builtins/regexp_engine.hpp"

namespace quindle::builtins {

/// The first (or, with `all`, every non-overlapping) occurrence of `literal`, left to right; the
/// empty literal occurs at every character index, the end included. The list is refused with
/// "heap limit exceeded" once it would outgrow the heap room. Long searches charge the
/// instruction budget as they go (vm/native_work.hpp).
base::Result<std::vector<RegexMatch>> literal_matches(runtime::Runtime& runtime,
                                                      SubjectPositions& subject,
                                                      std::string_view literal, bool all);

}  // namespace quindle::builtins
