// The checks a restored run meets after its snapshot bytes are authenticated: the structural
// check with each of its detail texts, and the two value walks (references, then capabilities)
// in the order they visit a run's places. Every case patches a real suspended run, writes it as
// detached snapshot bytes, authenticates those bytes afresh under a host key, as a host that
// holds the key could, and restores them as the addon's loads do.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boundary/snapshot_auth.hpp"
#include "builtins/dispatch.hpp"
#include "compiler/compile.hpp"
#include "runtime/builtin_function_id.hpp"
#include "snapshot/snapshot.hpp"

namespace quindle_node {
namespace {

namespace rt = quindle::runtime;
namespace qs = quindle::snapshot;
using quindle::base::ErrorKind;
using rt::Runtime;
using rt::Value;

// Starts the text of the structural failures; detail() adds it. The call depth failure is reported
// without it.
constexpr std::string_view kPrefix = "snapshot validation failed: ";

// The program is kept beside the run because restoring detached bytes takes the program as a
// separate argument.
struct Stopped {
  quindle::bytecode::ProgramRef program;
  Runtime runtime;
};

/// The run of `source` stopped at its first call of `lookup`.
Stopped stop(const char* source) {
  // A function-local static runs its initializer once, so the builtins are installed on the first
  // call and not again for later cases. The comma expression exists to give the variable a value.
  static const bool installed = (quindle::builtins::install_builtins(), true);
  (void)installed;
  auto compiled = quindle::compiler::compile_source(source, false);
  EXPECT_TRUE(compiled.ok()) << source;
  // Shared and constant: the started run and the later restores refer to the same program object.
  auto program = std::make_shared<const quindle::bytecode::BytecodeProgram>(std::move(*compiled));
  quindle::vm::StartOptions options;
  // Granting lookup makes its call a host call that suspends the run. The fixtures therefore use
  // this name at the point where they want to stop.
  options.capabilities = {"lookup"};
  auto outcome = qs::start_program_raw(program, options);
  EXPECT_TRUE(outcome.ok()) << source;
  auto& suspended = std::get<quindle::vm::SuspendedOutcome>(outcome.value());
  // The runtime is moved out of the suspended outcome, which is dropped afterwards; the returned
  // pair is then all a case needs.
  return Stopped{program, std::move(suspended.execution->runtime)};
}

// A view without ownership: the text must outlive the span. Callers here pass a named local
// string.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Writes the run as detached bytes, authenticates them with fresh credentials under the host's
/// key, and restores them with the program.
quindle::base::Result<Runtime> restore_fresh(const Stopped& stopped, const Runtime& patched) {
  // Writing must succeed even for a broken run, since the cases expect the refusal from reading it
  // back.
  auto bytes = qs::serialize_detached_snapshot(patched);
  EXPECT_TRUE(bytes.ok());
  const std::string key = "the host's snapshot key";
  // The id is computed from the patched bytes and the token is an HMAC of that id under the key.
  // Both are derived again for each call, so a patch does not cause an authentication failure and
  // the later checks are reached.
  const std::string id = boundary::snapshot_id_hex(*bytes);
  const std::string key_base64 = boundary::encode_base64(bytes_of(key));
  const std::string token = boundary::hmac_sha256_hex(id, bytes_of(key));
  // The digest covers the raw key bytes, not their base64 form, and comes from the same function
  // that makes the snapshot id.
  const std::string digest = boundary::snapshot_id_hex(bytes_of(key));
  // An empty optional means accepted; otherwise it holds the reason. The streamed dereference is
  // evaluated only when the expectation fails, which is when a reason is present.
  const auto refused = boundary::authenticate_snapshot_bytes(
      *bytes, boundary::SnapshotCredentials{id, key_base64, token, digest});
  EXPECT_FALSE(refused.has_value()) << *refused;
  return qs::deserialize_detached_snapshot(*bytes, stopped.program);
}

// Builds a key in the form the failure texts use: type PromiseKey, index 9999 and version 1 give
// PromiseKey(9999v1).
template <class Tag>
std::string key_text(const char* type, rt::HeapKey<Tag> key) {
  return quindle::base::format_heap_key(type, key.idx, key.version);
}

/// The key of the first live record of `table` that `pred` accepts.
template <class Key, class Record, class Pred>
std::optional<Key> find_key(const rt::SlotMap<Key, Record>& table, Pred pred) {
  // Scans from slot 1 upward with each slot's current version, so the result is the match with the
  // lowest index. A slot without a live record makes get() return null and is passed over.
  for (std::size_t i = 1; i < table.slot_count(); ++i) {
    const Key key{static_cast<std::uint32_t>(i), table.slots()[i].version};
    const Record* record = table.get(key);
    if (record != nullptr && pred(*record)) return key;
  }
  return std::nullopt;
}

// Accepts whichever live record comes first, for cases where one record of the table is as good as
// another.
template <class Key, class Record>
std::optional<Key> first_key(const rt::SlotMap<Key, Record>& table) {
  return find_key(table, [](const Record&) { return true; });
}

/// The key of a record that a global binding's cell holds, with the given value tag.
std::optional<Value> global_value(const Runtime& runtime, rt::ValueTag tag) {
  // Looks through the cells in slot order, whichever environment binds them, and returns a copy of
  // the first value with the tag. The copy still holds its key after a case has removed the record
  // it names.
  for (std::size_t i = 1; i < runtime.cells.slot_count(); ++i) {
    const rt::CellKey key{static_cast<std::uint32_t>(i), runtime.cells.slots()[i].version};
    const rt::Cell* cell = runtime.cells.get(key);
    if (cell != nullptr && cell->value.tag() == tag) return cell->value;
  }
  return std::nullopt;
}

// Instruction positions run from 0 to this length minus one, so the length itself is the smallest
// position that must be refused. The cases use it as their boundary value.
std::uint64_t code_length(const Runtime& runtime, const rt::Frame& frame) {
  return runtime.program->functions[frame.function_id].code.size();
}

// The shared ending of the messages about instruction positions. It reads the frame's function id,
// so it has to be called while that id is still a real one.
std::string function_range(const rt::Frame& frame) {
  return " is out of range for function " + std::to_string(frame.function_id);
}

// An index far beyond the few records the small fixtures create, so a lookup with it finds
// nothing. The texts print it as 9999v1.
constexpr rt::ObjectKey kMissingObject{9999, 1};
constexpr rt::PromiseKey kMissingPromise{9999, 1};
constexpr rt::EnvKey kMissingEnv{9999, 1};

// ---- Fixtures ----

// Synchronous calls inside try/finally: frames with handlers and scopes.
constexpr const char* kFrames = "function f(x) { try { return lookup(x) } finally { x = 0 } } f(1)";
// A break waiting for its finally block: a pending jump and an active finally.
constexpr const char* kJump = "let n = 0; for (;;) { try { break; } finally { n = lookup(1); } } n";
// Records of every table held by globals.
constexpr const char* kHeap =
    "const o = {a: 1}; const a = [1]; const m = new Map([[1, 1]]); const s = new Set([1]);"
    "const it = a.values(); const mi = m.keys(); const si = s.values(); const c = () => 1;"
    "const p = Promise.resolve(1); lookup(1)";
// Promises of every kind of link: a settled one, a never-settled one that two combinators wait
// on, a queued reaction, and an async call waiting in a continuation.
constexpr const char* kPromises =
    "const done = Promise.resolve(1); const never = new Promise(() => {});"
    "Promise.all([never, 2]); Promise.race([never]); done.then((v) => v);"
    "(async () => { await never; })(); lookup(1)";

/// A patch to a run; it returns the expected error message ("" when the run still passes), or
/// nothing when the fixture lacks what the case needs.
using Patch = std::function<std::optional<std::string>(Runtime&)>;

// One row of the structural table. The source is run afresh for the row, and the patch gets a copy
// of the stopped run to change.
struct CheckCase {
  const char* name;
  const char* source;
  Patch patch;
};

// Returns an optional so that a patch can hand the text back directly. Cases that expect success,
// or the call depth message, return their string without this helper.
std::optional<std::string> detail(std::string text) { return std::string(kPrefix) + text; }

// The innermost frame, or null when the run has none. The patches dereference it without a test
// because their sources stop during a call, with frames present.
rt::Frame* top_frame(Runtime& runtime) {
  return runtime.frames.empty() ? nullptr : &runtime.frames.back();
}

// Null covers two cases, no key found and a key whose record is gone, so callers need a single
// test.
rt::PromiseObject* promise_at(Runtime& runtime, std::optional<rt::PromiseKey> key) {
  return key ? runtime.promises.get(*key) : nullptr;
}

// Fulfilled promises that have a driver are left out. The combinator job case depends on this: it
// needs a settled target that has no driver state.
std::optional<rt::PromiseKey> settled_promise(const Runtime& runtime) {
  return find_key(runtime.promises, [](const rt::PromiseObject& p) {
    return std::holds_alternative<rt::PromiseFulfilled>(p.state) && !p.driver;
  });
}

// Looks at reactions, not at awaits: an awaiting async call is kept in the promise's continuations
// instead. Being pending with a reaction makes the result usable both as an owner of links and as
// an unsettled source.
std::optional<rt::PromiseKey> waited_promise(const Runtime& runtime) {
  return find_key(runtime.promises, [](const rt::PromiseObject& p) {
    return std::holds_alternative<rt::PromisePending>(p.state) && !p.reactions.empty();
  });
}

/// The first combinator reaction of the given kind on a waited-on promise.
rt::CombinatorReaction* combinator_reaction(Runtime& runtime, rt::PromiseCombinatorKind kind,
                                            std::string* owner) {
  // Searches the reactions of the first waited-on promise and no others, so the fixture has to put
  // its all and race links on the same promise, as it does with `never`. The owner text is written
  // only when a link is returned.
  auto key = waited_promise(runtime);
  rt::PromiseObject* promise = promise_at(runtime, key);
  if (promise == nullptr) return nullptr;
  for (auto& reaction : promise->reactions) {
    auto* link = std::get_if<rt::CombinatorReaction>(&reaction);
    if (link != nullptr && link->kind == kind) {
      *owner = "promise " + key_text("PromiseKey", *key);
      return link;
    }
  }
  return nullptr;
}

// Each patch breaks one rule, or moves a value exactly onto its allowed edge, and computes the
// expected message from the run it has just changed. Where one change can upset several checks,
// the expected text also fixes which check speaks first. The patches run later, inside the test,
// not while this table is built.
std::vector<CheckCase> structural_cases() {
  using K = rt::PromiseCombinatorKind;
  return {
      // -- The run as a whole --
      {"the globals environment is gone", kFrames,
       [](Runtime& r) {
         // Other records may still name this environment, but the missing globals are what gets
         // reported.
         r.envs.remove(r.globals);
         return detail("missing globals environment");
       }},
      {"as many frames as the call depth limit", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         // The limit is inclusive: a run may hold exactly as many frames as it allows.
         r.limits.call_depth_limit = r.frames.size();
         return "";
       }},
      {"one frame more than the call depth limit", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         // One below the present depth, for example a limit of 1 for a run of 2 frames. The
         // refusal has its own text without the common prefix, and the test expects the error kind
         // Limit for it.
         r.limits.call_depth_limit = r.frames.size() - 1;
         return "call depth limit exceeded";
       }},
      {"pending host calls alone are nothing to run", kFrames,
       [](Runtime& r) {
         // The call is copied before the reset, which would otherwise destroy it. With frames and
         // suspended call gone, the pending call is left as the candidate for work, and it does
         // not count as something to run.
         rt::PendingHostCall call = *r.suspended_host_call;
         r.frames.clear();
         r.suspended_host_call.reset();
         r.pending_host_calls.push_back(call);
         return detail("suspended runtime has no frames or async state");
       }},
      // -- Environments and closures --
      {"an environment's parent is gone", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         // The parent must not be the globals environment, because removing that one would trigger
         // the globals message instead.
         auto child = find_key(r.envs, [&](const rt::Environment& e) {
           return e.parent.present() && !(e.parent == r.globals);
         });
         if (!child) return std::nullopt;
         const rt::EnvKey parent = r.envs.get(*child)->parent;
         r.envs.remove(parent);
         // The search is repeated after the removal because the text names the first environment,
         // in slot order, that still points at the lost parent. The child found above keeps that
         // parent, so the search has a result.
         auto first =
             find_key(r.envs, [&](const rt::Environment& e) { return e.parent == parent; });
         return detail("environment " + key_text("EnvKey", *first) + " references missing parent " +
                       key_text("EnvKey", parent));
       }},
      {"an environment's cell is gone", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         auto owner =
             find_key(r.envs, [](const rt::Environment& e) { return !e.bindings.empty(); });
         if (!owner) return std::nullopt;
         // The key is copied out before the removal so that it can still be printed. The
         // environment stays alive and its binding is left dangling.
         const rt::CellKey cell = r.envs.get(*owner)->bindings.begin()->second.key();
         r.cells.remove(cell);
         return detail("environment " + key_text("EnvKey", *owner) + " references missing cell " +
                       key_text("CellKey", cell));
       }},
      {"a closure names a function past the program's", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         auto key = first_key(r.closures);
         if (!key) return std::nullopt;
         // Function ids index the program's function list, so its size is the first id with
         // nothing behind it. With three functions, ids 0 to 2 are valid and 3 is refused.
         r.closures.get(*key)->function_id = r.program->functions.size();
         return detail("closure " + key_text("ClosureKey", *key) + " references missing function " +
                       std::to_string(r.program->functions.size()));
       }},
      {"a closure's environment is gone", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         auto key = first_key(r.closures);
         if (!key) return std::nullopt;
         // The function id is left valid here, so the environment check is the one that fails.
         r.closures.get(*key)->env = kMissingEnv;
         return detail("closure " + key_text("ClosureKey", *key) +
                       " references missing environment EnvKey(9999v1)");
       }},
      // -- The builtin object maps --
      {"a builtin prototype's object is gone", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         if (r.builtin_prototypes.empty()) return std::nullopt;
         // The entry keeps its builtin id, which the message prints by name, and only its object
         // key is replaced.
         r.builtin_prototypes.front().second = kMissingObject;
         return detail(
             "builtin prototype " +
             std::string(rt::builtin_function_id_name(r.builtin_prototypes.front().first)) +
             " references missing object ObjectKey(9999v1)");
       }},
      {"a builtin function object is gone", "Math.max.tag = 1; lookup(1)",
       [](Runtime& r) -> std::optional<std::string> {
         // The source sets a property on Math.max to give that builtin an object of its own;
         // without such an entry the patch reports a lacking fixture.
         if (r.builtin_function_objects.empty()) return std::nullopt;
         r.builtin_function_objects.front().second = kMissingObject;
         return detail(
             "builtin function object " +
             std::string(rt::builtin_function_id_name(r.builtin_function_objects.front().first.id)) +
             " references missing object ObjectKey(9999v1)");
       }},
      {"a host function object is gone", kFrames,
       [](Runtime& r) {
         // Inserting or assigning works whether or not the run already has an object for lookup.
         // The message quotes the capability name in backticks.
         r.host_function_objects.insert_or_assign("lookup", kMissingObject);
         return detail("host function object `lookup` references missing object ObjectKey(9999v1)");
       }},
      // -- Frames --
      {"a frame names a function past the program's", kFrames,
       [](Runtime& r) {
         // The message names the function id alone and no instruction position, since a function
         // that does not exist has no code to measure against.
         top_frame(r)->function_id = r.program->functions.size();
         return detail("frame references missing function " +
                       std::to_string(r.program->functions.size()));
       }},
      {"a frame's ip is its code length", kFrames,
       [](Runtime& r) {
         rt::Frame& f = *top_frame(r);
         // For a function of 10 instructions, positions 0 to 9 are valid and 10 is refused. A
         // frame must point at an instruction that exists.
         f.ip = code_length(r, f);
         return detail("frame instruction pointer " + std::to_string(f.ip) + function_range(f));
       }},
      {"a frame's environment is gone", kFrames,
       [](Runtime& r) {
         top_frame(r)->env = kMissingEnv;
         return detail("frame references missing environment EnvKey(9999v1)");
       }},
      {"a frame's scope stack holds a missing environment", kFrames,
       [](Runtime& r) {
         // The bad key goes behind the scopes already there, which remain valid, so the failure
         // can come from this entry alone.
         top_frame(r)->scope_stack.push_back(kMissingEnv);
         return detail("frame scope stack references missing environment EnvKey(9999v1)");
       }},
      {"a handler's catch target is past the code", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         if (f.handlers.empty()) return std::nullopt;
         // The handler comes from the try block around the lookup call. If the frame had none, the
         // patch would return nothing and the test would say so, rather than pass without
         // checking.
         f.handlers.back().catch_target = code_length(r, f);
         return detail("frame handler catch target " + std::to_string(code_length(r, f)) +
                       function_range(f));
       }},
      {"a handler's finally target is past the code", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         if (f.handlers.empty()) return std::nullopt;
         // The catch target is cleared first so that the finally target is the one under test.
         // Adding 5 covers a position well past the end, beside the exact boundary used in the
         // other cases.
         f.handlers.back().catch_target.reset();
         f.handlers.back().finally_target = code_length(r, f) + 5;
         return detail("frame handler finally target " + std::to_string(code_length(r, f) + 5) +
                       function_range(f));
       }},
      {"a handler's environment is gone", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         if (f.handlers.empty()) return std::nullopt;
         f.handlers.back().env = kMissingEnv;
         return detail("frame handler references missing environment EnvKey(9999v1)");
       }},
      {"a handler restores more scopes than the frame has", kFrames,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         if (f.handlers.empty()) return std::nullopt;
         // A handler cuts the scope stack back to this length, so it may not ask for more scopes
         // than the frame holds: with 2 scopes, a length of 3 is refused.
         f.handlers.back().scope_stack_len = f.scope_stack.size() + 1;
         return detail("frame handler restore state exceeds the current frame state");
       }},
      {"a pending jump's target is past the code", kJump,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         // The break suspended in the finally block leaves a jump among the pending completions.
         // The loop patches the first one and builds the message from the same frame; without a
         // jump the patch returns nothing.
         for (auto& completion : f.pending_completions) {
           if (auto* jump = std::get_if<rt::JumpCompletion>(&completion)) {
             jump->target = code_length(r, f);
             return detail("pending jump target " + std::to_string(code_length(r, f)) +
                           function_range(f));
           }
         }
         return std::nullopt;
       }},
      {"a pending jump's handler depth equals the active handlers", kJump,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         for (auto& completion : f.pending_completions) {
           if (auto* jump = std::get_if<rt::JumpCompletion>(&completion)) {
             // A depth equal to the number of active handlers is allowed: the jump then leaves
             // them as they are.
             jump->target_handler_depth = f.handlers.size();
             return "";
           }
         }
         return std::nullopt;
       }},
      {"a pending jump's handler depth is past the active handlers", kJump,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         for (auto& completion : f.pending_completions) {
           if (auto* jump = std::get_if<rt::JumpCompletion>(&completion)) {
             // One handler more than there are. With 1 active handler the text reads depth 2 but
             // only 1, so both numbers have to be computed from this frame.
             jump->target_handler_depth = f.handlers.size() + 1;
             return detail("pending jump targets handler depth " +
                           std::to_string(f.handlers.size() + 1) + " but only " +
                           std::to_string(f.handlers.size()) + " handlers are active");
           }
         }
         return std::nullopt;
       }},
      {"a pending jump's scope depth is past the active scopes", kJump,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         for (auto& completion : f.pending_completions) {
           if (auto* jump = std::get_if<rt::JumpCompletion>(&completion)) {
             // The same rule for scopes, with its own wording: the depth may equal the active
             // scopes but not exceed them.
             jump->target_scope_depth = f.scope_stack.size() + 1;
             return detail("pending jump targets scope depth " +
                           std::to_string(f.scope_stack.size() + 1) + " but only " +
                           std::to_string(f.scope_stack.size()) + " scopes are active");
           }
         }
         return std::nullopt;
       }},
      {"an active finally names a missing completion", kJump,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         if (f.active_finally.empty()) return std::nullopt;
         // Completion indexes run from 0 to size minus one, so the size is the first that names
         // nothing.
         f.active_finally.back().completion_index = f.pending_completions.size();
         return detail("active finally references a missing completion");
       }},
      {"an active finally exits past the code", kJump,
       [](Runtime& r) -> std::optional<std::string> {
         rt::Frame& f = *top_frame(r);
         if (f.active_finally.empty()) return std::nullopt;
         // The exit is where execution goes on after the finally block, so it must be a position
         // inside the function's code like the other targets.
         f.active_finally.back().exit = code_length(r, f);
         return detail("active finally exit target " + std::to_string(code_length(r, f)) +
                       function_range(f));
       }},
      {"a return completion holds a missing promise", kFrames,
       [](Runtime& r) {
         // A promise held inside a completion is caught by the general walk over values, which is
         // why the text speaks of a value and not of a completion.
         top_frame(r)->pending_completions.push_back(
             rt::ReturnCompletion{Value::promise(kMissingPromise)});
         return detail("value references missing promise PromiseKey(9999v1)");
       }},
      {"the null key prints as null", kFrames,
       [](Runtime& r) {
         // The index 4294967295, which is 2^32 - 1, prints as null whatever its version, here 1.
         // Other missing keys print index and version.
         top_frame(r)->stack.push_back(Value::object(rt::ObjectKey{4294967295u, 1}));
         return detail("value references missing object ObjectKey(null)");
       }},
      // -- Heap values: a record that a global holds is gone --
      {"a global's object is gone", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         // In this group the record is removed while the cell keeps the value that names it. The
         // expected text uses the key from the copied value.
         auto value = global_value(r, rt::ValueTag::Object);
         if (!value) return std::nullopt;
         r.objects.remove(value->as_object());
         return detail("value references missing object " +
                       key_text("ObjectKey", value->as_object()));
       }},
      {"a global's array is gone", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         auto value = global_value(r, rt::ValueTag::Array);
         if (!value) return std::nullopt;
         // The iterator made by a.values() also refers to this array, and its failure would read
         // differently. The expected text shows that the cell's value is checked before the
         // iterator.
         r.arrays.remove(value->as_array());
         return detail("value references missing array " + key_text("ArrayKey", value->as_array()));
       }},
      {"a global's map is gone", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         auto value = global_value(r, rt::ValueTag::Map);
         if (!value) return std::nullopt;
         // The iterator from m.keys() loses its map too, and again the value in the cell is
         // reported first.
         r.maps.remove(value->as_map());
         return detail("value references missing map " + key_text("MapKey", value->as_map()));
       }},
      {"a global's set is gone", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         auto value = global_value(r, rt::ValueTag::Set);
         if (!value) return std::nullopt;
         // As with the map, the iterator from s.values() is left without its set, but the value's
         // message comes first.
         r.sets.remove(value->as_set());
         return detail("value references missing set " + key_text("SetKey", value->as_set()));
       }},
      {"a global's iterator is gone", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         auto value = global_value(r, rt::ValueTag::Iterator);
         if (!value) return std::nullopt;
         // Removes the iterator record itself; the collection it walks stays in place.
         r.iterators.remove(value->as_iterator());
         return detail("value references missing iterator " +
                       key_text("IteratorKey", value->as_iterator()));
       }},
      {"a global's closure is gone", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         auto value = global_value(r, rt::ValueTag::Closure);
         if (!value) return std::nullopt;
         // The record is gone altogether here, unlike the closure cases above, where it exists but
         // names a missing function or environment.
         r.closures.remove(value->as_closure());
         return detail("value references missing closure " +
                       key_text("ClosureKey", value->as_closure()));
       }},
      {"a global's promise is gone", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         auto value = global_value(r, rt::ValueTag::Promise);
         if (!value) return std::nullopt;
         r.promises.remove(value->as_promise());
         return detail("value references missing promise " +
                       key_text("PromiseKey", value->as_promise()));
       }},
      // -- Iterators, the root result, host calls --
      {"an array iterator walks the null array", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         // The comparison relies on the order of the iterator kinds: the array kinds come first,
         // then the map kinds, then the set kinds. A kind added in the wrong place would make
         // these searches choose the wrong iterator.
         auto key = find_key(r.iterators, [](const rt::IteratorRecord& i) {
           return i.state.kind <= rt::IteratorKind::ArrayEntries;
         });
         if (!key) return std::nullopt;
         r.iterators.get(*key)->state.array = rt::ArrayKey{4294967295u, 1};
         return detail("iterator references missing array ArrayKey(null)");
       }},
      {"a map iterator's map is gone", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         // Both ends are needed, because array kinds lie below this range and set kinds above it.
         // The state's map key is then the one the check has to look at.
         auto key = find_key(r.iterators, [](const rt::IteratorRecord& i) {
           return i.state.kind >= rt::IteratorKind::MapEntries &&
                  i.state.kind <= rt::IteratorKind::MapValues;
         });
         if (!key) return std::nullopt;
         r.iterators.get(*key)->state.map = rt::MapKey{9999, 1};
         return detail("iterator references missing map MapKey(9999v1)");
       }},
      {"a set iterator's set is gone", kHeap,
       [](Runtime& r) -> std::optional<std::string> {
         // The set kinds come last, so a lower bound is enough.
         auto key = find_key(r.iterators, [](const rt::IteratorRecord& i) {
           return i.state.kind >= rt::IteratorKind::SetEntries;
         });
         if (!key) return std::nullopt;
         r.iterators.get(*key)->state.set = rt::SetKey{9999, 1};
         return detail("iterator references missing set SetKey(9999v1)");
       }},
      {"the root result is a missing promise", kFrames,
       [](Runtime& r) {
         // The root result goes through the general value check and gets its message, not one of
         // its own.
         r.root_result = rt::MaybeValue(Value::promise(kMissingPromise));
         return detail("value references missing promise PromiseKey(9999v1)");
       }},
      {"a pending host call's promise is gone", kFrames,
       [](Runtime& r) {
         // A copy of the real suspended call, so that apart from the promise key it is well
         // formed. The suspended call itself stays valid, which makes the added entry the cause of
         // the failure.
         rt::PendingHostCall call = *r.suspended_host_call;
         call.promise = kMissingPromise;
         r.pending_host_calls.push_back(call);
         return detail("pending host call references a missing promise");
       }},
      {"the suspended host call's promise is gone", kFrames,
       [](Runtime& r) {
         // The suspended call shares its message with the pending list, although it is stored
         // apart from it.
         r.suspended_host_call->promise = kMissingPromise;
         return detail("pending host call references a missing promise");
       }},
      // -- Promises --
      {"a promise's dependent is gone", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         auto key = settled_promise(r);
         if (!key) return std::nullopt;
         // The owner is named first in the text and the missing dependent second, so the settled
         // promise's key is printed from the search result.
         r.promises.get(*key)->dependents.push_back(kMissingPromise);
         return detail("promise " + key_text("PromiseKey", *key) +
                       " references missing dependent PromiseKey(9999v1)");
       }},
      {"a reaction's target is gone", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         auto key = waited_promise(r);
         if (!key) return std::nullopt;
         // The generic lambda sets the target for whichever kind of reaction comes first; the
         // kinds share a target member, and the message is the same for them.
         std::visit([](auto& reaction) { reaction.target = kMissingPromise; },
                    r.promises.get(*key)->reactions.front());
         return detail("promise " + key_text("PromiseKey", *key) +
                       " reaction references missing target PromiseKey(9999v1)");
       }},
      {"an all link's target has no driver", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         std::string owner;
         auto* link = combinator_reaction(r, K::All, &owner);
         if (link == nullptr) return std::nullopt;
         // An all link stores its results through the driver of its target promise, so the target
         // must have one. The link itself is untouched; the target's state is what is removed.
         r.promises.get(link->target)->driver.reset();
         return detail(owner + " combinator target " + key_text("PromiseKey", link->target) +
                       " is missing driver state");
       }},
      {"an all link's target drives an any", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         std::string owner;
         auto* link = combinator_reaction(r, K::All, &owner);
         if (link == nullptr) return std::nullopt;
         // The target has a driver again, but of another kind, so the mismatch is reported and not
         // a missing driver.
         r.promises.get(link->target)->driver = rt::AnyDriver{1, {rt::MaybeValue()}};
         return detail(owner + " combinator reaction kind does not match target " +
                       key_text("PromiseKey", link->target) + " driver");
       }},
      {"an all link's index is past its driver's values", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         std::string owner;
         auto* link = combinator_reaction(r, K::All, &owner);
         if (link == nullptr) return std::nullopt;
         // The driver of Promise.all([never, 2]) has room for two values, at indexes 0 and 1, so
         // 99 is far outside.
         link->index = 99;
         return detail(owner + " combinator index 99 is out of range for target " +
                       key_text("PromiseKey", link->target));
       }},
      {"a race link needs no driver", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         std::string owner;
         auto* link = combinator_reaction(r, K::Race, &owner);
         if (link == nullptr) return std::nullopt;
         // A race keeps no list of results, so a race link is accepted with no driver on its
         // target. The empty string marks a run that must restore.
         r.promises.get(link->target)->driver.reset();
         return "";
       }},
      {"a settled promise's value is gone", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         auto key = settled_promise(r);
         if (!key) return std::nullopt;
         // The promise stays fulfilled and only the value inside is bad, so the failure comes from
         // the value check and not from a promise check.
         r.promises.get(*key)->state = rt::PromiseFulfilled{Value::object(kMissingObject)};
         return detail("value references missing object ObjectKey(9999v1)");
       }},
      {"an awaiting continuation's frame is past its code", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         auto key = find_key(r.promises,
                             [](const rt::PromiseObject& p) { return !p.continuations.empty(); });
         if (!key) return std::nullopt;
         // A continuation is a list of saved frames. They must meet the same rules as the running
         // frames and produce the same text, so the message has no mention of the promise.
         rt::Frame& f = r.promises.get(*key)->continuations.front().back();
         f.ip = code_length(r, f);
         return detail("frame instruction pointer " + std::to_string(f.ip) + function_range(f));
       }},
      // -- Microtasks (jobs added behind the run's own) --
      {"a resume job's source is gone", kPromises,
       [](Runtime& r) {
         // The job is added behind the ones the fixture queued. Those are valid, so the first
         // failure met in the queue is this job.
         r.microtasks.push_back(rt::ResumeAsyncJob{{}, kMissingPromise});
         return detail("resume async microtask references missing source PromiseKey(9999v1)");
       }},
      {"a resume job's source is still pending", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         auto never = waited_promise(r);
         if (!never) return std::nullopt;
         // A resume job delivers a settled result to a waiting call, so its source may not be
         // pending. The source exists here, unlike in the case before.
         r.microtasks.push_back(rt::ResumeAsyncJob{{}, *never});
         return detail("resume async microtask source " + key_text("PromiseKey", *never) +
                       " is still pending");
       }},
      {"a reaction job's source is still pending", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         auto never = waited_promise(r);
         auto done = settled_promise(r);
         if (!never || !done) return std::nullopt;
         // The target is a real promise and the handlers are empty, which leaves the pending
         // source as the one broken rule.
         r.microtasks.push_back(rt::PromiseReactionJob{rt::ThenReaction{*done, {}, {}}, *never});
         return detail("promise reaction microtask source " + key_text("PromiseKey", *never) +
                       " is still pending");
       }},
      {"a reaction job's target is gone", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         auto done = settled_promise(r);
         if (!done) return std::nullopt;
         // The reverse of the case before: the source is settled and the target is missing.
         r.microtasks.push_back(
             rt::PromiseReactionJob{rt::ThenReaction{kMissingPromise, {}, {}}, *done});
         return detail("promise reaction microtask references missing target PromiseKey(9999v1)");
       }},
      {"a combinator job's target is gone", kPromises,
       [](Runtime& r) {
         // The result is given as a plain number, so no source promise is involved and only the
         // target can fail.
         r.microtasks.push_back(
             rt::PromiseCombinatorJob{kMissingPromise, 0, K::All, Value::number(1)});
         return detail("promise combinator microtask references missing target PromiseKey(9999v1)");
       }},
      {"a combinator job's all target has no driver", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         auto done = settled_promise(r);
         if (!done) return std::nullopt;
         // settled_promise picks a promise without a driver, which an all job cannot use as its
         // target. The message is the one for reaction links with the job named as owner in front,
         // hence the repeated word combinator.
         r.microtasks.push_back(rt::PromiseCombinatorJob{*done, 0, K::All, Value::number(1)});
         return detail("promise combinator microtask combinator target " +
                       key_text("PromiseKey", *done) + " is missing driver state");
       }},
      {"a race job without a driver waits on a pending source", kPromises,
       [](Runtime& r) -> std::optional<std::string> {
         auto done = settled_promise(r);
         auto never = waited_promise(r);
         if (!done || !never) return std::nullopt;
         // This job carries a promise key where the others carry a value. Race skips the driver
         // rule, so the check gets past the driverless target and reaches the pending source.
         r.microtasks.push_back(rt::PromiseCombinatorJob{*done, 0, K::Race, *never});
         return detail("promise combinator microtask source " + key_text("PromiseKey", *never) +
                       " is still pending");
       }},
  };
}

TEST(RestoredRunChecks, EachStructuralFailureHasItsDetail) {
  for (const CheckCase& c : structural_cases()) {
    Stopped stopped = stop(c.source);
    // The untouched run has to restore first. That ties a later failure to the patch and not to
    // the fixture or to the writing and reading.
    ASSERT_TRUE(restore_fresh(stopped, stopped.runtime).ok()) << c.name << ": unpatched";
    // The patch works on a copy; the stopped run keeps the program and the original state.
    Runtime patched = stopped.runtime;
    const std::optional<std::string> expected = c.patch(patched);
    // Stops the test if a patch found nothing to change, so a changed fixture cannot turn a case
    // into one that tests nothing.
    ASSERT_TRUE(expected.has_value()) << c.name << ": the fixture lacks what the case patches";
    auto restored = restore_fresh(stopped, patched);
    // An empty expectation means the patched run must still be accepted, as at the inclusive edges
    // of a limit.
    if (expected->empty()) {
      EXPECT_TRUE(restored.ok()) << c.name << ": " << restored.error().message();
      continue;
    }
    ASSERT_FALSE(restored.ok()) << c.name;
    EXPECT_EQ(restored.error().message(), *expected) << c.name;
    // The call depth text is the one that goes with the kind Limit; the other failures are
    // serialization errors.
    EXPECT_EQ(restored.error().kind(), *expected == "call depth limit exceeded"
                                           ? ErrorKind::Limit
                                           : ErrorKind::Serialization)
        << c.name;
  }
}

// ---- The two value walks, place by place ----

// One run holding every kind of place: a frame, a bound function (kind values and properties),
// an array with a named property, a Map, a Set, a closure with a function object and properties,
// a settled promise, a queued reaction job and an awaiting continuation.
constexpr const char* kPlaces =
    "function f(x) { return x; } const bound = f.bind(null, 1); bound.tag = 1;"
    "const arr = [1]; arr.extra = 2; const m = new Map([[1, 2]]); const s = new Set([1]);"
    "function g() { return 1; } g.tag = 1; const done = Promise.resolve(1);"
    "done.then((v) => v); (async () => { await new Promise(() => {}); })();"
    "function h(y) { return lookup(y); } h(1)";

/// A place of the run and how to put a value there.
struct Place {
  // The name goes into failure output. The function writes the value into a run and leaves the
  // rest of that place's record as it was, as far as the place allows.
  const char* name;
  std::function<bool(Runtime&, const Value&)> put;  // false: the run lacks the place
};

// Finds the object made by f.bind by the data kind it holds. Its target, this value and properties
// are three of the places.
rt::HeapObject* bound_object(Runtime& r) {
  auto key = find_key(r.objects, [](const rt::HeapObject& o) {
    return std::holds_alternative<rt::BoundFunctionData>(o.kind);
  });
  return key ? r.objects.get(*key) : nullptr;
}

// Replaces the whole property set, so the object ends up with a single property named tag that
// holds the value.
void put_property(rt::HeapObject& object, const Value& value) {
  rt::PlainProperties properties;
  properties.append_new("tag", value);
  object.properties = std::move(properties);
}

// Picks the closure with own properties, which in the places fixture is g after g.tag = 1. The
// closures f and h have none and are passed over.
rt::Closure* closure_with_properties(Runtime& r) {
  auto key = find_key(r.closures, [](const rt::Closure& c) { return !c.properties.empty(); });
  return key ? r.closures.get(*key) : nullptr;
}

// Pushes on top, so operands already on the stack come earlier and stay valid.
Place frame_stack() {
  return {"a frame's operand stack", [](Runtime& r, const Value& v) {
            if (r.frames.empty()) return false;
            r.frames.back().stack.push_back(v);
            return true;
          }};
}
Place frame_exception() {
  return {"a frame's pending exception", [](Runtime& r, const Value& v) {
            if (r.frames.empty()) return false;
            r.frames.back().pending_exception = v;
            return true;
          }};
}
// Overwrites a cell that holds a number. Such a cell names no heap record, so nothing the other
// places look for is cut off.
Place cell_value() {
  return {"a cell", [](Runtime& r, const Value& v) {
            auto key = find_key(r.cells, [](const rt::Cell& c) { return c.value.is_number(); });
            if (!key) return false;
            r.cells.get(*key)->value = v;
            return true;
          }};
}
Place bound_target() {
  return {"a bound function's target", [](Runtime& r, const Value& v) {
            rt::HeapObject* o = bound_object(r);
            if (o == nullptr) return false;
            // The target is replaced whether or not the new value could be called; the walks look
            // at what it refers to.
            std::get<rt::BoundFunctionData>(o->kind).target = v;
            return true;
          }};
}
// Used by the capability walk but not by the reference rows.
Place bound_this() {
  return {"a bound function's this value", [](Runtime& r, const Value& v) {
            rt::HeapObject* o = bound_object(r);
            if (o == nullptr) return false;
            std::get<rt::BoundFunctionData>(o->kind).this_value = v;
            return true;
          }};
}
Place bound_property() {
  return {"the bound function's property", [](Runtime& r, const Value& v) {
            rt::HeapObject* o = bound_object(r);
            if (o == nullptr) return false;
            put_property(*o, v);
            return true;
          }};
}
// Asks for both an element and a named property, which singles out `arr` from arrays the runtime
// may hold for other purposes. Elements are stored as optional values, hence the wrapper.
Place array_element() {
  return {"an array element", [](Runtime& r, const Value& v) {
            auto key = find_key(r.arrays, [](const rt::ArrayObject& a) {
              return !a.elements.empty() && !a.properties.empty();
            });
            if (!key) return false;
            r.arrays.get(*key)->elements.storage()[0] = rt::MaybeValue(v);
            return true;
          }};
}
Place array_property() {
  return {"an array's named property", [](Runtime& r, const Value& v) {
            auto key =
                find_key(r.arrays, [](const rt::ArrayObject& a) { return !a.properties.empty(); });
            if (!key) return false;
            // Overwrites the property extra that the source gave the array, so its element and its
            // property can be bad independently.
            r.arrays.get(*key)->properties.insert_or_assign("extra", v);
            return true;
          }};
}
Place map_value() {
  return {"a Map entry's value", [](Runtime& r, const Value& v) {
            auto key = first_key(r.maps);
            if (!key || r.maps.get(*key)->entries.empty()) return false;
            // Changes the value of the first entry and leaves its key alone.
            r.maps.get(*key)->entries[0].value = v;
            return true;
          }};
}
Place set_member() {
  return {"a Set member", [](Runtime& r, const Value& v) {
            auto key = first_key(r.sets);
            if (!key || r.sets.get(*key)->entries.empty()) return false;
            // Members are stored as optional values, like array elements, so the value is wrapped
            // before it replaces the first one.
            r.sets.get(*key)->entries[0] = rt::MaybeValue(v);
            return true;
          }};
}
Place closure_this() {
  return {"a closure's captured this", [](Runtime& r, const Value& v) {
            rt::Closure* c = closure_with_properties(r);
            if (c == nullptr) return false;
            // The closure is the same one that the function object and property places change, so
            // the three together show the order within one record.
            c->captured_this = v;
            return true;
          }};
}
Place closure_property() {
  return {"a closure's property", [](Runtime& r, const Value& v) {
            rt::Closure* c = closure_with_properties(r);
            if (c == nullptr) return false;
            c->properties.insert_or_assign("tag", v);
            return true;
          }};
}
Place settled_value() {
  return {"a settled promise's value", [](Runtime& r, const Value& v) {
            auto key = settled_promise(r);
            if (!key) return false;
            // Sets the state to fulfilled with the new value. The promise remains one that
            // settled_promise would find again.
            r.promises.get(*key)->state = rt::PromiseFulfilled{v};
            return true;
          }};
}
// The source calls then on a promise already fulfilled, so its reaction sits in the job queue when
// the run stops. The first queued then reaction gets the value as its fulfilled handler; other
// jobs are skipped.
Place queued_handler() {
  return {"a queued reaction's handler", [](Runtime& r, const Value& v) {
            for (auto& job : r.microtasks) {
              auto* queued = std::get_if<rt::PromiseReactionJob>(&job);
              if (queued == nullptr) continue;
              auto* then = std::get_if<rt::ThenReaction>(&queued->reaction);
              if (then == nullptr) continue;
              then->on_fulfilled = v;
              return true;
            }
            return false;
          }};
}

/// Puts `values[i]` at `places[i]` for every i from `from` on, restores, and gives the error.
std::string failure_from(const Stopped& stopped, const std::vector<Place>& places,
                         const std::vector<Value>& values, std::size_t from,
                         const std::function<std::string(Runtime&)>& check) {
  // Starts from a fresh copy for each call, so bad values from an earlier round do not remain.
  Runtime patched = stopped.runtime;
  // Making the later places bad as well is what proves the order. If place 5 were visited before
  // place 4, the round starting at 4 would report the value of place 5.
  for (std::size_t i = from; i < places.size(); ++i) {
    EXPECT_TRUE(places[i].put(patched, values[i])) << places[i].name << ": the run lacks it";
  }
  return check(patched);
}

TEST(RestoredRunChecks, TheReferenceWalkReportsTheFirstPlaceItVisits) {
  const Stopped stopped = stop(kPlaces);
  ASSERT_TRUE(restore_fresh(stopped, stopped.runtime).ok());
  // The places in the walk's order: frames, then the heap tables (cells, objects with their
  // kind's values before their properties, arrays, maps, sets, closures with their function
  // object after `this`), then promises, then queued jobs.
  struct Row {
    Place place;
    Value missing;
    std::string text;
  };
  // Version 1 keys with an index chosen by the row, so the index in the message identifies the
  // place.
  auto object = [](std::uint32_t i) { return Value::object(rt::ObjectKey{i, 1}); };
  // The rows use indexes 9001 to 9014 without repeats, and the first six also go through different
  // value types, so the text for a missing array, iterator, map, set, closure and promise is
  // covered on the way.
  const std::vector<Row> rows = {
      {frame_stack(), Value::array(rt::ArrayKey{9001, 1}), "missing array ArrayKey(9001v1)"},
      {frame_exception(), Value::iterator(rt::IteratorKey{9002, 1}),
       "missing iterator IteratorKey(9002v1)"},
      {cell_value(), Value::map(rt::MapKey{9003, 1}), "missing map MapKey(9003v1)"},
      {bound_target(), Value::set(rt::SetKey{9004, 1}), "missing set SetKey(9004v1)"},
      {bound_property(), Value::closure(rt::ClosureKey{9005, 1}),
       "missing closure ClosureKey(9005v1)"},
      {array_element(), Value::promise(rt::PromiseKey{9006, 1}),
       "missing promise PromiseKey(9006v1)"},
      {array_property(), object(9007), "missing object ObjectKey(9007v1)"},
      {map_value(), object(9008), "missing object ObjectKey(9008v1)"},
      {set_member(), object(9009), "missing object ObjectKey(9009v1)"},
      {closure_this(), object(9010), "missing object ObjectKey(9010v1)"},
      {{"a closure's function object",
        [](Runtime& r, const Value& v) {
          // This member holds an object key and not a general value, so the place works with
          // object values only. That is why it is written inline and is absent from the capability
          // test, which places host functions.
          rt::Closure* c = closure_with_properties(r);
          if (c == nullptr) return false;
          c->prototype = v.as_object();
          return true;
        }},
       object(9011),
       "missing object ObjectKey(9011v1)"},
      {closure_property(), object(9012), "missing object ObjectKey(9012v1)"},
      {settled_value(), object(9013), "missing object ObjectKey(9013v1)"},
      {queued_handler(), object(9014), "missing object ObjectKey(9014v1)"},
  };
  // The rows are split into two lists with matching positions, the form failure_from expects.
  std::vector<Place> places;
  std::vector<Value> values;
  for (const Row& row : rows) {
    places.push_back(row.place);
    values.push_back(row.missing);
  }
  // A run that restores gives the word restored, which matches no expected text and makes a missed
  // failure visible.
  auto restore_error = [&](Runtime& patched) {
    auto restored = restore_fresh(stopped, patched);
    return restored.ok() ? std::string("restored") : restored.error().message();
  };
  // Round 0 has 14 bad places and must name the first; the last round has just the queued handler
  // left.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(failure_from(stopped, places, values, i, restore_error),
              std::string(kPrefix) + "value references " + rows[i].text)
        << "bad from " << rows[i].place.name << " on";
  }
}

TEST(RestoredRunChecks, TheCapabilityWalkReportsTheFirstPlaceItVisits) {
  const Stopped stopped = stop(kPlaces);
  // The policy's order: the heap tables first, then frames, the root result, the host calls,
  // promises and queued jobs.
  const std::vector<Place> places = {
      cell_value(),
      bound_target(),
      bound_this(),
      bound_property(),
      array_element(),
      array_property(),
      map_value(),
      set_member(),
      closure_this(),
      closure_property(),
      frame_stack(),
      frame_exception(),
      {"the root result",
       [](Runtime& r, const Value& v) {
         r.root_result = rt::MaybeValue(v);
         return true;
       }},
      settled_value(),
      queued_handler(),
  };
  // Host functions named c0 to c14, one for each place, so the capability in the message tells
  // which place was met first.
  std::vector<Value> values;
  for (std::size_t i = 0; i < places.size(); ++i) {
    values.push_back(Value::host_function("c" + std::to_string(i)));
  }
  auto policy_error = [&](Runtime& patched) {
    // A host function value names a capability and no heap record, so these runs pass the
    // structural check and are refused later, by the policy. A failure to restore gets its own
    // prefix and cannot be mistaken for that.
    auto restored = restore_fresh(stopped, patched);
    if (!restored.ok()) return "not restored: " + restored.error().message();
    quindle::vm::ResumePolicy policy;
    // The suspended call itself asks for lookup, so it has to be allowed; otherwise its refusal
    // would hide the places visited after it.
    policy.capabilities = {"lookup"};
    // The policy takes the run's own limits, which keeps the capabilities as the sole difference
    // between run and policy.
    policy.limits = restored->limits;
    auto checked = qs::validate_loaded_snapshot(*restored, policy);
    return checked.ok() ? std::string("allowed") : checked.error().message();
  };
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(failure_from(stopped, places, values, i, policy_error),
              "snapshot policy rejected unauthorized capability `c" + std::to_string(i) + "`")
        << "bad from " << places[i].name << " on";
  }
  // The suspended call's capability comes after the root result and before promises.
  Runtime patched = stopped.runtime;
  // Both a promise's value and the suspended call now name a capability outside the policy. The
  // error names the call's, which shows that it is looked at before the promises.
  settled_value().put(patched, Value::host_function("later"));
  patched.suspended_host_call->capability = "asked";
  EXPECT_EQ(policy_error(patched), "snapshot policy rejected unauthorized capability `asked`");
}

}  // namespace
}  // namespace quindle_node
