// Reading JSON into values with exact numbers; number text tests and conversions.
#include "framework/jsonvalue/reader.hpp"

#include <charconv>
#include <cstdio>

#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/utf8.hpp"

namespace vossel::framework::jsonvalue {
namespace {

// Reads JSON text by recursive descent into Value trees, keeping numbers as their literal text,
// and decides on digit text whether a number is integral and fits 64 bits. Parse and ParseFirst
// reject blank input, then run a Reader whose methods share one read position, one error slot and
// two stacks of pending entries. ParseNumber goes through Parse, IsInteger through ParseNumber,
// and Int64 through IsInteger before it shifts the decimal point, so the digit arithmetic further
// down relies on the grammar having been checked first.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte as reading errors show it: between single quotes, escaped like a quoted text.
std::string quote_char(char c) {
  // The two quote characters are handled apart because the text is shown between single quotes:
  // there the single quote needs the backslash and the double quote does not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string quoted = errors::Quote(std::string_view(&c, 1));
  // Drops the double quotes at both ends of the quoted text, leaving the escaped byte to go
  // between single quotes.
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// Gives -1 for a byte that is no hex digit; hex4 and the escape error loop in string() both test
// for a negative result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive-descent reader; the depth limit bounds the recursion. The first failure stops it.
class Reader {
 public:
  // Keeps only a view of the input, so the bytes must outlive the reader.
  Reader(std::string_view in, int max_depth) : in_(in), max_depth_(max_depth) {}

  ErrorPtr error() const { return err_; }
  size_t pos() const { return pos_; }

  void skip_space() {
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= in_.size(); }

  // value := object | array | string | number | literal
  bool value(Value& out, int depth) {
    skip_space();
    if (at_end()) return eof();
    char c = in_[pos_];
    switch (c) {
      case '{':
        // The container gets its own level, so the outermost one is at depth 1 and a limit of 1000
        // admits exactly 1000 nested levels.
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        return literal("true", Value(true), out);
      case 'f':
        return literal("false", Value(false), out);
      case 'n':
        return literal("null", Value(), out);
      default:
        // A leading "+" or "." is no start of a number and falls through to the error.
        if (c == '-' || is_digit(c)) return number(out);
        return fail(c, "looking for beginning of value");
    }
  }

 private:
  bool eof() {
    if (!err_) err_ = std::make_shared<SyntaxError>(kErrUnexpectedEOF, pos_);
    return false;
  }
  bool fail(char c, const char* context) {
    // The offset recorded is the current position, so callers move pos_ onto the offending byte
    // before they call this.
    err_ =
        std::make_shared<SyntaxError>("invalid character " + quote_char(c) + " " + context, pos_);
    return false;
  }
  bool fail_text(std::string message) {
    err_ = std::make_shared<SyntaxError>(std::move(message), pos_);
    return false;
  }

  bool literal(std::string_view word, Value value, Value& out) {
    // The position advances with the index, so a mismatch is reported at the differing byte:
    // "trux" fails at offset 3, not 0. What follows the word is left to the caller.
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (at_end()) return eof();
      if (in_[pos_] != word[i]) {
        std::string context =
            "in literal " + std::string(word) + " (expecting " + quote_char(word[i]) + ")";
        return fail(in_[pos_], context.c_str());
      }
    }
    out = std::move(value);
    return true;
  }

  // number := "-"? ("0" | [1-9][0-9]*) ("." [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number(Value& out) {
    size_t start = pos_;
    if (in_[pos_] == '-') {
      ++pos_;
      if (at_end()) return eof();
      if (!is_digit(in_[pos_])) return fail(in_[pos_], "in numeric literal");
    }
    // A leading zero ends the integer part. For "0123" the number is "0", and Parse then reads
    // "123" as a second value and reports multiple values.
    if (in_[pos_] == '0') {
      ++pos_;
    } else {
      while (!at_end() && is_digit(in_[pos_])) ++pos_;
    }
    if (!at_end() && in_[pos_] == '.') {
      ++pos_;
      if (at_end()) return eof();
      if (!is_digit(in_[pos_])) return fail(in_[pos_], "after decimal point in numeric literal");
      while (!at_end() && is_digit(in_[pos_])) ++pos_;
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (at_end()) return eof();
      if (!is_digit(in_[pos_])) return fail(in_[pos_], "in exponent of numeric literal");
      while (!at_end() && is_digit(in_[pos_])) ++pos_;
    }
    // Copies the literal exactly as written, so "1.50" and "1.5e0" stay different texts and no
    // digit is rounded.
    out = Number{std::string(in_.substr(start, pos_ - start))};
    return true;
  }

  // Reads four hex digits starting at `at` without moving pos_; `out` is written only on success,
  // so a failed lookahead for a second surrogate costs nothing.
  bool hex4(size_t at, char32_t& out) {
    if (at + 4 > in_.size()) return false;
    char32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
      int h = hex_value(in_[at + i]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<char32_t>(h);
    }
    out = v;
    return true;
  }

  // string := '"' (char | escape)* '"'; invalid UTF-8 and lone surrogates become U+FFFD.
  bool string(std::string& out) {
    // Callers have already seen the quote at pos_.
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) return eof();
      char c = in_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail(c, "in string literal");
      if (c == '\\') {
        ++pos_;
        if (at_end()) return eof();
        char e = in_[pos_];
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out += e;
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            char32_t rune = 0;
            // hex4 says only that the escape is bad. The loop below finds the reason, either input
            // that ends early or the first byte that is no hex digit, and places the error there;
            // one of its two returns is certain to be taken.
            if (!hex4(pos_ + 1, rune)) {
              for (size_t i = 1; i <= 4; ++i) {
                if (pos_ + i >= in_.size()) {
                  pos_ = in_.size();
                  return eof();
                }
                if (hex_value(in_[pos_ + i]) < 0) {
                  pos_ += i;
                  return fail(in_[pos_], "in \\u hexadecimal character escape");
                }
              }
            }
            // Moves from the "u" to the last hex digit; the shared increment after the switch then
            // steps past it.
            pos_ += 4;
            if (rune >= 0xD800 && rune <= 0xDFFF) {
              char32_t low;
              // Only a high surrogate directly followed by an escaped low one forms a pair. The
              // tests run in this order so that `low` is read only after hex4 has set it.
              if (rune < 0xDC00 && pos_ + 2 < in_.size() && in_[pos_ + 1] == '\\' &&
                  in_[pos_ + 2] == 'u' && hex4(pos_ + 3, low) && low >= 0xDC00 && low <= 0xDFFF) {
                rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
                // Skips the second escape up to its last digit, again leaving one step for the
                // increment below.
                pos_ += 6;
              } else {
                // Only the lone surrogate is replaced. A following escape that did not fit stays
                // unread and is decoded on its own in the next round.
                rune = kReplacementRune;
              }
            }
            AppendRune(out, rune);
            break;
          }
          default:
            return fail(e, "in string escape code");
        }
        ++pos_;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) {
        // A run of plain printable ASCII is copied at once.
        size_t end = pos_ + 1;
        while (end < in_.size()) {
          unsigned char next = static_cast<unsigned char>(in_[end]);
          if (next < 0x20 || next >= 0x80 || next == '"' || next == '\\') break;
          ++end;
        }
        out.append(in_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      DecodedRune r = DecodeRune(in_.substr(pos_));
      // The size separates an invalid byte from a real U+FFFD in the input, which is three bytes
      // long in UTF-8 and is copied unchanged.
      if (r.rune == kReplacementRune && r.size == 1) {
        AppendRune(out, kReplacementRune);
      } else {
        out.append(in_.substr(pos_, r.size));
      }
      pos_ += r.size;
    }
  }

  // object := "{" (string ":" value ("," string ":" value)*)? "}"
  bool object(Value& out, int depth) {
    // Checked before the brace is consumed, so the error offset is that of the brace that goes too
    // deep.
    if (depth > max_depth_) return fail_text(kErrMaxDepth);
    ++pos_;
    // Entries below this index belong to enclosing objects that are still open; take() must leave
    // them in place.
    const size_t base = members_.size();
    skip_space();
    if (at_end()) return eof();
    if (in_[pos_] == '}') {
      ++pos_;
      out = Object();
      return true;
    }
    while (true) {
      skip_space();
      if (at_end()) return eof();
      // After a comma this also rejects a closing brace, so {"a":1,} fails here.
      if (in_[pos_] != '"') return fail(in_[pos_], "looking for beginning of object key string");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (at_end()) return eof();
      if (in_[pos_] != ':') return fail(in_[pos_], "after object key");
      ++pos_;
      // Read into a local, not into a slot of members_: nested objects push onto the same stack
      // and may reallocate it, which would leave a reference into it dangling.
      Value member;
      if (!value(member, depth)) return false;
      members_.emplace_back(std::move(key), std::move(member));
      skip_space();
      if (at_end()) return eof();
      if (in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (in_[pos_] == '}') {
        ++pos_;
        // Repeated keys are not looked for here; the pairs are handed over in input order,
        // duplicates included.
        out = Object::MapFromMembers(take(members_, base));
        return true;
      }
      return fail(in_[pos_], "after object key:value pair");
    }
  }

  // array := "[" (value ("," value)*)? "]"
  bool array(Value& out, int depth) {
    if (depth > max_depth_) return fail_text(kErrMaxDepth);
    ++pos_;
    const size_t base = items_.size();
    skip_space();
    if (at_end()) return eof();
    if (in_[pos_] == ']') {
      ++pos_;
      out = Array();
      return true;
    }
    while (true) {
      Value item;
      // After a comma a closing bracket is no value, so [1,] fails inside this call.
      if (!value(item, depth)) return false;
      items_.push_back(std::move(item));
      skip_space();
      if (at_end()) return eof();
      if (in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (in_[pos_] == ']') {
        ++pos_;
        // For [1,[2,3]] the inner array starts at base 1, takes 2 and 3 off the stack and is then
        // pushed as the second entry of the outer one, whose base is 0.
        out = take(items_, base);
        return true;
      }
      return fail(in_[pos_], "after array element");
    }
  }

  // The entries of the innermost open object or array from `base` on, moved into a list of
  // their own, exactly sized. Every open object and array collects its entries on one shared
  // stack (an inner one is complete before the outer one goes on), so a list does not grow by
  // reallocation while it is read.
  template <class Entry>
  static std::vector<Entry> take(std::vector<Entry>& stack, size_t base) {
    std::vector<Entry> list;
    list.reserve(stack.size() - base);
    for (size_t i = base; i < stack.size(); ++i) list.push_back(std::move(stack[i]));
    // Moving leaves emptied entries behind; erasing them brings the stack back to `base`, where
    // the enclosing container goes on.
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
    return list;
  }

  std::string_view in_;
  // Next unread byte, and the offset given to errors.
  size_t pos_ = 0;
  int max_depth_;
  // Null until a read fails.
  ErrorPtr err_;
  std::vector<Member> members_;  // entries of the open objects
  Array items_;                  // entries of the open arrays
};

bool only_space(std::string_view text) {
  for (char c : text)
    if (!is_space(c)) return false;
  return true;
}

// The parts of a number text: sign dropped, mantissa digits split at the point, exponent.
struct NumberParts {
  bool negative = false;
  std::string_view integer;
  std::string_view fraction;
  std::string_view exponent;  // without the "e"; may be empty
  bool has_exponent = false;
};

// Expects text that already passed the number grammar and does no checking itself. The parts are
// views into `text`, so "-12.50e3" gives "12", "50" and "3" only while that text lives.
NumberParts split_number(std::string_view text) {
  NumberParts p;
  if (!text.empty() && text[0] == '-') {
    p.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  if (e == std::string_view::npos) e = text.find('E');
  std::string_view mantissa = text;
  if (e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    p.exponent = text.substr(e + 1);
    p.has_exponent = true;
  }
  size_t dot = mantissa.find('.');
  // Without a point `dot` is npos and the whole mantissa is the integer part.
  p.integer = mantissa.substr(0, dot);
  if (dot != std::string_view::npos) p.fraction = mantissa.substr(dot + 1);
  return p;
}

// The exponent's sign and digits: one leading "+" dropped, then one leading "-".
std::string_view exponent_digits(std::string_view exponent, bool& negative) {
  negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
  if (!exponent.empty() && exponent[0] == '-') exponent.remove_prefix(1);
  return exponent;
}

// The decimal value of `s` when it does not exceed `bound`; compared as digit texts first, so
// an exponent of any length is decided without overflow.
bool parse_decimal_at_most(std::string_view s, std::int64_t bound, std::int64_t& out) {
  // Leading zeros must go first, or a longer text would not mean a larger number: "007" against
  // bound 12 is compared as "7".
  size_t first = s.find_first_not_of('0');
  if (first == std::string_view::npos) {
    out = 0;
    return true;
  }
  s.remove_prefix(first);
  std::string t = std::to_string(bound);
  // With equal lengths, text order of digits is numeric order. `bound` must not be negative, since
  // its minus sign would spoil the comparison; `out` keeps its old value when this returns false.
  if (s.size() > t.size() || (s.size() == t.size() && s > std::string_view(t))) return false;
  std::int64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

}  // namespace

Result<Value> Parse(std::string_view data, const ReadOptions& options) {
  // Tested up front because the reader would report blank input as "unexpected EOF"; this covers
  // empty input too.
  if (only_space(data)) return std::make_shared<SyntaxError>(kErrEndOfInput, data.size());
  Reader reader(data, options.max_depth);
  Value value;
  if (!reader.value(value, 0)) return reader.error();
  reader.skip_space();
  if (reader.at_end()) return value;
  Value second;
  // The second read serves only to choose the error: "1 2" reports multiple values, while "1 x"
  // reports the invalid character.
  if (!reader.value(second, 0)) return reader.error();
  return std::make_shared<SyntaxError>(kErrMultipleValues, reader.pos());
}

Result<FirstValue> ParseFirst(std::string_view data, const ReadOptions& options) {
  if (only_space(data)) return std::make_shared<SyntaxError>(kErrEndOfInput, data.size());
  Reader reader(data, options.max_depth);
  Value value;
  if (!reader.value(value, 0)) return reader.error();
  // The position is taken without skipping space, so " 12 x" gives 3 consumed bytes.
  return FirstValue{std::move(value), reader.pos()};
}

Result<std::string> ParseNumber(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return parsed.error();
  // Returns the literal alone, without the white space the input may have had around it.
  if (const Number* n = parsed->number_if()) return n->text;
  return errors::Plain(kErrExpectedNumber);
}

bool IsInteger(std::string_view text) {
  if (!ParseNumber(text)) return false;
  NumberParts p = split_number(text);
  std::string digits = std::string(p.integer) + std::string(p.fraction);
  size_t last = digits.find_last_not_of('0');
  // Zero is integral whatever its exponent.
  if (last == std::string::npos) return true;
  std::int64_t z = static_cast<std::int64_t>(digits.size() - last - 1);
  std::int64_t f = static_cast<std::int64_t>(p.fraction.size());
  // Without an exponent, the trailing zeros must cover the whole fraction: "1.00" has z = 2 and f
  // = 2 and passes, "1.50" has z = 1 and f = 2 and does not.
  if (!p.has_exponent || p.exponent.empty()) return z >= f;
  bool negative;
  std::string_view e_digits = exponent_digits(p.exponent, negative);
  std::int64_t e = 0;
  if (negative) {
    // A negative exponent moves the point further left, so only zeros left over after the fraction
    // can absorb it: "1500e-2" has z - f = 2 and passes, "1500e-3" does not.
    if (z - f < 0) return false;
    return parse_decimal_at_most(e_digits, z - f, e);
  }
  // An exponent up to f leaves f - e fraction digits, which must all be zeros: "1.25e1" leaves one
  // and fails. A larger exponent clears the fraction entirely, so its exact value is not needed.
  if (parse_decimal_at_most(e_digits, f, e)) return z >= f - e;
  return true;
}

Result<std::int64_t> Int64(std::string_view text) {
  std::string quoted = errors::Quote(text);
  if (!IsInteger(text)) return errors::Plain("JSON number " + quoted + " is not an integer");
  auto out_of_range = [&] {
    return errors::Plain("JSON number " + quoted + " is outside int64 range");
  };
  NumberParts p = split_number(text);
  std::string b = std::string(p.integer) + std::string(p.fraction);
  // For all zeros the search gives npos, which min turns into the full length, so the text becomes
  // empty. This must come before the exponent is judged, so that "0e999" is 0 and not out of
  // range.
  b.erase(0, std::min(b.size(), b.find_first_not_of('0')));
  if (b.empty()) return std::int64_t{0};
  std::int64_t f = static_cast<std::int64_t>(p.fraction.size());
  std::int64_t len = static_cast<std::int64_t>(b.size());
  std::int64_t k = 0;
  if (p.has_exponent) {
    bool negative;
    std::string_view e_digits = exponent_digits(p.exponent, negative);
    // An exponent above f + 20 leaves more than 20 zeros to append to a nonzero digit, too long
    // for int64, so its exact size does not matter. A negative one is bounded by the digit count.
    if (!parse_decimal_at_most(e_digits, negative ? len : f + 20, k)) return out_of_range();
    if (negative) k = -k;
  }
  // From here the value is the digits of b times ten to the k, and m is the number of digits left
  // of the point. "1.50e1" has b = "150" and k = 1 - 2 = -1, so m = 2 and the result is "15".
  k -= f;
  std::int64_t m = k + len;
  std::string integer;
  if (k >= 0) {
    // The largest int64 has 19 digits. Stopping here also keeps the zero padding short; 19-digit
    // values that are still too large are caught by from_chars.
    if (m > 19) return out_of_range();
    integer = b + std::string(static_cast<size_t>(k), '0');
  } else {
    if (m <= 0) return out_of_range();
    // The digits cut off are zeros, because IsInteger has accepted the text.
    integer = b.substr(0, static_cast<size_t>(m));
  }
  // The sign goes in before the conversion, since the smallest int64 has no positive counterpart
  // and could not be negated afterwards.
  if (p.negative) integer.insert(0, "-");
  std::int64_t value = 0;
  auto res = std::from_chars(integer.data(), integer.data() + integer.size(), value);
  if (res.ec != std::errc() || res.ptr != integer.data() + integer.size()) return out_of_range();
  return value;
}

}  // namespace vossel::framework::jsonvalue
