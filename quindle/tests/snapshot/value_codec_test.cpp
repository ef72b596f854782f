// Values, heap keys, builtin identities and BigInts on the wire: golden bytes, bit-exact numbers,
// the normalisation of what is read, and the decoder's texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "snapshot/byte_test_support.hpp"
#include "snapshot/value_codec.hpp"

namespace quindle::snapshot {
namespace {

using runtime::BuiltinFunctionId;
using runtime::MaybeValue;
using runtime::Value;
using testing::decode;
using testing::encode;
using testing::from_hex;
using testing::hex;

// Pins the wire form of values by running the codec in both directions on bytes spelled out as
// hex. Known values must encode to fixed bytes and survive a round trip, doubles must keep their
// exact bits, loosely formed keys and BigInts must be tidied on reading, and malformed input must
// give a fixed text. The decode helper fills its second argument and returns the error text, with
// "" for success, so tests assert on that text before they look at the value. The tests share no
// state, and row names identify a failing case.
TEST(ValueCodec, GoldenBytes) {
  struct Row {
    const char* name;
    Value value;
    const char* bytes;
  };
  // A value starts with its variant index as a little-endian u32. Strings follow with a u64 byte
  // length, keys with two u32 numbers, and BigInts with a sign byte, a u64 count and that many u32
  // words, lowest first. The magnitude is held in 64-bit limbs but counted in 32-bit words without
  // a zero top half: 2^32 is one limb written as the words 0, 1, and -2^64 is the limbs {0, 1}
  // written as 0, 0, 1. The resolve function has a promise key after its id, while Math.abs ends
  // at the id.
  const Row rows[] = {
      {"undefined", Value::undefined(), "00 00 00 00"},
      {"null", Value::null(), "01 00 00 00"},
      {"true", Value::boolean(true), "02 00 00 00 01"},
      {"1.5", Value::number(1.5), "03 00 00 00 00 00 00 00 00 00 F8 3F"},
      {"abc", Value::string("abc"), "04 00 00 00 03 00 00 00 00 00 00 00 61 62 63"},
      {"object", Value::object({3, 1}), "05 00 00 00 03 00 00 00 01 00 00 00"},
      {"closure", Value::closure({2, 5}), "0A 00 00 00 02 00 00 00 05 00 00 00"},
      {"promise", Value::promise({9, 3}), "0B 00 00 00 09 00 00 00 03 00 00 00"},
      {"Math.abs", Value::builtin(BuiltinFunctionId::MathAbs), "0C 00 00 00 93 00 00 00"},
      {"resolve function", Value::builtin(BuiltinFunctionId::PromiseResolveFunction, {4, 1}),
       "0C 00 00 00 46 00 00 00 04 00 00 00 01 00 00 00"},
      {"host function", Value::host_function("fetch"),
       "0D 00 00 00 05 00 00 00 00 00 00 00 66 65 74 63 68"},
      {"1n", Value::bigint(1, {1}), "0E 00 00 00 01 01 00 00 00 00 00 00 00 01 00 00 00"},
      {"2^32n", Value::bigint(1, {uint64_t{1} << 32}),
       "0E 00 00 00 01 02 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"},
      {"-2^64n", Value::bigint(-1, {0, 1}),
       "0E 00 00 00 FF 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"},
      {"0n", Value::bigint(0, {}), "0E 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Row& row : rows) {
    const std::vector<uint8_t> bytes = encode(row.value);
    // The expected text goes through from_hex and hex as well, so the spacing used in the table
    // plays no part in the comparison.
    EXPECT_EQ(hex(bytes), hex(from_hex(row.bytes))) << row.name;
    Value back;
    ASSERT_EQ(decode(bytes, back), "") << row.name;
    // The round trip is judged by encoding again, which compares the whole value without needing
    // equality on Value.
    EXPECT_EQ(hex(encode(back)), hex(bytes)) << row.name;
  }
}

TEST(ValueCodec, NumbersSurviveBitForBit) {
  const uint64_t patterns[] = {
      0x7FF8000000000123ull,  // NaN with a payload
      0xFFF0000000000001ull,  // signalling NaN, sign set
      std::bit_cast<uint64_t>(-0.0),
      std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity()),
      std::bit_cast<uint64_t>(-std::numeric_limits<double>::infinity()),
      std::bit_cast<uint64_t>(std::numeric_limits<double>::denorm_min()),
  };
  for (uint64_t bits : patterns) {
    Value back;
    ASSERT_EQ(decode(encode(Value::number(std::bit_cast<double>(bits))), back), "");
    // Compared as integers: a NaN is unequal even to itself, and -0.0 == 0.0 would hide a lost
    // sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(back.as_number()), bits);
  }
}

TEST(ValueCodec, ReadingNormalisesKeysAndBigInts) {
  Value key;
  // The second number of a key is made odd on reading: 2 comes back as 3.
  ASSERT_EQ(decode(from_hex("05 00 00 00 07 00 00 00 02 00 00 00"), key), "");
  EXPECT_EQ(key.as_object(), (runtime::ObjectKey{7, 3}));
  // With an index of all ones the second number becomes 1 whatever was sent: 8 gives 1 here, not
  // 9.
  ASSERT_EQ(decode(from_hex("06 00 00 00 FF FF FF FF 08 00 00 00"), key), "");
  EXPECT_EQ(key.as_array(), (runtime::ArrayKey{0xFFFFFFFFu, 1}));
  // The promise key inside a builtin gets the same treatment, so 6 comes back as 7.
  ASSERT_EQ(decode(from_hex("0C 00 00 00 47 00 00 00 04 00 00 00 06 00 00 00"), key), "");
  EXPECT_EQ(key.builtin_id(), BuiltinFunctionId::PromiseRejectFunction);
  EXPECT_EQ(key.builtin_promise(), (runtime::PromiseKey{4, 7}));

  struct Row {
    const char* name;
    const char* bytes;
    int sign;
    std::vector<uint64_t> magnitude;
    uint64_t words;  // in the minimal form written back
  };
  // Zero may arrive with a sign but zero digits, with digits but no sign, or with a sign and no
  // digits; each reads as sign 0 with an empty magnitude. Zero words at the top are dropped, so 5,
  // 0, 0 becomes {5}. An odd word count leaves the last limb half filled: 1, 2, 3 becomes
  // {0x0000000200000001, 3}.
  const Row rows[] = {
      {"positive sign, zero digits",
       "0E 00 00 00 01 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       0,
       {},
       0},
      {"zero sign with digits", "0E 00 00 00 00 01 00 00 00 00 00 00 00 05 00 00 00", 0, {}, 0},
      {"negative sign, no digits", "0E 00 00 00 FF 00 00 00 00 00 00 00 00", 0, {}, 0},
      {"top zero words",
       "0E 00 00 00 01 03 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00",
       1,
       {5},
       1},
      {"three words",
       "0E 00 00 00 FF 03 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00",
       -1,
       {0x0000000200000001ull, 3},
       3},
  };
  for (const Row& row : rows) {
    Value value;
    ASSERT_EQ(decode(from_hex(row.bytes), value), "") << row.name;
    ASSERT_TRUE(value.is_bigint()) << row.name;
    EXPECT_EQ(value.as_bigint().sign(), row.sign) << row.name;
    EXPECT_EQ(value.as_bigint().magnitude(), row.magnitude) << row.name;
    // What comes back is written in its minimal form.
    EXPECT_EQ(encoded_len(value), 13 + 4 * row.words) << row.name;
  }
}

TEST(ValueCodec, DecoderTexts) {
  struct Row {
    const char* name;
    const char* bytes;
    std::string error;
  };
  // The two index rows use the first number past the end of their range, 15 and 169 (A9). The sign
  // byte is read as signed, so FE is reported as -2. A digit count far beyond the input ends in
  // the same text as a key cut short.
  const Row rows[] = {
      {"value index 15", "0F 00 00 00",
       "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {"builtin 169", "0C 00 00 00 A9 00 00 00",
       "invalid value: integer `169`, expected variant index 0 <= i < 169"},
      {"sign 2", "0E 00 00 00 02", "invalid value: integer `2`, expected a sign of -1, 0, or 1"},
      {"sign -2", "0E 00 00 00 FE", "invalid value: integer `-2`, expected a sign of -1, 0, or 1"},
      {"bool byte 2", "02 00 00 00 02", "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"key cut short", "05 00 00 00 01 00 00 00 01 00 00", std::string(kUnexpectedEnd)},
      {"resolve function without its promise", "0C 00 00 00 46 00 00 00",
       std::string(kUnexpectedEnd)},
      {"huge digit count", "0E 00 00 00 01 FF FF FF FF FF FF FF FF 01 00 00 00",
       std::string(kUnexpectedEnd)},
      {"string not utf-8", "04 00 00 00 01 00 00 00 00 00 00 00 FF",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Row& row : rows) {
    Value value;
    EXPECT_EQ(decode(from_hex(row.bytes), value), row.error) << row.name;
  }
  MaybeValue slot;
  // An optional value is led by a one-byte tag, not a u32: 0 means empty, and 2 is refused.
  EXPECT_EQ(decode(from_hex("02"), slot), "tag for enum is not valid, found 2");
  ASSERT_EQ(decode(from_hex("00"), slot), "");
  EXPECT_FALSE(slot.has_value());
}

}  // namespace
}  // namespace quindle::snapshot
