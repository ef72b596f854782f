// Fault switch of the keychain layer: one countdown per fault.
#include "platform/faults.hpp"

#include <array>
#include <cstddef>

namespace nollane::platform {
namespace {

// Keeps one atomic countdown per fault, indexed by the enum value. Names and enum values are
// generated from the same list, so index i always names fault i. Tests arm a countdown, and
// fault_fires lowers it at each use until the step from 1 to 0 reports the failure.
constexpr std::array<std::string_view, static_cast<size_t>(Fault::count)> kFaultNames = {
#define NOLLANE_FAULT_NAME(name) #name,
    NOLLANE_PLATFORM_FAULTS(NOLLANE_FAULT_NAME)
#undef NOLLANE_FAULT_NAME
};

std::array<FaultCountdown, static_cast<size_t>(Fault::count)> countdowns{};

}  // namespace

void arm_fault(Fault fault, unsigned nth) noexcept {
  countdowns[static_cast<size_t>(fault)].arm(nth);
}

void clear_faults() noexcept {
  // Storing 0 disarms, since a countdown at 0 never fires.
  for (FaultCountdown& countdown : countdowns) countdown.arm(0);
}

unsigned armed_faults() noexcept {
  unsigned armed = 0;
  for (const FaultCountdown& countdown : countdowns) armed += countdown.armed() ? 1 : 0;
  return armed;
}

bool fault_fires(Fault fault) noexcept { return countdowns[static_cast<size_t>(fault)].fires(); }

std::optional<Fault> fault_named(std::string_view name) noexcept {
  for (size_t i = 0; i < kFaultNames.size(); ++i) {
    if (kFaultNames[i] == name) return static_cast<Fault>(i);
  }
  return std::nullopt;
}

}  // namespace nollane::platform
