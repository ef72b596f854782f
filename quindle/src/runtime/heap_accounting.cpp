// Allocation and heap accounting.
#include "runtime/heap_accounting.hpp"

#include <limits>

#include "bytecode/program.hpp"
#include "runtime/collection_storage.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"

namespace quindle::runtime {

namespace {

// Charges heap records against the runtime's byte limit and allocation budget, and keeps a
// record's own size in step with the runtime totals. An allocator sizes its record, charges it,
// then adds it to the totals and inserts it; an adjuster does the same for a live record that
// changes size. A charge may run the collector, so table pointers are looked up again after one,
// and values not yet reachable are held as roots or marked in flight. The size formulas serve
// these paths as well as the verifier and the recomputation, which derive the sizes again from the
// contents.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Fixed texts.
constexpr std::string_view kHeapLimitExceeded = base::kHeapLimitExceededText;
constexpr std::string_view kAllocationBudgetExhausted = "allocation budget exhausted";
constexpr std::string_view kFunctionNotFound = "function not found";
constexpr std::string_view kArrayMissing = "array missing";
constexpr std::string_view kArrayOverflow = "array accounting overflow";
constexpr std::string_view kPromiseMissing = "promise missing";
constexpr std::string_view kClosureMissing = "closure missing";
constexpr std::string_view kEnvironmentMissing = "environment missing";
constexpr std::string_view kEnvironmentOverflow = "environment accounting overflow";

// One adjuster's texts.
struct AdjusterTexts {
  std::string_view missing;
  std::string_view overflow;
  std::string_view underflow;
};
constexpr AdjusterTexts kCellTexts{"binding cell missing", "cell accounting overflow",
                                   "cell accounting underflow"};
constexpr AdjusterTexts kObjectTexts{"object missing", "object accounting overflow",
                                     "object accounting underflow"};
constexpr AdjusterTexts kArrayTexts{kArrayMissing, kArrayOverflow, "array accounting underflow"};
constexpr AdjusterTexts kMapTexts{"map missing", "map accounting overflow",
                                  "map accounting underflow"};
constexpr AdjusterTexts kSetTexts{"set missing", "set accounting overflow",
                                  "set accounting underflow"};
constexpr AdjusterTexts kClosureTexts{kClosureMissing, "closure accounting overflow",
                                      "closure accounting underflow"};
constexpr AdjusterTexts kPromiseTexts{kPromiseMissing, "promise accounting overflow",
                                      "promise accounting underflow"};

// Marks a record as in flight for the duration of its charge.
class InFlight {
 public:
  // The list keeps the address of the caller's local record, so the guard must end before that
  // record is moved into its table. The destructor pops the last entry, which is this guard's own
  // as long as guards nest.
  InFlight(Runtime& runtime, RecordKind kind, const void* record) : runtime_(runtime) {
    runtime_.in_flight_records.push_back({kind, record});
  }
  ~InFlight() { runtime_.in_flight_records.pop_back(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  Runtime& runtime_;
};

void add_to_totals(Runtime& runtime, std::uint64_t bytes) {
  add_allocations_to_totals(runtime, bytes, 1);
}

// Steps 2-5 of the allocation protocol for one table.
template <class Key, class Record>
base::Result<Key> charge_and_insert(Runtime& runtime, SlotMap<Key, Record>& table, RecordKind kind,
                                    Record record, std::uint64_t size) {
  // The size travels with the record into the table, because the verifier adds up these fields and
  // expects to reach heap_bytes_in_use.
  record.accounted_bytes = size;
  // A charge that fits without a collection neither collects nor fails: the record need not be
  // marked as in flight.
  if (fits_without_collection(runtime, size, 1)) {
    add_to_totals(runtime, size);
    return table.insert(std::move(record));
  }
  {
    // A failed charge returns from inside this block: the guard still takes its entry off the
    // list, and the record has been neither counted nor inserted.
    InFlight guard(runtime, kind, &record);
    QUINDLE_TRY(charge_allocation(runtime, size, 1));
  }
  add_to_totals(runtime, size);
  return table.insert(std::move(record));
}

// Tests both limits by subtracting before adding, so that no sum wraps. Reaching a limit exactly
// is allowed: 9 live allocations and 1 more fit a budget of 10, while with 10 live the test fails.
// `count_ok` tells the caller which limit failed; when the count does not fit, the bytes are not
// tested, so the budget is the one reported.
bool fits(const Runtime& runtime, std::uint64_t bytes, std::uint64_t count, bool* count_ok) {
  const std::uint64_t live = runtime.live_allocations;
  *count_ok = live <= kU64Max - count && live + count <= runtime.limits.allocation_budget;
  const std::uint64_t used = runtime.heap_bytes_in_use;
  return *count_ok && used <= kU64Max - bytes && used + bytes <= runtime.limits.heap_limit_bytes;
}

// Changes a record's accounted size to old - removed + added and charges the growth. A record of
// 200 bytes that loses 40 and gains 72 ends at 232, with 32 bytes charged. The caller changes the
// contents itself, and its two amounts must follow the same size formula that the verifier
// applies.
template <class Key, class Record>
base::Status adjust(Runtime& runtime, SlotMap<Key, Record>& table, Key key, std::uint64_t removed,
                    std::uint64_t added, const AdjusterTexts& texts) {
  Record* record = table.get(key);
  if (record == nullptr) return base::runtime_error(texts.missing);
  // Nothing to charge, or a charge that cannot collect: the record stays where it is.
  if (try_adjust_without_collection(runtime, record->accounted_bytes, removed, added)) return {};
  const std::uint64_t old_bytes = record->accounted_bytes;
  // Both range tests come before the charge, so a failure here leaves the totals and the record's
  // size as they were and runs no collection.
  if (old_bytes < removed) return base::runtime_error(texts.underflow);
  const std::uint64_t base = old_bytes - removed;
  if (base > kU64Max - added) return base::runtime_error(texts.overflow);
  const std::uint64_t new_bytes = base + added;
  // The count is 0 because the record already exists; for the same reason the byte totals are
  // raised by hand below instead of through add_to_totals, which would count another allocation.
  QUINDLE_TRY(charge_allocation(runtime, new_bytes - old_bytes, 0));
  runtime.heap_bytes_in_use += new_bytes - old_bytes;
  saturating_add(runtime.bytes_since_gc, new_bytes - old_bytes);
  // The charge may have collected: the table may have moved.
  record = table.get(key);
  if (record == nullptr) return base::runtime_error(texts.missing);
  record->accounted_bytes = new_bytes;
  return {};
}

std::uint64_t sum_values(const std::vector<Value>& values) {
  std::uint64_t total = 0;
  for (const Value& v : values) total += estimate_value_bytes(v);
  return total;
}

// Counts the bytes of the function names and nothing for the frames themselves, so a traceback of
// unnamed frames adds 0.
std::uint64_t traceback_bytes(const std::vector<base::TraceFrame>& traceback) {
  std::uint64_t total = 0;
  for (const auto& frame : traceback)
    total += frame.function_name ? frame.function_name->size() : 0;
  return total;
}

std::uint64_t optional_value_bytes(const std::optional<Value>& value) {
  return value ? estimate_value_bytes(*value) : 0;
}

// Counts the value alone in both cases. A rejection's traceback is left out here, whereas
// promise_state_bytes includes it.
std::uint64_t outcome_bytes(const PromiseOutcome& outcome) {
  if (const auto* f = std::get_if<PromiseFulfilled>(&outcome))
    return estimate_value_bytes(f->value);
  return estimate_value_bytes(std::get<PromiseRejection>(outcome).value);
}

// Terms of a promise's size without the base 192 and without the driver.
std::uint64_t promise_structural_bytes(const PromiseObject& promise) {
  // The driver is kept out of this sum so that promise_extra_bytes can subtract these terms from
  // the accounted size and be left with the driver's share.
  std::uint64_t total = promise_state_bytes(promise.state);
  total += 24 * promise.continuations.size();
  total += 8 * promise.dependents.size();
  for (const auto& reaction : promise.reactions) total += promise_reaction_bytes(reaction);
  return total;
}

// Recomputes a record's accounted size from its contents, stores and returns it.
std::uint64_t refresh_accounting(Environment& env);
// The generic loops of the verifier and the recomputation pick one of these overloads by record
// type, so a new table needs an overload here and a definition at the end.
std::uint64_t refresh_accounting(Cell& cell);
std::uint64_t refresh_accounting(HeapObject& object);
std::uint64_t refresh_accounting(ArrayObject& array);
std::uint64_t refresh_accounting(MapObject& map);
std::uint64_t refresh_accounting(SetObject& set);
std::uint64_t refresh_accounting(IteratorRecord& iterator);
std::uint64_t refresh_accounting(Closure& closure);
std::uint64_t refresh_accounting(PromiseObject& promise);

}  // namespace

// ---- Size formulas ----

std::uint64_t environment_bytes(const Environment& env) {
  std::uint64_t total = kEnvironmentRecordBytes;
  // Counts the binding entries and their names but not the bound values: a cell is a record of its
  // own in another table and carries its own size.
  for (const auto& [name, cell] : env.bindings) total += kBindingEntryBytes + name.size();
  return total;
}

std::uint64_t cell_bytes(const Value& value) {
  return kCellRecordBytes + estimate_value_bytes(value);
}

std::uint64_t property_entry_bytes(std::string_view name, const Value& value) {
  return kPropertyEntryBytes + name.size() + estimate_value_bytes(value);
}

std::uint64_t plain_properties_bytes(const PlainProperties& properties) {
  std::uint64_t total = 0;
  for (const auto& [name, value] : properties) total += property_entry_bytes(name, value);
  return total;
}

std::uint64_t object_properties_bytes(const ObjectProperties& properties) {
  // The names of a shaped object are not counted here, since shape_bytes charges them once for all
  // objects that share the shape. An object with three slots whose values count no bytes comes to
  // 32 + 3 * 32 = 128.
  if (const auto* shaped = std::get_if<ShapedObjectProperties>(&properties)) {
    std::uint64_t total = 32;
    for (const Value& slot : shaped->slots) total += 32 + estimate_value_bytes(slot);
    return total;
  }
  return plain_properties_bytes(std::get<PlainProperties>(properties));
}

// Counts what a kind holds beyond the record's fixed size: values it refers to, or the length of
// its texts. A kind not tested here adds 0, so one that comes to hold values or text needs its own
// case.
std::uint64_t object_kind_bytes(const ObjectKind& kind) {
  if (const auto* p = std::get_if<PrototypeKind>(&kind))
    return estimate_value_bytes(p->constructor);
  if (const auto* b = std::get_if<BoundFunctionData>(&kind)) {
    return estimate_value_bytes(b->target) + estimate_value_bytes(b->this_value) +
           sum_values(b->args);
  }
  if (const auto* e = std::get_if<ErrorKindData>(&kind)) return e->text.size();
  if (const auto* s = std::get_if<StringObjectKind>(&kind)) return s->text.size();
  if (const auto* r = std::get_if<RegExpObject>(&kind)) return r->pattern.size() + r->flags.size();
  return 0;
}

std::uint64_t object_bytes(const HeapObject& object) {
  return object_properties_bytes(object.properties) + kObjectRecordBytes +
         object_kind_bytes(object.kind);
}

std::uint64_t array_bytes(const ArrayObject& array) {
  std::uint64_t total = kArrayRecordBytes;
  // A hole takes its element bytes too. array_push_value and array_set_element write this
  // per-element term as 32, so the constant and those literals must stay equal or the verifier
  // reports the array.
  for (const MaybeValue& element : array.elements) {
    total += kArrayElementBytes + estimate_value_bytes(element);
  }
  return total + plain_properties_bytes(array.properties);
}

std::uint64_t map_entry_bytes(const MapEntry& entry) {
  // An entry without a key keeps its 64 bytes, and its value is not looked at.
  if (!entry.key.has_value()) return 64;
  return 64 + estimate_value_bytes(*entry.key) + estimate_value_bytes(entry.value);
}

std::uint64_t set_entry_bytes(const MaybeValue& entry) { return 32 + estimate_value_bytes(entry); }

// The 40 here is written again in index_entries_bytes, which sums the same formula over a whole
// index; the two must change together.
std::uint64_t collection_key_entry_bytes(const CollectionKey& key) {
  return 40 + collection_key_bytes(key);
}

namespace {
// collection_key_entry_bytes summed over the keys of an index, read from the entries it names.
template <class Entry, class KeyOf>
std::uint64_t index_entries_bytes(const CollectionIndex& index, const std::vector<Entry>& entries,
                                  KeyOf key_of) {
  std::uint64_t total = 0;
  index.for_each_position([&](std::uint64_t position) {
    // A position past the end of the entries, or one whose entry has no key, adds nothing, so the
    // sum never reads outside the vector or an absent key.
    if (position >= entries.size() || !key_of(entries[position]).has_value()) return;
    total += 40 + collection_value_key_bytes(*key_of(entries[position]));
  });
  return total;
}
}  // namespace

std::uint64_t map_object_bytes(const MapObject& map) {
  // An indexed key is counted twice, once as a value in its entry and once as a lookup key in the
  // index. The index has to match the entries before this runs, which is why refresh_accounting
  // rebuilds it first.
  std::uint64_t total = 120;
  for (const MapEntry& entry : map.entries) total += map_entry_bytes(entry);
  total += index_entries_bytes(map.index, map.entries,
                               [](const MapEntry& entry) -> const MaybeValue& { return entry.key; });
  return total;
}

std::uint64_t set_object_bytes(const SetObject& set) {
  std::uint64_t total = 120;
  for (const MaybeValue& entry : set.entries) total += set_entry_bytes(entry);
  total += index_entries_bytes(set.index, set.entries,
                               [](const MaybeValue& entry) -> const MaybeValue& { return entry; });
  return total;
}

std::uint64_t iterator_bytes(const IteratorState& state) {
  // Other kinds of iterator stay at 40, even if their state has a text.
  return 40 + (state.kind == IteratorKind::String ? state.text.size() : 0);
}

// The prototype is left out because it is an object with its own size; linking it to a closure
// therefore needs no adjustment.
std::uint64_t closure_bytes(const Closure& closure) {
  return new_closure_bytes(closure.name, closure.captured_this) +
         plain_properties_bytes(closure.properties);
}

// A state that is neither fulfilled nor rejected adds 0, so settling a promise changes its size by
// the value and, for a rejection, by the function names of the traceback.
std::uint64_t promise_state_bytes(const PromiseState& state) {
  if (const auto* f = std::get_if<PromiseFulfilled>(&state)) return estimate_value_bytes(f->value);
  if (const auto* r = std::get_if<PromiseRejection>(&state)) {
    return estimate_value_bytes(r->value) + traceback_bytes(r->traceback);
  }
  return 0;
}

// A reaction costs 80, plus the values it holds: a missing handler adds 0, and kinds without a
// case here stay at 80.
std::uint64_t promise_reaction_bytes(const PromiseReaction& reaction) {
  if (const auto* t = std::get_if<ThenReaction>(&reaction)) {
    return 80 + optional_value_bytes(t->on_fulfilled) + optional_value_bytes(t->on_rejected);
  }
  if (const auto* f = std::get_if<FinallyReaction>(&reaction)) {
    return 80 + optional_value_bytes(f->on_finally);
  }
  if (const auto* a = std::get_if<AfterFinallyReaction>(&reaction)) {
    return 80 + outcome_bytes(a->outcome);
  }
  return 80;
}

// The value of an Empty result is not counted, whatever it holds.
std::uint64_t settled_value_bytes(const SettledResult& result) {
  return result.status == SettledResult::Status::Empty ? 0 : estimate_value_bytes(result.value);
}

std::uint64_t promise_driver_bytes(const std::optional<PromiseDriver>& driver) {
  if (!driver) return 0;
  if (const auto* t = std::get_if<ThenableDriver>(&*driver))
    return estimate_value_bytes(t->thenable);
  std::uint64_t total = 0;
  if (const auto* all = std::get_if<AllDriver>(&*driver)) {
    for (const auto& v : all->values) total += estimate_value_bytes(v);
  } else if (const auto* any = std::get_if<AnyDriver>(&*driver)) {
    for (const auto& v : any->reasons) total += estimate_value_bytes(v);
  } else {
    // This branch takes AllSettledDriver to be the one kind left, and std::get throws on another,
    // so a new driver kind needs a branch before it.
    for (const auto& r : std::get<AllSettledDriver>(*driver).results)
      total += settled_value_bytes(r);
  }
  return total;
}

// allocate_promise writes the base as kPromiseRecordBytes, which has to equal the 192 used here
// and in promise_extra_bytes.
std::uint64_t promise_bytes(const PromiseObject& promise) {
  return 192 + promise_structural_bytes(promise) + promise_driver_bytes(promise.driver);
}

// Finds what was charged for the driver by taking the base and the structural terms off the
// accounted size. With 300 accounted and 60 structural, 108 lie above the base and 48 are left.
// Both subtractions stop at 0, so a size below the base or the structural terms yields 0 instead
// of wrapping.
std::uint64_t promise_extra_bytes(const PromiseObject& promise) {
  const std::uint64_t above_base =
      promise.accounted_bytes > 192 ? promise.accounted_bytes - 192 : 0;
  const std::uint64_t structural = promise_structural_bytes(promise);
  return above_base > structural ? above_base - structural : 0;
}

// The names `x` and `yy` give 88 + 33 + 34 = 155.
std::uint64_t shape_bytes(const std::vector<std::string>& names) {
  std::uint64_t total = 88;
  for (const auto& name : names) total += 32 + name.size();
  return total;
}

// Lists the names in the order in which the shape's keys are walked. The recomputation uses the
// list as the key of its shape table, so the order is part of a shape's identity there.
std::vector<std::string> shape_names(const ObjectShape& shape) {
  std::vector<std::string> names;
  names.reserve(shape.keys.size());
  for (const auto& [name, slot] : shape.keys) names.push_back(name);
  return names;
}

// ---- Charge ----

base::EngineError heap_limit_exceeded_error() { return base::limit_error(kHeapLimitExceeded); }

// Makes sure that the request fits but adds nothing to the totals; the caller does that once this
// succeeds. The limits are tested first, then a collection runs if needed, then they are tested
// again. Callers must expect that table records have moved or gone when it returns.
base::Status charge_allocation(Runtime& runtime, std::uint64_t bytes, std::uint64_t count) {
  if (fits_without_collection(runtime, bytes, count)) return {};
  if (runtime.live_allocations > kU64Max - count)
    return base::limit_error(kAllocationBudgetExhausted);
  bool count_ok = false;
  // With collect_every_allocation set, a request that gets this far goes straight to the collector
  // even if it would fit. A request for no bytes and no allocations is exempt.
  const bool stress = runtime.collect_every_allocation && (bytes != 0 || count != 0);
  if (!stress) {
    if (fits(runtime, bytes, count, &count_ok)) return {};
    // A byte sum that would wrap fails at once, without a collection. This applies when the count
    // fits; otherwise the collector gets a chance to bring the count down.
    if (count_ok && runtime.heap_bytes_in_use > kU64Max - bytes) {
      return base::limit_error(kHeapLimitExceeded);
    }
  }
  auto collected = collect_garbage(runtime);
  if (!collected) return std::move(collected).error();
  if (fits(runtime, bytes, count, &count_ok)) return {};
  // `count_ok` comes from the test after the collection, so the error names the limit that is
  // still exceeded, and the budget when both are.
  return base::limit_error(count_ok ? kHeapLimitExceeded : kAllocationBudgetExhausted);
}

// ---- Allocators ----

base::Result<EnvKey> allocate_environment(Runtime& runtime, EnvKey parent) {
  EnvKey fresh;
  // A null result means that the quick path did not make the environment; the general charge
  // below, which may collect, then takes over.
  if (try_allocate_environment(runtime, parent, fresh) != nullptr) return fresh;
  Environment env;
  env.parent = parent;
  env.names_borrowed = true;  // no binding yet
  return charge_and_insert(runtime, runtime.envs, RecordKind::Environment, std::move(env),
                           kEnvironmentRecordBytes);
}

base::Result<CellKey> allocate_cell(Runtime& runtime, Value value, bool is_mutable,
                                    bool initialized) {
  Cell cell{std::move(value), 0, is_mutable, initialized};
  // The size is taken in its own statement because the next call moves the cell away, and the
  // order in which call arguments are evaluated is not fixed. The other allocators do the same.
  const std::uint64_t size = cell_bytes(cell.value);
  return charge_and_insert(runtime, runtime.cells, RecordKind::Cell, std::move(cell), size);
}

base::Result<ObjectKey> allocate_object(Runtime& runtime, ObjectProperties properties,
                                        ObjectKind kind) {
  // The metric rises before the charge, so an allocation that is then refused is counted as well.
  if (runtime.profiling_enabled) saturating_add(runtime.metrics.object_allocations, 1);
  HeapObject object{std::move(properties), std::move(kind), 0};
  const std::uint64_t size = object_bytes(object);
  return charge_and_insert(runtime, runtime.objects, RecordKind::Object, std::move(object), size);
}

base::Result<ObjectKey> allocate_object_with_properties(Runtime& runtime, PlainProperties map) {
  if (runtime.profiling_enabled) saturating_add(runtime.metrics.object_allocations, 1);
  // The names are copied into a list only for a shape not made yet.
  const auto found = runtime.shapes.find(PropertyMapNames{map});
  std::vector<Value> slots;
  slots.reserve(map.size());
  // The values alone are moved out; the names stay in `map`, where the code for a new shape still
  // reads them.
  for (auto& [name, value] : map) slots.push_back(std::move(value));
  std::shared_ptr<const ObjectShape> shape;
  if (found != runtime.shapes.end()) {
    shape = found->second;
  } else {
    std::vector<std::string> names;
    names.reserve(map.size());
    for (const auto& [name, value] : map) names.push_back(name);
    auto built = std::make_shared<ObjectShape>();
    // A name's slot is its position in the list, the same order in which `slots` was filled: for
    // names `x` and `y`, `x` reads slot 0 and `y` slot 1.
    for (std::size_t i = 0; i < names.size(); ++i) built->keys.append_new(names[i], i);
    // The id is read here, but the counter moves on after the charge, so a refused shape uses up
    // no id.
    built->id = runtime.next_shape_id;
    built->accounted_bytes = shape_bytes(names);
    {
      // The slot values are not reachable yet: keep them alive while charging.
      NativeRootScope roots(runtime);
      for (const Value& v : slots) roots.hold(v);
      QUINDLE_TRY(charge_allocation(runtime, built->accounted_bytes, 1));
    }
    // A shape counts as one allocation with bytes of its own, separate from the object's; the
    // verifier and the recomputation include the shapes in both totals.
    add_to_totals(runtime, built->accounted_bytes);
    saturating_add(runtime.next_shape_id, 1);
    shape = built;
    runtime.shapes.emplace(std::move(names), shape);
  }
  HeapObject object{ShapedObjectProperties{std::move(shape), std::move(slots)}, OrdinaryKind{}, 0};
  const std::uint64_t size = object_bytes(object);
  return charge_and_insert(runtime, runtime.objects, RecordKind::Object, std::move(object), size);
}

base::Result<ArrayKey> allocate_array(Runtime& runtime, std::vector<MaybeValue> elements,
                                      PlainProperties properties) {
  if (runtime.profiling_enabled) saturating_add(runtime.metrics.array_allocations, 1);
  ArrayObject array{std::move(elements), std::move(properties), 0};
  const std::uint64_t size = array_bytes(array);
  return charge_and_insert(runtime, runtime.arrays, RecordKind::Array, std::move(array), size);
}

base::Result<ArrayKey> allocate_array_from_values(Runtime& runtime, std::vector<Value> values) {
  std::vector<MaybeValue> elements;
  elements.reserve(values.size());
  for (Value& v : values) elements.emplace_back(std::move(v));
  return allocate_array(runtime, std::move(elements), PlainProperties{});
}

base::Result<PromiseKey> allocate_promise(Runtime& runtime, PromiseState state) {
  // A new promise has no continuations, dependents, reactions or driver, so the record and its
  // state make up the whole size. It must be worked out before the state is moved into the record
  // on either path below.
  const std::uint64_t size = kPromiseRecordBytes + promise_state_bytes(state);
  if (fits_without_collection(runtime, size, 1)) {
    // charge_and_insert's step that can neither collect nor fail, with the record made in its
    // slot rather than moved there.
    add_to_totals(runtime, size);
    auto [key, record] = runtime.promises.emplace_record();
    record->state = std::move(state);
    record->accounted_bytes = size;
    return key;
  }
  PromiseObject promise;
  promise.state = std::move(state);
  return charge_and_insert(runtime, runtime.promises, RecordKind::Promise, std::move(promise),
                           size);
}

base::Result<IteratorKey> allocate_iterator(Runtime& runtime, IteratorState state) {
  IteratorRecord record{std::move(state), 0};
  const std::uint64_t size = iterator_bytes(record.state);
  return charge_and_insert(runtime, runtime.iterators, RecordKind::Iterator, std::move(record),
                           size);
}

base::Result<MapKey> allocate_map(Runtime& runtime, MapObject map) {
  const std::uint64_t size = map_object_bytes(map);
  return charge_and_insert(runtime, runtime.maps, RecordKind::Map, std::move(map), size);
}

base::Result<SetKey> allocate_set(Runtime& runtime, SetObject set) {
  const std::uint64_t size = set_object_bytes(set);
  return charge_and_insert(runtime, runtime.sets, RecordKind::Set, std::move(set), size);
}

// Makes the closure and, unless it is an arrow function, a prototype object whose constructor
// value points back to it. That takes two charges: the closure is in its table before the second,
// which may collect.
base::Result<ClosureKey> allocate_closure(Runtime& runtime, std::uint64_t function_id, EnvKey env,
                                          Value captured_this) {
  const bytecode::FunctionPrototype* function = nullptr;
  if (runtime.program && function_id < runtime.program->functions.size()) {
    function = &runtime.program->functions[function_id];
  }
  Closure closure;
  closure.function_id = function_id;
  closure.env = env;
  // The pointer can be remembered before the charge because environments do not move while they
  // live.
  closure.env_record = RememberedEnvironment(runtime.envs.get(env));
  if (function != nullptr) closure.name = function->name;
  closure.captured_this = std::move(captured_this);
  const std::uint64_t size = closure_bytes(closure);
  auto key =
      charge_and_insert(runtime, runtime.closures, RecordKind::Closure, std::move(closure), size);
  if (!key) return std::move(key).error();
  // An unknown function id is reported after the closure's charge, so when both fail the caller
  // sees the limit error.
  if (function == nullptr) return base::runtime_error(kFunctionNotFound);
  if (function->is_arrow) return *key;
  // The new closure is reachable only from here until its prototype links it.
  NativeRootScope roots(runtime);
  roots.hold(*key);
  auto prototype = allocate_object(runtime, PlainProperties{}, PrototypeKind{Value::closure(*key)});
  // On failure the root scope ends with this return, and the closure, which nothing here has
  // linked, is left to the collector.
  if (!prototype) return std::move(prototype).error();
  // Allocating the prototype may have collected and moved the table, so the closure is looked up
  // by key instead of through an earlier pointer.
  Closure* stored = runtime.closures.get(*key);
  if (stored == nullptr) return base::runtime_error(kClosureMissing);
  stored->prototype = *prototype;
  return *key;
}

base::Status array_push_value(Runtime& runtime, ArrayKey array, MaybeValue value) {
  // The size is taken first, as the value is moved into the array below. Once there, a collection
  // during the charge can reach it through the array, so no root is held, unlike in
  // array_set_element.
  const std::uint64_t added = 32 + estimate_value_bytes(value);
  ArrayObject* record = runtime.arrays.get(array);
  if (record == nullptr) return base::runtime_error(kArrayMissing);
  record->elements.push_back(std::move(value));
  return adjust_array_accounting(runtime, array, 0, added);
}

// Replaces an element or extends the array, filling the gap with holes. The bytes are charged
// before the array is touched, so a refused charge leaves its elements as they were.
base::Status array_set_element(Runtime& runtime, ArrayKey array, std::uint64_t index, Value value) {
  const std::uint64_t new_bytes = estimate_value_bytes(value);
  ArrayObject* record = runtime.arrays.get(array);
  if (record == nullptr) return base::runtime_error(kArrayMissing);
  const std::uint64_t old_len = record->elements.size();
  std::uint64_t removed = 0;
  std::uint64_t added = 0;
  if (index < old_len) {
    removed = 32 + estimate_value_bytes(record->elements[index]);
    added = 32 + new_bytes;
  } else {
    const std::uint64_t holes = index - old_len;
    // Bounds the holes so that the sum below cannot wrap. For length 3 and index 6 there are 3
    // holes: 32 + 96 bytes plus the value's are added, and the array is resized to 7.
    if (holes > (kU64Max - 64 - new_bytes) / 32) return base::runtime_error(kArrayOverflow);
    added = 32 + new_bytes + 32 * holes;
  }
  {
    // The value is not in the array yet: keep it alive while charging.
    NativeRootScope roots(runtime);
    roots.hold(value);
    QUINDLE_TRY(adjust_array_accounting(runtime, array, removed, added));
  }
  record = runtime.arrays.get(array);
  if (record == nullptr) return base::runtime_error(kArrayMissing);
  if (index >= old_len) record->elements.resize(index + 1);
  record->elements.store(index, std::move(value));
  return {};
}

base::Status store_promise_driver(Runtime& runtime, PromiseKey promise, PromiseDriver driver) {
  PromiseObject* record = runtime.promises.get(promise);
  if (record == nullptr) return base::runtime_error(kPromiseMissing);
  // The old driver's share is read off the accounted size and replaced by the new driver's bytes.
  // With 300 accounted and 60 structural the old share is 48; a new driver of 80 brings the
  // promise to 332, which is 192 + 60 + 80.
  const std::uint64_t old_extra = promise_extra_bytes(*record);
  record->driver = std::move(driver);
  const std::uint64_t new_extra = promise_driver_bytes(record->driver);
  return adjust_promise_accounting(runtime, promise, old_extra, new_extra);
}

// ---- Adjusters ----

base::Status adjust_environment_accounting(Runtime& runtime, EnvKey env, std::uint64_t added) {
  // Environments are adjusted by growth alone, so there is no underflow case. The caller passes
  // the bytes its new bindings add under the formula of environment_bytes.
  Environment* record = runtime.envs.get(env);
  if (record == nullptr) return base::runtime_error(kEnvironmentMissing);
  if (record->accounted_bytes > kU64Max - added) return base::runtime_error(kEnvironmentOverflow);
  const std::uint64_t new_bytes = record->accounted_bytes + added;
  if (fits_without_collection(runtime, added, 0)) {
    // A charge that cannot collect: the record stays where it is.
    runtime.heap_bytes_in_use += added;
    saturating_add(runtime.bytes_since_gc, added);
    record->accounted_bytes = new_bytes;
    return {};
  }
  // Zero bytes may still fail the quick test above; they are then neither charged nor able to
  // start a collection.
  if (added > 0) {
    QUINDLE_TRY(charge_allocation(runtime, added, 0));
    runtime.heap_bytes_in_use += added;
    saturating_add(runtime.bytes_since_gc, added);
  }
  // The charge may have run the collector, so the record is looked up again before its size is
  // written.
  record = runtime.envs.get(env);
  if (record == nullptr) return base::runtime_error(kEnvironmentMissing);
  record->accounted_bytes = new_bytes;
  return {};
}

// This wrapper and the ones after it differ in their table and error texts alone; `adjust` does
// the work. Iterators have none.
base::Status adjust_cell_accounting(Runtime& runtime, CellKey key, std::uint64_t removed,
                                    std::uint64_t added) {
  return adjust(runtime, runtime.cells, key, removed, added, kCellTexts);
}
base::Status adjust_object_accounting(Runtime& runtime, ObjectKey key, std::uint64_t removed,
                                      std::uint64_t added) {
  return adjust(runtime, runtime.objects, key, removed, added, kObjectTexts);
}
base::Status adjust_array_accounting(Runtime& runtime, ArrayKey key, std::uint64_t removed,
                                     std::uint64_t added) {
  return adjust(runtime, runtime.arrays, key, removed, added, kArrayTexts);
}
base::Status adjust_map_accounting(Runtime& runtime, MapKey key, std::uint64_t removed,
                                   std::uint64_t added) {
  return adjust(runtime, runtime.maps, key, removed, added, kMapTexts);
}
base::Status adjust_set_accounting(Runtime& runtime, SetKey key, std::uint64_t removed,
                                   std::uint64_t added) {
  return adjust(runtime, runtime.sets, key, removed, added, kSetTexts);
}
base::Status adjust_closure_accounting(Runtime& runtime, ClosureKey key, std::uint64_t removed,
                                       std::uint64_t added) {
  return adjust(runtime, runtime.closures, key, removed, added, kClosureTexts);
}
base::Status adjust_promise_accounting(Runtime& runtime, PromiseKey key, std::uint64_t removed,
                                       std::uint64_t added) {
  return adjust(runtime, runtime.promises, key, removed, added, kPromiseTexts);
}

// ---- Verification ----

std::optional<std::string> verify_heap_accounting(Runtime& runtime) {
  // Checks the records one by one and then the two totals. The first record found wrong is the one
  // reported, and it takes precedence over a wrong total, which it would often explain.
  std::optional<std::string> mismatch;
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  for (const auto& [names, shape] : runtime.shapes) {
    total += shape->accounted_bytes;
    ++count;
  }
  // Indexed by the numeric value of RecordKind, so the names must stand in the order of that
  // enumeration.
  const char* kTableNames[] = {"environment", "cell",     "object",  "array",  "map",
                               "set",         "iterator", "closure", "promise"};
  runtime.for_each_table([&](auto& table, RecordKind kind) {
    table.for_each([&](auto key, auto& record) {
      if constexpr (std::is_same_v<std::decay_t<decltype(record)>, Environment>) {
        // The globals environment of a fresh runtime is not charged yet.
        if (key == runtime.globals && record.accounted_bytes == 0) return;
      }
      const std::uint64_t recorded = record.accounted_bytes;
      // refresh_accounting writes the size and rebuilds the indexes of maps and sets, so it runs
      // on a copy and the runtime's own record stays as it was.
      auto copy = record;
      const std::uint64_t expected = refresh_accounting(copy);
      if (recorded != expected && !mismatch) {
        mismatch = std::string(kTableNames[static_cast<int>(kind)]) + " " +
                   std::to_string(key.idx) + " accounts " + std::to_string(recorded) +
                   " bytes, its contents " + std::to_string(expected);
      }
      total += recorded;
      ++count;
    });
  });
  if (mismatch) return mismatch;
  if (total != runtime.heap_bytes_in_use) {
    return "heap_bytes_in_use " + std::to_string(runtime.heap_bytes_in_use) + ", records " +
           std::to_string(total);
  }
  if (count != runtime.live_allocations) {
    return "live_allocations " + std::to_string(runtime.live_allocations) + ", records " +
           std::to_string(count);
  }
  return std::nullopt;
}

// ---- Recomputation ----

base::Status recompute_heap_accounting(Runtime& runtime) {
  // Rebuilds the shape table, the record sizes and the totals from the heap's contents. The shapes
  // come first because the totals include them.
  saturating_add(runtime.metrics.accounting_refreshes, 1);
  ShapeTable shapes;
  std::uint64_t candidate = 1;
  runtime.objects.for_each([&](ObjectKey, HeapObject& object) {
    auto* shaped = std::get_if<ShapedObjectProperties>(&object.properties);
    if (shaped == nullptr || !shaped->shape) return;
    std::vector<std::string> names = shape_names(*shaped->shape);
    // The next id passes every id seen, the replaced shapes' included.
    candidate = std::max(candidate, saturating_sum(shaped->shape->id, 1));
    auto [it, inserted] = shapes.try_emplace(std::move(names), shaped->shape);
    // Objects whose shapes list the same names in the same order end up sharing the shape met
    // first. Shapes that no object uses are not carried over.
    if (!inserted) shaped->shape = it->second;
  });
  runtime.shapes = std::move(shapes);
  runtime.next_shape_id = candidate;
  // The caches were filled under the old shape table, whose shapes may just have been replaced, so
  // they start empty.
  runtime.property_inline_caches.clear();

  std::uint64_t total = 0;
  std::uint64_t count = 0;
  bool overflow = false;
  auto add = [&](std::uint64_t bytes) {
    // Once set, the flag stays set: the unsigned sum wraps and the walk goes on, and the failure
    // is reported after all records are refreshed.
    if (total > kU64Max - bytes) overflow = true;
    total += bytes;
    ++count;
  };
  for (const auto& [names, shape] : runtime.shapes) add(shape->accounted_bytes);
  runtime.for_each_table([&](auto& table, RecordKind) {
    // Besides returning the size, this stores it in the record, so the record sizes and the shape
    // table are already new if one of the checks below fails.
    table.for_each([&](auto, auto& record) { add(refresh_accounting(record)); });
  });
  if (overflow) return base::snapshot_validation_error("heap accounting overflow");
  if (total > runtime.limits.heap_limit_bytes) {
    return base::snapshot_validation_error("heap usage exceeds configured heap limit");
  }
  if (count > runtime.limits.allocation_budget) {
    return base::snapshot_validation_error("allocation count exceeds configured allocation budget");
  }
  // The totals are replaced and the stale mark is cleared after all three checks have passed; a
  // failure leaves these fields alone. A heap exactly at a limit passes.
  runtime.heap_bytes_in_use = total;
  runtime.live_allocations = count;
  runtime.accounting_stale = false;
  return {};
}

}  // namespace quindle::runtime

namespace quindle::runtime {
namespace {

std::uint64_t refresh_accounting(Environment& env) {
  // The hidden-binding fields are derived from the names as well, so they are reset and noted
  // again in binding order, along with the size.
  env.hidden_binding_count = 0;
  env.first_hidden_position = 0;
  for (std::size_t i = 0; i < env.bindings.size(); ++i) {
    if (is_hidden_binding_name(env.bindings.at(i).first)) note_hidden_binding(env, i);
  }
  return env.accounted_bytes = environment_bytes(env);
}
std::uint64_t refresh_accounting(Cell& cell) {
  return cell.accounted_bytes = cell_bytes(cell.value);
}
std::uint64_t refresh_accounting(HeapObject& object) {
  return object.accounted_bytes = object_bytes(object);
}
std::uint64_t refresh_accounting(ArrayObject& array) {
  return array.accounted_bytes = array_bytes(array);
}
std::uint64_t refresh_accounting(MapObject& map) {
  // The index must be rebuilt before the size is taken, since map_object_bytes counts the keys the
  // index names.
  rebuild_map_index(map);
  return map.accounted_bytes = map_object_bytes(map);
}
std::uint64_t refresh_accounting(SetObject& set) {
  // As for maps, the set's index comes first because its keys are part of the size.
  rebuild_set_index(set);
  return set.accounted_bytes = set_object_bytes(set);
}
std::uint64_t refresh_accounting(IteratorRecord& iterator) {
  return iterator.accounted_bytes = iterator_bytes(iterator.state);
}
std::uint64_t refresh_accounting(Closure& closure) {
  return closure.accounted_bytes = closure_bytes(closure);
}
std::uint64_t refresh_accounting(PromiseObject& promise) {
  // The contents decide the size here, driver included, so a later promise_extra_bytes yields
  // exactly the driver's bytes.
  return promise.accounted_bytes = promise_bytes(promise);
}

}  // namespace
}  // namespace quindle::runtime
