// Value construction and value-owned heap bytes.
#include "runtime/value.hpp"

namespace quindle::runtime {

BigIntValue::BigIntValue(int sign, std::vector<std::uint64_t> magnitude)
    : sign_(sign), magnitude_(std::move(magnitude)) {
  while (!magnitude_.empty() && magnitude_.back() == 0) magnitude_.pop_back();
  if (magnitude_.empty()) sign_ = 0;
  if (sign_ > 0) sign_ = 1;
  if (sign_ < 0) sign_ = -1;
}

std::uint64_t BigIntValue::twos_complement_byte_length() const {
  if (sign_ == 0) return 1;
  // Byte length of the magnitude.
  const std::uint64_t top = magnitude_.back();
  const std::uint64_t top_bits = 64 - static_cast<std::uint64_t>(__builtin_clzll(top));
  const std::uint64_t bits = (magnitude_.size() - 1) * 64 + top_bits;
  std::uint64_t bytes = (bits + 7) / 8;
  // Positive: a set top bit needs a sign byte. Negative: -2^(8k-1) fits in k
  // bytes; any larger magnitude with the top bit of its top byte set needs one more.
  const bool top_bit_set = bits % 8 == 0;
  if (!top_bit_set) return bytes;
  if (sign_ > 0) return bytes + 1;
  // Magnitude is exactly a power of two 2^(bits-1)?
  bool power_of_two = __builtin_popcountll(top) == 1;
  for (std::size_t i = 0; power_of_two && i + 1 < magnitude_.size(); ++i) {
    power_of_two = magnitude_[i] == 0;
  }
  return power_of_two ? bytes : bytes + 1;
}

Value Value::builtin(BuiltinFunctionId id, PromiseKey promise) {
  Value v;
  v.tag_ = ValueTag::BuiltinFunction;
  v.builtin_ = static_cast<std::uint8_t>(id);
  v.payload_.key =
      builtin_carries_promise(id) ? RawKey{promise.idx, promise.version} : RawKey{0, 0};
  return v;
}

// The constructors that own storage set the tag only once the storage exists: an allocation
// that throws leaves an undefined value behind, which releases nothing.
Value Value::bigint(int sign, std::vector<std::uint64_t> magnitude) {
  Value v;
  v.payload_.bigint = new BigIntValue(sign, std::move(magnitude));
  v.tag_ = ValueTag::BigInt;
  return v;
}

void Value::retain_storage() const {
  if (tag_ == ValueTag::BigInt) {
    payload_.bigint->retain();
  } else {
    payload_.text->retain();
  }
}

void Value::release_storage() {
  if (tag_ == ValueTag::BigInt) {
    if (payload_.bigint->release()) delete payload_.bigint;
  } else if (payload_.text->release()) {
    delete payload_.text;
  }
}

Value Value::with_text(ValueTag tag, std::string&& text) {
  Value v;
  // One-character ASCII strings (index reads, separators, literals) share one string each.
  if (tag == ValueTag::String && text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
    v.payload_.text = EngineString::ascii_character(static_cast<unsigned char>(text[0]));
  } else {
    v.payload_.text = new EngineString(std::move(text));
  }
  v.tag_ = tag;
  return v;
}

Value Value::string_copy(std::string_view text) {
  Value v;
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
    v.payload_.text = EngineString::ascii_character(static_cast<unsigned char>(text[0]));
  } else {
    v.payload_.text = EngineString::copied(text);
  }
  v.tag_ = ValueTag::String;
  return v;
}

Value Value::concatenated_string(const Value& left, std::string_view right) {
  Value v;
  v.payload_.text = EngineString::concatenated(left.as_engine_string(), right);
  v.tag_ = ValueTag::String;
  return v;
}

Value Value::deep_copy() const {
  switch (tag_) {
    case ValueTag::String:
    case ValueTag::HostFunction:
      return with_text(tag_, std::string(text()));
    case ValueTag::BigInt:
      return bigint(as_bigint().sign(), as_bigint().magnitude());
    default:
      return *this;
  }
}

std::uint64_t estimate_value_bytes(const Value& value) {
  switch (value.tag()) {
    case ValueTag::String:
    case ValueTag::HostFunction:
      return value.text().size();
    case ValueTag::BigInt:
      return value.as_bigint().twos_complement_byte_length();
    default:
      return 0;
  }
}

std::optional<Value> string_char_at_index(std::string_view text, std::uint64_t char_index) {
  auto slice = string_char_slice_at(text, char_index);
  if (!slice) return std::nullopt;
  return Value::string(*slice);
}

}  // namespace quindle::runtime
