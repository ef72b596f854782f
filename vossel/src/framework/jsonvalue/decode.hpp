// Typed decoding of JSON values into records by field tables.
//
// A record type names its members in a table returned by a static `JsonFields()`:
//
//   struct Page {
//     std::string token; std::vector<Item> items;
//     static const jsonvalue::FieldTable<Page>& JsonFields() {
//       static const jsonvalue::FieldTable<Page> table = {
//           jsonvalue::field("next_page_token", &Page::token),
//           jsonvalue::field("items", &Page::items)};
//       return table;
//     }
//   };
//
// Members are matched by name, exactly first and else without regard to ASCII letter case;
// unknown members are ignored; null leaves a member as it is; a member of the wrong JSON type
// fails the decoding, naming the member's path.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/reader.hpp"
#include "framework/jsonvalue/value.hpp"

namespace vossel::framework::jsonvalue {

/// Where a value sits in the value being decoded: a chain of member names and list positions
/// below a root path, spelled out ("items[2].name") only when an error names it. Decoding a
/// large document builds no text for the many members that decode well.
class DecodePath {
 public:
  explicit DecodePath(const std::string& root) : root_(&root) {}
  DecodePath member(std::string_view name) const { return DecodePath(this, name, false, 0); }
  DecodePath item(size_t index) const { return DecodePath(this, {}, true, index); }
  /// The dotted path: a member below an empty path is its bare name.
  [[nodiscard]] std::string str() const;

 private:
  DecodePath(const DecodePath* parent, std::string_view name, bool is_item, size_t index)
      : parent_(parent), name_(name), is_item_(is_item), index_(index) {}
  const DecodePath* parent_ = nullptr;
  const std::string* root_ = nullptr;  // set on the root only
  std::string_view name_;              // of a member
  bool is_item_ = false;               // a list position rather than a member
  size_t index_ = 0;
};

template <class T>
struct Field {
  std::string_view name;
  std::function<ErrorPtr(T&, const Value&, const DecodePath& path)> decode;
};

template <class T>
using FieldTable = std::vector<Field<T>>;

template <class T>
concept JsonRecord = requires {
  T::JsonFields();
};

/// The error of a member of the wrong JSON type: "json: cannot unmarshal %s into field %s of
/// type %s" (the JSON kind, the member's dotted path, the target's kind).
ErrorPtr TypeMismatch(const Value& value, const std::string& path, const char* target);
inline ErrorPtr TypeMismatch(const Value& value, const DecodePath& path, const char* target) {
  return TypeMismatch(value, path.str(), target);
}

/// Whether two names are equal without regard to ASCII letter case.
bool EqualFoldASCII(std::string_view a, std::string_view b);
/// The member of `object` that `name` matches: exactly, else without regard to ASCII case.
const Value* FindMember(const Object& object, std::string_view name);

/// Reads a decimal integer literal (no fraction, no exponent) that fits into `T`.
template <class T>
bool ParseIntegerText(std::string_view text, T& out) {
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

template <class T>
ErrorPtr Decode(const Value& value, T& out, const DecodePath& path);

template <class T>
ErrorPtr DecodeRecord(const Value& value, T& out, const FieldTable<T>& fields,
                      const DecodePath& path) {
  if (value.is_null()) return nullptr;
  const Object* object = value.object_if();
  if (!object) return TypeMismatch(value, path, "object");
  for (const Field<T>& f : fields) {
    const Value* member = FindMember(*object, f.name);
    if (!member || member->is_null()) continue;
    VOSSEL_RETURN_IF_ERROR(f.decode(out, *member, path.member(f.name)));
  }
  return nullptr;
}

template <class T>
ErrorPtr DecodeRecord(const Value& value, T& out, const FieldTable<T>& fields,
                      const std::string& path = "") {
  return DecodeRecord(value, out, fields, DecodePath(path));
}

template <class>
inline constexpr bool kAlwaysFalse = false;
template <class>
struct IsVector : std::false_type {};
template <class X>
struct IsVector<std::vector<X>> : std::true_type {};
template <class>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class>
struct IsStringMap : std::false_type {};
template <class X>
struct IsStringMap<std::map<std::string, X>> : std::true_type {};

/// Decodes one value into a target: text, boolean, integer, float, exact number, any value,
/// object, list, optional, map from text, or a record with `JsonFields()`.
template <class T>
ErrorPtr Decode(const Value& value, T& out, const DecodePath& path) {
  if (value.is_null()) return nullptr;
  if constexpr (std::is_same_v<T, Value>) {
    out = value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::string* s = value.string_if();
    if (!s) return TypeMismatch(value, path, "string");
    out = *s;
  } else if constexpr (std::is_same_v<T, bool>) {
    const bool* b = value.bool_if();
    if (!b) return TypeMismatch(value, path, "bool");
    out = *b;
  } else if constexpr (std::is_integral_v<T>) {
    const Number* n = value.number_if();
    if (!n || !ParseIntegerText(n->text, out)) return TypeMismatch(value, path, "integer");
  } else if constexpr (std::is_floating_point_v<T>) {
    const Number* n = value.number_if();
    if (!n) return TypeMismatch(value, path, "float");
    auto res = std::from_chars(n->text.data(), n->text.data() + n->text.size(), out);
    if (res.ec != std::errc()) return TypeMismatch(value, path, "float");
  } else if constexpr (std::is_same_v<T, Number>) {
    const Number* n = value.number_if();
    if (!n) return TypeMismatch(value, path, "number");
    out = *n;
  } else if constexpr (std::is_same_v<T, Object>) {
    const Object* o = value.object_if();
    if (!o) return TypeMismatch(value, path, "object");
    out = *o;
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    VOSSEL_RETURN_IF_ERROR(Decode(value, inner, path));
    out = std::move(inner);
  } else if constexpr (IsVector<T>::value) {
    const Array* items = value.array_if();
    if (!items) return TypeMismatch(value, path, "array");
    T decoded;
    decoded.reserve(items->size());
    for (size_t i = 0; i < items->size(); ++i) {
      typename T::value_type item{};
      VOSSEL_RETURN_IF_ERROR(Decode((*items)[i], item, path.item(i)));
      decoded.push_back(std::move(item));
    }
    out = std::move(decoded);
  } else if constexpr (IsStringMap<T>::value) {
    const Object* o = value.object_if();
    if (!o) return TypeMismatch(value, path, "object");
    T decoded;
    for (const Member& m : *o) {
      typename T::mapped_type item{};
      VOSSEL_RETURN_IF_ERROR(Decode(m.second, item, path.member(m.first)));
      decoded.emplace(m.first, std::move(item));
    }
    out = std::move(decoded);
  } else if constexpr (JsonRecord<T>) {
    return DecodeRecord(value, out, T::JsonFields(), path);
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON decoding for this type");
  }
  return nullptr;
}

/// Decodes `value` into `out`; `path` names the value in errors (empty: the value itself).
template <class T>
ErrorPtr Decode(const Value& value, T& out, const std::string& path = "") {
  return Decode(value, out, DecodePath(path));
}

/// A table entry that decodes the member `name` into the record member `member`.
template <class T, class M>
Field<T> field(std::string_view name, M T::*member) {
  return Field<T>{name, [member](T& record, const Value& value, const DecodePath& path) {
                    return Decode(value, record.*member, path);
                  }};
}

/// Reads exactly one JSON value from `data` (as `Parse` does) and decodes it into `out`.
template <class T>
ErrorPtr Unmarshal(std::string_view data, T& out, const ReadOptions& options = {}) {
  auto parsed = Parse(data, options);
  if (!parsed) return parsed.error();
  return Decode(*parsed, out);
}

}  // namespace vossel::framework::jsonvalue
