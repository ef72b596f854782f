// JSON and NDJSON encoding of output data.
#include "framework/output/encoders/encoders.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"

namespace vossel::framework::output::encoders {
namespace {

namespace jv = jsonvalue;
using errors::ErrorPtr;
using executor::Data;

constexpr const char* kIndent = "  ";
constexpr const char* kErrUnsupportedValue = "json: unsupported value: ";
constexpr const char* kErrInvalidNumber = "json: invalid number literal ";
constexpr const char* kErrTooDeep = "json: value nested too deeply to write";
constexpr const char* kErrInvalidRaw = "json: invalid raw JSON text: ";

// Comparing the parse result with the whole text refuses a literal that comes back different from
// what would be written.
ErrorPtr check_number(const std::string& text) {
  if (text.empty()) return nullptr;  // written as 0
  auto parsed = jv::ParseNumber(text);
  if (!parsed.ok() || parsed.value() != text)
    return errors::Plain(kErrInvalidNumber + errors::Quote(text));
  return nullptr;
}

// Checks what the writer cannot check itself. Iterative, so hostile nesting cannot exhaust the
// stack here.
ErrorPtr check_writable(const jv::Value& root) {
  // Holds pointers into the tree under root, which must stay unchanged during the walk. The root
  // counts as depth 0, so a value inside 10000 containers still passes.
  std::vector<std::pair<const jv::Value*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    // Copied out before the pop, since pop_back and the later emplace_back would leave a reference
    // into the vector dangling.
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxWriteDepth) return errors::Plain(kErrTooDeep);
    if (const jv::Number* n = v->number_if()) {
      VOSSEL_RETURN_IF_ERROR(check_number(n->text));
    } else if (const jv::Array* items = v->array_if()) {
      for (const jv::Value& item : *items) pending.emplace_back(&item, depth + 1);
    } else if (const jv::Object* o = v->object_if()) {
      for (const jv::Member& m : *o) pending.emplace_back(&m.second, depth + 1);
    }
  }
  return nullptr;
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits. A tail of one or two bytes
// is padded with '=' to a full group, so "Ma" becomes "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A 32-bit float by its own shortest text (not its widened one), in the form 64-bit floats take:
// plain, or with an exponent (no plus sign, no leading zero) below 1e-6 and from 1e21 on.
std::string float32_text(float f) {
  char buf[64];
  float magnitude = std::fabs(f);
  bool exponent = magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f);
  auto r = std::to_chars(buf, buf + sizeof buf, f,
                         exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, r.ptr);
  size_t e = text.find('e');
  // Fixed notation has no 'e' and is returned as it is.
  if (e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exp = text.substr(e + 1);
    bool negative = exp[0] == '-';
    // to_chars puts a sign before the exponent digits, so the first character can be dropped
    // unseen: 1e+21 becomes 1e21 and 1e-07 becomes 1e-7.
    exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    text = mantissa + "e" + (negative ? "-" : "") + exp;
  }
  return text;
}

// The generic value that `data` writes as; raw JSON texts are handled by the callers.
Result<jv::Value> writable_value(const Data& data) {
  if (const auto* raw = std::get_if<executor::RawJSON>(&data)) {
    auto parsed = jv::Parse(raw->text);
    if (!parsed.ok()) return errors::Plain(kErrInvalidRaw + parsed.error()->Error());
    return std::move(parsed).value();
  }
  if (const jv::Value* v = executor::GenericIf(data)) {
    VOSSEL_RETURN_IF_ERROR(check_writable(*v));
    // Returns a copy of the whole value; write_data takes its own path for generic values to avoid
    // that.
    return *v;
  }
  if (const executor::Bytes* b = std::get_if<executor::Bytes>(&data))
    return jv::Value(base64(b->bytes));
  // Only a Float may be left here. std::get throws for another alternative, so a new form of data
  // that GenericIf does not cover needs a branch above.
  const executor::Float& f = std::get<executor::Float>(data);
  if (!std::isfinite(f.value)) {
    const char* name = std::isnan(f.value) ? "NaN" : (f.value > 0 ? "+Inf" : "-Inf");
    return errors::Plain(std::string(kErrUnsupportedValue) + name);
  }
  // Widened to 64 bits, 0.1f would print as 0.10000000149011612; narrowing back first gives 0.1.
  if (f.single) return jv::Value(jv::Number{float32_text(static_cast<float>(f.value))});
  return jv::Value::Float(f.value);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void newline(std::string& out, std::string_view indent, int depth) {
  out += '\n';
  for (int i = 0; i < depth; ++i) out += indent;
}

// Validates a raw JSON text; returns the bytes that make up the document (leading white space
// included), or the reading error.
Result<size_t> raw_document_end(const std::string& text) {
  // The whole text is parsed first so that a fault after the first value is refused too;
  // ParseFirst then runs just for the offset where that value ends.
  auto full = jv::Parse(text);
  if (!full.ok()) return full.error();
  auto first = jv::ParseFirst(text);
  if (!first.ok()) return first.error();
  return first->consumed;
}

Result<std::string> write_value(const jv::Value& value, const jv::WriteOptions& options) {
  // Checking before writing means a bad value returns an error and no partial text.
  VOSSEL_RETURN_IF_ERROR(check_writable(value));
  return jv::Write(value, options);
}

// Writes generic values in place; other forms through their generic value.
Result<std::string> write_data(const Data& data, const jv::WriteOptions& options) {
  if (const jv::Value* v = executor::GenericIf(data)) return write_value(*v, options);
  auto value = writable_value(data);
  if (!value.ok()) return value.error();
  return jv::Write(*value, options);
}

jv::WriteOptions compact(bool escape_html) {
  jv::WriteOptions options;
  options.escape_html = escape_html;
  return options;
}

}  // namespace

// Works on the characters without building values. The line break after an opener waits until the
// next character shows whether the container is empty. With [1,[]] the 1 opens depth 1, the comma
// starts a new line there, the inner [] stays together and the last ] returns to depth 0.
std::string indentJSON(std::string_view text, std::string_view indent) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  int depth = 0;
  bool need_indent = false;  // an opener was written and its first element not yet seen
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (is_space(c)) continue;
    // Runs before the switch, so an opener that is itself a first element gets its own line before
    // it sets the flag again.
    if (need_indent && c != ']' && c != '}') {
      need_indent = false;
      newline(out, indent, ++depth);
    }
    switch (c) {
      case '"': {
        // A backslash skips two bytes, so an escaped quote does not end the string, and commas or
        // brackets inside strings are not taken for structure.
        size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        out.append(text.substr(i, j + 1 - i));
        // Leaves i on the closing quote; the loop's own step moves past it.
        i = j;
        break;
      }
      case '{':
      case '[':
        out += c;
        need_indent = true;
        break;
      case ',':
        out += c;
        newline(out, indent, depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;  // empty: stays on one line
        } else {
          // The depth drops before the line break, so the closer lines up with the line that holds
          // its opener.
          newline(out, indent, --depth);
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

Data normalize(Data data) { return executor::ParseIfRaw(std::move(data), /*bytes_too=*/false); }

Result<jv::Value> GenericForm(const Data& data) { return writable_value(data); }

Result<std::string> marshalJSON(const Data& data, bool escape_html) {
  // A raw text is written compact, as the document it holds.
  return write_data(data, compact(escape_html));
}

Result<std::string> EncodeJSON(const Data& data) {
  if (const executor::RawJSON* raw = std::get_if<executor::RawJSON>(&data)) {
    if (raw->text.empty()) return std::string();
    auto end = raw_document_end(raw->text);
    if (!end.ok()) return raw->text;  // not JSON: copied as it is
    // Re-indented from the text and not from a parsed value, because a parsed map would sort the
    // keys and drop repeated ones.
    std::string out = indentJSON(std::string_view(raw->text).substr(0, *end), kIndent);
    // The offset counts bytes of the raw text, not of the indented output; what follows the
    // document is appended unchanged.
    out.append(raw->text, *end, std::string::npos);
    return out;
  }
  jv::WriteOptions options = compact(/*escape_html=*/false);
  options.indent = kIndent;
  return write_data(data, options);
}

Result<std::string> EncodeNDJSON(const Data& data) {
  // Lets a raw text that holds an array be split into lines like a generic list. The pointer taken
  // below points into this local, which must live until the loop ends.
  Data normalized = normalize(data);
  const jv::Value* value = executor::GenericIf(normalized);
  if (value == nullptr || !value->is_array()) {
    // A raw text that is not valid JSON arrives here unchanged and fails, whereas EncodeJSON
    // copies it.
    auto line = marshalJSON(normalized);
    if (!line.ok()) return line.error();
    return *line + '\n';
  }
  std::string out;
  for (const jv::Value& item : *value->array_if()) {
    // Nesting is counted from 0 again for each element. A bad element fails the whole call, and
    // the lines already gathered are dropped.
    auto line = write_value(item, compact(/*escape_html=*/false));
    if (!line.ok()) return line.error();
    // Compact output has no line breaks between elements and those in strings are escaped, so a
    // record stays on one line.
    out += *line;
    out += '\n';
  }
  return out;
}

}  // namespace vossel::framework::output::encoders
