// Security-like keychain functions over the layer's own keychain files, in
// place of the platform's Security framework.
//
// A keychain is a file in the format of keychain_file.hpp, named by path. The
// default keychain is the file named by the environment variable
// NOLLANE_DEFAULT_KEYCHAIN (read at each call); the default search list holds
// it alone. Lock state: a file says whether its keychain starts locked; an
// unlock lasts for the rest of the process. The layer has no dialog: wherever
// the platform would ask the user, it answers as a user who cancelled.
#pragma once

#include <cstdint>

#include "platform/core_foundation.hpp"

namespace nollane::platform {

using OSStatus = int32_t;
using SecKeychainRef = CFObject*;
using SecKeychainStatus = uint32_t;

// Every status the layer produces, with its number.
#define NOLLANE_SECURITY_STATUSES(X)     \
  X(errSecSuccess, 0)                    \
  X(errSecUnimplemented, -4)             \
  X(errSecIO, -36)                       \
  X(errSecParam, -50)                    \
  X(errSecAllocate, -108)                \
  X(errSecUserCanceled, -128)            \
  X(errSecInternalComponent, -2070)      \
  X(errSecAuthFailed, -25293)            \
  X(errSecNoSuchKeychain, -25294)        \
  X(errSecInvalidKeychain, -25295)       \
  X(errSecItemNotFound, -25300)          \
  X(errSecNoDefaultKeychain, -25307)     \
  X(errSecInteractionNotAllowed, -25308) \
  X(errSecDecode, -26275)

#define NOLLANE_STATUS_CONSTANT(name, value) inline constexpr OSStatus name = value;
NOLLANE_SECURITY_STATUSES(NOLLANE_STATUS_CONSTANT)
#undef NOLLANE_STATUS_CONSTANT

/// Bits of SecKeychainGetStatus.
inline constexpr SecKeychainStatus kSecUnlockStateStatus = 1;
inline constexpr SecKeychainStatus kSecReadPermStatus = 2;
inline constexpr SecKeychainStatus kSecWritePermStatus = 4;

/// The environment variable naming the default keychain file.
inline constexpr const char* kDefaultKeychainVariable = "NOLLANE_DEFAULT_KEYCHAIN";

// Query keys and values of SecItemCopyMatching (immortal strings).
extern const CFStringRef kSecClass;
extern const CFStringRef kSecClassGenericPassword;
extern const CFStringRef kSecAttrService;
extern const CFStringRef kSecAttrAccount;
extern const CFStringRef kSecReturnData;
extern const CFStringRef kSecMatchLimit;
extern const CFStringRef kSecMatchLimitOne;
extern const CFStringRef kSecMatchSearchList;
extern const CFStringRef kSecUseAuthenticationUI;
extern const CFStringRef kSecUseAuthenticationUIAllow;
extern const CFStringRef kSecUseAuthenticationUIFail;

/// Reads and checks the keychain file at a path: errSecNoSuchKeychain when it
/// does not exist, errSecInvalidKeychain when it is not a keychain file.
OSStatus SecKeychainOpen(const char* path, SecKeychainRef* keychain) noexcept;
/// Opens the default keychain; errSecNoDefaultKeychain when none is named.
OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain) noexcept;
OSStatus SecKeychainGetStatus(SecKeychainRef keychain, SecKeychainStatus* status) noexcept;
/// With use_password, tries the given password; without, would ask the user.
/// The layer keeps no password material: a keychain file says only whether
/// its password is empty, so only the empty password can unlock a keychain.
OSStatus SecKeychainUnlock(SecKeychainRef keychain, uint32_t password_length, const void* password,
                           Boolean use_password) noexcept;
/// The process-wide setting that allows asking the user (initially allowed).
OSStatus SecKeychainGetUserInteractionAllowed(Boolean* state) noexcept;
OSStatus SecKeychainSetUserInteractionAllowed(Boolean state) noexcept;
/// Finds one generic password. The query must name kSecClass (generic
/// passwords only); kSecAttrService and kSecAttrAccount narrow the match;
/// kSecReturnData true returns the password as data; kSecMatchLimit accepts
/// kSecMatchLimitOne; kSecMatchSearchList is an array of keychains (default:
/// the default search list); kSecUseAuthenticationUI says whether a locked
/// keychain may be unlocked by asking the user. Unknown keys: errSecParam.
OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) noexcept;

/// For tests: the interaction setting read past the fault switch, and the
/// calls of SecKeychainSetUserInteractionAllowed so far.
bool user_interaction_allowed() noexcept;
unsigned long user_interaction_changes() noexcept;

}  // namespace nollane::platform
