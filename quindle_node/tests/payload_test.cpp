// The binary boundary payload: the three kinds, the limits, the nesting and length bounds, and
// the reservations that counts read off the wire may ask for.
#include "boundary/payload.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace quindle_node::boundary {
namespace {

using quindle::runtime::StructuredKind;
using quindle::runtime::StructuredNumberKind;

/// Builds payload bytes.
class Bytes {
 public:
  // Writes the four header bytes and then the kind byte, so a test appends just the body. The
  // tests use 1 for a start, 2 for a context start and 3 for a resume.
  explicit Bytes(std::uint8_t kind) {
    raw({'K', 'T', 'Z', 0x01});
    u8(kind);
  }
  Bytes& u8(std::uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  Bytes& raw(std::initializer_list<std::uint8_t> bs) {
    bytes_.insert(bytes_.end(), bs);
    return *this;
  }
  // Little-endian, lowest byte first: 1,000,001 is 0x000F4241 and goes out as 41 42 0F 00.
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Copies the bit pattern and does no numeric conversion, so the sign of -0.0 and the exact bits
  // of a NaN reach the decoder.
  Bytes& f64(double d) {
    auto bits = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(bits >> (8 * i)));
    return *this;
  }
  // The prefix counts bytes, not characters.
  Bytes& str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    for (char c : s) u8(static_cast<std::uint8_t>(c));
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Gives an empty string when decoding succeeded, so comparing with an expected message fails in
// that case too.
template <class T>
std::string error_of(const PayloadResult<T>& result) {
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
}

// An empty inputs map and no capabilities, then the flags and limits.
Bytes start_with_limits(std::uint8_t flags, std::initializer_list<double> limits) {
  Bytes b(1);
  // The two zero counts stand for the inputs and the capabilities; the flags byte follows them,
  // then one double per limit given.
  b.u32(0).u32(0).u8(flags);
  for (double limit : limits) b.f64(limit);
  return b;
}

TEST(PayloadTest, ContextStartOfHeaderAndZeroCount) {
  // Nine bytes in all: five of header and kind, four of count. The same buffer then gets one extra
  // byte, which must be refused because the decoder has to consume its whole input.
  Bytes b(2);
  b.u32(0);
  auto inputs = decode_context_start_payload(b.bytes());
  ASSERT_TRUE(std::holds_alternative<StructuredMap>(inputs));
  EXPECT_TRUE(std::get<StructuredMap>(inputs).empty());
  b.u8(0);
  EXPECT_EQ(error_of(decode_context_start_payload(b.bytes())),
            "unexpected trailing bytes in addon boundary binary payload");
}

TEST(PayloadTest, StartLimits) {
  // A flags byte of 32 with no doubles behind it leaves the limits at their defaults.
  auto none = decode_start_payload(start_with_limits(32, {}).bytes());
  ASSERT_TRUE(std::holds_alternative<StartPayload>(none)) << error_of(none);
  EXPECT_EQ(std::get<StartPayload>(none).limits, RuntimeLimitsDto{});

  // A null message marks a value that must decode. 2^64 is accepted and becomes 2^64 - 1, the
  // largest 64-bit integer; the next double above it, 2^64 + 4096, is refused.
  struct Row {
    double value;
    std::optional<std::uint64_t> decoded;
    const char* message;
  } rows[] = {
      {18446744073709551616.0, 18446744073709551615u, nullptr},
      {-0.0, 0u, nullptr},
      {42, 42u, nullptr},
      {18446744073709551616.0 * (1 + 0x1p-52), {}, "call_depth_limit exceeds platform limits"},
      {1.5, {}, "call_depth_limit must be a non-negative integer"},
      {-1, {}, "call_depth_limit must be a non-negative integer"},
      {NAN, {}, "call_depth_limit must be a non-negative integer"},
      {INFINITY, {}, "call_depth_limit must be a non-negative integer"},
  };
  for (const Row& row : rows) {
    // Flags 8 and 1 announce two doubles: 7 lands in the instruction budget and the row's value in
    // the call depth limit. The heap limit is not flagged, takes no bytes and stays empty.
    auto decoded = decode_start_payload(start_with_limits(8 | 1, {7, row.value}).bytes());
    if (row.message == nullptr) {
      ASSERT_TRUE(std::holds_alternative<StartPayload>(decoded)) << error_of(decoded);
      const auto& limits = std::get<StartPayload>(decoded).limits;
      EXPECT_EQ(limits.instruction_budget, 7u);
      EXPECT_EQ(limits.call_depth_limit, row.decoded);
      EXPECT_FALSE(limits.heap_limit_bytes);
    } else {
      EXPECT_EQ(error_of(decoded), row.message);
    }
  }
}

TEST(PayloadTest, HeaderAndFramingErrors) {
  // Rows fail at successive stages: a missing kind byte, a wrong header, a kind meant for another
  // decoder, an unknown value tag, a lone UTF-8 continuation byte, an array one element too long,
  // and a capability count with nothing behind it. The long array has no elements either, so its
  // length is checked before its contents are read.
  struct Row {
    std::vector<std::uint8_t> bytes;
    const char* message;
  } rows[] = {
      {{'K', 'T', 'Z', 1}, "truncated addon boundary binary payload"},
      {{'K', 'T', 'Z', 2, 1}, "unsupported addon boundary binary header"},
      {Bytes(3).u8(2).bytes(), "unexpected addon boundary binary payload kind"},
      {Bytes(1).u32(1).str("a").u8(13).bytes(), "unsupported addon boundary structured value tag"},
      {Bytes(1).u32(1).raw({1, 0, 0, 0, 0x80}).u8(0).bytes(),
       "addon boundary binary payload contained invalid utf-8"},
      {Bytes(1).u32(1).str("a").u8(11).u32(1'000'001).bytes(),
       "host boundary arrays longer than 1000000 elements cannot cross the host boundary"},
      {Bytes(1).u32(0).u32(1).u32(0xFFFFFFFF).bytes(), "truncated addon boundary binary payload"},
  };
  for (const Row& row : rows) EXPECT_EQ(error_of(decode_start_payload(row.bytes)), row.message);
}

// The element limit is inclusive: 1,000,000 passes here, while the framing test refuses 1,000,001.
// Elements are one tag byte, so the buffer holds about a megabyte.
TEST(PayloadTest, ArrayOfMaximumLengthIsAccepted) {
  Bytes b(2);
  b.u32(1).str("a").u8(11).u32(1'000'000);
  for (int i = 0; i < 1'000'000; ++i) b.u8(1);
  auto inputs = decode_context_start_payload(b.bytes());
  ASSERT_TRUE(std::holds_alternative<StructuredMap>(inputs)) << error_of(inputs);
  EXPECT_EQ(std::get<StructuredMap>(inputs).at(0).second.as_array().size(), 1'000'000u);
}

// Wraps levels - 1 arrays of one element around an empty one. For levels = 1 the loop does not run
// and the input is a single empty array.
Bytes nested_arrays(int levels) {
  Bytes b(2);
  b.u32(1).str("a");
  for (int i = 0; i < levels - 1; ++i) b.u8(11).u32(1);
  b.u8(11).u32(0);
  return b;
}

// The bound counts the arrays and includes its last value: 128 pass and 129 fail. The surrounding
// inputs map does not use up a level.
TEST(PayloadTest, NestingLimit) {
  EXPECT_TRUE(std::holds_alternative<StructuredMap>(
      decode_context_start_payload(nested_arrays(128).bytes())));
  EXPECT_EQ(error_of(decode_context_start_payload(nested_arrays(129).bytes())),
            "host boundary nesting limit exceeded");
}

// Counts read off the wire reserve nothing the remaining bytes cannot hold: 127 nested arrays
// each announcing 1,000,000 elements (640 bytes), and objects announcing 2^32-1 members, are
// refused as truncated without first reserving gigabytes (which the sanitizer build would
// report as an allocation failure).
TEST(PayloadTest, ReservationsAreBoundedByRemainingBytes) {
  // 127 levels stay under the nesting limit, so the refusal must come from the missing bytes.
  Bytes arrays(2);
  arrays.u32(1).str("a");
  for (int i = 0; i < 127; ++i) arrays.u8(11).u32(1'000'000);
  EXPECT_EQ(error_of(decode_context_start_payload(arrays.bytes())),
            "truncated addon boundary binary payload");

  // Here the inputs map itself also announces 2^32 - 1 entries, and a key is written before each
  // nested object.
  Bytes objects(2);
  objects.u32(0xFFFFFFFF).str("a");
  for (int i = 0; i < 127; ++i) objects.u8(12).u32(0xFFFFFFFF).str("k");
  EXPECT_EQ(error_of(decode_context_start_payload(objects.bytes())),
            "truncated addon boundary binary payload");
}

// The two decoders treat a repeated key alike in value but not in order. Entries arrive as b, a,
// b: the last b wins in both, the start payload is iterated by sorted key, and the context payload
// keeps b in its first position.
TEST(PayloadTest, InputsOrder) {
  Bytes b(1);
  // The closing zero count and zero flags are the empty capabilities and limits that a start
  // payload needs; the context payload below ends right after its inputs.
  b.u32(3).str("b").u8(3).str("a").u8(1).str("b").u8(4).u32(0).u8(0);
  auto start = decode_start_payload(b.bytes());
  ASSERT_TRUE(std::holds_alternative<StartPayload>(start)) << error_of(start);
  const auto& inputs = std::get<StartPayload>(start).inputs;
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs.begin()->first, "a");
  EXPECT_TRUE(inputs.at("b").as_bool());

  Bytes c(2);
  c.u32(3).str("b").u8(3).str("a").u8(1).str("b").u8(4);
  auto context = decode_context_start_payload(c.bytes());
  ASSERT_TRUE(std::holds_alternative<StructuredMap>(context));
  const auto& map = std::get<StructuredMap>(context);
  EXPECT_EQ(map.at(0).first, "b");
  EXPECT_TRUE(map.at(0).second.as_bool());
  EXPECT_EQ(map.at(1).first, "a");
}

TEST(PayloadTest, ResumeVariants) {
  // Variant 1 carries the name and message, then a code marked by the byte 7, then a 0 that leaves
  // the details absent.
  auto error = decode_resume_payload(Bytes(3).u8(1).str("E").str("m").u8(7).str("c").u8(0).bytes());
  ASSERT_TRUE(std::holds_alternative<ResumeDto>(error)) << error_of(error);
  const HostError& host = std::get<ResumeError>(std::get<ResumeDto>(error)).error;
  EXPECT_EQ(host.code, "c");
  EXPECT_FALSE(host.details);

  // These bits form a NaN, yet the decoder keeps the kind Finite and does not normalise the
  // number. The check compares bits because a NaN is unequal to itself.
  auto nan = decode_resume_payload(
      Bytes(3).u8(0).u8(6).f64(std::bit_cast<double>(0x7FF0000000000001ull)).bytes());
  ASSERT_TRUE(std::holds_alternative<ResumeDto>(nan));
  const auto& value = std::get<ResumeValue>(std::get<ResumeDto>(nan)).value;
  EXPECT_EQ(value.as_number().kind, StructuredNumberKind::Finite);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(value.as_number().finite), 0x7FF0000000000001ull);

  // Variant 2 has no body. The next number, 3, is the first one refused.
  auto cancelled = decode_resume_payload(Bytes(3).u8(2).bytes());
  ASSERT_TRUE(std::holds_alternative<ResumeDto>(cancelled));
  EXPECT_TRUE(std::holds_alternative<ResumeCancelled>(std::get<ResumeDto>(cancelled)));
  EXPECT_EQ(error_of(decode_resume_payload(Bytes(3).u8(3).bytes())),
            "unsupported addon boundary resume payload variant");
}

}  // namespace
}  // namespace quindle_node::boundary
