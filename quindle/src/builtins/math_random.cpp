// Math.random: a per-thread generator seeded from the operating system's random source and
// reseeded after a fixed amount of output. It is not part of any run's state, so a resumed run
// draws fresh numbers.
#include <sys/random.h>

#include <cstdint>
#include <cstring>

#include "builtins/families.hpp"

namespace quindle::builtins {
namespace {

/// xoshiro256** over a seed from getrandom(2); reseeded every 2^20 draws.
class ThreadGenerator {
 public:
  std::uint64_t next() {
    if (remaining_ == 0) reseed();
    --remaining_;
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  void reseed() {
    unsigned char bytes[sizeof state_];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
      const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
      if (got > 0) filled += static_cast<std::size_t>(got);
    }
    std::memcpy(state_, bytes, sizeof state_);
    if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;
    remaining_ = std::uint64_t{1} << 20;
  }

  std::uint64_t state_[4] = {};
  std::uint64_t remaining_ = 0;
};

}  // namespace

double math_random() {
  thread_local ThreadGenerator generator;
  return static_cast<double>(generator.next() >> 11) * 0x1.0p-53;
}

}  // namespace quindle::builtins
