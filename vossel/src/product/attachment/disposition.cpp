// Content-Disposition parameters: disposition type and parameters (RFC 2183), with the extended
// and continued parameters of RFC 2231, decoded for the UTF-8 and US-ASCII charsets only.
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "framework/ascii.hpp"
#include "product/attachment/attachment.hpp"

namespace vossel::product::attachment {
namespace {

// Extracts a file name from a Content-Disposition value in two stages. A cursor first splits the
// header into a map of raw parameter values, and any syntax error discards the whole header. The
// name is then chosen from that map: the extended form first, then numbered continuations, then
// the plain parameter. Percent-decoding happens only in this second stage, because the parameter's
// name decides whether its value is encoded.
bool is_tspecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}
// Visible ASCII without the separators. '*', '%' and the single quote pass, so names like
// `filename*0*` and unquoted extended values are read as one token.
bool is_token_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !is_tspecial(c);
}

// A reading position over text owned by the caller, which must outlive the cursor. The methods
// advance `i` past what they accept; `token` returns an empty string, without moving, when no
// token starts here.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  void skip_space() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  std::string token() {
    size_t start = i;
    while (i < s.size() && is_token_char(s[i])) ++i;
    return std::string(s.substr(start, i - start));
  }
  // A token or a quoted string; none when neither stands here.
  std::optional<std::string> value() {
    if (i < s.size() && s[i] == '"') {
      std::string out;
      for (++i; i < s.size(); ++i) {
        if (s[i] == '"') {
          ++i;
          return out;
        }
        // A backslash makes the next character literal, so \" does not end the string.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
      }
      return std::nullopt;  // unterminated
    }
    std::string t = token();
    if (t.empty()) return std::nullopt;
    return t;
  }
};

std::optional<std::string> percent_unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // Both hex digits must lie inside the text: "%4" has i + 2 equal to its size and is refused as
    // a whole, while "a%20b" gives "a b".
    if (i + 2 >= v.size() || !std::isxdigit(static_cast<unsigned char>(v[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// charset'language'percent-encoded text, for the charsets we can pass on unchanged.
std::optional<std::string> decode_extended(std::string_view v) {
  size_t a = v.find('\'');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = v.find('\'', a + 1);
  // Exactly two quotes are required. "UTF-8'en'a%20b" splits into the charset, a language that is
  // ignored, and the text "a b"; a literal quote in the text must be percent-encoded.
  if (b == std::string_view::npos || v.find('\'', b + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string charset = framework::AsciiLower(std::string(v.substr(0, a)));
  if (charset != "us-ascii" && charset != "utf-8") return std::nullopt;
  return percent_unescape(v.substr(b + 1));
}

// Lower-cased parameter names to values; none on a malformed value or a repeated name.
std::optional<std::map<std::string, std::string>> parse_params(std::string_view text) {
  Cursor c{text};
  c.skip_space();
  // The disposition type must be present, but its value is not used.
  if (c.token().empty()) return std::nullopt;
  std::map<std::string, std::string> params;
  while (true) {
    c.skip_space();
    if (c.i >= text.size()) break;
    if (text[c.i] != ';') return std::nullopt;
    ++c.i;
    c.skip_space();
    if (c.i >= text.size()) break;  // a trailing semicolon is tolerated
    std::string name = framework::AsciiLower(c.token());
    c.skip_space();
    if (name.empty() || c.i >= text.size() || text[c.i] != '=') return std::nullopt;
    ++c.i;
    c.skip_space();
    auto value = c.value();
    if (!value) return std::nullopt;
    auto [it, inserted] = params.emplace(name, *value);
    // A name repeated with the same value is accepted; only a conflicting value rejects the
    // header.
    if (!inserted && it->second != *value) return std::nullopt;
  }
  return params;
}

}  // namespace

std::string FilenameFromHeader(const std::string& value) {
  if (value.empty()) return "";
  auto params = parse_params(value);
  if (!params) return "";
  const std::string base = "filename";
  if (auto it = params->find(base + "*"); it != params->end()) {
    // An extended value that cannot be decoded is not final: the search goes on with the weaker
    // forms.
    if (auto decoded = decode_extended(it->second)) return *decoded;
  }
  std::string joined;
  bool continued = false;
  // Segments are joined by number, whatever their order in the header, and the first missing
  // number ends the name: with only *0 and *2 present, *2 is ignored.
  for (int n = 0;; ++n) {
    std::string simple = base + "*" + std::to_string(n);
    if (auto it = params->find(simple); it != params->end()) {
      joined += it->second;
      continued = true;
      continue;
    }
    auto it = params->find(simple + "*");
    if (it == params->end()) break;
    continued = true;
    // Only segment 0 carries the charset and language prefix; later ones are plain percent-encoded
    // text. `filename*0*=UTF-8''a%20` and `filename*1=b.txt` join to "a b.txt".
    auto decoded = n == 0 ? decode_extended(it->second) : percent_unescape(it->second);
    if (decoded) joined += *decoded;
  }
  if (continued) return joined;
  auto it = params->find(base);
  return it == params->end() ? "" : it->second;
}

}  // namespace vossel::product::attachment
