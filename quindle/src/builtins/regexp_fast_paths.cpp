// Fast paths that answer common global patterns without the regular-expression engine: plain
// literal alternations (optionally grouped, optionally between word boundaries) and three
// cleanup patterns of replaceAll. Each gives exactly the engine's result or declines.
#include <string_view>

#include "builtins/regexp.hpp"
#include "runtime/engine_string.hpp"

namespace quindle::builtins {
namespace {

// Recognizes a few pattern shapes and runs them as plain byte scans. The parser turns a pattern
// into a list of literals plus two flags, and the matcher tries those literals at each subject
// position; the replacer compares the pattern text with three fixed spellings and collapses runs
// of bytes. An empty optional means the shape is declined, which differs from a result with no
// matches. The literals are views into the caller's pattern, so that text must outlive the parsed
// form.
struct LiteralAlternation {
  std::vector<std::string_view> literals;
  bool word_boundary = false;
  bool grouped = false;
};

bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::optional<LiteralAlternation> parse_literal_alternation_regex(std::string_view pattern,
                                                                  std::string_view flags) {
  if (flags != "g") return std::nullopt;
  if (pattern.empty() || !runtime::is_ascii_text(pattern)) return std::nullopt;
  if (pattern.find('|') == std::string_view::npos) return std::nullopt;
  LiteralAlternation form;
  std::string_view rest = pattern;
  // Sizes 2 and 3 are excluded because the two `\b` would overlap and `size() - 4` would wrap
  // around. Shorter texts fail the prefix test before the suffix is cut.
  if (rest.size() != 2 && rest.size() != 3 && rest.substr(0, 2) == "\\b" &&
      rest.substr(rest.size() - 2) == "\\b") {
    rest = rest.substr(2, rest.size() - 4);
    form.word_boundary = true;
  }
  if (rest.size() > 1 && rest.front() == '(' && rest.back() == ')') {
    rest = rest.substr(1, rest.size() - 2);
    form.grouped = true;
  }
  // Without a group, `\bcat|dog\b` ties each boundary to one alternative only, while the matcher
  // tests both ends of every literal.
  if (form.word_boundary && !form.grouped) return std::nullopt;
  std::size_t begin = 0;
  while (true) {
    const std::size_t bar = rest.find('|', begin);
    form.literals.push_back(
        rest.substr(begin, bar == std::string_view::npos ? rest.npos : bar - begin));
    if (bar == std::string_view::npos) break;
    begin = bar + 1;
  }
  constexpr std::string_view kSpecial = "$()*+.?[]\\^{}";
  for (std::string_view literal : form.literals) {
    // An empty alternative, as in `a||b`, would match without advancing the scan.
    if (literal.empty()) return std::nullopt;
    for (char c : literal) {
      // Between boundaries each literal must be all word bytes, so the matcher need only look at
      // the neighbouring bytes. This test also refuses `(a)|(b)`, whose outer parentheses were
      // stripped as if they were one group, and `(?:a|b)`.
      if (form.word_boundary ? !is_word_byte(c) : kSpecial.find(c) != std::string_view::npos) {
        return std::nullopt;
      }
    }
  }
  return form;
}

// Copies unchanged bytes and replaces each maximal run of the others once.
template <class Keep>
std::string replace_runs(std::string_view subject, std::string_view replacement, Keep keep) {
  std::string out;
  out.reserve(std::max(subject.size(), replacement.size()));
  for (std::size_t i = 0; i < subject.size();) {
    if (keep(subject[i])) {
      out += subject[i++];
      continue;
    }
    out += replacement;
    while (i < subject.size() && !keep(subject[i])) ++i;
  }
  return out;
}

}  // namespace

// Judges the pattern and flags alone; matching can still decline when the subject is not ASCII.
bool is_literal_alternation(std::string_view pattern, std::string_view flags) {
  return parse_literal_alternation_regex(pattern, flags).has_value();
}

std::optional<std::vector<RegexMatch>> match_literal_alternation(std::string_view subject,
                                                                 std::string_view pattern,
                                                                 std::string_view flags, bool all) {
  auto form = parse_literal_alternation_regex(pattern, flags);
  if (!form || !runtime::is_ascii_text(subject)) return std::nullopt;
  std::vector<RegexMatch> matches;
  std::size_t p = 0;
  while (p < subject.size()) {
    // A word byte just before `p` rules out a boundary there, since every literal starts with a
    // word byte.
    if (form->word_boundary && p > 0 && is_word_byte(subject[p - 1])) {
      ++p;
      continue;
    }
    const std::string_view* found = nullptr;
    // Pattern order decides, not length: `a|ab` on `ab` finds `a`. When the closing boundary
    // fails, the next literal is tried, so `\b(cat|cats)\b` on `cats` finds `cats`.
    for (const std::string_view& literal : form->literals) {
      if (subject.substr(p, literal.size()) != literal) continue;
      const std::size_t end = p + literal.size();
      if (form->word_boundary && end < subject.size() && is_word_byte(subject[end])) continue;
      found = &literal;
      break;
    }
    if (found == nullptr) {
      ++p;
      continue;
    }
    RegexMatch match;
    // The subject is ASCII, so character indexes equal byte offsets.
    match.start = match.start_byte = p;
    match.end = match.end_byte = p + found->size();
    if (form->grouped) match.captures.emplace_back(std::string(*found));
    matches.push_back(std::move(match));
    if (!all) break;
    // Resuming at the end of the match keeps matches from overlapping.
    p += found->size();
  }
  return matches;
}

std::optional<std::string> replace_all_regex_fast_path(std::string_view subject,
                                                       std::string_view pattern,
                                                       std::string_view flags,
                                                       std::string_view replacement) {
  // A `$` in the replacement may start a substitution such as `$&`, which a verbatim copy would
  // not expand.
  if (flags != "g" || !runtime::is_ascii_text(subject) ||
      replacement.find('$') != std::string_view::npos) {
    return std::nullopt;
  }
  if (pattern == "[^a-z0-9 ]+") {
    return replace_runs(subject, replacement, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
    });
  }
  if (pattern == "[^\\w ]+") {
    return replace_runs(subject, replacement, [](char c) { return is_word_byte(c) || c == ' '; });
  }
  // Tab through carriage return and the space are enough here, because wider white space cannot
  // occur in an ASCII subject.
  if (pattern == "\\s+") {
    return replace_runs(subject, replacement,
                        [](char c) { return !((c >= 9 && c <= 13) || c == ' '); });
  }
  return std::nullopt;
}

}  // namespace quindle::builtins
