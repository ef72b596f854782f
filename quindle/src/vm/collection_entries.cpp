// Map and Set entry services: SameValueZero insertion with the lookup index kept in step,
// compaction of trailing deleted markers, size hints and entry pairs.
#include "vm/collection_entries.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/collection_storage.hpp"
#include "runtime/heap_accounting.hpp"
#include "vm/value_equality.hpp"

namespace quindle::vm {

using base::Result;
using base::runtime_error;
using base::Status;

using runtime::MaybeValue;
using runtime::Value;

namespace {

// The fixed texts of one collection kind.
struct CollectionTexts {
  std::string_view missing;
  std::string_view entry_missing;
  std::string_view size_overflow;
  std::string_view string_key_overflow;
  std::string_view size_underflow;
  std::string_view string_key_underflow;
};
constexpr CollectionTexts kMapTexts{"map missing",        "map entry missing",
                                    "map size overflow",  "map string-key overflow",
                                    "map size underflow", "map string-key underflow"};
constexpr CollectionTexts kSetTexts{"set missing",        "set entry missing",
                                    "set size overflow",  "set string-key overflow",
                                    "set size underflow", "set string-key underflow"};

// What insertion needs to know of a Map record.
struct MapTraits {
  using Record = runtime::MapObject;
  using Key = runtime::MapKey;
  using Entry = runtime::MapEntry;
  static constexpr const CollectionTexts& texts = kMapTexts;
  static constexpr runtime::RecordKind kind = runtime::RecordKind::Map;
  static Record* find(runtime::Runtime& runtime, Key key) { return runtime.maps.get(key); }
  static bool walks(const runtime::IteratorState& state, Key key) {
    return (state.kind == runtime::IteratorKind::MapEntries ||
            state.kind == runtime::IteratorKind::MapKeys ||
            state.kind == runtime::IteratorKind::MapValues) &&
           state.map == key;
  }
  static const MaybeValue& key_of(const Entry& entry) { return entry.key; }
  static Entry make_entry(Value key, Value value) {
    return Entry{std::move(key), std::move(value)};
  }
  // runtime::map_entry_bytes, read in place (counted_value_bytes is estimate_value_bytes).
  static std::uint64_t entry_bytes(const Entry& entry) {
    if (!entry.key.has_value()) return 64;
    return 64 + runtime::counted_value_bytes(*entry.key) +
           runtime::counted_value_bytes(entry.value);
  }
  // entry_bytes of make_entry(key, value), and of a deleted marker.
  static std::uint64_t new_entry_bytes(const Value& key, const Value& value) {
    return 64 + runtime::counted_value_bytes(key) + runtime::counted_value_bytes(value);
  }
  static constexpr std::uint64_t kMarkerBytes = 64;
  static void rebuild(Record& record) { runtime::rebuild_map_index(record); }
  static Status adjust(runtime::Runtime& runtime, Key key, std::uint64_t removed,
                       std::uint64_t added) {
    return runtime::adjust_map_accounting(runtime, key, removed, added);
  }
};

// The same for a Set record: the entry is the value itself.
struct SetTraits {
  using Record = runtime::SetObject;
  using Key = runtime::SetKey;
  using Entry = MaybeValue;
  static constexpr const CollectionTexts& texts = kSetTexts;
  static constexpr runtime::RecordKind kind = runtime::RecordKind::Set;
  static Record* find(runtime::Runtime& runtime, Key key) { return runtime.sets.get(key); }
  static bool walks(const runtime::IteratorState& state, Key key) {
    return (state.kind == runtime::IteratorKind::SetEntries ||
            state.kind == runtime::IteratorKind::SetValues) &&
           state.set == key;
  }
  static const MaybeValue& key_of(const Entry& entry) { return entry; }
  static Entry make_entry(Value key, Value) { return MaybeValue(std::move(key)); }
  // runtime::set_entry_bytes, read in place.
  static std::uint64_t entry_bytes(const Entry& entry) {
    return 32 + (entry.has_value() ? runtime::counted_value_bytes(*entry) : 0);
  }
  static std::uint64_t new_entry_bytes(const Value& key, const Value&) {
    return 32 + runtime::counted_value_bytes(key);
  }
  static constexpr std::uint64_t kMarkerBytes = 32;
  static void rebuild(Record& record) { runtime::rebuild_set_index(record); }
  static Status adjust(runtime::Runtime& runtime, Key key, std::uint64_t removed,
                       std::uint64_t added) {
    return runtime::adjust_set_accounting(runtime, key, removed, added);
  }
};

// SameValueZero: strict equality, under which every NaN is also equal to every other. Numbers
// and texts, the usual keys, are compared here as values_strictly_equal compares them; values
// of different tags are never equal.
[[gnu::always_inline]] inline bool same_value_zero(const Value& left, const Value& right) {
  if (left.tag() != right.tag()) return false;
  if (left.is_number()) {
    const double a = left.as_number();
    const double b = right.as_number();
    return a == b || (std::isnan(a) && std::isnan(b));
  }
  if (left.is_string()) {
    return &left.as_engine_string() == &right.as_engine_string() || left.text() == right.text();
  }
  return values_strictly_equal(left, right);
}

// The position right after the last live entry.
template <class Traits>
std::uint64_t live_end(const typename Traits::Record& record) {
  std::uint64_t end = record.entries.size();
  while (end > 0 && !Traits::key_of(record.entries[end - 1]).has_value()) --end;
  return end;
}

// The position of the live entry equal to `key` among the first `end` entries. With the index
// built, `hash` is left holding the key's collection_value_hash.
template <class Traits>
[[gnu::always_inline]] inline std::optional<std::uint64_t> find_position(
    const typename Traits::Record& record, const Value& key, std::uint64_t end,
    std::uint64_t& hash) {
  if (!record.index.empty()) {
    hash = runtime::collection_value_hash(key);
    const auto& entries = record.entries;
    // A position past the entries or at a deleted marker (only a broken index names one) ends
    // the search there, so that the caller reports it.
    const std::uint64_t position = record.index.find(hash, [&](std::uint64_t p) {
      if (p >= entries.size()) return false;
      const MaybeValue& stored = Traits::key_of(entries[p]);
      return !stored.has_value() || runtime::collection_values_match(*stored, key);
    });
    if (position == runtime::CollectionIndex::kNone) return {};
    return position;
  }
  for (std::uint64_t i = 0; i < end && i < record.entries.size(); ++i) {
    const MaybeValue& stored = Traits::key_of(record.entries[i]);
    if (stored.has_value() && same_value_zero(*stored, key)) return i;
  }
  return {};
}

// collection_key_entry_bytes of the collection key of `key`, read from the value.
std::uint64_t index_entry_bytes(const Value& key) {
  return 40 + runtime::collection_value_key_bytes(key);
}

// Whether a record's charge moves from `accounted` by (removed, added) in the step that can
// neither collect nor fail (runtime::try_adjust_without_collection's conditions), read only.
bool adjusts_without_collection(const runtime::Runtime& runtime, std::uint64_t accounted,
                                std::uint64_t removed, std::uint64_t added) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  if (accounted < removed || accounted - removed > kMax - added) return false;
  const std::uint64_t new_bytes = accounted - removed + added;
  return new_bytes <= accounted ||
         runtime::fits_without_collection(runtime, new_bytes - accounted, 0);
}

// Traits::adjust of the record in hand: the step that can neither collect nor fail, which adjust
// takes first on the same record, taken here without looking the record up again; adjust itself
// when that step does not apply.
template <class Traits>
Status adjust_record(runtime::Runtime& runtime, typename Traits::Key handle,
                     typename Traits::Record& record, std::uint64_t removed, std::uint64_t added) {
  if (runtime::try_adjust_without_collection(runtime, record.accounted_bytes, removed, added)) {
    return Status();
  }
  return Traits::adjust(runtime, handle, removed, added);
}

// Inserts `key` with `value`. With `declined` given, the insertion is made only when it can
// neither fail nor collect (its charge fits without a collection and it builds no index from
// the entries); otherwise `*declined` is set and nothing changes.
template <class Traits>
Status insert_entry(runtime::Runtime& runtime, typename Traits::Key handle, Value key, Value value,
                    std::optional<std::uint64_t> fill, std::uint64_t* new_fill,
                    bool* declined = nullptr) {
  if (key.is_number() && key.as_number() == 0) key = Value::number(0.0);  // -0 is stored as +0
  auto* record = Traits::find(runtime, handle);
  if (record == nullptr) return runtime_error(Traits::texts.missing);
  const std::uint64_t end = fill ? *fill : live_end<Traits>(*record);
  std::uint64_t hash = 0;
  if (auto position = find_position<Traits>(*record, key, end, hash)) {
    if constexpr (std::is_same_v<Traits, MapTraits>) {
      auto& entry = record->entries[*position];
      const std::uint64_t removed = Traits::entry_bytes(entry);
      if (declined != nullptr &&
          !adjusts_without_collection(runtime, record->accounted_bytes, removed,
                                      Traits::new_entry_bytes(*entry.key, value))) {
        *declined = true;
        return Status();
      }
      entry.value = std::move(value);
      return adjust_record<Traits>(runtime, handle, *record, removed, Traits::entry_bytes(entry));
    }
    return Status();
  }
  const bool text_key = key.has_text();
  const bool overflows =
      record->size == UINT64_MAX || (text_key && record->string_key_count == UINT64_MAX);
  if (overflows && declined != nullptr) {
    *declined = true;
    return Status();
  }
  if (record->size == UINT64_MAX) return runtime_error(Traits::texts.size_overflow);
  if (text_key && record->string_key_count == UINT64_MAX) {
    return runtime_error(Traits::texts.string_key_overflow);
  }
  std::uint64_t removed = record->index_bytes;
  // A new entry fills the reserved room only when every slot from the live count on is empty
  // (then `end`, the position after the last live entry, equals the live count); otherwise it
  // is appended, so it never lands before a live entry nor in a hole left by a deletion.
  std::uint64_t position = end == record->size ? end : record->entries.size();
  if (position < record->entries.size()) removed += Traits::entry_bytes(record->entries[position]);
  // The record's index threshold once the entry is in (collection_index_threshold of its new
  // counts), read once for every step below.
  const std::uint64_t size = record->size + 1;
  const std::uint64_t threshold = runtime::collection_index_threshold_for(
      size, record->string_key_count + (text_key ? 1 : 0));
  if (declined != nullptr) {
    // The index bytes the steps below leave: an index built from the entries (the record
    // reaching the threshold) is left to the insertion that may collect.
    std::uint64_t index_bytes = record->index_bytes;
    if (!record->index.empty()) {
      index_bytes = size >= threshold ? index_bytes + index_entry_bytes(key) : 0;
    }
    if ((record->index.empty() && size >= threshold) ||
        !adjusts_without_collection(runtime, record->accounted_bytes, removed,
                                    Traits::new_entry_bytes(key, value) + index_bytes)) {
      *declined = true;
      return Status();
    }
  }
  // The index entry's bytes, read before the key moves into its entry.
  const std::uint64_t key_bytes = record->index.empty() ? 0 : index_entry_bytes(key);
  if (position < record->entries.size()) {
    record->entries[position] = Traits::make_entry(std::move(key), std::move(value));
  } else {
    position = record->entries.size();
    record->entries.push_back(Traits::make_entry(std::move(key), std::move(value)));
  }
  if (new_fill != nullptr) *new_fill = position + 1;
  record->size = size;
  if (text_key) record->string_key_count += 1;
  if (record->index.empty()) {
    if (size >= threshold) Traits::rebuild(*record);
  } else {
    record->index_bytes += key_bytes;
    // find_position found no entry, and left the key's hash.
    record->index.insert_absent(hash, position);
    if (size < threshold) {
      record->index.clear();
      record->index_bytes = 0;
    }
  }
  const std::uint64_t added = Traits::entry_bytes(record->entries[position]) + record->index_bytes;
  return adjust_record<Traits>(runtime, handle, *record, removed, added);
}

template <class Traits>
Status compact_entries(runtime::Runtime& runtime, typename Traits::Key handle) {
  auto* record = Traits::find(runtime, handle);
  if (record == nullptr) return runtime_error(Traits::texts.missing);
  const std::uint64_t end = live_end<Traits>(*record);
  std::uint64_t removed = 0;
  for (std::uint64_t i = end; i < record->entries.size(); ++i) {
    removed += Traits::entry_bytes(record->entries[i]);
  }
  record->entries.resize(end);
  record->entries.shrink_to_fit();
  return Traits::adjust(runtime, handle, removed, 0);
}

// The position of the live entry equal to `key`; `hash`, when given, is left holding the key's
// collection_value_hash if the index is built.
template <class Traits>
Result<std::optional<std::uint64_t>> lookup_position(runtime::Runtime& runtime,
                                                     typename Traits::Key handle,
                                                     const Value& key,
                                                     std::uint64_t* hash_out = nullptr) {
  auto* record = Traits::find(runtime, handle);
  if (record == nullptr) return runtime_error(Traits::texts.missing);
  std::uint64_t unused = 0;
  std::uint64_t& hash = hash_out != nullptr ? *hash_out : unused;
  auto position = find_position<Traits>(*record, key, record->entries.size(), hash);
  if (!position) return std::optional<std::uint64_t>();
  if (*position >= record->entries.size() ||
      !Traits::key_of(record->entries[*position]).has_value()) {
    return runtime_error(Traits::texts.entry_missing);
  }
  return position;
}

// Deleted slots are reclaimed once they outnumber the live entries plus the iterator slots that
// a compaction must revisit: each compaction then follows at least as many deletions as it has
// slots to move and cursors to look at, so a collection kept small by deletions stays small and
// its scans short, at a constant cost per deletion.
template <class Traits>
bool deleted_slots_worth_reclaiming(const runtime::Runtime& runtime,
                                    const typename Traits::Record& record) {
  const std::uint64_t deleted = record.entries.size() - record.size;
  // Slot 0 of the table is its sentinel.
  const std::uint64_t slots = runtime.iterators.slot_count();
  const std::uint64_t cursors = slots > 0 ? slots - 1 : 0;
  return deleted > record.size && deleted - record.size > cursors;
}

// Drops every deleted slot, keeping the live entries in insertion order. Every cursor of the
// current generation (iterator records and running forEach calls) moves to the new position of
// the entry it would have visited next; the lookup index follows the entries; the deleted slots'
// charge is released.
template <class Traits>
Status reclaim_deleted_slots(runtime::Runtime& runtime, typename Traits::Key handle) {
  auto* record = Traits::find(runtime, handle);
  if (record == nullptr) return runtime_error(Traits::texts.missing);
  std::vector<std::uint64_t> old_positions;  // of the live entries, ascending
  old_positions.reserve(record->size);
  std::vector<typename Traits::Entry> kept;
  kept.reserve(record->size);
  std::uint64_t removed = 0;
  for (std::uint64_t i = 0; i < record->entries.size(); ++i) {
    auto& entry = record->entries[i];
    if (Traits::key_of(entry).has_value()) {
      old_positions.push_back(i);
      kept.push_back(std::move(entry));
    } else {
      removed += Traits::entry_bytes(entry);
    }
  }
  // The cursor that would visit old position p next visits the first live entry at or after it.
  auto moved = [&](std::uint64_t position) {
    return static_cast<std::uint64_t>(
        std::lower_bound(old_positions.begin(), old_positions.end(), position) -
        old_positions.begin());
  };
  auto dropped = std::move(record->entries);
  record->entries = std::move(kept);
  const std::uint64_t generation = record->clear_generation;
  runtime.iterators.for_each([&](runtime::IteratorKey, runtime::IteratorRecord& iterator) {
    runtime::IteratorState& state = iterator.state;
    if (Traits::walks(state, handle) && state.generation == generation) {
      state.position = moved(state.position);
    }
  });
  for (runtime::CollectionWalk& walk : runtime.collection_walks) {
    if (walk.kind == Traits::kind && walk.idx == handle.idx && walk.version == handle.version) {
      *walk.position = moved(*walk.position);
    }
  }
  // Same keys at new positions: the index (when built) follows them, its charge unchanged. It
  // holds every live key once (its count is the live count), so each of its positions is one of
  // `old_positions`: the entries are moved in place, each to the rank of its old position, without
  // hashing the keys again. An index that does not hold that (which no operation leaves) is
  // refilled from the entries instead.
  if (!record->index.empty()) {
    bool moved_in_place = record->index.size() == old_positions.size();
    if (moved_in_place) {
      constexpr std::uint32_t kDead = ~std::uint32_t{0};
      std::vector<std::uint32_t> rank(dropped.size(), kDead);
      for (std::size_t k = 0; k < old_positions.size(); ++k) {
        rank[old_positions[k]] = static_cast<std::uint32_t>(k);
      }
      moved_in_place = record->index.move_positions([&](std::uint64_t position) {
        return position < rank.size() && rank[position] != kDead
                   ? std::uint64_t{rank[position]}
                   : runtime::CollectionIndex::kNone;
      });
    }
    if (!moved_in_place) Traits::rebuild(*record);
  }
  dropped.clear();
  return Traits::adjust(runtime, handle, removed, 0);
}

// Deletes the entry of `key`. With `declined` given, the deletion is made only when none of its
// checks fails and its charge moves without a collection; otherwise `*declined` is set and
// nothing changes.
template <class Traits>
Result<bool> delete_entry(runtime::Runtime& runtime, typename Traits::Key handle,
                          const Value& key, bool* declined = nullptr) {
  std::uint64_t hash = 0;
  auto position = lookup_position<Traits>(runtime, handle, key, &hash);
  if (!position && declined != nullptr) {
    *declined = true;
    return false;
  }
  QUINDLE_TRY(position);
  if (!*position) return false;
  auto* record = Traits::find(runtime, handle);
  auto& entry = record->entries[**position];
  const std::uint64_t removed = Traits::entry_bytes(entry) + record->index_bytes;
  const bool text_key = Traits::key_of(entry)->has_text();
  // The index entry's bytes, read while the entry holds its key.
  const std::uint64_t key_bytes =
      record->index.empty() ? 0 : index_entry_bytes(*Traits::key_of(entry));
  if (declined != nullptr) {
    // The index bytes the steps below leave (erase finds the key whenever the index is built).
    std::uint64_t index_bytes = record->index_bytes;
    if (!record->index.empty()) {
      const std::uint64_t bytes = key_bytes;
      index_bytes = index_bytes > bytes ? index_bytes - bytes : 0;
      const std::uint64_t size = record->size > 0 ? record->size - 1 : 0;
      const std::uint64_t string_keys =
          record->string_key_count - (text_key && record->string_key_count > 0 ? 1 : 0);
      if (size < runtime::collection_index_threshold_for(size, string_keys)) index_bytes = 0;
    }
    if (record->size == 0 || (text_key && record->string_key_count == 0) ||
        !adjusts_without_collection(runtime, record->accounted_bytes, removed,
                                    index_bytes + Traits::kMarkerBytes)) {
      *declined = true;
      return false;
    }
  }
  entry = typename Traits::Entry{};
  // `key` equals the entry's key (SameValueZero): its collection key is the index's.
  if (record->index.erase(hash, **position)) {
    record->index_bytes = record->index_bytes > key_bytes ? record->index_bytes - key_bytes : 0;
  }
  if (record->size == 0) return runtime_error(Traits::texts.size_underflow);
  record->size -= 1;
  if (text_key) {
    if (record->string_key_count == 0) return runtime_error(Traits::texts.string_key_underflow);
    record->string_key_count -= 1;
  }
  if (!record->index.empty() && record->size < runtime::collection_index_threshold(*record)) {
    record->index.clear();
    record->index_bytes = 0;
  }
  const std::uint64_t added = record->index_bytes + Traits::entry_bytes(entry);
  auto adjusted = adjust_record<Traits>(runtime, handle, *record, removed, added);
  QUINDLE_TRY(adjusted);
  if (deleted_slots_worth_reclaiming<Traits>(runtime, *Traits::find(runtime, handle))) {
    QUINDLE_TRY(reclaim_deleted_slots<Traits>(runtime, handle));
  }
  return true;
}

template <class Traits>
Status clear_entries(runtime::Runtime& runtime, typename Traits::Key handle) {
  auto* record = Traits::find(runtime, handle);
  if (record == nullptr) return runtime_error(Traits::texts.missing);
  std::uint64_t removed = record->index_bytes;
  for (const auto& entry : record->entries) removed += Traits::entry_bytes(entry);
  // Moved out before anything is released, so no drop can observe a half-cleared record.
  auto entries = std::move(record->entries);
  record->entries = {};
  record->index.clear();
  record->index_bytes = 0;
  record->size = 0;
  record->string_key_count = 0;
  record->clear_generation += 1;
  entries.clear();
  return Traits::adjust(runtime, handle, removed, 0);
}

}  // namespace

Result<std::optional<runtime::MapEntry>> map_lookup(runtime::Runtime& runtime, runtime::MapKey map,
                                                    const Value& key) {
  auto position = lookup_position<MapTraits>(runtime, map, key);
  QUINDLE_TRY(position);
  if (!*position) return std::optional<runtime::MapEntry>();
  return std::optional<runtime::MapEntry>(runtime.maps.get(map)->entries[**position]);
}

Result<bool> set_contains(runtime::Runtime& runtime, runtime::SetKey set, const Value& value) {
  auto position = lookup_position<SetTraits>(runtime, set, value);
  QUINDLE_TRY(position);
  return position->has_value();
}

namespace {

// The position of the live entry equal to `key` in `record`, for collection_read: absent (found
// false), or none when the index names no live entry (the builtin reports that).
struct ReadPosition {
  bool found = false;
  std::uint64_t position = 0;
};
template <class Traits>
std::optional<ReadPosition> read_position(const typename Traits::Record& record,
                                          const Value& key) {
  std::uint64_t hash = 0;
  const auto position = find_position<Traits>(record, key, record.entries.size(), hash);
  if (!position) return ReadPosition{};
  if (*position >= record.entries.size() ||
      !Traits::key_of(record.entries[*position]).has_value()) {
    return std::nullopt;
  }
  return ReadPosition{true, *position};
}

}  // namespace

std::optional<Value> collection_read(runtime::Runtime& runtime, runtime::BuiltinFunctionId method,
                                     const Value& receiver, const Value& key) {
  using Id = runtime::BuiltinFunctionId;
  if (method == Id::MapGet || method == Id::MapHas) {
    if (receiver.tag() != runtime::ValueTag::Map) return std::nullopt;
    const runtime::MapObject* map = runtime.maps.get(receiver.as_map());
    if (map == nullptr) return std::nullopt;
    const auto read = read_position<MapTraits>(*map, key);
    if (!read) return std::nullopt;
    if (method == Id::MapHas) return Value::boolean(read->found);
    return read->found ? map->entries[read->position].value : Value::undefined();
  }
  if (method != Id::SetHas || receiver.tag() != runtime::ValueTag::Set) return std::nullopt;
  const runtime::SetObject* set = runtime.sets.get(receiver.as_set());
  if (set == nullptr) return std::nullopt;
  const auto read = read_position<SetTraits>(*set, key);
  if (!read) return std::nullopt;
  return Value::boolean(read->found);
}

std::optional<Value> collection_update(runtime::Runtime& runtime, runtime::BuiltinFunctionId method,
                                       const Value& receiver, std::span<const Value> args) {
  using Id = runtime::BuiltinFunctionId;
  bool declined = false;
  switch (method) {
    case Id::MapSet: {
      if (receiver.tag() != runtime::ValueTag::Map || args.size() != 2) return std::nullopt;
      auto inserted = insert_entry<MapTraits>(runtime, receiver.as_map(), args[0], args[1],
                                              std::nullopt, nullptr, &declined);
      if (!inserted || declined) return std::nullopt;
      return receiver;
    }
    case Id::SetAdd: {
      if (receiver.tag() != runtime::ValueTag::Set || args.size() != 1) return std::nullopt;
      auto inserted = insert_entry<SetTraits>(runtime, receiver.as_set(), args[0], Value(),
                                              std::nullopt, nullptr, &declined);
      if (!inserted || declined) return std::nullopt;
      return Value::set(receiver.as_set());
    }
    case Id::MapDelete: {
      if (receiver.tag() != runtime::ValueTag::Map || args.size() != 1) return std::nullopt;
      auto deleted = delete_entry<MapTraits>(runtime, receiver.as_map(), args[0], &declined);
      if (!deleted || declined) return std::nullopt;
      return Value::boolean(*deleted);
    }
    case Id::SetDelete: {
      if (receiver.tag() != runtime::ValueTag::Set || args.size() != 1) return std::nullopt;
      auto deleted = delete_entry<SetTraits>(runtime, receiver.as_set(), args[0], &declined);
      if (!deleted || declined) return std::nullopt;
      return Value::boolean(*deleted);
    }
    default:
      return std::nullopt;
  }
}

Result<bool> map_delete_entry(runtime::Runtime& runtime, runtime::MapKey map, const Value& key) {
  return delete_entry<MapTraits>(runtime, map, key);
}

Result<bool> set_delete_entry(runtime::Runtime& runtime, runtime::SetKey set, const Value& value) {
  return delete_entry<SetTraits>(runtime, set, value);
}

Status map_clear_entries(runtime::Runtime& runtime, runtime::MapKey map) {
  return clear_entries<MapTraits>(runtime, map);
}

Status set_clear_entries(runtime::Runtime& runtime, runtime::SetKey set) {
  return clear_entries<SetTraits>(runtime, set);
}

Result<runtime::SetKey> expect_set_receiver(Value receiver, std::string_view method) {
  if (receiver.tag() != runtime::ValueTag::Set) {
    return runtime_error("TypeError: Set.prototype." + std::string(method) +
                         " called on incompatible receiver");
  }
  return receiver.as_set();
}

Status map_insert(runtime::Runtime& runtime, runtime::MapKey map, Value key, Value value) {
  return insert_entry<MapTraits>(runtime, map, std::move(key), std::move(value), std::nullopt,
                                 nullptr);
}

Status set_insert(runtime::Runtime& runtime, runtime::SetKey set, Value value) {
  return insert_entry<SetTraits>(runtime, set, std::move(value), Value(), std::nullopt, nullptr);
}

Status map_insert_at_fill(runtime::Runtime& runtime, runtime::MapKey map, Value key, Value value,
                          std::uint64_t& fill) {
  return insert_entry<MapTraits>(runtime, map, std::move(key), std::move(value), fill, &fill);
}

Status set_insert_at_fill(runtime::Runtime& runtime, runtime::SetKey set, Value value,
                          std::uint64_t& fill) {
  return insert_entry<SetTraits>(runtime, set, std::move(value), Value(), fill, &fill);
}

Status compact_map_entries(runtime::Runtime& runtime, runtime::MapKey map) {
  return compact_entries<MapTraits>(runtime, map);
}

Status compact_set_entries(runtime::Runtime& runtime, runtime::SetKey set) {
  return compact_entries<SetTraits>(runtime, set);
}

Result<std::optional<std::uint64_t>> iterable_size_hint(const runtime::Runtime& runtime,
                                                        const Value& value) {
  using Hint = std::optional<std::uint64_t>;
  switch (value.tag()) {
    case runtime::ValueTag::String:
      return Hint(runtime::string_char_count(value.text()));
    case runtime::ValueTag::Array: {
      const auto* array = runtime.arrays.get(value.as_array());
      if (array == nullptr) return runtime_error("array missing");
      return Hint(array->elements.size());
    }
    case runtime::ValueTag::Map: {
      const auto* map = runtime.maps.get(value.as_map());
      if (map == nullptr) return runtime_error("map missing");
      return Hint(map->size);
    }
    case runtime::ValueTag::Set: {
      const auto* set = runtime.sets.get(value.as_set());
      if (set == nullptr) return runtime_error("set missing");
      return Hint(set->size);
    }
    default:
      return Hint();
  }
}

Result<std::pair<Value, Value>> entry_pair_from_value(const runtime::Runtime& runtime,
                                                      const Value& element,
                                                      std::string_view message) {
  if (!element.is_array()) return runtime_error(message);
  const auto* array = runtime.arrays.get(element.as_array());
  if (array == nullptr) return runtime_error("array missing");
  Value first = array->elements.size() > 0 ? array->elements[0].value_or_undefined() : Value();
  Value second = array->elements.size() > 1 ? array->elements[1].value_or_undefined() : Value();
  return std::pair<Value, Value>(std::move(first), std::move(second));
}

}  // namespace quindle::vm
