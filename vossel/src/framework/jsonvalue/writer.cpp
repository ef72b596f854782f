// Writing JSON values.
#include "framework/jsonvalue/writer.hpp"

#include "framework/jsonvalue/utf8.hpp"

namespace vossel::framework::jsonvalue {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Holds references to the caller's buffer and options, so it must not outlive either; Write keeps
// one for a single call.
class Writer {
 public:
  Writer(std::string& out, const WriteOptions& options) : out_(out), options_(options) {}

  // Recursion follows the value's nesting, which the reader bounds for values read from input.
  void value(const Value& v, int depth) {
    // The kind is the index of the held alternative, so the pointer dereferenced in each case is
    // not null.
    switch (v.kind()) {
      case Kind::Null:
        out_ += "null";
        break;
      case Kind::Bool:
        out_ += *v.bool_if() ? "true" : "false";
        break;
      case Kind::Number: {
        const std::string& text = v.number_if()->text;
        // An empty number text stands for 0. Other texts are copied unchecked, so the caller must
        // make sure they are valid JSON numbers.
        out_ += text.empty() ? "0" : text;
        break;
      }
      case Kind::String:
        AppendString(out_, *v.string_if(), options_.escape_html);
        break;
      case Kind::Array: {
        const Array& items = *v.array_if();
        // Returning early keeps an empty array as [] on one line even when indenting.
        if (items.empty()) {
          out_ += "[]";
          break;
        }
        out_ += '[';
        for (size_t i = 0; i < items.size(); ++i) {
          if (i) out_ += ',';
          newline(depth + 1);
          value(items[i], depth + 1);
        }
        // The closing bracket goes back to the container's own depth, one level less than its
        // items.
        newline(depth);
        out_ += ']';
        break;
      }
      case Kind::Object: {
        const Object& o = *v.object_if();
        if (o.empty()) {
          out_ += "{}";
          break;
        }
        out_ += '{';
        bool first = true;
        for (const Member& m : o) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          AppendString(out_, m.first, options_.escape_html);
          out_ += ':';
          if (!options_.indent.empty()) out_ += ' ';
          value(m.second, depth + 1);
        }
        newline(depth);
        out_ += '}';
        break;
      }
    }
  }

 private:
  // Does nothing in compact mode, so a prefix without an indent has no effect.
  void newline(int depth) {
    if (options_.indent.empty()) return;
    out_ += '\n';
    out_ += options_.prefix;
    for (int i = 0; i < depth; ++i) out_ += options_.indent;
  }

  std::string& out_;
  const WriteOptions& options_;
};

// Writes four hex digits, highest first: 0x2028 gives 2, 0, 2, 8. The code must fit in 16 bits.
void append_u4(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

}  // namespace

void AppendString(std::string& out, std::string_view text, bool escape_html) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || (escape_html && (c == '<' || c == '>' || c == '&'))) {
            append_u4(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    DecodedRune r = DecodeRune(text.substr(i));
    // The size tells an invalid byte from a real U+FFFD in the text: the real one decodes with
    // size 3 and is copied as it stands.
    if (r.rune == kReplacementRune && r.size == 1) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      append_u4(out, static_cast<unsigned>(r.rune));
    } else {
      out.append(text.substr(i, r.size));
    }
    // The size is at least 1 even for an invalid byte, so the loop moves on.
    i += r.size;
  }
  out += '"';
}

// The walk starts at depth 0 without a line break, so the first line of an indented text does not
// get the prefix.
std::string Write(const Value& value, const WriteOptions& options) {
  std::string out;
  Writer(out, options).value(value, 0);
  return out;
}

}  // namespace vossel::framework::jsonvalue
