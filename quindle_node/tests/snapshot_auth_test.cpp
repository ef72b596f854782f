// Snapshot authentication primitives: published digests, strict Base64 and the check order.
#include "boundary/snapshot_auth.hpp"

#include <gtest/gtest.h>

namespace quindle_node::boundary {
namespace {

// The span borrows the text's storage without copying, so the characters must outlive every use of
// it; callers here pass literals or named strings.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SnapshotAuth, DigestsMatchPublishedVectors) {
  EXPECT_EQ(snapshot_id_hex(bytes_of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(hmac_sha256_hex("what do ya want for nothing?", bytes_of("Jefe")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first (RFC 4231 test case 6).
  std::string long_key(131, '\xaa');
  // SHA-256 works on 64-byte blocks, so this 131-byte key takes the hash-first path, while the
  // 4-byte "Jefe" above is only zero-padded.
  EXPECT_EQ(
      hmac_sha256_hex("Test Using Larger Than Block-Size Key - Hash Key First", bytes_of(long_key)),
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(SnapshotAuth, Base64IsStrict) {
  struct Case {
    std::string_view text;
    // Empty text decodes successfully to no bytes, so refusal needs its own state: "" means
    // success and {} means refused.
    std::optional<std::string_view> decoded;
  };
  // "Zh==" and "Zm9=" have correct padding but leave nonzero bits after the last byte: "f" ends in
  // g (32, binary 100000), while h is 33 and sets a spare bit. "-_8=" is the URL-safe spelling of
  // "+/8=" and is refused.
  const Case cases[] = {
      {"", ""},      {"Zg==", "f"},  {"Zm8=", "fo"}, {"Zm9v", "foo"},  {"Zg", {}},
      {"Zg=", {}},   {"Zg===", {}},  {"Z===", {}},   {"Zh==", {}},     {"Zm9=", {}},
      {"Zm 9v", {}}, {"Zm9v\n", {}}, {"-_8=", {}},   {"Zg==Zg==", {}}, {"+/8=", "\xfb\xff"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_base64_strict(c.text);
    // Stops before a wrongly accepted text could make the check below dereference an empty
    // expectation.
    ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.text;
    if (decoded) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.decoded) << c.text;
      // Encoding must restore the exact input, which holds only if each accepted text is the
      // canonical spelling of its bytes.
      EXPECT_EQ(encode_base64(*decoded), c.text);
    }
  }
}

TEST(SnapshotAuth, ChecksRunInOrder) {
  const std::string_view snapshot = "snapshot bytes";
  const std::string_view key = "key";
  const std::string id = snapshot_id_hex(bytes_of(snapshot));
  const std::string key_b64 = encode_base64(bytes_of(key));
  // The token signs the hex text of the id, not the snapshot bytes, so changing the snapshot
  // invalidates both.
  const std::string token = hmac_sha256_hex(id, bytes_of(key));
  const std::string digest = snapshot_id_hex(bytes_of(key));
  const std::string tampered =
      "raw snapshot restore rejected a tampered or unauthenticated snapshot";
  struct Case {
    SnapshotCredentials credentials;
    std::optional<std::string> failure;
  };
  // Has the same length and form as a real token, so only comparing its content can reject it.
  const std::string wrong_token = hmac_sha256_hex(id, bytes_of("other"));
  // In the second row every field is wrong, yet the Base64 message is expected, so decoding must
  // come first. The empty key decodes successfully and matches neither token nor digest, so
  // emptiness must be tested before those two.
  const Case cases[] = {
      {{id, key_b64, token, digest}, std::nullopt},
      {{"x", "!!", "x", "x"}, "snapshot_key_base64 must be valid base64"},
      {{id, "", token, digest}, "snapshot_key_base64 must not be empty"},
      {{"x", key_b64, token, digest}, tampered},
      {{id, key_b64, token, "x"}, "raw snapshot restore rejected a mismatched snapshot key digest"},
      {{id, key_b64, wrong_token, digest}, tampered},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authenticate_snapshot_bytes(bytes_of(snapshot), c.credentials), c.failure);
  }
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
}

}  // namespace
}  // namespace quindle_node::boundary
