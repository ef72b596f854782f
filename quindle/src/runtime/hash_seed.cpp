// Per-thread and per-process hash seeds and the seeded text hash.
#include "runtime/hash_seed.hpp"

#include <functional>
#include <random>

namespace quindle::runtime {

namespace {
// Draws hash seeds from the system's random device and hashes text with the seed its caller
// passes. New maps draw on a pair held per thread, so no lock is needed, while the process-wide
// seed is fixed at first use.
struct SeedPair {
  std::uint64_t first;
  std::uint64_t second;
};

SeedPair& thread_seeds() {
  thread_local SeedPair pair = [] {
    std::random_device device;
    auto draw = [&] { return (std::uint64_t{device()} << 32) ^ device(); };
    return SeedPair{draw(), draw()};
  }();
  return pair;
}
}  // namespace

std::uint64_t next_map_seed() {
  SeedPair& pair = thread_seeds();
  const std::uint64_t seed = pair.first ^ (pair.second * 0x9E3779B97F4A7C15ull);
  // The second word stays fixed, so stepping the first gives successive maps of a thread different
  // seeds.
  pair.first += 1;
  return seed;
}

std::uint64_t process_hash_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

std::size_t hash_text(std::string_view text, std::uint64_t seed) {
  return std::_Hash_bytes(text.data(), text.size(), static_cast<std::size_t>(seed));
}

}  // namespace quindle::runtime
