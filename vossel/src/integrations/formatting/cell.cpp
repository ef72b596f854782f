// Cell texts, plain text forms and cuts.
#include "integrations/formatting/cell.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "framework/jsonvalue/utf8.hpp"
#include "framework/output/encoders/encoders.hpp"
#include "framework/output/plain_text.hpp"

namespace vossel::integrations::formatting {
namespace {

namespace jv = framework::jsonvalue;
namespace executor = framework::executor;
namespace encoders = framework::output::encoders;
using framework::output::PlainText;

// Byte offsets of the characters of `text` (an invalid byte is one character), plus the end.
std::vector<size_t> char_offsets(std::string_view text) {
  std::vector<size_t> offsets;
  // There are at most as many characters as bytes, plus the end offset, so the vector never grows
  // again. The text "aé" gives 0, 1, 3.
  offsets.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); i += jv::DecodeRune(text.substr(i)).size)
    offsets.push_back(i);
  offsets.push_back(text.size());
  return offsets;
}

// Counts by the same steps as char_offsets, without storing the offsets.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += jv::DecodeRune(text.substr(i)).size) ++n;
  return n;
}

// The first `n` characters, invalid bytes written as U+FFFD.
std::string head_chars(std::string_view text, size_t n) {
  std::string out;
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) {
    jv::DecodedRune r = jv::DecodeRune(text.substr(i));
    // The size tells an invalid byte from a genuine U+FFFD in the text, which takes three bytes in
    // UTF-8.
    if (r.rune == jv::kReplacementRune && r.size == 1) {
      jv::AppendRune(out, jv::kReplacementRune);
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

// Compact JSON with HTML escaping on; the plain text form, uncut, when it cannot be written.
std::string container_cell(const jv::Value& v, std::int64_t width) {
  auto json = encoders::marshalJSON(Data(v), /*escape_html=*/true);
  if (!json.ok()) return PlainText(v);
  return TruncateBalanced(*json, width);
}

}  // namespace

Data Normalize(Data data) { return executor::ParseIfRaw(std::move(data), /*bytes_too=*/true); }

// Avoids copying data that already is a generic value. The result refers to either value or
// holder, so both must outlive it.
const Data& NormalizeRef(const Data& value, Data& holder) {
  if (executor::GenericIf(value)) return value;
  holder = Normalize(value);
  return holder;
}

std::string strconvBool(bool b) { return b ? "true" : "false"; }

// An empty array counts as primitive, so RenderCell shows it as an empty cell rather than as
// brackets.
bool isPrimitiveArray(const jv::Array& items) {
  for (const jv::Value& item : items)
    if (item.is_array() || item.is_object()) return false;
  return true;
}

std::string RenderCell(const Data& data, std::int64_t width) {
  Data holder;
  const Data& normalized = NormalizeRef(data, holder);
  if (const auto* f = std::get_if<executor::Float>(&normalized))
    return maybeTruncatePlain(formatFloat(f->value), width);
  const jv::Value* v = executor::GenericIf(normalized);
  if (v == nullptr) return maybeTruncatePlain(PlainText(normalized), width);
  switch (v->kind()) {
    case jv::Kind::Null:
      return {};
    case jv::Kind::Bool:
      return strconvBool(*v->bool_if());
    // Booleans and numbers ignore the width; an executor::Float, handled above, is cut like plain
    // text.
    case jv::Kind::Number:
      return v->number_if()->text;
    case jv::Kind::String:
      return maybeTruncatePlain(*v->string_if(), width);
    case jv::Kind::Array: {
      const jv::Array& items = *v->array_if();
      if (!isPrimitiveArray(items)) return container_cell(*v, width);
      std::string text;
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) text += ", ";
        text += PlainText(items[i]);
      }
      return maybeTruncatePlain(text, width);
    }
    case jv::Kind::Object:
      return container_cell(*v, width);
  }
  return {};
}

std::string formatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  constexpr double kTwo63 = 9223372036854775808.0;
  char buf[400];
  // Whole numbers in the 64-bit range print without a fraction, and -0.0 prints as "0". The upper
  // bound is exclusive because 2^63 itself does not fit the integer, and converting it would be
  // undefined.
  if (value == std::trunc(value) && value >= -kTwo63 && value < kTwo63) {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
    return std::string(buf, r.ptr);
  }
  // The shortest round-trip digits in plain notation: at most 17 significant digits plus up to
  // 324 leading zeros (subnormals) or 308 trailing ones, which fits the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return jv::Value::Float(value).number_if()->text;
  return std::string(buf, r.ptr);
}

std::string truncatePlain(std::string_view text, std::int64_t width) {
  size_t count = char_count(text);
  // The sign is tested before the cast, since a negative width would become a huge unsigned number
  // and pass as wide enough.
  if (width >= 0 && static_cast<std::uint64_t>(width) >= count) return std::string(text);
  if (width <= 1) return std::string(kEllipsis);
  // One character of the width is kept for the ellipsis: "abcdefgh" at width 5 becomes "abcd" and
  // the ellipsis.
  std::string out = head_chars(text, static_cast<size_t>(width - 1));
  out += kEllipsis;
  return out;
}

// A width of zero or less means no limit here, whereas truncatePlain would reduce the text to the
// ellipsis.
std::string maybeTruncatePlain(std::string_view text, std::int64_t width) {
  if (width > 0) return truncatePlain(text, width);
  return std::string(text);
}

// Cuts JSON between elements of the outer container and closes it again, so that the brackets
// still match. {"a":1,"b":2,"c":3} has 19 characters; at width 17 the budget is 13, the last outer
// comma within it is at 12, and the result is {"a":1,"b":2,…} with 15.
std::string TruncateBalanced(std::string_view text, std::int64_t width) {
  if (width <= 0) return std::string(text);
  std::vector<size_t> offsets = char_offsets(text);
  size_t count = offsets.size() - 1;
  if (static_cast<std::uint64_t>(width) >= count) return std::string(text);
  char open = text.empty() ? '\0' : text[0];
  if (open != '[' && open != '{') return truncatePlain(text, width);
  const char* suffix = open == '[' ? ",\u2026]" : ",\u2026}";
  // Three characters go to the suffix and one to a closing bracket, whose cut lies one past its
  // index. [[1,2],[3,4],[5,6]] at width 15 has budget 11; the bracket at 11 gives cut 12, and with
  // the suffix exactly 15.
  std::int64_t budget = width - 3 - 1;
  if (budget <= 0) return truncatePlain(text, width);

  bool in_string = false, escaped = false;
  // The scan starts after the opener, so depth 0 means directly inside the outer container.
  int depth = 0;
  size_t cut = 0;  // in characters; 0 is unset (the opener never is a cut)
  size_t last = std::min(count - 1, static_cast<size_t>(budget));
  for (size_t k = 1; k <= last; ++k) {
    size_t at = offsets[k];
    // Multi-byte characters never are structure; only their count matters.
    char c = offsets[k + 1] - at == 1 ? text[at] : '\0';
    // The character after a backslash is skipped, so an escaped quote does not end the string.
    // Commas and brackets inside strings are not structure either.
    if (escaped) {
      escaped = false;
    } else if (in_string) {
      if (c == '"') in_string = false;
      if (c == '\\') escaped = true;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' && depth == 0) {
      cut = k;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // A nested container that closes back to depth 0 is a complete element. Later cuts overwrite
      // earlier ones, so the longest fitting prefix wins.
      if (depth == 1) cut = k + 1;
      --depth;
    }
  }
  // Not even the first element fits, so the text is cut as plain text and its bracket stays open.
  if (cut == 0) return truncatePlain(text, width);
  std::string out(text.substr(0, offsets[cut]));
  out += suffix;
  return out;
}

}  // namespace vossel::integrations::formatting
