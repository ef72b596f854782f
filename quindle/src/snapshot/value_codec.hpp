// Wire forms of engine values, heap keys, builtin identities and BigInts, shared by every record
// of program and snapshot bytes that holds a value.
//
// Reading normalises what it reads: a heap key with the null index (4294967295) gets version 1,
// any other key an odd version (version OR 1); a BigInt's magnitude loses its top zero words and a
// zero magnitude or a zero sign reads as the BigInt zero, so no signed zero can come back. Whether
// a key names a live record is not checked here (restore validation does that).
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/heap_key.hpp"
#include "runtime/value.hpp"
#include "snapshot/record_codec.hpp"

namespace quindle::snapshot {

/// The null heap index on the wire: a key that names no record.
inline constexpr uint32_t kNullKeyIndex = 0xFFFFFFFFu;

/// Number of `Value` variants on the wire.
inline constexpr uint32_t kValueVariantCount = 15;

/// "invalid value: integer `{sign}`, expected a sign of -1, 0, or 1".
std::string bigint_sign_error(int sign);

/// A heap key: `idx` u32 then `version` u32, normalised on reading.
template <class Tag>
struct Codec<runtime::HeapKey<Tag>> {
  static void write(ByteWriter& w, const runtime::HeapKey<Tag>& key) {
    w.u32(key.idx);
    w.u32(key.version);
  }
  static bool read(ByteReader& r, runtime::HeapKey<Tag>& key) {
    if (!r.u32(key.idx) || !r.u32(key.version)) return false;
    key.version = key.idx == kNullKeyIndex ? 1 : (key.version | 1u);
    return true;
  }
};

/// A key field that memory holds absent as version 0 and the wire holds as an optional key.
template <class Key>
struct OptionalKeyRef {
  Key& key;
};
template <class Key>
OptionalKeyRef<Key> optional_key(Key& key) {
  return {key};
}

template <class Key>
struct Codec<OptionalKeyRef<Key>> {
  static void write(ByteWriter& w, const OptionalKeyRef<Key>& ref) {
    w.u8(ref.key.present() ? 1 : 0);
    if (ref.key.present()) write_record(w, ref.key);
  }
  static bool read(ByteReader& r, OptionalKeyRef<Key>& ref) {
    bool present = false;
    if (!r.option_tag(present)) return false;
    if (!present) return true;
    return read_record(r, ref.key);
  }
};

/// One engine value: u32 variant index, then its payload.
template <>
struct Codec<runtime::Value> {
  static void write(ByteWriter& w, const runtime::Value& value);
  static bool read(ByteReader& r, runtime::Value& out);
};

/// An empty slot (hole, deleted entry, absent result) is an absent optional value.
template <>
struct Codec<runtime::MaybeValue> {
  static void write(ByteWriter& w, const runtime::MaybeValue& value);
  static bool read(ByteReader& r, runtime::MaybeValue& out);
};

/// A BigInt: sign byte (-1, 0, 1), then the magnitude as a u64 count of u32 words, least
/// significant first, the fewest words that hold it.
void write_bigint(ByteWriter& w, const runtime::BigIntValue& value);
/// Reads a BigInt as a `Value`, normalised.
bool read_bigint(ByteReader& r, runtime::Value& out);
/// The magnitude part: `limbs` are 64-bit, least significant first, without top zero limbs.
void write_biguint_digits(ByteWriter& w, const std::vector<uint64_t>& limbs);

/// A builtin identity: its u32 number, then the promise key for the two settling identities.
void write_builtin_function(ByteWriter& w, const runtime::Value& builtin);
bool read_builtin_function(ByteReader& r, runtime::Value& out);

}  // namespace quindle::snapshot
