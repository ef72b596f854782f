// Plain text forms.
#include "framework/output/plain_text.hpp"

#include <algorithm>
#include <vector>

#include "integrations/formatting/cell.hpp"

namespace vossel::framework::output {
namespace {

namespace jv = jsonvalue;

// Deeper levels print as "…": nobody reads them in a cell, and the recursion stays shallow.
constexpr int kMaxPlainDepth = 1000;

void append_plain(std::string& out, const jv::Value& v, int depth) {
  // The outermost value has depth 0, so a value at depth 1000 still prints and one at 1001 becomes
  // the ellipsis.
  if (depth > kMaxPlainDepth) {
    out += "\u2026";
    return;
  }
  switch (v.kind()) {
    case jv::Kind::Null:
      out += kNilText;
      break;
    case jv::Kind::Bool:
      out += *v.bool_if() ? "true" : "false";
      break;
    case jv::Kind::Number:
      // The number's stored text is used as it is, so no digits are lost through a floating-point
      // conversion.
      out += v.number_if()->text;
      break;
    case jv::Kind::String:
      // Neither quoted nor escaped: the lists ["a b"] and ["a", "b"] both print as [a b], so this
      // form cannot be parsed back.
      out += *v.string_if();
      break;
    case jv::Kind::Array: {
      out += '[';
      bool first = true;
      for (const jv::Value& item : *v.array_if()) {
        if (!first) out += ' ';
        first = false;
        append_plain(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case jv::Kind::Object: {
      // Records keep their own order in JSON, but the plain form always sorts keys.
      std::vector<const jv::Member*> members;
      for (const jv::Member& m : *v.object_if()) members.push_back(&m);
      // Only records are sorted here; other objects print in their iteration order. Sorting
      // pointers leaves the value untouched and copies no members, and the stable sort keeps equal
      // keys in their given order.
      if (v.object_if()->is_record())
        std::stable_sort(
            members.begin(), members.end(),
            [](const jv::Member* a, const jv::Member* b) { return a->first < b->first; });
      out += "map[";
      bool first = true;
      // A record {b: 1, a: ["x", null]} prints as map[a:[x <nil>] b:1].
      for (const jv::Member* m : members) {
        if (!first) out += ' ';
        first = false;
        out += m->first;
        out += ':';
        append_plain(out, m->second, depth + 1);
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

std::string PlainText(const jv::Value& value) {
  std::string out;
  append_plain(out, value, 0);
  return out;
}

// Raw JSON is not parsed first: the raw text "a" keeps its quotes, while the generic string prints
// without them. The last line takes whatever is left to be a float, and `std::get` throws
// otherwise, so a new kind of Data needs its own branch before it.
std::string PlainText(const executor::Data& data) {
  if (const jv::Value* v = executor::GenericIf(data)) return PlainText(*v);
  if (const auto* raw = std::get_if<executor::RawJSON>(&data)) return raw->text;
  if (const auto* bytes = std::get_if<executor::Bytes>(&data)) return bytes->bytes;
  return integrations::formatting::formatFloat(std::get<executor::Float>(data).value);
}

}  // namespace vossel::framework::output
