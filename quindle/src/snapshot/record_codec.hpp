// The record encoding shared by program bytes and snapshot bytes: fixed-width little-endian
// numbers, a u64 length before every text and list, one tag byte per optional value, a u32
// variant index before every enumeration value, records as their fields in order.
//
// Invariants:
// - One field description per record drives all three operations: a record type's static
//   `fields(self, f)` (or a `Wire<T>` specialisation for types whose in-memory layout differs from
//   the wire order) is walked by the writer, by the size pass and by the reader alike. Types with
//   a hand-made wire form (values, keys, tables) define one `write` and one `read` per type; the
//   size pass runs that same `write` over a counting writer, so there is no separate size code.
// - `ByteReader` is the one bounded read primitive for untrusted bytes: every read checks the
//   bytes that remain, a list reserves at most what the remaining bytes and a 1 MiB cap allow,
//   enumeration nesting is limited to `kMaxRecordNesting`, and the first failure's text is kept
//   (the failure funnel). A failed read leaves only a partly filled output that the caller drops.
// - The decoder's texts are fixed (they are part of the format's interface); see the constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/engine_error.hpp"
#include "bytecode/instruction.hpp"
#include "frontend/syntax_tree.hpp"

namespace quindle::bytecode {
struct FunctionPrototype;
struct BytecodeProgram;
}  // namespace quindle::bytecode

namespace quindle::snapshot {

/// Decoder texts; numbers are appended in decimal where the text ends in a space.
inline constexpr std::string_view kUnexpectedEnd = "io error: unexpected end of file";
inline constexpr std::string_view kInvalidBool =
    "invalid u8 while decoding bool, expected 0 or 1, found ";
inline constexpr std::string_view kInvalidOptionTag = "tag for enum is not valid, found ";
inline constexpr std::string_view kInvalidUtf8 = "string is not valid utf8: ";
inline constexpr std::string_view kNestingTooDeep = "record nesting is too deep";

/// Deepest nesting of enumeration values (syntax-tree nodes, instructions, values) that a reader
/// rebuilds. The front end builds trees at most about twice as tall as the parser's nesting limit
/// of 1000 (one enumeration value per node), so every tree it makes stays inside; hostile bytes
/// past it fail instead of exhausting the reader's stack (a few hundred bytes of stack a level).
inline constexpr uint32_t kMaxRecordNesting = 3000;

/// The largest number of bytes a reader reserves ahead for one list before its elements arrive.
inline constexpr uint64_t kMaxListReservationBytes = 1u << 20;

/// "invalid value: integer `{index}`, expected variant index 0 <= i < {count}".
std::string variant_index_error(uint64_t index, uint64_t count);

/// Appends little-endian words to a byte buffer, or only counts them (the size pass).
class ByteWriter {
 public:
  /// A writer that counts bytes without storing them.
  ByteWriter() = default;
  /// A writer that appends to `out`.
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(&out) {}
  /// A writer that fills `size` bytes at `data` in place, for a buffer sized by the size pass
  /// beforehand. Bytes past the end are counted but not stored, so a size that differs from
  /// `count()` shows the fault.
  ByteWriter(uint8_t* data, size_t size) : cursor_(data), limit_(data + size) {}

  void u8(uint8_t value) { put(&value, 1); }
  void u32(uint32_t value) { little_endian(value, 4); }
  void u64(uint64_t value) { little_endian(value, 8); }
  void f64(double value);
  void boolean(bool value) { u8(value ? 1 : 0); }
  void text(std::string_view value) {
    u64(value.size());
    put(value.data(), value.size());
  }
  /// Bytes appended (or counted) so far.
  uint64_t count() const { return count_; }

 private:
  void little_endian(uint64_t value, int width) {
    uint8_t bytes[8] = {};
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    put(bytes, static_cast<size_t>(width));
  }
  void put(const void* data, size_t size) {
    count_ += size;
    if (cursor_ != nullptr) {
      // Writing in place keeps the per-word cost to a copy; a whole-vector insert per word is a
      // call and a capacity check for every few bytes.
      if (size > static_cast<size_t>(limit_ - cursor_)) {
        cursor_ = limit_;
        return;
      }
      std::memcpy(cursor_, data, size);
      cursor_ += size;
    } else if (out_ != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      out_->insert(out_->end(), bytes, bytes + size);
    }
  }

  std::vector<uint8_t>* out_ = nullptr;
  uint8_t* cursor_ = nullptr;
  uint8_t* limit_ = nullptr;
  uint64_t count_ = 0;
};

/// A cursor over borrowed, untrusted bytes. Every read returns false after recording the first
/// failure's text; later reads fail at once.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool u8(uint8_t& out);
  bool i8(int8_t& out);
  bool u32(uint32_t& out);
  bool u64(uint64_t& out);
  bool f64(double& out);
  bool boolean(bool& out);
  /// The option tag: 0 absent, 1 present.
  bool option_tag(bool& present);
  /// A u32 variant index below `count`.
  bool variant_index(uint32_t count, uint32_t& out);
  /// A u64 length, then that many bytes of UTF-8.
  bool text(std::string& out);

  /// Enters one nesting level; fails past `kMaxRecordNesting`.
  bool enter();
  void leave() { --depth_; }

  /// Records the failure (the first one wins) and returns false.
  bool fail(std::string message);
  bool failed() const { return error_.has_value(); }
  const std::string& error_text() const { return *error_; }
  /// The failure as the engine reports it: kind Serialization, no span, empty traceback.
  base::EngineError error() const { return base::serialization_error(*error_); }

  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }

  /// The capacity to reserve for a list of `count` elements of `element_size` bytes in memory:
  /// bounded by the bytes that remain (every element takes at least one) and by 1 MiB.
  size_t list_reservation(uint64_t count, size_t element_size) const;

 private:
  bool take(size_t size, const uint8_t*& bytes);

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  uint32_t depth_ = 0;
  std::optional<std::string> error_;
};

/// The description of the UTF-8 fault in `text`, or nothing when it is valid:
/// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from
/// index I".
std::optional<std::string> utf8_fault(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The codec of each type
// ---------------------------------------------------------------------------------------------

/// Wire description for a record whose in-memory fields differ from its wire fields:
/// a specialisation provides `template <class S, class F> static void fields(S& self, F&& f)`
/// calling f(field) for each wire field in wire order.
template <class T>
struct Wire;

/// Hand-made wire forms: a specialisation provides
/// `static void write(ByteWriter&, const T&)` and `static bool read(ByteReader&, T&)`.
template <class T>
struct Codec;

/// Number of variants of a fieldless enumeration stored as u32.
template <class E>
struct EnumCount;

template <class T>
void write_record(ByteWriter& w, const T& value);
template <class T>
bool read_record(ByteReader& r, T& out);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsBox : std::false_type {};
template <class T>
struct IsBox<frontend::Box<T>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

template <class T>
concept HasCodec = requires {
  sizeof(Codec<T>);
};
template <class T>
concept HasWire = requires {
  sizeof(Wire<T>);
};
template <class T>
concept HasEnumCount = requires {
  EnumCount<T>::value;
};
template <class T>
concept TaggedUnion = requires(T& t) {
  t.node;
}
&&IsVariant<decltype(T::node)>::value;
template <class T>
struct BoxElement;
template <class T>
struct BoxElement<frontend::Box<T>> {
  using type = T;
};

/// Calls g(field) for a field reported as (name, field) or as (operand kind, name, field); the
/// instructions' in-memory-only callee names are not part of the wire form.
template <class G, class Field>
void pass_field(G& g, const char*, Field& field) {
  g(field);
}
template <class G, class Field>
void pass_field(G& g, bytecode::OperandKind kind, const char*, Field& field) {
  if (kind != bytecode::OperandKind::CallName) g(field);
}

template <class T, class S, class G>
void for_each_wire_field(S& self, G&& g) {
  if constexpr (HasWire<T>) {
    Wire<T>::fields(self, g);
  } else {
    T::fields(self, [&](auto&&... args) { pass_field(g, args...); });
  }
}

/// Makes alternative `index` (already range-checked) and reads its fields into it.
template <class Variant, size_t... I>
bool read_alternative(ByteReader& r, Variant& out, uint32_t index, std::index_sequence<I...>) {
  using Reader = bool (*)(ByteReader&, Variant&);
  static constexpr Reader kReaders[] = {+[](ByteReader& reader, Variant& variant) {
    return read_record(reader, variant.template emplace<I>());
  }...};
  return kReaders[index](r, out);
}

template <class Variant>
void write_variant(ByteWriter& w, const Variant& value) {
  w.u32(static_cast<uint32_t>(value.index()));
  std::visit([&](const auto& alternative) { write_record(w, alternative); }, value);
}

template <class Variant>
bool read_variant(ByteReader& r, Variant& out) {
  constexpr size_t count = std::variant_size_v<Variant>;
  uint32_t index = 0;
  if (!r.enter()) return false;
  const bool ok = r.variant_index(count, index) &&
                  read_alternative(r, out, index, std::make_index_sequence<count>());
  r.leave();
  return ok;
}

}  // namespace detail

/// Appends the wire form of `value`.
template <class T>
void write_record(ByteWriter& w, const T& value) {
  if constexpr (detail::HasCodec<T>) {
    Codec<T>::write(w, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    w.u8(value);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    w.u32(value);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    w.u64(value);
  } else if constexpr (std::is_same_v<T, double>) {
    w.f64(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.text(value);
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(detail::HasEnumCount<T>, "an enumeration needs its variant count");
    w.u32(static_cast<uint32_t>(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    w.u8(value ? 1 : 0);
    if (value) write_record(w, *value);
  } else if constexpr (detail::IsVector<T>::value) {
    w.u64(value.size());
    for (const auto& element : value) write_record(w, element);
  } else if constexpr (detail::IsBox<T>::value) {
    write_record(w, *value);
  } else if constexpr (detail::IsVariant<T>::value) {
    detail::write_variant(w, value);
  } else if constexpr (detail::TaggedUnion<T>) {
    detail::write_variant(w, value.node);
  } else {
    detail::for_each_wire_field<T>(value, [&](const auto& field) { write_record(w, field); });
  }
}

/// Reads the wire form into `out` (default-constructed by the caller).
template <class T>
bool read_record(ByteReader& r, T& out) {
  if constexpr (detail::HasCodec<T>) {
    return Codec<T>::read(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.boolean(out);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return r.u8(out);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return r.u32(out);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return r.u64(out);
  } else if constexpr (std::is_same_v<T, double>) {
    return r.f64(out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.text(out);
  } else if constexpr (std::is_enum_v<T>) {
    uint32_t index = 0;
    if (!r.variant_index(EnumCount<T>::value, index)) return false;
    out = static_cast<T>(index);
    return true;
  } else if constexpr (detail::IsOptional<T>::value) {
    bool present = false;
    if (!r.option_tag(present)) return false;
    if (!present) return true;
    return read_record(r, out.emplace());
  } else if constexpr (detail::IsVector<T>::value) {
    uint64_t count = 0;
    if (!r.u64(count)) return false;
    out.reserve(r.list_reservation(count, sizeof(typename T::value_type)));
    for (uint64_t i = 0; i < count; ++i) {
      if (!read_record(r, out.emplace_back())) return false;
    }
    return true;
  } else if constexpr (detail::IsBox<T>::value) {
    out = T(typename detail::BoxElement<T>::type{});
    return read_record(r, *out);
  } else if constexpr (detail::IsVariant<T>::value) {
    return detail::read_variant(r, out);
  } else if constexpr (detail::TaggedUnion<T>) {
    return detail::read_variant(r, out.node);
  } else {
    bool ok = true;
    // Fields arrive as references or as small reference wrappers (`OptionalKeyRef`).
    detail::for_each_wire_field<T>(out, [&](auto&& field) {
      if (ok) ok = read_record(r, field);
    });
    return ok;
  }
}

/// The exact number of bytes `encode_record` appends for `value`.
template <class T>
uint64_t encoded_len(const T& value) {
  ByteWriter counter;
  write_record(counter, value);
  return counter.count();
}

/// Appends the wire form of `value` to `out`.
template <class T>
void encode_record(const T& value, std::vector<uint8_t>& out) {
  ByteWriter writer(out);
  write_record(writer, value);
}

/// Reads one `T` from the cursor; the failure carries the decoder's text.
template <class T>
base::Result<T> decode_record(ByteReader& r) {
  T out{};
  if (!read_record(r, out)) return r.error();
  return out;
}

// The fieldless enumerations of the syntax tree.
template <>
struct EnumCount<frontend::UnaryOperator>
    : std::integral_constant<uint32_t, frontend::kUnaryOperatorCount> {};
template <>
struct EnumCount<frontend::BinaryOperator>
    : std::integral_constant<uint32_t, frontend::kBinaryOperatorCount> {};
template <>
struct EnumCount<frontend::LogicalOperator>
    : std::integral_constant<uint32_t, frontend::kLogicalOperatorCount> {};
template <>
struct EnumCount<frontend::AssignmentOperator>
    : std::integral_constant<uint32_t, frontend::kAssignmentOperatorCount> {};
template <>
struct EnumCount<frontend::UpdateOperator>
    : std::integral_constant<uint32_t, frontend::kUpdateOperatorCount> {};
template <>
struct EnumCount<frontend::VariableKind>
    : std::integral_constant<uint32_t, frontend::kVariableKindCount> {};

// The records that the syntax tree and the code recurse through are written and read in one
// unit (program_bytes.cpp): instantiated wherever they are used, each unit that writes or reads
// one node would compile the codec of the whole tree and instruction set again.
#define QUINDLE_PROGRAM_RECORDS(X) \
  X(bytecode::BytecodeProgram)     \
  X(bytecode::FunctionPrototype)   \
  X(bytecode::Instruction)         \
  X(frontend::Expr)                \
  X(frontend::Stmt)                \
  X(frontend::Pattern)             \
  X(frontend::AssignTarget)        \
  X(frontend::FunctionExpr)
#define QUINDLE_DECLARE_RECORD_CODEC(T)                            \
  extern template void write_record<T>(ByteWriter&, const T&); \
  extern template bool read_record<T>(ByteReader&, T&);
QUINDLE_PROGRAM_RECORDS(QUINDLE_DECLARE_RECORD_CODEC)
#undef QUINDLE_DECLARE_RECORD_CODEC

}  // namespace quindle::snapshot
