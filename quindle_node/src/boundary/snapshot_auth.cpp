// Snapshot authentication with libcrypto's SHA-256 and HMAC.
#include "boundary/snapshot_auth.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>

namespace quindle_node::boundary {
namespace {

// Checks a snapshot's bytes against the credentials supplied with them, and provides the hashing
// and base64 helpers this needs. Digests and MACs are compared as lowercase hex text.
// authenticate_snapshot_bytes decodes the key, then ties the id to the bytes, the digest to the
// key and the token to both. The policy functions at the end report absent credentials, turn a
// policy into the credentials form and resolve its limits. The checks return an error text, or
// nullopt when they pass.
constexpr std::string_view kInvalidBase64 = "snapshot_key_base64 must be valid base64";
constexpr std::string_view kEmptyKey = "snapshot_key_base64 must not be empty";
constexpr std::string_view kTampered =
    "raw snapshot restore rejected a tampered or unauthenticated snapshot";
constexpr std::string_view kDigestMismatch =
    "raw snapshot restore rejected a mismatched snapshot key digest";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The high half of each byte comes first, so 0x4D becomes "4d". The letters are lowercase, and
// since comparisons are exact, an uppercase credential does not match.
std::string to_hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::string sha256_hex(const void* data, std::size_t length) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(static_cast<const unsigned char*>(data), length, digest.data());
  return to_hex(digest.data(), digest.size());
}

// The inverse of kAlphabet, with -1 for any other character. Padding also gives -1, so the decoder
// handles it before calling this.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string snapshot_id_hex(std::span<const std::uint8_t> bytes) {
  return sha256_hex(bytes.data(), bytes.size());
}

std::string hmac_sha256_hex(std::string_view message, std::span<const std::uint8_t> key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  static const unsigned char kNoKey = 0;
  // An empty span may have a null data pointer, and libcrypto can take a null key as a request to
  // keep an earlier one. A real address with length zero avoids that.
  HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length);
  return to_hex(mac.data(), length);
}

// Accepts just one spelling of each byte sequence: no whitespace, no missing padding and no stray
// bits. Empty text decodes to an empty vector, not to a failure, so callers that need content must
// check for it.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text[group + static_cast<std::size_t>(i)];
      if (c == '=') {
        // Padding only at the end of the last group, at most two symbols.
        if (!last || i < 2) return std::nullopt;
        ++padding;
        values[i] = 0;
        continue;
      }
      // A symbol after padding, as in "TQ=A", is refused.
      if (padding > 0) return std::nullopt;
      values[i] = symbol_value(c);
      if (values[i] < 0) return std::nullopt;
    }
    // Four 6-bit values form 24 bits, or three bytes. "TQ==" has 19 and 16, giving 0x4D0000 and
    // the single byte 0x4D. "TR==" gives 0x4D1000, whose leftover bits are not zero, so it is
    // refused rather than read as the same byte.
    const std::uint32_t word = (static_cast<std::uint32_t>(values[0]) << 18) |
                               (static_cast<std::uint32_t>(values[1]) << 12) |
                               (static_cast<std::uint32_t>(values[2]) << 6) |
                               static_cast<std::uint32_t>(values[3]);
    out.push_back(static_cast<std::uint8_t>(word >> 16));
    if (padding == 2) {
      if ((word & 0xFFFF) != 0) return std::nullopt;  // unused bits must be zero
      break;
    }
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    if (padding == 1) {
      if ((word & 0xFF) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<std::uint8_t>(word));
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups of three, so the reservation is the exact output length: 4 bytes
  // give 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t word = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(word >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two symbols and "==", two give three symbols and "=". The missing
  // bytes count as zero bits, which is what the strict decoder requires.
  if (rest > 0) {
    std::uint32_t word = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (rest == 2) word |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(word >> 18) & 63]);
    out.push_back(kAlphabet[(word >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(word >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Gathers the differences of all positions instead of stopping at the first, so the time taken
// does not show where the texts part. Only a difference in length returns early.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::optional<std::string> authenticate_snapshot_bytes(std::span<const std::uint8_t> bytes,
                                                       const SnapshotCredentials& credentials) {
  auto key = decode_base64_strict(credentials.snapshot_key_base64);
  if (!key) return std::string(kInvalidBase64);
  if (key->empty()) return std::string(kEmptyKey);
  // Comes before the token check, which signs only the id: once the id is known to be the hash of
  // these bytes, a valid token covers the bytes too.
  if (!constant_time_equal(snapshot_id_hex(bytes), credentials.snapshot_id)) {
    return std::string(kTampered);
  }
  if (!constant_time_equal(sha256_hex(key->data(), key->size()), credentials.snapshot_key_digest)) {
    return std::string(kDigestMismatch);
  }
  // The MAC is taken over the id's hex text, not over the raw digest, so whoever issues tokens
  // must do the same.
  if (!constant_time_equal(hmac_sha256_hex(credentials.snapshot_id, *key),
                           credentials.snapshot_token)) {
    return std::string(kTampered);
  }
  return std::nullopt;
}

// Reports the first absent field in the order id, key, token, digest. A present but empty text
// passes here.
std::optional<std::string> check_policy_credentials_present(const SnapshotPolicyDto& policy) {
  if (!policy.snapshot_id) return std::string("raw snapshot restore requires snapshot_id");
  if (!policy.snapshot_key_base64) {
    return std::string("raw snapshot restore requires snapshot_key_base64");
  }
  if (!policy.snapshot_token) return std::string("raw snapshot restore requires snapshot_token");
  if (!policy.snapshot_key_digest) {
    return std::string("raw snapshot restore requires snapshot_key_digest");
  }
  return std::nullopt;
}

// The result views the policy's own strings, so the policy must outlive it and keep them
// unchanged. Absent fields become empty views. The values are positional, in a different order
// from the members of SnapshotPolicyDto.
SnapshotCredentials policy_credentials(const SnapshotPolicyDto& policy) {
  auto text = [](const std::optional<std::string>& value) {
    return value ? std::string_view(*value) : std::string_view();
  };
  return {text(policy.snapshot_id), text(policy.snapshot_key_base64), text(policy.snapshot_token),
          text(policy.snapshot_key_digest)};
}

std::variant<HostPolicy, std::string> resolve_snapshot_policy(SnapshotPolicyDto policy) {
  // Only a missing limits record is refused. One that is present with all five members absent is
  // accepted and takes the defaults.
  if (!policy.limits) return std::string("raw snapshot restore requires explicit limits");
  return HostPolicy{std::move(policy.capabilities), resolve_runtime_limits(*policy.limits)};
}

}  // namespace quindle_node::boundary
