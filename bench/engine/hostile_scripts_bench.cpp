// Hostile scripts against the instruction budget: each script of the table below does, for one
// budget unit, work that grows with its inputs (big numbers, long texts, long searches, deep or
// long structures), and runs under the default limits until a limit (or, failing that, a
// watchdog after kWatchdogSeconds) ends it. The budget bounds the time a run holds its thread
// when every script ends within a second; the figure of each is its wall time per million
// charged instructions, held against the same figure of a plain interpreted loop in the same
// run (the peer). Prints one line per script and the worst case.
//
// Usage: hostile_scripts_bench [--benchmark_*...]   (Google Benchmark flags are ignored)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/engine_error.hpp"
#include "builtins/dispatch.hpp"
#include "compiler/compile.hpp"
#include "runtime/runtime.hpp"
#include "vm/interpreter.hpp"

namespace {

using namespace quindle;

constexpr double kWatchdogSeconds = 30;
constexpr int kRounds = 3;  // the best of these rounds is reported (the least disturbed)

struct Script {
  const char* name;
  const char* source;
};

// name | source. Texts are sized to fit the default heap limit (8 MiB).
constexpr Script kPeer{"plain loop", "let s = 0; while (true) { s = s + 1; }"};
constexpr Script kHostile[] = {
    {"bigint multiply", "let x = 3n ** 1000000n; while (true) x * x;"},
    {"bigint multiply, mid size", "let x = 3n ** 20000n; while (true) x * x;"},
    {"bigint divide", "let x = 7n ** 500000n; const y = 3n ** 250000n; while (true) x / y;"},
    {"bigint remainder", "let x = 7n ** 500000n; const y = 3n ** 250000n; while (true) x % y;"},
    {"bigint power", "let i = 0n; while (true) { 3n ** (200000n + i); i++; }"},
    {"bigint add", "let x = 3n ** 3000000n; while (true) x + x;"},
    {"includes, long needle",
     "const s = 'a'.repeat(2000000); const n = 'a'.repeat(200000) + 'b';\n"
     "while (true) s.includes(n);"},
    {"indexOf, short needle",
     "const s = 'a'.repeat(2000000); const n = 'aaaabaaa'; while (true) s.indexOf(n);"},
    {"indexOf, 200-byte needle",
     "const s = 'a'.repeat(2000000); const n = 'a'.repeat(100) + 'b' + 'a'.repeat(99);\n"
     "while (true) s.indexOf(n);"},
    {"lastIndexOf",
     "const s = 'a'.repeat(2000000); const n = 'b' + 'a'.repeat(200000);\n"
     "while (true) s.lastIndexOf(n);"},
    {"search, literal",
     "const s = 'a'.repeat(2000000); const n = 'aaaabaaa'; while (true) s.search(n);"},
    {"match, literal",
     "const s = 'a'.repeat(2000000); const n = 'aaaabaaa'; while (true) s.match(n);"},
    {"split, literal",
     "const s = 'a'.repeat(2000000); const n = 'aaaabaaa'; while (true) s.split(n);"},
    {"split, many pieces", "const s = 'a,'.repeat(200000); while (true) s.split(',');"},
    {"replaceAll, literal",
     "const s = 'a'.repeat(2000000); const n = 'aaaabaaa'; while (true) s.replaceAll(n, 'x');"},
    {"matchAll, literal",
     "const s = 'ab'.repeat(100000); while (true) { for (const m of s.matchAll('b')) {} }"},
    {"regexp test, long text", "const s = 'a'.repeat(2000000); while (true) /b/.test(s);"},
    {"regexp exec, global, long text",
     "const s = 'ab'.repeat(1000000); const r = /b/g; while (true) r.exec(s);"},
    {"regexp, captures over the text",
     "const s = 'ab'.repeat(1000000); while (true) /^((a|b)*)$/.test(s);"},
    {"regexp, large program",
     "const s = 'a'.repeat(1000000);\n"
     "const r = new RegExp('(?:' + 'a?'.repeat(2000) + 'b)');\n"
     "while (true) r.test(s);"},
    {"regexp split", "const s = 'a,'.repeat(200000); while (true) s.split(/,/);"},
    {"regexp replace", "const s = 'ab'.repeat(1000000); while (true) s.replace(/b/g, 'c');"},
    {"charAt, non-ASCII",
     "const s = 'é'.repeat(200000); let i = 0;\n"
     "while (true) { s.charAt(i % 200000); s[(i * 3) % 200000]; i++; }"},
    {"string iteration",
     "const s = 'a'.repeat(1000000); while (true) { for (const c of s) {} }"},
    {"slice, non-ASCII",
     "const s = 'é'.repeat(1000000); let i = 0; while (true) { s.slice(i % 1000000, i % 1000000 + 1); i++; }"},
    {"deep JSON parse",
     "const t = '['.repeat(100000) + ']'.repeat(100000);\n"
     "while (true) { try { JSON.parse(t); } catch (e) {} }"},
    {"deep JSON stringify",
     "let a = []; for (let i = 0; i < 100; i++) a = [a, a];\n"
     "while (true) { try { JSON.stringify(a); } catch (e) {} }"},
    {"long JSON text",
     "const t = JSON.stringify('x'.repeat(2000000)); while (true) JSON.parse(t);"},
    {"long join",
     "const a = []; for (let i = 0; i < 1000; i++) a.push('x'.repeat(2000));\n"
     "while (true) a.join(',');"},
    {"long repeat", "while (true) 'abc'.repeat(2000000);"},
    {"long padStart", "while (true) 'a'.padStart(4000000, 'xy');"},
    {"long concatenation", "const s = 'x'.repeat(3000000); while (true) s + s;"},
    {"case mapping", "const s = 'é'.repeat(1000000); while (true) s.toUpperCase();"},
    {"large sort",
     "const a = []; for (let i = 0; i < 50000; i++) a.push((i * 7919) % 50021);\n"
     "while (true) a.slice().sort();"},
    {"large sort, comparator",
     "const a = []; for (let i = 0; i < 50000; i++) a.push((i * 7919) % 50021);\n"
     "while (true) a.slice().sort((x, y) => x - y);"},
    {"map, sliding window",
     "const m = new Map(); let i = 0;\n"
     "while (true) { m.set(i, i); if (i >= 10) m.delete(i - 10); i++; }"},
    {"bigint text", "const x = 3n ** 1000000n; while (true) String(x);"},
    {"bigint text, template", "const x = 3n ** 1000000n; while (true) `${x}`;"},
    {"bigint text, concatenation", "const x = 3n ** 1000000n; while (true) x + '';"},
    {"bigint text, join", "const a = [3n ** 1000000n]; while (true) a.join();"},
    {"bigint text, property key", "const x = 3n ** 1000000n; const o = {}; while (true) o[x];"},
    {"bigint text, small", "const x = 3n ** 2000n; while (true) String(x);"},
    {"heap held near its limit",
     "const keep = []; for (let i = 0; i < 54000; i++) keep.push([i]);\n"
     "let n = 0; while (true) { const a = [n]; n++; }"},
};

struct Figures {
  double seconds = 0;
  std::uint64_t instructions = 0;
  std::string ending;
  bool watchdog = false;
};

// Runs one script under the default limits; a watchdog cancels it after kWatchdogSeconds.
Figures run_script(const Script& script) {
  Figures figures;
  auto compiled = compiler::compile_source(script.source, false);
  if (!compiled) {
    figures.ending = "compile: " + base::format_engine_error(compiled.error());
    return figures;
  }
  auto program = std::make_shared<const bytecode::BytecodeProgram>(std::move(compiled).value());
  vm::StartOptions options;
  options.cancellation = std::make_shared<std::atomic<bool>>(false);
  auto instantiated = vm::instantiate_runtime(program, options);
  if (!instantiated) {
    figures.ending = "start: " + base::format_engine_error(instantiated.error());
    return figures;
  }
  runtime::Runtime runtime = std::move(instantiated).value();
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(kWatchdogSeconds);
    if (!done_signal.wait_until(lock, deadline, [&] { return done; })) {
      figures.watchdog = true;
      options.cancellation->store(true);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  auto outcome = vm::start_program_execution(runtime);
  figures.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_signal.notify_one();
  watchdog.join();
  figures.instructions = runtime.instruction_counter;
  if (!outcome) {
    figures.ending = base::format_engine_error(outcome.error());
    figures.ending = figures.ending.substr(0, figures.ending.find(" ["));
  } else {
    figures.ending = "completed";
  }
  return figures;
}

Figures best_of_rounds(const Script& script) {
  Figures best;
  for (int round = 0; round < kRounds; ++round) {
    Figures figures = run_script(script);
    if (round == 0 || figures.seconds < best.seconds) best = figures;
    if (figures.watchdog) break;  // one such round is enough to report it
  }
  return best;
}

double seconds_per_million(const Figures& figures) {
  return figures.instructions == 0 ? figures.seconds
                                   : figures.seconds * 1e6 / static_cast<double>(figures.instructions);
}

}  // namespace

int main() {
  quindle::builtins::install_builtins();
  const Figures peer = best_of_rounds(kPeer);
  const double peer_rate = seconds_per_million(peer);
  std::printf("%-32s %9s %12s %10s %8s  %s\n", "script", "seconds", "instructions", "s/M instr",
              "vs peer", "ending");
  std::printf("%-32s %9.3f %12llu %10.4f %8.2f  %s\n", kPeer.name, peer.seconds,
              static_cast<unsigned long long>(peer.instructions), peer_rate, 1.0,
              peer.ending.c_str());
  const Script* worst = nullptr;
  double worst_rate = 0;
  double longest = 0;
  for (const Script& script : kHostile) {
    const Figures figures = best_of_rounds(script);
    const double rate = seconds_per_million(figures);
    std::printf("%-32s %9.3f %12llu %10.4f %8.2f  %s%s\n", script.name, figures.seconds,
                static_cast<unsigned long long>(figures.instructions), rate, rate / peer_rate,
                figures.ending.c_str(), figures.watchdog ? " (watchdog)" : "");
    std::fflush(stdout);
    if (rate > worst_rate) {
      worst_rate = rate;
      worst = &script;
    }
    if (figures.seconds > longest) longest = figures.seconds;
  }
  if (worst != nullptr) {
    std::printf(
        "worst: %.4f s per million charged instructions (%s), %.1f times the plain loop; longest "
        "run %.3f s under the default limits; goal (every run below 1 s) %s\n",
        worst_rate, worst->name, worst_rate / peer_rate, longest, longest < 1.0 ? "met" : "NOT met");
  }
  return 0;
}
