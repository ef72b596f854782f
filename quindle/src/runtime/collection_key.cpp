// Collection keys of values and their hash.
#include "runtime/collection_key.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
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
// The key bits of a value that names a heap record (every record variant shares one payload
// layout), or nothing for any other value.
std::optional<std::uint64_t> record_key_bits(const Value& value) {
  switch (value.tag()) {
    case ValueTag::Object:
    case ValueTag::Array:
    case ValueTag::Map:
    case ValueTag::Set:
    case ValueTag::Iterator:
    case ValueTag::Closure:
    case ValueTag::Promise: {
      auto k = value.as_object();
      return key_bits(k.idx, k.version);
    }
    default:
      return std::nullopt;
  }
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

namespace collection_key_detail {

std::uint64_t value_hash_of_other(const Value& value) {
  if (value.has_text()) {
    std::uint64_t h = hash_of_fields(value.tag(), 0, 0, false) ^ 1;  // the sign term comes last
    const std::string_view text = value.text();
    if (!text.empty()) h = mix(h ^ hash_text(text, index_seed()));
    return h ^ 1;
  }
  if (const auto bits = record_key_bits(value)) return hash_of_fields(value.tag(), *bits, 0, false);
  return CollectionKeyHash{}(collection_key_of(value));
}

bool key_matches_other(const CollectionKey& key, const Value& value) {
  if (value.has_text()) return key.text == value.text();
  if (const auto bits = record_key_bits(value)) return key.bits == *bits;
  return key == collection_key_of(value);
}

}  // namespace collection_key_detail

std::size_t CollectionKeyHash::operator()(const CollectionKey& key) const noexcept {
  const std::uint64_t seed = collection_key_detail::index_seed();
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

// ---- The lookup index ----

namespace quindle::runtime {

const std::uint64_t& CollectionIndex::at(const CollectionKey& key) const {
  const_iterator found = find(key);
  if (found == end()) throw std::out_of_range("collection index has no such key");
  return found->second;
}

void CollectionIndex::insert_or_assign(CollectionKey key, std::uint64_t position) {
  if (!entries_.empty()) {
    const std::size_t place =
        place_of(CollectionKeyHash{}(key), [&](const CollectionKey& k) { return k == key; });
    if (place != kNone) {
      entries_[place].second = position;
      return;
    }
  }
  insert_absent(std::move(key), position);
}

void CollectionIndex::insert_absent(CollectionKey key, std::uint64_t hash,
                                    std::uint64_t position) {
  if ((entries_.size() + 1) * 2 > slots_.size())
    grow_to(slots_.size() < 16 ? 16 : slots_.size() * 2);
  // The lists grow before the table points at them; a failed allocation leaves them in step.
  hashes_.push_back(hash);
  try {
    entries_.emplace_back(std::move(key), position);
  } catch (...) {
    hashes_.pop_back();
    throw;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = tag_of(hash) | static_cast<std::uint64_t>(entries_.size());
}

std::size_t CollectionIndex::erase(const CollectionKey& key) {
  if (entries_.empty()) return 0;
  const std::uint64_t hash = CollectionKeyHash{}(key);
  const std::size_t place = place_of(hash, [&](const CollectionKey& k) { return k == key; });
  if (place == kNone) return 0;
  erase_place(place);
  return 1;
}

std::size_t CollectionIndex::erase_value(const Value& value, std::uint64_t hash) {
  if (entries_.empty()) return 0;
  const std::size_t place =
      place_of(hash, [&](const CollectionKey& k) { return collection_key_matches(k, value); });
  if (place == kNone) return 0;
  erase_place(place);
  return 1;
}

void CollectionIndex::erase_place(std::size_t place) {
  const std::size_t mask = slots_.size() - 1;
  // Free the key's slot, then shift back every later slot of the probe run whose home lies at
  // or before the freed one (cyclically), so that every remaining key stays reachable.
  std::size_t hole = slot_of_place(place);
  for (std::size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = hashes_[static_cast<std::size_t>((slots_[j] & kPlaceMask) - 1)] & mask;
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = 0;
  const std::size_t last = entries_.size() - 1;
  if (place != last) {
    const std::size_t moved = slot_of_place(last);
    slots_[moved] = (slots_[moved] & ~kPlaceMask) | static_cast<std::uint64_t>(place + 1);
    entries_[place] = std::move(entries_[last]);
    hashes_[place] = hashes_[last];
  }
  entries_.pop_back();
  hashes_.pop_back();
}

void CollectionIndex::clear() {
  std::vector<Entry>().swap(entries_);
  std::vector<std::uint64_t>().swap(hashes_);
  std::vector<std::uint64_t>().swap(slots_);
}

void CollectionIndex::reserve(std::size_t count) {
  entries_.reserve(count);
  hashes_.reserve(count);
  std::size_t slot_count = slots_.size() < 16 ? 16 : slots_.size();
  while (slot_count < count * 2) slot_count *= 2;
  if (slot_count > slots_.size()) grow_to(slot_count);
}

std::size_t CollectionIndex::slot_of_place(std::size_t place) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t wanted = static_cast<std::uint64_t>(place + 1);
  std::size_t i = hashes_[place] & mask;
  while ((slots_[i] & kPlaceMask) != wanted) i = (i + 1) & mask;
  return i;
}

void CollectionIndex::grow_to(std::size_t slot_count) {
  std::vector<std::uint64_t> slots(slot_count, 0);
  const std::size_t mask = slot_count - 1;
  for (std::size_t place = 0; place < entries_.size(); ++place) {
    const std::uint64_t hash = hashes_[place];
    std::size_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = tag_of(hash) | static_cast<std::uint64_t>(place + 1);
  }
  slots_ = std::move(slots);
}

}  // namespace quindle::runtime
