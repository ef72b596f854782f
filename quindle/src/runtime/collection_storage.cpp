// Map and Set index threshold and rebuild.
#include "runtime/collection_storage.hpp"

namespace quindle::runtime {

namespace {

// Recomputes a record's counters and lookup index from its entry list in two passes. The first
// counts live keys and texts, since the threshold needs both totals; the second, run only once the
// threshold is reached, indexes the keys.
template <class Record, class KeyOf>
void rebuild(Record& record, KeyOf key_of) {
  record.index.clear();
  record.size = 0;
  record.string_key_count = 0;
  for (const auto& entry : record.entries) {
    const MaybeValue& key = key_of(entry);
    if (!key.has_value()) continue;
    record.size += 1;
    if (key->has_text()) record.string_key_count += 1;
  }
  record.index_bytes = 0;
  // With the string-heavy switch on, 8 texts reach their threshold of 8, while 7 texts and a
  // number need 32 and leave with an empty index.
  if (record.size < collection_index_threshold_for(record.size, record.string_key_count)) return;
  record.index.reserve(record.size);
  // Positions count deleted entries too: after one deleted entry, the first live key is entered at
  // 1.
  for (std::uint64_t position = 0; position < record.entries.size(); ++position) {
    const MaybeValue& key = key_of(record.entries[position]);
    if (!key.has_value()) continue;
    const std::uint64_t hash = collection_value_hash(*key);
    // A key equal to an earlier one (never left by the operations) takes the earlier's entry.
    const std::uint64_t earlier = record.index.find(hash, [&](std::uint64_t p) {
      return collection_values_match(*key_of(record.entries[p]), *key);
    });
    if (earlier != CollectionIndex::kNone) {
      // The key's bytes were already added at its earlier position.
      record.index.move(hash, earlier, position);
      continue;
    }
    record.index.insert_absent(hash, position);
    record.index_bytes += 40 + collection_value_key_bytes(*key);
  }
}

}  // namespace

void rebuild_map_index(MapObject& map) {
  rebuild(map, [](const MapEntry& entry) -> const MaybeValue& { return entry.key; });
}
void rebuild_set_index(SetObject& set) {
  rebuild(set, [](const MaybeValue& entry) -> const MaybeValue& { return entry; });
}

}  // namespace quindle::runtime
