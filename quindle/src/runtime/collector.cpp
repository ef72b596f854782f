// Mark and sweep over the nine heap tables, and the collection trigger.
#include "runtime/collector.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quindle::runtime {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Per table, in table order: the "gc encountered missing" texts.
constexpr std::string_view kMissingTexts[9] = {
    "gc encountered missing environment", "gc encountered missing binding cell",
    "gc encountered missing object",      "gc encountered missing array",
    "gc encountered missing map",         "gc encountered missing set",
    "gc encountered missing iterator",    "gc encountered missing closure",
    "gc encountered missing promise",
};

constexpr std::size_t table_of(RecordKind kind) { return static_cast<std::size_t>(kind); }

// The table of a key type, in table order.
template <class Key>
constexpr std::size_t table_of_key() {
  if constexpr (std::is_same_v<Key, EnvKey>) {
    return table_of(RecordKind::Environment);
  } else if constexpr (std::is_same_v<Key, CellKey>) {
    return table_of(RecordKind::Cell);
  } else if constexpr (std::is_same_v<Key, ObjectKey>) {
    return table_of(RecordKind::Object);
  } else if constexpr (std::is_same_v<Key, ArrayKey>) {
    return table_of(RecordKind::Array);
  } else if constexpr (std::is_same_v<Key, MapKey>) {
    return table_of(RecordKind::Map);
  } else if constexpr (std::is_same_v<Key, SetKey>) {
    return table_of(RecordKind::Set);
  } else if constexpr (std::is_same_v<Key, IteratorKey>) {
    return table_of(RecordKind::Iterator);
  } else if constexpr (std::is_same_v<Key, ClosureKey>) {
    return table_of(RecordKind::Closure);
  } else {
    static_assert(std::is_same_v<Key, PromiseKey>, "a heap key type");
    return table_of(RecordKind::Promise);
  }
}

// A mark set grown to cover `idx`, then the mark made: only an index past every slot the
// collection began with needs it (the sets are sized for the tables as it starts).
[[gnu::noinline]] bool mark_past_the_set(GcMarker::Table& table, std::uint32_t idx,
                                         std::uint32_t version);

// Doubles the room of a work list (at least 256 entries), keeping its entries.
[[gnu::noinline]] void grow_work(GcMarker::Table& table) {
  table.work.resize(std::max<std::size_t>(256, 2 * table.work.size()));
  table.work.resize(table.work.capacity());
  table.sync();
}

// GcMarker::Table::mark, inline in the tracing below: marking meets most keys once and a few
// many times, and either way the test is a load and a compare.
// A key of version 0 (an absent key) marks nothing: its index's entry, zero until a key is
// marked there and never zero after, equals it, so that it needs no test of its own.
[[gnu::always_inline]] inline bool mark_in(GcMarker::Table& table, std::uint32_t idx,
                                           std::uint32_t version) {
  if (idx >= table.marks_size) [[unlikely]]
    return mark_past_the_set(table, idx, version);
  std::uint32_t& entry = table.marks[idx];
  if (entry == version) return false;
  entry = version;
  if (table.marked_count == table.work_size) [[unlikely]]
    grow_work(table);
  table.work_entries[table.marked_count++] = {idx, version};
  return true;
}

bool mark_past_the_set(GcMarker::Table& table, std::uint32_t idx, std::uint32_t version) {
  if (version == 0) return false;
  table.marked.resize(idx + 1, 0);
  table.sync();
  return mark_in(table, idx, version);
}

// GcMarker::mark, inline in the tracing below.
template <class Key>
[[gnu::always_inline]] inline void mark_key(GcMarker& marker, Key key) {
  mark_in(marker.tables[table_of_key<Key>()], key.idx, key.version);
}

// mark_value, inline in the tracing below. The heap variants, in tag order, name the tables from
// objects on in table order, so a variant's table is its tag's distance from Object's; a builtin
// value names a promise only for the identities that settle one. Most values refer to nothing and
// are passed with one test.
static_assert(
    static_cast<unsigned>(ValueTag::Array) == static_cast<unsigned>(ValueTag::Object) + 1 &&
    static_cast<unsigned>(ValueTag::Map) == static_cast<unsigned>(ValueTag::Object) + 2 &&
    static_cast<unsigned>(ValueTag::Set) == static_cast<unsigned>(ValueTag::Object) + 3 &&
    static_cast<unsigned>(ValueTag::Iterator) == static_cast<unsigned>(ValueTag::Object) + 4 &&
    static_cast<unsigned>(ValueTag::Closure) == static_cast<unsigned>(ValueTag::Object) + 5 &&
    static_cast<unsigned>(ValueTag::Promise) == static_cast<unsigned>(ValueTag::Object) + 6 &&
    static_cast<unsigned>(ValueTag::BuiltinFunction) ==
        static_cast<unsigned>(ValueTag::Object) + 7);
static_assert(table_of(RecordKind::Array) == table_of(RecordKind::Object) + 1 &&
              table_of(RecordKind::Map) == table_of(RecordKind::Object) + 2 &&
              table_of(RecordKind::Set) == table_of(RecordKind::Object) + 3 &&
              table_of(RecordKind::Iterator) == table_of(RecordKind::Object) + 4 &&
              table_of(RecordKind::Closure) == table_of(RecordKind::Object) + 5 &&
              table_of(RecordKind::Promise) == table_of(RecordKind::Object) + 6);
// This form also sets `refers` when the value may refer to a record (refers_to_heap_record).
[[gnu::always_inline]] inline void mark_heap_value(const Value& value, GcMarker& marker,
                                                   unsigned& refers) {
  const unsigned from_object =
      static_cast<unsigned>(value.tag()) - static_cast<unsigned>(ValueTag::Object);
  if (from_object > 7) [[likely]]
    return;  // refers to nothing (refers_to_heap_record)
  refers = 1;
  // Every heap variant and a settling builtin keep their key in the same payload.
  const ObjectKey key = value.as_object();
  if (from_object == 7) {
    if (!builtin_carries_promise(value.builtin_id())) return;
    mark_in(marker.tables[table_of(RecordKind::Promise)], key.idx, key.version);
    return;
  }
  mark_in(marker.tables[table_of(RecordKind::Object) + from_object], key.idx, key.version);
}
[[gnu::always_inline]] inline void mark_heap_value(const Value& value, GcMarker& marker) {
  unsigned refers = 0;
  mark_heap_value(value, marker, refers);
}
[[gnu::always_inline]] inline void mark_heap_value(const MaybeValue& value, GcMarker& marker) {
  if (value.has_value()) mark_heap_value(*value, marker);
}

void mark_optional(const std::optional<Value>& value, GcMarker& marker) {
  if (value) mark_heap_value(*value, marker);
}

void mark_rejection(const PromiseRejection& rejection, GcMarker& marker) {
  mark_heap_value(rejection.value, marker);
}

void mark_outcome(const PromiseOutcome& outcome, GcMarker& marker) {
  if (const auto* f = std::get_if<PromiseFulfilled>(&outcome)) {
    mark_heap_value(f->value, marker);
  } else {
    mark_rejection(std::get<PromiseRejection>(outcome), marker);
  }
}

void mark_reaction(const PromiseReaction& reaction, GcMarker& marker) {
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        mark_key(marker, r.target);
        if constexpr (std::is_same_v<R, ThenReaction>) {
          mark_optional(r.on_fulfilled, marker);
          mark_optional(r.on_rejected, marker);
        } else if constexpr (std::is_same_v<R, FinallyReaction>) {
          mark_optional(r.on_finally, marker);
        } else if constexpr (std::is_same_v<R, AfterFinallyReaction>) {
          mark_outcome(r.outcome, marker);
        }
      },
      reaction);
}

// Property values: most are numbers and texts, which refer to nothing, so each entry costs a
// tag test and the loop runs over the entries' values by address.
[[gnu::always_inline]] inline void mark_properties(const PlainProperties& properties,
                                                   GcMarker& marker) {
  for (const PlainProperties::Entry& entry : properties.entries()) {
    mark_heap_value(entry.second, marker);
  }
}

// The values an object's kind holds (Prototype and BoundFunction kinds; the others hold none).
[[gnu::noinline]] void trace_kind_data(const ObjectKind& kind, GcMarker& marker) {
  if (const auto* p = std::get_if<PrototypeKind>(&kind)) {
    mark_heap_value(p->constructor, marker);
  } else if (const auto* b = std::get_if<BoundFunctionData>(&kind)) {
    mark_heap_value(b->target, marker);
    mark_heap_value(b->this_value, marker);
    for (const Value& arg : b->args) mark_heap_value(arg, marker);
  }
}

// ---- Trace functions: one per record kind ----

[[gnu::always_inline]] inline void trace(const Environment& env, GcMarker& marker) {
  if (env.parent.present()) mark_key(marker, env.parent);
  for (const auto& [name, cell] : env.bindings) mark_key(marker, cell.key());
}
[[gnu::always_inline]] inline void trace(const Cell& cell, GcMarker& marker) {
  mark_heap_value(cell.value, marker);
}
[[gnu::always_inline]] inline void trace(const HeapObject& object, GcMarker& marker) {
  // Ordinary objects, the records nearly every collection meets, hold no kind data.
  if (!std::holds_alternative<OrdinaryKind>(object.kind)) [[unlikely]] {
    trace_kind_data(object.kind, marker);
  }
  if (const auto* plain = std::get_if<PlainProperties>(&object.properties)) [[likely]] {
    mark_properties(*plain, marker);
  } else {
    for (const Value& slot : std::get<ShapedObjectProperties>(object.properties).slots) {
      mark_heap_value(slot, marker);
    }
  }
}
// Per tag byte: 1 when a value with that tag may refer to a heap record.
constexpr std::array<std::uint8_t, 256> kReferenceTags = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned tag = 0; tag < 256; ++tag) {
    table[tag] = refers_to_heap_record(static_cast<ValueTag>(tag)) ? 1 : 0;
  }
  return table;
}();

// Large arrays of numbers (and large Maps and Sets of numbers and texts) meet every collection.
// Their values are 16-byte lanes, each with its tag in its first byte, and they are tested
// sixteen lanes at a time by the largest of the tags: below Object's, the first tag that refers,
// none of the sixteen refers. Only a group that may refer is looked at value by value, and every
// value that may refer is marked, in index order, as a walk of one value after another does.
static_assert(
    [] {
      for (unsigned tag = 0; tag < static_cast<unsigned>(ValueTag::Object); ++tag) {
        if (kReferenceTags[tag] != 0) return false;
      }
      return true;
    }(),
    "no tag below Object's refers to a heap record");
static_assert(
    [] {
      for (unsigned tag = 0; tag < 256; ++tag) {
        if (ArrayElements::refers(static_cast<ValueTag>(tag)) != (kReferenceTags[tag] != 0)) {
          return false;
        }
      }
      return true;
    }(),
    "an array's elements note what the collector traces");
[[gnu::always_inline]] inline unsigned element_refers(const MaybeValue& e) {
  return kReferenceTags[static_cast<std::uint8_t>(e->tag())];
}

constexpr std::size_t kLaneBytes = 16;
constexpr std::size_t kGroupLanes = 16;
constexpr std::size_t kGroupBytes = kGroupLanes * kLaneBytes;

#if defined(__SSE2__)
static_assert(sizeof(MaybeValue) == kLaneBytes && Value::tag_offset() == 0,
              "a value is one 16-byte lane with its tag in the lane's first byte");
static_assert(sizeof(MapEntry) == 2 * kLaneBytes && offsetof(MapEntry, key) == 0 &&
                  offsetof(MapEntry, value) == kLaneBytes,
              "a Map entry is two lanes, its key's and its value's");
// Whether the largest tag of the 16 lanes from `at`, which lies on a 16-byte boundary, is below
// Object's. Each lane is loaded as an operand of the byte maximum; only the result's first byte
// (the tags' maximum) is read.
[[gnu::always_inline]] inline bool tags_below_object(const unsigned char* at) {
  const auto lane = [at](int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(at + i * kLaneBytes));
  };
  // Two chains of maxima, joined at the end.
  __m128i a = _mm_max_epu8(lane(0), lane(1));
  __m128i b = _mm_max_epu8(lane(2), lane(3));
#pragma GCC unroll 6
  for (int i = 4; i < 16; i += 2) {
    a = _mm_max_epu8(a, lane(i));
    b = _mm_max_epu8(b, lane(i + 1));
  }
  const auto top = static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_max_epu8(a, b)));
  return top < static_cast<std::uint8_t>(ValueTag::Object);
}
#endif

#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUINDLE_COLLECTOR_AVX2 1
// Whether the processor runs AVX2 code (and the system keeps its registers).
const bool kAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// The tags' maximum of the 16 lanes from `at`, two lanes to a load (byte 0 and byte 16 of the
// result are the maxima of the first and the second lane of each pair).
[[gnu::target("avx2")]] inline __m256i avx2_tag_maxima(const unsigned char* at) {
  const auto* pairs = reinterpret_cast<const __m256i*>(at);
  __m256i a = _mm256_max_epu8(_mm256_loadu_si256(pairs + 0), _mm256_loadu_si256(pairs + 1));
  __m256i b = _mm256_max_epu8(_mm256_loadu_si256(pairs + 2), _mm256_loadu_si256(pairs + 3));
  a = _mm256_max_epu8(a, _mm256_loadu_si256(pairs + 4));
  b = _mm256_max_epu8(b, _mm256_loadu_si256(pairs + 5));
  a = _mm256_max_epu8(a, _mm256_loadu_si256(pairs + 6));
  b = _mm256_max_epu8(b, _mm256_loadu_si256(pairs + 7));
  return _mm256_max_epu8(a, b);
}
[[gnu::target("avx2")]] inline bool avx2_below_object(__m256i maxima) {
  const __m128i both =
      _mm_max_epu8(_mm256_castsi256_si128(maxima), _mm256_extracti128_si256(maxima, 1));
  return static_cast<std::uint8_t>(_mm_cvtsi128_si32(both)) <
         static_cast<std::uint8_t>(ValueTag::Object);
}
// From `at` on, the first group of sixteen lanes whose largest tag is not below Object's, or,
// when every whole group's is, the lane past the last whole group before `end`. Sixty-four lanes
// are tested a step (the steps counted up front) while that many are left; the group is then
// found one group at a time.
[[gnu::target("avx2")]] const unsigned char* skip_groups_below_object(const unsigned char* at,
                                                                      const unsigned char* end) {
  constexpr std::size_t kStepBytes = 4 * kGroupBytes;
  for (std::size_t steps = static_cast<std::size_t>(end - at) / kStepBytes; steps != 0; --steps) {
    const __m256i first = _mm256_max_epu8(avx2_tag_maxima(at), avx2_tag_maxima(at + kGroupBytes));
    const __m256i second = _mm256_max_epu8(avx2_tag_maxima(at + 2 * kGroupBytes),
                                           avx2_tag_maxima(at + 3 * kGroupBytes));
    if (!avx2_below_object(_mm256_max_epu8(first, second))) break;
    at += kStepBytes;
  }
  for (; end - at >= static_cast<std::ptrdiff_t>(kGroupBytes); at += kGroupBytes) {
    if (!avx2_below_object(avx2_tag_maxima(at))) break;
  }
  return at;
}
#endif

// Walks `count` lanes from `lanes` a group of sixteen at a time and calls visit(first) with the
// index of the first lane of each group that may refer, in order. Returns how many lanes it
// walked: a multiple of sixteen, none when the storage does not lie on a 16-byte boundary (the
// allocator aligns value storage so) or the lanes do not fill a group. The caller walks the rest.
template <class Visit>
[[gnu::always_inline]] inline std::size_t visit_groups_that_may_refer(const void* lanes,
                                                                      std::size_t count,
                                                                      Visit&& visit) {
#if defined(__SSE2__)
  const auto* const begin = static_cast<const unsigned char*>(lanes);
  if (count < kGroupLanes || (reinterpret_cast<std::uintptr_t>(begin) & 15) != 0) return 0;
  const unsigned char* at = begin;
  const unsigned char* const end = begin + count * kLaneBytes;
  while (end - at >= static_cast<std::ptrdiff_t>(kGroupBytes)) {
    if (tags_below_object(at)) [[likely]] {
      at += kGroupBytes;
#if defined(QUINDLE_COLLECTOR_AVX2)
      // A run of such groups is passed over two lanes to a load where the processor can.
      if (kAvx2) at = skip_groups_below_object(at, end);
#endif
      continue;
    }
    visit(static_cast<std::size_t>(at - begin) / kLaneBytes);
    at += kGroupBytes;
  }
  return static_cast<std::size_t>(at - begin) / kLaneBytes;
#else
  (void)lanes;
  (void)count;
  (void)visit;
  return 0;
#endif
}

// Marks what the kGroupLanes values of a group of lanes refer to (those of a long array or Set, or
// the keys and values of a long Map's entries, a deleted entry's value marking nothing), each as
// mark_heap_value marks it and in lane order. The values that name the group's table (the one
// `from_object` names, else the table of the group's first value that names a record) are marked
// with that table's mark set and work list in locals: a long run of values most of which name
// records of one table (an array of objects, of arrays) pays a test of the tag, one of the index
// and one of the mark per value. Every other value goes to mark_heap_value with the table's count
// written back first and its fields read again after (a settling builtin marks its promise in the
// promise table, whatever the group's). Out of line, so that the locals have registers of their
// own. Returns the table it marked in and whether any value may refer to a record.
struct GroupMarks {
  unsigned from_object;
  unsigned refers;
};
constexpr unsigned kNoTable = ~0u;
// The values of a group in lane order, handed to `visit`: the lanes of an array's or a Set's
// elements, or the key and the value of each of a Map's entries but a deleted one's (which keeps
// nothing).
template <bool kMapEntries, class Visit>
[[gnu::always_inline]] inline void for_each_group_value(const void* lanes, Visit&& visit) {
  if constexpr (kMapEntries) {
    const auto* const entries = static_cast<const MapEntry*>(lanes);
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kGroupLanes / 2; ++i) {
      if (!entries[i].key.has_value()) [[unlikely]]
        continue;
      if (!visit(*entries[i].key)) return;
      if (!visit(entries[i].value)) return;
    }
  } else {
    const auto* const elements = static_cast<const MaybeValue*>(lanes);
#pragma GCC unroll 4
    for (std::size_t i = 0; i < kGroupLanes; ++i) {
      if (!visit(*elements[i])) return;
    }
  }
}

template <bool kMapEntries>
[[gnu::noinline]] GroupMarks mark_group(const void* lanes, GcMarker& marker,
                                        unsigned from_object) {
  unsigned refers = 0;
  if (from_object == kNoTable) {
    for_each_group_value<kMapEntries>(lanes, [&](const Value& value) {
      const unsigned f =
          static_cast<unsigned>(value.tag()) - static_cast<unsigned>(ValueTag::Object);
      if (f < 7) from_object = f;
      return f >= 7;
    });
    if (from_object == kNoTable) {
      // Nothing but settling builtins and values that refer to nothing.
      for_each_group_value<kMapEntries>(lanes, [&](const Value& value) {
        mark_heap_value(value, marker, refers);
        return true;
      });
      return {kNoTable, refers};
    }
  }
  GcMarker::Table& table = marker.tables[table_of(RecordKind::Object) + from_object];
  // Each value adds at most one entry to the table's work list: room for the whole group is made
  // first.
  while (table.work_size - table.marked_count < kGroupLanes) grow_work(table);
  std::uint32_t* marks = table.marks;
  std::size_t marks_size = table.marks_size;
  auto* work = table.work_entries;
  const std::size_t count_before = table.marked_count;
  std::size_t count = count_before;
  const auto beside = [&](auto&& mark) {
    table.marked_count = count;
    mark();
    marks = table.marks;
    marks_size = table.marks_size;
    work = table.work_entries;
    count = table.marked_count;
    refers = 1;
  };
  for_each_group_value<kMapEntries>(lanes, [&](const Value& value) {
    const unsigned f = static_cast<unsigned>(value.tag()) - static_cast<unsigned>(ValueTag::Object);
    if (f > 7) return true;  // refers to nothing
    if (f != from_object) [[unlikely]] {
      beside([&] { mark_value(value, marker); });
      return true;
    }
    const ObjectKey key = value.as_object();
    if (key.idx >= marks_size) [[unlikely]] {
      beside([&] { (void)mark_past_the_set(table, key.idx, key.version); });
      return true;
    }
    std::uint32_t& entry = marks[key.idx];
    if (entry == key.version) {
      refers = 1;
      return true;
    }
    entry = key.version;
    work[count].first = key.idx;
    work[count].second = key.version;
    ++count;
    return true;
  });
  table.marked_count = count;
  // A value newly marked refers too.
  return {from_object, refers | static_cast<unsigned>(count != count_before)};
}

// Marks what the elements of an array (or the entries of a Set: a deleted entry is the empty
// slot, which refers to nothing) refer to, and says whether any may: false only when none refers.
// The elements past the groups are tested eight at a time through the tag table, then one by
// one. Within a group that may refer, each element goes to the group marker, whose own tag
// test passes by what refers to nothing (the empty slot's tag included).
bool trace_elements(const std::vector<MaybeValue>& elements, GcMarker& marker) {
  const MaybeValue* element = elements.data();
  const MaybeValue* const end = element + elements.size();
  unsigned refers = 0;
  // Most arrays are short: they take one test of their length on the way to the last loop.
  if (end - element >= 8) {
    unsigned from_object = kNoTable;
    element += visit_groups_that_may_refer(element, elements.size(), [&](std::size_t first) {
      const GroupMarks marks = mark_group<false>(elements.data() + first, marker, from_object);
      from_object = marks.from_object;
      refers |= marks.refers;
    });
    for (; end - element >= 8; element += 8) {
      const unsigned any = element_refers(element[0]) | element_refers(element[1]) |
                           element_refers(element[2]) | element_refers(element[3]) |
                           element_refers(element[4]) | element_refers(element[5]) |
                           element_refers(element[6]) | element_refers(element[7]);
      if (any == 0) continue;
      for (int i = 0; i < 8; ++i) mark_heap_value(*element[i], marker, refers);
    }
  }
  for (; element != end; ++element) {
    mark_heap_value(**element, marker, refers);
  }
  return refers != 0;
}

// An array whose elements were found to refer to nothing, and have not been changed since, is
// passed by unread; one whose elements are read and found to refer to nothing is noted so.
[[gnu::always_inline]] inline void trace(const ArrayObject& array, GcMarker& marker) {
  if (array.elements.may_refer() && !trace_elements(array.elements.view(), marker)) {
    array.elements.note_none_refers();
  }
  mark_properties(array.properties, marker);
}
// A live entry's key, then its value; a deleted entry (no key) keeps nothing. A group of lanes
// none of which refers holds eight entries that keep nothing either way.
[[gnu::always_inline]] inline void mark_map_entry(const MapEntry& entry, GcMarker& marker) {
  if (!entry.key.has_value()) return;
  mark_heap_value(*entry.key, marker);
  mark_heap_value(entry.value, marker);
}
void trace(const MapObject& map, GcMarker& marker) {
  const MapEntry* const entries = map.entries.data();
  const std::size_t count = map.entries.size();
  unsigned from_object = kNoTable;
  const std::size_t walked = visit_groups_that_may_refer(entries, 2 * count, [&](std::size_t first) {
    from_object = mark_group<true>(entries + first / 2, marker, from_object).from_object;
  });
  for (std::size_t i = walked / 2; i < count; ++i) mark_map_entry(entries[i], marker);
}
void trace(const SetObject& set, GcMarker& marker) { (void)trace_elements(set.entries, marker); }
void trace(const IteratorRecord& iterator, GcMarker& marker) {
  const IteratorState& state = iterator.state;
  switch (state.kind) {
    case IteratorKind::ArrayValues:
    case IteratorKind::ArrayKeys:
    case IteratorKind::ArrayEntries:
      mark_key(marker, state.array);
      break;
    case IteratorKind::String:
      break;
    case IteratorKind::MapEntries:
    case IteratorKind::MapKeys:
    case IteratorKind::MapValues:
      mark_key(marker, state.map);
      break;
    case IteratorKind::SetEntries:
    case IteratorKind::SetValues:
      mark_key(marker, state.set);
      break;
  }
}
[[gnu::always_inline]] inline void trace(const Closure& closure, GcMarker& marker) {
  mark_key(marker, closure.env);
  mark_heap_value(closure.captured_this, marker);
  if (closure.prototype.present()) mark_key(marker, closure.prototype);
  mark_properties(closure.properties, marker);
}
void trace(const PromiseObject& promise, GcMarker& marker) {
  if (const auto* f = std::get_if<PromiseFulfilled>(&promise.state)) {
    mark_heap_value(f->value, marker);
  } else if (const auto* r = std::get_if<PromiseRejection>(&promise.state)) {
    mark_rejection(*r, marker);
  }
  for (const AsyncContinuation& continuation : promise.continuations) {
    for (const Frame& frame : continuation) mark_frame(frame, marker);
  }
  for (PromiseKey dependent : promise.dependents) mark_key(marker, dependent);
  for (const PromiseReaction& reaction : promise.reactions) mark_reaction(reaction, marker);
  if (promise.driver) {
    std::visit(
        [&](const auto& d) {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, ThenableDriver>) {
            mark_heap_value(d.thenable, marker);
          } else if constexpr (std::is_same_v<D, AllDriver>) {
            for (const auto& v : d.values) mark_heap_value(v, marker);
          } else if constexpr (std::is_same_v<D, AnyDriver>) {
            for (const auto& v : d.reasons) mark_heap_value(v, marker);
          } else {
            for (const auto& result : d.results) {
              if (result.status != SettledResult::Status::Empty)
                mark_heap_value(result.value, marker);
            }
          }
        },
        *promise.driver);
  }
}

void trace_in_flight(const InFlightRecord& in_flight, GcMarker& marker) {
  switch (in_flight.kind) {
    case RecordKind::Environment:
      return trace(*static_cast<const Environment*>(in_flight.record), marker);
    case RecordKind::Cell:
      return trace(*static_cast<const Cell*>(in_flight.record), marker);
    case RecordKind::Object:
      return trace(*static_cast<const HeapObject*>(in_flight.record), marker);
    case RecordKind::Array:
      return trace(*static_cast<const ArrayObject*>(in_flight.record), marker);
    case RecordKind::Map:
      return trace(*static_cast<const MapObject*>(in_flight.record), marker);
    case RecordKind::Set:
      return trace(*static_cast<const SetObject*>(in_flight.record), marker);
    case RecordKind::Iterator:
      return trace(*static_cast<const IteratorRecord*>(in_flight.record), marker);
    case RecordKind::Closure:
      return trace(*static_cast<const Closure*>(in_flight.record), marker);
    case RecordKind::Promise:
      return trace(*static_cast<const PromiseObject*>(in_flight.record), marker);
  }
}

void mark_microtask(const MicrotaskJob& job, GcMarker& marker) {
  if (const auto* resume = std::get_if<ResumeAsyncJob>(&job)) {
    for (const Frame& frame : resume->continuation) mark_frame(frame, marker);
    mark_key(marker, resume->source);
  } else if (const auto* reaction = std::get_if<PromiseReactionJob>(&job)) {
    mark_reaction(reaction->reaction, marker);
    mark_key(marker, reaction->source);
  } else {
    const auto& combinator = std::get<PromiseCombinatorJob>(job);
    mark_key(marker, combinator.target);
    if (const auto* key = std::get_if<PromiseKey>(&combinator.input)) {
      mark_key(marker, *key);
    } else {
      mark_heap_value(std::get<Value>(combinator.input), marker);
    }
  }
}

void mark_host_call(const PendingHostCall& call, GcMarker& marker) {
  // The arguments were exported as structured values when the call was made: no heap keys.
  if (call.promise.present()) mark_key(marker, call.promise);
}

void mark_roots(const Runtime& runtime, GcMarker& marker) {
  mark_key(marker, runtime.globals);
  for (const auto& [id, key] : runtime.builtin_prototypes) mark_key(marker, key);
  for (const auto& [id, key] : runtime.builtin_function_objects) mark_key(marker, key);
  for (const auto& [name, key] : runtime.host_function_objects) mark_key(marker, key);
  mark_heap_value(runtime.root_result, marker);
  for (const Frame& frame : runtime.frames) mark_frame(frame, marker);
  for (const MicrotaskJob& job : runtime.microtasks) mark_microtask(job, marker);
  for (const PendingHostCall& call : runtime.pending_host_calls) mark_host_call(call, marker);
  if (runtime.suspended_host_call) mark_host_call(*runtime.suspended_host_call, marker);
  // A callback's result and a parked callback exception wait in the runtime until native code
  // takes them.
  mark_heap_value(runtime.callback_result, marker);
  if (runtime.pending_callback_exception) {
    mark_heap_value(runtime.pending_callback_exception->value, marker);
  }
  for (const Value& value : runtime.native_value_roots) mark_heap_value(value, marker);
  for (EnvKey key : runtime.native_env_roots) mark_key(marker, key);
  for (CellKey key : runtime.native_cell_roots) mark_key(marker, key);
  for (const InFlightRecord& in_flight : runtime.in_flight_records) {
    trace_in_flight(in_flight, marker);
  }
}

// Asks for the memory a trace of the record reads beyond the record itself: the entries of an
// object's properties and an array's elements (up to their first four lines). Spelled out, not
// looped: the compiler drops a loop that only prefetches.
[[gnu::always_inline]] inline void prefetch_lines(const void* data, std::size_t bytes) {
  const char* const at = static_cast<const char*>(data);
  if (bytes == 0) return;
  __builtin_prefetch(at);
  if (bytes > 64) __builtin_prefetch(at + 64);
  if (bytes > 128) __builtin_prefetch(at + 128);
  if (bytes > 192) __builtin_prefetch(at + 192);
}
template <class Record>
[[gnu::always_inline]] inline void prefetch_contents(const Record&) {}
[[gnu::always_inline]] inline void prefetch_contents(const HeapObject& object) {
  if (const auto* plain = std::get_if<PlainProperties>(&object.properties)) [[likely]] {
    prefetch_lines(plain->entries().data(), plain->size() * sizeof(PlainProperties::Entry));
  }
}
[[gnu::always_inline]] inline void prefetch_contents(const ArrayObject& array) {
  if (array.elements.may_refer()) {
    prefetch_lines(array.elements.data(), array.elements.size() * sizeof(MaybeValue));
  }
}

// How far ahead of the record being traced a drain asks for the memory of the records its work
// list holds next: their slots kSlotsAhead records ahead, then, once the slot is at hand, what
// they point to kContentsAhead records ahead. A large heap is traced at the pace of its cache
// misses otherwise: each record and each entry list is met once, at an address no walk predicts.
constexpr std::size_t kSlotsAhead = 16;
constexpr std::size_t kContentsAhead = 8;
// A table whose slots take less than this is mostly in the caches as a collection starts (the
// program has just used its records): its drain asks for nothing ahead, which there only adds
// instructions and slows the tracing down.
constexpr std::size_t kPrefetchFromBytes = std::size_t{4} << 20;

// Drains one table's work list; false when a marked key names no record. The prefetches are
// hints only: what is traced, and in which order, is the work list's.
template <class Key, class Record>
[[gnu::noinline]] bool drain(const SlotMap<Key, Record>& table, GcMarker::Table& marks,
                             GcMarker& marker) {
  using Slot = typename SlotMap<Key, Record>::Slot;
  // The count of entries traced is the drain's alone (tracing reads and adds entries past it, and
  // nothing else reads it), so it is kept in a local and written back as the drain ends.
  std::size_t traced = marks.traced;
  bool found = true;
  // No table changes while marking runs: its slots are looked up through a reader.
  const auto slots = table.reader();
  if (table.slot_count() >= kPrefetchFromBytes / sizeof(Slot)) {
    while (traced < marks.marked_count) {
      const std::size_t at = traced++;
      const auto* const work = marks.work_entries;
      if (at + kSlotsAhead < marks.marked_count) slots.prefetch(work[at + kSlotsAhead].first);
      if (at + kContentsAhead < marks.marked_count) {
        // Any record in the slot will do for a hint: the key's own is looked up when traced.
        if (const Record* ahead = slots.occupant(work[at + kContentsAhead].first)) {
          prefetch_contents(*ahead);
        }
      }
      const auto [idx, version] = work[at];
      const Record* record = slots.get(Key{idx, version});
      if (record == nullptr) {
        found = false;
        break;
      }
      trace(*record, marker);
    }
  } else {
    while (traced < marks.marked_count) {
      const auto [idx, version] = marks.work_entries[traced++];
      const Record* record = slots.get(Key{idx, version});
      if (record == nullptr) {
        found = false;
        break;
      }
      trace(*record, marker);
    }
  }
  marks.traced = traced;
  return found;
}

// Sweeps one table: removes every unmarked record, in slot order. Every marked key names a live
// record (the drain checked each), so the table holds len() - marked_count dead records: the walk
// ends at the last of them, and a table whose records are all marked is not walked at all.
template <class Key, class Record>
[[gnu::noinline]] base::Status sweep(SlotMap<Key, Record>& table, GcMarker::Table& marks,
                                     std::uint64_t& bytes, std::uint64_t& records) {
  const std::size_t live = table.len();
  if (marks.marked_count >= live) return {};
  // A mark set covers every slot (an index past it was never marked), so the walk reads it
  // without a bounds test.
  if (marks.marked.size() < table.slot_count()) {
    marks.marked.resize(table.slot_count(), 0);
    marks.sync();
  }
  // The sum stays in a local through the walk (the caller's totals are written once, after
  // it); each wrap of it is counted, and any one is an overflow.
  std::uint64_t sum = bytes;
  std::uint64_t wraps = 0;
  const std::uint32_t* const marked = marks.marked.data();
  const std::size_t removed = table.remove_unmarked(
      marked,
      [&](const Record& record) {
        sum += record.accounted_bytes;
        wraps += sum < record.accounted_bytes;
      },
      live - marks.marked_count);
  bytes = sum;
  const std::uint64_t records_before = records;
  records += removed;
  if (wraps != 0) return base::runtime_error("gc reclaimed byte overflow");
  // A count of removed records cannot pass 2^64; the test keeps the sum's rule whole.
  if (records < records_before) return base::runtime_error("gc reclaimed allocation overflow");
  return {};
}

}  // namespace

// ---- Marker ----

namespace {
// Grows each mark set, all zero, to cover its table's slots. A set may be longer than its table
// (a table replaced by a snapshot load): the entries past the slots are zero and never read.
void size_mark_sets(const Runtime& runtime, GcMarker::PaddedTable (&tables)[9]) {
  const std::size_t sizes[9] = {
      runtime.envs.slot_count(),      runtime.cells.slot_count(),    runtime.objects.slot_count(),
      runtime.arrays.slot_count(),    runtime.maps.slot_count(),     runtime.sets.slot_count(),
      runtime.iterators.slot_count(), runtime.closures.slot_count(), runtime.promises.slot_count(),
  };
  for (std::size_t i = 0; i < 9; ++i) {
    if (tables[i].marked.size() < sizes[i]) tables[i].marked.resize(sizes[i], 0);
    tables[i].sync();
  }
}
}  // namespace

GcMarker::GcMarker(const Runtime& runtime) { size_mark_sets(runtime, tables); }

GcMarker::GcMarker(const Runtime& runtime, CollectorScratch& scratch) {
  for (std::size_t i = 0; i < 9; ++i) {
    tables[i].marked.swap(scratch.marked[i]);
    tables[i].work.swap(scratch.work[i]);
    tables[i].work.resize(tables[i].work.capacity());
    tables[i].traced = 0;
    tables[i].marked_count = 0;
  }
  size_mark_sets(runtime, tables);
}

// give_back() clears a whole mark set once at least one entry in this many is marked.
constexpr std::size_t kClearWholeSetFrom = 8;

// Zeroes a mark set sixteen entries a step (the tail one by one): a plain loop of stores, which
// costs the same per entry whatever the set's size.
void clear_marks(std::vector<std::uint32_t>& marks) {
  std::uint32_t* at = marks.data();
  std::uint32_t* const end = at + marks.size();
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; end - at >= 16; at += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 8), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 12), zero);
  }
#endif
  for (; at != end; ++at) *at = 0;
}

void GcMarker::give_back(CollectorScratch& scratch) {
  for (std::size_t i = 0; i < 9; ++i) {
    std::uint32_t* const marked = tables[i].marked.data();
    const auto* const work = tables[i].work.data();
    // Taken back one by one while few are marked; once they are many, clearing the whole set
    // costs less (a store per mark then, against a store per sixteen or so entries).
    if (tables[i].marked_count >= tables[i].marked.size() / kClearWholeSetFrom) {
      clear_marks(tables[i].marked);
    } else {
      for (std::size_t k = 0; k < tables[i].marked_count; ++k) marked[work[k].first] = 0;
    }
    tables[i].marked_count = 0;
    tables[i].traced = 0;
    scratch.marked[i].swap(tables[i].marked);
    scratch.work[i].swap(tables[i].work);
    tables[i].sync();
  }
}

bool GcMarker::Table::mark(std::uint32_t idx, std::uint32_t version) {
  return mark_in(*this, idx, version);
}

void GcMarker::mark(EnvKey key) { tables[0].mark(key.idx, key.version); }
void GcMarker::mark(CellKey key) { tables[1].mark(key.idx, key.version); }
void GcMarker::mark(ObjectKey key) { tables[2].mark(key.idx, key.version); }
void GcMarker::mark(ArrayKey key) { tables[3].mark(key.idx, key.version); }
void GcMarker::mark(MapKey key) { tables[4].mark(key.idx, key.version); }
void GcMarker::mark(SetKey key) { tables[5].mark(key.idx, key.version); }
void GcMarker::mark(IteratorKey key) { tables[6].mark(key.idx, key.version); }
void GcMarker::mark(ClosureKey key) { tables[7].mark(key.idx, key.version); }
void GcMarker::mark(PromiseKey key) { tables[8].mark(key.idx, key.version); }

void mark_value(const Value& value, GcMarker& marker) { mark_heap_value(value, marker); }

void mark_value(const MaybeValue& value, GcMarker& marker) { mark_heap_value(value, marker); }

void mark_frame(const Frame& frame, GcMarker& marker) {
  mark_key(marker, frame.env);
  for (EnvKey env : frame.scope_stack) mark_key(marker, env);
  for (const Value& value : frame.stack) mark_heap_value(value, marker);
  if (frame.pending_exception) mark_heap_value(*frame.pending_exception, marker);
  for (const ExceptionHandler& handler : frame.handlers) mark_key(marker, handler.env);
  for (const CompletionRecord& completion : frame.pending_completions) {
    if (const auto* r = std::get_if<ReturnCompletion>(&completion))
      mark_heap_value(r->value, marker);
    if (const auto* t = std::get_if<ThrowCompletion>(&completion))
      mark_heap_value(t->value, marker);
  }
  if (frame.async_promise.present()) mark_key(marker, frame.async_promise);
}

// ---- Collection ----

base::Result<std::pair<std::uint64_t, std::uint64_t>> collect_garbage(Runtime& runtime) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t noted_bytes = runtime.heap_bytes_in_use;
  const std::uint64_t noted_count = runtime.live_allocations;

  GcMarker marker(runtime, runtime.collector_scratch);
  struct GiveBack {
    GcMarker& marker;
    CollectorScratch& scratch;
    ~GiveBack() { marker.give_back(scratch); }
  } give_back{marker, runtime.collector_scratch};
  mark_roots(runtime, marker);

  std::optional<base::EngineError> failure;
  bool found_work = true;
  while (found_work && !failure) {
    found_work = false;
    runtime.for_each_table([&](const auto& table, RecordKind kind) {
      const std::size_t t = table_of(kind);
      // A table with nothing left to trace is passed by without a call.
      GcMarker::Table& marks = marker.tables[t];
      if (failure || marks.traced >= marks.marked_count) return;
      found_work = true;
      if (!drain(table, marks, marker)) {
        failure = base::runtime_error(kMissingTexts[t]);
      }
    });
  }
  if (failure) return std::move(*failure);

  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  runtime.for_each_table([&](auto& table, RecordKind kind) {
    if (failure) return;
    const std::size_t t = table_of(kind);
    auto swept = sweep(table, marker.tables[t], bytes, records);
    if (!swept.ok()) failure = std::move(swept).error();
  });
  if (failure) return std::move(*failure);

  if (bytes > noted_bytes) return base::runtime_error("gc heap accounting underflow");
  runtime.heap_bytes_in_use = noted_bytes - bytes;
  if (records > noted_count) return base::runtime_error("gc allocation accounting underflow");
  runtime.live_allocations = noted_count - records;

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  saturating_add(runtime.metrics.gc_collections, 1);
  saturating_add(runtime.metrics.gc_total_time_ns, ns > 0 ? static_cast<std::uint64_t>(ns) : 0);
  saturating_add(runtime.metrics.gc_reclaimed_bytes, bytes);
  saturating_add(runtime.metrics.gc_reclaimed_allocations, records);
  runtime.bytes_since_gc = 0;
  runtime.allocations_since_gc = 0;
  return std::pair{bytes, records};
}

GcThresholds gc_thresholds(const RuntimeLimits& limits) {
  const std::uint64_t l = limits.heap_limit_bytes;
  const std::uint64_t b = limits.allocation_budget;
  auto pressure = [](std::uint64_t x) -> std::uint64_t {
    if (x <= 8) return x;
    return x > kU64Max / 7 ? kU64Max / 8 : (7 * x) / 8;
  };
  return GcThresholds{
      std::max(std::min<std::uint64_t>(l, 4096),
               std::min<std::uint64_t>(std::max<std::uint64_t>(l / 32, 1), 262144)),
      std::max(std::min<std::uint64_t>(b, 32),
               std::min<std::uint64_t>(std::max<std::uint64_t>(b / 32, 1), 2048)),
      pressure(l),
      pressure(b),
  };
}

}  // namespace quindle::runtime
