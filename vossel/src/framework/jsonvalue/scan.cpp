// The checked JSON walk: the reader's grammar without building values.
#include "framework/jsonvalue/scan.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vossel::framework::jsonvalue {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Byte classes inside a string: 0 an ordinary printable ASCII byte, else what ends a run.
enum : std::uint8_t { kOrdinary, kQuote, kBackslash, kControl, kHigh };
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  t['"'] = kQuote;
  t['\\'] = kBackslash;
  return t;
}();

// Eight bytes at a time where the byte order allows: the lowest flagged byte of a word is the
// first byte that ends a run (the flags above it may be false).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kWordScan = true;
#else
constexpr bool kWordScan = false;
#endif
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// High bit of each byte of `w` below `n` (n <= 0x80), or equal to 0 for `n` == 1.
constexpr std::uint64_t bytes_below(std::uint64_t w, std::uint8_t n) {
  return (w - kOnes * n) & ~w & kHighs;
}
constexpr std::uint64_t bytes_equal(std::uint64_t w, char c) {
  return bytes_below(w ^ (kOnes * static_cast<std::uint8_t>(c)), 1);
}

#if defined(__SSE2__)
// Sixteen bytes at a time: a mask with one bit for each byte of the block at `p` that `test`
// flags.
template <class Test>
unsigned block_mask(const char* p, Test test) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(test(block)));
}
#endif

// The first byte from `p` on that is not an ordinary string byte, or `end`.
const char* ordinary_run(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    // Quote, backslash, a control byte (below 0x20) or a byte with its high bit set (a signed
    // byte below 0x20: negative ones included).
    unsigned stop = block_mask(p, [](__m128i b) {
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')),
                                       _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))),
                          _mm_cmplt_epi8(b, _mm_set1_epi8(0x20)));
    });
    if (stop) return p + __builtin_ctz(stop);
    p += 16;
  }
#endif
  if constexpr (kWordScan) {
    while (end - p >= 8) {
      std::uint64_t w = load_word(p);
      std::uint64_t stop =
          bytes_equal(w, '"') | bytes_equal(w, '\\') | bytes_below(w, 0x20) | (w & kHighs);
      if (stop) return p + (__builtin_ctzll(stop) >> 3);
      p += 8;
    }
  }
  while (p < end && kStringClass[static_cast<unsigned char>(*p)] == kOrdinary) ++p;
  return p;
}

// The first byte from `p` on that is not JSON white space, or `end`.
const char* space_run(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    unsigned space = block_mask(p, [](__m128i b) {
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(' ')),
                                       _mm_cmpeq_epi8(b, _mm_set1_epi8('\n'))),
                          _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('\t')),
                                       _mm_cmpeq_epi8(b, _mm_set1_epi8('\r'))));
    });
    if (space != 0xffff) return p + __builtin_ctz(~space);
    p += 16;
  }
#endif
  while (p < end && is_space(*p)) {
    if (*p != ' ') {
      ++p;
      continue;
    }
    // Indentation: runs of blanks.
    if constexpr (kWordScan) {
      while (end - p >= 8) {
        std::uint64_t other = load_word(p) ^ (kOnes * ' ');
        if (other) {
          p += __builtin_ctzll(other) >> 3;
          break;
        }
        p += 8;
      }
    }
    while (p < end && *p == ' ') ++p;
  }
  return p;
}

}  // namespace

std::string DecodeSpan(const StringSpan& span) {
  if (span.plain) return std::string(span.raw);
  auto parsed = Parse(std::string_view(span.raw.data() - 1, span.raw.size() + 2));
  const std::string* text = parsed ? parsed->string_if() : nullptr;
  return text ? *text : std::string();
}

int Scanner::peek_after_space() {
  // Local pointers: the bytes are chars, so writes through them could alias the members.
  const char* end = in_.data() + in_.size();
  const char* p = space_run(in_.data() + pos_, end);
  pos_ = static_cast<size_t>(p - in_.data());
  return p < end ? static_cast<unsigned char>(*p) : -1;
}

bool Scanner::at_end() { return peek() < 0; }

// value := object | array | string | number | literal
bool Scanner::skip_value(int depth) {
  switch (peek()) {
    case '{':
    case '[':
      return skip_container(depth);
    case '"': {
      StringSpan ignored;
      return read_string(ignored);
    }
    case 't':
      return read_literal("true");
    case 'f':
      return read_literal("false");
    case 'n':
      return read_literal("null");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      std::string_view ignored;
      return read_number(ignored);
    }
    default:
      return fail();
  }
}

bool Scanner::skip_container(int depth) {
  const bool object = in_[pos_] == '{';
  if (!enter(depth)) return false;
  if (object) {
    StringSpan key;
    for (bool first = true; next_member(first, key); first = false)
      if (!skip_value(depth + 1)) return false;
  } else {
    for (bool first = true; next_item(first); first = false)
      if (!skip_value(depth + 1)) return false;
  }
  return !failed_;
}

// string := '"' (char | escape)* '"'
bool Scanner::read_string(StringSpan& out) {
  const char* const base = in_.data();
  const char* const end = base + in_.size();
  const char* const start = base + pos_ + 1;  // past the opening quote
  const char* p = start;
  bool plain = true;
  while (true) {
    p = ordinary_run(p, end);
    if (p >= end) break;
    switch (kStringClass[static_cast<unsigned char>(*p)]) {
      case kQuote:
        out.raw = std::string_view(start, static_cast<size_t>(p - start));
        out.plain = plain;
        pos_ = static_cast<size_t>(p + 1 - base);
        return true;
      case kControl:
        pos_ = static_cast<size_t>(p - base);
        return fail();
      case kHigh:
        // Any byte sequence reads (invalid UTF-8 becomes U+FFFD); only the decoding differs.
        plain = false;
        ++p;
        break;
      default: {  // a backslash
        plain = false;
        if (++p >= end) break;
        char e = *p;
        if (e == 'u') {
          if (end - p <= 4) {
            p = end;
            break;
          }
          for (int i = 1; i <= 4; ++i)
            if (!is_hex(p[i])) {
              pos_ = static_cast<size_t>(p + i - base);
              return fail();
            }
          p += 4;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                   e != 'r' && e != 't') {
          pos_ = static_cast<size_t>(p - base);
          return fail();
        }
        ++p;
      }
    }
    if (p >= end) break;
  }
  pos_ = in_.size();
  return fail();
}

// number := "-"? ("0" | [1-9][0-9]*) ("." [0-9]+)? ([eE] [+-]? [0-9]+)?
bool Scanner::read_number(std::string_view& out) {
  const size_t start = pos_;
  const size_t n = in_.size();
  auto digits = [&] {
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
  };
  if (in_[pos_] == '-') {
    ++pos_;
    if (pos_ >= n || !is_digit(in_[pos_])) return fail();
  }
  if (in_[pos_] == '0')
    ++pos_;
  else
    digits();
  if (pos_ < n && in_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !is_digit(in_[pos_])) return fail();
    digits();
  }
  if (pos_ < n && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !is_digit(in_[pos_])) return fail();
    digits();
  }
  out = in_.substr(start, pos_ - start);
  return true;
}

// object := "{" (string ":" value ("," string ":" value)*)? "}"
bool Scanner::next_member(bool first, StringSpan& key) {
  int c = peek();
  if (first) {
    if (c == '}') {
      ++pos_;
      return false;
    }
  } else if (c == ',') {
    ++pos_;
    c = peek();
  } else {
    if (c == '}') ++pos_;
    return c == '}' ? false : fail();
  }
  if (c != '"' || !read_string(key)) return fail();
  if (peek() != ':') return fail();
  ++pos_;
  return true;
}

// array := "[" (value ("," value)*)? "]"
bool Scanner::next_item(bool first) {
  int c = peek();
  if (c == ']') {
    ++pos_;
    return false;
  }
  if (c < 0) return fail();
  if (first) return true;
  if (c != ',') return fail();
  ++pos_;
  return true;
}

}  // namespace vossel::framework::jsonvalue
