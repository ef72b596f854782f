// Runtime: the whole state of one run of a compiled program.
//
// What reaches what:
// - The nine heap tables own every record; records, frames, queues and the
//   side maps refer to records only by versioned keys.
// - The collector's roots are listed in collector.hpp; native code that holds
//   a key or value across anything that may allocate puts it in a
//   NativeRootScope (below), which the collector marks as well.
// Who may hold a raw pointer: a pointer from SlotMap::get() is valid only
// until the next allocation into the runtime (any allocation may collect and
// insert). Re-look records up by key after every allocating call.
// Threads: one thread at a time; no locks. A runtime moves between threads
// only as a whole value.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/builtin_function_id.hpp"
#include "runtime/code_site_table.hpp"
#include "runtime/heap_records.hpp"
#include "runtime/runtime_metrics.hpp"
#include "runtime/slot_map.hpp"

// The program is held by reference only; users of its contents include
// bytecode/program.hpp themselves.
namespace quindle::bytecode {
struct BytecodeProgram;
using ProgramRef = std::shared_ptr<const BytecodeProgram>;
}  // namespace quindle::bytecode

namespace quindle::runtime {

using bytecode::BytecodeProgram;

/// The five limits a host sets for a run.
struct RuntimeLimits {
  std::uint64_t instruction_budget = 1'000'000;
  std::uint64_t heap_limit_bytes = 8'388'608;
  std::uint64_t allocation_budget = 250'000;
  std::uint64_t call_depth_limit = 256;
  std::uint64_t max_outstanding_host_calls = 128;
  friend bool operator==(const RuntimeLimits&, const RuntimeLimits&) = default;
};

enum class BuiltinSiteKind : std::uint8_t { Collection, String };

/// Feedback on the builtins called at one site.
struct BuiltinCallSiteNote {
  Value callee;  // a BuiltinFunction value (with its promise for the two settling identities)
  std::uint32_t call_count = 0;
  BuiltinSiteKind site_kind = BuiltinSiteKind::Collection;
  bool hot = false;
  bool polymorphic = false;
};

/// What one read at a site learned about one shape: whether the name is a key of the shape with
/// that id, and its slot index (meaningful only when present).
struct PropertyCacheEntry {
  std::uint64_t shape_id = 0;
  bool present = false;
  std::uint64_t slot = 0;
};

/// The states of a read site's inline cache, in tag order.
enum class InlineCacheState : std::uint8_t { Uninitialized, Monomorphic, Polymorphic, Megamorphic };

/// A read site's inline cache: `count` entries (1 when Monomorphic, 2 to 4 when Polymorphic,
/// distinct shape ids in the order learned; none otherwise).
struct PropertyInlineCache {
  static constexpr std::size_t kMaxEntries = 4;
  InlineCacheState state = InlineCacheState::Uninitialized;
  std::uint8_t count = 0;
  std::array<PropertyCacheEntry, kMaxEntries> entries{};
};

/// Property read feedback of one site: the last observation, how long it has been stable, and
/// the installed patch that answers reads without a lookup.
struct PropertyFeedbackSite {
  std::optional<PropertyCacheEntry> patch;
  std::optional<PropertyCacheEntry> observation;
  std::uint32_t stable_count = 0;
  std::uint32_t invalidations = 0;
  bool hot = false;
  bool patched = false;
  bool disabled = false;
};

/// The member of a Map, Set, String or Array value (one without own properties) last read at a
/// static read site, for receivers of `tag` (the members of those kinds depend on the name
/// alone); for a builtin function receiver, of the builtin `owner`.
struct KindMemberNote {
  ValueTag tag = ValueTag::Undefined;
  Value member;
  BuiltinFunctionId owner = {};
};

/// The names of a plain property map in their order: a shape table key looked up without
/// copying them into a list.
struct PropertyMapNames {
  const PlainProperties& map;
};
/// The shape table's key: the whole ordered name list (a PropertyMapNames hashes and compares as
/// the list of its names).
struct ShapeNamesHash {
  using is_transparent = void;
  std::size_t operator()(const std::vector<std::string>& names) const noexcept;
  std::size_t operator()(const PropertyMapNames& names) const noexcept;
};
struct ShapeNamesEqual {
  using is_transparent = void;
  bool operator()(const std::vector<std::string>& a,
                  const std::vector<std::string>& b) const noexcept {
    return a == b;
  }
  bool operator()(const PropertyMapNames& a, const std::vector<std::string>& b) const noexcept;
  bool operator()(const std::vector<std::string>& a, const PropertyMapNames& b) const noexcept {
    return (*this)(b, a);
  }
};
using ShapeTable = std::unordered_map<std::vector<std::string>, std::shared_ptr<const ObjectShape>,
                                      ShapeNamesHash, ShapeNamesEqual>;

using CancellationToken = std::shared_ptr<std::atomic<bool>>;

/// The compiled-pattern cache of the regular-expression builtins (builtins/regexp_engine.cpp).
struct RegexCache;
/// Holds a runtime's RegexCache. The cache is made on first use by its owner; a copied runtime
/// starts without one (compiled patterns are never shared between runtimes), a moved one keeps it.
class RegexCacheSlot {
 public:
  using Deleter = void (*)(RegexCache*);
  RegexCacheSlot() = default;
  RegexCacheSlot(const RegexCacheSlot&) {}
  RegexCacheSlot& operator=(const RegexCacheSlot&) {
    reset();
    return *this;
  }
  RegexCacheSlot(RegexCacheSlot&& other) noexcept
      : cache_(std::exchange(other.cache_, nullptr)), deleter_(other.deleter_) {}
  RegexCacheSlot& operator=(RegexCacheSlot&& other) noexcept {
    if (this != &other) {
      reset();
      cache_ = std::exchange(other.cache_, nullptr);
      deleter_ = other.deleter_;
    }
    return *this;
  }
  ~RegexCacheSlot() { reset(); }

  RegexCache* get() const { return cache_; }
  void install(RegexCache* cache, Deleter deleter) {
    reset();
    cache_ = cache;
    deleter_ = deleter;
  }
  void reset() {
    if (cache_ != nullptr) deleter_(std::exchange(cache_, nullptr));
  }

 private:
  RegexCache* cache_ = nullptr;
  Deleter deleter_ = nullptr;
};

/// The nine record kinds, in table order.
enum class RecordKind : std::uint8_t {
  Environment,
  Cell,
  Object,
  Array,
  Map,
  Set,
  Iterator,
  Closure,
  Promise,
};

/// A builtin function's whole identity, as the table of its custom-property objects keys it:
/// the identity and, for the two promise functions only, the promise they settle (absent for
/// every other identity), so that the resolving functions of two promises never share one.
struct BuiltinIdentity {
  BuiltinFunctionId id{};
  PromiseKey promise;
  friend bool operator==(const BuiltinIdentity&, const BuiltinIdentity&) = default;
};

/// The whole identity of a BuiltinFunction value.
inline BuiltinIdentity builtin_identity_of(const Value& builtin) {
  const BuiltinFunctionId id = builtin.builtin_id();
  return {id, builtin_carries_promise(id) ? builtin.builtin_promise() : PromiseKey()};
}

/// The nine heap tables, in table order (the order of RecordKind).
struct HeapTables {
  SlotMap<EnvKey, Environment> envs;
  SlotMap<CellKey, Cell> cells;
  SlotMap<ObjectKey, HeapObject> objects;
  SlotMap<ArrayKey, ArrayObject> arrays;
  SlotMap<MapKey, MapObject> maps;
  SlotMap<SetKey, SetObject> sets;
  SlotMap<IteratorKey, IteratorRecord> iterators;
  SlotMap<ClosureKey, Closure> closures;
  SlotMap<PromiseKey, PromiseObject> promises;

  /// Calls f(table, kind) for every table, in table order.
  template <class F>
  void for_each_table(F&& f) {
    f(envs, RecordKind::Environment);
    f(cells, RecordKind::Cell);
    f(objects, RecordKind::Object);
    f(arrays, RecordKind::Array);
    f(maps, RecordKind::Map);
    f(sets, RecordKind::Set);
    f(iterators, RecordKind::Iterator);
    f(closures, RecordKind::Closure);
    f(promises, RecordKind::Promise);
  }
};

/// A record being charged but not yet inserted; the collector traces it.
struct InFlightRecord {
  RecordKind kind;
  const void* record;
};

/// Where a site that reads a binding by name last found it, as one CodeSiteHints word: the
/// environment `depth` parents up from the running one (the top 8 bits, below 255) and the
/// binding's position there (the low 24 bits). kNoHint has depth 255: no hint.
inline constexpr unsigned kNameHintDepthShift = 24;
inline constexpr std::uint32_t kNameHintPositionMask =
    (std::uint32_t{1} << kNameHintDepthShift) - 1;
inline constexpr std::uint64_t kNameHintDepths = 255;

/// Where a global read by name last found a builtin global (a property of the global object
/// that no globals binding shadows): checked before use, so a stale hint only costs the lookup.
/// `globals_size` is the globals environment's binding count when `name` was found absent
/// there; names are never removed from an environment, so the same count means still absent.
struct GlobalReadHint {
  std::string name;  // empty: no hint
  std::uint64_t globals_size = 0;
  std::uint32_t this_position = 0;  // of the globalThis binding among the globals bindings
  std::uint32_t position = 0;       // of `name` among the global object's properties
};
inline constexpr std::size_t kGlobalReadHints = 8;

/// Where the globalThis binding stood among the globals bindings when the LoadGlobal sites' hints
/// were noted (name_site_hints: the globals bindings' count in the high 16 bits, the position of
/// the name among the global object's properties in the low 16). Bindings are never removed, so
/// while the globals record and that binding's cell are the ones noted, the binding is there.
struct GlobalSiteBase {
  EnvKey globals;
  std::uint32_t this_position = 0;
  CellKey this_cell;
};

/// A forEach call walking a Map or Set now: compacting that collection's entries moves the
/// call's cursor with them. Points at the cursor's position on the native stack of the call.
struct CollectionWalk {
  RecordKind kind = RecordKind::Map;  // Map or Set
  std::uint32_t idx = 0;
  std::uint32_t version = 0;
  std::uint64_t* position = nullptr;
};

/// Buffers the collector keeps from one collection to the next, so that a collection does not
/// allocate its mark sets and work lists anew; between collections all marks are 0, and a work
/// list's entries are left over (the collection counts its own). A copy starts with no buffers:
/// they hold nothing a collection needs.
struct CollectorScratch {
  CollectorScratch() = default;
  CollectorScratch(const CollectorScratch&) {}
  CollectorScratch& operator=(const CollectorScratch&) { return *this; }
  CollectorScratch(CollectorScratch&&) noexcept = default;
  CollectorScratch& operator=(CollectorScratch&&) noexcept = default;

  std::array<std::vector<std::uint32_t>, 9> marked;
  std::array<std::vector<std::pair<std::uint32_t, std::uint32_t>>, 9> work;
};

struct Runtime : HeapTables {
  // Copying, moving and releasing a runtime go through every heap table and record type; they
  // are compiled once, in runtime.cpp, rather than in every unit that holds a runtime.
  Runtime() = default;
  Runtime(const Runtime& other);
  Runtime(Runtime&& other);
  Runtime& operator=(const Runtime& other);
  Runtime& operator=(Runtime&& other) noexcept;
  ~Runtime();

  // ---- Stored fields, in stored order ----
  bytecode::ProgramRef program;
  RuntimeLimits limits;
  EnvKey globals;
  // The nine heap tables (fields 4 to 12) are the HeapTables base.
  std::vector<Frame> frames;  // innermost last
  MaybeValue root_result;
  std::deque<MicrotaskJob> microtasks;
  std::deque<PendingHostCall> pending_host_calls;
  std::optional<PendingHostCall> suspended_host_call;
  std::vector<std::pair<BuiltinFunctionId, ObjectKey>> builtin_prototypes;
  std::vector<std::pair<BuiltinIdentity, ObjectKey>> builtin_function_objects;
  OrderedMap<ObjectKey> host_function_objects;
  std::unordered_map<CodeSite, CollectionCallSiteMetrics, CodeSiteHash> collection_call_sites;
  std::uint64_t snapshot_nonce = 0;
  std::uint64_t instruction_counter = 0;
  std::uint8_t pending_resume_behavior = 0;

  // ---- In-memory fields ----
  std::uint64_t heap_bytes_in_use = 0;
  std::uint64_t live_allocations = 0;
  std::uint64_t bytes_since_gc = 0;
  std::uint64_t allocations_since_gc = 0;
  bool profiling_enabled = false;
  bool accounting_stale = false;
  bool requires_host_policy = false;
  RuntimeMetrics metrics;
  ShapeTable shapes;
  std::uint64_t next_shape_id = 1;
  // Indexed by instruction: a static read finds its site's records without hashing.
  CodeSiteTable<PropertyInlineCache> property_inline_caches;
  CodeSiteTable<PropertyFeedbackSite> property_feedback_sites;
  /// Per static read or write site, where the site last found its name in a plain object's
  /// properties (checked before use: a stale position only costs the lookup).
  CodeSiteHints plain_property_positions;
  CodeSiteTable<KindMemberNote> kind_member_reads;
  /// Per name-reading site, where the site last found its binding (checked before use).
  CodeSiteHints name_site_hints;
  /// Per name hash (kGlobalReadHints entries), where a global read last found a builtin global.
  std::array<GlobalReadHint, kGlobalReadHints> global_read_hints;
  CodeSiteTable<BuiltinCallSiteNote> builtin_call_sites;
  MaybeValue callback_result;
  std::optional<PromiseRejection> pending_callback_exception;
  CancellationToken cancellation;
  /// The lists of returned frames, reused by new frames; outside the heap accounting.
  FrameStoragePool spare_frame_storage;
  /// How calls bind each function's parameters; outside the heap accounting.
  ParameterPlans parameter_plans;
  /// Compiled patterns of the regular-expression builtins; bounded, outside the heap accounting.
  RegexCacheSlot regex_cache;
  /// Whether the host has asked this run to stop.
  bool cancellation_requested() const {
    return cancellation && cancellation->load(std::memory_order_relaxed);
  }

  /// Debug switch: run the collector at every charged allocation (stress
  /// mode). Starts from the process switch QUINDLE_DEBUG_COLLECT_EVERY_ALLOCATION.
  bool collect_every_allocation = false;

  // Native roots: values and keys that native code holds across allocation.
  // Only NativeRootScope pushes and pops them (strictly nested).
  std::vector<Value> native_value_roots;
  std::vector<EnvKey> native_env_roots;
  std::vector<CellKey> native_cell_roots;
  // Records under allocation (strictly nested; see heap_accounting.hpp).
  std::vector<InFlightRecord> in_flight_records;
  // forEach calls running now (strictly nested); only CollectionWalkScope pushes and pops them.
  std::vector<CollectionWalk> collection_walks;
  CollectorScratch collector_scratch;
  /// The globalThis binding the LoadGlobal sites' hints were noted against.
  GlobalSiteBase global_site_base;
  /// A builtin call the dispatch loop made without leaving its frame that failed: the error and
  /// the instruction count the call left, handed on by the loop's next hand-over of the Call.
  std::optional<base::EngineError> failed_loop_call;
  std::uint64_t failed_loop_call_counter = 0;
  /// The shape of the {value, done} objects of iterator `next` calls, once one was made: the
  /// entry of `shapes` for those names, which keeps it until recompute_heap_accounting rebuilds
  /// the table (it then forgets this one).
  std::shared_ptr<const ObjectShape> iterator_result_shape;
};

/// Builds an empty runtime: nine tables holding only their sentinel, and the
/// globals environment inserted without charging (accounted 0, not in the
/// totals). Draws a snapshot nonce.
Runtime new_runtime_heap(bytecode::ProgramRef program, RuntimeLimits limits,
                         CancellationToken cancellation = nullptr);

/// The process-wide snapshot nonce counter: starts at 1, atomic fetch-add.
std::uint64_t next_snapshot_nonce();

/// The process switch that new runtimes copy into collect_every_allocation.
bool collect_every_allocation_default();

/// Keeps values and keys alive across allocation: everything held through a
/// scope is a collector root until the scope ends. Scopes nest strictly
/// (LIFO); the runtime must not move while a scope is alive.
class NativeRootScope {
 public:
  explicit NativeRootScope(Runtime& runtime)
      : runtime_(runtime),
        values_(runtime.native_value_roots.size()),
        envs_(runtime.native_env_roots.size()),
        cells_(runtime.native_cell_roots.size()) {}
  // A list at its size when the scope opened is left alone: most scopes hold values only, and
  // many of them none that are still there.
  ~NativeRootScope() {
    if (runtime_.native_value_roots.size() != values_) runtime_.native_value_roots.resize(values_);
    if (runtime_.native_env_roots.size() != envs_) [[unlikely]]
      runtime_.native_env_roots.resize(envs_);
    if (runtime_.native_cell_roots.size() != cells_) [[unlikely]]
      runtime_.native_cell_roots.resize(cells_);
  }
  NativeRootScope(const NativeRootScope&) = delete;
  NativeRootScope& operator=(const NativeRootScope&) = delete;

  void hold(const Value& value) { runtime_.native_value_roots.push_back(value); }
  void hold(EnvKey key) { runtime_.native_env_roots.push_back(key); }
  void hold(CellKey key) { runtime_.native_cell_roots.push_back(key); }
  void hold(ObjectKey key) { hold(Value::object(key)); }
  void hold(ArrayKey key) { hold(Value::array(key)); }
  void hold(ClosureKey key) { hold(Value::closure(key)); }
  void hold(PromiseKey key) { hold(Value::promise(key)); }
  void hold(MapKey key) { hold(Value::map(key)); }
  void hold(SetKey key) { hold(Value::set(key)); }
  void hold(IteratorKey key) { hold(Value::iterator(key)); }

 private:
  Runtime& runtime_;
  std::size_t values_;
  std::size_t envs_;
  std::size_t cells_;
};

/// The metrics report: the runtime's counters, with dynamic_instructions,
/// the four feedback site counts and the sorted call-site list filled in.
RuntimeMetrics collect_runtime_metrics(const Runtime& runtime);

/// Per-site Map/Set counters (profiling only).
void count_map_get_call(Runtime& runtime);
void count_map_set_call(Runtime& runtime);
void count_set_add_call(Runtime& runtime);
void count_set_has_call(Runtime& runtime);
/// Builtin call-site feedback (always).
void note_collection_site(Runtime& runtime, const Value& callee);

/// The prototype object of a builtin constructor, if it has one.
std::optional<ObjectKey> builtin_prototype_of(const Runtime& runtime, BuiltinFunctionId id);

}  // namespace quindle::runtime
