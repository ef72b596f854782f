// Map and Set storage: the index threshold and the rebuild of counters and
// the lookup index from the entry list alone.
#pragma once

#include <cstdint>

#include "base/env_switches.hpp"
#include "runtime/heap_records.hpp"

namespace quindle::runtime {

/// The index threshold of a record of `size` live keys, `string_keys` of them texts (String or
/// HostFunction): 8 when the string-heavy switch is on and every live key is a text, else 32.
inline std::uint64_t collection_index_threshold_for(std::uint64_t size,
                                                    std::uint64_t string_keys) {
  // The switch is read first, whatever the keys: the process reads it at the first threshold.
  const bool string_heavy = base::string_heavy_collection_lookup_enabled();
  return string_heavy && size > 0 && string_keys == size ? 8 : 32;
}
/// The same for a record's live keys.
inline std::uint64_t collection_index_threshold(const MapObject& map) {
  return collection_index_threshold_for(map.size, map.string_key_count);
}
inline std::uint64_t collection_index_threshold(const SetObject& set) {
  return collection_index_threshold_for(set.size, set.string_key_count);
}
/// Recounts size and string keys, and fills the index (or empties it below
/// the threshold), with index_bytes recomputed. Deleted markers are skipped.
void rebuild_map_index(MapObject& map);
void rebuild_set_index(SetObject& set);

}  // namespace quindle::runtime
