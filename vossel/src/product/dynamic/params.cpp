// Tool parameter conversion.
#include "product/dynamic/params.hpp"

#include <algorithm>

#include "framework/errors/quote.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/registry/tree.hpp"
#include "product/dynamic/registry_setup.hpp"
#include "product/errors/errors.hpp"

namespace vossel::product::dynamic {
namespace {

namespace fe = framework::errors;
namespace pe = product::errors;
namespace reg = framework::registry;

// Characters shown of a rejected value before it is cut.
constexpr size_t kDescribeLimit = 64;

// Both numeric item types take the same path, and the difference between them is checked later in
// `parseArrayNumber`.
bool numeric_items(const std::string& items) { return items == "number" || items == "integer"; }

// `text` cut after `limit` Unicode characters, with "…" appended when cut.
std::string cut_chars(const std::string& text, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls on the first byte of a
    // character and never inside one. With a limit of 64, a text of 64 characters comes back whole
    // and one of 65 keeps 64 plus the ellipsis.
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (chars++ == limit) return text.substr(0, i) + "…";
  }
  return text;
}

// The JSON value of a text that starts with "[" or "{" after trimming, or none.
std::optional<jv::Value> decode_container(std::string_view text) {
  std::string_view trimmed = fe::TrimSpace(text);
  if (trimmed.empty() || (trimmed[0] != '[' && trimmed[0] != '{')) return std::nullopt;
  auto parsed = jv::Parse(trimmed);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// All or nothing: one piece that is no number, or no integer when `items` asks for one, gives
// none. The callers then keep the whole list as texts instead of mixing numbers and strings.
std::optional<jv::Array> all_numbers(const std::vector<std::string>& pieces,
                                     const std::string& items) {
  if (pieces.empty()) return std::nullopt;
  jv::Array out;
  for (const std::string& piece : pieces) {
    auto n = parseArrayNumber(fe::TrimSpace(piece), items);
    if (!n) return std::nullopt;
    out.emplace_back(std::move(*n));
  }
  return out;
}

// An empty array passes too. `coerceArray` relies on this check when it dereferences `string_if()`
// of each element.
bool is_text_list(const jv::Value& value) {
  const jv::Array* list = value.array_if();
  return list && std::all_of(list->begin(), list->end(),
                             [](const jv::Value& v) { return v.is_string(); });
}

}  // namespace

// `text` is written only on success. A `Number` is parsed again as well, because its stored text
// is not taken for a valid literal.
bool exactJSONNumber(const jv::Value& value, std::string& text) {
  const std::string* candidate = nullptr;
  if (const jv::Number* n = value.number_if()) candidate = &n->text;
  else if (const std::string* s = value.string_if()) candidate = s;
  if (!candidate) return false;
  auto parsed = jv::ParseNumber(*candidate);
  if (!parsed) return false;
  text = std::move(*parsed);
  return true;
}

std::string describeNumericParamValue(const jv::Value& value) {
  switch (value.kind()) {
    case jv::Kind::Null: return "null";
    case jv::Kind::Bool: return *value.bool_if() ? "true" : "false";
    case jv::Kind::String: return fe::Quote(cut_chars(*value.string_if(), kDescribeLimit));
    case jv::Kind::Number: {
      const std::string& text = value.number_if()->text;
      // A number whose text does not parse is quoted like a string, so the message shows it as the
      // malformed text it is.
      if (jv::ParseNumber(text)) return cut_chars(text, kDescribeLimit);
      return fe::Quote(cut_chars(text, kDescribeLimit));
    }
    case jv::Kind::Object: {
      size_t n = value.object_if()->size();
      return "object (" + std::to_string(n) + (n == 1 ? " key)" : " keys)");
    }
    case jv::Kind::Array: {
      size_t n = value.array_if()->size();
      return "array (" + std::to_string(n) + (n == 1 ? " item)" : " items)");
    }
  }
  return "value of type unknown";
}

// The message names the parameter in its snake_case form: the flag `page-size` is reported as
// "page_size".
fe::ErrorPtr validateNumericParam(const std::string& name, const jv::Value& value,
                                  const std::string& declared) {
  if (declared != "number" && declared != "integer") return nullptr;
  std::string text;
  if (exactJSONNumber(value, text) && (declared == "number" || jv::IsInteger(text))) return nullptr;
  std::string snake = name;
  std::replace(snake.begin(), snake.end(), '-', '_');
  return pe::NewClientError(pe::CodeClientInvalidParam,
                            "parameter " + fe::Quote(snake) + " must be a valid JSON " + declared +
                                ", got " + describeNumericParamValue(value));
}

// For `integer` items "1.5" is an error, while for `number` items it passes. The literal text is
// kept, so no digits are lost to a floating-point conversion.
fe::Result<jv::Number> parseArrayNumber(std::string_view text, const std::string& items) {
  auto parsed = jv::ParseNumber(text);
  if (!parsed) return parsed.error();
  if (items == "integer" && !jv::IsInteger(*parsed)) return fe::Plain("expected integer");
  return jv::Number{std::move(*parsed)};
}

// `{"a":1}` becomes an object, while `abc` or a broken `{a` stays the text it was.
jv::Value decodeArrayElement(const std::string& text) {
  if (auto decoded = decode_container(text)) return std::move(*decoded);
  return text;
}

// Splits at every comma and trims each piece. With integer items "1, 2,3" gives [1,2,3], but "1,x"
// gives the texts ["1","x"]. Empty pieces are kept, so "a,,b" has three elements and an empty
// input gives one empty text.
jv::Value splitAndCoerce(const std::string& text, const std::string& items) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    pieces.emplace_back(fe::TrimSpace(std::string_view(text).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (numeric_items(items))
    if (auto numbers = all_numbers(pieces, items)) return std::move(*numbers);
  jv::Array out;
  for (std::string& piece : pieces) out.emplace_back(std::move(piece));
  return out;
}

// A JSON array is taken as it stands, without checking its elements against `items`. A JSON object
// becomes the single element of a new array. Everything else, broken JSON included, is split at
// commas.
jv::Value coerceArraySingleValue(const std::string& text, const std::string& items) {
  if (auto decoded = decode_container(text)) {
    if (decoded->is_array()) return std::move(*decoded);
    return jv::Array{std::move(*decoded)};
  }
  return splitAndCoerce(text, items);
}

// `input.textList` promises that the value is an array holding only strings; the dereferences
// below depend on it.
jv::Value coerceArray(const InputValue& input, const std::string& items) {
  if (input.textList) {
    const jv::Array& list = *input.value.array_if();
    // A flag given once may carry a whole list, either as JSON or separated by commas. Given
    // several times, each occurrence is one element and its commas stay: `a,b` and `c` give
    // ["a,b","c"].
    if (list.size() == 1) return coerceArraySingleValue(*list[0].string_if(), items);
    if (numeric_items(items)) {
      std::vector<std::string> texts;
      for (const jv::Value& v : list) texts.push_back(*v.string_if());
      if (auto numbers = all_numbers(texts, items)) return std::move(*numbers);
    }
    jv::Array out;
    for (const jv::Value& v : list) out.push_back(decodeArrayElement(*v.string_if()));
    return out;
  }
  if (const std::string* text = input.value.string_if()) return coerceArraySingleValue(*text, items);
  return input.value;
}

// Only a text is converted for the numeric and object types: "12" declared `integer` becomes the
// number 12. A text that does not fit its declared type is returned unchanged, as are values of
// the remaining types.
jv::Value coerceValue(const InputValue& input, const std::string& declared,
                      const std::string& items) {
  const std::string* text = input.value.string_if();
  if (declared == "array") return coerceArray(input, items);
  if (declared == "number" || declared == "integer") {
    if (text && !text->empty())
      if (auto n = jv::ParseNumber(*text); n && (declared == "number" || jv::IsInteger(*n)))
        return jv::Number{std::move(*n)};
    return input.value;
  }
  if (declared == "object" && text)
    if (auto decoded = decode_container(*text)) return std::move(*decoded);
  return input.value;
}

// Walks the inputs in name order, checks and converts each, then adds the fixed arguments. Without
// a parsed command node the result is an empty object, not an error.
fe::Result<jv::Object> buildSnakeParams(framework::pipeline::PipelineContext* pc) {
  jv::Object args;
  if (!pc || !pc->Parsed || !pc->Parsed->Node) return args;
  const framework::router::ParsedCommand& parsed = *pc->Parsed;
  // The built values are stored in the pipeline context, so they stay there after this call.
  if (pc->Values.empty()) pc->Values = framework::pipeline::BuildInputValues(&parsed);
  const reg::CommandNode* node = parsed.Node.get();
  auto types = readStringMapTag(node, kTagParamTypes);
  auto items = readStringMapTag(node, kTagParamItems);
  auto lookup = [](const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
  };
  for (const auto& [name, value] : pc->Values) {  // ascending by name
    // Values the user did not give, such as defaults, are not sent to the tool.
    if (!parsed.ExplicitFlags.count(name)) continue;
    std::string lowered = reg::lowerName(name);
    // These two names are left out of the tool's arguments in any letter case.
    if (lowered == "profile" || lowered == "refresh") continue;
    std::string declared = lookup(types, name);
    // The check runs on the value as given, before `coerceValue` could change it. The first bad
    // parameter in name order ends the build. The tags are keyed by the hyphenated flag name, so
    // the lookup uses `name` and not the snake_case `arg`.
    VOSSEL_RETURN_IF_ERROR(validateNumericParam(name, value, declared));
    std::string arg = name;
    std::replace(arg.begin(), arg.end(), '-', '_');
    // Both conditions are needed: a list that did not come from a flag keeps its elements as they
    // are, so its single text is not split at commas.
    bool text_list = parsed.RawFlags.count(name) && is_text_list(value);
    args.set(std::move(arg), coerceValue({value, text_list}, declared, lookup(items, name)));
  }
  // Fixed arguments fill only the keys still absent, so a value the user gave wins over the fixed
  // one.
  if (auto fixed = jv::Parse(node->Tag(kTagFixedParams)); fixed && fixed->is_object())
    for (const auto& [key, value] : *fixed->object_if())
      if (!args.contains(key)) args.set(key, value);
  return args;
}

}  // namespace vossel::product::dynamic
