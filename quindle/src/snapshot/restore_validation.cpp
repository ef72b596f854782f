// The structural check of a runtime decoded from snapshot bytes. Nothing here reads a record
// through a key before the key is found live (index in range, slot occupied with exactly the
// key's version); the first failure wins and the runtime is left as it was.
#include <map>
#include <string>
#include <unordered_set>

#include "bytecode/program.hpp"
#include "compiler/validator.hpp"
#include "runtime/collection_key.hpp"
#include "runtime/reference_walk.hpp"
#include "snapshot/snapshot.hpp"

namespace quindle::snapshot {

using base::Status;
using runtime::job_continuation;
using runtime::PromiseCombinatorKind;
using runtime::PromiseKey;
using runtime::Runtime;
using runtime::Value;
using runtime::walk_frame_values;
using runtime::walk_heap_values;
using runtime::walk_job_values;
using runtime::walk_promise_values;

namespace {

// The tag is known at compile time, so each instantiation keeps just the one matching return. A
// new key tag needs its own line here, since there is no fallback name.
template <class Tag>
constexpr const char* key_type_name() {
  if constexpr (std::is_same_v<Tag, runtime::EnvTag>) return "EnvKey";
  if constexpr (std::is_same_v<Tag, runtime::CellTag>) return "CellKey";
  if constexpr (std::is_same_v<Tag, runtime::ObjectTag>) return "ObjectKey";
  if constexpr (std::is_same_v<Tag, runtime::ArrayTag>) return "ArrayKey";
  if constexpr (std::is_same_v<Tag, runtime::MapTag>) return "MapKey";
  if constexpr (std::is_same_v<Tag, runtime::SetTag>) return "SetKey";
  if constexpr (std::is_same_v<Tag, runtime::IteratorTag>) return "IteratorKey";
  if constexpr (std::is_same_v<Tag, runtime::ClosureTag>) return "ClosureKey";
  if constexpr (std::is_same_v<Tag, runtime::PromiseTag>) return "PromiseKey";
}

/// The text form of a key: "EnvKey(3v1)", "ArrayKey(null)" for the null key.
template <class Tag>
std::string key_text(runtime::HeapKey<Tag> key) {
  return base::format_heap_key(key_type_name<Tag>(), key.idx, key.version);
}

/// The key naming the occupied slot `index` of `table`.
template <class Key, class Record>
Key slot_key(const runtime::SlotMap<Key, Record>& table, size_t index) {
  return Key{static_cast<uint32_t>(index), table.slots()[index].version};
}

Status fail(std::string detail) { return base::snapshot_validation_error(detail); }

// Holds the runtime by const reference and walks it once through run(). Each check returns a
// Status, and QUINDLE_TRY hands a failure straight up to the caller. Checks that find a key go
// through contains() or get() on its slot table, so a stale version counts as missing just like an
// index out of range. The object must not outlive the runtime it was given.
class Validator {
 public:
  explicit Validator(const Runtime& runtime) : rt_(runtime) {}

  /// The visitor that the value walkers call for every value.
  struct ValueCheck {
    const Validator* validator;
    Status operator()(const Value& value) const { return validator->value_reference(value); }
  };

  // The order matters at the start: the bytecode is checked first because the later frame and
  // closure checks use the function table and code lengths as their bounds. After that come the
  // links between records, then the values they hold, then promises and queued jobs.
  Status run() {
    QUINDLE_TRY(compiler::validate_bytecode(*rt_.program));
    if (!rt_.envs.contains(rt_.globals)) return fail("missing globals environment");
    // A depth equal to the limit passes: with a limit of 3, three frames are accepted and four are
    // refused. This is reported as a limit error, not as a validation error, so callers can tell
    // the two apart. Frames parked in promise or job continuations are not counted here.
    if (rt_.frames.size() > rt_.limits.call_depth_limit) {
      return base::limit_error("call depth limit exceeded");
    }
    // One of four things is enough to pass: a suspended host call, a frame, a root result or a
    // queued microtask. Entries in pending_host_calls do not count towards this test.
    if (!rt_.suspended_host_call && rt_.frames.empty() && !rt_.root_result &&
        rt_.microtasks.empty()) {
      return fail("suspended runtime has no frames or async state");
    }
    QUINDLE_TRY(environments());
    QUINDLE_TRY(closures());
    QUINDLE_TRY(side_maps());
    // These are the frames of the active call stack. Frames saved in continuations are reached
    // later, through promises() and microtask().
    for (const auto& frame : rt_.frames) QUINDLE_TRY(frame_with_values(frame));
    QUINDLE_TRY(walk_heap_values(rt_, value_check()));
    QUINDLE_TRY(heap_record_shapes());
    QUINDLE_TRY(iterator_links());
    if (rt_.root_result) QUINDLE_TRY(value_reference(*rt_.root_result));
    for (const auto& call : rt_.pending_host_calls) QUINDLE_TRY(host_call_promise(call));
    if (rt_.suspended_host_call) QUINDLE_TRY(host_call_promise(*rt_.suspended_host_call));
    QUINDLE_TRY(promises());
    for (const auto& job : rt_.microtasks) QUINDLE_TRY(microtask(job));
    // A runtime read from bytes holds no saved callback exception; one in hand is checked too.
    if (rt_.callback_result) QUINDLE_TRY(value_reference(*rt_.callback_result));
    return {};
  }

  // Checks one value without following it: the record behind the key is not opened, so cyclic
  // object graphs cannot cause recursion here. Tags not listed fall to the default and pass, so a
  // new tag that carries a heap key must get its own case or its key would go unchecked.
  Status value_reference(const Value& value) const {
    switch (value.tag()) {
      case runtime::ValueTag::Object:
        return live(rt_.objects, value.as_object(), "value references missing object ");
      case runtime::ValueTag::Array:
        return live(rt_.arrays, value.as_array(), "value references missing array ");
      case runtime::ValueTag::Map:
        return live(rt_.maps, value.as_map(), "value references missing map ");
      case runtime::ValueTag::Set:
        return live(rt_.sets, value.as_set(), "value references missing set ");
      case runtime::ValueTag::Iterator:
        return live(rt_.iterators, value.as_iterator(), "value references missing iterator ");
      case runtime::ValueTag::Closure:
        return live(rt_.closures, value.as_closure(), "value references missing closure ");
      case runtime::ValueTag::Promise:
        return live(rt_.promises, value.as_promise(), "value references missing promise ");
      case runtime::ValueTag::BuiltinFunction:
        // A resolve or reject function settles its promise when called: the promise must exist.
        if (runtime::builtin_carries_promise(value.builtin_id())) {
          return live(rt_.promises, value.builtin_promise(), "value references missing promise ");
        }
        return {};
      default:
        return {};
    }
  }

  // Checks the positions, depths and environment keys of a frame, plus the values held by pending
  // returns and throws. The remaining frame values are left to walk_frame_values, which
  // frame_with_values runs afterwards.
  Status frame(const runtime::Frame& frame) const {
    const auto& functions = rt_.program->functions;
    // This must come before the code length is read, because function_id indexes the function
    // table directly. With five functions, ids 0 to 4 pass and 5 fails.
    if (frame.function_id >= functions.size()) {
      return fail("frame references missing function " + std::to_string(frame.function_id));
    }
    const std::string in_function =
        " is out of range for function " + std::to_string(frame.function_id);
    const uint64_t code_len = functions[frame.function_id].code.size();
    // The pointer must name an existing instruction, so one past the end is refused: for code of
    // length 10, 9 passes and 10 fails. A function with empty code can therefore have no valid
    // frame.
    if (frame.ip >= code_len) {
      return fail("frame instruction pointer " + std::to_string(frame.ip) + in_function);
    }
    QUINDLE_TRY(live(rt_.envs, frame.env, "frame references missing environment "));
    for (const auto env : frame.scope_stack) {
      QUINDLE_TRY(live(rt_.envs, env, "frame scope stack references missing environment "));
    }
    // Both targets of a handler are optional and are bounded only when set. The environment is not
    // optional and must be live.
    for (const auto& handler : frame.handlers) {
      if (handler.catch_target && *handler.catch_target >= code_len) {
        return fail("frame handler catch target " + std::to_string(*handler.catch_target) +
                    in_function);
      }
      if (handler.finally_target && *handler.finally_target >= code_len) {
        return fail("frame handler finally target " + std::to_string(*handler.finally_target) +
                    in_function);
      }
      QUINDLE_TRY(live(rt_.envs, handler.env, "frame handler references missing environment "));
      // These are lengths, not indexes, so being equal to the current size is fine. With four
      // values on the stack, a stack_len of 4 passes and 5 fails, since a handler cannot restore
      // entries the frame does not have.
      if (handler.scope_stack_len > frame.scope_stack.size() ||
          handler.stack_len > frame.stack.size()) {
        return fail("frame handler restore state exceeds the current frame state");
      }
    }
    for (const auto& completion : frame.pending_completions) {
      // Pending completions are jumps, returns or throws. The last branch uses std::get without a
      // test, so a fourth alternative would need its own branch here, or std::get would throw
      // std::bad_variant_access.
      if (const auto* jump = std::get_if<runtime::JumpCompletion>(&completion)) {
        if (jump->target >= code_len) {
          return fail("pending jump target " + std::to_string(jump->target) + in_function);
        }
        // The depth counts handlers, so a jump may keep every one of them: with two active
        // handlers, depths 0, 1 and 2 pass and 3 fails. The scope depth below follows the same
        // rule.
        if (jump->target_handler_depth > frame.handlers.size()) {
          return fail("pending jump targets handler depth " +
                      std::to_string(jump->target_handler_depth) + " but only " +
                      std::to_string(frame.handlers.size()) + " handlers are active");
        }
        if (jump->target_scope_depth > frame.scope_stack.size()) {
          return fail("pending jump targets scope depth " +
                      std::to_string(jump->target_scope_depth) + " but only " +
                      std::to_string(frame.scope_stack.size()) + " scopes are active");
        }
      } else if (const auto* ret = std::get_if<runtime::ReturnCompletion>(&completion)) {
        QUINDLE_TRY(value_reference(ret->value));
      } else {
        QUINDLE_TRY(value_reference(std::get<runtime::ThrowCompletion>(completion).value));
      }
    }
    for (const auto& active : frame.active_finally) {
      // This is an index into pending_completions, so it must be strictly below the size. If the
      // list is empty, any active finally fails.
      if (active.completion_index >= frame.pending_completions.size()) {
        return fail("active finally references a missing completion");
      }
      if (active.exit >= code_len) {
        return fail("active finally exit target " + std::to_string(active.exit) + in_function);
      }
    }
    // The promise an async call settles when it returns.
    if (frame.async_promise.present()) {
      QUINDLE_TRY(
          live(rt_.promises, frame.async_promise, "frame references missing async promise "));
    }
    return {};
  }

 private:
  template <class Table, class Key>
  static Status live(const Table& table, Key key, std::string_view detail) {
    if (table.contains(key)) return {};
    return fail(std::string(detail) + key_text(key));
  }

  // The visitor keeps a raw pointer to this validator, so it must be used up before the validator
  // goes away. The walks here take it as a temporary during run().
  ValueCheck value_check() const { return ValueCheck{this}; }

  // Used for active frames and for frames saved in promise and microtask continuations, so a
  // suspended frame meets the same rules as a running one. The structure is checked before the
  // values are walked.
  Status frame_with_values(const runtime::Frame& f) const {
    QUINDLE_TRY(frame(f));
    return walk_frame_values(f, value_check());
  }

  // Visits each occupied environment slot and checks its direct links only. Parents need no
  // recursion, since a live parent sits in a slot that this loop visits as well.
  Status environments() const {
    const auto& slots = rt_.envs.slots();
    for (size_t i = 1; i < slots.size(); ++i) {
      // A slot without a record is free, and its version says nothing about live data.
      if (!slots[i].record) continue;
      const std::string owner = "environment " + key_text(slot_key(rt_.envs, i));
      const runtime::Environment& env = *slots[i].record;
      // An absent parent is valid and ends the scope chain; a present one must be live.
      if (env.parent.present() && !rt_.envs.contains(env.parent)) {
        return fail(owner + " references missing parent " + key_text(env.parent));
      }
      for (const auto& [name, cell] : env.bindings) {
        if (!rt_.cells.contains(cell)) {
          return fail(owner + " references missing cell " + key_text(cell.key()));
        }
      }
    }
    return {};
  }

  // Checks that each closure can be called: its function id must lie within the program's table,
  // and its captured environment must be live. Unlike an environment's parent, the environment of
  // a closure may not be null.
  Status closures() const {
    const auto& slots = rt_.closures.slots();
    for (size_t i = 1; i < slots.size(); ++i) {
      if (!slots[i].record) continue;
      const std::string owner = "closure " + key_text(slot_key(rt_.closures, i));
      const runtime::Closure& closure = *slots[i].record;
      if (closure.function_id >= rt_.program->functions.size()) {
        return fail(owner + " references missing function " + std::to_string(closure.function_id));
      }
      if (!rt_.envs.contains(closure.env)) {
        return fail(owner + " references missing environment " + key_text(closure.env));
      }
      // Its function object is checked by the value walk, as an object value.
    }
    return {};
  }

  // These maps live outside the slot tables and point into the object table, so they are checked
  // separately from the heap walk. Every entry must name a live object; an empty map passes.
  Status side_maps() const {
    for (const auto& [id, object] : rt_.builtin_prototypes) {
      if (!rt_.objects.contains(object)) {
        return fail("builtin prototype " + std::string(runtime::builtin_function_id_name(id)) +
                    " references missing object " + key_text(object));
      }
    }
    // This map is keyed by a whole builtin identity, but the message names just the id part.
    for (const auto& [id, object] : rt_.builtin_function_objects) {
      if (!rt_.objects.contains(object)) {
        return fail("builtin function object " +
                    std::string(runtime::builtin_function_id_name(id.id)) +
                    " references missing object " + key_text(object));
      }
    }
    for (const auto& [name, object] : rt_.host_function_objects) {
      if (!rt_.objects.contains(object)) {
        return fail("host function object `" + name + "` references missing object " +
                    key_text(object));
      }
    }
    return {};
  }

  /// Shaped objects: the shape names slot i at its i-th key and has one key per slot value;
  /// equal shape ids mean equal layouts (property caches compare ids). Maps and sets: the live
  /// count matches the present entries, and no key is present twice.
  Status heap_record_shapes() const {
    // Maps each shape id to the first shape seen with that id. The pointers refer to shapes owned
    // by the runtime, which is not changed during the check, so they stay valid for the whole
    // loop.
    std::map<uint64_t, const runtime::ObjectShape*> layouts;
    const auto& objects = rt_.objects.slots();
    for (size_t i = 1; i < objects.size(); ++i) {
      if (!objects[i].record) continue;
      const auto* shaped =
          std::get_if<runtime::ShapedObjectProperties>(&objects[i].record->properties);
      // Objects that store their properties in another form have no shape to compare and are
      // skipped.
      if (shaped == nullptr) continue;
      const std::string owner = "object " + key_text(slot_key(rt_.objects, i));
      const runtime::ObjectShape& shape = *shaped->shape;
      // Equal counts together with the position check below mean that the slot numbers are exactly
      // 0 to n-1, so each key finds a value and each value has a key.
      if (shape.keys.size() != shaped->slots.size()) {
        return fail(owner + " shape has " + std::to_string(shape.keys.size()) + " keys for " +
                    std::to_string(shaped->slots.size()) + " slots");
      }
      uint64_t position = 0;
      for (const auto& [name, slot] : shape.keys) {
        // Slots must follow the iteration order of the keys. Keys a and b with slots 0 and 1 pass;
        // with slots 0 and 2 the check fails at b, where position 1 is expected.
        if (slot != position++) {
          return fail(owner + " shape slot " + std::to_string(slot) + " of `" + name +
                      "` does not match its slot list");
        }
      }
      // emplace leaves an existing entry alone, so each later shape is compared with the first one
      // of its id. Comparing with that one is enough, because equal layouts to the same shape are
      // equal to each other.
      auto [it, inserted] = layouts.emplace(shape.id, &shape);
      if (!inserted && !same_names(*it->second, shape)) {
        return fail(owner + " reuses shape id " + std::to_string(shape.id) + " for another layout");
      }
    }
    const auto& maps = rt_.maps.slots();
    for (size_t i = 1; i < maps.size(); ++i) {
      if (!maps[i].record) continue;
      std::vector<const Value*> keys;
      for (const auto& entry : maps[i].record->entries) {
        // Entries without a key are not present and are left out of the count. The pointers avoid
        // copying values and stay valid because the map is not changed meanwhile.
        if (entry.key) keys.push_back(&*entry.key);
      }
      QUINDLE_TRY(
          collection_keys("map " + key_text(slot_key(rt_.maps, i)), maps[i].record->size, keys));
    }
    const auto& sets = rt_.sets.slots();
    for (size_t i = 1; i < sets.size(); ++i) {
      if (!sets[i].record) continue;
      std::vector<const Value*> keys;
      for (const auto& member : sets[i].record->entries) {
        // A set entry is itself an optional value, so an empty one is skipped just like a map
        // entry without a key.
        if (member) keys.push_back(&*member);
      }
      QUINDLE_TRY(
          collection_keys("set " + key_text(slot_key(rt_.sets, i)), sets[i].record->size, keys));
    }
    return {};
  }

  // Compares names in order and ignores slot numbers. That is enough because both shapes have
  // already passed the position check, so the same name order implies the same slots. The size
  // test also keeps the left iterator from running past its end.
  static bool same_names(const runtime::ObjectShape& a, const runtime::ObjectShape& b) {
    if (a.keys.size() != b.keys.size()) return false;
    auto left = a.keys.begin();
    for (const auto& [name, slot] : b.keys) {
      if (left->first != name) return false;
      ++left;
    }
    return true;
  }

  // Shared by maps and sets; the keys hold one pointer for each present entry.
  static Status collection_keys(const std::string& owner, uint64_t live_count,
                                const std::vector<const Value*>& keys) {
    // A stored size of 3 with two present entries fails here, before any key is compared.
    if (live_count != keys.size()) {
      return fail(owner + " live count " + std::to_string(live_count) + " does not match its " +
                  std::to_string(keys.size()) + " present entries");
    }
    std::unordered_set<runtime::CollectionKey, runtime::CollectionKeyHash> seen;
    seen.reserve(keys.size());
    for (const Value* key : keys) {
      // Duplicates are judged by the CollectionKey form of the value, not by comparing Value
      // objects. insert reports false in its second member when an equal key is already in the
      // set.
      if (!seen.insert(runtime::collection_key_of(*key)).second) {
        return fail(owner + " holds a duplicate key");
      }
    }
    return {};
  }

  // Checks the link from each iterator to the collection it walks. Only the key that belongs to
  // the iterator's kind is looked at.
  Status iterator_links() const {
    using runtime::IteratorKind;
    for (const auto& slot : rt_.iterators.slots()) {
      if (!slot.record) continue;
      const runtime::IteratorState& state = slot.record->state;
      // The range tests depend on the order of the enumerators: array kinds first, then map kinds,
      // then set kinds. Moving an enumerator, or adding one in the wrong place, would check the
      // wrong table. A kind added after SetEntries is treated as a set iterator.
      if (state.kind <= IteratorKind::ArrayEntries) {
        QUINDLE_TRY(live(rt_.arrays, state.array, "iterator references missing array "));
      } else if (state.kind >= IteratorKind::MapEntries && state.kind <= IteratorKind::MapValues) {
        QUINDLE_TRY(live(rt_.maps, state.map, "iterator references missing map "));
      } else if (state.kind >= IteratorKind::SetEntries) {
        QUINDLE_TRY(live(rt_.sets, state.set, "iterator references missing set "));
      }
    }
    return {};
  }

  // Used for both queued calls and the suspended one. A call without a promise is valid; a promise
  // that is named must be live.
  Status host_call_promise(const runtime::PendingHostCall& call) const {
    if (call.promise.present() && !rt_.promises.contains(call.promise)) {
      return fail("pending host call references a missing promise");
    }
    return {};
  }

  // For each promise, checks its dependents and reactions first, then its values, then the frames
  // waiting on it. Each continuation is a list of frames, hence the nested loop.
  Status promises() const {
    const auto& slots = rt_.promises.slots();
    for (size_t i = 1; i < slots.size(); ++i) {
      if (!slots[i].record) continue;
      const runtime::PromiseObject& promise = *slots[i].record;
      const std::string owner = "promise " + key_text(slot_key(rt_.promises, i));
      for (const auto dependent : promise.dependents) {
        if (!rt_.promises.contains(dependent)) {
          return fail(owner + " references missing dependent " + key_text(dependent));
        }
      }
      for (const auto& reaction : promise.reactions) {
        const PromiseKey target = reaction_target(reaction);
        if (!rt_.promises.contains(target)) {
          return fail(owner + " reaction references missing target " + key_text(target));
        }
        // Combinator reactions also store an index into the state of the target, so a live target
        // alone is not enough.
        if (const auto* link = std::get_if<runtime::CombinatorReaction>(&reaction)) {
          QUINDLE_TRY(combinator_link(owner, link->target, link->index, link->kind));
        }
      }
      QUINDLE_TRY(walk_promise_values(promise, value_check()));
      for (const auto& continuation : promise.continuations) {
        for (const auto& f : continuation) QUINDLE_TRY(frame_with_values(f));
      }
    }
    return {};
  }

  // Every reaction alternative must have a member named target, or this does not compile. A new
  // alternative is thus covered by the liveness checks without a change here.
  static PromiseKey reaction_target(const runtime::PromiseReaction& reaction) {
    return std::visit([](const auto& r) { return r.target; }, reaction);
  }

  // Checks the job's own promise links first, then its values, then any frames it will resume. The
  // final else takes the job to be a combinator job, so a new job type needs a branch before it.
  Status microtask(const runtime::MicrotaskJob& job) const {
    if (const auto* resume = std::get_if<runtime::ResumeAsyncJob>(&job)) {
      QUINDLE_TRY(settled_source("resume async microtask", resume->source));
    } else if (const auto* reaction = std::get_if<runtime::PromiseReactionJob>(&job)) {
      const std::string owner = "promise reaction microtask";
      QUINDLE_TRY(settled_source(owner, reaction->source));
      const PromiseKey target = reaction_target(reaction->reaction);
      if (!rt_.promises.contains(target)) {
        return fail(owner + " references missing target " + key_text(target));
      }
      if (const auto* link = std::get_if<runtime::CombinatorReaction>(&reaction->reaction)) {
        QUINDLE_TRY(combinator_link(owner, link->target, link->index, link->kind));
      }
    } else {
      const auto& combinator = std::get<runtime::PromiseCombinatorJob>(job);
      const std::string owner = "promise combinator microtask";
      if (!rt_.promises.contains(combinator.target)) {
        return fail(owner + " references missing target " + key_text(combinator.target));
      }
      QUINDLE_TRY(combinator_link(owner, combinator.target, combinator.index, combinator.kind));
      // The input holds a promise key only in some jobs; without one there is no source to test.
      if (const auto* source = std::get_if<PromiseKey>(&combinator.input)) {
        QUINDLE_TRY(settled_source(owner, *source));
      }
    }
    QUINDLE_TRY(walk_job_values(job, value_check()));
    // The pointer is null for a job that carries no frames.
    if (const auto* continuation = job_continuation(job)) {
      for (const auto& f : *continuation) QUINDLE_TRY(frame_with_values(f));
    }
    return {};
  }

  // A queued job must have a source that exists and is no longer pending. A fulfilled source and a
  // rejected one both pass.
  Status settled_source(const std::string& owner, PromiseKey source) const {
    const runtime::PromiseObject* promise = rt_.promises.get(source);
    if (promise == nullptr) return fail(owner + " references missing source " + key_text(source));
    if (std::holds_alternative<runtime::PromisePending>(promise->state)) {
      return fail(owner + " source " + key_text(source) + " is still pending");
    }
    return {};
  }

  // Checks that a combinator's index fits the progress state stored on its target promise. The
  // kind must match the driver first, because the length used for the bound comes from that
  // driver's own list.
  Status combinator_link(const std::string& owner, PromiseKey target, uint64_t index,
                         PromiseCombinatorKind kind) const {
    const runtime::PromiseObject* promise = rt_.promises.get(target);
    if (promise == nullptr) {
      return fail(owner + " combinator reaction references missing target " + key_text(target));
    }
    // Race needs neither a driver nor an index check, so it returns once the target is known to be
    // live.
    if (kind == PromiseCombinatorKind::Race) return {};
    if (!promise->driver) {
      return fail(owner + " combinator target " + key_text(target) + " is missing driver state");
    }
    uint64_t length = 0;
    // Stays false if the driver is of a type not listed below, so the link is then refused as a
    // mismatch.
    bool matches = false;
    const runtime::PromiseDriver& driver = *promise->driver;
    if (const auto* all = std::get_if<runtime::AllDriver>(&driver)) {
      matches = kind == PromiseCombinatorKind::All;
      length = all->values.size();
    } else if (const auto* settled = std::get_if<runtime::AllSettledDriver>(&driver)) {
      matches = kind == PromiseCombinatorKind::AllSettled;
      length = settled->results.size();
    } else if (const auto* any = std::get_if<runtime::AnyDriver>(&driver)) {
      matches = kind == PromiseCombinatorKind::Any;
      length = any->reasons.size();
    }
    if (!matches) {
      return fail(owner + " combinator reaction kind does not match target " + key_text(target) +
                  " driver");
    }
    // For an AllDriver with three values and kind All, indexes 0 to 2 pass and 3 fails. An empty
    // list accepts no index.
    if (index >= length) {
      return fail(owner + " combinator index " + std::to_string(index) +
                  " is out of range for target " + key_text(target));
    }
    return {};
  }

  const Runtime& rt_;
};

}  // namespace

Status validate_restored_runtime(const Runtime& runtime) {
  // This must come before run(), which dereferences the program at once.
  if (!runtime.program) return fail("runtime has no program");
  return Validator(runtime).run();
}

}  // namespace quindle::snapshot
