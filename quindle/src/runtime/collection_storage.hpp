// Map and Set storage: the index threshold and the rebuild of counters and
// the lookup index from the entry list alone.
#pragma once

#include <cstdint>

#include "runtime/heap_records.hpp"

namespace quindle::runtime {

/// 8 when the string-heavy switch is on and every live key is a text
/// (String or HostFunction), else 32.
std::uint64_t collection_index_threshold(const MapObject& map);
std::uint64_t collection_index_threshold(const SetObject& set);
/// The same for a record of `size` live keys, `string_keys` of them texts.
std::uint64_t collection_index_threshold_for(std::uint64_t size, std::uint64_t string_keys);
/// Recounts size and string keys, and fills the index (or empties it below
/// the threshold), with index_bytes recomputed. Deleted markers are skipped.
void rebuild_map_index(MapObject& map);
void rebuild_set_index(SetObject& set);

}  // namespace quindle::runtime
