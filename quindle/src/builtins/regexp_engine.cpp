// The regular-expression engine: flags, the pattern translation onto RE2, the bounded compile
// cache and the search routine. RE2's header is included here and nowhere else.
#include "builtins/regexp_engine.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <charconv>
#include <list>
#include <optional>
#include <unordered_map>

#include "runtime/engine_string.hpp"
#include "vm/native_work.hpp"

namespace quindle::runtime {

// The runtime's cache: least recently used first, bounded by count and approximate bytes.
struct RegexCache {
  struct Entry {
    std::string key;
    std::shared_ptr<const builtins::CompiledPattern> pattern;
    std::size_t bytes = 0;
    // Where the pattern text lies in `key` (the flags follow it), so an entry can be compared
    // with a (pattern, flags) pair without writing its key.
    std::size_t pattern_at = 0;
    std::size_t pattern_size = 0;
  };
  using Position = std::list<Entry>::iterator;
  std::list<Entry> order;  // most recently used first
  std::unordered_map<std::string, Position> index;
  std::size_t bytes = 0;
  std::uint64_t builds = 0;
  std::string lookup_key;  // the key of the latest lookup, kept to reuse its buffer
  // The entries of the latest lookups (a loop uses a few patterns over and over), found by
  // comparing texts rather than by hashing a key; a slot is cleared when its entry is evicted.
  static constexpr std::size_t kRecent = 4;
  std::optional<Position> recent[kRecent];
  std::size_t next_recent = 0;
};

}  // namespace quindle::runtime

namespace quindle::builtins {

class CompiledPattern {
 public:
  /// `ascii_re`, when set, is the same pattern written with the classes of an ASCII subject
  /// (ClassForm::AsciiSubject): on such a subject it finds the same matches and captures.
  /// `ascii_class`, when set, is the set of ASCII characters a pattern of one character class
  /// takes (see single_ascii_class), or that a pattern of one class repeated (`X+`) takes
  /// runs of (`class_run`); `literal`, when set, the text a pattern of literal characters alone
  /// matches (see literal_pattern_text).
  CompiledPattern(std::unique_ptr<re2::RE2> re, std::unique_ptr<re2::RE2> ascii_re,
                  std::optional<std::bitset<128>> ascii_class, bool class_run,
                  std::optional<std::string> literal)
      : re_(std::move(re)),
        ascii_re_(std::move(ascii_re)),
        ascii_class_(ascii_class),
        class_run_(class_run),
        literal_(std::move(literal)) {
    const int groups = re_->NumberOfCapturingGroups();
    group_count_ = groups < 0 ? 0 : static_cast<std::size_t>(groups);
    constexpr std::uint64_t kInstructionsPerBlock = 8;
    constexpr std::uint64_t kCaptureFactor = 4;
    search_weight_ = 1 + static_cast<std::uint64_t>(re_->ProgramSize()) / kInstructionsPerBlock;
    if (group_count_ > 0) search_weight_ *= kCaptureFactor;
    for (const auto& [number, name] : re_->CapturingGroupNames()) {
      names_.emplace_back(static_cast<std::size_t>(number), name);
    }
  }
  /// The ASCII characters the pattern takes when it is one character class, or null: such a
  /// pattern matches exactly one character, so over an ASCII subject its match is the first
  /// byte in the set.
  const std::bitset<128>* ascii_class() const { return ascii_class_ ? &*ascii_class_ : nullptr; }
  /// True when the pattern is the class of ascii_class repeated: over an ASCII subject its match
  /// is the longest run of bytes in the set from the first one.
  bool class_run() const { return class_run_; }
  /// The text the pattern matches when it is made of literal characters alone, or null: its
  /// match is the first occurrence of that text.
  const std::string* literal() const { return literal_ ? &*literal_ : nullptr; }
  /// The pattern as the engine's grammar defines it; its size is what a search is charged by.
  const re2::RE2& re() const { return *re_; }
  /// The program to run over a subject (`ascii`: a subject of ASCII characters alone).
  const re2::RE2& re_for_subject(bool ascii) const {
    return ascii && ascii_re_ != nullptr ? *ascii_re_ : *re_;
  }
  std::size_t group_count() const { return group_count_; }
  /// The work a search charges per byte it scans: one unit per block of the program's
  /// instructions, four times that when it tracks groups.
  std::uint64_t search_weight() const { return search_weight_; }
  /// (group number, name) in group number order.
  const std::vector<std::pair<std::size_t, std::string>>& names() const { return names_; }

 private:
  std::unique_ptr<re2::RE2> re_;
  std::unique_ptr<re2::RE2> ascii_re_;  // null when the classes read the same for ASCII text
  std::optional<std::bitset<128>> ascii_class_;
  bool class_run_ = false;
  std::optional<std::string> literal_;
  std::size_t group_count_ = 0;
  std::uint64_t search_weight_ = 1;
  std::vector<std::pair<std::size_t, std::string>> names_;
};

namespace {

using base::Result;
using runtime::RegexCache;

constexpr std::string_view kInvalidPattern = "SyntaxError: invalid regular expression: ";
constexpr std::size_t kNestingLimit = 250;
// RE2 budgets the compiled program and its lazy-DFA caches together: 10 MiB of program and
// 2 MiB of DFA cache.
constexpr std::int64_t kCompiledSizeLimit = 10'485'760;
constexpr std::int64_t kLazyDfaLimit = 2'097'152;

// ---- Translation ----

// Unicode White_Space, the set the engine's \s stands for.
constexpr std::string_view kSpaceSet =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}";
// Its complement, written as ranges so it can stand inside another class.
constexpr std::string_view kNotSpaceSet =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}"
    "\\x{3001}-\\x{10FFFF}";
// Unicode word characters: letters, marks, decimal and letter numbers, connector punctuation
// and the two joiners.
constexpr std::string_view kWordSet = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";

// The same classes for a subject of ASCII text alone, where each matches exactly the characters
// its Unicode form matches: a far smaller program (no multi-byte ranges) with the same matches.
// The complements keep every character above the ASCII ones, so case folding (which relates
// `k` and `s` to characters above them) adds and removes the same characters as for the Unicode
// form.
constexpr std::string_view kAsciiDigitSet = "0-9";
constexpr std::string_view kAsciiNotDigitSet = "\\x{0}-\\x{2F}\\x{3A}-\\x{10FFFF}";
constexpr std::string_view kAsciiSpaceSet = "\\t-\\r ";
constexpr std::string_view kAsciiNotSpaceSet = "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{10FFFF}";
constexpr std::string_view kAsciiWordSet = "0-9A-Za-z_";

/// Which class texts a translation writes: the engine's Unicode ones, or their equals over a
/// subject of ASCII characters alone.
enum class ClassForm { Unicode, AsciiSubject };

class Translator {
 public:
  explicit Translator(std::string_view pattern, ClassForm form = ClassForm::Unicode)
      : in_(pattern), ascii_(form == ClassForm::AsciiSubject) {}

  PatternTranslation run() {
    while (pos_ < in_.size() && refusal_.empty()) {
      if (in_class_) {
        class_char();
      } else {
        plain_char();
      }
    }
    if (refusal_.empty() && in_class_) refuse("missing closing ]");
    return {std::move(out_), std::move(refusal_)};
  }

 private:
  void refuse(std::string why) {
    if (refusal_.empty()) refusal_ = std::move(why);
  }
  bool at(std::size_t offset, std::string_view text) const {
    return in_.substr(pos_ + offset, text.size()) == text;
  }
  void copy(std::size_t count) {
    out_.append(in_.substr(pos_, count));
    pos_ += count;
  }
  void enter() {
    if (++depth_ > kNestingLimit) refuse("pattern nests deeper than 250");
  }

  void plain_char() {
    const char c = in_[pos_];
    if (c == '\\') return escape(false);
    if (c == '(') return group();
    if (c == ')') {
      if (depth_ > 0) --depth_;
      return copy(1);
    }
    if (c == '[') {
      enter();
      in_class_ = true;
      copy(1);
      if (at(0, "^")) copy(1);
      if (at(0, "]")) copy(1);  // a leading ] is a literal
      return;
    }
    copy(1);
  }

  void group() {
    if (at(0, "(?=") || at(0, "(?!") || at(0, "(?<=") || at(0, "(?<!")) {
      return refuse("look-around is not supported");
    }
    if (at(0, "(?P=") || at(0, "(?P>")) return refuse("back-references are not supported");
    enter();
    if (at(0, "(?<")) {
      out_ += "(?P<";
      pos_ += 3;
      return;
    }
    if (at(0, "(?P<") || at(0, "(?:")) return copy(at(0, "(?:") ? 3 : 4);
    if (at(0, "(?")) {
      // Inline flags: (?flags) or (?flags:...), with the letters i m s U and a negation.
      std::size_t end = pos_ + 2;
      while (end < in_.size() && in_[end] != ')' && in_[end] != ':') {
        const char f = in_[end];
        if (f != 'i' && f != 'm' && f != 's' && f != 'U' && f != '-') {
          return refuse(std::string("unsupported group flag `") + f + "`");
        }
        ++end;
      }
      if (end < in_.size() && in_[end] == ')') --depth_;  // (?flags) opens no group
      return copy(std::min(end + 1, in_.size()) - pos_);
    }
    copy(1);
  }

  // Copies \p{...}, \pX, \x{...} or \xHH whole, so its braces are not read as syntax.
  void copy_braced_escape() {
    std::size_t len = 2;
    if (pos_ + 2 < in_.size() && in_[pos_ + 2] == '{') {
      const std::size_t close = in_.find('}', pos_ + 2);
      len = close == std::string_view::npos ? in_.size() - pos_ : close - pos_ + 1;
    } else if (in_[pos_ + 1] == 'x') {
      len = std::min<std::size_t>(4, in_.size() - pos_);
    } else {
      len = std::min<std::size_t>(3, in_.size() - pos_);
    }
    copy(len);
  }

  // \uHHHH, \u{H...} and \UHHHHHHHH become RE2's \x{...}.
  void unicode_escape() {
    const bool wide = in_[pos_ + 1] == 'U';
    std::size_t digits_at = pos_ + 2;
    std::size_t digits_len = wide ? 8 : 4;
    std::size_t consumed = 2 + digits_len;
    if (!wide && digits_at < in_.size() && in_[digits_at] == '{') {
      const std::size_t close = in_.find('}', digits_at);
      if (close == std::string_view::npos) return refuse("unclosed \\u{ escape");
      digits_len = close - digits_at - 1;
      ++digits_at;
      consumed = close - pos_ + 1;
    }
    std::string_view digits = in_.substr(digits_at, digits_len);
    if (digits.size() != digits_len || digits.empty() || digits.size() > 8) {
      return refuse("incomplete unicode escape");
    }
    for (char d : digits) {
      if (!std::isxdigit(static_cast<unsigned char>(d))) return refuse("invalid unicode escape");
    }
    out_ += "\\x{";
    out_ += digits;
    out_ += "}";
    pos_ += consumed;
  }

  void escape(bool in_class) {
    if (pos_ + 1 >= in_.size()) return refuse("incomplete escape sequence at end of pattern");
    const char e = in_[pos_ + 1];
    if (e >= '0' && e <= '9') return refuse("back-references and octal escapes are not supported");
    auto replace = [&](std::string_view bare, std::string_view wrapped) {
      out_ += in_class ? bare : wrapped;
      pos_ += 2;
    };
    auto replace_class = [&](std::string_view set, std::string_view complement, bool negated) {
      if (in_class) return replace(negated ? complement : set, "");
      return replace("", (negated ? "[^" : "[") + std::string(set) + "]");
    };
    switch (e) {
      case 'd':
        if (ascii_) return replace_class(kAsciiDigitSet, kAsciiNotDigitSet, false);
        return replace("\\p{Nd}", "\\p{Nd}");
      case 'D':
        if (ascii_) return replace_class(kAsciiDigitSet, kAsciiNotDigitSet, true);
        return replace("\\P{Nd}", "\\P{Nd}");
      case 's':
        if (ascii_) return replace_class(kAsciiSpaceSet, kAsciiNotSpaceSet, false);
        return replace(kSpaceSet, "[" + std::string(kSpaceSet) + "]");
      case 'S':
        if (ascii_) return replace_class(kAsciiSpaceSet, kAsciiNotSpaceSet, true);
        return replace(kNotSpaceSet, "[^" + std::string(kSpaceSet) + "]");
      case 'w':
        if (ascii_) return replace_class(kAsciiWordSet, "", false);
        return replace(kWordSet, "[" + std::string(kWordSet) + "]");
      case 'W':
        if (in_class) return refuse("\\W inside a character class is not supported");
        if (ascii_) return replace_class(kAsciiWordSet, "", true);
        return replace("", "[^" + std::string(kWordSet) + "]");
      case 'p':
      case 'P':
      case 'x':
        return copy_braced_escape();
      case 'u':
      case 'U':
        return unicode_escape();
      case 'a':
      case 'f':
      case 't':
      case 'n':
      case 'r':
      case 'v':
        return copy(2);
      case 'b':
      case 'B':
      case 'A':
      case 'z':
        if (in_class) break;
        return copy(2);
      default:
        break;
    }
    const auto byte = static_cast<unsigned char>(e);
    if (byte < 0x80 && !std::isalnum(byte)) return copy(2);  // an escaped punctuation character
    refuse(std::string("unsupported escape sequence \\") + std::string(1, e));
  }

  void class_char() {
    const char c = in_[pos_];
    if (c == '\\') return escape(true);
    if (c == ']') {
      in_class_ = false;
      if (depth_ > 0) --depth_;
      return copy(1);
    }
    if (c == '[') {
      if (at(0, "[:")) {
        const std::size_t close = in_.find(":]", pos_ + 2);
        if (close != std::string_view::npos) return copy(close + 2 - pos_);
      }
      return refuse("nested character classes are not supported");
    }
    if (at(0, "&&") || at(0, "~~") || at(0, "--")) {
      return refuse("character class set operations are not supported");
    }
    copy(1);
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;
  std::string refusal_;
  std::size_t depth_ = 0;
  bool in_class_ = false;
  bool ascii_ = false;  // writing the classes for an ASCII subject (ClassForm::AsciiSubject)
};

// ---- One-class patterns ----

/// True when the pattern is one character class: a class escape (\\d \\D \\s \\S \\w \\W) or
/// one bracket class, read as the translation reads it (a leading `]` is a literal, no nested
/// class). Such a pattern matches exactly one character.
bool is_one_class(std::string_view pattern) {
  if (pattern.size() == 2 && pattern[0] == '\\') {
    return std::string_view("dDsSwW").find(pattern[1]) != std::string_view::npos;
  }
  if (pattern.size() < 2 || pattern[0] != '[') return false;
  std::size_t at = 1;
  if (pattern[at] == '^') ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;
  for (; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c == '\\') {
      ++at;  // the escaped character (braces after it are no syntax inside a class)
    } else if (c == '[') {
      return false;
    } else if (c == ']') {
      return at + 1 == pattern.size();
    }
  }
  return false;
}

/// The ASCII characters a one-class pattern takes, asked of the compiled pattern itself so that
/// the set is exactly the library's reading of it (flags included).
std::optional<std::bitset<128>> single_ascii_class(std::string_view pattern, const re2::RE2& re) {
  if (!is_one_class(pattern) || re.NumberOfCapturingGroups() != 0) return std::nullopt;
  std::bitset<128> set;
  for (unsigned c = 0; c < 128; ++c) {
    const char byte = static_cast<char>(c);
    set[c] = re2::RE2::FullMatch(re2::StringPiece(&byte, 1), re);
  }
  return set;
}

/// The text of a pattern that is a run of literal ASCII characters (a syntax character or a
/// slash escaped by a backslash, and the escapes \n \r \t \f \v, count as literal ones),
/// matched case-sensitively: such a pattern matches exactly that text wherever it occurs, and
/// (having no group and no assertion) sees nothing around it. None for any other pattern.
std::optional<std::string> literal_pattern_text(std::string_view pattern, bool ignore_case) {
  if (ignore_case || pattern.empty()) return std::nullopt;
  constexpr std::string_view kSyntax = "^$\\.*+?()[]{}|";
  std::string text;
  text.reserve(pattern.size());
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c != '\\') {
      if (kSyntax.find(c) != std::string_view::npos) return std::nullopt;
      text += c;
      continue;
    }
    if (++at == pattern.size()) return std::nullopt;
    const char escaped = pattern[at];
    if (kSyntax.find(escaped) != std::string_view::npos || escaped == '/') {
      text += escaped;
      continue;
    }
    switch (escaped) {
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'f':
        text += '\f';
        break;
      case 'v':
        text += '\v';
        break;
      default:
        return std::nullopt;
    }
  }
  return text;
}

// ---- Cache ----

/// Writes the cache key of a pattern and its flags into `key`.
void write_cache_key(std::string& key, std::string_view pattern, std::string_view flags) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, pattern.size());
  key.assign(digits, static_cast<std::size_t>(written.ptr - digits));
  key += ':';
  key += pattern;
  key += flags;
}

RegexCache& cache_of(runtime::Runtime& runtime) {
  if (runtime.regex_cache.get() == nullptr) {
    runtime.regex_cache.install(new RegexCache(), [](RegexCache* cache) { delete cache; });
  }
  return *runtime.regex_cache.get();
}

std::size_t approximate_bytes(const re2::RE2& re, std::size_t key_bytes) {
  // Program instructions are 16 bytes each, for the forward and the reverse program; the
  // fixed part covers the object itself and its group tables.
  const std::size_t program = static_cast<std::size_t>(std::max(re.ProgramSize(), 0));
  return 1024 + 2 * key_bytes + program * 32;
}

bool entry_is(const RegexCache::Entry& entry, std::string_view pattern, std::string_view flags) {
  const std::string_view key = entry.key;
  return entry.pattern_size == pattern.size() &&
         key.size() == entry.pattern_at + pattern.size() + flags.size() &&
         key.substr(entry.pattern_at, pattern.size()) == pattern &&
         key.substr(entry.pattern_at + pattern.size()) == flags;
}

void note_recent(RegexCache& cache, RegexCache::Position position) {
  for (const auto& slot : cache.recent) {
    if (slot && *slot == position) return;
  }
  cache.recent[cache.next_recent] = position;
  cache.next_recent = (cache.next_recent + 1) % RegexCache::kRecent;
}

void insert_cached(RegexCache& cache, std::string key, std::size_t pattern_size,
                   std::shared_ptr<const CompiledPattern> pattern, std::size_t bytes) {
  const std::size_t pattern_at = key.find(':') + 1;  // see write_cache_key
  cache.order.push_front({key, std::move(pattern), bytes, pattern_at, pattern_size});
  cache.index.emplace(std::move(key), cache.order.begin());
  cache.bytes += bytes;
  while (cache.order.size() > 1 &&
         (cache.order.size() > kRegexCacheMaxEntries || cache.bytes > kRegexCacheMaxBytes)) {
    const auto& oldest = cache.order.back();
    for (auto& slot : cache.recent) {
      if (slot && &**slot == &oldest) slot.reset();
    }
    cache.bytes -= oldest.bytes;
    cache.index.erase(oldest.key);
    cache.order.pop_back();
  }
  note_recent(cache, cache.order.begin());
}

}  // namespace

// ---- Flags ----

Result<RegExpFlags> parse_regexp_flags(std::string_view flags) {
  RegExpFlags parsed;
  // The flag letters read so far (one bit each); a letter outside the six ends the loop, so a
  // duplicate is always one of them.
  constexpr std::string_view kLetters = "gimsuy";
  unsigned seen = 0;
  for (std::size_t at = 0; at < flags.size(); ++at) {
    const char c = flags[at];
    const std::size_t letter = kLetters.find(c);
    const unsigned bit = letter == std::string_view::npos ? 0u : 1u << letter;
    if ((seen & bit) != 0) {
      return base::runtime_error(std::string("SyntaxError: duplicate regular expression flag `") +
                                 c + "`");
    }
    seen |= bit;
    switch (c) {
      case 'g':
        parsed.global = true;
        break;
      case 'i':
        parsed.ignore_case = true;
        break;
      case 'm':
        parsed.multiline = true;
        break;
      case 's':
        parsed.dot_all = true;
        break;
      case 'u':
        parsed.unicode = true;
        break;
      case 'y':
        parsed.sticky = true;
        break;
      default: {
        // A multi-byte character is named whole.
        std::size_t width = 1;
        while (at + width < flags.size() &&
               (static_cast<unsigned char>(flags[at + width]) & 0xC0) == 0x80) {
          ++width;
        }
        return base::runtime_error("SyntaxError: unsupported regular expression flag `" +
                                   std::string(flags.substr(at, width)) + "`");
      }
    }
  }
  return parsed;
}

PatternTranslation translate_pattern(std::string_view pattern) { return Translator(pattern).run(); }

Result<CompiledRegExp> compile_regexp(runtime::Runtime& runtime, std::string_view pattern,
                                      std::string_view flags) {
  auto parsed = parse_regexp_flags(flags);
  QUINDLE_TRY(parsed);
  RegexCache& cache = cache_of(runtime);
  for (const auto& slot : cache.recent) {
    if (slot && entry_is(**slot, pattern, flags)) {
      cache.order.splice(cache.order.begin(), cache.order, *slot);
      return CompiledRegExp{*parsed, (*slot)->pattern};
    }
  }
  write_cache_key(cache.lookup_key, pattern, flags);
  if (!cache.index.empty()) {
    if (auto hit = cache.index.find(cache.lookup_key); hit != cache.index.end()) {
      cache.order.splice(cache.order.begin(), cache.order, hit->second);
      note_recent(cache, hit->second);
      return CompiledRegExp{*parsed, hit->second->pattern};
    }
  }
  std::string key = cache.lookup_key;
  PatternTranslation translated = translate_pattern(pattern);
  if (!translated.refusal.empty()) {
    return base::runtime_error(std::string(kInvalidPattern) + translated.refusal);
  }
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  options.set_case_sensitive(!parsed->ignore_case);
  options.set_dot_nl(parsed->dot_all);
  options.set_max_mem(kCompiledSizeLimit + kLazyDfaLimit);
  const std::string_view mode = parsed->multiline ? "(?m)" : "";
  auto re = std::make_unique<re2::RE2>(std::string(mode) + translated.text, options);
  if (!re->ok()) return base::runtime_error(std::string(kInvalidPattern) + re->error());
  std::size_t bytes = approximate_bytes(*re, key.size());
  // Classes such as \d and \w stand for large Unicode sets whose programs dominate a search
  // (and capture tracking walks every instruction); an ASCII subject, the usual one, is searched
  // with their ASCII equals instead.
  std::unique_ptr<re2::RE2> ascii_re;
  PatternTranslation ascii = Translator(pattern, ClassForm::AsciiSubject).run();
  if (ascii.refusal.empty() && ascii.text != translated.text) {
    ascii_re = std::make_unique<re2::RE2>(std::string(mode) + ascii.text, options);
    if (ascii_re->ok() && ascii_re->NumberOfCapturingGroups() == re->NumberOfCapturingGroups()) {
      bytes += approximate_bytes(*ascii_re, 0);
    } else {
      ascii_re.reset();
    }
  }
  auto ascii_class = single_ascii_class(pattern, *re);
  // One class repeated: a single character matches the whole pattern exactly when it is in the
  // class, so the set is asked of the whole pattern.
  bool class_run = false;
  if (!ascii_class && pattern.size() > 1 && pattern.back() == '+') {
    ascii_class = single_ascii_class(pattern.substr(0, pattern.size() - 1), *re);
    class_run = ascii_class.has_value();
  }
  auto literal = re->NumberOfCapturingGroups() == 0
                     ? literal_pattern_text(pattern, parsed->ignore_case)
                     : std::nullopt;
  auto compiled = std::make_shared<const CompiledPattern>(
      std::move(re), std::move(ascii_re), ascii_class, class_run, std::move(literal));
  ++cache.builds;
  insert_cached(cache, std::move(key), pattern.size(), compiled, bytes);
  return CompiledRegExp{*parsed, std::move(compiled)};
}

base::Status check_regexp(runtime::Runtime& runtime, std::string_view pattern,
                          std::string_view flags) {
  // An entry is made only for a pattern and flags that were accepted: one among the latest
  // lookups is used as compile_regexp uses it, without a handle to hand out.
  RegexCache& cache = cache_of(runtime);
  for (const auto& slot : cache.recent) {
    if (slot && entry_is(**slot, pattern, flags)) {
      cache.order.splice(cache.order.begin(), cache.order, *slot);
      return base::Status();
    }
  }
  auto compiled = compile_regexp(runtime, pattern, flags);
  QUINDLE_TRY(compiled);
  return base::Status();
}

RegexCacheStats regex_cache_stats(const runtime::Runtime& runtime) {
  const RegexCache* cache = runtime.regex_cache.get();
  if (cache == nullptr) return {};
  return {cache->order.size(), cache->bytes, cache->builds};
}

// ---- Positions ----

SubjectPositions::SubjectPositions(std::string_view text)
    : text_(text), ascii_(runtime::is_ascii_text(text)) {}

SubjectPositions::SubjectPositions(const runtime::EngineString& text)
    : text_(text.text()), string_(&text), ascii_(text.is_ascii()) {}

void SubjectPositions::rewind_to(std::size_t byte_offset) {
  if (byte_offset < byte_) {
    byte_ = 0;
    char_ = 0;
  }
}

std::size_t SubjectPositions::byte_of(std::uint64_t char_index) {
  if (ascii_)
    return char_index < text_.size() ? static_cast<std::size_t>(char_index) : text_.size();
  if (string_ != nullptr) return string_->byte_offset_of(char_index);
  if (char_index < char_) {
    byte_ = 0;
    char_ = 0;
  }
  while (char_ < char_index && byte_ < text_.size()) {
    ++byte_;
    while (byte_ < text_.size() && (static_cast<unsigned char>(text_[byte_]) & 0xC0) == 0x80) {
      ++byte_;
    }
    ++char_;
  }
  return byte_;
}

std::uint64_t SubjectPositions::char_of(std::size_t byte_offset) {
  if (ascii_) return byte_offset;
  if (string_ != nullptr) return string_->char_index_of(byte_offset);
  rewind_to(byte_offset);
  for (; byte_ < byte_offset && byte_ < text_.size(); ++byte_) {
    if ((static_cast<unsigned char>(text_[byte_]) & 0xC0) != 0x80) ++char_;
  }
  return char_;
}

std::uint64_t SubjectPositions::char_count() {
  if (!count_) {
    count_ = ascii_               ? text_.size()
             : string_ != nullptr ? string_->char_count()
                                  : runtime::string_char_count(text_);
  }
  return *count_;
}

// ---- Search ----

namespace {
// The work of a search, in searched bytes: what the automaton scanned, that many again per block
// of instructions of a large compiled program (whose simulation may step every instruction per
// byte), and four times that when capture groups make the engine track positions per thread.
std::uint64_t search_work(const CompiledPattern& pattern, std::uint64_t scanned) {
  const std::uint64_t weight = pattern.search_weight();
  return scanned > UINT64_MAX / weight ? UINT64_MAX : scanned * weight;
}
}  // namespace

namespace {
enum class LibraryMatch { NotFound, Found, MissingWholeMatch };

// The matching library's search, from `start_byte`: the whole match's place and the group
// captures (groups 1..groups).
LibraryMatch library_search(const re2::RE2& re, std::string_view text, std::size_t start_byte,
                            re2::RE2::Anchor anchor, std::size_t groups, std::size_t& match_at,
                            std::size_t& match_size,
                            std::vector<std::optional<std::string>>& captures) {
  const std::size_t wanted = groups + 1;
  // The spans of the whole match and the groups: on the stack for the usual group counts.
  constexpr std::size_t kInlineSpans = 16;
  re2::StringPiece inline_spans[kInlineSpans];
  std::vector<re2::StringPiece> more_spans;
  re2::StringPiece* spans = inline_spans;
  if (wanted > kInlineSpans) {
    more_spans.resize(wanted);
    spans = more_spans.data();
  }
  if (!re.Match(re2::StringPiece(text.data(), text.size()), start_byte, text.size(), anchor, spans,
                static_cast<int>(wanted))) {
    return LibraryMatch::NotFound;
  }
  if (spans[0].data() == nullptr) return LibraryMatch::MissingWholeMatch;
  match_at = static_cast<std::size_t>(spans[0].data() - text.data());
  match_size = spans[0].size();
  captures.reserve(groups);
  for (std::size_t g = 1; g <= groups; ++g) {
    if (spans[g].data() == nullptr) {
      captures.emplace_back();
    } else {
      captures.emplace_back(std::string(spans[g].data(), spans[g].size()));
    }
  }
  return LibraryMatch::Found;
}
}  // namespace

Result<std::optional<RegexMatch>> regexp_search(runtime::Runtime& runtime,
                                                const CompiledRegExp& compiled,
                                                SubjectPositions& subject, std::uint64_t start,
                                                MatchDetail detail) {
  if (runtime.cancellation_requested()) return base::limit_error(base::kExecutionCancelled);
  const std::string_view text = subject.text();
  const std::size_t start_byte = subject.byte_of(start);
  const CompiledPattern& pattern = *compiled.pattern;
  const std::size_t groups = detail == MatchDetail::Captures ? pattern.group_count() : 0;
  // A search is charged once it has run, so one that could cost more than the budget left (a
  // large program over a long text) is not begun: the run ends as if it had been.
  const std::uint64_t worst = search_work(pattern, text.size() - start_byte);
  if (worst > vm::kSearchWork.free_work) {
    const std::uint64_t due = (worst - vm::kSearchWork.free_work) / vm::kSearchWork.per_instruction;
    const std::uint64_t budget = runtime.limits.instruction_budget;
    const std::uint64_t left =
        budget > runtime.instruction_counter ? budget - runtime.instruction_counter : 0;
    if (due > left) QUINDLE_TRY(vm::charge_work(runtime, vm::kSearchWork, worst));
  }
  RegexMatch match;
  std::size_t match_at = std::string_view::npos;
  std::size_t match_size = 0;
  if (const std::bitset<128>* set = pattern.ascii_class(); set != nullptr && subject.ascii()) {
    // One character class over ASCII text: the match is the first byte in the set (at the
    // start alone when sticky), as the library would find it; with the class repeated, the
    // run of bytes in the set from there.
    const auto in_set = [&](std::size_t at) {
      return (*set)[static_cast<unsigned char>(text[at])];
    };
    const std::size_t last =
        compiled.flags.sticky ? std::min(start_byte + 1, text.size()) : text.size();
    for (std::size_t at = start_byte; at < last; ++at) {
      if (in_set(at)) {
        std::size_t end = at + 1;
        if (pattern.class_run()) {
          while (end < text.size() && in_set(end)) ++end;
        }
        match_at = at;
        match_size = end - at;
        break;
      }
    }
  } else if (const std::string* literal = pattern.literal(); literal != nullptr) {
    // Literal text: the match is its first occurrence at or after the start (at the start
    // alone when sticky), as the library would find it.
    if (!compiled.flags.sticky) {
      match_at = runtime::find_bytes(text, *literal, start_byte);
    } else if (text.substr(start_byte, literal->size()) == *literal) {
      match_at = start_byte;
    }
    match_size = literal->size();
  } else {
    const auto anchor = compiled.flags.sticky ? re2::RE2::ANCHOR_START : re2::RE2::UNANCHORED;
    const LibraryMatch result =
        library_search(pattern.re_for_subject(subject.ascii()), text, start_byte, anchor, groups,
                       match_at, match_size, match.captures);
    if (result == LibraryMatch::NotFound) match_at = std::string_view::npos;
    if (result == LibraryMatch::MissingWholeMatch) {
      return base::runtime_error("regex match missing full capture");
    }
  }
  if (match_at == std::string_view::npos) {
    // Without a match the search ran to the end of the text (at most).
    QUINDLE_TRY(
        vm::charge_work(runtime, vm::kSearchWork, search_work(pattern, text.size() - start_byte)));
    return std::optional<RegexMatch>();
  }
  match.start_byte = match_at;
  match.end_byte = match_at + match_size;
  QUINDLE_TRY(
      vm::charge_work(runtime, vm::kSearchWork, search_work(pattern, match.end_byte - start_byte)));
  if (detail == MatchDetail::Captures) {
    for (const auto& [number, name] : pattern.names()) {
      match.named_groups.emplace_back(name, match.captures[number - 1]);
    }
  }
  match.start = subject.char_of(match.start_byte);
  match.end = subject.char_of(match.end_byte);
  return std::optional<RegexMatch>(std::move(match));
}

}  // namespace quindle::builtins
