// Snapshots of suspended runs: a run resumed from the live runtime and one resumed from its
// dumped-then-loaded bytes (raw and detached) stop at the same calls, end the same way and dump
// the same bytes at every stop; loading checks the version, the program identity and the
// accounting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/driver.hpp"
#include "byte_test_support.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot_test_support.hpp"

namespace quindle::snapshot::testing {
namespace {

enum class Path { Live, Raw, Detached };

struct Trace {
  std::vector<std::string> stops;
  std::vector<std::vector<uint8_t>> dumps;
  std::string end;
};

struct RoundTripCase {
  const char* name;  // the program's file name
  std::vector<std::string> stops;
  const char* end;
  bool same_slots = true;  // whether live and restored runs place their records alike
};

Trace converse(const RoundTripCase& c, Path path) {
  Trace trace;
  bytecode::ProgramRef program = vm::testing::compile_or_fail(suspending_program(c.name));
  if (!program) return trace;
  base::Result<vm::ExecutionOutcome> outcome = start_program_raw(program, test_start_options());
  runtime::Runtime current;
  double answer = 0;
  while (outcome.ok()) {
    auto* suspended = std::get_if<vm::SuspendedOutcome>(&outcome.value());
    if (suspended == nullptr) break;
    runtime::Runtime stopped = std::move(suspended->execution->runtime);
    trace.stops.push_back(stop_text(*suspended->execution));
    auto dumped = serialize_snapshot(stopped);
    EXPECT_TRUE(dumped.ok()) << c.name;
    if (!dumped.ok()) return trace;
    // The nonce differs between runs of one program; the dumps are compared without it.
    runtime::Runtime unnonced = stopped;
    unnonced.snapshot_nonce = 0;
    trace.dumps.push_back(serialize_snapshot(unnonced).value());
    if (path == Path::Live) {
      // A restored run starts counting towards its next collection from zero; the live run does
      // the same here, so that both collect at the same points and their heaps stay comparable.
      stopped.bytes_since_gc = 0;
      stopped.allocations_since_gc = 0;
    } else {
      base::Result<runtime::Runtime> loaded = load(stopped, path == Path::Detached, program);
      EXPECT_TRUE(loaded.ok()) << c.name << ": " << loaded.error().message();
      if (!loaded.ok()) return trace;
      // A freshly loaded run dumps the bytes it was read from.
      EXPECT_EQ(serialize_snapshot(*loaded).value(), *dumped) << c.name;
      EXPECT_TRUE(loaded->requires_host_policy);
      EXPECT_TRUE(validate_loaded_snapshot(*loaded, test_policy()).ok()) << c.name;
      stopped = std::move(*loaded);
    }
    current = std::move(stopped);
    answer += 1;
    outcome = async::resume_with_host_result(
        current, async::HostValueAnswer{runtime::Value::number(answer)});
  }
  trace.end = outcome_text(current, outcome);
  return trace;
}

// The programs are tests/data/suspending/<file>.js (the snapshot fuzzer's seeds are their dumps).
const RoundTripCase kRoundTripCases[] = {
    {"sync_sequence", {"lookup(1)", "lookup(2)"}, "21"},
    {"try_finally_closure", {"lookup(1)", "lookup(2)"}, "f1,f2:3"},
    {"for_of_iterator", {"lookup(5)", "lookup(6)", "lookup(7)"}, "123"},
    {"collections", {"lookup(0)", "lookup(1)", "lookup(2)"}, "1,3|3|2,3,4|xy"},
    {"async_sequence", {"lookup(1)", "lookup(2)"}, "12"},
    {"promise_all", {"lookup(1)", "lookup(2)", "lookup(3)"}, "1,2,3", false},
    {"combinators", {"lookup(a)", "lookup(b)", "lookup(c)"}, "1;fulfilled/rejected;300;fin", false},
    {"sync_and_async", {"lookup(s)", "lookup(t)", "lookup(u)"}, "6"},
    {"resolver_properties", {"lookup(1)"}, "one,two,tag,1"},
};

TEST(SnapshotRoundTrip, EveryStopResumesAlikeFromLiveAndFromBytes) {
  for (const auto& c : kRoundTripCases) {
    const Trace live = converse(c, Path::Live);
    EXPECT_EQ(live.stops, c.stops) << c.name;
    EXPECT_EQ(live.end, c.end) << c.name;
    for (Path path : {Path::Raw, Path::Detached}) {
      const Trace restored = converse(c, path);
      EXPECT_EQ(restored.stops, live.stops) << c.name;
      EXPECT_EQ(restored.end, live.end) << c.name;
      ASSERT_EQ(restored.dumps.size(), live.dumps.size()) << c.name;
      // The order of a table's free slots is not stored: once a run has freed records, a
      // restored run may place new records in other slots than the live one does.
      if (!c.same_slots) continue;
      for (size_t i = 0; i < live.dumps.size(); ++i) {
        EXPECT_EQ(hex(restored.dumps[i]), hex(live.dumps[i])) << c.name << " stop " << i;
      }
    }
  }
}

TEST(SnapshotRoundTrip, RestoredShapeIdsAreNotReissued) {
  auto stopped = suspend(
      "const g = /(?<a>x)(?<b>y)/.exec('xy').groups; const h = /(?<c>z)/.exec('z').groups;"
      "lookup(1); g.a");
  ASSERT_TRUE(stopped.ok());
  uint64_t highest = 0;
  for (const auto& slot : stopped->objects.slots()) {
    if (!slot.record) continue;
    if (const auto* shaped =
            std::get_if<runtime::ShapedObjectProperties>(&slot.record->properties)) {
      highest = std::max(highest, shaped->shape->id);
    }
  }
  ASSERT_GT(highest, 0u);
  auto loaded = deserialize_snapshot(serialize_snapshot(*stopped).value());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_GT(loaded->next_shape_id, highest);
}

TEST(SnapshotBytes, ReadingChecksVersionLengthAndIdentity) {
  auto program = vm::testing::compile_or_fail("lookup(1)");
  auto stopped = suspend_program(program);
  ASSERT_TRUE(stopped.ok());
  const std::vector<uint8_t> raw = serialize_snapshot(*stopped).value();
  const std::vector<uint8_t> detached = serialize_detached_snapshot(*stopped).value();

  auto with_version = [](std::vector<uint8_t> bytes, uint8_t version) {
    bytes[0] = version;
    return bytes;
  };
  auto truncated = [](const std::vector<uint8_t>& bytes, size_t size) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size));
  };
  std::vector<uint8_t> extended = raw;
  extended.insert(extended.end(), {1, 2, 3});
  auto other_program = vm::testing::compile_or_fail(" lookup(1)");

  struct {
    const char* name;
    base::Result<runtime::Runtime> result;
    const char* message;  // nullptr: loads
  } cases[] = {
      {"raw", deserialize_snapshot(raw), nullptr},
      {"raw with trailing bytes", deserialize_snapshot(extended), nullptr},
      {"raw version 1", deserialize_snapshot(with_version(raw, 1)),
       "serialized snapshot version mismatch: expected 2, got 1"},
      {"raw of 3 bytes", deserialize_snapshot(truncated(raw, 3)),
       "io error: unexpected end of file"},
      {"raw cut short", deserialize_snapshot(truncated(raw, raw.size() - 1)),
       "io error: unexpected end of file"},
      {"detached", deserialize_detached_snapshot(detached, program), nullptr},
      {"detached of 35 bytes", deserialize_detached_snapshot(truncated(detached, 35), program),
       "io error: unexpected end of file"},
      {"detached with another program", deserialize_detached_snapshot(detached, other_program),
       "detached snapshot program identity mismatch"},
      {"detached version 3 before identity",
       deserialize_detached_snapshot(with_version(detached, 3), other_program),
       "serialized snapshot version mismatch: expected 2, got 3"},
  };
  for (auto& c : cases) {
    if (c.message == nullptr) {
      EXPECT_TRUE(c.result.ok()) << c.name << ": " << c.result.error().message();
      if (c.result.ok()) {
        EXPECT_EQ(serialize_snapshot(*c.result).value(), raw) << c.name;
        EXPECT_EQ(c.result->heap_bytes_in_use, stopped->heap_bytes_in_use) << c.name;
        EXPECT_EQ(c.result->live_allocations, stopped->live_allocations) << c.name;
      }
    } else {
      ASSERT_FALSE(c.result.ok()) << c.name;
      EXPECT_EQ(c.result.error().message(), c.message) << c.name;
      EXPECT_EQ(c.result.error().kind(), base::ErrorKind::Serialization) << c.name;
    }
  }
}

TEST(SnapshotBytes, IdentityIsTheDigestOfTheProgramBytes) {
  auto program = vm::testing::compile_or_fail("lookup(1)");
  auto identity = compute_program_identity(*program);
  ASSERT_TRUE(identity.ok());
  auto stopped = suspend_program(program);
  const std::vector<uint8_t> detached = serialize_detached_snapshot(*stopped).value();
  EXPECT_TRUE(std::equal(identity->begin(), identity->end(), detached.begin() + 4));
  // The detached form is the raw form without the program, with the identity in its place.
  const std::vector<uint8_t> raw = serialize_snapshot(*stopped).value();
  const uint64_t program_size = serialize_program(*program).value().size() - 4;
  EXPECT_EQ(raw.size() - program_size, detached.size() - 32);
}

TEST(SnapshotBytes, AccountingIsCheckedAgainstTheSnapshotsOwnLimits) {
  auto stopped = suspend("const big = []; for (let i = 0; i < 200; i++) big.push({i}); lookup(1)");
  ASSERT_TRUE(stopped.ok());
  struct {
    const char* name;
    uint64_t heap_limit;
    uint64_t allocation_budget;
    const char* message;
  } cases[] = {
      {"heap over", stopped->heap_bytes_in_use - 1, 1'000'000,
       "snapshot validation failed: heap usage exceeds configured heap limit"},
      {"both over: the heap is reported", stopped->heap_bytes_in_use - 1, 2,
       "snapshot validation failed: heap usage exceeds configured heap limit"},
      {"allocations over", 1u << 30, stopped->live_allocations - 1,
       "snapshot validation failed: allocation count exceeds configured allocation budget"},
  };
  for (const auto& c : cases) {
    runtime::Runtime copy = copy_runtime(*stopped);
    copy.limits.heap_limit_bytes = c.heap_limit;
    copy.limits.allocation_budget = c.allocation_budget;
    auto loaded = deserialize_snapshot(serialize_snapshot(copy).value());
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace quindle::snapshot::testing
