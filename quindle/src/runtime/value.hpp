// Value: the engine's tagged value, and the empty slot (MaybeValue).
//
// Invariants:
// - sizeof(Value) == 16: a tag byte, the builtin identity byte, and an
//   8-byte payload (a double, a heap key, or a pointer to shared text or
//   BigInt storage).
// - Value semantics: copying a String, HostFunction or BigInt shares its
//   immutable storage by reference count, which is indistinguishable from a
//   copy; copying a heap variant copies only the key. A Value never owns a
//   heap record; the record's table does.
// - Reference counts are not atomic: storage is shared only inside one
//   runtime. Use deep_copy() for anything handed to another runtime or thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/builtin_function_id.hpp"
#include "runtime/engine_string.hpp"
#include "runtime/heap_key.hpp"

namespace quindle::runtime {

/// Variants of Value in tag order.
enum class ValueTag : std::uint8_t {
  Undefined = 0,
  Null = 1,
  Bool = 2,
  Number = 3,
  String = 4,
  Object = 5,
  Array = 6,
  Map = 7,
  Set = 8,
  Iterator = 9,
  Closure = 10,
  Promise = 11,
  BuiltinFunction = 12,
  HostFunction = 13,
  BigInt = 14,
};

/// An arbitrary-precision integer: a sign and a magnitude of 64-bit limbs,
/// least significant first, without high zero limbs (zero has none).
class BigIntValue {
 public:
  BigIntValue(int sign, std::vector<std::uint64_t> magnitude);
  /// -1, 0 or 1.
  int sign() const { return sign_; }
  const std::vector<std::uint64_t>& magnitude() const { return magnitude_; }
  /// Bytes of the minimal two's-complement little-endian representation.
  std::uint64_t twos_complement_byte_length() const;
  friend bool operator==(const BigIntValue& a, const BigIntValue& b) {
    return a.sign_ == b.sign_ && a.magnitude_ == b.magnitude_;
  }

  void retain() const { ++refs_; }
  bool release() const { return --refs_ == 0; }

 private:
  int sign_;
  std::vector<std::uint64_t> magnitude_;
  mutable std::uint32_t refs_ = 1;
};

namespace detail {
/// Per tag byte (the empty slot's 0xFF included): whether a value of the tag owns counted storage.
struct StorageTags {
  bool owns[256] = {};
  constexpr StorageTags() {
    owns[static_cast<unsigned>(ValueTag::String)] = true;
    owns[static_cast<unsigned>(ValueTag::HostFunction)] = true;
    owns[static_cast<unsigned>(ValueTag::BigInt)] = true;
  }
};
inline constexpr StorageTags kStorageTags{};
}  // namespace detail

class Value {
 public:
  Value() : tag_(ValueTag::Undefined) { payload_.bits = 0; }
  Value(const Value& other) {
    copy_fields(other);
    retain();
  }
  Value(Value&& other) noexcept {
    copy_fields(other);
    other.tag_ = ValueTag::Undefined;
  }
  /// Marks a copy of a value that owns no counted storage (owns_counted_storage is false for it).
  struct OwningNothing {};
  /// The copy of such a value: the copy constructor without the retain, which would do nothing.
  Value(const Value& other, OwningNothing) { copy_fields(other); }
  // Retaining before releasing keeps a self-assignment sound without a test for it.
  Value& operator=(const Value& other) {
    other.retain();
    release();
    copy_fields(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      copy_fields(other);
      other.tag_ = ValueTag::Undefined;
    }
    return *this;
  }
  ~Value() { release(); }

  static Value undefined() { return Value(); }
  static Value null() { return with_bits(ValueTag::Null, 0); }
  static Value boolean(bool b) { return with_bits(ValueTag::Bool, b ? 1 : 0); }
  static Value number(double d) {
    Value v;
    v.tag_ = ValueTag::Number;
    v.payload_.number = d;
    return v;
  }
  /// A text handed over takes its place in the new string; a text borrowed is copied once.
  static Value string(std::string&& text) { return with_text(ValueTag::String, std::move(text)); }
  static Value string(const std::string& text) { return string_copy(text); }
  static Value string(std::string_view text) { return string_copy(text); }
  static Value string(const char* text) { return string_copy(text); }
  /// As Value::string for a text known to be ASCII (a part of an ASCII text, a number's text):
  /// the string knows its flag and count without a scan.
  static Value ascii_string(std::string_view text) {
    if (text.size() == 1) return of_string(EngineString::ascii_character(text[0]));
    return of_string(EngineString::copied_ascii(text));
  }
  static Value ascii_string(std::string&& text) {
    if (text.size() == 1) return of_string(EngineString::ascii_character(text[0]));
    return of_string(EngineString::taken_ascii(std::move(text)));
  }
  /// The string of a string value's text followed by `right` (see EngineString::concatenated).
  static Value concatenated_string(const Value& left, std::string_view right);
  /// As above for a String `right`, whose ASCII flag the result takes over.
  static Value concatenated_string(const Value& left, const Value& right) {
    return of_string(EngineString::concatenated(left.as_engine_string(), right.as_engine_string()));
  }
  /// As above for a `right` text known to be ASCII (a number's text).
  static Value concatenated_ascii(const Value& left, std::string_view right) {
    return of_string(EngineString::concatenated_ascii(left.as_engine_string(), right));
  }
  static Value host_function(std::string name) {
    return with_text(ValueTag::HostFunction, std::move(name));
  }
  static Value object(ObjectKey k) { return with_key(ValueTag::Object, k.idx, k.version); }
  static Value array(ArrayKey k) { return with_key(ValueTag::Array, k.idx, k.version); }
  static Value map(MapKey k) { return with_key(ValueTag::Map, k.idx, k.version); }
  static Value set(SetKey k) { return with_key(ValueTag::Set, k.idx, k.version); }
  static Value iterator(IteratorKey k) { return with_key(ValueTag::Iterator, k.idx, k.version); }
  static Value closure(ClosureKey k) { return with_key(ValueTag::Closure, k.idx, k.version); }
  static Value promise(PromiseKey k) { return with_key(ValueTag::Promise, k.idx, k.version); }
  /// A builtin function value; `promise` is kept only for the two identities
  /// that settle a promise.
  static Value builtin(BuiltinFunctionId id, PromiseKey promise = {});
  static Value bigint(int sign, std::vector<std::uint64_t> magnitude);

  /// Makes this value, which owns no counted storage (owns_counted_storage is false for it), the
  /// value of `tag` (one that owns none either) with payload `bits`: what assigning that value
  /// does, without the release and without a moved-from temporary.
  [[gnu::always_inline]] void overwrite_owning_nothing(ValueTag tag, std::uint64_t bits) {
    tag_ = tag;
    builtin_ = 0;
    payload_.bits = bits;
  }
  /// overwrite_owning_nothing with a number.
  [[gnu::always_inline]] void overwrite_number(double d) {
    tag_ = ValueTag::Number;
    builtin_ = 0;
    payload_.number = d;
  }

  ValueTag tag() const { return tag_; }
  /// Where the tag byte sits in a value's bytes (for scans that read many tags at once).
  static constexpr std::size_t tag_offset();
  bool is_undefined() const { return tag_ == ValueTag::Undefined; }
  bool is_null() const { return tag_ == ValueTag::Null; }
  bool is_nullish() const { return is_undefined() || is_null(); }
  bool is_bool() const { return tag_ == ValueTag::Bool; }
  bool is_number() const { return tag_ == ValueTag::Number; }
  bool is_string() const { return tag_ == ValueTag::String; }
  bool is_object() const { return tag_ == ValueTag::Object; }
  bool is_array() const { return tag_ == ValueTag::Array; }
  bool is_map() const { return tag_ == ValueTag::Map; }
  bool is_set() const { return tag_ == ValueTag::Set; }
  bool is_iterator() const { return tag_ == ValueTag::Iterator; }
  bool is_closure() const { return tag_ == ValueTag::Closure; }
  bool is_promise() const { return tag_ == ValueTag::Promise; }
  bool is_builtin() const { return tag_ == ValueTag::BuiltinFunction; }
  bool is_host_function() const { return tag_ == ValueTag::HostFunction; }
  bool is_bigint() const { return tag_ == ValueTag::BigInt; }
  /// String or HostFunction: the variants that own a text.
  bool has_text() const { return is_string() || is_host_function(); }

  bool as_bool() const { return payload_.bits != 0; }
  double as_number() const { return payload_.number; }
  /// The text of a String or HostFunction value.
  const EngineString& as_engine_string() const { return *payload_.text; }
  std::string_view text() const { return payload_.text->text(); }
  const BigIntValue& as_bigint() const { return *payload_.bigint; }
  ObjectKey as_object() const { return {payload_.key.idx, payload_.key.version}; }
  ArrayKey as_array() const { return {payload_.key.idx, payload_.key.version}; }
  MapKey as_map() const { return {payload_.key.idx, payload_.key.version}; }
  SetKey as_set() const { return {payload_.key.idx, payload_.key.version}; }
  IteratorKey as_iterator() const { return {payload_.key.idx, payload_.key.version}; }
  ClosureKey as_closure() const { return {payload_.key.idx, payload_.key.version}; }
  PromiseKey as_promise() const { return {payload_.key.idx, payload_.key.version}; }
  BuiltinFunctionId builtin_id() const { return static_cast<BuiltinFunctionId>(builtin_); }
  /// The promise a PromiseResolveFunction/PromiseRejectFunction settles.
  PromiseKey builtin_promise() const { return {payload_.key.idx, payload_.key.version}; }

  /// A copy that shares no storage with this value.
  Value deep_copy() const;

 private:
  friend class MaybeValue;
  static constexpr ValueTag kEmptyTag = static_cast<ValueTag>(0xFF);

  static Value with_bits(ValueTag tag, std::uint64_t bits) {
    Value v;
    v.tag_ = tag;
    v.payload_.bits = bits;
    return v;
  }
  static Value with_key(ValueTag tag, std::uint32_t idx, std::uint32_t version) {
    Value v;
    v.tag_ = tag;
    v.payload_.key = {idx, version};
    return v;
  }
  static Value with_text(ValueTag tag, std::string&& text);
  // Value::string of a copy of `text`, made without a temporary std::string.
  static Value string_copy(std::string_view text);
  // The String value of a new string (its one reference passes to the value).
  static Value of_string(const EngineString* text) {
    Value v;
    v.payload_.text = text;
    v.tag_ = ValueTag::String;
    return v;
  }

  // The tag with the builtin byte, then the payload, each read as it is written. A value is
  // most often copied right after it was made field by field (a number pushed, a cell written);
  // one 16-byte load of the whole value would then span narrower stores still on their way, and
  // wait for them instead of taking their data.
  [[gnu::always_inline]] void copy_fields(const Value& other) {
    tag_ = other.tag_;
    builtin_ = other.builtin_;
    payload_.bits = other.payload_.bits;
  }

  // Only texts and BigInts own counted storage; every other value copies and drops for free,
  // so the check stays inline and the counting sits behind it. The check is one load from a
  // table of every tag byte (the empty slot's 0xFF included), which folds away where the tag is
  // known.
  static constexpr bool owns_storage(ValueTag tag) {
    return detail::kStorageTags.owns[static_cast<std::uint8_t>(tag)];
  }
  [[gnu::always_inline]] void retain() const {
    if (owns_storage(tag_)) retain_storage();
  }
  [[gnu::always_inline]] void release() {
    if (owns_storage(tag_)) release_storage();
  }
  void retain_storage() const;
  void release_storage();

  struct RawKey {
    std::uint32_t idx;
    std::uint32_t version;
  };
  union Payload {
    std::uint64_t bits;
    double number;
    const EngineString* text;
    const BigIntValue* bigint;
    RawKey key;
  };

  ValueTag tag_;
  std::uint8_t builtin_ = 0;
  Payload payload_;
};

static_assert(sizeof(Value) <= 16, "a value must stay within 16 bytes");
constexpr std::size_t Value::tag_offset() { return offsetof(Value, tag_); }

/// The empty slot: an optional value distinct from every Value (array holes,
/// deleted Map/Set entries, an absent root result). Same size as Value.
class MaybeValue {
 public:
  MaybeValue() { value_.tag_ = Value::kEmptyTag; }
  MaybeValue(Value value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  bool has_value() const { return value_.tag_ != Value::kEmptyTag; }
  explicit operator bool() const { return has_value(); }
  const Value& operator*() const { return value_; }
  Value& operator*() { return value_; }
  const Value* operator->() const { return &value_; }
  Value* operator->() { return &value_; }
  /// The value, or Undefined for the empty slot.
  Value value_or_undefined() const { return has_value() ? value_ : Value(); }
  void reset() {
    value_ = Value();
    value_.tag_ = Value::kEmptyTag;
  }

 private:
  Value value_;
};

static_assert(sizeof(MaybeValue) == sizeof(Value));

/// Whether a value owns counted storage (a text or a BigInt): copying or destroying one that
/// does not touches nothing else.
[[gnu::always_inline]] inline bool owns_counted_storage(const Value& value) {
  return detail::kStorageTags.owns[static_cast<std::uint8_t>(value.tag())];
}
/// Heap bytes a value owns beyond its fixed slot: text length for String and
/// HostFunction, minimal two's-complement bytes for BigInt, else 0.
std::uint64_t estimate_value_bytes(const Value& value);
/// estimate_value_bytes without a call: a text's length read in place, and nothing to look at for
/// the values that never own counted bytes.
/// Most values own nothing: one load from the table of tags that own storage answers for them.
[[gnu::always_inline]] inline std::uint64_t counted_value_bytes(const Value& value) {
  if (!detail::kStorageTags.owns[static_cast<std::uint8_t>(value.tag())]) [[likely]] {
    return 0;
  }
  if (value.tag() == ValueTag::BigInt) return estimate_value_bytes(value);
  return value.as_engine_string().byte_length();  // String or HostFunction
}
/// The same for a slot; the empty slot counts 0.
inline std::uint64_t estimate_value_bytes(const MaybeValue& slot) {
  return slot.has_value() ? estimate_value_bytes(*slot) : 0;
}

/// A new one-character String value at a character index, or none.
std::optional<Value> string_char_at_index(std::string_view text, std::uint64_t char_index);

}  // namespace quindle::runtime
