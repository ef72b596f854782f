// Typed decoding: member lookup and the type-mismatch error.
#include "framework/jsonvalue/decode.hpp"

namespace vossel::framework::jsonvalue {

// Supports the typed decoder: it finds a record's member by name, spells out where a value sits
// and words the type-mismatch error.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string DecodePath::str() const {
  if (!parent_) return root_ ? *root_ : std::string();
  // Recurses to the root through borrowed pointers, so each path above must still be alive. Below
  // an empty root the steps give "items", "items[2]", "items[2].name".
  std::string above = parent_->str();
  if (is_item_) return above + "[" + std::to_string(index_) + "]";
  // A member: its bare name below an empty path.
  if (above.empty()) return std::string(name_);
  return above + "." + std::string(name_);
}

ErrorPtr TypeMismatch(const Value& value, const std::string& path, const char* target) {
  std::string what = KindName(value.kind());
  // Adds the literal, so an integer target shows which number did not fit, such as 1.5.
  if (const Number* n = value.number_if()) what += " " + n->text;
  std::string where = path.empty() ? "value" : "field " + path;
  return errors::Plain("json: cannot unmarshal " + what + " into " + where + " of type " + target);
}

const Value* FindMember(const Object& object, std::string_view name) {
  if (const Value* exact = object.find(name)) return exact;
  // When several names differ only in case, the first in the object's iteration order wins.
  for (const Member& m : object)
    if (EqualFoldASCII(m.first, name)) return &m.second;
  return nullptr;
}

}  // namespace vossel::framework::jsonvalue
