// Engine strings: UTF-8 texts indexed by Unicode scalar values (characters).
//
// Every script-visible string position counts characters, not bytes and not
// UTF-16 units. `EngineString` is the shared payload of a String (or
// HostFunction) value: immutable text plus a lazily computed character count
// and ASCII flag kept in the string itself, so repeated `length` and index
// reads never rescan and no cache is keyed by memory address.
//
// Ownership: an EngineString is reference-counted without atomics. Copies of
// a Value share it only inside one runtime (one thread at a time); anything
// shared between threads holds std::string or a deep copy (Value::deep_copy).
//
// The free functions are the pure text routines over borrowed UTF-8 text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle::runtime {

/// Texts at most this long are looked at for their ASCII flag without the scan's call.
inline constexpr std::size_t kShortScan = 16;
/// True when none of the `n` bytes (at most kShortScan) is 0x80 or above: two loads that may
/// overlap, none reaching past either end of the text.
[[gnu::always_inline]] inline bool short_text_is_ascii(const char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    return ((a | b) & 0x8080808080808080ull) == 0;
  }
  if (n >= 4) {
    std::uint32_t a;
    std::uint32_t b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return ((a | b) & 0x80808080u) == 0;
  }
  if (n == 0) return true;
  // 1 to 3 bytes: the first, the middle and the last cover them all.
  return static_cast<unsigned char>(p[0] | p[n / 2] | p[n - 1]) < 0x80;
}

// Copies `n` bytes, at most 16, with two loads and two stores that may overlap, none reaching
// past either end.
[[gnu::always_inline]] inline void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a;
    std::uint32_t b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n != 0) {
    // 1 to 3 bytes: the first, the middle and the last cover them all.
    const char first = from[0];
    const char middle = from[n / 2];
    const char last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

namespace detail {
// The freed string records of one thread (see engine_string.cpp). Plain data, so that reaching
// it takes no first-use test: `room` is the number of records it may still take, 0 until the
// thread's first record is kept and again once the list is gone.
struct StringRecordPool {
  void* head = nullptr;
  std::uint32_t room = 0;
  bool armed = false;
  bool closed = false;
};
extern constinit thread_local StringRecordPool string_record_pool;
}  // namespace detail

class EngineString {
 public:
  // A short text is held as a copied one is (see short_), whatever room its std::string had.
  explicit EngineString(std::string&& text) {
    if (text.size() <= kShortText) {
      put_short(text);
    } else {
      ::new (&text_) std::string(std::move(text));
    }
  }
  explicit EngineString(const std::string& text) : EngineString(CopyOf{}, text) {}
  // Inline, with the freeing of a record, so that dropping a string's last value costs no call
  // when the string holds no buffer and no index, or shares its buffer.
  ~EngineString() {
    if (growable_ != nullptr || char_offsets_ != nullptr) release_parts();
    if (data_ == nullptr) text_.~basic_string();
  }
  EngineString(const EngineString&) = delete;
  EngineString& operator=(const EngineString&) = delete;

  /// String records are taken from, and given back to, a small list of freed records kept per
  /// thread: a concatenation most often makes one string as it drops another.
  static void* operator new(std::size_t size) {
    detail::StringRecordPool& pool = detail::string_record_pool;
    if (size == sizeof(EngineString) && pool.head != nullptr) [[likely]] {
      void* block = pool.head;
      pool.head = *static_cast<void**>(block);
      ++pool.room;
      return block;
    }
    return ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    detail::StringRecordPool& pool = detail::string_record_pool;
    if (size == sizeof(EngineString) && pool.room != 0) [[likely]] {
      *static_cast<void**>(block) = pool.head;
      pool.head = block;
      --pool.room;
      return;
    }
    give_back_record(block, size);
  }

  /// A new string of a copy of `text`, made in place (no temporary std::string). A short text,
  /// the most common, is copied here without a call; its flag costs less to find now than by
  /// the scan its first use would make.
  static EngineString* copied(std::string_view text) {
    if (text.size() > kShortText) return copied_long(text);
    auto* string = new EngineString(Bare{});
    string->put_short(text);
    string->set_ascii_state(short_text_is_ascii(text.data(), text.size()), text.size());
    return string;
  }
  /// As above, for a text known to be ASCII (a part of an ASCII text, a number's text): its flag
  /// and count are known from the start.
  static EngineString* copied_ascii(std::string_view text);
  /// A new string taking `text`, known to be ASCII, with its flag and count known.
  static EngineString* taken_ascii(std::string&& text);
  /// A new string holding `left` followed by `right`. A result too long to sit inside std::string
  /// lives in a growable buffer shared with `left` when `left` ends that buffer and it has
  /// room, so repeated appends to
  /// the end of a string copy only the appended text; bytes a string can see never change. The
  /// result knows its ASCII flag, taken from its parts, so it is never scanned for it.
  static EngineString* concatenated(const EngineString& left, std::string_view right);
  /// As above, with the ASCII flag `right` keeps for its text instead of a scan.
  static EngineString* concatenated(const EngineString& left, const EngineString& right);
  /// As above, for a right text known to be ASCII (a number's text).
  static EngineString* concatenated_ascii(const EngineString& left, std::string_view right);
  /// The bytes that concatenating `right_bytes` bytes to `left` copies (appending in place or
  /// into `left`'s buffer copies only the new bytes; otherwise the whole result is copied).
  static std::size_t concatenation_copy_bytes(const EngineString& left, std::size_t right_bytes) {
    const GrowableBuffer* buffer = left.growable_;
    if (buffer != nullptr && left.length_ == buffer->used &&
        buffer->capacity - buffer->used >= right_bytes) {
      return right_bytes;
    }
    return left.byte_length() + right_bytes;
  }
  /// Notes that a concatenation copies this whole text; true when one did before. A text built
  /// by appends is copied whole once per buffer it outgrows, which its appends have paid for; a
  /// text copied whole again is copied in a loop.
  /// The process-wide character strings keep no note: every run and thread shares them, so a
  /// note would carry a charge from one run into the next and be written by threads at once.
  bool note_whole_copy() const { return !shared_for_good_ && std::exchange(copied_whole_, true); }
  /// Appends `right` to `string` itself when the caller's value is its only holder and no other
  /// string sees its place after the text (false, unchanged, otherwise): its text and buffer are
  /// then those of the string concatenated would have made. `right` must not view this string's
  /// own text.
  static bool append_if_sole_holder(const EngineString& string, std::string_view right) {
    if (!is_sole_holder(string)) return false;
    return append_text_in_place(const_cast<EngineString&>(string), right);
  }
  /// As above, with the ASCII flag `right` keeps for its text (`right` is not `string`).
  static bool append_if_sole_holder(const EngineString& string, const EngineString& right) {
    if (!is_sole_holder(string)) return false;
    return append_string_in_place(const_cast<EngineString&>(string), right);
  }
  /// As above, for a right text known to be ASCII (a number's text).
  static bool append_ascii_if_sole_holder(const EngineString& string, std::string_view right) {
    if (!is_sole_holder(string)) return false;
    return append_ascii_in_place(const_cast<EngineString&>(string), right);
  }

  /// The string of one ASCII character (`c` below 0x80). These strings are made once per
  /// process and never freed; their counts and flags are never written, so values on any
  /// thread may share them.
  static const EngineString* ascii_character(unsigned char c);

  [[gnu::always_inline]] std::string_view text() const {
    return data_ != nullptr ? std::string_view(data_, length_) : std::string_view(text_);
  }
  [[gnu::always_inline]] std::size_t byte_length() const {
    return data_ != nullptr ? length_ : text_.size();
  }
  /// True when no byte is 0x80 or above (computed once).
  bool is_ascii() const {
    if (ascii_state_ == 0) find_ascii_state();
    return ascii_state_ == 1;
  }
  /// Number of Unicode scalar values (computed once).
  std::uint64_t char_count() const { return count_known_ ? char_count_ : find_char_count(); }
  /// Byte offset of a character index, clamped to the byte length. O(1) amortised: a long
  /// non-ASCII text keeps an index of character offsets (see char_offsets_).
  std::size_t byte_offset_of(std::uint64_t char_index) const {
    if (is_ascii()) {
      return static_cast<std::size_t>(std::min<std::uint64_t>(char_index, byte_length()));
    }
    return non_ascii_byte_offset_of(char_index);
  }
  /// Character index of a byte offset on a character boundary (past the end: the count).
  std::uint64_t char_index_of(std::size_t byte_offset) const {
    if (is_ascii()) return std::min(byte_offset, byte_length());
    return non_ascii_char_index_of(byte_offset);
  }
  /// The one character at a character index, as a slice of the text, or none past the end.
  std::optional<std::string_view> char_slice_at(std::uint64_t char_index) const;

  // Intrusive, non-atomic reference count (see the header comment).
  void retain() const {
    if (!shared_for_good_) ++refs_;
  }
  /// Returns true when this was the last reference.
  bool release() const { return !shared_for_good_ && --refs_ == 0; }

 private:
  /// Bytes shared by the strings that are prefixes of it; only the string ending at `used`
  /// may extend it, and it never moves while shared (a longer text gets a new buffer).
  struct GrowableBuffer {
    char* bytes = nullptr;
    std::size_t used = 0;
    std::size_t capacity = 0;
    std::uint32_t refs = 1;
  };
  // A string whose text is still to be put in place: an empty short text, so that dropping it
  // (an allocation that threw) releases nothing.
  struct Bare {};
  explicit EngineString(Bare) : data_(short_) {}
  // copied for a text past the short ones.
  static EngineString* copied_long(std::string_view text);
  // The end of a record the list has no room for (see operator delete).
  [[gnu::noinline]] static void give_back_record(void* block, std::size_t size) noexcept;
  // The destructor's work on the buffer's holder count and the offsets index.
  [[gnu::noinline]] void release_parts() const;
  // A buffer of `capacity` bytes, none used, with one holder.
  static GrowableBuffer* new_buffer(std::size_t capacity);
  struct CopyOf {};
  EngineString(CopyOf, std::string_view text) {
    if (text.size() <= kShortText) {
      put_short(text);
    } else {
      ::new (&text_) std::string(text);
    }
  }
  // Makes a string with no text in place (a bare one) hold the short `text`.
  void put_short(std::string_view text) {
    copy_short(short_, text.data(), text.size());
    data_ = short_;
    length_ = text.size();
  }
  // Whether the text lives in text_ (neither a short text nor a buffer's).
  bool holds_std_text() const { return data_ == nullptr; }
  // is_ascii for the right part of a concatenation: a short text of unknown flag (a literal's
  // new string) is looked at here, without the scan's call.
  bool appended_is_ascii() const {
    if (ascii_state_ != 0) return ascii_state_ == 1;
    const std::string_view bytes = text();
    if (growable_ != nullptr || bytes.size() > kShortScan) return is_ascii();
    return short_text_is_ascii(bytes.data(), bytes.size());
  }
  static bool is_sole_holder(const EngineString& string) {
    // A string with another holder (the left operand of `s + x`, still held by `s`) is the
    // common refusal, answered here without a call. When the caller's value is the only
    // holder, no one can see the text change; the string was made by `new`, never as a
    // constant, which makes writing through it sound.
    return string.refs_ == 1 && !string.shared_for_good_;
  }
  // concatenated once the result's ASCII flag is known.
  static EngineString* concatenate(const EngineString& left, std::string_view right, bool ascii);
  // append_if_sole_holder once the string is known to have no other holder: with the text's
  // ASCII flag found by a scan of `right`, or given as what the text is once it has grown.
  static bool append_text_in_place(EngineString& self, std::string_view right);
  static bool append_string_in_place(EngineString& self, const EngineString& right);
  static bool append_ascii_in_place(EngineString& self, std::string_view right);
  static bool append_in_place(EngineString& self, std::string_view right, bool ascii);
  // The capacity of the buffer concatenated gives a result of `total` bytes.
  static std::size_t result_capacity(std::size_t total);
  // Puts the text followed by `right` into the new buffer concatenated would have given the
  // result, dropping the string's own buffer (which no other string sees) or std::string text's
  // place in it; the string is then the one concatenated would have made.
  static void move_to_new_buffer(EngineString& self, std::string_view right);
  // The ASCII flag of a text made of parts, and its count when that is its length.
  void set_ascii_state(bool ascii, std::size_t bytes) {
    ascii_state_ = ascii ? 1 : 2;
    count_known_ = ascii;
    char_count_ = bytes;
  }
  void find_ascii_state() const;
  std::uint64_t find_char_count() const;
  // The offsets index of a long non-ASCII text, built on first use; null for other texts.
  const std::vector<std::uint32_t>* char_offsets() const;
  void drop_char_offsets() const;
  std::size_t non_ascii_byte_offset_of(std::uint64_t char_index) const;
  std::uint64_t non_ascii_char_index_of(std::size_t byte_offset) const;
  void move_cursor(std::uint64_t char_index, std::size_t byte_offset) const;

  // A text of at most kShortText bytes made by a copy or a concatenation lives in short_, and
  // text_ is not made: it is used as std::string's own 15 bytes would be (appends in place up to
  // 15 bytes, a buffer past them), without the library's calls. A text in a buffer has no text_
  // either. Otherwise the text is text_.
  static constexpr std::size_t kShortText = 15;
  union {
    std::string text_;
    char short_[sizeof(std::string)];
  };
  // The text's first byte and its length when it is a short text (data_ is short_) or the
  // first length_ bytes of growable_'s (data_ is its bytes); null when it is text_.
  const char* data_ = nullptr;
  std::size_t length_ = 0;
  GrowableBuffer* growable_ = nullptr;  // the buffer a text in one lives in
  mutable std::uint32_t refs_ = 1;
  // 0 unknown, 1 ASCII, 2 not ASCII.
  mutable std::uint8_t ascii_state_ = 0;
  mutable bool count_known_ = false;
  mutable bool copied_whole_ = false;  // see note_whole_copy
  // Set on the ASCII character strings: no count is kept and nothing lazy is left to compute.
  bool shared_for_good_ = false;
  mutable std::uint64_t char_count_ = 0;
  // Byte offset of every 64th character (entry k: character 64k) of a long non-ASCII text, so
  // that an indexed read walks at most 63 characters. At most 1/16 of the text's bytes, held
  // beside it and outside the heap accounting (like the character count); dropped when the
  // text grows in place.
  mutable std::vector<std::uint32_t>* char_offsets_ = nullptr;
  // The last position looked up in a non-ASCII text: a character index and the byte offset where
  // that character starts. Reads that move forward through the text walk on from it. Appends
  // keep it (they leave the bytes it counts unchanged).
  mutable std::uint32_t cursor_char_ = 0;
  mutable std::uint32_t cursor_byte_ = 0;
};

// ---- Text routines over borrowed, valid UTF-8 text ----

/// True when no byte is 0x80 or above.
bool is_ascii_text(std::string_view text);
/// Number of Unicode scalar values (the engine's string length).
std::uint64_t string_char_count(std::string_view text);
/// Byte offset of a character index; at or past the count gives the byte length.
std::size_t char_index_to_byte_offset(std::string_view text, std::uint64_t char_index);
/// Character index of a byte offset that lies on a character boundary.
std::uint64_t byte_offset_to_char_index(std::string_view text, std::size_t byte_offset);
/// The one character at a character index, as a slice of the text, or none.
std::optional<std::string_view> string_char_slice_at(std::string_view text,
                                                     std::uint64_t char_index);
/// The byte offset `count` characters after the character boundary `from_byte` (at most the
/// byte length).
std::size_t skip_characters(std::string_view text, std::size_t from_byte, std::uint64_t count);
/// Text of the characters from start up to end (both clamped; start <= end).
std::string string_char_range(std::string_view text, std::uint64_t start, std::uint64_t end);
/// min(index + 1, character count).
std::uint64_t next_char_index(std::string_view text, std::uint64_t index);
/// Character index of the first occurrence of needle at or after `from`.
std::optional<std::uint64_t> string_find_from(std::string_view haystack, std::string_view needle,
                                              std::uint64_t from);
/// Byte offset of the first occurrence of `needle` that starts at or after byte `from`, or npos.
/// The one literal search of the engine: linear time, no allocation (an empty needle is found
/// at `from` when it lies within the text).
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from);
/// Byte offset of the last occurrence of `needle` that starts at or before byte `last_start`,
/// or npos; linear in the bytes it looks at (a backward Knuth-Morris-Pratt search).
std::size_t find_last_bytes(std::string_view haystack, std::string_view needle,
                            std::size_t last_start);
/// The ASCII letters of an ASCII text mapped to lower (or upper) case; the text must be ASCII.
std::string map_ascii_case(std::string_view ascii_text, bool lower);
/// ASCII case mapping; none when the text is not ASCII.
std::optional<std::string> ascii_to_lowercase(std::string_view text);
std::optional<std::string> ascii_to_uppercase(std::string_view text);
/// The canonical array index (0..4294967294) that a key denotes, or none.
std::optional<std::uint32_t> parse_array_index(std::string_view key);
/// Key texts in enumeration order: canonical array indexes ascending, then
/// the other keys in the given (insertion) order.
std::vector<std::string> order_keys_for_enumeration(const std::vector<std::string_view>& keys);
/// Copies of the byte ranges [start, end) of the text, one per match.
std::vector<std::string> collect_match_texts(
    std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges);
// The ASCII fast-path switch (read once per process) is
// base::ascii_string_fast_paths_enabled (base/env_switches.hpp).

}  // namespace quindle::runtime
