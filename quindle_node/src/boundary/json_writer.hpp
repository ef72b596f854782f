// JsonWriter: the compact JSON text of the host's answers, appended to one growable buffer.
//
// The writer only appends: it never fails and writes no whitespace. Structure (commas between
// members, the order of members) is the caller's; the writer supplies the exact forms of keys,
// texts, unsigned integers and finite numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quindle_node::boundary {

class JsonWriter {
 public:
  /// The answers start with room for 128 bytes.
  static constexpr std::size_t kInitialCapacity = 128;

  JsonWriter() { out_.reserve(kInitialCapacity); }

  /// Raw JSON punctuation or a finished JSON text.
  void raw(std::string_view text) { out_.append(text); }
  void raw(char c) { out_.push_back(c); }
  /// The buffer itself, for writers that append whole values (structured values).
  std::string& buffer() { return out_; }
  /// A quoted, escaped text.
  void string(std::string_view text);
  /// `"key":`, preceded by a comma unless it is the object's first member.
  void key(std::string_view name, bool first);
  /// Plain decimal digits.
  void unsigned_integer(std::uint64_t value);
  /// The number text of a finite binary64 (see `append_finite_number_text`).
  void finite_number(double value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

/// Appends the quoted JSON string: `"` and `\` escaped by a backslash, \b \t \n \f \r, other
/// characters below U+0020 as \u00XX (lower-case hex), everything else copied as UTF-8 bytes.
void append_json_string(std::string& out, std::string_view text);

/// Appends the number text of a finite binary64: the shortest round-trip digits; plain decimal
/// notation when the first digit's decimal exponent e is in [-5, 15] (whole values end in ".0",
/// zero is "0.0" and negative zero "-0.0"), else exponent notation with an always-signed
/// exponent ("1e+16", "1.5e-7").
void append_finite_number_text(std::string& out, double value);

}  // namespace quindle_node::boundary
