// The binary boundary payload decoder.
#include "boundary/payload.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace quindle_node::boundary {

namespace {

using quindle::runtime::StructuredArray;
using quindle::runtime::StructuredNumber;
using quindle::runtime::StructuredNumberKind;

// Decodes the binary payloads in a single forward pass over a byte span. Each public decoder
// checks the header for its own kind, reads the body, refuses leftover bytes and lets finish
// choose between the value and the error text. PayloadReader holds the shared state: the cursor,
// the first failure and a reservation budget. Once a failure is recorded, further reads consume
// nothing and yield zero or empty values, so callers may run several reads in a row and test
// failed() afterwards, but must test it before trusting a count or a tag.
constexpr std::string_view kTruncated = "truncated addon boundary binary payload";
constexpr std::string_view kOverflowed = "addon boundary binary payload overflowed";
constexpr std::string_view kBadHeader = "unsupported addon boundary binary header";
constexpr std::string_view kBadKind = "unexpected addon boundary binary payload kind";
constexpr std::string_view kBadUtf8 = "addon boundary binary payload contained invalid utf-8";
constexpr std::string_view kBadTag = "unsupported addon boundary structured value tag";
constexpr std::string_view kTooDeep = "host boundary nesting limit exceeded";
constexpr std::string_view kTooLong =
    "host boundary arrays longer than 1000000 elements cannot cross the host boundary";
constexpr std::string_view kBadVariant = "unsupported addon boundary resume payload variant";
constexpr std::string_view kTrailing = "unexpected trailing bytes in addon boundary binary payload";

constexpr std::uint32_t kMagic = 0x015A544B;  // "KTZ" 0x01, little-endian
// The outermost value has depth 1, so a value at depth 128 is still read and one at 129 is
// refused.
constexpr std::uint32_t kMaxDepth = 128;
constexpr std::uint32_t kMaxArrayLength = 1'000'000;
// The least bytes of one entry: an array element's tag; a map entry's name length and tag.
constexpr std::uint64_t kMinElementBytes = 1;
// Four bytes of name length plus one tag byte, as in an entry with an empty name and a null value.
constexpr std::uint64_t kMinEntryBytes = 5;

// These numbers are the wire values of the byte after the magic word, so they cannot be renumbered
// without changing the format.
enum class Kind : std::uint8_t { Start = 1, ContextStart = 2, Resume = 3 };

/// The failure funnel: the first error text ends the decode.
struct Failure {
  // Views one of the constants above; it stays empty when the message is in owned, and finish uses
  // that to tell the two apart.
  std::string_view text;
  std::string owned;  // for texts built from a limit's name
};

class PayloadReader {
 public:
  explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<Failure> failure;

  bool failed() const { return failure.has_value(); }
  bool at_end() const { return cursor_ == bytes_.size(); }
  std::uint64_t remaining() const { return bytes_.size() - cursor_; }

  // Keeps the earliest failure, so an error reported later as a consequence cannot replace the
  // real cause.
  void fail(std::string_view text) {
    if (!failure) failure = Failure{text, {}};
  }
  void fail_owned(std::string text) {
    if (!failure) failure = Failure{{}, std::move(text)};
  }

  /// The next `width` bytes, or null after recording the failure.
  const std::uint8_t* take(std::uint64_t width) {
    // This check makes failure sticky: the cursor stops, and each reader built on take returns its
    // zero value. A width of zero also gives null after a failure, which read_string relies on
    // when its length could not be read.
    if (failed()) return nullptr;
    std::uint64_t end = 0;
    // The end is computed with an overflow check first, because a wrapped sum would look small and
    // pass the bounds test below.
    if (__builtin_add_overflow(static_cast<std::uint64_t>(cursor_), width, &end)) {
      fail(kOverflowed);
      return nullptr;
    }
    if (end > bytes_.size()) {
      fail(kTruncated);
      return nullptr;
    }
    const std::uint8_t* start = bytes_.data() + cursor_;
    cursor_ = static_cast<std::size_t>(end);
    return start;
  }
  // A zero can be real data or the result of a failure; only failed() tells them apart.
  std::uint8_t u8() {
    const std::uint8_t* p = take(1);
    return p ? *p : 0;
  }
  std::uint32_t u32() {
    const std::uint8_t* p = take(4);
    if (!p) return 0;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
  double f64() {
    const std::uint8_t* p = take(8);
    if (!p) return 0;
    std::uint64_t bits = 0;
    // Starts at the last byte, the most significant in little-endian order, so the result does not
    // depend on the host's byte order.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    return std::bit_cast<double>(bits);
  }

  /// Room for `count` entries of at least `min_bytes` each: never more than the remaining
  /// bytes can hold, and all reservations of one decode together never more entries than the
  /// payload has bytes (nested containers each reserve on the same remaining bytes).
  std::size_t bounded_reservation(std::uint64_t count, std::uint64_t min_bytes) {
    // With 60 bytes left, a claimed count of 4,000,000,000 map entries reserves at most 60 / 5 =
    // 12. The budget is then lowered by 12, which stops nested containers from each claiming the
    // same bytes again. A smaller reservation is harmless, as it only sets capacity and the
    // containers still grow on insertion.
    const std::uint64_t n = std::min({count, remaining() / min_bytes, reservation_budget_});
    reservation_budget_ -= n;
    return static_cast<std::size_t>(n);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t cursor_ = 0;
  // Initialised from bytes_, so it must stay declared after it.
  std::uint64_t reservation_budget_ = bytes_.size();
};

// Decodes each sequence to its code point and checks that. E2 82 AC gives 2, then 130, then 8364
// (U+20AC), and is accepted. A lone continuation byte or a lead byte from F8 up matches no length
// and is refused.
bool is_valid_utf8(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, which would otherwise read past the end of a string cut off
    // inside a sequence.
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // Refuses a code point written longer than needed (C0 80 decodes to 0), surrogates, and values
    // above U+10FFFF, which the four-byte form can express.
    const bool overlong =
        (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Fewer than four bytes count as truncation, not as a bad header. The kind is compared only if its
// byte was really read, so a missing one is also reported as truncation.
void read_header(PayloadReader& reader, Kind expected) {
  const std::uint8_t* magic = reader.take(4);
  if (!magic) return;
  std::uint32_t word = std::uint32_t{magic[0]} | std::uint32_t{magic[1]} << 8 |
                       std::uint32_t{magic[2]} << 16 | std::uint32_t{magic[3]} << 24;
  if (word != kMagic) return reader.fail(kBadHeader);
  const std::uint8_t kind = reader.u8();
  if (!reader.failed() && kind != static_cast<std::uint8_t>(expected)) reader.fail(kBadKind);
}

// The bounds check in take comes before the copy, so a huge length fails without allocating. An
// empty string is valid.
std::string read_string(PayloadReader& reader) {
  const std::uint32_t length = reader.u32();
  const std::uint8_t* p = reader.take(length);
  if (!p) return {};
  if (!is_valid_utf8(p, length)) {
    reader.fail(kBadUtf8);
    return {};
  }
  return std::string(reinterpret_cast<const char*>(p), length);
}

// Limits travel as doubles and are accepted only if they are whole and not negative. The name is
// used for the error text alone.
std::optional<std::uint64_t> read_limit(PayloadReader& reader, std::string_view name) {
  const double x = reader.f64();
  if (reader.failed()) return std::nullopt;
  if (!std::isfinite(x) || x != std::trunc(x) || x < 0) {
    reader.fail_owned(std::string(name) + " must be a non-negative integer");
    return std::nullopt;
  }
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // 2^64 is exactly representable as a double while the largest u64 is not; converting that
  // largest value to double rounds up to 2^64. The exact value is therefore taken as the maximum
  // below, and anything greater is refused. The cast after these tests is then always in range,
  // which matters because an out-of-range cast is undefined.
  if (x > kTwoTo64) {
    reader.fail_owned(std::string(name) + " exceeds platform limits");
    return std::nullopt;
  }
  if (x == kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

StructuredValue read_value(PayloadReader& reader, std::uint32_t depth);

// Entries are a name followed by a value, and a repeated name takes the later value. The depth
// given is that of the values, so callers have already counted the enclosing map.
void read_entries_into(PayloadReader& reader, StructuredMap& map, std::uint32_t depth) {
  const std::uint32_t count = reader.u32();
  if (reader.failed()) return;
  map.reserve(reader.bounded_reservation(count, kMinEntryBytes));
  for (std::uint32_t i = 0; i < count && !reader.failed(); ++i) {
    std::string name = read_string(reader);
    StructuredValue value = read_value(reader, depth);
    if (reader.failed()) return;
    map.insert_or_assign(std::move(name), std::move(value));
  }
}

// Nesting is bounded by kMaxDepth, so the recursion is too.
StructuredValue read_value(PayloadReader& reader, std::uint32_t depth) {
  if (reader.failed()) return {};
  // Tested before the tag is read, so even a scalar counts: 127 nested arrays may hold a number,
  // 128 may not.
  if (depth > kMaxDepth) {
    reader.fail(kTooDeep);
    return {};
  }
  const std::uint8_t tag = reader.u8();
  if (reader.failed()) return {};
  switch (tag) {
    case 0:
      return StructuredValue::undefined();
    case 1:
      return StructuredValue::null();
    case 2:
      return StructuredValue::hole();
    case 3:
      return StructuredValue::boolean(false);
    case 4:
      return StructuredValue::boolean(true);
    case 5:
      return StructuredValue::string(read_string(reader));
    case 6:
      return StructuredValue::finite(reader.f64());
    case 7:
      return StructuredValue::number({StructuredNumberKind::NaN, 0});
    case 8:
      return StructuredValue::number({StructuredNumberKind::Infinity, 0});
    case 9:
      return StructuredValue::number({StructuredNumberKind::NegInfinity, 0});
    case 10:
      return StructuredValue::number({StructuredNumberKind::NegZero, 0});
    case 11: {
      const std::uint32_t count = reader.u32();
      if (reader.failed()) return {};
      // Checked before reserving or reading elements. Only arrays have this cap; a map's count is
      // bounded by the bytes its entries need.
      if (count > kMaxArrayLength) {
        reader.fail(kTooLong);
        return {};
      }
      StructuredArray elements;
      elements.reserve(reader.bounded_reservation(count, kMinElementBytes));
      for (std::uint32_t i = 0; i < count && !reader.failed(); ++i) {
        // If an element fails, an empty placeholder is appended before the loop stops, but finish
        // discards the whole value.
        elements.push_back(read_value(reader, depth + 1));
      }
      return StructuredValue::array(std::move(elements));
    }
    case 12: {
      StructuredMap map;
      read_entries_into(reader, map, depth + 1);
      return StructuredValue::object(std::move(map));
    }
    default:
      reader.fail(kBadTag);
      return {};
  }
}

StructuredMap read_inputs(PayloadReader& reader) {
  StructuredMap map;
  read_entries_into(reader, map, 1);
  return map;
}

void check_end(PayloadReader& reader) {
  if (!reader.failed() && !reader.at_end()) reader.fail(kTrailing);
}

// Every decoder ends here, so a partly filled value never escapes: a recorded failure wins over
// whatever was built.
template <class T>
PayloadResult<T> finish(PayloadReader& reader, T value) {
  if (reader.failure) {
    if (reader.failure->text.empty()) return std::move(reader.failure->owned);
    return std::string(reader.failure->text);
  }
  return value;
}

}  // namespace

// The body order is inputs, capabilities, one flag byte, then a double for each set flag among the
// low five bits.
PayloadResult<StartPayload> decode_start_payload(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kLimitNames[] = {"instruction_budget", "heap_limit_bytes",
                                                     "allocation_budget", "call_depth_limit",
                                                     "max_outstanding_host_calls"};
  PayloadReader reader(bytes);
  read_header(reader, Kind::Start);
  StructuredMap inputs = read_inputs(reader);
  StartPayload payload;
  const std::uint32_t count = reader.u32();
  if (!reader.failed()) {
    // A capability name takes at least its 4-byte length.
    payload.capabilities.reserve(reader.bounded_reservation(count, 4));
    for (std::uint32_t i = 0; i < count && !reader.failed(); ++i) {
      payload.capabilities.push_back(read_string(reader));
    }
  }
  const std::uint8_t flags = reader.u8();
  // Bit position, this table and kLimitNames must keep the same order. Flags of 5 (bits 0 and 2)
  // mean two doubles follow: instruction_budget, then allocation_budget. A clear bit takes no
  // bytes and leaves its limit absent.
  std::optional<std::uint64_t>* members[] = {
      &payload.limits.instruction_budget, &payload.limits.heap_limit_bytes,
      &payload.limits.allocation_budget, &payload.limits.call_depth_limit,
      &payload.limits.max_outstanding_host_calls};
  for (int bit = 0; bit < 5 && !reader.failed(); ++bit) {
    if (flags & (1u << bit)) *members[bit] = read_limit(reader, kLimitNames[bit]);
  }
  check_end(reader);
  // The inputs are moved into the sorted container only once the whole payload, including its end,
  // has been accepted.
  if (!reader.failed()) {
    for (auto& [name, value] : inputs) payload.inputs.insert_or_assign(name, std::move(value));
  }
  return finish(reader, std::move(payload));
}

PayloadResult<StructuredMap> decode_context_start_payload(std::span<const std::uint8_t> bytes) {
  PayloadReader reader(bytes);
  read_header(reader, Kind::ContextStart);
  StructuredMap inputs = read_inputs(reader);
  check_end(reader);
  return finish(reader, std::move(inputs));
}

PayloadResult<ResumeDto> decode_resume_payload(std::span<const std::uint8_t> bytes) {
  PayloadReader reader(bytes);
  read_header(reader, Kind::Resume);
  const std::uint8_t variant = reader.u8();
  // Variant 2 has no body, so this initial value is already its result. It also fills the slot
  // after a failure, where finish ignores it.
  ResumeDto resume = ResumeCancelled{};
  if (!reader.failed()) {
    switch (variant) {
      case 0:
        resume = ResumeValue{read_value(reader, 1)};
        break;
      case 1: {
        HostError error;
        error.name = read_string(reader);
        error.message = read_string(reader);
        // A presence byte precedes each optional field; zero leaves the field unset, and any other
        // value means the field follows.
        if (reader.u8() != 0 && !reader.failed()) error.code = read_string(reader);
        if (reader.u8() != 0 && !reader.failed()) error.details = read_value(reader, 1);
        resume = ResumeError{std::move(error)};
        break;
      }
      case 2:
        break;
      default:
        reader.fail(kBadVariant);
    }
  }
  check_end(reader);
  return finish(reader, std::move(resume));
}

}  // namespace quindle_node::boundary
