// Allocation and collection in the engine's runtime core: allocating small
// objects (two plain properties) in batches held by a rooted array, then
// collecting once the batches are dropped; and environment slot loads.
// Peer: run-alloc-gc.sh holds the allocation figure against `node --jitless`
// doing the same work in the same run.
#include <benchmark/benchmark.h>

#include <memory>

#include "bytecode/program.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/heap_accounting.hpp"

namespace {

using namespace quindle::runtime;

constexpr int kBatch = 1000;
constexpr int kBatches = 20;

Runtime bench_runtime() {
  auto program = std::make_shared<quindle::bytecode::BytecodeProgram>();
  RuntimeLimits limits;
  limits.heap_limit_bytes = 64ull << 20;
  limits.allocation_budget = 1'000'000;
  Runtime rt = new_runtime_heap(program, limits);
  rt.collect_every_allocation = false;
  return rt;
}

// One operation: kBatches x kBatch objects allocated, then one collection.
void BM_AllocateAndCollect(benchmark::State& state) {
  Runtime rt = bench_runtime();
  for (auto _ : state) {
    for (int b = 0; b < kBatches; ++b) {
      NativeRootScope roots(rt);
      auto batch = allocate_array(rt, {}, {});
      if (!batch) state.SkipWithError("allocation failed");
      roots.hold(*batch);
      for (int i = 0; i < kBatch; ++i) {
        PlainProperties props;
        props.append_new("a", Value::number(i));
        props.append_new("b", Value::string("x"));
        auto object = allocate_object(rt, std::move(props), OrdinaryKind{});
        if (!object || !array_push_value(rt, *batch, Value::object(*object)).ok()) {
          state.SkipWithError("allocation failed");
          return;
        }
      }
    }
    auto collected = collect_garbage(rt);
    benchmark::DoNotOptimize(collected);
  }
  state.SetItemsProcessed(state.iterations() * kBatch * kBatches);
}
BENCHMARK(BM_AllocateAndCollect)->Unit(benchmark::kMillisecond);

// Slot loads through (depth, slot): parent walk plus positional index.
void BM_LoadSlot(benchmark::State& state) {
  Runtime rt = bench_runtime();
  NativeRootScope roots(rt);
  EnvKey outer = allocate_environment(rt, rt.globals).value();
  roots.hold(outer);
  for (int i = 0; i < 16; ++i) {
    std::string name = "v" + std::to_string(i);
    (void)declare_binding(rt, outer, name, true);
    CellKey cell = *rt.envs.get(outer)->bindings.find(name);
    rt.cells.get(cell)->initialized = true;
  }
  EnvKey inner = allocate_environment(rt, outer).value();
  roots.hold(inner);
  for (auto _ : state) {
    for (std::uint64_t slot = 0; slot < 16; ++slot) {
      auto value = load_slot(rt, inner, 1, slot);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_LoadSlot);

}  // namespace

BENCHMARK_MAIN();
