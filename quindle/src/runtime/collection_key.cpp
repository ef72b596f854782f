// Collection keys of values and their hash.
#include "runtime/collection_key.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "runtime/hash_seed.hpp"

namespace quindle::runtime {

namespace {
std::uint64_t key_bits(std::uint32_t idx, std::uint32_t version) {
  return (std::uint64_t{version} << 32) | idx;
}
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}
}  // namespace

CollectionKey collection_key_of(const Value& value) {
  CollectionKey key;
  key.tag = value.tag();
  switch (value.tag()) {
    case ValueTag::Undefined:
    case ValueTag::Null:
      break;
    case ValueTag::Bool:
      key.bits = value.as_bool() ? 1 : 0;
      break;
    case ValueTag::Number: {
      double d = value.as_number();
      if (std::isnan(d)) {
        key.nan = true;
      } else if (d != 0.0) {
        std::memcpy(&key.bits, &d, sizeof d);
      }
      break;
    }
    case ValueTag::String:
    case ValueTag::HostFunction:
      key.text = std::string(value.text());
      break;
    case ValueTag::Object: {
      auto k = value.as_object();
      key.bits = key_bits(k.idx, k.version);
      break;
    }
    case ValueTag::Array:
    case ValueTag::Map:
    case ValueTag::Set:
    case ValueTag::Iterator:
    case ValueTag::Closure:
    case ValueTag::Promise: {
      // All heap variants share one payload layout.
      auto k = value.as_object();
      key.bits = key_bits(k.idx, k.version);
      break;
    }
    case ValueTag::BuiltinFunction: {
      key.builtin = static_cast<std::uint8_t>(value.builtin_id());
      auto p = value.builtin_promise();
      key.bits = builtin_carries_promise(value.builtin_id()) ? key_bits(p.idx, p.version) : 0;
      break;
    }
    case ValueTag::BigInt:
      key.bigint_sign = value.as_bigint().sign();
      key.bigint_magnitude = value.as_bigint().magnitude();
      break;
  }
  return key;
}

std::size_t CollectionKeyHash::operator()(const CollectionKey& key) const noexcept {
  // Seeded per process: the bucket of a key cannot be foreseen by the script that chooses it.
  static const std::uint64_t seed = process_hash_seed();
  std::uint64_t h =
      mix(seed ^ mix(static_cast<std::uint64_t>(key.tag) * 0x9E3779B97F4A7C15ull ^ key.bits ^
                     (std::uint64_t{key.builtin} << 56) ^ (key.nan ? 0x5555 : 0)));
  if (!key.text.empty()) h = mix(h ^ hash_text(key.text, seed));
  for (std::uint64_t limb : key.bigint_magnitude) h = mix(h ^ limb);
  return static_cast<std::size_t>(h ^ static_cast<std::uint64_t>(key.bigint_sign + 1));
}

std::uint64_t collection_key_bytes(const CollectionKey& key) {
  switch (key.tag) {
    case ValueTag::String:
    case ValueTag::HostFunction:
      return key.text.size();
    case ValueTag::BigInt:
      return BigIntValue(key.bigint_sign, key.bigint_magnitude).twos_complement_byte_length();
    default:
      return 0;
  }
}

}  // namespace quindle::runtime
