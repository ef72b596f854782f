// Compile time against source size: whole compilations (parse, lowering, bytecode, peephole
// passes, validation) of programs made of many small top-level functions or many `let`
// declarations, at three sizes ten times apart. The peer is our parser alone over the same
// source, measured in the same run: compilation must grow like it, linearly in the source, so
// each tenfold step costs about ten times as much. run-compile.sh prints the growth factors.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "compiler/compile.hpp"
#include "parser/parser.hpp"

namespace {

enum class Shape : int64_t { Functions = 0, Lets = 1 };

// `count` small top-level functions (about 33 bytes each), or `count` top-level `let`s.
std::string program_source(Shape shape, int64_t count) {
  std::string source;
  source.reserve(static_cast<std::size_t>(count) * 40);
  for (int64_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    if (shape == Shape::Functions) {
      source += "function f" + n + "(a) { return a; }\n";
    } else {
      source += "let v" + n + " = " + n + ";\n";
    }
  }
  return source;
}

void BM_Compile(benchmark::State& state) {
  const std::string source = program_source(static_cast<Shape>(state.range(0)), state.range(1));
  for (auto _ : state) {
    auto program = quindle::compiler::compile_source(source, false);
    if (!program) {
      state.SkipWithError("compile error in benchmark input");
      break;
    }
    benchmark::DoNotOptimize(program->functions.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_Parse(benchmark::State& state) {
  const std::string source = program_source(static_cast<Shape>(state.range(0)), state.range(1));
  for (auto _ : state) {
    quindle::parser::Arena arena;
    auto result = quindle::parser::parse(arena, source);
    if (!result.errors.empty()) {
      state.SkipWithError("parse error in benchmark input");
      break;
    }
    benchmark::DoNotOptimize(result.program);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void sizes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"shape", "count"});
  for (int64_t shape : {0, 1}) {
    for (int64_t count : {2'000, 20'000, 200'000}) bench->Args({shape, count});
  }
}

BENCHMARK(BM_Compile)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
