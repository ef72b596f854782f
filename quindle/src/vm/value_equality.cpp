// Strict equality on engine values.
#include "vm/value_equality.hpp"

namespace quindle::vm {

using runtime::Value;
using runtime::ValueTag;

namespace {

// Both halves must match; an equal idx with another version is a different record.
template <class Key>
bool same_key(Key a, Key b) {
  return a.idx == b.idx && a.version == b.version;
}

}  // namespace

bool values_strictly_equal(const Value& left, const Value& right) {
  // Decides mixed pairs such as 1 and "1", or null and undefined. It also makes the accessors
  // below valid for right, as they are chosen by left's tag alone.
  if (left.tag() != right.tag()) return false;
  switch (left.tag()) {
    case ValueTag::Undefined:
    case ValueTag::Null:
      return true;
    case ValueTag::Bool:
      return left.as_bool() == right.as_bool();
    case ValueTag::Number:
      return left.as_number() == right.as_number();
    // Host functions are compared by their text, so two values with the same name are equal.
    case ValueTag::String:
    case ValueTag::HostFunction:
      // Shared texts (copies, one-character strings) are equal without a comparison.
      return &left.as_engine_string() == &right.as_engine_string() || left.text() == right.text();
    case ValueTag::Object:
      return same_key(left.as_object(), right.as_object());
    case ValueTag::Array:
      return same_key(left.as_array(), right.as_array());
    case ValueTag::Map:
      return same_key(left.as_map(), right.as_map());
    case ValueTag::Set:
      return same_key(left.as_set(), right.as_set());
    case ValueTag::Iterator:
      return same_key(left.as_iterator(), right.as_iterator());
    case ValueTag::Closure:
      return same_key(left.as_closure(), right.as_closure());
    case ValueTag::Promise:
      return same_key(left.as_promise(), right.as_promise());
    case ValueTag::BuiltinFunction:
      if (left.builtin_id() != right.builtin_id()) return false;
      // Some built-ins belong to one promise, and for those the same id is not enough: the
      // promises must match too. The key is read only after this check, since other built-ins have
      // none.
      if (!runtime::builtin_carries_promise(left.builtin_id())) return true;
      return same_key(left.builtin_promise(), right.builtin_promise());
    case ValueTag::BigInt: {
      const auto& a = left.as_bigint();
      const auto& b = right.as_bigint();
      // An empty magnitude is zero, and two zeros are equal whatever their signs say.
      if (a.magnitude().empty() && b.magnitude().empty()) return true;
      return a.sign() == b.sign() && a.magnitude() == b.magnitude();
    }
  }
  return false;
}
}  // namespace quindle::vm
