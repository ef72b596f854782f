// JsonReader: the pull reader of JSON text.
#include "base/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quindle::base {

namespace {

// Reads JSON text on demand, moving one cursor, pos_, over the text. The typed readers call peek
// to skip whitespace and check the kind of value, then charge the meter, then consume. A container
// is opened by begin_object or begin_array and walked by next_member or next_element until that
// returns false; in an object, read_key must come before each value. depth_ and first_in_level_
// carry the nesting between those calls, while skip_value_impl keeps its own stack of open
// containers. Failures take their position from pos_ through error.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
// Shared by both failures of read_hex4: EndOfInput when the text runs out, Syntax when a character
// that is not a hex digit comes too early.
constexpr std::string_view kHexEscapeCut = "unexpected end of hex escape";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
constexpr std::string_view kStopped = "JSON reading stopped by its budget";

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends one code point as one to four bytes of UTF-8, chosen by its size; U+20AC takes the
// three-byte form E2 82 AC. There is no check for surrogates or values past U+10FFFF: read_string
// rejects or combines surrogates first, and a combined pair cannot exceed U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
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

}  // namespace

std::string JsonError::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Integers beyond 2^53 in magnitude may be rounded here, so callers that need the exact value must
// look at kind and read the integer field.
double JsonNumber::to_double() const {
  switch (kind) {
    case Kind::U64:
      return static_cast<double>(u64);
    case Kind::I64:
      return static_cast<double>(i64);
    case Kind::F64:
      return f64;
  }
  return f64;
}

JsonError JsonReader::error(JsonErrorKind kind, std::string message) const {
  // The column is that of the character reading stopped at (the last one at the end).
  JsonError error{kind, std::move(message), 1, 0};
  const std::size_t end = std::min(pos_, text_.size());
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++error.line;
      line_start = i + 1;
    }
  }
  // The added 1 makes the column count the character under the cursor. At the end there is no such
  // character, so `[1` reports column 2, the last one read.
  error.column = end - line_start + (end < text_.size() ? 1 : 0);
  return error;
}

void JsonReader::skip_whitespace() {
  while (!at_end() && is_whitespace(text_[pos_])) ++pos_;
}

// Takes one unit; without a meter it succeeds at once. Member names are charged too, because
// read_key goes through read_string: `{"a":1}` costs three units, for the object, the name and the
// number.
JsonStatus JsonReader::charge() {
  if (meter_ != nullptr && !meter_->charge(1)) {
    return error(JsonErrorKind::Stopped, std::string(kStopped));
  }
  return JsonUnit{};
}

// Consumes whitespace but not the value, and charges nothing, so calling it repeatedly gives the
// same answer. It judges by the first character alone: `tx` is reported as True, and read_bool
// finds the mismatch later.
JsonResult<JsonToken> JsonReader::peek() {
  skip_whitespace();
  if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kEofValue));
  switch (text_[pos_]) {
    case '{':
      return JsonToken::Object;
    case '[':
      return JsonToken::Array;
    case '"':
      return JsonToken::String;
    case 't':
      return JsonToken::True;
    case 'f':
      return JsonToken::False;
    case 'n':
      return JsonToken::Null;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return JsonToken::Number;
      return error(JsonErrorKind::Syntax, std::string(kExpectedValue));
  }
}

JsonStatus JsonReader::enter() {
  // Tested before the increment, so with a limit of 127 the 127th container opens and the 128th
  // fails with the cursor still on its bracket.
  if (depth_ >= max_depth_)
    return error(JsonErrorKind::RecursionLimit, std::string(kRecursionLimit));
  ++depth_;
  ++pos_;
  first_in_level_.resize(depth_);
  // The new level starts as first, which lets next_in_container accept an element without a comma
  // before it.
  first_in_level_[depth_ - 1] = true;
  return charge();
}

JsonStatus JsonReader::begin_object() {
  auto token = peek();
  // Moving the result selects the rvalue overload of error(), which hands the message over instead
  // of copying it. It also converts a failure from one result type to another.
  if (!token) return std::move(token).error();
  if (*token != JsonToken::Object) return error(JsonErrorKind::Syntax, "expected `{`");
  return enter();
}

JsonStatus JsonReader::begin_array() {
  auto token = peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::Array) return error(JsonErrorKind::Syntax, "expected `[`");
  return enter();
}

// Moves to the next element or member, or past the closing bracket. For `[1,2]` the first call
// needs no comma and clears the flag, the second consumes the comma, and the third consumes `]`,
// drops the level and returns false. The caller must have read the whole previous value in
// between.
JsonResult<bool> JsonReader::next_in_container(char close) {
  const bool object = close == '}';
  skip_whitespace();
  if (at_end()) {
    return error(JsonErrorKind::EndOfInput, std::string(object ? kEofObject : kEofList));
  }
  // The depth test keeps the index from wrapping below zero when no container is open.
  const bool first = depth_ > 0 && first_in_level_[depth_ - 1];
  if (text_[pos_] == close) {
    ++pos_;
    if (depth_ > 0) --depth_;
    first_in_level_.resize(depth_);
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') {
      return error(JsonErrorKind::Syntax, object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    ++pos_;
    skip_whitespace();
    if (at_end()) {
      return error(JsonErrorKind::EndOfInput, std::string(object ? kEofObject : kEofList));
    }
    // The close was already handled above for an empty or finished container, so meeting it here
    // means a comma came just before it.
    if (text_[pos_] == close) return error(JsonErrorKind::Syntax, "trailing comma");
  }
  if (depth_ > 0) first_in_level_[depth_ - 1] = false;
  if (object && text_[pos_] != '"') return error(JsonErrorKind::Syntax, "key must be a string");
  return true;
}

JsonResult<bool> JsonReader::next_member() { return next_in_container('}'); }
JsonResult<bool> JsonReader::next_element() { return next_in_container(']'); }

// Leaves the cursor just after the colon, so the next call must read or skip the member's value.
// Duplicate names are not noticed here; each is returned as it comes.
JsonResult<std::string> JsonReader::read_key() {
  auto key = read_string();
  if (!key) return key;
  skip_whitespace();
  if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kEofObject));
  if (text_[pos_] != ':') return error(JsonErrorKind::Syntax, "expected `:`");
  ++pos_;
  return key;
}

JsonResult<std::uint32_t> JsonReader::read_hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // Fewer than four digits, whatever cuts them short (the end of the text, the closing
    // quote, any other character).
    if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kHexEscapeCut));
    char c = text_[pos_];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return error(JsonErrorKind::Syntax, std::string(kHexEscapeCut));
    }
    value = value * 16 + digit;
    ++pos_;
  }
  return value;
}

// Alternates between copying a run of plain characters in one append and handling the single
// character that ended the run: the closing quote, an escape, or an error.
JsonResult<std::string> JsonReader::read_string() {
  auto token = peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::String) return error(JsonErrorKind::Syntax, "expected a string");
  auto charged = charge();
  if (!charged) return std::move(charged).error();
  ++pos_;
  std::string out;
  for (;;) {
    std::size_t run = pos_;
    // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
    // negative and be refused as control characters. As it is, they are copied unchanged.
    while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
           static_cast<unsigned char>(text_[run]) >= 0x20) {
      ++run;
    }
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
    if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kEofString));
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c != '\\') {
      return error(JsonErrorKind::Syntax,
                   "control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++pos_;
    if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kEofString));
    char escape = text_[pos_++];
    switch (escape) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto unit = read_hex4();
        if (!unit) return std::move(unit).error();
        std::uint32_t cp = *unit;
        // A trailing surrogate is valid only as the second half of a pair, which is read below, so
        // one met here has no partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return error(JsonErrorKind::Syntax, "invalid unicode code point");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return error(JsonErrorKind::Syntax, "lone leading surrogate in hex escape");
          }
          pos_ += 2;
          auto low = read_hex4();
          if (!low) return std::move(low).error();
          if (*low < 0xDC00 || *low > 0xDFFF) {
            return error(JsonErrorKind::Syntax, "lone leading surrogate in hex escape");
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        // The escape character was already consumed, so stepping back makes the error point at it.
        --pos_;
        return error(JsonErrorKind::Syntax, "invalid escape");
    }
  }
}

// number = [ "-" ] int [ frac ] [ exp ]; int = "0" / digit1-9 *digit.
JsonResult<JsonNumber> JsonReader::read_number() {
  auto token = peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::Number) return error(JsonErrorKind::Syntax, "expected a number");
  auto charged = charge();
  if (!charged) return std::move(charged).error();
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kEofValue));
  if (!is_digit(text_[pos_])) return error(JsonErrorKind::Syntax, "invalid number");
  const std::size_t int_start = pos_;
  // A leading zero must stand alone, so `01` fails while `0`, `0.5` and `0e1` go on.
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return error(JsonErrorKind::Syntax, "invalid number");
  } else {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool integral = true;
  std::size_t frac_digits_start = pos_;
  std::size_t frac_digits_end = pos_;
  if (!at_end() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    frac_digits_start = pos_;
    if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kEofValue));
    if (!is_digit(text_[pos_])) return error(JsonErrorKind::Syntax, "invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    frac_digits_end = pos_;
  }
  std::int64_t exponent = 0;
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    bool exp_negative = false;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      exp_negative = text_[pos_] == '-';
      ++pos_;
    }
    if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kEofValue));
    if (!is_digit(text_[pos_])) return error(JsonErrorKind::Syntax, "invalid number");
    while (!at_end() && is_digit(text_[pos_])) {
      // Growth stops once the exponent reaches 10^9, which keeps it below 10^10 and clear of
      // overflow however many digits follow. The value only serves the range decision below; the
      // conversion reads the digits themselves.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }
  std::string_view literal = text_.substr(start, pos_ - start);
  JsonNumber number;
  if (integral) {
    std::uint64_t magnitude = 0;
    // The magnitude is parsed without its sign, so one conversion serves both integer kinds.
    // 18446744073709551615 still fits; one more is out of range and falls through to binary64.
    auto [ptr, ec] = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
    (void)ptr;
    if (ec == std::errc()) {
      if (!negative) {
        number.kind = JsonNumber::Kind::U64;
        number.u64 = magnitude;
        return number;
      }
      // Zero is excluded because an integer cannot hold the sign of -0. Magnitudes above 2^63 also
      // fall through to binary64.
      if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
        number.kind = JsonNumber::Kind::I64;
        // 2^63 has no positive int64 counterpart to negate, so the minimum is named directly.
        number.i64 = magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(magnitude);
        return number;
      }
    }
  }
  number.kind = JsonNumber::Kind::F64;
  double value = 0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Out of range is either overflow or underflow: tell them apart by the decimal exponent of
    // the first significant digit.
    std::int64_t first_digit_exponent = exponent;
    std::size_t leading = int_start;
    while (leading < int_end && text_[leading] == '0') ++leading;
    if (leading < int_end) {
      // Digits after the first significant one each raise its power by one: `12e400` gives 400 + 1
      // = 401, an overflow.
      first_digit_exponent += static_cast<std::int64_t>(int_end - leading) - 1;
    } else {
      std::size_t frac = frac_digits_start;
      while (frac < frac_digits_end && text_[frac] == '0') ++frac;
      // Each zero after the point lowers the power: `0.001e-400` gives -400 - 3 = -403, an
      // underflow.
      first_digit_exponent -= static_cast<std::int64_t>(frac - frac_digits_start) + 1;
    }
    if (first_digit_exponent > 0) {
      return error(JsonErrorKind::NumberOutOfRange, "number out of range");
    }
    // Underflow is not an error; the result is a zero that keeps the sign.
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return error(JsonErrorKind::Syntax, "invalid number");
  }
  number.f64 = value;
  return number;
}

// Compares one character at a time so that the error lands on the first mismatch. What follows the
// literal is left to the next call.
JsonStatus JsonReader::expect_literal(std::string_view literal) {
  for (char c : literal) {
    if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kEofValue));
    if (text_[pos_] != c) return error(JsonErrorKind::Syntax, "expected ident");
    ++pos_;
  }
  return JsonUnit{};
}

JsonResult<bool> JsonReader::read_bool() {
  auto token = peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::True && *token != JsonToken::False) {
    return error(JsonErrorKind::Syntax, "expected a boolean");
  }
  auto charged = charge();
  if (!charged) return std::move(charged).error();
  const bool value = *token == JsonToken::True;
  auto literal = expect_literal(value ? "true" : "false");
  if (!literal) return std::move(literal).error();
  return value;
}

JsonStatus JsonReader::read_null() {
  auto token = peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::Null) return error(JsonErrorKind::Syntax, "expected null");
  auto charged = charge();
  if (!charged) return charged;
  return expect_literal("null");
}

JsonStatus JsonReader::skip_value() { return skip_value_impl(false); }
JsonStatus JsonReader::skip_value_within_depth() { return skip_value_impl(true); }

// Walks one value with an explicit stack of open containers ('{' or '['), so that nesting costs
// heap memory bounded by the text, never native stack.
JsonStatus JsonReader::skip_value_impl(bool count_depth) {
  std::vector<char> open;
  const std::uint32_t base_depth = depth_;
  for (;;) {
    // One value at the cursor.
    auto token = peek();
    if (!token) return std::move(token).error();
    JsonStatus status = JsonUnit{};
    bool entered = false;
    switch (*token) {
      case JsonToken::Object:
      case JsonToken::Array: {
        if (count_depth && depth_ >= max_depth_) {
          return error(JsonErrorKind::RecursionLimit, std::string(kRecursionLimit));
        }
        status = charge();
        if (!status) return status;
        open.push_back(*token == JsonToken::Object ? '{' : '[');
        ++pos_;
        if (count_depth) ++depth_;
        entered = true;
        break;
      }
      case JsonToken::String: {
        auto text = read_string();
        if (!text) return std::move(text).error();
        break;
      }
      case JsonToken::Number: {
        auto number = read_number();
        if (!number) return std::move(number).error();
        break;
      }
      case JsonToken::True:
      case JsonToken::False: {
        auto b = read_bool();
        if (!b) return std::move(b).error();
        break;
      }
      case JsonToken::Null:
        status = read_null();
        if (!status) return status;
        break;
    }
    // Then close containers and find where the next value starts.
    bool first = entered;
    for (;;) {
      if (open.empty()) {
        depth_ = base_depth;
        return JsonUnit{};
      }
      const char kind = open.back();
      const char close = kind == '{' ? '}' : ']';
      skip_whitespace();
      if (at_end()) {
        return error(JsonErrorKind::EndOfInput, std::string(kind == '{' ? kEofObject : kEofList));
      }
      if (text_[pos_] == close) {
        ++pos_;
        open.pop_back();
        if (count_depth) --depth_;
        // The container just closed is itself an item of its parent, so the parent now expects a
        // comma or its own close.
        first = false;
        continue;
      }
      if (!first) {
        if (text_[pos_] != ',') {
          return error(JsonErrorKind::Syntax,
                       kind == '{' ? "expected `,` or `}`" : "expected `,` or `]`");
        }
        ++pos_;
        skip_whitespace();
        // At the end of the text this falls through: an object reports it just below, an array
        // when peek looks for the next value.
        if (!at_end() && text_[pos_] == close)
          return error(JsonErrorKind::Syntax, "trailing comma");
      }
      if (kind == '{') {
        skip_whitespace();
        if (at_end()) return error(JsonErrorKind::EndOfInput, std::string(kEofObject));
        if (text_[pos_] != '"') return error(JsonErrorKind::Syntax, "key must be a string");
        // Takes the name and colon, so the outer loop resumes with the cursor at the member's
        // value.
        auto key = read_key();
        if (!key) return std::move(key).error();
      }
      break;
    }
  }
}

// Call it after the top-level value has been read; it does not check that one was, nor that the
// containers were left.
JsonStatus JsonReader::finish() {
  skip_whitespace();
  if (!at_end()) return error(JsonErrorKind::TrailingCharacters, "trailing characters");
  return JsonUnit{};
}

}  // namespace quindle::base
