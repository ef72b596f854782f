// The runtime record: construction, limits, snapshot nonces, metrics report,
// per-site Map/Set counters and builtin call-site notes.
#include <gtest/gtest.h>

#include <thread>

#include "runtime_fixture.hpp"

namespace quindle::runtime {
namespace {

using testing::empty_runtime;

// A program whose root calls at instruction 1 and runs MapSetCounter at 2.
bytecode::ProgramRef site_program() {
  // The single function gets index 0, so the tests below look their sites up as CodeSite{0,
  // instruction}.
  auto program = std::make_shared<bytecode::BytecodeProgram>();
  bytecode::FunctionPrototype root;
  root.name = "counter";
  root.code.emplace_back(bytecode::ins::PushUndefined{});
  bytecode::ins::Call call;
  call.span = {10, 20};
  root.code.emplace_back(call);
  // The span differs from the call's, so a site entry whose span starts at 5 can only have taken
  // it from this instruction.
  bytecode::ins::MapSetCounter counter;
  counter.span = {5, 9};
  root.code.emplace_back(counter);
  root.code.emplace_back(bytecode::ins::Return{});
  program->functions.push_back(std::move(root));
  return program;
}

// Builds a runtime paused inside the site program. A frame's ip already points past the
// instruction being executed, hence the + 1: at_instruction(2) stores ip 3, and the counters
// attribute their work to instruction 2.
Runtime at_instruction(std::uint64_t executing) {
  Runtime rt = new_runtime_heap(site_program(), {});
  Frame frame;
  frame.ip = executing + 1;
  rt.frames.push_back(frame);
  return rt;
}

TEST(RuntimeRecord, FreshRuntime) {
  Runtime rt = empty_runtime();
  EXPECT_EQ(rt.limits, RuntimeLimits{});
  EXPECT_EQ(rt.limits.instruction_budget, 1'000'000u);
  EXPECT_EQ(rt.limits.heap_limit_bytes, 8'388'608u);
  EXPECT_EQ(rt.limits.allocation_budget, 250'000u);
  EXPECT_EQ(rt.limits.call_depth_limit, 256u);
  EXPECT_EQ(rt.limits.max_outstanding_host_calls, 128u);
  EXPECT_EQ(rt.heap_bytes_in_use, 0u);
  EXPECT_EQ(rt.live_allocations, 0u);
  // A fresh runtime already holds one environment, the globals, in the first slot at its first
  // version. It is charged zero bytes, which agrees with the zero heap totals above.
  EXPECT_EQ(rt.envs.len(), 1u);
  EXPECT_EQ(rt.globals, (EnvKey{1, 1}));
  EXPECT_EQ(rt.envs.get(rt.globals)->accounted_bytes, 0u);
  EXPECT_EQ(rt.next_shape_id, 1u);
  EXPECT_FALSE(rt.root_result.has_value());
  EXPECT_FALSE(rt.profiling_enabled || rt.accounting_stale || rt.requires_host_policy);
}

TEST(RuntimeRecord, SnapshotNoncesAreUniqueAcrossThreads) {
  const std::uint64_t before = next_snapshot_nonce();
  std::uint64_t other = 0;
  // Joining before the next runtime is made fixes the order in which nonces are drawn: before,
  // then + 1 on the thread, then + 2 here. A counter kept per thread would break this sequence.
  std::thread([&] { other = new_runtime_heap(nullptr, {}).snapshot_nonce; }).join();
  Runtime mine = empty_runtime();
  EXPECT_EQ(other, before + 1);
  EXPECT_EQ(mine.snapshot_nonce, before + 2);
}

TEST(RuntimeRecord, MapSetCountsOnlyWhileProfiling) {
  // The frame stands on the counter instruction, so the profiling flag alone keeps both the total
  // and the site table untouched.
  Runtime off = at_instruction(2);
  count_map_set_call(off);
  EXPECT_EQ(off.metrics.map_set_calls, 0u);
  EXPECT_TRUE(off.collection_call_sites.empty());

  // Without a frame there is no instruction to attribute the call to, so the total rises but no
  // site is recorded.
  Runtime no_frame = new_runtime_heap(site_program(), {});
  no_frame.profiling_enabled = true;
  count_map_set_call(no_frame);
  EXPECT_EQ(no_frame.metrics.map_set_calls, 1u);
  EXPECT_TRUE(no_frame.collection_call_sites.empty());

  Runtime on = at_instruction(2);
  on.profiling_enabled = true;
  count_map_set_call(on);
  // The same instruction yields the same key, so this second kind of call joins the existing entry
  // instead of making another.
  count_set_add_call(on);
  const auto& entry = on.collection_call_sites.at(CodeSite{0, 2});
  EXPECT_EQ(entry.map_set_calls, 1u);
  EXPECT_EQ(entry.set_add_calls, 1u);
  EXPECT_EQ(entry.span.start, 5u);
  EXPECT_EQ(*entry.function_name, "counter");

  Runtime other_instruction = at_instruction(0);  // PushUndefined: no site
  other_instruction.profiling_enabled = true;
  count_set_has_call(other_instruction);
  EXPECT_EQ(other_instruction.metrics.set_has_calls, 1u);
  EXPECT_TRUE(other_instruction.collection_call_sites.empty());
}

TEST(RuntimeRecord, BuiltinSitesTurnHotOrPolymorphic) {
  Runtime rt = at_instruction(1);
  const Value get = Value::builtin(BuiltinFunctionId::MapGet);
  // Seven calls stay below the threshold; the eighth, made after the check, turns the site hot.
  for (int i = 0; i < 7; ++i) note_collection_site(rt, get);
  EXPECT_FALSE(rt.builtin_call_sites.at(CodeSite{0, 1}).hot);
  note_collection_site(rt, get);
  EXPECT_TRUE(rt.builtin_call_sites.at(CodeSite{0, 1}).hot);

  Runtime mixed = at_instruction(1);
  note_collection_site(mixed, get);
  note_collection_site(mixed, Value::builtin(BuiltinFunctionId::MapSet));
  // MapGet is seen eleven times in all, well past the eight that suffice above, yet one different
  // builtin in between keeps the site from turning hot.
  for (int i = 0; i < 10; ++i) note_collection_site(mixed, get);
  const auto& note = mixed.builtin_call_sites.at(CodeSite{0, 1});
  EXPECT_TRUE(note.polymorphic);
  EXPECT_FALSE(note.hot);

  // Neither of these builtins is tracked, so not even an empty note may appear.
  Runtime ignored = at_instruction(1);
  note_collection_site(ignored, Value::builtin(BuiltinFunctionId::SetCtor));
  note_collection_site(ignored, Value::builtin(BuiltinFunctionId::MathAbs));
  EXPECT_TRUE(ignored.builtin_call_sites.empty());

  Runtime strings = at_instruction(1);
  for (int i = 0; i < 8; ++i)
    note_collection_site(strings, Value::builtin(BuiltinFunctionId::StringAt));
  // The report counts hot sites by the kind of builtin: a hot string site must not also raise the
  // collection figure.
  RuntimeMetrics report = collect_runtime_metrics(strings);
  EXPECT_EQ(report.feedback_hot_string_sites, 1u);
  EXPECT_EQ(report.feedback_hot_collection_sites, 0u);
}

TEST(RuntimeRecord, MetricsReportSortsCallSites) {
  Runtime rt = empty_runtime();
  rt.instruction_counter = 42;
  auto site = [](std::optional<std::string> name, std::uint32_t start, std::uint32_t offset,
                 std::uint64_t calls) {
    CollectionCallSiteMetrics m;
    m.function_name = std::move(name);
    m.span = {start, start + 1};
    m.instruction_offset = offset;
    m.map_get_calls = calls;
    return m;
  };
  // Four sites tie at 2 calls, and three of those also share start 10 and offset 2, leaving the
  // name to decide. The nameless one has the highest function index, so plain key order would put
  // it last of the three.
  rt.collection_call_sites[{0, 1}] = site("f", 30, 1, 2);
  rt.collection_call_sites[{0, 2}] = site("f", 10, 2, 2);
  rt.collection_call_sites[{0, 3}] = site(std::nullopt, 50, 3, 9);
  rt.collection_call_sites[{1, 2}] = site("g", 10, 2, 2);
  rt.collection_call_sites[{2, 2}] = site(std::nullopt, 10, 2, 2);
  RuntimeMetrics report = collect_runtime_metrics(rt);
  EXPECT_EQ(report.dynamic_instructions, 42u);
  ASSERT_EQ(report.collection_call_sites.size(), 5u);
  std::vector<std::uint32_t> starts;
  for (const auto& m : report.collection_call_sites) starts.push_back(m.span.start);
  // More calls come first (9 calls at start 50), then the lower span start, so 30 ends the list.
  EXPECT_EQ(starts, (std::vector<std::uint32_t>{50, 10, 10, 10, 30}));
  // Among the equal sites at start 10, a missing name sorts before "f", and "f" before "g".
  EXPECT_FALSE(report.collection_call_sites[1].function_name);
  EXPECT_EQ(*report.collection_call_sites[2].function_name, "f");
  EXPECT_EQ(*report.collection_call_sites[3].function_name, "g");
}

}  // namespace
}  // namespace quindle::runtime
