// The tokenizer: trivia, names, numbers, strings, templates, regular expressions, punctuators.
#include "parser/lexer.hpp"

#include <gmp.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quindle::parser {

namespace {

// Turns UTF-8 source text into tokens on demand. Each call to next skips whitespace and comments,
// picks a scanner by the first byte, and that scanner fills the caller's Token and moves pos_ past
// it. A slash or a closing brace is ambiguous at this level, so next returns a punctuator and the
// caller asks for a rescan, which starts again from token.start. Text is a view into the source
// when its spelling is already the value and an arena copy when it had to be built, so tokens
// depend on both staying alive. Lexical errors are recorded as fatal problems and leave pos_ at
// the end, so later calls to next give Eof.
constexpr std::string_view token_texts[] = {
#define QUINDLE_PARSER_TOKEN_TEXT(name, text) text,
    QUINDLE_PARSER_TOKENS(QUINDLE_PARSER_TOKEN_TEXT)
#undef QUINDLE_PARSER_TOKEN_TEXT
};

struct KeywordEntry {
  std::string_view text;
  Keyword keyword;
};
constexpr KeywordEntry keyword_entries[] = {
#define QUINDLE_PARSER_KEYWORD_ENTRY(name, text) {text, Keyword::name},
    QUINDLE_PARSER_KEYWORDS(QUINDLE_PARSER_KEYWORD_ENTRY)
#undef QUINDLE_PARSER_KEYWORD_ENTRY
};

// Keywords bucketed by first letter, so a name is compared with few entries.
struct KeywordTable {
  // Letter l owns the slots first[l] up to, but not including, first[l + 1] of order, which holds
  // indexes into keyword_entries. The extra 27th element gives 'z' an upper bound too. Both arrays
  // hold bytes, so the keyword list must stay below 256 entries.
  uint8_t first[27] = {};
  uint8_t order[sizeof(keyword_entries) / sizeof(keyword_entries[0])] = {};
  constexpr KeywordTable() {
    constexpr int count = sizeof(keyword_entries) / sizeof(keyword_entries[0]);
    int at = 0;
    for (int letter = 0; letter < 26; ++letter) {
      first[letter] = static_cast<uint8_t>(at);
      // A keyword that does not start with a lowercase ASCII letter matches no bucket and could
      // not be found by lookup_keyword.
      for (int i = 0; i < count; ++i)
        if (keyword_entries[i].text[0] - 'a' == letter) order[at++] = static_cast<uint8_t>(i);
    }
    first[26] = static_cast<uint8_t>(at);
  }
};
constexpr KeywordTable keyword_table;

// Returns Keyword::None for an ordinary name. The length limits reject most long names before any
// comparison, so they must be widened if a keyword shorter than 2 or longer than 11 bytes is added
// to the list.
Keyword lookup_keyword(std::string_view name) {
  if (name.size() < 2 || name.size() > 11) return Keyword::None;
  // Unsigned arithmetic turns bytes below 'a' into huge values, so the single test against 26
  // rejects both sides of the range.
  unsigned letter = static_cast<unsigned char>(name[0]) - 'a';
  if (letter >= 26) return Keyword::None;
  for (int i = keyword_table.first[letter]; i < keyword_table.first[letter + 1]; ++i) {
    const KeywordEntry& entry = keyword_entries[keyword_table.order[i]];
    if (entry.text == name) return entry.keyword;
  }
  return Keyword::None;
}

// Character classes of ASCII bytes.
enum : uint8_t { kIdStart = 1, kIdPart = 2, kDigit = 4, kSpace = 8 };
struct AsciiTable {
  uint8_t bits[128] = {};
  constexpr AsciiTable() {
    for (int c = 'a'; c <= 'z'; ++c) bits[c] = kIdStart | kIdPart;
    for (int c = 'A'; c <= 'Z'; ++c) bits[c] = kIdStart | kIdPart;
    bits['$'] = bits['_'] = kIdStart | kIdPart;
    for (int c = '0'; c <= '9'; ++c) bits[c] = kIdPart | kDigit;
    bits[' '] = bits['\t'] = bits['\v'] = bits['\f'] = kSpace;
  }
};
constexpr AsciiTable ascii;

inline bool ascii_id_part(unsigned char c) { return c < 128 && (ascii.bits[c] & kIdPart); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Returns -1 for anything but a hexadecimal digit. Callers working in a smaller radix must also
// check the value against that radix.
inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unicode_space(uint32_t cp) {
  // U+FEFF is not in the Unicode space separator category, so it has to be named here. ASCII
  // blanks give false, since skip_trivia handles them before it asks.
  if (cp == 0xA0 || cp == 0xFEFF) return true;
  return cp > 0x7F && utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ZS;
}
inline bool is_line_terminator(uint32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029;
}

// A number in base 2^bits_per_digit, correctly rounded to the nearest double
// (ties to even): the top 64 bits are kept, the rest folded into a sticky bit.
double radix_digits_to_double(std::string_view digits, int bits_per_digit) {
  // The digits must already be validated and free of separators, because hex_value's -1 is not
  // checked here. For example, 2^53 + 1 has 54 significant bits: drop is 1, kept is 2^52, and the
  // lost bit is exactly half, so the even kept stays and the result is 2^53. For 2^53 + 3, kept is
  // odd and rounds up, which gives 2^53 + 4.
  uint64_t mantissa = 0;
  int extra_bits = 0;
  bool sticky = false;
  for (char c : digits) {
    int value = hex_value(static_cast<unsigned char>(c));
    // While the top bits_per_digit bits are clear, a whole digit fits without losing anything.
    // After that, bits go in singly until bit 63 is set, and from then on each further bit only
    // raises the exponent and feeds the sticky flag.
    if (extra_bits == 0 && (mantissa >> (64 - bits_per_digit)) == 0) {
      mantissa = (mantissa << bits_per_digit) | static_cast<uint64_t>(value);
    } else {
      // Shift the digit in bit by bit so that the leading bits stay exact.
      for (int bit = bits_per_digit - 1; bit >= 0; --bit) {
        if (mantissa >> 63) {
          sticky = sticky || (value >> bit & 1);
          ++extra_bits;
        } else {
          mantissa = (mantissa << 1) | static_cast<uint64_t>(value >> bit & 1);
        }
      }
    }
  }
  if (mantissa == 0) return 0.0;
  int leading = __builtin_clzll(mantissa);
  int significant = 64 - leading;
  // Up to 53 bits fit a double exactly, so no rounding is needed.
  if (significant <= 53 && extra_bits == 0) return static_cast<double>(mantissa);
  int drop = significant - 53;
  if (drop < 0) drop = 0;
  uint64_t kept = mantissa >> drop;
  // half is the highest dropped bit and below tells whether anything lower was set. Together they
  // separate an exact tie from a value above the midpoint, and sticky must take part or a long
  // literal just above a tie would round down.
  bool half = drop > 0 && (mantissa >> (drop - 1) & 1);
  bool below = (drop > 1 && (mantissa & ((uint64_t{1} << (drop - 1)) - 1)) != 0) || sticky;
  if (drop == 0) {
    // All 53 bits fit but bits were shifted out beyond the 64 kept.
    half = false;
    below = sticky;
  }
  if (half && (below || (kept & 1))) ++kept;
  // Rounding up can carry kept to 2^53, which a double still holds exactly, so scaling by the
  // dropped and shifted-out bits adds no second rounding. A value beyond the range of a double
  // becomes infinity.
  return std::ldexp(static_cast<double>(kept), drop + extra_bits);
}

}  // namespace

// The table is indexed by the enumerator's value, so its entries must stay in the same order as
// Tok.
std::string_view token_text(Tok tok) { return token_texts[static_cast<int>(tok)]; }

namespace {

struct CodePointRange {
  uint32_t first, last;
};

#include "parser/identifier_tables.inc"

template <size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], uint32_t cp) {
  // upper_bound finds the first range that starts after cp, so only the range just before it can
  // contain cp. This needs the ranges sorted and not overlapping. If the search stops at the first
  // range, cp lies below the whole table.
  const CodePointRange* end = ranges + N;
  const CodePointRange* it = std::upper_bound(
      ranges, end, cp, [](uint32_t value, const CodePointRange& r) { return value < r.first; });
  return it != ranges && cp <= (it - 1)->last;
}

}  // namespace

// Identifier characters follow the generated Unicode tables (ID_Start and
// ID_Continue), which may be newer than the system's Unicode library.
bool is_identifier_start(uint32_t cp) {
  if (cp < 128) return ascii.bits[cp] & kIdStart;
  // U+FFFD, which read_code_point returns for ill-formed bytes, is not an ID_Start character, so
  // such bytes cannot begin a name.
  return in_ranges(id_start_ranges, cp);
}

bool is_identifier_part(uint32_t cp) {
  if (cp < 128) return ascii.bits[cp] & kIdPart;
  // The zero width non-joiner and joiner are allowed inside a name but not as its first character.
  if (cp == 0x200C || cp == 0x200D) return true;
  return in_ranges(id_continue_ranges, cp);
}

// Returns the byte offset where the first ill-formed sequence starts, or the size of the text when
// there is none, so callers compare the result with the size.
uint32_t first_invalid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= size) {
      // A byte outside ASCII has its top bit set, so one mask tests all eight at once. memcpy
      // avoids an unaligned read. When the mask hits, the bytes are taken singly until the
      // position is past the sequence.
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = bytes[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    // Only the second byte needs special bounds. After E0 and F0 the raised lower bound rejects
    // overlong forms, and after F4 the lowered upper bound keeps the value at or below U+10FFFF.
    // C0 and C1 could only begin overlong forms, so they fall through to the error.
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return static_cast<uint32_t>(i);
    }
    // The length test comes first, so a sequence cut off by the end of the text is reported
    // without reading past it.
    if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high)
      return static_cast<uint32_t>(i);
    for (size_t k = 2; k < length; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return static_cast<uint32_t>(i);
    i += length;
  }
  return static_cast<uint32_t>(size);
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

Lexer::Lexer(Arena& arena, std::string_view source, bool module_goal)
    : arena_(arena),
      src_(source.data()),
      size_(static_cast<uint32_t>(source.size())),
      module_(module_goal) {
  // Module code is strict from its first token.
  strict = module_goal;
  // A hashbang line is a comment.
  if (size_ >= 2 && src_[0] == '#' && src_[1] == '!') {
    // Only an opening at offset 0 counts. The line terminator is left in place, so the first call
    // to next still sees it and sets newline_before.
    pos_ = 2;
    while (pos_ < size_) {
      uint32_t length;
      uint32_t cp = read_code_point(pos_, length);
      if (is_line_terminator(cp)) break;
      pos_ += length;
    }
  }
}

// Only records the problem. It neither throws nor moves pos_, so a scanner that gives up must
// itself go to the end of the source and return.
void Lexer::problem(std::string message, uint32_t offset, bool fatal) {
  problems_.push_back({std::move(message), offset, fatal});
}

// Decodes one UTF-8 sequence at `at`; an ill-formed one reads as U+FFFD of length 1
// and is reported where it matters (names); strings and comments carry it on.
uint32_t Lexer::read_code_point(uint32_t at, uint32_t& length) const {
  // `at` must be below size_. The length set here is at least 1 even for broken input, so loops
  // that advance by it make progress.
  auto c = static_cast<unsigned char>(src_[at]);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(src_ + at),
                            static_cast<utf8proc_ssize_t>(size_ - at), &cp);
  if (n <= 0) {
    length = 1;
    return 0xFFFD;
  }
  length = static_cast<uint32_t>(n);
  return static_cast<uint32_t>(cp);
}

// ---- trivia ------------------------------------------------------------------

void Lexer::skip_trivia() {
  // Only ever sets newline_, so next has to clear it first. Returns with pos_ on the first byte of
  // a token or at the end of the source.
  while (pos_ < size_) {
    auto c = static_cast<unsigned char>(src_[pos_]);
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++pos_;
    } else if (c == '\n' || c == '\r') {
      ++pos_;
      newline_ = true;
    } else if (c == '/') {
      if (pos_ + 1 >= size_) return;
      char n = src_[pos_ + 1];
      if (n == '/') {
        pos_ += 2;
        while (pos_ < size_) {
          auto d = static_cast<unsigned char>(src_[pos_]);
          // The terminator is not consumed here. The outer loop then meets it and sets newline_,
          // which would otherwise be missed after a line comment.
          if (d == '\n' || d == '\r') break;
          // U+2028 and U+2029 are encoded as E2 80 A8 and E2 80 A9. Masking the lowest bit of the
          // third byte matches both without decoding each character of the comment.
          if (d == 0xE2 && pos_ + 2 < size_ && static_cast<unsigned char>(src_[pos_ + 1]) == 0x80 &&
              (static_cast<unsigned char>(src_[pos_ + 2]) & 0xFE) == 0xA8)
            break;
          ++pos_;
        }
      } else if (n == '*') {
        uint32_t start = pos_;
        pos_ += 2;
        bool closed = false;
        while (pos_ < size_) {
          auto d = static_cast<unsigned char>(src_[pos_]);
          if (d == '*' && pos_ + 1 < size_ && src_[pos_ + 1] == '/') {
            pos_ += 2;
            closed = true;
            break;
          }
          // A block comment that spans lines counts as a line break before the next token. It also
          // allows a following --> to start a comment.
          if (d == '\n' || d == '\r') newline_ = true;
          if (d == 0xE2 && pos_ + 2 < size_ && static_cast<unsigned char>(src_[pos_ + 1]) == 0x80 &&
              (static_cast<unsigned char>(src_[pos_ + 2]) & 0xFE) == 0xA8)
            newline_ = true;
          ++pos_;
        }
        if (!closed) {
          problem("Unterminated comment", start, true);
          return;
        }
      } else {
        // A slash that opens no comment belongs to a token, so it is left for next.
        return;
      }
    } else if (c == '<' && !module_ && pos_ + 3 < size_ && src_[pos_ + 1] == '!' &&
               src_[pos_ + 2] == '-' && src_[pos_ + 3] == '-') {
      // <!-- starts a line comment in scripts.
      while (pos_ < size_ && src_[pos_] != '\n' && src_[pos_] != '\r') ++pos_;
    } else if (c == '-' && !module_ && (newline_ || first_token_) && pos_ + 2 < size_ &&
               src_[pos_ + 1] == '-' && src_[pos_ + 2] == '>') {
      // --> at the start of a line is a line comment in scripts.
      while (pos_ < size_ && src_[pos_] != '\n' && src_[pos_] != '\r') ++pos_;
    } else if (c >= 0x80) {
      uint32_t length;
      uint32_t cp = read_code_point(pos_, length);
      // The Unicode line separators are both whitespace and line breaks. Other characters outside
      // ASCII end the trivia unless they are spaces.
      if (cp == 0x2028 || cp == 0x2029) {
        newline_ = true;
      } else if (!is_unicode_space(cp)) {
        return;
      }
      pos_ += length;
    } else {
      return;
    }
  }
}

// ---- tokens ------------------------------------------------------------------

void Lexer::next(Token& token) {
  // Clears the per-token flags, but text, raw, number, flags and template_tail keep what an
  // earlier token left in them. Read only the fields that belong to the type just returned.
  newline_ = false;
  skip_trivia();
  // Must follow skip_trivia, which uses the flag to accept --> before the first token. Later in a
  // line, x-->0 has to read as a decrement and a comparison.
  first_token_ = false;
  token.newline_before = newline_;
  token.escaped = false;
  token.legacy_octal = false;
  token.template_invalid = false;
  token.keyword = Keyword::None;
  token.start = pos_;
  if (pos_ >= size_) {
    token.type = Tok::Eof;
    token.end = pos_;
    return;
  }
  // The order of the tests matters: a dot followed by a digit is a number such as .5, and only
  // other dots reach scan_punctuator.
  auto c = static_cast<unsigned char>(src_[pos_]);
  if (c < 128 && (ascii.bits[c] & kIdStart)) {
    scan_name(token, false);
  } else if (is_digit(c) || (c == '.' && pos_ + 1 < size_ && is_digit(src_[pos_ + 1]))) {
    scan_number(token);
  } else if (c == '"' || c == '\'') {
    scan_string(token, static_cast<char>(c));
  } else if (c == '`') {
    ++pos_;
    scan_template_part(token);
  } else if (c == '#') {
    // The name is scanned from after the '#', so a private name's text lacks it while token.start
    // still points at it. A '#' that no name start or backslash follows becomes a Hash token.
    ++pos_;
    if (pos_ < size_) {
      uint32_t length;
      uint32_t cp = read_code_point(pos_, length);
      if (is_identifier_start(cp) || cp == '\\') {
        scan_name(token, true);
        return;
      }
    }
    token.type = Tok::Hash;
    token.end = pos_;
  } else if (c == '\\' || c >= 0x80) {
    // Trivia is already skipped, so a byte outside ASCII here must begin a name. scan_name reports
    // it if it does not.
    scan_name(token, false);
  } else {
    scan_punctuator(token);
  }
}

// \uXXXX or \u{X...} after the backslash at pos_; false when malformed.
bool Lexer::read_name_escape(uint32_t& cp) {
  // cp is written only on success. After a failure pos_ may already have moved, so callers restore
  // it or stop scanning.
  if (pos_ + 1 >= size_ || src_[pos_ + 1] != 'u') return false;
  pos_ += 2;
  if (pos_ < size_ && src_[pos_] == '{') {
    ++pos_;
    uint32_t value = 0;
    int digits = 0;
    while (pos_ < size_ && src_[pos_] != '}') {
      int h = hex_value(src_[pos_]);
      if (h < 0) return false;
      value = value * 16 + static_cast<uint32_t>(h);
      // Checking after each digit keeps value small enough that the next multiplication by 16
      // cannot overflow, however many leading zeros are written.
      if (value > 0x10FFFF) return false;
      ++digits;
      ++pos_;
    }
    if (pos_ >= size_ || digits == 0) return false;
    ++pos_;
    cp = value;
    return true;
  }
  if (pos_ + 4 > size_) return false;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(src_[pos_ + i]);
    if (h < 0) return false;
    value = value * 16 + static_cast<uint32_t>(h);
  }
  pos_ += 4;
  cp = value;
  return true;
}

void Lexer::scan_name(Token& token, bool private_name) {
  uint32_t start = pos_;
  // Fast path: plain ASCII name.
  while (pos_ < size_ && ascii_id_part(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  // Reaching a backslash or a byte outside ASCII does not yet prove that the name goes on: after a
  // name, a no-break space also leads here and ends the slow loop at once.
  bool slow =
      pos_ < size_ && (src_[pos_] == '\\' || static_cast<unsigned char>(src_[pos_]) >= 0x80);
  if (!slow) {
    token.text = std::string_view(src_ + start, pos_ - start);
  } else {
    // The slow path rebuilds the name with escapes decoded, starting from the part the fast path
    // accepted.
    scratch_.assign(src_ + start, pos_ - start);
    bool first = pos_ == start;
    while (pos_ < size_) {
      auto c = static_cast<unsigned char>(src_[pos_]);
      uint32_t cp;
      if (ascii_id_part(c)) {
        if (first && is_digit(c)) break;
        scratch_.push_back(static_cast<char>(c));
        ++pos_;
      } else if (c == '\\') {
        uint32_t at = pos_;
        if (!read_name_escape(cp) || !(first ? is_identifier_start(cp) : is_identifier_part(cp))) {
          problem("Invalid Unicode escape", at, true);
          pos_ = size_;
          break;
        }
        token.escaped = true;
        append_utf8(scratch_, cp);
      } else if (c >= 0x80) {
        uint32_t length;
        cp = read_code_point(pos_, length);
        if (!(first ? is_identifier_start(cp) : is_identifier_part(cp))) break;
        scratch_.append(src_ + pos_, length);
        pos_ += length;
      } else {
        break;
      }
      first = false;
    }
    // Nothing was collected, so the first character cannot start a name.
    if (scratch_.empty()) {
      uint32_t length;
      uint32_t cp = read_code_point(start, length);
      problem(cp == 0xFFFD ? "Invalid UTF-8 in source" : "Unexpected character", start, true);
      pos_ = size_;
      token.type = Tok::Eof;
      token.end = pos_;
      return;
    }
    // Without escapes the name equals its source bytes and can stay a view. With escapes the
    // decoded text exists only in scratch_, which the next scan overwrites, so it is copied to the
    // arena.
    token.text =
        token.escaped ? arena_.copy_text(scratch_) : std::string_view(src_ + start, pos_ - start);
  }
  token.type = private_name ? Tok::PrivateName : Tok::Name;
  token.end = pos_;
  if (!private_name && !token.escaped) token.keyword = lookup_keyword(token.text);
  token.escaped_keyword = Keyword::None;
  if (token.escaped) {
    token.escaped_keyword = lookup_keyword(token.text);
    token.keyword = Keyword::None;
  }
}

void Lexer::scan_number(Token& token) {
  uint32_t start = pos_;
  // Reads past the end give 0, which matches none of the characters tested below, so the lookahead
  // needs no bounds checks.
  auto at = [&](uint32_t i) -> unsigned char { return i < size_ ? src_[i] : 0; };
  auto fail = [&](const char* message) {
    problem(message, pos_, true);
    pos_ = size_;
    token.type = Tok::Eof;
    token.end = pos_;
  };
  // Digits of one radix with numeric separators between digits.
  auto digits = [&](int radix, std::string& out) -> bool {
    // Starting as if a separator had just been read rejects a leading one, and the final test
    // rejects a trailing one. So 1_000 yields "1000", while 1__0 fails at the second underscore.
    // An empty run of digits fails as well.
    bool last_separator = true;  // no separator first
    bool any = false;
    while (pos_ < size_) {
      unsigned char c = src_[pos_];
      if (c == '_') {
        if (last_separator) return false;
        last_separator = true;
        ++pos_;
        continue;
      }
      int v = hex_value(c);
      if (v < 0 || v >= radix) break;
      out.push_back(static_cast<char>(c));
      last_separator = false;
      any = true;
      ++pos_;
    }
    return any && !last_separator;
  };
  scratch_.clear();
  bool is_bigint = false;
  unsigned char c0 = at(pos_);
  // Setting bit 0x20 maps an uppercase letter to lowercase, so 0X, 0O and 0B take the same branch.
  unsigned char c1 = at(pos_ + 1) | 0x20;
  if (c0 == '0' && (c1 == 'x' || c1 == 'o' || c1 == 'b')) {
    int radix = c1 == 'x' ? 16 : c1 == 'o' ? 8 : 2;
    int bits = c1 == 'x' ? 4 : c1 == 'o' ? 3 : 1;
    pos_ += 2;
    if (!digits(radix, scratch_)) return fail("Invalid number");
    if (at(pos_) == 'n') {
      ++pos_;
      is_bigint = true;
      // BigInt text is decimal whatever the source radix, so 0xFFn gives "255". GMP needs the
      // digits without the prefix, which is why only they were collected.
      mpz_t value;
      mpz_init(value);
      mpz_set_str(value, scratch_.c_str(), radix);
      // The two extra bytes hold a sign and the terminating zero. The size can be one too large
      // for base 10, so the length of token.text is taken from the terminator and not from this
      // estimate.
      size_t size = mpz_sizeinbase(value, 10) + 2;
      char* text = static_cast<char*>(arena_.allocate(size, 1));
      mpz_get_str(text, 10, value);
      mpz_clear(value);
      token.text = std::string_view(text);
    } else {
      token.number = radix_digits_to_double(scratch_, bits);
    }
  } else if (c0 == '0' && is_digit(at(pos_ + 1))) {
    // Legacy octal (017) or a decimal with a leading zero (089): sloppy mode only.
    token.legacy_octal = true;
    bool octal = true;
    while (is_digit(at(pos_))) {
      if (at(pos_) >= '8') octal = false;
      scratch_.push_back(static_cast<char>(src_[pos_++]));
    }
    if (octal) {
      token.number = radix_digits_to_double(scratch_, 3);
    } else {
      if (at(pos_) == '.') {
        scratch_.push_back('.');
        ++pos_;
        while (is_digit(at(pos_))) scratch_.push_back(static_cast<char>(src_[pos_++]));
      }
      if ((at(pos_) | 0x20) == 'e') {
        scratch_.push_back('e');
        ++pos_;
        if (at(pos_) == '+' || at(pos_) == '-') scratch_.push_back(static_cast<char>(src_[pos_++]));
        if (!is_digit(at(pos_))) return fail("Invalid number");
        while (is_digit(at(pos_))) scratch_.push_back(static_cast<char>(src_[pos_++]));
      }
      std::from_chars(scratch_.data(), scratch_.data() + scratch_.size(), token.number);
    }
  } else {
    bool integer = true;
    // A leading zero stands alone: `0_1` is no number.
    if (c0 == '0' && at(pos_ + 1) == '_') return fail("Invalid numeric separator");
    if (c0 != '.') {
      if (!digits(10, scratch_)) return fail("Invalid numeric separator");
    }
    if (at(pos_) == '.') {
      integer = false;
      scratch_.push_back('.');
      ++pos_;
      if (at(pos_) == '_') return fail("Invalid numeric separator");
      // digits fails on an empty run, so it is called only when a digit follows the point. That
      // keeps 5. valid.
      if (is_digit(at(pos_)) && !digits(10, scratch_)) return fail("Invalid numeric separator");
    }
    if ((at(pos_) | 0x20) == 'e') {
      integer = false;
      scratch_.push_back('e');
      ++pos_;
      if (at(pos_) == '+' || at(pos_) == '-') scratch_.push_back(static_cast<char>(src_[pos_++]));
      if (!digits(10, scratch_)) return fail("Invalid number");
    }
    if (integer && at(pos_) == 'n') {
      ++pos_;
      if (scratch_.size() > 1 && scratch_[0] == '0') return fail("Invalid BigInt literal");
      is_bigint = true;
      token.text = arena_.copy_text(scratch_);
    } else {
      // from_chars needs a digit before an exponent or at the end: "5." is 5.
      if (scratch_.back() == '.') scratch_.pop_back();
      // A literal such as .5 is handed over as 0.5.
      if (!scratch_.empty() && scratch_[0] == '.') scratch_.insert(scratch_.begin(), '0');
      auto [ptr, ec] =
          std::from_chars(scratch_.data(), scratch_.data() + scratch_.size(), token.number);
      // from_chars leaves the number untouched when the value is out of range, so it must be
      // filled in here. For example, 1e400 becomes infinity and 1e-400 becomes zero.
      if (ec == std::errc::result_out_of_range) {
        // Overflow to infinity or underflow to zero, as the language rounds.
        bool tiny = scratch_.find("e-") != std::string::npos;
        token.number = tiny ? 0.0 : HUGE_VAL;
      }
      (void)ptr;
    }
  }
  // Catches both 3px and a digit outside the radix: in 0b12 the scan stops before the 2, which
  // would otherwise become a second number.
  if (pos_ < size_) {
    unsigned char c = src_[pos_];
    uint32_t length;
    uint32_t cp = c < 0x80 ? c : read_code_point(pos_, length);
    if (is_digit(c) || c == '\\' || is_identifier_start(cp))
      return fail("Identifier directly after number");
  }
  token.type = is_bigint ? Tok::BigInt : Tok::Number;
  token.end = pos_;
  token.raw = std::string_view(src_ + start, pos_ - start);
}

// One escape after the backslash at pos_, appended to `out`. Returns false for
// an escape that has no value (only possible in templates and with \8 \9 in
// strict code); pos_ moves past it either way.
bool Lexer::read_escape(std::string& out, bool in_template, Token& token) {
  // Keeps the offset of the backslash, which error positions and the rewinds below refer to.
  uint32_t at = pos_;
  ++pos_;  // backslash
  if (pos_ >= size_) return false;
  auto c = static_cast<unsigned char>(src_[pos_]);
  ++pos_;
  switch (c) {
    case 'n':
      out.push_back('\n');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'v':
      out.push_back('\v');
      return true;
    case '\r':
      // CR LF is one line break, so the continuation swallows both bytes. Nothing is appended.
      if (pos_ < size_ && src_[pos_] == '\n') ++pos_;
      return true;
    case '\n':
      return true;
    case 'x': {
      // Both digits are checked before pos_ moves, so after a failure a template goes on scanning
      // right behind the x. The value is a code point and not a byte: \xE9 appends the two bytes
      // C3 A9.
      int h1 = pos_ < size_ ? hex_value(src_[pos_]) : -1;
      int h2 = pos_ + 1 < size_ ? hex_value(src_[pos_ + 1]) : -1;
      if (h1 < 0 || h2 < 0) {
        token.invalid_escape_at = at;
        return false;
      }
      pos_ += 2;
      append_utf8(out, static_cast<uint32_t>(h1 * 16 + h2));
      return true;
    }
    case 'u': {
      // read_name_escape expects pos_ on the backslash. If it fails, pos_ is put just behind the
      // u, whatever it had consumed.
      pos_ = at;
      uint32_t cp;
      if (!read_name_escape(cp)) {
        token.invalid_escape_at = at;
        pos_ = at + 2;
        return false;
      }
      // A high surrogate followed by \u low surrogate joins into one code point.
      if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < size_ && src_[pos_] == '\\' &&
          src_[pos_ + 1] == 'u') {
        uint32_t save = pos_;
        uint32_t low;
        if (read_name_escape(low) && low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else {
          pos_ = save;
        }
      }
      append_utf8(out, cp);
      return true;
    }
    default:
      break;
  }
  if (c >= '0' && c <= '7') {
    // \0 is the null character only when no digit follows. Otherwise it counts as a legacy octal
    // escape.
    if (c == '0' && !(pos_ < size_ && is_digit(src_[pos_]))) {
      out.push_back('\0');
      return true;
    }
    // Legacy octal escape: not in templates, not in strict code.
    if (in_template) {
      token.invalid_escape_at = at;
      return false;
    }
    // The escape still gets its value. The flag and the offset let the caller reject it where
    // strict rules apply.
    token.legacy_octal = true;
    token.invalid_escape_at = at;
    uint32_t value = c - '0';
    // A first digit above 3 allows only two digits, which keeps the value at or below 255. So \101
    // is 65, the letter A, while \477 is \47 followed by a plain 7.
    int max_digits = c <= '3' ? 3 : 2;
    for (int i = 1; i < max_digits && pos_ < size_ && src_[pos_] >= '0' && src_[pos_] <= '7'; ++i)
      value = value * 8 + static_cast<uint32_t>(src_[pos_++] - '0');
    append_utf8(out, value);
    return true;
  }
  if (c == '8' || c == '9') {
    if (in_template) {
      token.invalid_escape_at = at;
      return false;
    }
    token.legacy_octal = true;
    token.invalid_escape_at = at;
    out.push_back(static_cast<char>(c));
    return true;
  }
  if (c >= 0x80) {
    // Line separators continue the line; any other character stands for itself.
    pos_ -= 1;
    uint32_t length;
    uint32_t cp = read_code_point(pos_, length);
    if (cp != 0x2028 && cp != 0x2029) out.append(src_ + pos_, length);
    pos_ += length;
    return true;
  }
  // Any other ASCII character stands for itself, which covers escaped quotes, backslashes and
  // backticks.
  out.push_back(static_cast<char>(c));
  return true;
}

void Lexer::scan_string(Token& token, char quote) {
  // A string without escapes is returned as a view of the source. Scanning by bytes works because
  // the bytes of a multi-byte UTF-8 sequence are all 0x80 or above and cannot be mistaken for a
  // quote, a backslash or a line break.
  uint32_t start = pos_;
  ++pos_;
  uint32_t content = pos_;
  while (pos_ < size_) {
    char c = src_[pos_];
    if (c == quote || c == '\\' || c == '\n' || c == '\r') break;
    ++pos_;
  }
  if (pos_ < size_ && src_[pos_] == quote) {
    token.text = std::string_view(src_ + content, pos_ - content);
  } else {
    scratch_.assign(src_ + content, pos_ - content);
    for (;;) {
      // Only LF and CR end a string early, so U+2028 and U+2029 may appear in it unescaped.
      if (pos_ >= size_ || src_[pos_] == '\n' || src_[pos_] == '\r') {
        problem("Unterminated string constant", start, true);
        pos_ = size_;
        token.type = Tok::Eof;
        token.end = pos_;
        return;
      }
      char c = src_[pos_];
      if (c == quote) break;
      if (c == '\\') {
        if (!read_escape(scratch_, false, token)) {
          problem("Bad character escape sequence", token.invalid_escape_at, true);
          pos_ = size_;
          token.type = Tok::Eof;
          token.end = pos_;
          return;
        }
      } else {
        scratch_.push_back(c);
        ++pos_;
      }
    }
    token.text = arena_.copy_text(scratch_);
  }
  ++pos_;
  token.type = Tok::String;
  token.end = pos_;
  // raw includes both quotes, unlike text.
  token.raw = std::string_view(src_ + start, pos_ - start);
}

// A template part after "`" or "}": text up to "`" or "${". Cooked text in
// token.text, raw text (CR and CRLF read as LF) in token.raw.
void Lexer::scan_template_part(Token& token) {
  // pos_ must be just behind the opening character. A part with no backslash or CR has identical
  // cooked and raw text, so both can be the same view of the source.
  uint32_t content = pos_;
  bool simple = true;
  while (pos_ < size_) {
    char c = src_[pos_];
    if (c == '`' || c == '\\' || c == '\r' ||
        (c == '$' && pos_ + 1 < size_ && src_[pos_ + 1] == '{'))
      break;
    ++pos_;
  }
  if (pos_ < size_ && (src_[pos_] == '`' || src_[pos_] == '$')) {
    token.text = token.raw = std::string_view(src_ + content, pos_ - content);
  } else {
    simple = false;
    scratch_.assign(src_ + content, pos_ - content);
    std::string& raw = raw_scratch_;
    raw.assign(src_ + content, pos_ - content);
    bool valid = true;
    while (pos_ < size_) {
      char c = src_[pos_];
      if (c == '`' || (c == '$' && pos_ + 1 < size_ && src_[pos_ + 1] == '{')) break;
      if (c == '\\') {
        uint32_t from = pos_;
        // A bad escape is not reported as a problem. Scanning goes on to complete the raw text,
        // and template_invalid leaves it to the caller whether a missing cooked value is
        // acceptable.
        if (!read_escape(scratch_, true, token) && valid) {
          valid = false;
        }
        // Raw text keeps the escape as written, copied from the source range that read_escape
        // consumed. Only line breaks change: a backslash before CR LF gives a backslash and one
        // LF.
        for (uint32_t i = from; i < pos_; ++i) {
          if (src_[i] == '\r') {
            raw.push_back('\n');
            if (i + 1 < pos_ && src_[i + 1] == '\n') ++i;
          } else {
            raw.push_back(src_[i]);
          }
        }
      } else if (c == '\r') {
        scratch_.push_back('\n');
        raw.push_back('\n');
        ++pos_;
        if (pos_ < size_ && src_[pos_] == '\n') ++pos_;
      } else {
        scratch_.push_back(c);
        raw.push_back(c);
        ++pos_;
      }
    }
    token.template_invalid = !valid;
    token.text = valid ? arena_.copy_text(scratch_) : std::string_view();
    token.raw = arena_.copy_text(raw);
  }
  (void)simple;
  if (pos_ >= size_) {
    problem("Unterminated template", token.start, true);
    token.type = Tok::Eof;
    token.end = pos_;
    return;
  }
  if (src_[pos_] == '`') {
    // A tail part ends the template. Otherwise the "${" is consumed as well, and the caller reads
    // the expression's tokens with next until the matching closing brace.
    token.template_tail = true;
    pos_ += 1;
  } else {
    token.template_tail = false;
    pos_ += 2;
  }
  token.type = Tok::Template;
  token.end = pos_;
}

void Lexer::rescan_template_continuation(Token& token) {
  // token must be the closing brace that ends a substitution. Scanning restarts right behind it,
  // so whatever the lexer had read after the brace is discarded. template_invalid is cleared here
  // because next does not run for this part.
  pos_ = token.start + 1;
  token.template_invalid = false;
  scan_template_part(token);
}

void Lexer::rescan_regex(Token& token) {
  // token must start with the slash, as either Slash or SlashEq. Restarting one byte after
  // token.start puts the '=' of /=a/ back into the pattern.
  pos_ = token.start + 1;
  // A slash inside a character class does not end the literal, so the pattern of /[/]/ is [/].
  bool in_class = false;
  uint32_t body = pos_;
  for (;;) {
    if (pos_ >= size_) {
      problem("Unterminated regular expression", token.start, true);
      token.type = Tok::Eof;
      token.end = pos_;
      return;
    }
    auto c = static_cast<unsigned char>(src_[pos_]);
    uint32_t length = 1;
    uint32_t cp = c < 0x80 ? c : read_code_point(pos_, length);
    if (is_line_terminator(cp)) {
      problem("Unterminated regular expression", token.start, true);
      pos_ = size_;
      token.type = Tok::Eof;
      token.end = pos_;
      return;
    }
    if (c == '\\') {
      // The escaped character is skipped whole, so \/ does not end the pattern and \[ does not
      // open a class.
      pos_ += 1;
      if (pos_ < size_) {
        uint32_t escaped_length;
        uint32_t escaped = read_code_point(pos_, escaped_length);
        if (is_line_terminator(escaped)) continue;  // reported above on the next round
        pos_ += escaped_length;
      }
      continue;
    }
    if (c == '[')
      in_class = true;
    else if (c == ']')
      in_class = false;
    else if (c == '/' && !in_class)
      break;
    pos_ += length;
  }
  // raw is the pattern without its slashes.
  token.raw = std::string_view(src_ + body, pos_ - body);
  ++pos_;
  // Any run of identifier characters is taken as flags. Whether they are known or repeated is not
  // checked here.
  uint32_t flags = pos_;
  while (pos_ < size_) {
    uint32_t length;
    uint32_t cp = read_code_point(pos_, length);
    if (!is_identifier_part(cp)) break;
    pos_ += length;
  }
  token.flags = std::string_view(src_ + flags, pos_ - flags);
  token.type = Tok::Regex;
  token.end = pos_;
}

void Lexer::scan_punctuator(Token& token) {
  // The zero returned past the end equals no punctuator character, so the lookahead can run over
  // the end of the source.
  auto at = [&](uint32_t offset) -> char {
    return pos_ + offset < size_ ? src_[pos_ + offset] : '\0';
  };
  char c = src_[pos_];
  Tok type;
  uint32_t length = 1;
  // Each case tests the longest form first, because a shorter one would otherwise match its
  // beginning and split the token.
  switch (c) {
    case '{':
      type = Tok::LBrace;
      break;
    case '}':
      type = Tok::RBrace;
      break;
    case '(':
      type = Tok::LParen;
      break;
    case ')':
      type = Tok::RParen;
      break;
    case '[':
      type = Tok::LBracket;
      break;
    case ']':
      type = Tok::RBracket;
      break;
    case ';':
      type = Tok::Semicolon;
      break;
    case ',':
      type = Tok::Comma;
      break;
    case ':':
      type = Tok::Colon;
      break;
    case '~':
      type = Tok::Tilde;
      break;
    case '.':
      // Two dots without a third are read as two separate Dot tokens.
      if (at(1) == '.' && at(2) == '.')
        type = Tok::Ellipsis, length = 3;
      else
        type = Tok::Dot;
      break;
    // A digit after "?." means a conditional whose branch starts with a number: a?.5:1 reads as a,
    // ?, .5, : and 1.
    case '?':
      if (at(1) == '?') {
        if (at(2) == '=')
          type = Tok::QuestionQuestionEq, length = 3;
        else
          type = Tok::QuestionQuestion, length = 2;
      } else if (at(1) == '.' && !is_digit(at(2))) {
        type = Tok::QuestionDot, length = 2;
      } else {
        type = Tok::Question;
      }
      break;
    case '<':
      if (at(1) == '<') {
        if (at(2) == '=')
          type = Tok::ShiftLeftEq, length = 3;
        else
          type = Tok::ShiftLeft, length = 2;
      } else if (at(1) == '=') {
        type = Tok::LessEq, length = 2;
      } else {
        type = Tok::Less;
      }
      break;
    case '>':
      // The '>' family runs up to four characters, so >>>= must be ruled out before >>>, and >>>
      // before >>= and >>.
      if (at(1) == '>') {
        if (at(2) == '>') {
          if (at(3) == '=')
            type = Tok::ShiftRightUnsignedEq, length = 4;
          else
            type = Tok::ShiftRightUnsigned, length = 3;
        } else if (at(2) == '=') {
          type = Tok::ShiftRightEq, length = 3;
        } else {
          type = Tok::ShiftRight, length = 2;
        }
      } else if (at(1) == '=') {
        type = Tok::GreaterEq, length = 2;
      } else {
        type = Tok::Greater;
      }
      break;
    case '=':
      if (at(1) == '=') {
        if (at(2) == '=')
          type = Tok::EqEqEq, length = 3;
        else
          type = Tok::EqEq, length = 2;
      } else if (at(1) == '>') {
        type = Tok::Arrow, length = 2;
      } else {
        type = Tok::Eq;
      }
      break;
    case '!':
      if (at(1) == '=') {
        if (at(2) == '=')
          type = Tok::NotEqEq, length = 3;
        else
          type = Tok::NotEq, length = 2;
      } else {
        type = Tok::Bang;
      }
      break;
    case '+':
      if (at(1) == '+')
        type = Tok::PlusPlus, length = 2;
      else if (at(1) == '=')
        type = Tok::PlusEq, length = 2;
      else
        type = Tok::Plus;
      break;
    case '-':
      if (at(1) == '-')
        type = Tok::MinusMinus, length = 2;
      else if (at(1) == '=')
        type = Tok::MinusEq, length = 2;
      else
        type = Tok::Minus;
      break;
    case '*':
      if (at(1) == '*') {
        if (at(2) == '=')
          type = Tok::StarStarEq, length = 3;
        else
          type = Tok::StarStar, length = 2;
      } else if (at(1) == '=') {
        type = Tok::StarEq, length = 2;
      } else {
        type = Tok::Star;
      }
      break;
    case '/':
      // A slash is read as an operator here. Where an expression may begin, the caller turns it
      // into a pattern through rescan_regex.
      if (at(1) == '=')
        type = Tok::SlashEq, length = 2;
      else
        type = Tok::Slash;
      break;
    case '%':
      if (at(1) == '=')
        type = Tok::PercentEq, length = 2;
      else
        type = Tok::Percent;
      break;
    case '&':
      if (at(1) == '&') {
        if (at(2) == '=')
          type = Tok::AmpAmpEq, length = 3;
        else
          type = Tok::AmpAmp, length = 2;
      } else if (at(1) == '=') {
        type = Tok::AmpEq, length = 2;
      } else {
        type = Tok::Amp;
      }
      break;
    case '|':
      if (at(1) == '|') {
        if (at(2) == '=')
          type = Tok::PipePipeEq, length = 3;
        else
          type = Tok::PipePipe, length = 2;
      } else if (at(1) == '=') {
        type = Tok::PipeEq, length = 2;
      } else {
        type = Tok::Pipe;
      }
      break;
    case '^':
      if (at(1) == '=')
        type = Tok::CaretEq, length = 2;
      else
        type = Tok::Caret;
      break;
    // type has no value on this path, so it returns before the common ending below uses it.
    default:
      problem("Unexpected character", pos_, true);
      pos_ = size_;
      token.type = Tok::Eof;
      token.end = pos_;
      return;
  }
  pos_ += length;
  token.type = type;
  token.end = pos_;
}

}  // namespace quindle::parser
