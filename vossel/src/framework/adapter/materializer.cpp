// The default input materializer.
#include "framework/adapter/materializer.hpp"

#include <algorithm>

#include "framework/jsonvalue/writer.hpp"

namespace vossel::framework::adapter {
namespace {

namespace jv = jsonvalue;

// Texts as they are, booleans and numbers as written, null as empty text, objects as JSON.
std::string plain_text(const jv::Value& v) {
  switch (v.kind()) {
    case jv::Kind::Null:
      return "";
    case jv::Kind::Bool:
      return *v.bool_if() ? "true" : "false";
    case jv::Kind::Number:
      return v.number_if()->text;
    case jv::Kind::String:
      return *v.string_if();
    case jv::Kind::Array: {
      std::string out;
      for (const jv::Value& item : *v.array_if()) {
        if (!out.empty()) out += ',';
        // A nested list runs through the same joining, so its brackets vanish: [1,[2,3]] gives
        // 1,2,3.
        out += plain_text(item);
      }
      return out;
    }
    case jv::Kind::Object:
      return jv::Write(v, {.escape_html = false, .indent = "", .prefix = ""});
  }
  return "";
}

}  // namespace

// Sorts pointers to the members, which leaves the caller's object in its own order and copies no
// values. For {"b":null,"a":[1,2]} the result is four words: --a, then 1,2, then --b, then an
// empty word.
std::vector<std::string> DefaultMaterializer::Materialize(const jv::Object* values) const {
  std::vector<std::string> out;
  if (!values || values->empty()) return out;
  std::vector<const jv::Member*> members;
  for (const jv::Member& m : *values) members.push_back(&m);
  // std::string compares bytes as unsigned values, so names with UTF-8 bytes sort after ASCII ones
  // under any locale.
  std::sort(members.begin(), members.end(),
            [](const jv::Member* a, const jv::Member* b) { return a->first < b->first; });
  for (const jv::Member* m : members) {
    out.push_back("--" + m->first);
    out.push_back(plain_text(m->second));
  }
  return out;
}

}  // namespace vossel::framework::adapter
