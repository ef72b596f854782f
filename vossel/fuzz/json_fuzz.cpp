// Fuzz target: the JSON reader and the typed decoding, on any bytes (server answers, cache files,
// payloads).
//
// Beyond not crashing, it checks that a refused text fails with a reading error at an offset
// within the text; that a text that reads writes (compact and indented) a text that reads back to
// the same value and writes the same text again; that the first-value reader agrees with the
// strict one; that the exact integer tests agree with one another; and that decoding into typed
// records fails only with an ordinary error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/jsonvalue/decode.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/writer.hpp"
#include "product/types/tool_definition.hpp"

namespace jv = vossel::framework::jsonvalue;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The number rules on one number literal the reader accepted.
void check_number(const jv::Number& n) {
  auto exact = jv::ParseNumber(n.text);
  check(exact.ok() && *exact == n.text);
  auto as_int = jv::Int64(n.text);
  if (as_int.ok()) check(jv::IsInteger(n.text));
  std::int64_t decoded = 0;
  if (jv::ParseIntegerText(n.text, decoded)) {
    // A plain integer literal: the exact test reads the same value, and it writes back as it was.
    check(as_int.ok() && *as_int == decoded);
    check(n.text == "-0" || jv::Value::Int(decoded) == jv::Value(n));
  }
}

void check_numbers(const jv::Value& value) {
  if (const jv::Number* n = value.number_if()) check_number(*n);
  if (const jv::Array* items = value.array_if()) {
    for (const jv::Value& item : *items) check_numbers(item);
  }
  if (const jv::Object* members = value.object_if()) {
    for (const jv::Member& m : *members) check_numbers(m.second);
  }
}

// Writing with `options` gives a text that reads back to `value` and writes the same again.
void check_round_trip(const jv::Value& value, const jv::WriteOptions& options) {
  std::string written = jv::Write(value, options);
  auto again = jv::Parse(written);
  check(again.ok() && *again == value);
  check(jv::Write(*again, options) == written);
}

// A record that takes every kind of member the decoder knows.
struct Sample {
  std::string text;
  bool flag = false;
  std::int64_t count = 0;
  std::uint32_t small = 0;
  double ratio = 0;
  jv::Number exact;
  jv::Value any;
  std::optional<std::vector<std::string>> names;
  std::map<std::string, std::int64_t> sizes;
  std::vector<Sample> children;
  static const jv::FieldTable<Sample>& JsonFields() {
    static const jv::FieldTable<Sample> table = {
        jv::field("text", &Sample::text),   jv::field("flag", &Sample::flag),
        jv::field("count", &Sample::count), jv::field("small", &Sample::small),
        jv::field("ratio", &Sample::ratio), jv::field("exact", &Sample::exact),
        jv::field("any", &Sample::any),     jv::field("names", &Sample::names),
        jv::field("sizes", &Sample::sizes), jv::field("children", &Sample::children)};
    return table;
  }
};

template <class T>
void check_decode(const jv::Value& value) {
  T out{};
  jv::ErrorPtr err = jv::Decode(value, out, "root");
  if (err) check(!err->Error().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = jv::Parse(text);
  auto first = jv::ParseFirst(text);
  if (!parsed) {
    auto syntax = vossel::framework::errors::SafeAs<jv::SyntaxError>(parsed.error());
    check(syntax != nullptr && syntax->offset() <= size && !syntax->Error().empty());
    // Only a second value or text after the first one refuses what the first-value reader takes.
    if (first.ok()) check(first->consumed <= size);
    return 0;
  }
  check(first.ok() && first->value == *parsed && first->consumed <= size);

  check_numbers(*parsed);
  check_round_trip(*parsed, jv::WriteOptions{});
  check_round_trip(*parsed, jv::WriteOptions{false, "  ", ""});
  check_round_trip(*parsed, jv::WriteOptions{true, "\t", " "});

  check_decode<Sample>(*parsed);
  check_decode<std::vector<vossel::product::types::ToolDefinition>>(*parsed);
  check_decode<std::map<std::string, jv::Value>>(*parsed);
  return 0;
}
