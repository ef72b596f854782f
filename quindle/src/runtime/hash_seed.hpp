// Per-thread hash seeds for the runtime's maps, and the seeded text hash.
#pragma once

#include <cstdint>
#include <string_view>

namespace quindle::runtime {

/// The seed for a new map: each thread draws a pair of 64-bit seeds from the
/// system's random source once; every map made on the thread takes the pair
/// and then increments its first word.
std::uint64_t next_map_seed();

/// The seed of the Map and Set lookup indexes: drawn once per process from the system's random
/// source, so that a script cannot choose keys that all land in one bucket. Lookups and
/// iteration order never depend on it.
std::uint64_t process_hash_seed();

/// Seeded hash of a text.
std::size_t hash_text(std::string_view text, std::uint64_t seed);

}  // namespace quindle::runtime
