// Reading JSON: the strict single-value reader, the first-value reader, and exact tests and
// conversions on number texts.
//
// Numbers are never converted: they stay the text of their literal. Nesting deeper than the
// depth limit fails the read, so hostile input cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/errors/error.hpp"
#include "framework/jsonvalue/value.hpp"

namespace vossel::framework::jsonvalue {

using errors::ErrorPtr;
using errors::Result;

/// Fixed reading error texts.
inline constexpr const char* kErrEndOfInput = "unexpected end of JSON input";
inline constexpr const char* kErrUnexpectedEOF = "unexpected EOF";
inline constexpr const char* kErrMultipleValues = "invalid JSON: multiple top-level values";
inline constexpr const char* kErrMaxDepth = "exceeded max depth";
inline constexpr const char* kErrExpectedNumber = "expected JSON number";

/// Nesting of arrays and objects allowed by default. Reading recurses once per level; this
/// bound keeps the stack use far below a thread's stack also in instrumented builds, and no
/// answer of the service or command-line input nests anywhere near it.
inline constexpr int kDefaultMaxDepth = 1000;

struct ReadOptions {
  int max_depth = kDefaultMaxDepth;
};

/// A reading failure: the reader's message and the byte offset where reading stopped.
class SyntaxError final : public errors::ErrorValue {
 public:
  SyntaxError(std::string message, size_t offset) : message_(std::move(message)), offset_(offset) {}
  std::string Error() const override { return message_; }
  size_t offset() const { return offset_; }

 private:
  std::string message_;
  size_t offset_;
};

/// Reads exactly one value; only white space may follow it. No value at all fails with
/// "unexpected end of JSON input", a second value with "invalid JSON: multiple top-level values",
/// other trailing text with the error reading it gives.
Result<Value> Parse(std::string_view data, const ReadOptions& options = {});

struct FirstValue {
  Value value;
  size_t consumed;  // bytes up to the end of the value
};

/// Reads the first value of `data` and ignores what follows it.
Result<FirstValue> ParseFirst(std::string_view data, const ReadOptions& options = {});

/// The exact number text of `text` (one JSON number, white space around it allowed).
Result<std::string> ParseNumber(std::string_view text);

/// Whether the JSON number text denotes an integer; decided on the digits and the exponent.
bool IsInteger(std::string_view text);

/// The value of an integral JSON number text as a signed 64-bit integer.
Result<std::int64_t> Int64(std::string_view text);

}  // namespace vossel::framework::jsonvalue
