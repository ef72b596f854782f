// Engine strings and the character-indexed text routines.
#include "runtime/engine_string.hpp"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace quindle::runtime {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::size_t char_width(unsigned char first) {
  if (first < 0x80) return 1;
  if (first < 0xE0) return 2;
  if (first < 0xF0) return 3;
  return 4;
}

// Character starts in 8 bytes: bytes whose top two bits are not 10.
std::uint64_t count_starts_in_word(std::uint64_t word) {
  // A continuation byte has bit 7 set and bit 6 clear.
  std::uint64_t continuation = word & ~(word << 1) & kHighBits;
  // The flags moved to each byte's low bit and summed into the top byte by one multiply (a
  // popcount is a library call on the baseline instruction set).
  return 8 - (((continuation >> 7) * 0x0101010101010101ull) >> 56);
}

std::uint64_t count_starts(const char* p, std::size_t n) {
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) count += count_starts_in_word(load_word(p + i));
  for (; i < n; ++i) count += is_continuation(static_cast<unsigned char>(p[i])) ? 0 : 1;
  return count;
}

// Walks `count` characters forward from byte `pos`; stops at the end.
std::size_t skip_chars(std::string_view text, std::size_t pos, std::uint64_t count) {
  const char* data = text.data();
  const std::size_t n = text.size();
  // Whole 32-byte blocks while more than 32 characters remain to be skipped.
  while (count > 32 && pos + 32 <= n) {
    std::uint64_t starts = count_starts(data + pos, 32);
    pos += 32;
    // Step past continuation bytes that belong to the block's last character.
    while (pos < n && is_continuation(static_cast<unsigned char>(data[pos]))) ++pos;
    count -= starts;
  }
  while (count > 0 && pos < n) {
    pos += char_width(static_cast<unsigned char>(data[pos]));
    --count;
  }
  return std::min(pos, n);
}

// Flips the case bit of the letters from `first` to first + 25 in eight ASCII bytes at once:
// adding 0x80 - first sets a byte's top bit when it is at least `first`, adding 0x80 - (first +
// 26) when it is past the last letter; no byte below 0x80 carries into the next.
std::uint64_t flip_case_in_word(std::uint64_t word, unsigned char first) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const std::uint64_t from = word + kOnes * (0x80u - first);
  const std::uint64_t past = word + kOnes * (0x80u - (first + 26u));
  return word ^ (((from & ~past) & kHighBits) >> 2);
}

template <bool kLower>
std::optional<std::string> ascii_case_map(std::string_view text) {
  if (!is_ascii_text(text)) return std::nullopt;
  return map_ascii_case(text, kLower);
}

}  // namespace

// ---- EngineString ----

namespace {
// The freed string records of one thread, linked through their first bytes, at most
// kPooledRecords of them; the rest go back to the allocator. Once the thread's list is gone
// (its destructor ran at thread exit), records go straight to the allocator. A collection
// frees the strings of a whole batch of work at once (a loop's split parts and match texts),
// so the list holds a few thousand records (a few hundred KiB at most) to serve the next
// batch from.
#if defined(__SANITIZE_ADDRESS__)
#define QUINDLE_STRING_POOL_RECORDS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUINDLE_STRING_POOL_RECORDS 0
#endif
#endif
#ifndef QUINDLE_STRING_POOL_RECORDS
#define QUINDLE_STRING_POOL_RECORDS 4096
#endif
// Under the address sanitizer no record is kept, so that it sees every use after free.
constexpr std::uint32_t kPooledRecords = QUINDLE_STRING_POOL_RECORDS;
}  // namespace
namespace detail {
constinit thread_local StringRecordPool string_record_pool;
}  // namespace detail
namespace {
using detail::string_record_pool;
using detail::StringRecordPool;
// Frees the thread's kept records when the thread ends; made on the thread's first kept record.
struct StringRecordPoolRelease {
  bool armed = false;
  ~StringRecordPoolRelease() {
    StringRecordPool& pool = string_record_pool;
    while (pool.head != nullptr) {
      void* next = *static_cast<void**>(pool.head);
      ::operator delete(pool.head);
      pool.head = next;
    }
    pool.room = 0;
    pool.closed = true;
  }
};
thread_local StringRecordPoolRelease string_record_pool_release;
}  // namespace

// A record the list has no room for: kept, when it is the thread's first, once the release is
// armed; otherwise given back to the allocator.
void EngineString::give_back_record(void* block, std::size_t size) noexcept {
  StringRecordPool& pool = string_record_pool;
  if (kPooledRecords > 0 && size == sizeof(EngineString) && !pool.armed && !pool.closed) {
    string_record_pool_release.armed = true;
    pool.armed = true;
    *static_cast<void**>(block) = pool.head;
    pool.head = block;
    pool.room = kPooledRecords - 1;
    return;
  }
  ::operator delete(block);
}

void EngineString::release_parts() const {
  if (char_offsets_ != nullptr) drop_char_offsets();
  if (growable_ != nullptr && --growable_->refs == 0) ::operator delete(growable_);
}

namespace {
// Results from this length on get the buffers of long texts: twice the result's length, so that
// appends copy each byte a bounded number of times. Shorter results that do not fit inside
// std::string get a short buffer of at most kGrowableFrom - 1 bytes, so that a long text's
// buffers are the same whatever short buffers its start went through.
constexpr std::size_t kGrowableFrom = 256;
// Texts this short live inside std::string itself.
constexpr std::size_t kInlineText = 15;
}  // namespace

EngineString::GrowableBuffer* EngineString::new_buffer(std::size_t capacity) {
  // The bytes follow the header in one block.
  void* block = ::operator new(sizeof(GrowableBuffer) + capacity);
  auto* buffer = ::new (block) GrowableBuffer();
  buffer->bytes = reinterpret_cast<char*>(buffer + 1);
  buffer->capacity = capacity;
  return buffer;
}

namespace {
// is_ascii_text without the call for the short texts that most appends add (a number's digits,
// a separator).
[[gnu::always_inline]] inline bool appended_text_is_ascii(std::string_view text) {
  if (text.size() > kShortScan) return is_ascii_text(text);
  return short_text_is_ascii(text.data(), text.size());
}

// Copies `text` to `to`: a short text (most appended parts) without the library call.
[[gnu::always_inline]] inline void copy_text(char* to, std::string_view text) {
  if (text.size() <= 16) {
    copy_short(to, text.data(), text.size());
  } else {
    std::memcpy(to, text.data(), text.size());
  }
}
}  // namespace

EngineString* EngineString::copied_long(std::string_view text) {
  auto* string = new EngineString(CopyOf{}, text);
  if (text.size() <= kShortScan) {
    string->set_ascii_state(short_text_is_ascii(text.data(), text.size()), text.size());
  }
  return string;
}

EngineString* EngineString::copied_ascii(std::string_view text) {
  auto* string = new EngineString(CopyOf{}, text);
  string->set_ascii_state(true, text.size());
  return string;
}

EngineString* EngineString::taken_ascii(std::string&& text) {
  auto* string = new EngineString(std::move(text));
  string->set_ascii_state(true, string->byte_length());
  return string;
}

bool EngineString::append_text_in_place(EngineString& self, std::string_view right) {
  return append_in_place(self, right, self.is_ascii() && appended_text_is_ascii(right));
}

bool EngineString::append_string_in_place(EngineString& self, const EngineString& right) {
  return append_in_place(self, right.text(), self.is_ascii() && right.appended_is_ascii());
}

bool EngineString::append_ascii_in_place(EngineString& self, std::string_view right) {
  return append_in_place(self, right, self.is_ascii());
}

// Inlined into each of the three above.
[[gnu::always_inline]] inline bool EngineString::append_in_place(EngineString& self,
                                                                 std::string_view right,
                                                                 bool ascii) {
  if (self.growable_ != nullptr) {
    GrowableBuffer* buffer = self.growable_;
    if (self.length_ != buffer->used) return false;
    if (buffer->capacity - buffer->used >= right.size()) {
      copy_text(buffer->bytes + buffer->used, right);
      buffer->used += right.size();
      self.length_ += right.size();
    } else {
      // Outgrown, a buffer no other string sees is replaced.
      if (buffer->refs != 1) return false;
      move_to_new_buffer(self, right);
    }
    self.set_ascii_state(ascii, self.length_);
  } else if (self.data_ != nullptr) {
    // A short text: appended in place while it fits, as inside std::string's own bytes.
    const std::size_t size = self.length_;
    const std::size_t total = size + right.size();
    if (total <= kShortText) {
      copy_short(self.short_ + size, right.data(), right.size());
      self.length_ = total;
    } else {
      move_to_new_buffer(self, right);
    }
    self.set_ascii_state(ascii, total);
  } else {
    const std::size_t total = self.text_.size() + right.size();
    if (total <= kInlineText || (total < kGrowableFrom && total <= self.text_.capacity())) {
      self.text_.append(right);
    } else {
      move_to_new_buffer(self, right);
    }
    self.set_ascii_state(ascii, total);
  }
  if (self.char_offsets_ != nullptr) [[unlikely]]
    self.drop_char_offsets();
  return true;
}

std::size_t EngineString::result_capacity(std::size_t total) {
  return total < kGrowableFrom ? std::min(total * 2, kGrowableFrom - 1) : total * 2;
}

void EngineString::move_to_new_buffer(EngineString& self, std::string_view right) {
  const std::string_view head = self.text();
  const std::size_t total = head.size() + right.size();
  GrowableBuffer* buffer = new_buffer(result_capacity(total));
  std::copy(head.begin(), head.end(), buffer->bytes);
  copy_text(buffer->bytes + head.size(), right);
  buffer->used = total;
  // The text now lives in the buffer; a std::string that held it lets it go.
  if (self.holds_std_text()) self.text_.~basic_string();
  GrowableBuffer* old = self.growable_;
  self.growable_ = buffer;
  self.data_ = buffer->bytes;
  self.length_ = total;
  if (old != nullptr) ::operator delete(old);
  // A text that outgrows its std::string inside the short length keeps its note, as it did
  // when the std::string grew; any other is the new string concatenated would have made.
  if (old != nullptr || total >= kGrowableFrom) self.copied_whole_ = false;
}

EngineString* EngineString::concatenated(const EngineString& left, std::string_view right) {
  return concatenate(left, right, left.is_ascii() && appended_text_is_ascii(right));
}

EngineString* EngineString::concatenated(const EngineString& left, const EngineString& right) {
  return concatenate(left, right.text(), left.is_ascii() && right.appended_is_ascii());
}

EngineString* EngineString::concatenated_ascii(const EngineString& left, std::string_view right) {
  return concatenate(left, right, left.is_ascii());
}

EngineString* EngineString::concatenate(const EngineString& left, std::string_view right,
                                        bool ascii) {
  const std::string_view head = left.text();
  const std::size_t total = head.size() + right.size();
  if (total <= kShortText) {
    // Joined inside the new string's own bytes.
    auto* result = new EngineString(Bare{});
    copy_short(result->short_, head.data(), head.size());
    copy_short(result->short_ + head.size(), right.data(), right.size());
    result->length_ = total;
    result->set_ascii_state(ascii, total);
    return result;
  }
  // Everything is allocated before anything is shared or written, so that an allocation that
  // throws leaves no string changed and nothing leaked.
  std::unique_ptr<EngineString> result(new EngineString(Bare{}));
  GrowableBuffer* buffer = left.growable_;
  if (buffer != nullptr && left.length_ == buffer->used &&
      buffer->capacity - buffer->used >= right.size()) {
    // Bytes past `used` are seen by no string: writing them changes no existing text.
    copy_text(buffer->bytes + buffer->used, right);
    buffer->used = total;
    ++buffer->refs;
  } else {
    // A concatenation's result is most often the left operand of the next one (`s + i + ','`),
    // so it gets room for appends.
    buffer = new_buffer(result_capacity(total));
    std::copy(head.begin(), head.end(), buffer->bytes);
    copy_text(buffer->bytes + head.size(), right);
    buffer->used = total;
  }
  result->growable_ = buffer;
  result->data_ = buffer->bytes;
  result->length_ = total;
  result->set_ascii_state(ascii, total);
  return result.release();
}

const EngineString* EngineString::ascii_character(unsigned char c) {
  constexpr unsigned kCount = 0x80;
  // Built on first use and leaked on purpose: values may outlive every static destructor.
  static const EngineString* const table = [] {
    auto* strings = static_cast<EngineString*>(::operator new(sizeof(EngineString) * kCount));
    for (unsigned i = 0; i < kCount; ++i) {
      auto* one = ::new (&strings[i]) EngineString(std::string(1, static_cast<char>(i)));
      one->ascii_state_ = 1;
      one->count_known_ = true;
      one->char_count_ = 1;
      one->shared_for_good_ = true;
    }
    return strings;
  }();
  return &table[c & (kCount - 1)];
}

void EngineString::find_ascii_state() const { ascii_state_ = is_ascii_text(text()) ? 1 : 2; }

std::uint64_t EngineString::find_char_count() const {
  char_count_ = is_ascii() ? byte_length() : string_char_count(text());
  count_known_ = true;
  return char_count_;
}

namespace {
// Characters between two entries of the offsets index.
constexpr std::uint64_t kCharsPerOffset = 64;
// Shorter non-ASCII texts are walked from their start: a walk of this many bytes costs less than
// building and keeping an index.
constexpr std::size_t kIndexedFrom = 1024;
// A position at most this many characters before the last one looked up is found by stepping
// back from it rather than forward from the start or an index entry.
constexpr std::uint64_t kBackSteps = 16;
}  // namespace

void EngineString::drop_char_offsets() const {
  delete char_offsets_;
  char_offsets_ = nullptr;
}

const std::vector<std::uint32_t>* EngineString::char_offsets() const {
  if (char_offsets_ != nullptr) return char_offsets_;
  const std::string_view bytes = text();
  if (bytes.size() < kIndexedFrom || bytes.size() > UINT32_MAX || is_ascii()) return nullptr;
  auto* offsets = new std::vector<std::uint32_t>();
  offsets->reserve(bytes.size() / kCharsPerOffset + 1);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(bytes[i]))) continue;
    if (count % kCharsPerOffset == 0) offsets->push_back(static_cast<std::uint32_t>(i));
    ++count;
  }
  char_offsets_ = offsets;
  char_count_ = count;
  count_known_ = true;
  return offsets;
}

void EngineString::move_cursor(std::uint64_t char_index, std::size_t byte_offset) const {
  if (char_index <= UINT32_MAX && byte_offset <= UINT32_MAX) {
    cursor_char_ = static_cast<std::uint32_t>(char_index);
    cursor_byte_ = static_cast<std::uint32_t>(byte_offset);
  }
}

std::size_t EngineString::non_ascii_byte_offset_of(std::uint64_t char_index) const {
  if (char_index == 0) return 0;
  const std::string_view bytes = text();
  // The character at the cursor or the one after it (a loop reading each character in turn,
  // perhaps more than once): no walk. The cursor lies on a character start inside the text.
  if (char_index - cursor_char_ <= 1 && cursor_byte_ < bytes.size()) {
    if (char_index == cursor_char_) return cursor_byte_;
    const std::size_t pos =
        cursor_byte_ + char_width(static_cast<unsigned char>(bytes[cursor_byte_]));
    if (pos >= bytes.size()) return bytes.size();
    move_cursor(char_index, pos);
    return pos;
  }
  // The walk starts at the cursor when it lies at or before the character, else at the start;
  // the offsets index is used when it gets closer.
  std::uint64_t from_char = 0;
  std::size_t from_byte = 0;
  if (char_index >= cursor_char_) {
    from_char = cursor_char_;
    from_byte = cursor_byte_;
  } else if (cursor_char_ - char_index <= kBackSteps) {
    // A few characters before the last position (a loop walking backwards): stepped back from
    // it, each character over its continuation bytes. The cursor lies on a character start
    // inside the text, so every step stays inside it.
    std::size_t pos = cursor_byte_;
    for (std::uint64_t k = cursor_char_ - char_index; k > 0; --k) {
      do {
        --pos;
      } while (pos > 0 && is_continuation(static_cast<unsigned char>(bytes[pos])));
    }
    move_cursor(char_index, pos);
    return pos;
  }
  if (char_index - from_char >= kCharsPerOffset) {
    if (const std::vector<std::uint32_t>* offsets = char_offsets()) {
      if (char_index >= char_count_) return bytes.size();
      const std::uint64_t entry = char_index / kCharsPerOffset;
      if (entry * kCharsPerOffset > from_char) {
        from_char = entry * kCharsPerOffset;
        from_byte = (*offsets)[entry];
      }
    }
  }
  const std::size_t pos = skip_chars(bytes, from_byte, char_index - from_char);
  if (pos < bytes.size()) move_cursor(char_index, pos);
  return pos;
}

std::uint64_t EngineString::non_ascii_char_index_of(std::size_t byte_offset) const {
  const std::string_view bytes = text();
  byte_offset = std::min(byte_offset, bytes.size());
  std::uint64_t from_char = 0;
  std::size_t from_byte = 0;
  if (byte_offset >= cursor_byte_) {
    from_char = cursor_char_;
    from_byte = cursor_byte_;
  }
  if (byte_offset - from_byte >= kCharsPerOffset) {
    if (const std::vector<std::uint32_t>* offsets = char_offsets()) {
      if (byte_offset == bytes.size()) return char_count_;
      // The last entry at or before the offset; the characters after it are counted.
      const auto after = std::upper_bound(offsets->begin(), offsets->end(), byte_offset);
      const std::size_t entry = static_cast<std::size_t>(after - offsets->begin()) - 1;
      if ((*offsets)[entry] > from_byte) {
        from_char = entry * kCharsPerOffset;
        from_byte = (*offsets)[entry];
      }
    }
  }
  const std::uint64_t index =
      from_char + count_starts(bytes.data() + from_byte, byte_offset - from_byte);
  // Only a character boundary may become the cursor.
  if (byte_offset < bytes.size() &&
      !is_continuation(static_cast<unsigned char>(bytes[byte_offset]))) {
    move_cursor(index, byte_offset);
  }
  return index;
}

std::optional<std::string_view> EngineString::char_slice_at(std::uint64_t char_index) const {
  const std::string_view bytes = text();
  if (is_ascii()) {
    if (char_index >= bytes.size()) return std::nullopt;
    return bytes.substr(static_cast<std::size_t>(char_index), 1);
  }
  const std::size_t pos = byte_offset_of(char_index);
  if (pos >= bytes.size()) return std::nullopt;
  const std::size_t width =
      std::min(char_width(static_cast<unsigned char>(bytes[pos])), bytes.size() - pos);
  return bytes.substr(pos, width);
}

// ---- Text routines ----

bool is_ascii_text(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // 64-byte blocks: OR the eight words, test the top bits once.
  for (; i + 64 <= n; i += 64) {
    std::uint64_t acc = 0;
    for (std::size_t w = 0; w < 64; w += 8) acc |= load_word(p + i + w);
    if (acc & kHighBits) return false;
  }
  for (; i + 8 <= n; i += 8) {
    if (load_word(p + i) & kHighBits) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  }
  return true;
}

std::uint64_t string_char_count(std::string_view text) {
  if (is_ascii_text(text)) return text.size();
  return count_starts(text.data(), text.size());
}

std::size_t char_index_to_byte_offset(std::string_view text, std::uint64_t char_index) {
  if (is_ascii_text(text))
    return static_cast<std::size_t>(std::min<std::uint64_t>(char_index, text.size()));
  if (char_index == 0) return 0;
  return skip_chars(text, 0, char_index);
}

std::uint64_t byte_offset_to_char_index(std::string_view text, std::size_t byte_offset) {
  byte_offset = std::min(byte_offset, text.size());
  if (is_ascii_text(text)) return byte_offset;
  return count_starts(text.data(), byte_offset);
}

std::optional<std::string_view> string_char_slice_at(std::string_view text,
                                                     std::uint64_t char_index) {
  if (is_ascii_text(text)) {
    if (char_index >= text.size()) return std::nullopt;
    return text.substr(static_cast<std::size_t>(char_index), 1);
  }
  std::size_t pos = skip_chars(text, 0, char_index);
  if (pos >= text.size()) return std::nullopt;
  std::size_t width =
      std::min(char_width(static_cast<unsigned char>(text[pos])), text.size() - pos);
  return text.substr(pos, width);
}

std::size_t skip_characters(std::string_view text, std::size_t from_byte, std::uint64_t count) {
  return skip_chars(text, std::min(from_byte, text.size()), count);
}

std::string string_char_range(std::string_view text, std::uint64_t start, std::uint64_t end) {
  std::size_t from = char_index_to_byte_offset(text, start);
  std::size_t to = char_index_to_byte_offset(text, end);
  if (to < from) to = from;  // callers pass start <= end; never cut backwards
  return std::string(text.substr(from, to - from));
}

std::uint64_t next_char_index(std::string_view text, std::uint64_t index) {
  std::uint64_t count = string_char_count(text);
  return index >= count ? count : std::min(index + 1, count);
}

std::optional<std::uint64_t> string_find_from(std::string_view haystack, std::string_view needle,
                                              std::uint64_t from) {
  const bool hay_ascii = is_ascii_text(haystack);
  std::size_t start;
  if (hay_ascii && is_ascii_text(needle)) {
    start = static_cast<std::size_t>(std::min<std::uint64_t>(from, haystack.size()));
  } else {
    start = char_index_to_byte_offset(haystack, from);
  }
  if (needle.empty()) {
    return hay_ascii ? start : byte_offset_to_char_index(haystack, start);
  }
  const std::size_t byte = find_bytes(haystack, needle, start);
  if (byte == std::string_view::npos) return std::nullopt;
  return hay_ascii ? byte : byte_offset_to_char_index(haystack, byte);
}

namespace {

// The bytes of a text read forwards, or backwards from its end (byte i is then the i-th from
// the end), so that one search serves both directions.
template <bool kBackward>
struct ByteReader {
  const unsigned char* bytes;
  std::size_t size;
  unsigned char operator[](std::size_t i) const {
    return kBackward ? bytes[size - 1 - i] : bytes[i];
  }
};

// The two-way string search (Crochemore and Perrin): the needle is cut at a critical
// factorisation, the right part is compared left to right and the left part right to left, and
// a periodic needle remembers how much of its prefix the last shift kept. At most 2n byte
// comparisons for a haystack of n bytes and no allocation; a table of the needle's last
// positions lets a mismatching last byte skip ahead. Needs a needle of at least two bytes.
// Returns the position of the first occurrence in the reader's order, or npos.
template <bool kBackward>
std::size_t two_way_search(ByteReader<kBackward> hay, ByteReader<kBackward> needle) {
  const std::size_t m = needle.size;
  // The maximal suffix under one byte order, and its period; ip + 1 is where it starts.
  auto maximal_suffix = [&](bool greater, std::size_t& period) {
    std::size_t ip = SIZE_MAX;  // -1: ip + k wraps to k - 1
    std::size_t jp = 0;
    std::size_t k = 1;
    std::size_t p = 1;
    while (jp + k < m) {
      const unsigned char a = needle[ip + k];
      const unsigned char b = needle[jp + k];
      if (a == b) {
        if (k == p) {
          jp += p;
          k = 1;
        } else {
          ++k;
        }
      } else if (greater ? a > b : a < b) {
        jp += k;
        k = 1;
        p = jp - ip;
      } else {
        ip = jp++;
        k = p = 1;
      }
    }
    period = p;
    return ip;
  };
  std::size_t period = 0;
  std::size_t other_period = 0;
  std::size_t split = maximal_suffix(true, period);
  const std::size_t other_split = maximal_suffix(false, other_period);
  if (other_split + 1 > split + 1) {
    split = other_split;
    period = other_period;
  }
  // The needle is periodic when the part left of the split repeats one period on; otherwise
  // any shift up to max(left, right) + 1 keeps every occurrence.
  const std::size_t left = split + 1;  // 0 when the split is before the first byte
  bool periodic = true;
  for (std::size_t i = 0; i < left; ++i) {
    if (needle[i] != needle[i + period]) {
      periodic = false;
      break;
    }
  }
  std::size_t kept_after_shift = 0;  // prefix bytes known to match after a periodic shift
  if (periodic) {
    kept_after_shift = m - period;
  } else {
    period = std::max(split, m - split - 1) + 1;
  }
  // Last position (plus one) of every byte value in the needle.
  std::size_t last_position[256] = {};
  for (std::size_t i = 0; i < m; ++i) last_position[needle[i]] = i + 1;

  std::size_t at = 0;  // candidate start in the haystack
  std::size_t kept = 0;
  const std::size_t right_start = left;
  while (hay.size - at >= m) {
    const std::size_t shift = m - last_position[hay[at + m - 1]];
    if (shift != 0) {
      at += std::max(shift, kept);
      kept = 0;
      continue;
    }
    std::size_t k = std::max(right_start, kept);
    while (k < m && needle[k] == hay[at + k]) ++k;
    if (k < m) {
      at += k - split;  // k - (split + 1) + 1
      kept = 0;
      continue;
    }
    k = right_start;
    while (k > kept && needle[k - 1] == hay[at + k - 1]) --k;
    if (k <= kept) return at;
    at += period;
    kept = kept_after_shift;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const auto* bytes = reinterpret_cast<const unsigned char*>(haystack.data());
  if (needle.size() == 1) {
    const void* hit = std::memchr(bytes + from, needle[0], haystack.size() - from);
    if (hit == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
  }
  // A short needle in a short text: each place its first byte occurs is compared, at most
  // kShortSearchText places of at most kShortNeedle bytes each, which costs less than setting up
  // the search below.
  constexpr std::size_t kShortNeedle = 16;
  constexpr std::size_t kShortSearchText = 256;
  const std::size_t rest = haystack.size() - from;
  if (needle.size() <= kShortNeedle && rest <= kShortSearchText) {
    if (rest < needle.size()) return std::string_view::npos;
    const unsigned char* at = bytes + from;
    const unsigned char* const last = bytes + haystack.size() - needle.size();  // last start
    const auto first = static_cast<unsigned char>(needle[0]);
    while (at <= last) {
      const void* hit = std::memchr(at, first, static_cast<std::size_t>(last - at) + 1);
      if (hit == nullptr) return std::string_view::npos;
      at = static_cast<const unsigned char*>(hit);
      if (std::memcmp(at + 1, needle.data() + 1, needle.size() - 1) == 0) {
        return static_cast<std::size_t>(at - bytes);
      }
      ++at;
    }
    return std::string_view::npos;
  }
  // (glibc's memmem spends tens of nanoseconds a byte on needles such as aaaab over a run of a.)
  const std::size_t found =
      two_way_search<false>({bytes + from, haystack.size() - from},
                            {reinterpret_cast<const unsigned char*>(needle.data()), needle.size()});
  return found == std::string_view::npos ? found : from + found;
}

std::size_t find_last_bytes(std::string_view haystack, std::string_view needle,
                            std::size_t last_start) {
  const std::size_t m = needle.size();
  if (m > haystack.size()) return std::string_view::npos;
  last_start = std::min(last_start, haystack.size() - m);
  if (m == 0) return last_start;
  const std::size_t window = last_start + m;  // an occurrence lies within the first `window` bytes
  const auto* bytes = reinterpret_cast<const unsigned char*>(haystack.data());
  if (m == 1) {
    const void* hit = ::memrchr(bytes, needle[0], window);
    if (hit == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
  }
  // Both texts read backwards: the first occurrence found ends the last one.
  const std::size_t found = two_way_search<true>(
      {bytes, window}, {reinterpret_cast<const unsigned char*>(needle.data()), m});
  return found == std::string_view::npos ? found : window - found - m;
}

std::string map_ascii_case(std::string_view ascii_text, bool lower) {
  const unsigned char first = lower ? 'A' : 'a';
  std::string out(ascii_text);
  char* p = out.data();
  const std::size_t n = out.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t word = flip_case_in_word(load_word(p + i), first);
    std::memcpy(p + i, &word, 8);
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i] - first) < 26) p[i] = static_cast<char>(p[i] ^ 0x20);
  }
  return out;
}

std::optional<std::string> ascii_to_lowercase(std::string_view text) {
  return ascii_case_map<true>(text);
}
std::optional<std::string> ascii_to_uppercase(std::string_view text) {
  return ascii_case_map<false>(text);
}

std::optional<std::uint32_t> parse_array_index(std::string_view key) {
  if (key.empty()) return std::nullopt;
  if (key.size() > 1 && key[0] == '0') return std::nullopt;
  if (key.size() == 1) {
    if (key[0] == '+' || key[0] == '-') return std::nullopt;
    if (key[0] == '0') return 0;
  }
  std::string_view digits = key;
  if (digits[0] == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 4294967295ull) return std::nullopt;
  }
  if (value == 4294967295ull) return std::nullopt;
  char buffer[16];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (std::string_view(buffer, static_cast<std::size_t>(end - buffer)) != key) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::vector<std::string> order_keys_for_enumeration(const std::vector<std::string_view>& keys) {
  std::vector<std::string> result;
  result.reserve(keys.size());
  std::vector<std::pair<std::uint32_t, std::string_view>> index_keys;
  for (std::string_view key : keys) {
    if (auto index = parse_array_index(key)) index_keys.emplace_back(*index, key);
  }
  std::stable_sort(index_keys.begin(), index_keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [index, key] : index_keys) result.emplace_back(key);
  for (std::string_view key : keys) {
    if (!parse_array_index(key)) result.emplace_back(key);
  }
  return result;
}

std::vector<std::string> collect_match_texts(
    std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  std::vector<std::string> out;
  out.reserve(ranges.size());
  for (auto [start, end] : ranges) {
    start = std::min(start, text.size());
    end = std::clamp(end, start, text.size());
    out.emplace_back(text.substr(start, end - start));
  }
  return out;
}

}  // namespace quindle::runtime
