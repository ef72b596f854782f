// The structural check of restored runs and the capability policy: each broken reference of a
// real suspended run is refused with its detail text, directly and when the run is read back
// from its bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "snapshot/record_codec.hpp"
#include "snapshot/runtime_codec.hpp"
#include "snapshot_test_support.hpp"

namespace quindle::snapshot::testing {
namespace {

using runtime::Runtime;
using runtime::Value;

// A run stopped inside async code: its async call waits in a promise's continuation, and it
// holds a shaped object, a Map, a Set and a promise's resolve function.
constexpr const char* kAsyncState =
    "const g = /(?<a>x)(?<b>y)/.exec('xy').groups;"
    "const m = new Map([['a', 1], ['b', 2]]); const s = new Set([1, 2]);"
    "let resolveIt; const pending = new Promise(r => { resolveIt = r; });"
    "(async () => { const v = await lookup(1); return v + g.a; })()";

// A run stopped on a synchronous call inside try/finally: its frames are on the stack.
constexpr const char* kFrameState =
    "function f(x) { try { return lookup(x) } finally { x = 0 } } f(1)";

// Returns the first occupied slot, in index order, whose record satisfies the predicate, or null
// if there is none. The pointer leads into the table itself, so writing through it damages the run
// under test. The key is stored only when a record is found.
template <class Record, class Key, class Pred>
Record* find_record(runtime::SlotMap<Key, Record>& table, Pred pred, Key* key_out = nullptr) {
  // Slot 0 is the reserved sentinel and holds no record, so the search starts at 1.
  for (size_t i = 1; i < table.slot_count(); ++i) {
    // The key takes the slot's current version, so it cannot be stale. A null from the lookup then
    // means that the slot is vacant.
    const Key key{static_cast<uint32_t>(i), table.slots()[i].version};
    Record* record = table.get(key);
    if (record != nullptr && pred(*record)) {
      if (key_out != nullptr) *key_out = key;
      return record;
    }
  }
  return nullptr;
}

// Finds the promise an async call is waiting on. The result, when not null, has at least one
// continuation, which the case below relies on when it takes element 0.
runtime::PromiseObject* waiting_promise(Runtime& rt) {
  return find_record(rt.promises, [](const auto& p) { return !p.continuations.empty(); });
}

struct BreakCase {
  const char* name;
  const char* source;
  std::function<bool(Runtime&)> damage;  // false: the fixture lacks what the case needs
  // Matched as a part of the message, so a case can leave out keys and numbers that depend on the
  // run.
  std::string message;                   // after "snapshot validation failed: "; "" = passes
};

std::vector<BreakCase> break_cases() {
  return {
      {"an async frame's promise is stale", kAsyncState,
       [](Runtime& rt) {
         auto* promise = waiting_promise(rt);
         if (promise == nullptr) return false;
         // Adding 2 keeps the version odd, so the key still has the form of one for an occupied
         // slot and fails only because no promise has that version.
         promise->continuations[0].back().async_promise.version += 2;
         return true;
       },
       "frame references missing async promise PromiseKey("},
      {"a resolve function's promise is stale", kAsyncState,
       [](Runtime& rt) {
         // Looks for the cell of `resolveIt`, whose value is a builtin bound to its promise. The
         // kind is tested first, because the builtin id is meaningful only for a builtin value.
         auto* cell = find_record(rt.cells, [](const runtime::Cell& c) {
           return c.value.is_builtin() && runtime::builtin_carries_promise(c.value.builtin_id());
         });
         if (cell == nullptr) return false;
         runtime::PromiseKey stale = cell->value.builtin_promise();
         stale.version += 2;
         // The key was copied out of the value, so changing the copy does nothing until a new
         // builtin value with the same id is stored in the cell.
         cell->value = Value::builtin(cell->value.builtin_id(), stale);
         return true;
       },
       "value references missing promise PromiseKey("},
      {"an outcome reaction holds a missing object", kAsyncState,
       [](Runtime& rt) {
         // The reaction gets the key of a live promise as its target. That leaves the object
         // inside its outcome as the one broken reference, and shows that the check looks into
         // stored outcomes.
         runtime::PromiseKey target;
         auto* promise = find_record(
             rt.promises, [](const auto&) { return true; }, &target);
         if (promise == nullptr) return false;
         promise->reactions.push_back(runtime::AfterFinallyReaction{
             target, runtime::PromiseFulfilled{Value::object(runtime::ObjectKey{9999, 1})}});
         return true;
       },
       "value references missing object ObjectKey(9999v1)"},
      {"a shaped object has a slot more than its shape", kAsyncState,
       [](Runtime& rt) {
         auto* object = find_record(rt.objects, [](const runtime::HeapObject& o) {
           return std::holds_alternative<runtime::ShapedObjectProperties>(o.properties);
         });
         if (object == nullptr) return false;
         // The groups object has the keys a and b, so a third slot gives the mismatch of 2 keys
         // and 3 slots.
         std::get<runtime::ShapedObjectProperties>(object->properties).slots.push_back(Value());
         return true;
       },
       "shape has 2 keys for 3 slots"},
      {"a shape names the slots out of order", kAsyncState,
       [](Runtime& rt) {
         auto* object = find_record(rt.objects, [](const runtime::HeapObject& o) {
           return std::holds_alternative<runtime::ShapedObjectProperties>(o.properties);
         });
         if (object == nullptr) return false;
         auto& shaped = std::get<runtime::ShapedObjectProperties>(object->properties);
         // Shapes are held by shared pointer, so the case edits a copy and gives it to this object
         // alone. Changing the original would alter any other object that shares it.
         auto shape = std::make_shared<runtime::ObjectShape>(*shaped.shape);
         // Both names stay and the slots 0 and 1 are each used once, so the count check passes.
         // The order check then fails at the first key, `a`, which names slot 1 where 0 is
         // expected.
         shape->keys = {};
         shape->keys.append_new("a", 1);
         shape->keys.append_new("b", 0);
         shaped.shape = shape;
         return true;
       },
       "shape slot 1 of `a` does not match its slot list"},
      {"a map counts an entry it lacks", kAsyncState,
       [](Runtime& rt) {
         auto* map = find_record(rt.maps, [](const auto&) { return true; });
         if (map == nullptr) return false;
         // The map has two present entries, so its size goes from 2 to 3 while the list stays as
         // it is.
         map->size += 1;
         return true;
       },
       "live count 3 does not match its 2 present entries"},
      {"a map holds one key twice", kAsyncState,
       [](Runtime& rt) {
         auto* map = find_record(rt.maps, [](const auto&) { return true; });
         if (map == nullptr || map->entries.size() < 2) return false;
         // Both entries are now keyed 'a'. The number of entries still matches the size, so the
         // refusal comes from the key comparison and not from the count.
         map->entries[1].key = map->entries[0].key;
         return true;
       },
       "holds a duplicate key"},
      {"a set holds one member twice", kAsyncState,
       [](Runtime& rt) {
         auto* set = find_record(rt.sets, [](const auto&) { return true; });
         if (set == nullptr || set->entries.size() < 2) return false;
         set->entries[1] = set->entries[0];
         return true;
       },
       "holds a duplicate key"},
      {"a frame's ip is the code length", kFrameState,
       [](Runtime& rt) {
         if (rt.frames.empty()) return false;
         auto& frame = rt.frames.back();
         // The last valid position is the code length minus one. This sets the position just past
         // it, the smallest value that must be refused.
         frame.ip = rt.program->functions[frame.function_id].code.size();
         return true;
       },
       "frame instruction pointer "},
      {"a handler's stack length equals the stack", kFrameState,
       [](Runtime& rt) {
         if (rt.frames.empty() || rt.frames.back().handlers.empty()) return false;
         // A handler may restore the stack to its present height, so equality passes. The next
         // case adds 1 and is refused, and the two together fix the limit.
         rt.frames.back().handlers.back().stack_len = rt.frames.back().stack.size();
         return true;
       },
       ""},
      {"a handler restores past the stack", kFrameState,
       [](Runtime& rt) {
         if (rt.frames.empty() || rt.frames.back().handlers.empty()) return false;
         rt.frames.back().handlers.back().stack_len = rt.frames.back().stack.size() + 1;
         return true;
       },
       "frame handler restore state exceeds the current frame state"},
      {"a stale object key on the stack", kFrameState,
       [](Runtime& rt) {
         if (rt.frames.empty()) return false;
         // The stale key is pushed as an ordinary operand, which shows that the check goes through
         // the values on frame stacks and not just the heap tables.
         rt.frames.back().stack.push_back(Value::object(runtime::ObjectKey{4, 3}));
         return true;
       },
       "value references missing object ObjectKey(4v3)"},
      {"a closure's prototype object is missing", kFrameState,
       [](Runtime& rt) {
         auto* closure = find_record(rt.closures, [](const auto&) { return true; });
         if (closure == nullptr) return false;
         // Index 9999 lies far beyond the small table of this run. A closure's prototype is a bare
         // key and not a value, yet a missing one is reported in the same words as a value's
         // object.
         closure->prototype = runtime::ObjectKey{9999, 1};
         return true;
       },
       "value references missing object ObjectKey(9999v1)"},
      {"nothing left to run", kFrameState,
       [](Runtime& rt) {
         // This source creates no promises, so without frames, host call and root result nothing
         // is left that could continue the run.
         rt.frames.clear();
         rt.suspended_host_call.reset();
         rt.root_result = runtime::MaybeValue();
         return true;
       },
       "suspended runtime has no frames or async state"},
  };
}

TEST(RestoreValidation, BrokenReferencesAreRefusedWithTheirDetail) {
  for (const BreakCase& c : break_cases()) {
    // A new run for each case keeps the damage of one from reaching the next.
    auto stopped = suspend(c.source);
    ASSERT_TRUE(stopped.ok()) << c.name;
    // The intact run has to pass first, otherwise the refusal further down could not be put down
    // to the damage.
    ASSERT_TRUE(validate_restored_runtime(*stopped).ok()) << c.name;
    ASSERT_TRUE(c.damage(*stopped)) << c.name << ": the fixture lacks what the case breaks";
    const base::Status direct = validate_restored_runtime(*stopped);
    // Serializing does not check the run, so the damaged state reaches the bytes and reading has
    // to find it. This shows that deserialize_snapshot performs the same check by itself.
    auto read = deserialize_snapshot(serialize_snapshot(*stopped).value());
    if (c.message.empty()) {
      EXPECT_TRUE(direct.ok()) << c.name << ": " << direct.error().message();
      EXPECT_TRUE(read.ok()) << c.name;
      continue;
    }
    ASSERT_FALSE(direct.ok()) << c.name;
    EXPECT_EQ(direct.error().kind(), base::ErrorKind::Serialization) << c.name;
    EXPECT_TRUE(direct.error().message().starts_with("snapshot validation failed: ")) << c.name;
    EXPECT_NE(direct.error().message().find(c.message), std::string::npos)
        << c.name << ": " << direct.error().message();
    ASSERT_FALSE(read.ok()) << c.name;
    // Equal texts mean that the damage survived the round trip and that reading reports it without
    // any wording of its own.
    EXPECT_EQ(read.error().message(), direct.error().message()) << c.name;
  }
}

TEST(RestoreValidation, CallDepthIsCheckedAgainstTheRunsOwnLimit) {
  auto stopped = suspend(kFrameState);
  ASSERT_TRUE(stopped.ok());
  // The limit is inclusive: as many frames as it allows still pass, and one fewer allowed frame is
  // refused. That failure has the Limit kind and lacks the validation prefix of the structural
  // errors.
  stopped->limits.call_depth_limit = stopped->frames.size();
  EXPECT_TRUE(validate_restored_runtime(*stopped).ok());
  stopped->limits.call_depth_limit -= 1;
  const base::Status status = validate_restored_runtime(*stopped);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), base::ErrorKind::Limit);
  EXPECT_EQ(status.error().message(), "call depth limit exceeded");
}

TEST(RestoreValidation, AnEnvironmentTableWithoutSlotsIsRefused) {
  auto stopped = suspend(kFrameState);
  ASSERT_TRUE(stopped.ok());
  const std::vector<uint8_t> bytes = serialize_snapshot(*stopped).value();
  // The environment table starts after the version, the program and fields of fixed size. The sum
  // follows the order in which a snapshot is written, so a change to anything before this table
  // must be carried over here.
  const size_t envs_at = 4 + encoded_len(*stopped->program) + 40 + 8;
  std::vector<uint8_t> broken(bytes.begin(), bytes.begin() + static_cast<long>(envs_at));
  // Eight zero bytes are a slot count of 0, which lacks even the sentinel. The rest of the
  // snapshot is then joined on from behind the real table, so nothing else differs.
  broken.insert(broken.end(), 8, 0);
  broken.insert(broken.end(),
                bytes.begin() + static_cast<long>(envs_at + encoded_len(stopped->envs)),
                bytes.end());
  auto read = deserialize_snapshot(broken);
  ASSERT_FALSE(read.ok());
  // The text has no validation prefix, because the table reader refuses the input before there is
  // a run to check.
  EXPECT_EQ(read.error().message(), "first slot not empty");
}

// ---- Capability policy ----

struct PolicyCase {
  const char* name;
  const char* source;
  std::vector<std::string> granted;  // the capabilities the run started with
  std::vector<std::string> allowed;
  const char* refused;  // nullptr: allowed
};

// Every granted capability is a host function value in the globals, so a run refers to each.
TEST(SnapshotPolicy, RefusesTheFirstCapabilityOutsideTheList) {
  // The allowed list works as a set of exact names: repeats do not matter, while `Lookup` does not
  // cover `lookup`. In the console.log case the called capability is allowed and the run is still
  // refused, because a value that remains in it could be called after resuming.
  const PolicyCase cases[] = {
      {"an empty list refuses the suspended call", "lookup(1)", {"lookup"}, {}, "lookup"},
      {"the listed call passes", "lookup(1)", {"lookup"}, {"lookup"}, nullptr},
      {"repeated names change nothing", "lookup(1)", {"lookup"}, {"lookup", "lookup"}, nullptr},
      {"letter case matters", "lookup(1)", {"lookup"}, {"Lookup"}, "lookup"},
      {"a stored host function is refused though never called again",
       "const keep = globalThis['console.log']; lookup(1)",
       {"lookup", "console.log"},
       {"lookup"},
       "console.log"},
      {"an async call waiting for the host",
       "(async () => await lookup(1))()",
       {"lookup"},
       {},
       "lookup"},
  };
  for (const auto& c : cases) {
    vm::StartOptions options;
    options.capabilities = c.granted;
    auto outcome = start_program_raw(vm::testing::compile_or_fail(c.source), options);
    ASSERT_TRUE(outcome.ok()) << c.name;
    auto* suspended = std::get_if<vm::SuspendedOutcome>(&*outcome);
    // Each source must stop at a host call, since the policy is checked against a suspended run.
    ASSERT_NE(suspended, nullptr) << c.name;
    // A reference into the outcome, which therefore has to live until the checks below are done.
    const Runtime& stopped = suspended->execution->runtime;
    const base::Status status = check_snapshot_policy(stopped, c.allowed);
    if (c.refused == nullptr) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().message();
      continue;
    }
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().kind(), base::ErrorKind::Serialization) << c.name;
    EXPECT_EQ(status.error().message(),
              std::string("snapshot policy rejected unauthorized capability `") + c.refused + "`")
        << c.name;
  }
}

TEST(SnapshotPolicy, FramesComeBeforeTheSuspendedCall) {
  auto stopped = suspend("lookup(1)");
  ASSERT_TRUE(stopped.ok());
  ASSERT_FALSE(stopped->frames.empty());
  // Only the frame and the suspended call refer to capabilities outside the list.
  stopped->frames.back().stack.push_back(Value::host_function("secret"));
  const base::Status status = check_snapshot_policy(*stopped, test_capabilities());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "snapshot policy rejected unauthorized capability `secret`");
  stopped->frames.back().stack.pop_back();
  // The stack is back to what it was, so the refusal can now come only from the capability named
  // by the suspended call.
  stopped->suspended_host_call->capability = "other";
  EXPECT_EQ(check_snapshot_policy(*stopped, test_capabilities()).error().message(),
            "snapshot policy rejected unauthorized capability `other`");
}

// ---- Entry sequences ----

TEST(SnapshotSequences, ALoadedRunNeedsTheHostPolicyBeforeItResumes) {
  auto stopped = suspend("lookup(1) + 1");
  ASSERT_TRUE(stopped.ok());
  const std::vector<uint8_t> bytes = serialize_snapshot(*stopped).value();
  async::HostAnswer answer = async::HostValueAnswer{Value::number(41)};

  // Resuming takes the run over, so each attempt reads a new one from the same bytes. With empty
  // options there is no policy at all, and the run is refused before any capability is compared.
  auto without = resume_loaded_runtime(deserialize_snapshot(bytes).value(), answer, {});
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().message(),
            "loaded snapshots require explicit host policy before resume");

  vm::ResumeOptions refusing;
  // A policy that is present but empty differs from a missing one: it is applied, allows nothing
  // and so refuses `lookup` by name.
  refusing.policy = vm::ResumePolicy{};
  auto refused = resume_loaded_runtime(deserialize_snapshot(bytes).value(), answer, refusing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "snapshot policy rejected unauthorized capability `lookup`");

  vm::ResumeOptions allowing;
  allowing.policy = test_policy();
  auto resumed = resume_loaded_runtime(deserialize_snapshot(bytes).value(), answer, allowing);
  ASSERT_TRUE(resumed.ok()) << resumed.error().message();
  ASSERT_TRUE(std::holds_alternative<vm::CompletedOutcome>(*resumed));
  // The host's 41 takes the place of the call's result and the pending addition of 1 completes the
  // program with 42.
  EXPECT_EQ(std::get<vm::CompletedOutcome>(*resumed).root_result.as_number(), 42);
}

TEST(SnapshotSequences, InspectionReportsTheSuspendedCall) {
  auto stopped = suspend("lookup('who', 2)");
  ASSERT_TRUE(stopped.ok());
  auto loaded = deserialize_snapshot(serialize_snapshot(*stopped).value());
  ASSERT_TRUE(loaded.ok());
  // Inspection applies the policy before it hands out anything, so a refused host does not learn
  // the arguments of the call.
  auto refused = inspect_loaded_snapshot(*loaded, vm::ResumePolicy{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "snapshot policy rejected unauthorized capability `lookup`");

  auto inspection = inspect_loaded_snapshot(*loaded, test_policy());
  ASSERT_TRUE(inspection.ok()) << inspection.error().message();
  EXPECT_EQ(inspection->capability, "lookup");
  ASSERT_EQ(inspection->args.size(), 2u);
  EXPECT_EQ(inspection->args[0].as_string(), "who");
  // The inspection that succeeded has applied a host policy, so the run no longer asks for one.
  EXPECT_FALSE(loaded->requires_host_policy);

  // Without the pending call there is no capability or argument to report, which has to give an
  // error and not an empty inspection.
  loaded->suspended_host_call.reset();
  auto not_suspended = inspect_suspended_runtime(*loaded);
  ASSERT_FALSE(not_suspended.ok());
  EXPECT_EQ(not_suspended.error().message(), "snapshot is not suspended on a host capability");
}

TEST(SnapshotSequences, HandleRunsReturnMetricsAndByteRunsRunUnprofiled) {
  auto program = vm::testing::compile_or_fail("const a = lookup(1); lookup(a + 1)");
  auto started = start_program_for_handle(program, test_start_options());
  ASSERT_TRUE(started.ok());
  auto* suspended = std::get_if<vm::SuspendedOutcome>(&started->outcome);
  ASSERT_NE(suspended, nullptr);
  EXPECT_GT(started->metrics.dynamic_instructions, 0u);
  // Takes the run out of the outcome so that it can be used twice: first copied through bytes,
  // then resumed directly.
  Runtime stopped = std::move(suspended->execution->runtime);
  EXPECT_TRUE(stopped.profiling_enabled);

  vm::ResumeOptions allowing;
  allowing.policy = test_policy();
  // This must come before the run is moved into the handle resume below. The profiling flag is on
  // in `stopped`, and the check on `again` expects it to be off for the run that came from bytes.
  auto loaded = deserialize_snapshot(serialize_snapshot(stopped).value());
  ASSERT_TRUE(loaded.ok());
  auto resumed =
      resume_loaded_runtime(std::move(*loaded), async::HostValueAnswer{Value::number(1)}, allowing);
  ASSERT_TRUE(resumed.ok());
  // The answer 1 lets the program go on to its second lookup, so it stops again and its runtime
  // can be examined.
  auto* again = std::get_if<vm::SuspendedOutcome>(&*resumed);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->execution->runtime.profiling_enabled);

  // This run was never read from bytes, so it resumes with default options and needs no policy.
  auto by_handle = resume_snapshot_handle_runtime(std::move(stopped),
                                                  async::HostValueAnswer{Value::number(1)}, {});
  ASSERT_TRUE(by_handle.ok());
  EXPECT_TRUE(std::holds_alternative<vm::SuspendedOutcome>(by_handle->outcome));
  EXPECT_GT(by_handle->metrics.dynamic_instructions, started->metrics.dynamic_instructions);
}

}  // namespace
}  // namespace quindle::snapshot::testing
