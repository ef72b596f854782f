// JsonWriter: escaping, unsigned integers and the finite number layout.
#include "boundary/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quindle_node::boundary {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the stretch not yet copied. Plain bytes only advance i, and the stretch is appended
  // in one piece when an escape or the end is reached: for a"b, "a" is appended at i = 1, run
  // becomes 2, and the last append adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall below 0x20, so the
    // comparison needs the unsigned value.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void append_finite_number_text(std::string& out, double value) {
  // The sign bit is tested, not value < 0, because negative zero compares equal to zero and would
  // lose its minus.
  if (std::signbit(value)) out.push_back('-');
  value = std::fabs(value);
  if (value == 0) {
    out.append("0.0");
    return;
  }
  // Scientific form of the shortest round-trip digits: d[.ddd]e±x.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // to_chars writes no terminating null, so the length comes from the returned pointer.
  std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_pos = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(scientific.substr(e_pos + 1)).c_str());
  const auto n = static_cast<int>(digits.size());
  // With the point removed, the exponent alone places it: 1.5e-04 gives "0." + "000" + "15",
  // 1.2e+03 gives "12" + "00" + ".0", and 1.25e+01 splits "125" into "12" and "5".
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits);
    } else if (exponent >= n - 1) {
      out.append(digits);
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  out.append(std::to_string(std::abs(exponent)));
}

void JsonWriter::string(std::string_view text) { append_json_string(out_, text); }

void JsonWriter::key(std::string_view name, bool first) {
  if (!first) out_.push_back(',');
  append_json_string(out_, name);
  out_.push_back(':');
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion can't run out of room.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::finite_number(double value) { append_finite_number_text(out_, value); }

}  // namespace quindle_node::boundary
