// Parser throughput on ordinary source (acorn's and lodash's distributed files and
// our corpus), in bytes per second. run-parser.sh holds it against acorn.
//
// Files come from the command line after the benchmark flags, or by default
// from the repository layout (run from the repository root).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "parser/parser.hpp"

namespace {

std::vector<std::string> sources;

void BM_ParseScripts(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& source : sources) {
      quindle::parser::Arena arena;
      auto result = quindle::parser::parse(arena, source);
      benchmark::DoNotOptimize(result.program);
      if (!result.errors.empty()) state.SkipWithError("parse error in benchmark input");
      bytes += source.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseScripts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty())
    paths = {"quindle/tests/js/node_modules/acorn/dist/acorn.js",
             "quindle/tests/js/node_modules/lodash/lodash.js",
             "quindle/tests/data/parser/corpus/modern.js",
             "quindle/tests/data/parser/corpus/asi.js",
             "quindle/tests/data/parser/corpus/unicode.js"};
  for (const std::string& path : paths) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::cerr << "parser_bench: cannot read " << path << "\n";
      return 2;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    sources.push_back(contents.str());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
