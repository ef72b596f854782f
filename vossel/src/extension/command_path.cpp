// Command-path patterns: "/"-separated segments, "**" spanning any number of segments, and a
// glob per segment ("*", "?", "[...]" classes with "^" negation and ranges, "\" escapes).
// Globs work on whole UTF-8 characters.
#include <string>
#include <vector>

#include "extension/platform.hpp"

namespace vossel::extension {
namespace {

// Matches a slash-separated command path against a pattern, one segment at a time. Both texts are
// cut into views that point into the caller's text, and a recursive walk pairs them up. Each pair
// is decoded to code points and handed to the glob matcher. Matching and the validity check share
// one class parser, so they accept the same class syntax. A malformed pattern segment matches
// nothing instead of raising an error.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // A byte that fits no lead pattern, or a sequence cut off by the end of the text, is taken
    // alone as its own value, so the loop still advances.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    // The mask strips the length bits: for C3 A9, C3 & 1F is 3, and (3 << 6) | 29 gives E9.
    char32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// One class item character at p[i] (with "\" escape); false when malformed.
bool class_char(const std::u32string& p, size_t& i, char32_t& out) {
  // A bare "-" or "]" cannot be an item, so "[]" and "[a-]" are malformed; escaped, both are
  // accepted.
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) return false;
  }
  out = p[i++];
  return true;
}

// Parses the class that starts after "[" at p[i]; leaves i after "]". Sets `hit` when `ch`
// (if given) is in the class. False when the class is malformed.
bool parse_class(const std::u32string& p, size_t& i, const char32_t* ch, bool& hit) {
  bool negate = i < p.size() && p[i] == '^';
  if (negate) ++i;
  bool in = false;
  int items = 0;
  while (true) {
    if (i < p.size() && p[i] == ']' && items > 0) {
      ++i;
      break;
    }
    char32_t lo, hi;
    if (!class_char(p, i, lo)) return false;
    hi = lo;
    if (i < p.size() && p[i] == '-') {
      ++i;
      if (!class_char(p, i, hi)) return false;
    }
    // A hit does not end the loop, because i must still move past "]" for the caller to go on.
    if (ch && lo <= *ch && *ch <= hi) in = true;
    ++items;
  }
  hit = in != negate;
  return true;
}

bool glob_match(const std::u32string& p, size_t i, const std::u32string& s, size_t j) {
  while (i < p.size()) {
    char32_t c = p[i];
    if (c == '*') {
      while (i < p.size() && p[i] == '*') ++i;
      if (i == p.size()) return true;
      // Tries each tail, the empty one included: for "*c" on "abc", k = 0 and 1 fail and k = 2
      // matches.
      for (size_t k = j; k <= s.size(); ++k) {
        if (glob_match(p, i, s, k)) return true;
      }
      return false;
    }
    if (j >= s.size()) return false;
    if (c == '?') {
      ++i;
      ++j;
      continue;
    }
    if (c == '[') {
      ++i;
      bool hit = false;
      if (!parse_class(p, i, &s[j], hit) || !hit) return false;
      ++j;
      continue;
    }
    if (c == '\\') ++i;
    if (i >= p.size() || p[i] != s[j]) return false;
    ++i;
    ++j;
  }
  return j == s.size();
}

std::vector<std::string_view> segments(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    // A doubled slash inside the text yields an empty segment, and an empty text yields one empty
    // segment.
    out.push_back(text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool match_segments(const std::vector<std::string_view>& pat, size_t i,
                    const std::vector<std::string_view>& path, size_t j) {
  if (i == pat.size()) return j == path.size();
  if (pat[i] == "**") {
    for (size_t k = j; k <= path.size(); ++k) {
      if (match_segments(pat, i + 1, path, k)) return true;
    }
    return false;
  }
  if (j == path.size()) return false;
  if (!valid_glob(pat[i])) return false;
  if (!glob_match(decode(pat[i]), 0, decode(path[j]), 0)) return false;
  return match_segments(pat, i + 1, path, j + 1);
}

}  // namespace

bool valid_glob(std::string_view segment) {
  std::u32string p = decode(segment);
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return false;
      i += 2;
    } else if (p[i] == '[') {
      ++i;
      bool hit;
      // With no character given, only the syntax is tested and `hit` is ignored.
      if (!parse_class(p, i, nullptr, hit)) return false;
    } else {
      ++i;
    }
  }
  return true;
}

bool match_command_path(std::string_view pattern, std::string_view path) {
  return match_segments(segments(pattern), 0, segments(path), 0);
}

}  // namespace vossel::extension
