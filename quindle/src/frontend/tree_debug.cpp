// Debug rendering of the engine syntax tree, driven by each node type's `fields` list.
#include "frontend/tree_debug.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace quindle::frontend {

namespace {

// Turns syntax tree values into one line of text appended to a string the caller owns. Each
// `render_debug` overload wraps that string in a temporary `Renderer` and calls `value`, which
// picks its branch from the static type at compile time. Containers and unions recurse into
// `value`, while records go through `record`, which hands each field reported by `T::fields` back
// to `value`. Floats and texts take their format from `render_float` and `render_text`, which also
// work on their own.
template <class T>
concept TaggedUnion = requires(const T& t) {
  t.node.index();
};

template <class T>
concept TreeRecord = requires {
  T::kName;
};

// `kUnnamed` is optional in a node type: without it the type counts as having named fields.
template <class T>
constexpr bool is_unnamed() {
  if constexpr (requires { T::kUnnamed; }) {
    return T::kUnnamed;
  } else {
    return false;
  }
}

template <class T>
struct IsBox : std::false_type {};
template <class T>
struct IsBox<Box<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

class Renderer {
 public:
  explicit Renderer(std::string& out) : out_(out) {}

  template <class T>
  void value(const T& v) {
    // Types must match exactly, with no conversions: an `int` field fits none of the scalar
    // branches and stops the build at the `static_assert` below.
    if constexpr (std::is_same_v<T, bool>) {
      out_ += v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, double>) {
      out_ += render_float(v);
    } else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) {
      out_ += std::to_string(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      render_text(v, out_);
    } else if constexpr (std::is_enum_v<T>) {
      out_ += operator_name(v);
    } else if constexpr (IsBox<T>::value) {
      // A box leaves no trace in the output; it is dereferenced unchecked, so it must hold a
      // value.
      value(*v);
    } else if constexpr (IsOptional<T>::value) {
      if (!v) {
        out_ += "None";
      } else {
        out_ += "Some(";
        value(*v);
        out_ += ")";
      }
    } else if constexpr (IsVector<T>::value) {
      out_ += "[";
      bool first = true;
      for (const auto& entry : v) {
        if (!first) out_ += ", ";
        first = false;
        value(entry);
      }
      // The union test comes before the record one, so a type with a `node` variant prints only
      // its active alternative, without a name of its own.
      out_ += "]";
    } else if constexpr (TaggedUnion<T>) {
      std::visit([this](const auto& alt) { value(alt); }, v.node);
    } else {
      static_assert(TreeRecord<T>, "every tree type renders");
      record(v);
    }
  }

 private:
  template <class T>
  void record(const T& v) {
    out_ += T::kName;
    // A record `P` holding 1 prints as `P(1)` when unnamed, or `P { a: 1 }` when its field is
    // named `a`. The unnamed form writes no separator, so it suits types that report a single
    // field.
    if constexpr (is_unnamed<T>()) {
      out_ += "(";
      T::fields(v, [this](const char*, const auto& field) { value(field); });
      out_ += ")";
    } else {
      out_ += " { ";
      bool first = true;
      T::fields(v, [this, &first](const char* name, const auto& field) {
        if (!first) out_ += ", ";
        first = false;
        out_ += name;
        out_ += ": ";
        value(field);
      });
      out_ += " }";
    }
  }

  std::string& out_;
};

// Characters that the text rendering writes as \u{...}: controls, formats, surrogates, private
// use, unassigned, line and paragraph separators, spaces other than the plain blank, and
// combining marks.
bool needs_code_point_escape(int32_t cp) {
  // The plain blank is itself in category ZS, so it has to be let through before the switch.
  if (cp == ' ') return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string render_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // The sign bit is tested instead of `value < 0` so that negative zero keeps its sign and gives
  // "-0.0".
  if (std::signbit(value)) out += "-";
  double magnitude = std::fabs(value);
  if (magnitude == 0) return out + "0.0";

  // Shortest round-trip digits with their decimal exponent: d.ddd e X.
  char buffer[64];
  // Without a precision argument `to_chars` gives the fewest digits that read back as the same
  // double, at most 17, so the buffer is ample. It writes no terminator, hence the length taken
  // from `result.ptr`.
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e_at + 1);
  // `from_chars` rejects a leading plus, which would leave the exponent at 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (magnitude >= 1e-4 && magnitude < 1e16) {
    if (exponent >= 0) {
      // The integer part has exponent + 1 digits. 1500 is "15" with exponent 3, so two zeros are
      // padded to give "1500.0"; 12.5 is "125" with exponent 1, so the point goes after two
      // digits.
      size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += ".";
        out += digits.substr(int_len);
      }
    } else {
      // 0.0025 is "25" with exponent -3, so two zeros follow the point.
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += ".";
    out += digits.substr(1);
  }
  // Going through an integer drops the plus and zero padding of `to_chars`: "1.5e-07" becomes
  // "1.5e-7", and 1e+16 becomes "1e16".
  out += "e";
  out += std::to_string(exponent);
  return out;
}

void render_text(std::string_view text, std::string& out) {
  out += '"';
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t at = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (at < size) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(bytes + at, size - at, &cp);
    if (len <= 0) {
      // Tree texts are valid UTF-8; a stray byte is shown as the replacement character.
      out += "\\u{fffd}";
      // Moving on by one byte lets decoding resume at the next valid sequence; two bad bytes in a
      // row give two replacements.
      at += 1;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (needs_code_point_escape(cp)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
          out += hex;
        } else {
          out.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(len)));
        }
    }
    at += len;
  }
  out += '"';
}

// Defines one overload declared in the header. `debug_string` relies on these, so a node type
// needs both a declaration there and a line here.
#define QUINDLE_RENDER_DEBUG(Type) \
  void render_debug(const Type& node, std::string& out) { Renderer(out).value(node); }
QUINDLE_RENDER_DEBUG(Expr)
QUINDLE_RENDER_DEBUG(Stmt)
QUINDLE_RENDER_DEBUG(Pattern)
QUINDLE_RENDER_DEBUG(AssignTarget)
QUINDLE_RENDER_DEBUG(FunctionExpr)
QUINDLE_RENDER_DEBUG(SourceSpan)
QUINDLE_RENDER_DEBUG(PropertyKey)
QUINDLE_RENDER_DEBUG(PropertyName)
QUINDLE_RENDER_DEBUG(ArrayElement)
QUINDLE_RENDER_DEBUG(CallArgument)
QUINDLE_RENDER_DEBUG(ObjectProperty)
QUINDLE_RENDER_DEBUG(Declarator)
QUINDLE_RENDER_DEBUG(ForInit)
QUINDLE_RENDER_DEBUG(ForOfHead)
QUINDLE_RENDER_DEBUG(CatchClause)
QUINDLE_RENDER_DEBUG(SwitchCase)
QUINDLE_RENDER_DEBUG(ObjectPatternProperty)
QUINDLE_RENDER_DEBUG(AssignTargetProperty)
#undef QUINDLE_RENDER_DEBUG

}  // namespace quindle::frontend
