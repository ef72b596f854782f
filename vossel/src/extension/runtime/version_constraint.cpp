// Semantic versions and the RequiredCLIVersion constraint grammar: parts joined by blanks or
// commas, each an optional comparator (<, <=, =, ==, >, >=) and a version; all parts apply.
#include <cctype>
#include <charconv>

#include "extension/runtime/runtime.hpp"

namespace vossel::extension::runtime {
namespace {

using net::make_error;
using net::quoted;
using net::wrap_error;

// Returns a view into the same text, so the result lives no longer than its source. The casts are
// needed because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Empty fields are kept: "1..2" gives "1", "" and "2", and empty input gives one empty field.
// Callers rely on this to notice missing components.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == s.npos ? s.npos : at - start));
    if (at == s.npos) return out;
    start = at + 1;
  }
}

// Accepts only digits, with a leading minus where allowed. Empty text, a plus sign and values
// beyond 64 bits give false; the minus is allowed for prerelease identifiers but not for the three
// core numbers.
bool parse_int64(std::string_view digits, int64_t& out, bool allow_minus) {
  std::string_view body = digits;
  if (allow_minus && !body.empty() && body[0] == '-') body.remove_prefix(1);
  if (body.empty()) return false;
  for (char c : body) {
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && ptr == digits.data() + digits.size();
}

// Two numbers compare by value, so "9" is below "10". A number ranks below text, so "10" is below
// "alpha", and two texts compare byte by byte.
int compare_identifier(const std::string& x, const std::string& y) {
  int64_t a = 0, b = 0;
  bool xn = parse_int64(x, a, true), yn = parse_int64(y, b, true);
  if (xn && yn) return a < b ? -1 : a > b ? 1 : 0;
  if (xn) return -1;
  if (yn) return 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

bool is_comparator(std::string_view w) {
  return w == "<" || w == "=" || w == ">" || w == "<=" || w == "==" || w == ">=";
}

// Joins a detached comparator to its version: ">= 1.2.0, <2.0.0" has the words ">=", "1.2.0" and
// "<2.0.0" and gives the parts ">=1.2.0" and "<2.0.0". A comparator at the end, or before another
// one, is an error.
std::pair<std::vector<std::string>, ErrorPtr> split_constraint_parts(std::string_view constraint) {
  std::string text(constraint);
  for (auto& c : text) {
    if (c == ',') c = ' ';
  }
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  std::vector<std::string> parts;
  for (size_t k = 0; k < words.size(); ++k) {
    if (is_comparator(words[k])) {
      if (k + 1 >= words.size() || is_comparator(words[k + 1])) {
        return {{},
                make_error("invalid CLI version constraint " + quoted(constraint) +
                           ": comparator " + quoted(words[k]) + " has no version")};
      }
      parts.push_back(words[k] + words[k + 1]);
      // Skips the version word that was just joined to its comparator.
      ++k;
    } else {
      parts.push_back(words[k]);
    }
  }
  return {parts, nullptr};
}

std::pair<std::string, std::string> split_comparator(std::string_view part) {
  // The two-character operators must come first; otherwise ">=1.0.0" would match ">" and leave
  // "=1.0.0" as the version.
  for (const char* op : {">=", "<=", "==", ">", "<", "="}) {
    std::string_view o(op);
    if (part.substr(0, o.size()) == o)
      return {std::string(o), std::string(trim(part.substr(o.size())))};
  }
  // A bare version means an exact match.
  return {"=", std::string(part)};
}

}  // namespace

std::pair<SemanticVersion, ErrorPtr> parse_semantic_version(std::string_view text) {
  std::string_view s = trim(text);
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  // Build metadata is cut before the dash is looked for, so "1.2.3+a-b" has no prerelease.
  if (auto plus = s.find('+'); plus != s.npos) s = s.substr(0, plus);
  SemanticVersion v;
  std::string_view core = s;
  // Only the first dash separates: "1.2.3-rc-1.2" gives the core "1.2.3" and the identifiers
  // "rc-1" and "2".
  if (auto dash = s.find('-'); dash != s.npos) {
    core = s.substr(0, dash);
    for (auto id : split(s.substr(dash + 1), '.')) v.prerelease.emplace_back(id);
  }
  auto nums = split(core, '.');
  if (nums.size() != 3) return {{}, make_error("version must have major.minor.patch")};
  int64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    if (!parse_int64(nums[i], *fields[i], false)) {
      return {{}, make_error("invalid numeric component " + quoted(nums[i]))};
    }
  }
  return {v, nullptr};
}

int compare_semantic_version(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal core numbers a release ranks above its prereleases, so 1.0.0 is greater than
  // 1.0.0-rc.1.
  if (a.prerelease.empty() && b.prerelease.empty()) return 0;
  if (a.prerelease.empty()) return 1;
  if (b.prerelease.empty()) return -1;
  size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // When all shared identifiers are equal the longer list is greater: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

ErrorPtr check_cli_version(std::string_view constraint_in, std::string_view cli_version) {
  std::string_view constraint = trim(constraint_in);
  // An empty constraint passes before the CLI version is parsed, so a build with a version like
  // "dev" runs as long as nothing is required of it.
  if (constraint.empty()) return nullptr;
  auto [cli, cli_err] = parse_semantic_version(cli_version);
  if (cli_err) {
    if (trim(cli_version) == "dev") {
      return wrap_error("cannot evaluate CLI version " + quoted(cli_version) +
                            "; an enterprise entry point using RequiredCLIVersion must call "
                            "cmd.ExecuteWithVersion with a semantic version: " +
                            cli_err->Error(),
                        cli_err);
    }
    return wrap_error(
        "cannot evaluate CLI version " + quoted(cli_version) + ": " + cli_err->Error(), cli_err);
  }
  auto [parts, split_err] = split_constraint_parts(constraint);
  if (split_err) return split_err;
  // Reached by a constraint made of commas only, which is not blank but yields no parts.
  if (parts.empty()) return make_error("empty CLI version constraint");
  for (const auto& part : parts) {
    auto [op, version_text] = split_comparator(part);
    auto [want, err] = parse_semantic_version(version_text);
    if (err) {
      return wrap_error(
          "invalid CLI version constraint " + quoted(constraint) + ": " + err->Error(), err);
    }
    // For ">=1.2.0 <2.0.0" and CLI 1.5.0, d is 1 and then -1, so both parts hold. CLI 2.0.0-rc.1
    // passes too, because it ranks below 2.0.0.
    int d = compare_semantic_version(cli, want);
    bool ok = op == ">"    ? d > 0
              : op == ">=" ? d >= 0
              : op == "<"  ? d < 0
              : op == "<=" ? d <= 0
                           : d == 0;
    if (!ok) {
      return make_error("CLI " + std::string(cli_version) + " does not satisfy " +
                        std::string(constraint));
    }
  }
  return nullptr;
}

}  // namespace vossel::extension::runtime
