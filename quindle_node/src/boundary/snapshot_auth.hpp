// Authentication of snapshot bytes that come back from the host: the SHA-256 identity of the
// bytes, the key's digest and an HMAC-SHA-256 token over the identity text, checked before the
// bytes are decoded. The addon keeps no key: it arrives with every restore and is dropped when
// the call ends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/option_records.hpp"

namespace quindle_node::boundary {

/// The four texts that authenticate snapshot bytes.
struct SnapshotCredentials {
  std::string_view snapshot_id;          // lower-case hex SHA-256 of the bytes
  std::string_view snapshot_key_base64;  // the key, padded canonical standard Base64
  std::string_view snapshot_token;       // lower-case hex HMAC-SHA-256 of the id text
  std::string_view snapshot_key_digest;  // lower-case hex SHA-256 of the decoded key
};

/// What a restored run must satisfy.
struct HostPolicy {
  std::vector<std::string> capabilities;
  quindle::runtime::RuntimeLimits limits;
};

/// Lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string snapshot_id_hex(std::span<const std::uint8_t> bytes);
/// Lower-case hexadecimal HMAC-SHA-256 of the message under the key (64 characters).
std::string hmac_sha256_hex(std::string_view message, std::span<const std::uint8_t> key);
/// Strict RFC 4648 Base64 (standard alphabet, "=" padding, zero unused bits); nullopt if invalid.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);
/// Standard Base64 with padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
/// Equality of two texts whose time depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

/// Checks the bytes against the credentials; the failure text, or nullopt on success. An empty
/// key is refused: it would let anyone who knows the bytes compute a valid token.
std::optional<std::string> authenticate_snapshot_bytes(std::span<const std::uint8_t> bytes,
                                                       const SnapshotCredentials& credentials);

/// The presence checks of a policy's four texts; the first missing one's text.
std::optional<std::string> check_policy_credentials_present(const SnapshotPolicyDto& policy);
/// The credentials a policy holds (present ones only; call the presence checks first).
SnapshotCredentials policy_credentials(const SnapshotPolicyDto& policy);

/// The policy's capabilities and limits (absent limits members take their defaults); absent
/// `limits` fails with the explicit-limits text.
std::variant<HostPolicy, std::string> resolve_snapshot_policy(SnapshotPolicyDto policy);

}  // namespace quindle_node::boundary
