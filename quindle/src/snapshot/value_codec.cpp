// Values, builtin identities and BigInts on the wire: the writer and its mirror-image reader.
#include "snapshot/value_codec.hpp"

#include <string>

namespace quindle::snapshot {

using runtime::BuiltinFunctionId;
using runtime::Value;
using runtime::ValueTag;

// Encodes a runtime value as a u32 tag followed by that tag's payload, and decodes it through a
// mirrored switch. Heap references go through the codecs of their keys, while BigInts and builtin
// functions have their own helper pairs, called from both switches. Optional values put a presence
// byte in front of the same encoding. Readers return false at the first failure, and a caller must
// then stop, since the position in the bytes no longer matches a field. Each writer and its reader
// must change together.
std::string bigint_sign_error(int sign) {
  return "invalid value: integer `" + std::to_string(sign) + "`, expected a sign of -1, 0, or 1";
}

// ---------------------------------------------------------------------------------------------
// BigInt
// ---------------------------------------------------------------------------------------------

void write_biguint_digits(ByteWriter& w, const std::vector<uint64_t>& limbs) {
  // Zero has no limbs, so it is written as a count of 0, and `back()` below is never called on an
  // empty vector.
  if (limbs.empty()) {
    w.u64(0);
    return;
  }
  const bool top_high_half = (limbs.back() >> 32) != 0;
  // The count is in 32-bit digits, without a zero top digit. One limb holding 5 gives 2 * 1 - 1 =
  // 1 digit; one limb holding 0x100000002 gives 2 digits, 2 and then 1.
  w.u64(2 * limbs.size() - (top_high_half ? 0 : 1));
  for (size_t i = 0; i < limbs.size(); ++i) {
    w.u32(static_cast<uint32_t>(limbs[i]));
    // Upper halves of the lower limbs are written even when zero, since a digit's position gives
    // its weight. Only the top limb's zero half is dropped, in step with the count above.
    if (i + 1 < limbs.size() || top_high_half) w.u32(static_cast<uint32_t>(limbs[i] >> 32));
  }
}

void write_bigint(ByteWriter& w, const runtime::BigIntValue& value) {
  // Going through int8_t turns -1 into the byte 0xFF, which the reader's `i8` gives back as -1.
  w.u8(static_cast<uint8_t>(static_cast<int8_t>(value.sign())));
  write_biguint_digits(w, value.magnitude());
}

bool read_bigint(ByteReader& r, Value& out) {
  int8_t sign = 0;
  if (!r.i8(sign)) return false;
  if (sign < -1 || sign > 1) return r.fail(bigint_sign_error(sign));
  uint64_t count = 0;
  if (!r.u64(count)) return false;
  std::vector<uint64_t> limbs;
  // The count comes from the bytes, so it passes through `list_reservation` before any memory is
  // reserved. Half the count plus one covers an odd count: 3 digits need 2 limbs, and 3 / 2 + 1 =
  // 2.
  limbs.reserve(r.list_reservation(count / 2 + 1, sizeof(uint64_t)));
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t digit = 0;
    if (!r.u32(digit)) return false;
    // Even digits open a new limb and odd ones fill its upper half, so digits 2, 1 become
    // 0x100000002. Digit 0 always opens a limb, so `back()` is valid for every odd digit.
    if (i % 2 == 0) {
      limbs.push_back(digit);
    } else {
      limbs.back() |= static_cast<uint64_t>(digit) << 32;
    }
  }
  // The value's constructor strips top zero limbs and makes a zero magnitude sign 0.
  if (sign == 0) limbs.clear();
  out = Value::bigint(sign, std::move(limbs));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Builtin identities
// ---------------------------------------------------------------------------------------------

void write_builtin_function(ByteWriter& w, const Value& builtin) {
  const BuiltinFunctionId id = builtin.builtin_id();
  w.u32(static_cast<uint32_t>(id));
  // The key is present only for ids that carry a promise. The reader asks the same predicate; if
  // the two disagreed, every later field would be read from the wrong place.
  if (runtime::builtin_carries_promise(id)) write_record(w, builtin.builtin_promise());
}

bool read_builtin_function(ByteReader& r, Value& out) {
  uint32_t index = 0;
  // The index is bounded before the cast, so `id` is a known builtin.
  if (!r.variant_index(runtime::kBuiltinFunctionIdCount, index)) return false;
  const auto id = static_cast<BuiltinFunctionId>(index);
  // Keeps its default for builtins that carry no promise.
  runtime::PromiseKey promise;
  if (runtime::builtin_carries_promise(id) && !read_record(r, promise)) return false;
  out = Value::builtin(id, promise);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Value
// ---------------------------------------------------------------------------------------------

void Codec<Value>::write(ByteWriter& w, const Value& value) {
  // The enum's numeric value is the wire tag, so reordering ValueTag changes the format.
  w.u32(static_cast<uint32_t>(value.tag()));
  switch (value.tag()) {
    case ValueTag::Undefined:
    case ValueTag::Null:
      return;
    case ValueTag::Bool:
      return w.boolean(value.as_bool());
    case ValueTag::Number:
      return w.f64(value.as_number());
    case ValueTag::String:
    // Both have a plain text payload; only the tag tells them apart.
    case ValueTag::HostFunction:
      return w.text(value.text());
    case ValueTag::Object:
      return write_record(w, value.as_object());
    case ValueTag::Array:
      return write_record(w, value.as_array());
    case ValueTag::Map:
      return write_record(w, value.as_map());
    case ValueTag::Set:
      return write_record(w, value.as_set());
    case ValueTag::Iterator:
      return write_record(w, value.as_iterator());
    case ValueTag::Closure:
      return write_record(w, value.as_closure());
    case ValueTag::Promise:
      return write_record(w, value.as_promise());
    case ValueTag::BuiltinFunction:
      return write_builtin_function(w, value);
    case ValueTag::BigInt:
      return write_bigint(w, value.as_bigint());
  }
}

namespace {

// The key type and the factory are template arguments, so the seven reference tags share one body.
// It only decodes: whether the key is live is checked later, by the validation of the whole
// runtime.
template <class Key, Value (*make)(Key)>
bool read_key_value(ByteReader& r, Value& out) {
  Key key;
  if (!read_record(r, key)) return false;
  out = make(key);
  return true;
}

}  // namespace

bool Codec<Value>::read(ByteReader& r, Value& out) {
  uint32_t index = 0;
  if (!r.variant_index(kValueVariantCount, index)) return false;
  switch (static_cast<ValueTag>(index)) {
    case ValueTag::Undefined:
      out = Value::undefined();
      return true;
    case ValueTag::Null:
      out = Value::null();
      return true;
    case ValueTag::Bool: {
      bool b = false;
      if (!r.boolean(b)) return false;
      out = Value::boolean(b);
      return true;
    }
    case ValueTag::Number: {
      double d = 0;
      if (!r.f64(d)) return false;
      out = Value::number(d);
      return true;
    }
    case ValueTag::String:
    case ValueTag::HostFunction: {
      std::string text;
      if (!r.text(text)) return false;
      out = index == static_cast<uint32_t>(ValueTag::String)
                ? Value::string(std::move(text))
                : Value::host_function(std::move(text));
      return true;
    }
    case ValueTag::Object:
      return read_key_value<runtime::ObjectKey, Value::object>(r, out);
    case ValueTag::Array:
      return read_key_value<runtime::ArrayKey, Value::array>(r, out);
    case ValueTag::Map:
      return read_key_value<runtime::MapKey, Value::map>(r, out);
    case ValueTag::Set:
      return read_key_value<runtime::SetKey, Value::set>(r, out);
    case ValueTag::Iterator:
      return read_key_value<runtime::IteratorKey, Value::iterator>(r, out);
    case ValueTag::Closure:
      return read_key_value<runtime::ClosureKey, Value::closure>(r, out);
    case ValueTag::Promise:
      return read_key_value<runtime::PromiseKey, Value::promise>(r, out);
    case ValueTag::BuiltinFunction:
      return read_builtin_function(r, out);
    case ValueTag::BigInt:
      return read_bigint(r, out);
  }
  // Each case above returns, so this is reached only by an index without a case.
  return false;
}

void Codec<runtime::MaybeValue>::write(ByteWriter& w, const runtime::MaybeValue& value) {
  // A present undefined stays distinct from an absent value: the first is a byte 1 and a tag, the
  // second a single byte 0.
  w.u8(value.has_value() ? 1 : 0);
  if (value.has_value()) Codec<Value>::write(w, *value);
}

bool Codec<runtime::MaybeValue>::read(ByteReader& r, runtime::MaybeValue& out) {
  bool present = false;
  if (!r.option_tag(present)) return false;
  if (!present) {
    // `out` may already hold a value, so absence has to clear it.
    out.reset();
    return true;
  }
  // Decoded into a local first, so a failure partway leaves `out` unchanged.
  Value value;
  if (!Codec<Value>::read(r, value)) return false;
  out = runtime::MaybeValue(std::move(value));
  return true;
}

}  // namespace quindle::snapshot
