// The keychain file format of the layer, and its reader.
//
// All integers little-endian; texts are length-prefixed bytes.
//   magic        8 bytes  "NLKCHN01"
//   flags        u8       bit 0: starts locked; bit 1: has a non-empty password;
//                         other bits must be clear
//   item count   u32
//   each item:   class u8 (1 = generic password)
//                service: u32 length + bytes
//                account: u32 length + bytes
//                password data: u32 length + bytes
// Nothing may follow the last item. Files are at most kMaxKeychainFileBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/security.hpp"

namespace nollane::platform {

/// Bounds every read: a keychain holds a few small secrets, never megabytes.
inline constexpr size_t kMaxKeychainFileBytes = 16u << 20;

struct KeychainItem {
  std::string service;
  std::string account;
  std::vector<uint8_t> data;
};

struct KeychainFile {
  bool starts_locked = false;
  bool has_password = false;
  std::vector<KeychainItem> items;
};

/// Checks and decodes the bytes of a keychain file; errSecInvalidKeychain for
/// anything malformed, errSecAllocate when memory runs out.
[[nodiscard]] OSStatus decode_keychain_file(const uint8_t* bytes, size_t size, KeychainFile& file);

/// Reads a keychain file. `canonical_path` receives the resolved path that
/// names the keychain for its lock state.
[[nodiscard]] OSStatus read_keychain_file(const char* path, std::string& canonical_path,
                                          KeychainFile& file);

}  // namespace nollane::platform
