// Fault switch of the keychain layer: lets tests make one chosen step fail, so
// that every failure branch of the addon can be reached without a broken
// machine. Nothing in the addon arms a fault; only the test build's hooks do.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

namespace nollane::platform {

// Each fault: its name (as tests spell it) and what happens when it fires.
#define NOLLANE_PLATFORM_FAULTS(X)                                                             \
  X(string_create)           /* CFStringCreateWithCString returns null */                      \
  X(dictionary_create)       /* CFDictionaryCreateMutable returns null */                      \
  X(array_create)            /* CFArrayCreate returns null */                                  \
  X(keychain_missing)        /* SecKeychainOpen/CopyDefault succeed without a keychain */      \
  X(keychain_error_with_ref) /* SecKeychainOpen/CopyDefault fail yet hand out a keychain */    \
  X(status_read)             /* SecKeychainGetStatus fails */                                  \
  X(interaction_read)        /* SecKeychainGetUserInteractionAllowed fails */                  \
  X(result_not_data)         /* SecItemCopyMatching finds the item but returns a dictionary */ \
  X(data_without_bytes)      /* the returned data has its length but no byte pointer */        \
  X(match_error_with_result) /* SecItemCopyMatching fails yet hands out a result */

enum class Fault {
#define NOLLANE_FAULT_ENUM(name) name,
  NOLLANE_PLATFORM_FAULTS(NOLLANE_FAULT_ENUM)
#undef NOLLANE_FAULT_ENUM
      count
};

/// One armed failure: fires at the nth use after arming (1 = the next), once.
class FaultCountdown {
 public:
  void arm(unsigned nth) noexcept { left_.store(nth); }
  [[nodiscard]] bool fires() noexcept {
    unsigned left = left_.load();
    while (left != 0) {
      if (left_.compare_exchange_weak(left, left - 1)) return left == 1;
    }
    return false;
  }
  bool armed() const noexcept { return left_.load() != 0; }

 private:
  std::atomic<unsigned> left_{0};  // 0 = disarmed
};

/// Arms a fault to fire at its nth next use (1 = the next one), once.
void arm_fault(Fault fault, unsigned nth) noexcept;
/// Disarms every fault.
void clear_faults() noexcept;
/// How many faults are armed and have not fired yet.
unsigned armed_faults() noexcept;
/// Called at the point of use: true when the armed fault fires now.
[[nodiscard]] bool fault_fires(Fault fault) noexcept;
/// The fault of a name, as listed above.
std::optional<Fault> fault_named(std::string_view name) noexcept;

}  // namespace nollane::platform
