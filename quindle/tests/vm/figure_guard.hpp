// Figure guard: tables of programs whose observable figures (result or error text with span and
// traceback, instruction count, heap bytes and records in use, the deterministic metrics
// counters) are pinned. The interpreter's fast paths must leave every figure unchanged, so each
// row is also run with a collection at every allocation: the result, the instruction count, the
// non-collector counters and the live heap after a final collection must be the same as in the
// ordinary run. This header runs a table; the figure_guard_*_test.cpp files hold the tables, one
// per area. A new row is recorded on the code before the change it guards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/collector.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm::testing {

struct Figures {
  std::string outcome;
  std::uint64_t instructions = 0;
  std::uint64_t heap_bytes = 0;
  std::uint64_t live_records = 0;
  std::string counters;                  // "name=value" of every nonzero deterministic counter
  std::uint64_t settled_heap_bytes = 0;  // after a final collection
  std::uint64_t settled_records = 0;

  std::string text() const {
    return outcome + " | instr=" + std::to_string(instructions) +
           " heap=" + std::to_string(heap_bytes) + " records=" + std::to_string(live_records) +
           " settled=" + std::to_string(settled_heap_bytes) + "/" +
           std::to_string(settled_records) + " |" + counters;
  }
  /// The figures a collection at every allocation must not change.
  std::string stable_text() const {
    return outcome + " | instr=" + std::to_string(instructions) +
           " settled=" + std::to_string(settled_heap_bytes) + "/" +
           std::to_string(settled_records) + " |" + counters;
  }
};

inline bool collector_counter(std::string_view name) { return name.starts_with("gc_"); }

inline Figures run_figures(const std::string& source, const runtime::RuntimeLimits& limits,
                           bool collect_every_allocation) {
  Figures figures;
  auto program = compile_or_fail(source);
  if (!program) return figures;
  StartOptions options;
  options.limits = limits;
  auto instantiated = instantiate_runtime(std::move(program), options);
  if (!instantiated.ok()) {
    figures.outcome = "<instantiate> " + format_engine_error(instantiated.error());
    return figures;
  }
  Run run;
  run.runtime = std::make_unique<Runtime>(std::move(instantiated).value());
  Runtime& rt = *run.runtime;
  rt.profiling_enabled = true;
  rt.collect_every_allocation = collect_every_allocation;
  run.outcome.emplace(start_program_execution(rt));
  figures.outcome = run.outcome->ok() ? run.summary() : format_engine_error(run.outcome->error());
  figures.instructions = rt.instruction_counter;
  figures.heap_bytes = rt.heap_bytes_in_use;
  figures.live_records = rt.live_allocations;
#define QUINDLE_FIGURE_COUNTER(name)                                           \
  if (rt.metrics.name != 0 && std::string_view(#name) != "gc_total_time_ns" && \
      !(collect_every_allocation && collector_counter(#name))) {               \
    figures.counters += " " #name "=" + std::to_string(rt.metrics.name);       \
  }
  QUINDLE_RUNTIME_COUNTERS(QUINDLE_FIGURE_COUNTER)
#undef QUINDLE_FIGURE_COUNTER
  rt.collect_every_allocation = false;
  auto collected = runtime::collect_garbage(rt);
  EXPECT_TRUE(collected.ok());
  figures.settled_heap_bytes = rt.heap_bytes_in_use;
  figures.settled_records = rt.live_allocations;
  return figures;
}

inline std::string without_collector_counters(const std::string& counters) {
  std::string out;
  std::size_t at = 0;
  while (at < counters.size()) {
    std::size_t next = counters.find(' ', at + 1);
    if (next == std::string::npos) next = counters.size();
    std::string item = counters.substr(at, next - at);
    if (!item.starts_with(" gc_")) out += item;
    at = next;
  }
  return out;
}

struct FigureCase {
  const char* name;
  const char* source;
  const char* expected;  // Figures::text() recorded before the fast paths
  runtime::RuntimeLimits limits = {};
};

inline runtime::RuntimeLimits small_heap() {
  runtime::RuntimeLimits limits;
  limits.heap_limit_bytes = 200'000;
  return limits;
}

inline runtime::RuntimeLimits few_allocations() {
  runtime::RuntimeLimits limits;
  limits.allocation_budget = 300;
  return limits;
}

inline runtime::RuntimeLimits few_instructions() {
  runtime::RuntimeLimits limits;
  limits.instruction_budget = 5'000;
  return limits;
}

inline runtime::RuntimeLimits tight_heap() {
  runtime::RuntimeLimits limits;
  limits.heap_limit_bytes = 12'000;
  return limits;
}

inline runtime::RuntimeLimits tight_allocations() {
  runtime::RuntimeLimits limits;
  limits.allocation_budget = 60;
  return limits;
}

inline runtime::RuntimeLimits heap_of(std::uint64_t bytes) {
  runtime::RuntimeLimits limits;
  limits.heap_limit_bytes = bytes;
  return limits;
}

inline runtime::RuntimeLimits allocations_of(std::uint64_t count) {
  runtime::RuntimeLimits limits;
  limits.allocation_budget = count;
  return limits;
}

inline runtime::RuntimeLimits instructions_of(std::uint64_t count) {
  runtime::RuntimeLimits limits;
  limits.instruction_budget = count;
  return limits;
}

inline runtime::RuntimeLimits calls_of_depth(std::uint64_t depth) {
  runtime::RuntimeLimits limits;
  limits.call_depth_limit = depth;
  return limits;
}

inline runtime::RuntimeLimits shallow_calls() {
  runtime::RuntimeLimits limits;
  limits.call_depth_limit = 40;
  return limits;
}

/// The text as a C++ string literal, for recording a row's figures.
inline std::string as_literal(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    out += ch;
  }
  return out + "\"";
}

/// Runs every row and compares its figures with the recorded ones.
inline void expect_recorded_figures(const std::vector<FigureCase>& cases) {
  for (const FigureCase& c : cases) {
    const std::string actual = run_figures(c.source, c.limits, false).text();
    EXPECT_EQ(actual, c.expected) << c.name << "\nmeasured: " << as_literal(actual);
  }
}

/// Runs every row again with a collection at every allocation: its stable figures stay the same.
inline void expect_figures_kept_when_collecting(const std::vector<FigureCase>& cases) {
  for (const FigureCase& c : cases) {
    const Figures ordinary = run_figures(c.source, c.limits, false);
    Figures stressed = run_figures(c.source, c.limits, true);
    Figures expected = ordinary;
    expected.counters = without_collector_counters(ordinary.counters);
    EXPECT_EQ(stressed.stable_text(), expected.stable_text()) << c.name;
  }
}

}  // namespace quindle::vm::testing
