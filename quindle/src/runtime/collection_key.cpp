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
// Puts version in the high half and idx in the low half: version 3 with idx 5 gives
// 0x0000000300000005. Equal idx with different versions stays distinct. Widening comes first
// because a 32-bit value cannot be shifted by 32.
std::uint64_t key_bits(std::uint32_t idx, std::uint32_t version) {
  return (std::uint64_t{version} << 32) | idx;
}
// Carries high bits down into the low ones, which matter because the index takes a key's home from
// hash & mask.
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

// Fields a tag does not use keep their defaults, so keys can be compared field by field.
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
        // A flag instead of the bit pattern makes every NaN the same key, and keeps it apart from
        // zero, whose bits also stay at the default.
        key.nan = true;
      } else if (d != 0.0) {
        // Reached only by nonzero numbers, such as 1.0 with 0x3FF0000000000000. Both 0.0 and -0.0
        // skip it and so share one key.
        std::memcpy(&key.bits, &d, sizeof d);
      }
      break;
    }
    case ValueTag::String:
    case ValueTag::HostFunction:
      key.text = std::string(value.text());
      break;
    case ValueTag::Object:
    case ValueTag::Array:
    case ValueTag::Map:
    case ValueTag::Set:
    case ValueTag::Iterator:
    case ValueTag::Closure:
    case ValueTag::Promise:
      // Dereferencing needs these case labels to match those in record_key_bits; change the two
      // lists together.
      key.bits = *record_key_bits(value);
      break;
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

// Must return what CollectionKeyHash gives for collection_key_of(value), or lookups by value would
// miss stored keys. Text and records get there without building a key.
std::uint64_t value_hash_of_other(const Value& value) {
  if (value.has_text()) {
    // The fields' part of a text key's hash, the same for every key of its tag; the sign term
    // comes last.
    static const std::uint64_t string_fields = hash_of_fields(ValueTag::String, 0, 0, false) ^ 1;
    static const std::uint64_t host_fields =
        hash_of_fields(ValueTag::HostFunction, 0, 0, false) ^ 1;
    std::uint64_t h = value.is_string() ? string_fields : host_fields;
    const std::string_view text = value.text();
    // Empty text adds no mixing step, exactly as in CollectionKeyHash.
    if (!text.empty()) h = mix(h ^ hash_text(text, index_seed()));
    // Puts back the sign term, 0 + 1, that was cancelled in the cached part so that the text could
    // be mixed in before it.
    return h ^ 1;
  }
  if (const auto bits = record_key_bits(value)) return hash_of_fields(value.tag(), *bits, 0, false);
  return CollectionKeyHash{}(collection_key_of(value));
}

bool key_matches_other(const CollectionKey& key, const Value& value) {
  // The text and record shortcuts compare no tags: a String and a HostFunction with equal text
  // would match, so callers must have compared tags already.
  if (value.has_text()) return key.text == value.text();
  if (const auto bits = record_key_bits(value)) return key.bits == *bits;
  return key == collection_key_of(value);
}

bool values_match_other(const Value& stored, const Value& probe) {
  if (probe.has_text()) {
    // The same string object is equal without comparing characters.
    return &stored.as_engine_string() == &probe.as_engine_string() ||
           stored.text() == probe.text();
  }
  // Also relies on equal tags, since stored is dereferenced as a record without a check.
  if (const auto bits = record_key_bits(probe)) return *record_key_bits(stored) == *bits;
  return collection_key_of(stored) == collection_key_of(probe);
}

std::uint64_t bigint_key_bytes(const Value& value) {
  return collection_key_bytes(collection_key_of(value));
}

}  // namespace collection_key_detail

std::size_t CollectionKeyHash::operator()(const CollectionKey& key) const noexcept {
  const std::uint64_t seed = collection_key_detail::index_seed();
  std::uint64_t h =
      mix(seed ^ mix(static_cast<std::uint64_t>(key.tag) * 0x9E3779B97F4A7C15ull ^ key.bits ^
                     (std::uint64_t{key.builtin} << 56) ^ (key.nan ? 0x5555 : 0)));
  if (!key.text.empty()) h = mix(h ^ hash_text(key.text, seed));
  // Limbs are mixed one after another, so their order affects the hash.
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

// The caller guarantees absence; nothing here looks for a duplicate. A full index throws before
// anything changes.
void CollectionIndex::insert_absent(std::uint64_t hash, std::uint64_t position) {
  if (position > kMaxPosition || count_ >= kMaxCount) {
    throw std::length_error("collection index is full");
  }
  // Keeps at least half the slots free, which ends every probe loop. With 16 slots the ninth key
  // asks for 18 and doubles the table to 32.
  if ((count_ + 1) * 2 > slots_.size()) grow_to(slots_.size() < 16 ? 16 : slots_.size() * 2);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  // Storing position + 1 keeps position 0 distinct from a free slot, which is 0.
  slots_[i] = tag_of(hash) | (position + 1);
  count_ += 1;
}

void CollectionIndex::move(std::uint64_t hash, std::uint64_t from, std::uint64_t position) {
  if (position > kMaxPosition) throw std::length_error("collection index is full");
  const std::size_t i = slot_of(hash, from);
  if (i == kNone) return;
  // Only the position changes; the hash tag stays, so the slot remains on its probe path.
  slots_[i] = (slots_[i] & ~kPositionMask) | (position + 1);
}

bool CollectionIndex::erase(std::uint64_t hash, std::uint64_t position) {
  const std::size_t found = slot_of(hash, position);
  if (found == kNone) return false;
  const std::size_t mask = slots_.size() - 1;
  // Free the key's slot, then shift back every later slot of the probe run whose home lies at
  // or before the freed one (cyclically), so that every remaining key stays reachable.
  std::size_t hole = found;
  for (std::size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = home_of(slots_[j], mask);
    // With 16 slots, hole 14 and j 1, a home of 15 stays, but a home of 13 moves back, since its
    // probe would stop at the hole.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = 0;
  count_ -= 1;
  return true;
}

void CollectionIndex::clear() {
  // Swapping with an empty vector releases the memory, which clear() on the vector need not do.
  std::vector<std::uint64_t>().swap(slots_);
  count_ = 0;
}

void CollectionIndex::reserve(std::size_t count) {
  std::size_t slot_count = slots_.size() < 16 ? 16 : slots_.size();
  while (slot_count < count * 2) slot_count *= 2;
  if (slot_count > slots_.size()) grow_to(slot_count);
}

std::size_t CollectionIndex::slot_of(std::uint64_t hash, std::uint64_t position) const {
  // Also covers a table without slots, where the mask would wrap around.
  if (count_ == 0) return kNone;
  const std::size_t mask = slots_.size() - 1;
  // Tag and position together identify the entry, so no key is compared.
  const std::uint64_t wanted = tag_of(hash) | (position + 1);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return kNone;
    if (slot == wanted) return i;
  }
}

void CollectionIndex::grow_to(std::size_t slot_count) {
  std::vector<std::uint64_t> slots(slot_count, 0);
  const std::size_t mask = slot_count - 1;
  for (const std::uint64_t slot : slots_) {
    if (slot == 0) continue;
    // Homes come from the stored slots, so growing needs no key or full hash.
    std::size_t i = home_of(slot, mask);
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
  slots_ = std::move(slots);
}

}  // namespace quindle::runtime
