// The heap records: one record kind per heap table, plus object shapes and
// the object kinds.
//
// Invariants:
// - Records refer to one another only through heap keys; nothing outside the
//   runtime holds a reference into a table.
// - Every record's `accounted_bytes` equals its size formula
//   (heap_accounting.hpp) outside an operation in progress.
// - Only the collector removes records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/collection_key.hpp"
#include "runtime/frame.hpp"
#include "runtime/heap_key.hpp"
#include "runtime/inline_vector.hpp"
#include "runtime/ordered_map.hpp"
#include "runtime/promise_records.hpp"
#include "runtime/slot_map.hpp"
#include "runtime/value.hpp"

namespace quindle::runtime {

class BindingCell;

/// The name of an environment binding: text borrowed from the runtime's program, which outlives
/// every environment of the runtime (a copied runtime shares the program), so that declaring a
/// compiled name copies nothing; or its own text (restored and built-in bindings).
class BindingName {
 public:
  BindingName(std::string text)
      : bits_(reinterpret_cast<std::uintptr_t>(new std::string(std::move(text))) | kOwned) {}
  BindingName(const char* text) : BindingName(std::string(text)) {}
  BindingName(const BindingName& other)
      : bits_(other.owned() ? BindingName(*other.text()).release() : other.bits_) {}
  BindingName& operator=(const BindingName& other) {
    if (this != &other) *this = BindingName(other);
    return *this;
  }
  BindingName(BindingName&& other) noexcept : bits_(other.release()) {}
  BindingName& operator=(BindingName&& other) noexcept {
    if (this != &other) {
      drop();
      bits_ = other.release();
    }
    return *this;
  }
  ~BindingName() { drop(); }
  /// A name whose text is owned by the runtime's program (or lives for the whole process).
  static BindingName borrowed(const std::string& text) { return BindingName(&text); }

  std::string_view view() const { return *text(); }
  /// Whether the name owns its text (dropping it releases the text).
  bool owns_text() const { return owned(); }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return text()->size(); }
  friend bool operator==(const BindingName& name, std::string_view text) {
    // A name borrowed from the program is most often compared with the same program text.
    const std::string_view own = name.view();
    return own.size() == text.size() && (own.data() == text.data() || own.compare(text) == 0);
  }

 private:
  // The text's address, with the low bit set when the name owns the text (a std::string is
  // aligned to more than one byte, so the bit is free).
  static constexpr std::uintptr_t kOwned = 1;
  static_assert(alignof(std::string) > 1);
  explicit BindingName(const std::string* text) : bits_(reinterpret_cast<std::uintptr_t>(text)) {}
  static inline const std::string kEmptyText;
  static const std::string* empty_text() { return &kEmptyText; }
  bool owned() const { return (bits_ & kOwned) != 0; }
  const std::string* text() const { return reinterpret_cast<const std::string*>(bits_ & ~kOwned); }
  friend struct InlineElements<std::pair<BindingName, BindingCell>>;
  // Hands over the bits, leaving this name borrowing the empty text.
  std::uintptr_t release() {
    const std::uintptr_t bits = bits_;
    bits_ = reinterpret_cast<std::uintptr_t>(empty_text());
    return bits;
  }
  // Most names are borrowed: dropping one is a bit test, and the delete stays out of line.
  [[gnu::always_inline]] void drop() {
    if (owned()) [[unlikely]]
      drop_owned();
  }
  [[gnu::noinline]] void drop_owned() { delete text(); }
  std::uintptr_t bits_;
};

/// Entries an environment keeps inside itself before its binding list moves to the heap: a
/// block's few names, or a call's `this` and a parameter or three.
inline constexpr std::size_t kInlineBindings = 8;
/// Bindings an environment searches one by one before it keeps a hashed index of them. Calls and
/// blocks make environments by the million, most with a dozen names or fewer, which are
/// compared in place (most differ in size or first byte): cheaper than hashing every name
/// declared or looked up and building an index for each environment.
inline constexpr std::size_t kBindingIndexFrom = 32;

struct Cell;

/// The cell of an environment binding: its key, and the cell's address once a slot access has
/// looked the key up. The address holds while the environment lives: cells never move (their
/// table is chunked), and the collector keeps every cell of a live environment. A copy keeps only
/// the key, since it may be made for another runtime's tables (a copied runtime); assigning a key
/// forgets the address.
class BindingCell {
 public:
  BindingCell() = default;
  BindingCell(CellKey key) noexcept : key_(key) {}
  BindingCell(const BindingCell& other) noexcept : key_(other.key_) {}
  BindingCell& operator=(const BindingCell& other) noexcept {
    key_ = other.key_;
    cell_ = nullptr;
    return *this;
  }
  BindingCell(BindingCell&& other) noexcept = default;
  BindingCell& operator=(BindingCell&& other) noexcept = default;
  BindingCell& operator=(CellKey key) noexcept {
    key_ = key;
    cell_ = nullptr;
    return *this;
  }

  operator CellKey() const { return key_; }
  CellKey key() const { return key_; }
  /// The cell's address, or null until one is remembered.
  Cell* cell() const { return cell_; }
  /// Remembers the address of the key's cell (null: still unknown) and hands it back.
  Cell* remember(Cell* cell) const {
    cell_ = cell;
    return cell;
  }
  friend bool operator==(const BindingCell& a, const BindingCell& b) { return a.key_ == b.key_; }

 private:
  CellKey key_;
  mutable Cell* cell_ = nullptr;
};

/// Environment bindings end without a look at each entry when no name owns its text (the common
/// case: names borrowed from the program), since then dropping them releases nothing: a cell
/// binding holds only a key and an address. One pass over the names' bits decides it.
template <>
struct InlineElements<std::pair<BindingName, BindingCell>> {
  using Entry = std::pair<BindingName, BindingCell>;
  static_assert(std::is_trivially_destructible_v<BindingCell>);
  /// Whether no entry owns its name's text, so that ending the entries releases nothing.
  static bool owns_nothing(const Entry* entries, std::size_t count) {
    // An environment holds a few names: up to the inline count they are read without a loop.
    static_assert(kInlineBindings == 8);
    std::uintptr_t bits = 0;
    switch (count) {
      case 8:
        bits |= entries[7].first.bits_;
        [[fallthrough]];
      case 7:
        bits |= entries[6].first.bits_;
        [[fallthrough]];
      case 6:
        bits |= entries[5].first.bits_;
        [[fallthrough]];
      case 5:
        bits |= entries[4].first.bits_;
        [[fallthrough]];
      case 4:
        bits |= entries[3].first.bits_;
        [[fallthrough]];
      case 3:
        bits |= entries[2].first.bits_;
        [[fallthrough]];
      case 2:
        bits |= entries[1].first.bits_;
        [[fallthrough]];
      case 1:
        bits |= entries[0].first.bits_;
        [[fallthrough]];
      case 0:
        break;
      default:
        for (std::size_t i = 0; i < count; ++i) bits |= entries[i].first.bits_;
    }
    return (bits & BindingName::kOwned) == 0;
  }
  static void destroy(Entry* entries, std::size_t count) {
    if (!owns_nothing(entries, count)) [[unlikely]]
      std::destroy_n(entries, count);
  }
};

/// A lexical environment: its bindings in declaration order (the position of
/// an entry is its raw slot index) and its parent (absent: version 0).
struct Environment {
  // Made in place for every block and call: a user-provided constructor, so that making one
  // does not first zero its inline binding storage.
  Environment() noexcept {}

  OrderedMap<BindingCell, BindingName, kInlineBindings, kBindingIndexFrom> bindings;
  EnvKey parent;
  std::uint64_t accounted_bytes = 0;
  std::uint64_t hidden_binding_count = 0;
  // The position of the first hidden binding, when there is one: the bindings before it are all
  // visible, so that their slots are their positions.
  std::uint32_t first_hidden_position = 0;
  // In memory only: true when every binding is known to borrow its name (an environment made
  // empty or by a call, which binds the program's names, and given no name that owns its text
  // since), so that the sweep ends it without a look at each name. False says nothing.
  bool names_borrowed = false;
};
/// Environments never move while they live, so that the dispatch loop keeps the records of the
/// running environment chain between instructions.
template <>
inline constexpr unsigned kSlotChunkBits<Environment> = 6;
/// An environment's destructor releases nothing when its bindings are kept inline, have no
/// index and borrow every name: the common case, which the sweep ends without it. Bindings kept
/// inline are too few for an index (a map below OrderedMap's kIndexFrom entries has none), so
/// the inline capacity answers both. The names are read only when the environment does not know
/// that they all borrow.
template <>
struct RecordRelease<Environment> {
  static bool end_cheaply(Environment& env) {
    using Bindings = decltype(env.bindings);
    static_assert(kInlineBindings < Bindings::kIndexFrom);
    if (env.bindings.capacity() != kInlineBindings) [[unlikely]]
      return false;
    return env.names_borrowed || InlineElements<Bindings::Entry>::owns_nothing(
                                     env.bindings.entries().data(), env.bindings.size());
  }
};

/// A binding cell shared by every environment entry and closure holding its key.
struct Cell {
  Cell() = default;
  // Spelled out so that a cell can be built in its slot (emplace) by every compiler we build
  // with, not only those that take parenthesised aggregate initialisation. The value is copied or
  // moved straight into the cell, with no temporary on the way.
  Cell(const Value& value, std::uint64_t accounted_bytes, bool is_mutable, bool initialized)
      : value(value),
        accounted_bytes(accounted_bytes),
        is_mutable(is_mutable),
        initialized(initialized) {}
  // A cell holding a copy of a value that owns no counted storage, made without the retain.
  Cell(const Value& value, Value::OwningNothing owning_nothing, std::uint64_t accounted_bytes,
       bool is_mutable, bool initialized)
      : value(value, owning_nothing),
        accounted_bytes(accounted_bytes),
        is_mutable(is_mutable),
        initialized(initialized) {}
  Cell(Value&& value, std::uint64_t accounted_bytes, bool is_mutable, bool initialized)
      : value(std::move(value)),
        accounted_bytes(accounted_bytes),
        is_mutable(is_mutable),
        initialized(initialized) {}

  Value value;
  std::uint64_t accounted_bytes = 0;
  bool is_mutable = true;
  bool initialized = false;
};
/// Cells never move while they live, so that an environment binding keeps its cell's address.
template <>
inline constexpr unsigned kSlotChunkBits<Cell> = 8;
/// A cell's destructor releases something only when its value owns counted storage (a text or a
/// BigInt); the sweep ends every other dead cell without it.
template <>
struct RecordRelease<Cell> {
  static bool end_cheaply(Cell& cell) {
    return !detail::kStorageTags.owns[static_cast<std::uint8_t>(cell.value.tag())];
  }
};

/// The shared, immutable key list of shaped object properties.
struct ObjectShape {
  OrderedMap<std::uint64_t> keys;  // name -> slot index, in property order
  std::uint64_t id = 0;
  std::uint64_t accounted_bytes = 0;
};

struct ShapedObjectProperties {
  std::shared_ptr<const ObjectShape> shape;
  std::vector<Value> slots;
};

/// An object's own properties: plain ordered map, or a shape with slot values.
using PlainProperties = OrderedMap<Value>;
using ObjectProperties = std::variant<PlainProperties, ShapedObjectProperties>;

// ---- Object kinds (tag order is the serialized variant index) ----

struct OrdinaryKind {};
struct GlobalKind {};
struct MathKind {};
struct JsonKind {};
struct ConsoleKind {};
struct IntlKind {};
/// The `prototype` object of a constructor (a closure's holds its Closure).
struct PrototypeKind {
  Value constructor;
};
struct BoundFunctionData {
  Value target;
  Value this_value;
  std::vector<Value> args;
};
struct ErrorKindData {
  std::string text;
};
struct DateKind {
  double time_value = 0;
};
struct RegExpObject {
  std::string pattern;
  std::string flags;
  std::uint64_t last_index = 0;
};
struct NumberObjectKind {
  double value = 0;
};
struct StringObjectKind {
  std::string text;
};
struct BooleanObjectKind {
  bool value = false;
};
/// Payloads of the Intl kinds, fields in their serialized order. They hold no
/// values and add nothing to an object's accounted size.
enum class DateTimeComponentStyle : std::uint8_t { Numeric, TwoDigit };
struct IntlDateTimeFormatObject {
  std::string locale;
  std::string time_zone;
  std::optional<DateTimeComponentStyle> year;
  std::optional<DateTimeComponentStyle> month;
  std::optional<DateTimeComponentStyle> day;
  std::optional<DateTimeComponentStyle> hour;
  std::optional<DateTimeComponentStyle> minute;
  std::optional<DateTimeComponentStyle> second;
};
enum class NumberFormatStyle : std::uint8_t { Decimal, Percent, Currency };
struct IntlNumberFormatObject {
  std::string locale;
  NumberFormatStyle style = NumberFormatStyle::Decimal;
  std::optional<std::string> currency;
  std::uint64_t minimum_fraction_digits = 0;
  std::uint64_t maximum_fraction_digits = 3;
  bool use_grouping = true;
};

using ObjectKind = std::variant<OrdinaryKind, GlobalKind, MathKind, JsonKind, ConsoleKind, IntlKind,
                                PrototypeKind, BoundFunctionData, ErrorKindData, DateKind,
                                RegExpObject, NumberObjectKind, StringObjectKind, BooleanObjectKind,
                                IntlDateTimeFormatObject, IntlNumberFormatObject>;
static_assert(std::variant_size_v<ObjectKind> == 16);

struct HeapObject {
  // Made in place for every object literal: a user-provided constructor, so that making one
  // does not first zero the whole record (the kind's storage is sized for its largest payload).
  HeapObject() noexcept {}
  HeapObject(ObjectProperties properties, ObjectKind kind, std::uint64_t accounted_bytes)
      : properties(std::move(properties)), kind(std::move(kind)), accounted_bytes(accounted_bytes) {}

  ObjectProperties properties;
  ObjectKind kind;
  std::uint64_t accounted_bytes = 0;
};

/// The elements of an array (the empty slot is a hole), with a note of whether they may refer to
/// a heap record. The elements are read through a read-only view; whatever can change them goes
/// through storage() or a changing member below, each of which sets the note (store() only for a
/// value that refers). Only the collector clears it, once it has read every element and found
/// none that refers; a collection then passes the elements by unread until something sets it.
class ArrayElements {
 public:
  using Storage = std::vector<MaybeValue>;
  using value_type = MaybeValue;
  using size_type = Storage::size_type;
  using difference_type = Storage::difference_type;
  using reference = const MaybeValue&;
  using const_reference = const MaybeValue&;
  using iterator = Storage::const_iterator;
  using const_iterator = Storage::const_iterator;

  ArrayElements() noexcept = default;
  ArrayElements(Storage values) noexcept : values_(std::move(values)) {}  // NOLINT: a conversion
  ArrayElements(std::initializer_list<MaybeValue> values) : values_(values) {}
  ArrayElements& operator=(Storage values) noexcept {
    values_ = std::move(values);
    may_refer_ = true;
    return *this;
  }
  ArrayElements& operator=(std::initializer_list<MaybeValue> values) {
    storage() = values;
    return *this;
  }

  // Reading.
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  std::size_t capacity() const { return values_.capacity(); }
  const MaybeValue& operator[](std::size_t i) const { return values_[i]; }
  const MaybeValue& at(std::size_t i) const { return values_.at(i); }
  const MaybeValue* data() const { return values_.data(); }
  const MaybeValue& front() const { return values_.front(); }
  const MaybeValue& back() const { return values_.back(); }
  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }
  const Storage& view() const { return values_; }
  operator const Storage&() const { return values_; }  // NOLINT: a read-only view

  // Changing: each of these sets the note.
  [[gnu::always_inline]] Storage& storage() {
    may_refer_ = true;
    return values_;
  }
  /// The element at `i` (below size()) made `value`; the note is set only when the value may
  /// refer to a heap record.
  [[gnu::always_inline]] void store(std::size_t i, Value&& value) {
    if (refers(value)) may_refer_ = true;
    values_[i] = std::move(value);
  }
  /// The element at `i` (below size()), for the caller to overwrite with `value` or leave as it
  /// is; the note is set only when the value may refer to a heap record.
  [[gnu::always_inline]] MaybeValue& slot_for(std::size_t i, const Value& value) {
    if (refers(value)) may_refer_ = true;
    return values_[i];
  }
  /// `value` appended; the note is set only when it may refer to a heap record.
  [[gnu::always_inline]] void append(Value&& value) {
    if (refers(value)) may_refer_ = true;
    values_.push_back(std::move(value));
  }
  template <class... Args>
  [[gnu::always_inline]] MaybeValue& emplace_back(Args&&... args) {
    return storage().emplace_back(std::forward<Args>(args)...);
  }
  [[gnu::always_inline]] void push_back(const MaybeValue& value) { storage().push_back(value); }
  [[gnu::always_inline]] void push_back(MaybeValue&& value) {
    storage().push_back(std::move(value));
  }
  template <class... Args>
  [[gnu::always_inline]] iterator insert(Args&&... args) {
    return storage().insert(std::forward<Args>(args)...);
  }
  template <class... Args>
  [[gnu::always_inline]] void assign(Args&&... args) {
    storage().assign(std::forward<Args>(args)...);
  }
  void resize(std::size_t n, const MaybeValue& value) { storage().resize(n, value); }
  void swap(ArrayElements& other) noexcept {
    values_.swap(other.values_);
    std::swap(may_refer_, other.may_refer_);
  }

  // Changing without a new value: these leave the note as it is.
  template <class... Args>
  iterator erase(Args&&... args) {
    return values_.erase(std::forward<Args>(args)...);
  }
  void pop_back() { values_.pop_back(); }
  /// The last element, moved out and removed.
  MaybeValue take_back() {
    MaybeValue last = std::move(values_.back());
    values_.pop_back();
    return last;
  }
  /// Cut to `n` elements, or grown to `n` with holes (which refer to nothing).
  void resize(std::size_t n) { values_.resize(n); }
  void clear() noexcept { values_.clear(); }
  void reserve(std::size_t n) { values_.reserve(n); }
  void shrink_to_fit() { values_.shrink_to_fit(); }

  /// Whether an element may refer to a heap record (false only when none does).
  bool may_refer() const { return may_refer_; }
  /// Notes that no element refers to a heap record: the collector's, after reading them all.
  void note_none_refers() const { may_refer_ = false; }
  /// Whether a value with this tag may refer to a heap record: the heap variants and builtin
  /// functions (a settling builtin carries its promise). The collector checks that this agrees
  /// with its own test.
  static constexpr bool refers(ValueTag tag) {
    return static_cast<unsigned>(tag) - static_cast<unsigned>(ValueTag::Object) <=
           static_cast<unsigned>(ValueTag::BuiltinFunction) -
               static_cast<unsigned>(ValueTag::Object);
  }
  static bool refers(const Value& value) { return refers(value.tag()); }

 private:
  Storage values_;
  mutable bool may_refer_ = true;
};

struct ArrayObject {
  // Made in place for every array literal: a user-provided constructor, as for HeapObject.
  ArrayObject() noexcept {}
  ArrayObject(ArrayElements elements, PlainProperties properties, std::uint64_t accounted_bytes)
      : elements(std::move(elements)),
        properties(std::move(properties)),
        accounted_bytes(accounted_bytes) {}

  ArrayElements elements;
  PlainProperties properties;
  std::uint64_t accounted_bytes = 0;
};

/// A Map entry; a deleted entry has the empty slot as its key.
struct MapEntry {
  MaybeValue key;
  Value value;
};

// CollectionIndex (the lookup index of Map and Set records) is declared in collection_key.hpp.

struct MapObject {
  std::vector<MapEntry> entries;
  std::uint64_t size = 0;  // live entries
  std::uint64_t clear_generation = 0;
  CollectionIndex index;
  std::uint64_t string_key_count = 0;
  std::uint64_t index_bytes = 0;
  std::uint64_t accounted_bytes = 0;
};

struct SetObject {
  std::vector<MaybeValue> entries;  // the empty slot marks a deleted entry
  std::uint64_t size = 0;
  std::uint64_t clear_generation = 0;
  CollectionIndex index;
  std::uint64_t string_key_count = 0;
  std::uint64_t index_bytes = 0;
  std::uint64_t accounted_bytes = 0;
};

/// What an iterator walks, in tag order.
enum class IteratorKind : std::uint8_t {
  ArrayValues,
  ArrayKeys,
  ArrayEntries,
  String,
  MapEntries,
  MapKeys,
  MapValues,
  SetEntries,
  SetValues,
};

/// The source and position of an iterator. Exactly the field that the kind
/// names is meaningful (`array`, `text`, `map` or `set`); `generation` only
/// for Map and Set kinds; `position` is a character index for String.
struct IteratorState {
  IteratorKind kind = IteratorKind::ArrayValues;
  ArrayKey array;
  std::string text;
  MapKey map;
  SetKey set;
  std::uint64_t position = 0;
  std::uint64_t generation = 0;
  // In memory only (String kind): `text_hint_byte` is the byte offset of character
  // `text_hint_char`, so that each step walks one character instead of the text before it.
  // (0, 0) is always true, and is what a loaded snapshot starts from.
  std::uint64_t text_hint_char = 0;
  std::size_t text_hint_byte = 0;
};

struct IteratorRecord {
  IteratorState state;
  std::uint64_t accounted_bytes = 0;
};

/// A script function value.
/// The record of a closure's environment, kept with the closure when it is made, so that a call
/// of it finds the record its frame's chain starts from without a lookup: environments never
/// move while they live (their table is chunked), and the closure keeps its environment alive.
/// In memory only: a copy remembers nothing, as it may be made for another runtime's tables (a
/// copied runtime); null means not known.
class RememberedEnvironment {
 public:
  RememberedEnvironment() = default;
  explicit RememberedEnvironment(Environment* record) noexcept : record_(record) {}
  RememberedEnvironment(const RememberedEnvironment&) noexcept {}
  RememberedEnvironment& operator=(const RememberedEnvironment&) noexcept {
    record_ = nullptr;
    return *this;
  }
  // A move stays in the same runtime (a table's slots moving as it grows, a runtime moved
  // whole), whose environments stay where they are.
  RememberedEnvironment(RememberedEnvironment&&) noexcept = default;
  RememberedEnvironment& operator=(RememberedEnvironment&&) noexcept = default;

  Environment* record() const { return record_; }

 private:
  Environment* record_ = nullptr;
};

struct Closure {
  Closure() = default;
  // A new closure (no prototype, no own properties) built in its slot, each field stored once;
  // `env_record` is the record of `env` when known (null otherwise).
  Closure(std::uint64_t function_id, EnvKey env, const std::optional<std::string>& name,
          Value&& captured_this, std::uint64_t accounted_bytes, Environment* env_record = nullptr)
      : function_id(function_id),
        env(env),
        name(name),
        captured_this(std::move(captured_this)),
        accounted_bytes(accounted_bytes),
        env_record(env_record) {}

  std::uint64_t function_id = 0;
  EnvKey env;
  std::optional<std::string> name;
  Value captured_this;
  ObjectKey prototype;  // absent: version 0
  PlainProperties properties;
  std::uint64_t accounted_bytes = 0;
  RememberedEnvironment env_record;
};
/// A closure ends without its destructor, once its name is destroyed, when its `this` owns no
/// counted storage and it never had a property (a map with no entry storage has no index
/// either): the common case, an arrow function or a function without properties.
template <>
struct RecordRelease<Closure> {
  static bool end_cheaply(Closure& closure) {
    if (detail::kStorageTags.owns[static_cast<std::uint8_t>(closure.captured_this.tag())] ||
        closure.properties.capacity() != 0) [[unlikely]] {
      return false;
    }
    std::destroy_at(&closure.name);
    return true;
  }
};

}  // namespace quindle::runtime
