// JsonReader: the engine's pull reader of JSON text, shared by JSON.parse and the host's option
// records.
//
// Invariants:
// - The reader never recurses: containers are entered and left by explicit calls, and
//   `skip_value` walks nested values with a heap-held stack, so no input can exhaust the native
//   stack.
// - At most `max_depth` arrays and objects are open inside one another through the entering
//   calls and `skip_value_within_depth`; opening one more fails with "recursion limit exceeded".
//   `skip_value` only checks well-formedness and does not count its own levels.
// - Every value the reader consumes is charged to the meter (one unit per value) when one is
//   given; a refused charge stops reading with the kind `Stopped`.
// - After the first failure the reader is spent: the failing call returns the error, and the
//   caller abandons the document.
// - Positions in messages are "line L column C": lines from 1, columns counting bytes from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quindle::base {

/// How reading failed.
enum class JsonErrorKind : std::uint8_t {
  Syntax,              // malformed JSON
  EndOfInput,          // the text ends inside a value, or is empty
  TrailingCharacters,  // something other than whitespace after the value
  RecursionLimit,      // one container too many open
  NumberOutOfRange,    // a number too large for binary64
  Data,                // the text is JSON, but not what the caller expects
  Stopped,             // the meter refused a charge
};

/// A reading failure: its kind, the message without position, and where reading stopped.
struct JsonError {
  JsonErrorKind kind = JsonErrorKind::Syntax;
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;
  /// The message followed by " at line L column C".
  std::string text() const;
};

/// A value or a JsonError.
template <class T>
class [[nodiscard]] JsonResult {
 public:
  JsonResult(T value) : value_(std::in_place_index<0>, std::move(value)) {}
  JsonResult(JsonError error) : value_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(value_); }
  const T& operator*() const { return std::get<0>(value_); }
  T* operator->() { return &std::get<0>(value_); }
  const JsonError& error() const& { return std::get<1>(value_); }
  JsonError&& error() && { return std::get<1>(std::move(value_)); }

 private:
  std::variant<T, JsonError> value_;
};

struct JsonUnit {};
using JsonStatus = JsonResult<JsonUnit>;

/// What the next value is, told by its first character.
enum class JsonToken : std::uint8_t { Object, Array, String, Number, True, False, Null };

/// A JSON number as read: a whole number without fraction or exponent that fits u64 (when
/// unsigned) or i64 (when negative and not zero) keeps its integer form; everything else, -0
/// included, is a binary64.
struct JsonNumber {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  /// The nearest binary64.
  double to_double() const;
};

/// Receives one charge per value read; returns false to stop the reading.
class JsonMeter {
 public:
  virtual ~JsonMeter() = default;
  virtual bool charge(std::uint64_t values) = 0;
};

class JsonReader {
 public:
  /// The nesting limit of the host's documents: 127 open containers.
  static constexpr std::uint32_t kDefaultMaxDepth = 127;

  explicit JsonReader(std::string_view text, std::uint32_t max_depth = kDefaultMaxDepth,
                      JsonMeter* meter = nullptr)
      : text_(text), max_depth_(max_depth), meter_(meter) {}

  /// A saved position (offset and open depth) to read a buffered value again from.
  struct Mark {
    std::size_t offset = 0;
    std::uint32_t depth = 0;
  };
  Mark mark() const { return {pos_, depth_}; }
  void seek(Mark mark) {
    pos_ = mark.offset;
    depth_ = mark.depth;
    first_in_level_.resize(depth_);
  }
  std::uint32_t depth() const { return depth_; }

  /// Skips whitespace and tells what the next value is; at the end of the text fails with
  /// "EOF while parsing a value", on any other character with "expected value".
  JsonResult<JsonToken> peek();

  /// Enters an object (`{`); then `next_member` and `read_key` walk its members.
  JsonStatus begin_object();
  /// After `begin_object` or a member's value: true when another member follows (its key not
  /// yet read), false when the object ended (and was left).
  JsonResult<bool> next_member();
  /// Reads a member name and its colon.
  JsonResult<std::string> read_key();
  /// Enters an array (`[`).
  JsonStatus begin_array();
  /// True when another element follows, false when the array ended (and was left).
  JsonResult<bool> next_element();

  JsonResult<std::string> read_string();
  JsonResult<JsonNumber> read_number();
  JsonResult<bool> read_bool();
  JsonStatus read_null();

  /// Reads one whole value as well-formed JSON and discards it; nesting is not limited.
  JsonStatus skip_value();
  /// The same, with each container counted against the nesting limit.
  JsonStatus skip_value_within_depth();

  /// Requires nothing but whitespace up to the end of the text.
  JsonStatus finish();

  /// An error of the given kind at the current position.
  JsonError error(JsonErrorKind kind, std::string message) const;
  /// A `Data` error (the caller's own message) at the current position.
  JsonError data_error(std::string message) const { return error(JsonErrorKind::Data, message); }

 private:
  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }
  JsonStatus charge();
  JsonStatus enter();
  JsonStatus expect_literal(std::string_view literal);
  JsonResult<std::uint32_t> read_hex4();
  JsonStatus skip_value_impl(bool count_depth);
  JsonResult<bool> next_in_container(char close);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
  std::uint32_t max_depth_;
  JsonMeter* meter_;
  // Whether the container just entered has yielded nothing yet (one flag per open level).
  std::vector<bool> first_in_level_;
};

}  // namespace quindle::base
