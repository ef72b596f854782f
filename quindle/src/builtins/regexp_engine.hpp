// The regular-expression engine behind the RegExp builtins: flag parsing, the translation of the
// engine's pattern grammar onto the matching library, compilation through the runtime's bounded
// cache, and the one search routine that every match goes through.
//
// Invariants:
// - The matching library's header is included by regexp_engine.cpp alone; everything else sees
//   `CompiledPattern` as an opaque, shared, immutable handle.
// - Matching is linear in the subject: the library never backtracks, and the grammar refuses
//   what would need it (look-around, back-references).
// - Byte offsets become character indexes (and back) only through `SubjectPositions`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/engine_error.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/runtime.hpp"

namespace quindle::builtins {

/// The six flags of a flags text, in letter order g i m s u y.
struct RegExpFlags {
  bool global = false;
  bool ignore_case = false;
  bool multiline = false;
  bool dot_all = false;
  bool unicode = false;
  bool sticky = false;
};

/// Reads a flags text: a letter twice is a duplicate, a letter outside g i m s u y unsupported
/// (the duplicate test first). Errors are Runtime "SyntaxError: ..." texts.
base::Result<RegExpFlags> parse_regexp_flags(std::string_view flags);

/// A pattern built by the matching library (opaque; defined in regexp_engine.cpp).
class CompiledPattern;

/// Parsed flags and a shared handle to the compiled pattern.
struct CompiledRegExp {
  RegExpFlags flags;
  std::shared_ptr<const CompiledPattern> pattern;
};

/// Parses the flags, then returns the cached compiled pattern of (pattern, flags) or builds and
/// caches it. A refused pattern is "SyntaxError: invalid regular expression: " + description.
base::Result<CompiledRegExp> compile_regexp(runtime::Runtime& runtime, std::string_view pattern,
                                            std::string_view flags);

/// compile_regexp's checks and cache use alone: its errors, or nothing once the pattern is
/// compiled and cached.
base::Status check_regexp(runtime::Runtime& runtime, std::string_view pattern,
                          std::string_view flags);

/// The library-side text of a pattern of the engine's grammar, or the description of why the
/// grammar refuses it.
struct PatternTranslation {
  std::string text;
  std::string refusal;  // empty when the pattern is accepted
};
PatternTranslation translate_pattern(std::string_view pattern);

/// One match: captures of groups 1..n (absent when the group took no part), the named groups in
/// group order, and the whole match as byte offsets and character indexes.
struct RegexMatch {
  std::vector<std::optional<std::string>> captures;
  std::vector<std::pair<std::string, std::optional<std::string>>> named_groups;
  std::size_t start_byte = 0;
  std::size_t end_byte = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

/// Converts between character indexes and byte offsets of one subject. Queries that move forward
/// continue from the previous answer, so a left-to-right series over a subject is linear in all.
class SubjectPositions {
 public:
  explicit SubjectPositions(std::string_view text);
  /// Over a string value's text, with its known ASCII flag and its index of character offsets
  /// (the string must outlive this).
  explicit SubjectPositions(const runtime::EngineString& text);
  /// Byte offset of a character index (past the end: the byte length).
  std::size_t byte_of(std::uint64_t char_index);
  /// Character index of a byte offset on a character boundary.
  std::uint64_t char_of(std::size_t byte_offset);
  std::uint64_t char_count();
  std::string_view text() const { return text_; }
  /// True when the text holds ASCII characters alone.
  bool ascii() const { return ascii_; }

 private:
  void rewind_to(std::size_t byte_offset);
  std::string_view text_;
  const runtime::EngineString* string_ = nullptr;
  bool ascii_;
  std::size_t byte_ = 0;
  std::uint64_t char_ = 0;
  std::optional<std::uint64_t> count_;
};

/// What a search reports: the captures and named groups too, or only where the whole match
/// lies (its `captures` and `named_groups` left empty), which the matching library finds
/// without tracking groups. Both charge the same.
enum class MatchDetail { Captures, WholeMatch };

/// The leftmost-first match at or after character index `start` (assertions see the text before
/// it); a sticky pattern matches only at `start`. Reads the cancellation token first; a search
/// over a long text charges the bytes it scanned (vm/native_work.hpp).
base::Result<std::optional<RegexMatch>> regexp_search(runtime::Runtime& runtime,
                                                      const CompiledRegExp& compiled,
                                                      SubjectPositions& subject,
                                                      std::uint64_t start,
                                                      MatchDetail detail = MatchDetail::Captures);

/// The cache's bounds and state (for tests and the report of a run).
struct RegexCacheStats {
  std::size_t entries = 0;
  std::size_t approximate_bytes = 0;
  std::uint64_t builds = 0;
};
inline constexpr std::size_t kRegexCacheMaxEntries = 256;
inline constexpr std::size_t kRegexCacheMaxBytes = 32u << 20;
RegexCacheStats regex_cache_stats(const runtime::Runtime& runtime);

}  // namespace quindle::builtins
