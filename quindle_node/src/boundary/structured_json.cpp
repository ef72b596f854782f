// The JSON text form of structured values.
#include "boundary/structured_json.hpp"

#include <array>
#include <cmath>

#include "boundary/json_writer.hpp"

namespace quindle_node::boundary {

namespace {

using quindle::base::JsonToken;
using quindle::runtime::StructuredArray;
using quindle::runtime::StructuredKind;
using quindle::runtime::StructuredNumberKind;

/// Variant names in variant order.
constexpr std::array<std::string_view, 8> kValueVariants = {
    "Undefined", "Null", "Hole", "Bool", "String", "Number", "Array", "Object"};
// The order must match StructuredNumberKind: write_number indexes this array with the kind, and
// read_structured_number casts a found index back to the kind. Reordering one side alone would
// silently swap names. Index 0 has to stay Finite, the variant that carries a payload.
constexpr std::array<std::string_view, 5> kNumberVariants = {"Finite", "NaN", "Infinity",
                                                             "NegInfinity", "NegZero"};

// Compares whole names, case included, and returns the position, which callers cast to the
// matching enum. Callers must test for a negative result before that cast: in kNumberVariants
// "NaN" gives 1 and "nan" gives -1.
template <std::size_t N>
int variant_index(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The list of names comes from the same table the lookup used, so the message follows the accepted
// names. For `Foo` as a number it begins "unknown variant `Foo`, expected one of `Finite`, `NaN`".
template <std::size_t N>
JsonError unknown_variant(const JsonReader& reader, std::string_view name,
                          const std::array<std::string_view, N>& names) {
  std::string message = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(names[i]) + "`";
  }
  return reader.data_error(std::move(message));
}

// Serves both wrong sizes of a tagging object: {} names no variant, and a second member would make
// the variant ambiguous.
JsonError single_key_error(const JsonReader& reader) {
  return reader.data_error("invalid type: map, expected map with a single key");
}

void write_number(const StructuredNumber& number, std::string& out) {
  StructuredNumberKind kind = number.kind;
  // A Finite holding NaN or an infinity (which only a host can send) has no JSON number text;
  // it is written as the variant of the same number.
  if (kind == StructuredNumberKind::Finite && !std::isfinite(number.finite)) {
    // Changes the local kind and leaves the caller's number alone. A Finite holding positive
    // infinity becomes Infinity here, so the switch takes the default branch and the finite-number
    // writer does not receive a value it has no text for.
    kind = StructuredNumber::from_double(number.finite).kind;
  }
  switch (kind) {
    case StructuredNumberKind::Finite:
      out.append("{\"Finite\":");
      append_finite_number_text(out, number.finite);
      out.push_back('}');
      return;
    default:
      out.push_back('"');
      out.append(kNumberVariants[static_cast<std::size_t>(kind)]);
      out.push_back('"');
  }
}

// The payload of a payload-free variant: null, or (buffered) an empty object.
JsonStatus read_unit_payload(JsonReader& reader, const JsonReadMode& mode) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token == JsonToken::Null) return reader.read_null();
  // The object passes when the first next_member reports no member. In buffered mode {"Null":{}}
  // therefore reads like {"Null":null}; in the other mode the same text is a type error.
  if (mode.buffered && *token == JsonToken::Object) {
    auto begun = reader.begin_object();
    if (!begun) return begun;
    auto more = reader.next_member();
    if (!more) return std::move(more).error();
    if (!*more) return quindle::base::JsonUnit{};
  }
  return invalid_type(reader, mode, "unit variant");
}

// The tagging object's end: a second member is refused before its key is read.
JsonStatus close_tagging_object(JsonReader& reader) {
  auto more = reader.next_member();
  if (!more) return std::move(more).error();
  if (*more) return single_key_error(reader);
  return quindle::base::JsonUnit{};
}

// Accepts two spellings of the payload-free variants, the bare "NaN" and the object {"NaN":null}.
// Finite needs the object form, as in {"Finite":1.5}, because its value is the payload.
JsonResult<StructuredNumber> read_structured_number(JsonReader& reader, const JsonReadMode& mode) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token == JsonToken::String) {
    auto name = reader.read_string();
    if (!name) return std::move(name).error();
    int index = variant_index(kNumberVariants, *name);
    if (index < 0) return unknown_variant(reader, *name, kNumberVariants);
    // A bare "Finite" is a known name without its number, so it gets its own message instead of
    // the unknown-variant one.
    if (index == 0) {
      return reader.data_error("invalid type: unit variant, expected newtype variant");
    }
    return StructuredNumber{static_cast<StructuredNumberKind>(index), 0};
  }
  if (*token != JsonToken::Object) return invalid_type(reader, mode, "enum StructuredNumber");
  auto begun = reader.begin_object();
  if (!begun) return std::move(begun).error();
  auto more = reader.next_member();
  if (!more) return std::move(more).error();
  if (!*more) return single_key_error(reader);
  auto name = reader.read_key();
  if (!name) return std::move(name).error();
  int index = variant_index(kNumberVariants, *name);
  if (index < 0) return unknown_variant(reader, *name, kNumberVariants);
  // The cast is in range because negative indexes have returned above. The finite member starts at
  // 0 and keeps that value for the other four kinds.
  StructuredNumber number{static_cast<StructuredNumberKind>(index), 0};
  if (index == 0) {
    auto payload = reader.peek();
    if (!payload) return std::move(payload).error();
    // The token is checked before read_number so that a wrong payload is reported by what it is,
    // for example as a string where f64 was expected.
    if (*payload != JsonToken::Number) return invalid_type(reader, mode, "f64");
    auto read = reader.read_number();
    if (!read) return std::move(read).error();
    // Integer tokens pass the check above too, so {"Finite":3} is accepted and converted to a
    // double.
    number.finite = read->to_double();
  } else {
    auto unit = read_unit_payload(reader, mode);
    if (!unit) return std::move(unit).error();
  }
  auto closed = close_tagging_object(reader);
  if (!closed) return std::move(closed).error();
  return number;
}

}  // namespace

// Call this while the reader still stands before the offending value, since the description comes
// from peeking at it. If peeking or reading the value fails, that reader error is returned instead
// of the type error. The integer 5 where a string belongs gives "invalid type: integer `5`,
// expected a string".
JsonError invalid_type(JsonReader& reader, const JsonReadMode& mode, std::string_view expected) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  std::string received;
  // Objects and arrays are named from their opening token and are not entered, while scalars are
  // read to the end.
  switch (*token) {
    case JsonToken::Object:
      received = "map";
      break;
    case JsonToken::Array:
      received = "sequence";
      break;
    case JsonToken::Null: {
      auto null = reader.read_null();
      if (!null) return std::move(null).error();
      received = "null";
      break;
    }
    case JsonToken::True:
    case JsonToken::False: {
      auto b = reader.read_bool();
      if (!b) return std::move(b).error();
      received = *b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case JsonToken::String: {
      auto text = reader.read_string();
      if (!text) return std::move(text).error();
      received = "string";
      // Without quoting, the message says just "string". Callers reading records with secrets
      // depend on this, because the error text goes back to the host.
      if (mode.quote_strings) {
        received.push_back(' ');
        append_json_string(received, *text);
      }
      break;
    }
    case JsonToken::Number: {
      auto number = reader.read_number();
      if (!number) return std::move(number).error();
      using Kind = quindle::base::JsonNumber::Kind;
      // The kind tells which numeric member holds the value. Integers are printed from their
      // integer member, so large ones keep their exact digits instead of passing through a double.
      if (number->kind == Kind::U64) {
        received = "integer `" + std::to_string(number->u64) + "`";
      } else if (number->kind == Kind::I64) {
        received = "integer `" + std::to_string(number->i64) + "`";
      } else {
        received = "floating point `";
        append_finite_number_text(received, number->f64);
        received += "`";
      }
      break;
    }
  }
  return reader.data_error("invalid type: " + received + ", expected " + std::string(expected));
}

// Recurses through arrays and objects and appends to one shared string, so nested values need no
// temporary text. An array of true and undefined becomes {"Array":[{"Bool":true},"Undefined"]}.
void write_structured_json(const StructuredValue& value, std::string& out) {
  switch (value.kind()) {
    case StructuredKind::Undefined:
    case StructuredKind::Null:
    case StructuredKind::Hole:
      out.push_back('"');
      // These three kinds have no payload, so the bare name is the whole value. The index relies
      // on kValueVariants following the order of StructuredKind.
      out.append(kValueVariants[static_cast<std::size_t>(value.kind())]);
      out.push_back('"');
      return;
    case StructuredKind::Bool:
      out.append(value.as_bool() ? "{\"Bool\":true}" : "{\"Bool\":false}");
      return;
    case StructuredKind::String:
      out.append("{\"String\":");
      append_json_string(out, value.as_string());
      out.push_back('}');
      return;
    case StructuredKind::Number:
      out.append("{\"Number\":");
      write_number(value.as_number(), out);
      out.push_back('}');
      return;
    case StructuredKind::Array: {
      out.append("{\"Array\":[");
      bool first = true;
      for (const StructuredValue& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_structured_json(element, out);
      }
      out.append("]}");
      return;
    }
    case StructuredKind::Object: {
      out.append("{\"Object\":{");
      bool first = true;
      for (const auto& [name, member] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, name);
        out.push_back(':');
        write_structured_json(member, out);
      }
      // Two braces are needed: the first ends the member map, the second the tagging object. An
      // empty object is written as {"Object":{}}.
      out.append("}}");
      return;
    }
  }
}

// Reads a plain map whose own keys are member names; the variant tags appear one level down, in
// the values. It and read_structured_json call each other for nested objects.
JsonResult<StructuredMap> read_structured_map_json(JsonReader& reader, const JsonReadMode& mode) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token != JsonToken::Object) return invalid_type(reader, mode, "a map");
  auto begun = reader.begin_object();
  if (!begun) return std::move(begun).error();
  StructuredMap map;
  for (;;) {
    auto more = reader.next_member();
    if (!more) return std::move(more).error();
    if (!*more) return map;
    auto name = reader.read_key();
    if (!name) return std::move(name).error();
    // The same mode goes down to every nested value, so a secret deep in the document is left out
    // of messages just as one at the top is.
    auto value = read_structured_json(reader, mode);
    if (!value) return std::move(value).error();
    map.insert_or_assign(std::move(*name), std::move(*value));
  }
}

// Mirrors write_structured_json: a string token is a payload-free variant, an object is a variant
// name with its payload. After the payload the tagging object must end.
JsonResult<StructuredValue> read_structured_json(JsonReader& reader, const JsonReadMode& mode) {
  auto token = reader.peek();
  if (!token) return std::move(token).error();
  if (*token == JsonToken::String) {
    auto name = reader.read_string();
    if (!name) return std::move(name).error();
    int index = variant_index(kValueVariants, *name);
    if (index < 0) return unknown_variant(reader, *name, kValueVariants);
    switch (static_cast<StructuredKind>(index)) {
      case StructuredKind::Undefined:
        return StructuredValue::undefined();
      case StructuredKind::Null:
        return StructuredValue::null();
      case StructuredKind::Hole:
        return StructuredValue::hole();
      // Reached for Bool, String, Number, Array and Object given as bare names, which lack their
      // payload.
      default:
        return reader.data_error("invalid type: unit variant, expected newtype variant");
    }
  }
  if (*token != JsonToken::Object) {
    // Numbers, booleans, null and arrays cannot start a tagged value. They give a syntax error
    // here rather than the invalid_type message used for a wrong payload, so a plain null is
    // refused while "Null" is accepted.
    return reader.error(quindle::base::JsonErrorKind::Syntax, "expected value");
  }
  auto begun = reader.begin_object();
  if (!begun) return std::move(begun).error();
  auto more = reader.next_member();
  if (!more) return std::move(more).error();
  if (!*more) return single_key_error(reader);
  auto name = reader.read_key();
  if (!name) return std::move(name).error();
  int index = variant_index(kValueVariants, *name);
  if (index < 0) return unknown_variant(reader, *name, kValueVariants);
  StructuredValue value;
  switch (static_cast<StructuredKind>(index)) {
    case StructuredKind::Undefined:
    case StructuredKind::Null:
    case StructuredKind::Hole: {
      auto unit = read_unit_payload(reader, mode);
      if (!unit) return std::move(unit).error();
      // The indexes are positions in kValueVariants: 0 is Undefined, 1 is Null, and 2 is the
      // remaining case, Hole.
      value = index == 0   ? StructuredValue::undefined()
              : index == 1 ? StructuredValue::null()
                           : StructuredValue::hole();
      break;
    }
    case StructuredKind::Bool: {
      auto payload = reader.peek();
      if (!payload) return std::move(payload).error();
      if (*payload != JsonToken::True && *payload != JsonToken::False) {
        return invalid_type(reader, mode, "a boolean");
      }
      auto b = reader.read_bool();
      if (!b) return std::move(b).error();
      value = StructuredValue::boolean(*b);
      break;
    }
    case StructuredKind::String: {
      auto payload = reader.peek();
      if (!payload) return std::move(payload).error();
      if (*payload != JsonToken::String) return invalid_type(reader, mode, "a string");
      auto text = reader.read_string();
      if (!text) return std::move(text).error();
      value = StructuredValue::string(std::move(*text));
      break;
    }
    case StructuredKind::Number: {
      auto number = read_structured_number(reader, mode);
      if (!number) return std::move(number).error();
      value = StructuredValue::number(*number);
      break;
    }
    case StructuredKind::Array: {
      auto payload = reader.peek();
      if (!payload) return std::move(payload).error();
      if (*payload != JsonToken::Array) return invalid_type(reader, mode, "a sequence");
      auto array_begun = reader.begin_array();
      if (!array_begun) return std::move(array_begun).error();
      StructuredArray elements;
      for (;;) {
        auto element_follows = reader.next_element();
        if (!element_follows) return std::move(element_follows).error();
        if (!*element_follows) break;
        auto element = read_structured_json(reader, mode);
        // The element's result has this function's own return type, so a failure is passed up
        // unchanged.
        if (!element) return element;
        elements.push_back(std::move(*element));
      }
      value = StructuredValue::array(std::move(elements));
      break;
    }
    case StructuredKind::Object: {
      // No token check is needed before this call because the map reader makes its own and reports
      // "a map" as the expected type.
      auto map = read_structured_map_json(reader, mode);
      if (!map) return std::move(map).error();
      value = StructuredValue::object(std::move(*map));
      break;
    }
  }
  // Every payload case ends here with its payload consumed. Text such as {"Bool":true,"Null":null}
  // fails at this point although its first member was valid.
  auto closed = close_tagging_object(reader);
  if (!closed) return std::move(closed).error();
  return value;
}

}  // namespace quindle_node::boundary
