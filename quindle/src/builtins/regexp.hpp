// RegExp objects and the searches the String methods share: object creation, exec results,
// the all-matches loop, and the fast paths that answer common patterns without the engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine_error.hpp"
#include "builtins/regexp_engine.hpp"
#include "runtime/runtime.hpp"

namespace quindle::builtins {

/// A new RegExp object of (pattern, flags); the pattern is compiled (and cached) to check it.
base::Result<runtime::Value> new_regexp_object(runtime::Runtime& runtime, std::string pattern,
                                               std::string flags);

/// As above, for texts the caller keeps (a regex literal's): the object is made in its slot.
base::Result<runtime::Value> new_regexp_object_of(runtime::Runtime& runtime,
                                                  std::string_view pattern,
                                                  std::string_view flags);

/// The RegExp payload of a live object ("object missing", "regexp missing").
base::Result<runtime::RegExpObject*> regexp_record_of_object(runtime::Runtime& runtime,
                                                             runtime::ObjectKey key);

/// One search of (pattern, flags) from a character index, compiled through the cache.
base::Result<std::optional<RegexMatch>> search_regexp_from(
    runtime::Runtime& runtime, std::string_view pattern, std::string_view flags,
    SubjectPositions& subject, std::uint64_t start, MatchDetail detail = MatchDetail::Captures);

/// The first match, or every match left to right (`all`), as the String methods see them.
/// The list is refused with "heap limit exceeded" once it would outgrow the heap room.
base::Result<std::vector<RegexMatch>> regexp_for_string_method(runtime::Runtime& runtime,
                                                               std::string_view pattern,
                                                               std::string_view flags,
                                                               SubjectPositions& subject, bool all);

/// The exec result array: the match and its captures, `index`, `input` and, with named groups,
/// `groups`. `subject` is the String value searched (shared as `input`).
base::Result<runtime::Value> build_regexp_exec_result(runtime::Runtime& runtime,
                                                      const runtime::Value& subject,
                                                      const RegexMatch& match);

/// The exec result of every match, as one array (matchAll). Results stay rooted while the next
/// is made.
base::Result<runtime::Value> build_exec_result_list(runtime::Runtime& runtime,
                                                    const runtime::Value& subject,
                                                    const std::vector<RegexMatch>& matches);

// ---- Fast paths (regexp_fast_paths.cpp) ----

/// Whether the pattern is a plain alternation of literals under the flags text "g".
bool is_literal_alternation(std::string_view pattern, std::string_view flags);
/// The matches of a literal alternation over an ASCII subject (at most one unless `all`), or
/// none when the fast path declines.
std::optional<std::vector<RegexMatch>> match_literal_alternation(std::string_view subject,
                                                                 std::string_view pattern,
                                                                 std::string_view flags, bool all);
/// replaceAll of one of the three cleanup patterns over an ASCII subject, or none.
std::optional<std::string> replace_all_regex_fast_path(std::string_view subject,
                                                       std::string_view pattern,
                                                       std::string_view flags,
                                                       std::string_view replacement);

}  // namespace quindle::builtins
