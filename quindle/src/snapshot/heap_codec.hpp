// Wire forms of the heap tables and their records: environments, cells, objects (properties,
// shapes, kinds), arrays, maps, sets, iterators and closures, and the slot-map table around them.
//
// Each record's wire fields are listed once, in wire order, in its `Wire` description below;
// bookkeeping beside them (accounted sizes, collection hash indexes and their counts, hidden
// binding counts) is not encoded and reads back as zero: the restore step rebuilds it.
// Promise records and execution state are not encoded here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/heap_records.hpp"
#include "runtime/ordered_map.hpp"
#include "runtime/slot_map.hpp"
#include "snapshot/record_codec.hpp"
#include "snapshot/value_codec.hpp"

namespace quindle::snapshot {

/// Slot-table faults.
inline constexpr std::string_view kTooManySlots = "too many slots";
inline constexpr std::string_view kFirstSlotNotEmpty = "first slot not empty";
inline constexpr std::string_view kInconsistentOccupation = "inconsistent occupation in Slot";

/// Variant counts of the heap enumerations.
inline constexpr uint32_t kIteratorVariantCount = 9;

/// A binding's cell: its key (the remembered address is the runtime's own).
template <>
struct Codec<runtime::BindingCell> {
  static void write(ByteWriter& w, const runtime::BindingCell& cell) {
    write_record(w, cell.key());
  }
  static bool read(ByteReader& r, runtime::BindingCell& out) {
    runtime::CellKey key;
    if (!read_record(r, key)) return false;
    out = key;
    return true;
  }
};

/// An insertion-ordered map from text: u64 count, then each name and value. Reading keeps the
/// first position of a repeated name and the last value given for it.
template <class V, class Name, std::size_t InlineEntries, std::size_t IndexFrom>
struct Codec<runtime::OrderedMap<V, Name, InlineEntries, IndexFrom>> {
  using Map = runtime::OrderedMap<V, Name, InlineEntries, IndexFrom>;
  static void write(ByteWriter& w, const Map& map) {
    w.u64(map.size());
    for (const auto& [name, value] : map) {
      w.text(name);
      write_record(w, value);
    }
  }
  static bool read(ByteReader& r, Map& out) {
    uint64_t count = 0;
    if (!r.u64(count)) return false;
    out.reserve(r.list_reservation(count, sizeof(typename Map::Entry)));
    for (uint64_t i = 0; i < count; ++i) {
      std::string name;
      V value{};
      if (!r.text(name) || !read_record(r, value)) return false;
      out.insert_or_assign(std::move(name), std::move(value));
    }
    return true;
  }
};

/// A heap table: u64 slot count (the sentinel slot 0 included), then per slot its record as an
/// optional value (present exactly when the version is odd) and its u32 version.
template <class Key, class Record>
struct Codec<runtime::SlotMap<Key, Record>> {
  using Table = runtime::SlotMap<Key, Record>;

  static void write(ByteWriter& w, const Table& table) {
    w.u64(table.slot_count());
    for (const auto& slot : table.slots()) {
      const bool occupied = (slot.version & 1u) != 0;
      w.u8(occupied ? 1 : 0);
      if (occupied) write_record(w, *slot.record);
      w.u32(slot.version);
    }
  }

  static bool read(ByteReader& r, Table& out) {
    uint64_t count = 0;
    if (!r.u64(count)) return false;
    std::vector<typename Table::Slot> slots;
    slots.reserve(r.list_reservation(count, sizeof(typename Table::Slot)));
    for (uint64_t i = 0; i < count; ++i) {
      auto& slot = slots.emplace_back();
      if (!read_record(r, slot.record) || !r.u32(slot.version)) return false;
      if (((slot.version & 1u) != 0) != slot.record.has_value()) {
        return r.fail(std::string(kInconsistentOccupation));
      }
    }
    if (count >= 0xFFFFFFFFu) return r.fail(std::string(kTooManySlots));
    if (slots.empty() || (slots[0].version & 1u) != 0) {
      return r.fail(std::string(kFirstSlotNotEmpty));
    }
    out = Table::from_slots(std::move(slots));
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Record descriptions, in wire order
// ---------------------------------------------------------------------------------------------

template <>
struct Wire<runtime::Environment> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(optional_key(s.parent));
    f(s.bindings);
  }
};

template <>
struct Wire<runtime::Cell> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.value);
    f(s.is_mutable);
    f(s.initialized);
  }
};

template <>
struct Wire<runtime::ObjectShape> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.id);
    f(s.keys);
  }
};

/// A shape is written in full wherever it is used; each object reads back its own copy.
template <>
struct Codec<std::shared_ptr<const runtime::ObjectShape>> {
  static void write(ByteWriter& w, const std::shared_ptr<const runtime::ObjectShape>& shape);
  static bool read(ByteReader& r, std::shared_ptr<const runtime::ObjectShape>& out);
};

template <>
struct Wire<runtime::ShapedObjectProperties> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.shape);
    f(s.slots);
  }
};

/// Object kinds without a payload.
template <class Kind>
struct EmptyWire {
  template <class S, class F>
  static void fields(S&, F&&) {}
};
template <>
struct Wire<runtime::OrdinaryKind> : EmptyWire<runtime::OrdinaryKind> {};
template <>
struct Wire<runtime::GlobalKind> : EmptyWire<runtime::GlobalKind> {};
template <>
struct Wire<runtime::MathKind> : EmptyWire<runtime::MathKind> {};
template <>
struct Wire<runtime::JsonKind> : EmptyWire<runtime::JsonKind> {};
template <>
struct Wire<runtime::ConsoleKind> : EmptyWire<runtime::ConsoleKind> {};
template <>
struct Wire<runtime::IntlKind> : EmptyWire<runtime::IntlKind> {};
template <>
struct EnumCount<runtime::DateTimeComponentStyle> : std::integral_constant<uint32_t, 2> {};
template <>
struct EnumCount<runtime::NumberFormatStyle> : std::integral_constant<uint32_t, 3> {};
template <>
struct Wire<runtime::IntlDateTimeFormatObject> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.locale);
    f(s.time_zone);
    f(s.year);
    f(s.month);
    f(s.day);
    f(s.hour);
    f(s.minute);
    f(s.second);
  }
};
template <>
struct Wire<runtime::IntlNumberFormatObject> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.locale);
    f(s.style);
    f(s.currency);
    f(s.minimum_fraction_digits);
    f(s.maximum_fraction_digits);
    f(s.use_grouping);
  }
};

template <>
struct Wire<runtime::PrototypeKind> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.constructor);
  }
};
template <>
struct Wire<runtime::BoundFunctionData> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.target);
    f(s.this_value);
    f(s.args);
  }
};
template <>
struct Wire<runtime::ErrorKindData> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.text);
  }
};
template <>
struct Wire<runtime::DateKind> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.time_value);
  }
};
template <>
struct Wire<runtime::RegExpObject> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.pattern);
    f(s.flags);
    f(s.last_index);
  }
};
template <>
struct Wire<runtime::NumberObjectKind> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.value);
  }
};
template <>
struct Wire<runtime::StringObjectKind> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.text);
  }
};
template <>
struct Wire<runtime::BooleanObjectKind> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.value);
  }
};

template <>
struct Wire<runtime::HeapObject> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.properties);
    f(s.kind);
  }
};

template <>
struct Wire<runtime::ArrayObject> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    // The elements' storage: read back, it is changed (and its note set).
    if constexpr (std::is_const_v<S>) {
      f(s.elements.view());
    } else {
      f(s.elements.storage());
    }
    f(s.properties);
  }
};

/// A Map entry is an optional record on the wire: a deleted entry (empty key) is absent and
/// keeps its position.
template <>
struct Codec<runtime::MapEntry> {
  static void write(ByteWriter& w, const runtime::MapEntry& entry);
  static bool read(ByteReader& r, runtime::MapEntry& out);
};

template <>
struct Wire<runtime::MapObject> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.entries);
    f(s.size);
    f(s.clear_generation);
  }
};

template <>
struct Wire<runtime::SetObject> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.entries);
    f(s.size);
    f(s.clear_generation);
  }
};

/// An iterator: u32 variant (its kind), then the source key or text and the positions that
/// kind uses.
template <>
struct Codec<runtime::IteratorState> {
  static void write(ByteWriter& w, const runtime::IteratorState& state);
  static bool read(ByteReader& r, runtime::IteratorState& out);
};

template <>
struct Wire<runtime::IteratorRecord> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.state);
  }
};

template <>
struct Wire<runtime::Closure> {
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f(s.function_id);
    f(s.env);
    f(s.name);
    f(s.captured_this);
    f(optional_key(s.prototype));
    f(s.properties);
  }
};

}  // namespace quindle::snapshot
