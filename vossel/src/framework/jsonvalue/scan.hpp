// A checked walk over JSON text that builds no values: the scanner accepts exactly the texts
// `Parse` accepts (the same grammar, white space and depth limit), and hands strings out as spans
// of the text, so a reader that needs a few members of a large document decodes only those.
//
// The scanner only tells whether the text is sound; it keeps no error text. A caller that must
// report why a text was refused reads it with `Parse`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/jsonvalue/reader.hpp"

namespace vossel::framework::jsonvalue {

/// A string of the text: the bytes between its quotes. `plain` when they are its decoded text as
/// they stand (no escape, only ASCII).
struct StringSpan {
  std::string_view raw;
  bool plain = true;
};

/// The decoded text of a string span (what `Parse` makes of it). The span must come from a
/// scanner: its quotes stand right around it.
[[nodiscard]] std::string DecodeSpan(const StringSpan& span);

class Scanner {
 public:
  /// A walk over `in` from byte `pos` on, nesting allowed up to the reader's default limit.
  explicit Scanner(std::string_view in, size_t pos = 0) : in_(in), pos_(pos) {}

  std::string_view text() const { return in_; }
  size_t pos() const { return pos_; }

  /// The next byte after white space (not consumed), or -1 at the end of the text.
  int peek() {
    if (pos_ < in_.size() && static_cast<unsigned char>(in_[pos_]) > ' ')
      return static_cast<unsigned char>(in_[pos_]);
    return peek_after_space();
  }
  /// Whether only white space remains.
  bool at_end();

  /// Checks one whole value at nesting `depth` (0 for a document) and moves past it.
  [[nodiscard]] bool skip_value(int depth);
  /// Reads the string at the current byte ('"', after white space).
  [[nodiscard]] bool read_string(StringSpan& out);
  /// Reads the number at the current byte ('-' or a digit).
  [[nodiscard]] bool read_number(std::string_view& out);
  /// Reads the literal `true`, `false` or `null` at the current byte.
  [[nodiscard]] bool read_literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return fail();
    pos_ += word.size();
    return true;
  }

  /// Opens the object or array at the current byte, the container standing at nesting
  /// `depth` + 1 (refused past the depth limit).
  [[nodiscard]] bool enter(int depth) {
    if (depth + 1 > max_depth_) return fail();
    ++pos_;
    return true;
  }
  /// The next member of an open object: true with `key` read and its ':' passed, false at the
  /// closing '}' (passed) or on a fault (`failed()`). `first` on the first call for the object.
  [[nodiscard]] bool next_member(bool first, StringSpan& key);
  /// The next item of an open array: true when one follows, false at the closing ']' (passed)
  /// or on a fault.
  [[nodiscard]] bool next_item(bool first);

  bool failed() const { return failed_; }

  /// Moves to byte `pos`: the end of a value whose bytes are the same as those of a value this
  /// walk checked before at the same nesting (so this one reads the same).
  void resume_at(size_t pos) { pos_ = pos; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  int peek_after_space();
  bool skip_container(int depth);

  std::string_view in_;
  size_t pos_ = 0;
  int max_depth_ = kDefaultMaxDepth;
  bool failed_ = false;
};

}  // namespace vossel::framework::jsonvalue
