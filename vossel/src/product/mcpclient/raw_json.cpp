// Scanning of valid JSON text for the byte spans of members and elements.
#include "product/mcpclient/raw_json.hpp"

#include "framework/jsonvalue/reader.hpp"

namespace vossel::product::mcpclient {
namespace {

// The input has already been read by the strict reader, so the scan only has to find where
// each value ends; nesting is bounded by that reader's depth limit and scanned iteratively.
size_t skip_space(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

size_t skip_string(std::string_view t, size_t i) {
  ++i;  // opening quote
  while (i < t.size() && t[i] != '"') i += (t[i] == '\\') ? 2 : 1;
  return i < t.size() ? i + 1 : t.size();
}

size_t skip_value(std::string_view t, size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = skip_string(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r')
    ++i;
  return i;
}

}  // namespace

std::vector<std::pair<std::string, std::string_view>> RawObjectMembers(std::string_view text) {
  std::vector<std::pair<std::string, std::string_view>> out;
  size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '{') return out;
  i = skip_space(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    size_t key_end = skip_string(text, i);
    auto key = framework::jsonvalue::Parse(text.substr(i, key_end - i));
    i = skip_space(text, key_end);
    if (i >= text.size() || text[i] != ':') break;
    i = skip_space(text, i + 1);
    size_t value_end = skip_value(text, i);
    const std::string* key_text = key ? key->string_if() : nullptr;
    out.emplace_back(key_text ? *key_text : std::string(), text.substr(i, value_end - i));
    i = skip_space(text, value_end);
    if (i < text.size() && text[i] == ',') i = skip_space(text, i + 1);
  }
  return out;
}

std::vector<std::string_view> RawArrayElements(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '[') return out;
  i = skip_space(text, i + 1);
  while (i < text.size() && text[i] != ']') {
    size_t end = skip_value(text, i);
    out.push_back(text.substr(i, end - i));
    i = skip_space(text, end);
    if (i < text.size() && text[i] == ',')
      i = skip_space(text, i + 1);
    else
      break;
  }
  return out;
}

}  // namespace vossel::product::mcpclient
