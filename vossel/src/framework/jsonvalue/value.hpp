// JSON values whose numbers keep the text of their literal exactly.
//
// Objects come in two orders: a map (members kept sorted by key in ascending byte order, one
// member per key; what reading JSON produces and what generic maps encode as) and a record
// (members kept in the order they were added; what typed records encode as).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vossel::framework::jsonvalue {

/// A JSON number held as the text of its literal, for example "12345678901234567890123" or
/// "1.50e+3", exactly as it stood in the input.
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
};

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

class Object {
 public:
  /// An empty map: members sorted by key, one per key.
  Object() = default;
  /// An empty record: members in the order they are added.
  static Object Record();

  bool is_record() const { return record_; }
  // Defined below, where Value is complete (clang requires it for the member list's pairs).
  bool empty() const;
  size_t size() const;

  /// The member's value, or null when absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  /// Sets a member, replacing the value of an existing one with the same key (a map keeps its
  /// order; a record keeps the member where it first stood).
  Value& set(std::string key, Value value);
  /// Removes a member; false when there was none.
  bool erase(std::string_view key);

  /// Members in the object's order.
  std::vector<Member>::const_iterator begin() const { return members_.begin(); }
  std::vector<Member>::const_iterator end() const { return members_.end(); }
  std::vector<Member>::iterator begin() { return members_.begin(); }
  std::vector<Member>::iterator end() { return members_.end(); }
  const std::vector<Member>& members() const { return members_; }

  bool operator==(const Object& other) const;

  /// Builds a map from members in input order; of repeated keys the last one wins.
  static Object MapFromMembers(std::vector<Member> members);

 private:
  std::vector<Member> members_;
  bool record_ = false;
};

enum class Kind { Null, Bool, Number, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  // Other pointers would silently become booleans.
  template <class T>
  Value(T*) = delete;

  /// A number from an integer, as its decimal text.
  static Value Int(std::int64_t n);
  static Value Uint(std::uint64_t n);
  /// A number from a float, in its shortest text that reads back to the same value, with an
  /// exponent for magnitudes below 1e-6 or from 1e21 on. Not finite: null.
  static Value Float(double d);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  /// The held value of one kind, or null when the value is of another kind.
  const bool* bool_if() const { return std::get_if<bool>(&v_); }
  const Number* number_if() const { return std::get_if<Number>(&v_); }
  const std::string* string_if() const { return std::get_if<std::string>(&v_); }
  const Array* array_if() const { return std::get_if<Array>(&v_); }
  const Object* object_if() const { return std::get_if<Object>(&v_); }
  bool* bool_if() { return std::get_if<bool>(&v_); }
  Number* number_if() { return std::get_if<Number>(&v_); }
  std::string* string_if() { return std::get_if<std::string>(&v_); }
  Array* array_if() { return std::get_if<Array>(&v_); }
  Object* object_if() { return std::get_if<Object>(&v_); }

  /// Member of an object value; null when this is not an object or has no such member.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_;
};

inline bool Object::empty() const { return members_.empty(); }
inline size_t Object::size() const { return members_.size(); }

/// Name of a kind as reading errors print it: "null", "bool", "number", "string", "array",
/// "object".
const char* KindName(Kind kind);

}  // namespace vossel::framework::jsonvalue
