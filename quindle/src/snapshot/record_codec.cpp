// The bounded byte reader, the writer's float word and the decoder's fault texts.
#include "snapshot/record_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quindle::snapshot {

std::string variant_index_error(uint64_t index, uint64_t count) {
  return "invalid value: integer `" + std::to_string(index) +
         "`, expected variant index 0 <= i < " + std::to_string(count);
}

// Stores the bit pattern, so negative zero and NaN payloads are kept.
void ByteWriter::f64(double value) { u64(std::bit_cast<uint64_t>(value)); }

// ---------------------------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------------------------

bool ByteReader::fail(std::string message) {
  // Later failures are dropped, so the text names the first cause; the constant false lets callers
  // write `return fail(...)`.
  if (!error_) error_ = std::move(message);
  return false;
}

bool ByteReader::take(size_t size, const uint8_t*& bytes) {
  if (error_) return false;
  // Comparing with what remains, rather than adding `size` to the position, cannot wrap around for
  // a huge length taken from the input.
  if (size > remaining()) {
    position_ = size_;
    return fail(std::string(kUnexpectedEnd));
  }
  bytes = data_ + position_;
  position_ += size;
  return true;
}

bool ByteReader::u8(uint8_t& out) {
  const uint8_t* bytes = nullptr;
  if (!take(1, bytes)) return false;
  out = bytes[0];
  return true;
}

bool ByteReader::i8(int8_t& out) {
  uint8_t byte = 0;
  if (!u8(byte)) return false;
  out = static_cast<int8_t>(byte);
  return true;
}

bool ByteReader::u32(uint32_t& out) {
  const uint8_t* bytes = nullptr;
  if (!take(4, bytes)) return false;
  out = 0;
  // Starts at the most significant byte, the last on the wire: 01 02 00 00 gives 0, 0, 2, then 2 *
  // 256 + 1 = 513.
  for (int i = 3; i >= 0; --i) out = (out << 8) | bytes[i];
  return true;
}

bool ByteReader::u64(uint64_t& out) {
  const uint8_t* bytes = nullptr;
  if (!take(8, bytes)) return false;
  out = 0;
  for (int i = 7; i >= 0; --i) out = (out << 8) | bytes[i];
  return true;
}

bool ByteReader::f64(double& out) {
  uint64_t bits = 0;
  if (!u64(bits)) return false;
  out = std::bit_cast<double>(bits);
  return true;
}

bool ByteReader::boolean(bool& out) {
  uint8_t byte = 0;
  if (!u8(byte)) return false;
  // Only 0 and 1 pass, so a flag has exactly one encoding for each value.
  if (byte > 1) return fail(std::string(kInvalidBool) + std::to_string(byte));
  out = byte == 1;
  return true;
}

bool ByteReader::option_tag(bool& present) {
  uint8_t byte = 0;
  if (!u8(byte)) return false;
  if (byte > 1) return fail(std::string(kInvalidOptionTag) + std::to_string(byte));
  present = byte == 1;
  return true;
}

bool ByteReader::variant_index(uint32_t count, uint32_t& out) {
  if (!u32(out)) return false;
  if (out >= count) return fail(variant_index_error(out, count));
  return true;
}

bool ByteReader::text(std::string& out) {
  uint64_t length = 0;
  if (!u64(length)) return false;
  // The whole text must be present before anything is copied.
  const uint8_t* bytes = nullptr;
  if (!take(static_cast<size_t>(length), bytes)) return false;
  const std::string_view view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  // Checked on the borrowed bytes, so `out` changes only once the text is known to be valid.
  if (std::optional<std::string> fault = utf8_fault(view)) {
    return fail(std::string(kInvalidUtf8) + *fault);
  }
  out.assign(view);
  return true;
}

bool ByteReader::enter() {
  if (error_) return false;
  // With a limit of 3000, the 3000th nested level is entered and the next one fails. A failed call
  // does not raise `depth_`, so only a successful one is paired with `leave()`.
  if (depth_ >= kMaxRecordNesting) return fail(std::string(kNestingTooDeep));
  ++depth_;
  return true;
}

size_t ByteReader::list_reservation(uint64_t count, size_t element_size) const {
  // The `max` keeps the division away from zero. For 64-byte elements the cap is 1048576 / 64 =
  // 16384; with a claimed count of a million and 500 bytes left, the result is 500. It only sizes
  // the reservation: the list loop still reads `count` elements and fails when the bytes run out.
  const uint64_t by_cap = kMaxListReservationBytes / std::max<size_t>(element_size, 1);
  return static_cast<size_t>(std::min({count, static_cast<uint64_t>(remaining()), by_cap}));
}

// ---------------------------------------------------------------------------------------------
// UTF-8 faults
// ---------------------------------------------------------------------------------------------

namespace {

/// The length of the sequence a lead byte starts, 0 for a byte that starts none.
int sequence_width(uint8_t lead) {
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms of
  // ASCII.
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

/// The accepted range of the second byte after a lead of width 3 or 4 (no overlong forms, no
/// surrogates, nothing past U+10FFFF).
bool second_byte_fits(uint8_t lead, uint8_t second) {
  // Each narrowed range cuts off one kind of bad form: E0 9F BF would be U+07FF, which fits in two
  // bytes; ED A0 80 would be the surrogate U+D800; F0 8F BF BF would be U+FFFF, which fits in
  // three; F4 90 80 80 would be U+110000.
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

}  // namespace

std::optional<std::string> utf8_fault(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t index = 0;
  while (index < size) {
    const size_t start = index;
    const int width = sequence_width(bytes[index]);
    // A fault is either `bad` bytes that form no character, or a text that ends inside one.
    auto invalid = [&](int bad) {
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " +
             std::to_string(start);
    };
    auto incomplete = [&] {
      return "incomplete utf-8 byte sequence from index " + std::to_string(start);
    };
    if (width == 0) return invalid(1);
    for (int k = 1; k < width; ++k) {
      // The end of the text is tested before the byte is read: E2 82 alone is fine up to k = 2,
      // then reported as incomplete from index 0.
      if (start + static_cast<size_t>(k) >= size) return incomplete();
      const uint8_t byte = bytes[start + static_cast<size_t>(k)];
      // Width 2 needs no narrowed range, since `sequence_width` already refuses the leads 0xC0 and
      // 0xC1.
      const bool fits =
          k == 1 && width > 2 ? second_byte_fits(bytes[start], byte) : is_continuation(byte);
      // `k` counts the bytes that fitted, not the offending one: E2 82 41 fails at k = 2 and is
      // reported as a sequence of 2 bytes.
      if (!fits) return invalid(k);
    }
    index = start + static_cast<size_t>(width);
  }
  return std::nullopt;
}

}  // namespace quindle::snapshot
