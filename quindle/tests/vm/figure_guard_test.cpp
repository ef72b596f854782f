// Figure guard: a table of programs whose observable figures (result or error text with span and
// traceback, instruction count, heap bytes and records in use, the deterministic metrics
// counters) are pinned. The interpreter's fast paths must leave every figure unchanged, so each
// row is also run with a collection at every allocation: the result, the instruction count, the
// non-collector counters and the live heap after a final collection must be the same as in the
// ordinary run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/collector.hpp"
#include "vm_test_support.hpp"

namespace quindle::vm::testing {
namespace {

// What one run of one program showed, as plain values copied out of the runtime so they outlive
// it. run_figures fills the fields in the order of the run: the outcome, the counts read as the
// program left them, then the settled pair after one more collection. text() prints all of them
// for comparison with a table row; stable_text() prints the part that must not depend on when
// collections happen. The zero defaults matter: a run that ends before execution returns them
// unchanged.
struct Figures {
  // The completion value as Run::summary() prints it, or the formatted error with its spans and
  // traceback. Limits arrive here too: a row stopped by a budget pins a text such as `Limit:
  // instruction budget exhausted [0..32]` followed by its frames. It stays empty when the program
  // did not compile, and starts with `<instantiate>` when the runtime could not be made.
  std::string outcome;
  // The runtime's instruction counter when execution ended. In a run stopped by the budget, the
  // step that was refused is counted as well, so a budget of 5'000 leaves 5001 here. Builtins that
  // charge for their work in one go can pass the budget by more: one row with a budget of 600
  // stops at 799.
  std::uint64_t instructions = 0;
  // Bytes in use at the moment the program stopped, garbage not yet collected included. The figure
  // therefore depends on when the last collection ran. The endless counting loop stops at 51469
  // bytes, of which 7885 remain after a collection, so only the ordinary run pins this number.
  std::uint64_t heap_bytes = 0;
  // Records alive in the runtime's books at the same moment as heap_bytes, dead ones that no
  // collection has reached yet among them. In the endless counting loop that is 482 records,
  // against 28 once the final collection has run.
  std::uint64_t live_records = 0;
  // Each item brings its own leading space, as in ` gc_collections=1 object_allocations=2`, and
  // the items keep the order of QUINDLE_RUNTIME_COUNTERS. text() can thus print the bar directly
  // before them, and a run in which no counter moved ends in a bare `|`.
  // without_collector_counters finds the items by that leading space.
  std::string counters;                  // "name=value" of every nonzero deterministic counter
  // Bytes that survive, so the figure is independent of earlier collections and can be compared
  // between the two modes of a row. Many different programs settle at 7624 bytes in 25 records; a
  // larger pair means the run left something reachable, such as the function a script declared or
  // the frames of a run cut short by a limit.
  std::uint64_t settled_heap_bytes = 0;  // after a final collection
  // The record count that goes with settled_heap_bytes. The two are checked as a pair because they
  // catch different changes: a record kept alive by mistake moves both, while a text or a table
  // charged with another size moves the bytes alone.
  std::uint64_t settled_records = 0;

  // Joins all fields into the one line that a row's expected text must match character for
  // character. The layout is thus part of the recorded data: renaming a label, changing a space or
  // reordering the fields would make each recorded row fail, although the interpreter did nothing
  // new.
  std::string text() const {
    // The arithmetic loop gives `996985 | instr=42015 heap=7885 records=28 settled=7624/25 |
    // gc_collections=1 ...`. Nothing is put between the last bar and the counters, because the
    // first counter starts with a space of its own.
    return outcome + " | instr=" + std::to_string(instructions) +
           " heap=" + std::to_string(heap_bytes) + " records=" + std::to_string(live_records) +
           " settled=" + std::to_string(settled_heap_bytes) + "/" +
           std::to_string(settled_records) + " |" + counters;
  }
  /// The figures a collection at every allocation must not change.
  std::string stable_text() const {
    // The fields heap and records are left out because both are read before the final collection
    // and so count whatever garbage happened to be waiting. The settled pair stands in for them.
    // The counters are printed as they are, so a caller comparing an ordinary run with a stressed
    // one has to take the collector's counters out of the ordinary figures first.
    return outcome + " | instr=" + std::to_string(instructions) +
           " settled=" + std::to_string(settled_heap_bytes) + "/" +
           std::to_string(settled_records) + " |" + counters;
  }
};

// Tells the counters that describe the collector's own work by their prefix: gc_collections,
// gc_reclaimed_bytes and gc_reclaimed_allocations match. A counter without the prefix is compared
// in both modes, accounting_refreshes and the property_ic counters included, so a new counter
// whose value depends on when collections run needs the prefix to stay out of that comparison.
bool collector_counter(std::string_view name) { return name.starts_with("gc_"); }

// Compiles the source, builds a fresh runtime for it with the given limits, runs it to its end and
// takes the figures. No state is shared between calls, so the same row can be run again and in
// either mode. The order of the readings is the point of the function: counts and counters first,
// then a last collection, then the settled pair. An error raised by the program is a result like
// another one and ends up in the outcome.
Figures run_figures(const std::string& source, const runtime::RuntimeLimits& limits,
                    bool collect_every_allocation) {
  // Returned from the two early exits as well, where the counts are still zero. Such figures print
  // `instr=0`, which no row of the tables expects, so a program that never started cannot pass for
  // one that ran.
  Figures figures;
  // The source is compiled anew for each run, so nothing that one run attaches to the compiled
  // program can reach the next one or the other mode of the same row.
  auto program = compile_or_fail(source);
  // Without a program there is nothing to run. The empty outcome and the zero counts go back to
  // the test, whose comparison with the recorded text then names the row.
  if (!program) return figures;
  // A default StartOptions in which only the limits are replaced, so that rows differ from each
  // other in their source and limits and in nothing else.
  StartOptions options;
  // The limits have to be in the options before the runtime is built, since they are handed over
  // with them. They bound the whole heap and not just the script's share: the heap a row reports
  // includes the records the runtime holds before the script makes its own.
  options.limits = limits;
  // The program is moved into the runtime and must not be used below this line. The result holds
  // either a runtime or an error, so it is tested before its value is taken.
  auto instantiated = instantiate_runtime(std::move(program), options);
  // A runtime can fail to come up before the script has executed one instruction. That case ends
  // the function here, because the readings below need a runtime to read from.
  if (!instantiated.ok()) {
    // The tag keeps this failure apart from an error raised by the program itself, which is
    // formatted by the same function and would otherwise look alike in the outcome.
    figures.outcome = "<instantiate> " + format_engine_error(instantiated.error());
    // Only the outcome is set at this point; the counts stay zero and the counter list stays
    // empty.
    return figures;
  }
  // Holds the runtime together with the outcome of its execution, which is what summary() needs to
  // print the completion value. It lives to the end of the function, so the runtime is still there
  // for the final collection.
  Run run;
  // The runtime is moved into its own heap object, which gives it an address that stays put while
  // `run` owns it; the reference taken next depends on that.
  run.runtime = std::make_unique<Runtime>(std::move(instantiated).value());
  // Valid as long as run.runtime is neither reset nor replaced. All later readings go through this
  // one reference, so they describe the same runtime that executed the program.
  Runtime& rt = *run.runtime;
  // Switched on before the program starts and for both modes alike, so that the two runs of a row
  // differ in the collection switch only.
  rt.profiling_enabled = true;
  // Set after the runtime is built, so a stressed run collects at the allocations of the program
  // and not at those made while the runtime was set up. It also has to precede the start, or the
  // first allocations of the script would go by without a collection.
  rt.collect_every_allocation = collect_every_allocation;
  // Runs the script, its queued jobs included: the rows with async functions report as many
  // executed as queued microtasks when they finish. A script whose last expression is a promise
  // gives the value the promise was fulfilled with, so the row ending in `main()` pins 127.
  run.outcome.emplace(start_program_execution(rt));
  // Both branches give text, so errors are compared just like values. For an error the text
  // carries the message, the span and one line per frame, which means a fast path that loses a
  // frame or reports another span fails the row even if the message is right.
  figures.outcome = run.outcome->ok() ? run.summary() : format_engine_error(run.outcome->error());
  // Read straight after the run. The collection below must not come first, as the figures should
  // describe the program as it stopped.
  figures.instructions = rt.instruction_counter;
  // Has to be read before collect_garbage: afterwards the garbage is gone and this figure would
  // merely repeat the settled one. In the large-array row the two readings are 232758 and 7624.
  figures.heap_bytes = rt.heap_bytes_in_use;
  // Taken at the same point as the bytes, so that the pair describes one state of the heap.
  figures.live_records = rt.live_allocations;
// Applied once to each runtime counter. The name serves twice, as the member of rt.metrics and,
// through `#name`, as the printed label: object_allocations at 3 appends ` object_allocations=3`.
// Zero counters are skipped, which keeps rows short and leaves them valid when a counter is added
// that their program does not touch. gc_total_time_ns is a duration and differs from run to run.
// In a stressed run the collector's counters are dropped as well, since collecting at each
// allocation changes them by design.
#define QUINDLE_FIGURE_COUNTER(name)                                           \
  if (rt.metrics.name != 0 && std::string_view(#name) != "gc_total_time_ns" && \
      !(collect_every_allocation && collector_counter(#name))) {               \
    figures.counters += " " #name "=" + std::to_string(rt.metrics.name);       \
  }
  // Expands to one `if` per counter, in the order of the list. It stands before the final
  // collection so that this collection is not counted: the endless counting loop shrinks from 482
  // to 28 records afterwards, and yet its row shows no gc_collections at all.
  QUINDLE_RUNTIME_COUNTERS(QUINDLE_FIGURE_COUNTER)
#undef QUINDLE_FIGURE_COUNTER
  rt.collect_every_allocation = false;
  // One full collection with the stress switch off again, the same last step in both modes. It
  // also runs after a program that ended in an error or at a limit, where it removes what the
  // aborted frames no longer hold: the row with the uncaught error goes from 9815 bytes in 41
  // records to 8762 in 33.
  auto collected = runtime::collect_garbage(rt);
  // An EXPECT and not an ASSERT, because the function returns a value and an ASSERT needs a void
  // function. The figures are still returned and compared after a failure here.
  EXPECT_TRUE(collected.ok());
  // The same gauge as heap_bytes, read a second time after the collection. When both readings
  // agree, as the 23555 bytes of the row with captured loop bindings do, the program left no
  // garbage behind.
  figures.settled_heap_bytes = rt.heap_bytes_in_use;
  // Goes with the byte count above. A stressed run has to reach the same number, which shows that
  // collecting early neither lost a record that was still needed nor kept a dead one.
  figures.settled_records = rt.live_allocations;
  // Only numbers and strings leave the function; the runtime and the program are destroyed with
  // `run`.
  return figures;
}

// Takes the collector's items out of an ordinary run's counter list, so that it can be compared
// with the list of a stressed run, from which run_figures left them out already. From `
// gc_collections=1 object_allocations=2` it makes ` object_allocations=2`. The other items keep
// their text, their order and their leading spaces, because the comparison is one of plain
// strings. An empty list gives an empty list.
std::string without_collector_counters(const std::string& counters) {
  // Collects the kept items; it stays empty if the collector's counters were the only ones that
  // moved, as in the arithmetic loop.
  std::string out;
  // Always points at the space that opens the next item, or past the end. The list starts with
  // such a space, so zero is a proper first position.
  std::size_t at = 0;
  // Ends because each round moves forward by at least one character: the search below starts after
  // `at`, and the fallback is the end of the text, which lies beyond it.
  while (at < counters.size()) {
    // The search starts one past `at` so that it does not find the item's own leading space. For `
    // gc_collections=1 object_allocations=2` the first round searches from 1 and finds 17, the
    // space before the second item.
    std::size_t next = counters.find(' ', at + 1);
    // The last item has no space after it, so the search finds nothing and the item reaches to the
    // end of the text.
    if (next == std::string::npos) next = counters.size();
    // Runs from the item's leading space up to, and not including, that of the next one. Counter
    // names and values contain no spaces, so one item is one counter.
    std::string item = counters.substr(at, next - at);
    // The prefix is tested together with the leading space, because that space is part of the
    // item. The kept item is appended as it is, and the result has the same form as the input.
    if (!item.starts_with(" gc_")) out += item;
    // Steps onto the next item's leading space, or to the end after the last one, which stops the
    // loop.
    at = next;
  }
  // With all of the collector's items gone this matches, for an unchanged interpreter, the
  // counters of the stressed run character by character.
  return out;
}

// Returns through finally blocks from script calls, nested finally blocks, a builtin's
// callback and async calls, with throws caught in the same function.
constexpr const char* kReturnsThroughFinally =
    "let log = '';\n"
    "function plain(i) { try { if (i % 4 === 0) throw i; return 'p' + i; } catch (e) {\n"
    "  return 'c' + e; } finally { log = log + i; } }\n"
    "function nested(i) { try { try { return i; } finally { log = log + 'n'; } }\n"
    "  finally { if (i % 3 === 0) return -i; } }\n"
    "function mapped(xs) { return xs.map(x => { try { return x + 1; } finally { log = log + 'm'; "
    "} }); }\n"
    "async function later(i) { try { await null; return i * 2; } finally { log = log + 'a'; } }\n"
    "async function main() { let s = 0; for (let i = 0; i < 30; i++) {\n"
    "  s = s + await later(i) + nested(i); log = log + plain(i); }\n"
    "  return s + ':' + mapped([1, 2, 3]).join(); }\n"
    "main().then(v => log.length + ':' + v + ':' + log.slice(-20))";

// Throws through finally blocks taken by a catch or a running finally block of the same
// function, and one leaving it.
constexpr const char* kThrowsThroughFinally =
    "let log = '';\n"
    "function caught(i) { try { try { if (i % 2) throw 'o' + i; log = log + 'e'; }\n"
    "  finally { log = log + 'f'; } } catch (e) { return e.length; } return 0; }\n"
    "function replaced(i) { try { return i; } finally { try { throw 'r'; } finally { log = log + "
    "'x'; } } }\n"
    "let n = 0;\n"
    "for (let i = 0; i < 200; i++) { n = n + caught(i); try { replaced(i); } catch (e) {\n"
    "  n = n + e.length; } if (log.length > 300) log = ''; }\n"
    "n + ':' + log.length";

// Handlers and finally blocks inside blocks nested past the kept levels: throws, returns and
// finally completions leave blocks to targets taken from the frame.
const char* const kDeepHandlers =
    "let total = 0;\n"
    "const outer = 5;\n"
    "for (let a = 0; a < 40; a++) {\n"
    "const b1 = a + 1;\n"
    "{\n"
    "let b2 = b1 * 2;\n"
    "{\n"
    "let b3 = b2 + outer;\n"
    "{\n"
    "let b4 = b3 - 1;\n"
    "{\n"
    "let b5 = b4 + a;\n"
    "{\n"
    "let b6 = b5 % 7;\n"
    "{\n"
    "let b7 = b6 + b1;\n"
    "{\n"
    "let b8 = b7 * 3;\n"
    "{\n"
    "let b9 = b8 + b2;\n"
    "{\n"
    "let b10 = b9 - b3;\n"
    "for (let k = 0; k < 5; k++) {\n"
    "try {\n"
    "if ((k + a) % 3 === 0) throw k + b10;\n"
    "total = total + b10 + outer + b1 + k;\n"
    "} catch (e) {\n"
    "total = total - e;\n"
    "} finally {\n"
    "total = total + 1;\n"
    "b2 = b2 + 1;\n"
    "}\n"
    "}\n"
    "total = total + b10 + b9 + b8 + b7 + b6 + b5 + b4 + b3 + b2 + b1;\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "}\n"
    "function f(n) {\n"
    "let s = 0;\n"
    "for (let i = 0; i < n; i++) {\n"
    "try {\n"
    "if (i === 3) return s + i;\n"
    "s = s + i;\n"
    "} finally {\n"
    "s = s * 2;\n"
    "}\n"
    "}\n"
    "return s;\n"
    "}\n"
    "total + f(10) + f(2)\n";

// Calls and returns between two script functions, each switching frames in the loop itself:
// budgets that stop at a Call, within a callee's opening declarations, at a Return and at the
// first instruction after one.
constexpr const char* kNestedCalls =
    "function inc(a) { return a + 1; }\n"
    "function two(a) { return inc(inc(a)); }\n"
    "let t = 0; for (let i = 0; i < 5; i++) t = two(t); t";

// Closure calls whose records are charged together after one look ahead of the collection
// trigger, with strings and a thrown error among them; the kept closures end at the limits.
constexpr const char* kCallsUnderTheTrigger =
    "function mk(n) { let c = 0; return (x) => { c = c + x + n; return c; }; }\n"
    "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
    "let total = 0; const kept = [];\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  const g = mk(i);\n"
    "  total = total + g(1) + g('ab'.length) + fib(4);\n"
    "  if (i % 3 === 0) kept.push(g);\n"
    "  try { if (i % 97 === 0) throw new Error('e' + i); } catch (e) { total = total + "
    "e.message.length; } finally { total = total + 1; }\n"
    "}\n"
    "total + kept.length";

// Cells that own counted bytes (strings, BigInts) dying at every collection.
constexpr const char* kCountedCellsSwept =
    "let s = ''; let big = 1n; const keep = [];\n"
    "for (let i = 0; i < 400; i++) {\n"
    "  let t = 'x' + i; s = s + t;\n"
    "  if (i % 7 === 0) { big = big * 3n; keep.push(t); }\n"
    "  const f = (y) => t + y;\n"
    "  s = s.length > 900 ? f('!') : s;\n"
    "}\n"
    "s.length + ':' + keep.length + ':' + String(big).length";

// Compound assignments to array elements and to object members named by text.
constexpr const char* kCompoundMembers =
    "const grid = [[1, 2, 3], [4, 5, 6]]; const o = {a: 'x', n: 1}; const keys = ['a', 'n', 'm'];\n"
    "let acc = 0;\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const row = grid[i % 2]; row[i % 3] -= i * 0.5; row[(i + 1) % 3] *= 1.5;\n"
    "  o[keys[i % 3]] += i; acc += row[0];\n"
    "}\n"
    "acc + ' ' + o.a.length + ' ' + o.n + ' ' + o.m + ' ' + grid.join(';')";

// One row of a table: a program, the limits it runs under and the text it must produce. The struct
// is a plain aggregate, so rows are written as brace lists in the order of the fields. The texts
// are pointers to string literals and to the constants of this file, which live as long as the
// program, so copying a row copies no text and cannot leave it dangling.
struct FigureCase {
  // Printed when a comparison fails. Rows that run one source under several limits can be told
  // apart by this text alone, so it says which limit is reached and roughly where.
  const char* name;
  // The whole script. Spans in the expected text are positions in it: the script frame of `let i =
  // 0; while (true) { i++; }` is reported as [0..32], the length of the text. Rewording a source
  // therefore changes the recorded spans, and usually the instruction count too.
  const char* source;
  // Compared as a whole with the measured text. The long texts are split into adjacent literals at
  // arbitrary places, even within a word; the language joins them without a separator. When a
  // figure changes on purpose, the failing test prints the new text in a form that can be pasted
  // here.
  const char* expected;  // Figures::text() recorded before the fast paths
  // Rows that leave this out run with the defaults of RuntimeLimits. The helper functions of this
  // file set one limit each and leave the others at their defaults, so a row shows the effect of a
  // single limit.
  runtime::RuntimeLimits limits = {};
};

// A heap ceiling roomy enough for a loop to build up hundreds of records first. Its two rows reach
// it in different ways: pushing objects stops with 591 objects made and 621 records, while
// appending numbers by index stops with just 31 records, nearly all the bytes being the one
// array's elements.
runtime::RuntimeLimits small_heap() {
  runtime::RuntimeLimits limits;
  // The limit is never passed, only approached: the two rows stop at 199806 and 199974 bytes,
  // where the next request did not fit any more. The quote marks in these numbers only group the
  // digits.
  limits.heap_limit_bytes = 200'000;
  return limits;
}
// A budget on records for a loop that keeps each array it makes. It stops with 300 records in use,
// 271 of its allocations being arrays: the outer one and 270 pushed into it.
runtime::RuntimeLimits few_allocations() {
  runtime::RuntimeLimits limits;
  // The budget bounds the records alive at one time and not the number ever made. That is why
  // programs with a small budget can finish after making thousands of records, as long as
  // collections can free the old ones.
  limits.allocation_budget = 300;
  return limits;
}
// Stops programs by instruction count. One of its rows is an endless loop that would not end
// otherwise; the other is fib(15), which takes 30587 instructions when left alone and is cut off
// here with twelve frames of fib on the traceback.
runtime::RuntimeLimits few_instructions() {
  runtime::RuntimeLimits limits;
  // The counter reads 5001 in both rows: the first instruction over the budget is counted and then
  // refused.
  limits.instruction_budget = 5'000;
  return limits;
}
// A ceiling a few thousand bytes above what the runtime holds by itself, so that programs run into
// it within a few calls or iterations. The recursion that grows a string fails in its sixth frame,
// while the callee is still binding its parameters and declarations.
runtime::RuntimeLimits tight_heap() {
  runtime::RuntimeLimits limits;
  // Reaching the limit exactly is allowed: the row with block declarations in a tight heap stops
  // with 12000 bytes in use. The recursion that grows a string stops at 11979, where its next
  // record would not fit.
  limits.heap_limit_bytes = 12'000;
  return limits;
}
// Leaves room for a few dozen records beyond those the runtime starts with, so a recursion that
// keeps its arguments reachable exhausts the budget in its third frame.
runtime::RuntimeLimits tight_allocations() {
  runtime::RuntimeLimits limits;
  // The row stops with records=60, the budget itself, after nine collections found too little to
  // free. The settled count of 56 is lower because the failed call's unfinished records die with
  // it.
  limits.allocation_budget = 60;
  return limits;
}
// Heap limit for rows that need one at a particular place in their program. The runtime's own
// records count too: scripts that keep nothing still settle at 7624 bytes, so a limit of 9'000
// leaves a program less than 1'400. Values often come in pairs around the smallest heap that
// suffices. The survivors program fails under 19'000 and finishes under 19'500, though it needs
// 3353 collections there.
runtime::RuntimeLimits heap_of(std::uint64_t bytes) {
  runtime::RuntimeLimits limits;
  // Changes in the charged size of a record move the point where such a row stops, and with it the
  // instruction count, the traceback and the counters. A row under a tight limit is thus the more
  // sensitive of the ones that share a source.
  limits.heap_limit_bytes = bytes;
  return limits;
}
// Allocation budget for rows that need the limit at a chosen record. The figure is compared with
// the records in use, so a budget of 40 lets a loop finish that has 3002 records reclaimed on its
// way. The rows on block and parameter declarations take the two sides of the boundary: 44 records
// are one too few and stop in the second call level, while with 45 the same program completes and
// gives 930.
runtime::RuntimeLimits allocations_of(std::uint64_t count) {
  runtime::RuntimeLimits limits;
  // Just above a program's peak of live records, the collector runs far more often than usual: the
  // declarations program does 390 collections under a budget of 45. Such rows check that a
  // collection may come at nearly any allocation without changing the result.
  limits.allocation_budget = count;
  return limits;
}
// Instruction budget for rows that must stop at a certain step. Neighbouring values show that a
// group of instructions executed together still stops between any two of them. In the nested calls
// a budget of 33 ends in `two`, and 34 ends one frame deeper in `inc`, because the 34th
// instruction is the call.
runtime::RuntimeLimits instructions_of(std::uint64_t count) {
  runtime::RuntimeLimits limits;
  // The count is that of the last instruction allowed to run, so the recorded counter is usually
  // one higher: 453 gives instr=454. Rows whose builtins charge by the amount of work go further
  // past it, since such a charge is added in one piece; 3'000 ends at 3012 in the large spreads.
  limits.instruction_budget = count;
  return limits;
}
// Call depth limit for rows that need a boundary of their own. The script's frame counts as a
// level: with a limit of 15, viaApply(13) still fits, its fourteen frames and the script making
// fifteen, and viaApply(14) fails. A job started from the queue has no script frame below it, so
// the executor program needs eight levels for main, six frames of deep and the executor, and fails
// with seven.
runtime::RuntimeLimits calls_of_depth(std::uint64_t depth) {
  runtime::RuntimeLimits limits;
  // The traceback of a failing row lists as many frames as the limit allows, the script included;
  // the call that was refused does not appear.
  limits.call_depth_limit = depth;
  return limits;
}
// A depth limit low enough for the whole traceback to be written out in the row. Two recursions
// without an end run into it, one whose call is the returned value and one that still has an
// addition to do afterwards, and both stop after 321 instructions.
runtime::RuntimeLimits shallow_calls() {
  runtime::RuntimeLimits limits;
  // Forty levels are 39 frames of the recursive function and the script's own, which is the number
  // of lines in the recorded tracebacks.
  limits.call_depth_limit = 40;
  return limits;
}

// Block declarations whose values own counted bytes (strings) or take the binding's name
// (closures), some of them kept.
constexpr const char* kBlockDeclarations =
    "const keep = []; let t = 0;\n"
    "for (let i = 0; i < 120; i++) {\n"
    "  const label = 'item-' + i; let f = () => label.length;\n"
    "  { const g = f; t = t + g(); }\n"
    "  if (i % 8 === 0) keep.push(f);\n"
    "}\n"
    "t + keep.length + keep[1].name";

// Fused runs with the instructions after them (a second operator, a branch, a store, a jump);
// the loop body is 86 instructions from the 443rd on (its sixth iteration), and the budgets of
// the rows below stop inside each of its fused runs.
constexpr const char* kFusedTails =
    "let s = 0; let u = 1; let t = 'a';\n"
    "for (let i = 0; i < 500; i++) {\n"
    "  s = s + i * 2;\n"
    "  u = u * 3 % 101;\n"
    "  if (i % 4 < 2) s = s - u; else t = t + i;\n"
    "  let w = i; while (w > i - 3) w--;\n"
    "}\n"
    "s + ':' + u + ':' + t.length";
// Calls whose parameters are declared again under their names at entry: numbers, strings,
// missing arguments, more parameters than the inline ones, a callee calling back; arrows made
// in callees and loops, anonymous and named, capturing receivers.
constexpr const char* kEntryDeclarations =
    "function two(a, b) { return b === undefined ? a : a + b; }\n"
    "function label(s, n) { const t = s + n; return t.length; }\n"
    "function ten(a, b, c, d, e, f, g, h, i, j) { return a + b + c + d + e + f + g + h + i + "
    "(j === undefined ? 0 : j); }\n"
    "function adder(base) { let calls = 0; return (x) => { calls = calls + 1; return base + x + "
    "calls; }; }\n"
    "const o = { k: 4, m(p) { const f = () => this.k + p; return f(); } };\n"
    "let t = 0; const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const add = adder(i);\n"
    "  t = t + two(i) + two(i, 1) + label('ab', i) + ten(1, 2, 3, 4, 5, 6, 7, 8, 9, i) + ten(i, 0, "
    "0, 0, 0, 0, 0, 0, 0);\n"
    "  t = t + add(1) + add(2) + o.m(i) + (t === t ? 1 : 0);\n"
    "  if (i % 10 === 0) kept.push(add, () => i);\n"
    "}\n"
    "t + ' ' + kept.length + ' ' + kept[0].name.length";

// Calls and returns that switch among three functions, and a builtin calling one of them back.
constexpr const char* kSwitchingCalls =
    "function leaf(x) { return x * 2; }\n"
    "function mid(x) { return leaf(x) + leaf(x + 1); }\n"
    "function top(x) { return mid(x) + leaf(x) + [x, x + 1].map(leaf).length; }\n"
    "let t = 0;\n"
    "for (let i = 0; i < 60; i++) t = t + top(i) + mid(i);\n"
    "t";

// Live records left among dead ones at every collection point (kept closures, their
// environments and cells, and the arrays holding them), so that sweeps see tables whose records
// are all live, tables whose last records are dead, and both in between.
// Object and array literals made in place: string and number keys, a key named twice (the first
// position, the last value), literals of more than eight keys, closures as values, and rest
// objects and arrays of them, some kept.
constexpr const char* kLiterals =
    "const kept = [];\n"
    "let s = '';\n"
    "for (let i = 0; i < 200; i++) {\n"
    "  const o = {a: 'x' + i, b: i, 1: 'one', 'q r': [i, 'y'], a: 'dup' + i};\n"
    "  const {a, ...others} = o;\n"
    "  const big = {k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, k9: 'nine' + i, "
    "k10: [i]};\n"
    "  const {k9, ...bigRest} = big;\n"
    "  const fns = {f: (x) => x + 1, g: {h: 'deep' + i}};\n"
    "  if (i % 20 === 0) kept.push(others, bigRest, [o, ...[i, 'z' + i]]);\n"
    "  s = a + others.b + others['q r'][1] + k9 + Object.keys(bigRest).length + fns.f.name + "
    "fns.g.h;\n"
    "}\n"
    "s + kept.length";

// A few records that live on among many that die. An entry is kept for i = 5, 42, 79 and so on,
// eight times in 300 rounds, and each entry is an array holding a closure, whose environment and
// cell stay alive with it; the closures of the other rounds are dropped. The closure reads
// keep.length when called, so a push made in the same round counts. That gives 46174 for t, then 8
// for the length, and 'k116' as the text of the fourth entry.
constexpr const char* kLiveAmongGarbage =
    "const keep = []; let t = 0;\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  let a = i; const f = () => a + keep.length;\n"
    "  if (i % 37 === 5) keep.push([f, 'k' + i]);\n"
    "  t += f();\n"
    "}\n"
    "t + keep.length + keep[3][1]";

// Names a plain object does not hold, read at sites that also find present names: plain reads,
// optional reads, method reads and defaults of destructuring patterns, with strings whose
// storage the reads share.
constexpr const char* kAbsentNames =
    "const objs = [{a: 1, b: 'b'}, {a: 'x' + 2}, {c: 3}, {a: null, c: [4]}];\n"
    "let s = '';\n"
    "function pick({a, b = 'dflt', ...rest}) { return a + ':' + b + ':' + rest.c; }\n"
    "for (let r = 0; r < 25; r++) {\n"
    "  for (const o of objs) {\n"
    "    s = s + o.a + o.b + o?.c + pick(o) + (o.missing === undefined) + o.toString;\n"
    "    const {c = 'none'} = o;\n"
    "    s = s + c;\n"
    "  }\n"
    "  if (r % 12 === 0) { try { objs[2].nothing(); } catch (e) { s = s + e.message; } }\n"
    "}\n"
    "s.length + s.slice(0, 60)";
// Static reads and writes at sites that see plain objects holding their names at other
// positions, names of one length that differ, a name one object lacks, and writes that replace
// strings by strings of the same and of other lengths and by numbers.
constexpr const char* kPlainSitePositions =
    "const objs = [{ab: 1, cd: 'xy', ef: 0}, {cd: 'zw', ab: 2}, {ef: 'q', cd: 3, ab: 'long'}, "
    "{ab: 4}];\n"
    "let s = 0; let t = '';\n"
    "for (let r = 0; r < 40; r++) {\n"
    "  for (let k = 0; k < objs.length; k++) {\n"
    "    const o = objs[k];\n"
    "    o.ab = o.cd; o.cd = 'v' + (r % 10); o.ef = r;\n"
    "    t = t + o.ab + o.cd;\n"
    "    s = s + o.ef + (o.gh === undefined ? 1 : 0);\n"
    "    if (t.length > 200) t = t.slice(100);\n"
    "  }\n"
    "}\n"
    "s + ':' + t.length + ':' + t.slice(0, 24) + objs[3].cd";
// Literals and index reads of strings: one-character and longer literals, ASCII and other
// characters read by index, concatenated with numbers.
constexpr const char* kStringPieces =
    "let s = ''; let t = 'caf\u00e9-\u00fc'; let n = 0;\n"
    "for (let i = 0; i < 120; i++) {\n"
    "  s = s + i + ',' + 'ab';\n"
    "  const c = s[i]; const d = t[i % 8];\n"
    "  if (c === ',') n = n + 1;\n"
    "  if (d !== undefined) s = s + d;\n"
    "}\n"
    "const parts = [s.length, n, s[3], t[3], t[4], s.slice(-10)];\n"
    "parts.join('|')";
// Calls whose parameters are declared again at entry, with string arguments (counted bytes),
// missing arguments and recursion, so that collections and limits fall on and among the
// records a call and its opening declarations make.
constexpr const char* kEntryCharges =
    "function greet(name, times) { let s = ''; for (let i = 0; i < times; i++) s = s + name; "
    "return s.length; }\n"
    "function rec(n, tag) { return n === 0 ? tag.length : rec(n - 1, tag + 'x') + 1; }\n"
    "function three(a, b, c) { return c === undefined ? a + b : a + b + c; }\n"
    "let t = 0;\n"
    "for (let i = 0; i < 50; i++) {\n"
    "  t = t + greet('ab' + i, 2) + rec(i % 12, 's') + three(i, 2) + three('q', i, 'r').length;\n"
    "}\n"
    "t";

// Calls and returns among closures made at different depths: a callee made in its caller's
// environment, siblings, recursion, closures called where they were not made, blocks inside
// callees, functions nested deeper than the levels a dispatch loop keeps, and a throw leaving
// a callee.
constexpr const char* kCallsAmongEnvironments =
    "let g = 1;\n"
    "function outer(a) {\n"
    "  let o = a * 2;\n"
    "  function sib(c) { return c + o; }\n"
    "  function inner(b) { let q = b + o + g; { let blk = q + 1; q = blk + sib(b); } return q; }\n"
    "  let r = 0;\n"
    "  for (let i = 0; i < 3; i++) { const k = i; r = r + inner(k) + (() => k + o + a)(); }\n"
    "  return r;\n"
    "}\n"
    "function deep(n) { return n === 0 ? g : deep(n - 1) + n; }\n"
    "function maker(x) { return function (y) { return function (z) { return x + y + z + g; }; }; "
    "}\n"
    "function l1(a) { function l2() { function l3() { function l4() { function l5() { function "
    "l6() { function l7() { function l8() { function l9() { function l10() { return a + g; } "
    "return l10() + a; } return l9(); } return l8(); } return l7(); } return l6(); } return l5(); "
    "} return l4(); } return l3(); } return l2(); }\n"
    "let t = 0;\n"
    "for (let i = 0; i < 30; i++) {\n"
    "  { let w = i; { let v = w + 1; { let u = v + 1; t = t + outer(u) + deep(i % 12) + "
    "maker(i)(w)(v) + l1(i); } } }\n"
    "  try { (function (k) { if (k % 4 === 0) throw k; return k; })(i); } catch (e) { t = t + e; "
    "}\n"
    "  g = g + 1;\n"
    "}\n"
    "t";

// Slot reads and writes from blocks nested deeper than the levels a dispatch loop keeps, with
// blocks entered and left on every iteration.
constexpr const char* kDeepBlocks =
    "let total = 0;\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  let a = i;\n"
    "  { let b = a + 1; { let c = b + 1; { let d = c + 1; { let e = d + 1; { let f = e + 1;\n"
    "  { let g = f + 1; { let h = g + 1; { let k = h + 1;\n"
    "  { let m = k + i + total % 7; total = total + m + a; }\n"
    "  } } } } } } } }\n"
    "}\n"
    "total";
// Operand stacks: a call chain deeper than the stacks kept for reuse, a literal that grows its
// frame's stack past what is kept, values left on a stack across awaits, and callbacks whose
// builtins hold temporary roots on the caller's stack.
constexpr const char* kDeepOperandStacks =
    "function down(n) { if (n === 0) return 0; return 1 + down(n - 1); }\n"
    "function wide(a, b, c) { return [a, b, c, a + b, [c, [a, [b]]], 1, 2, 3, 4, 5, 6, 7, 8]; }\n"
    "let t = 0;\n"
    "for (let i = 0; i < 5; i++) { t = t + down(150 + i) + wide(i, 2, 3)[4][1][1][0]; }\n"
    "t";
// The literal has forty elements, all evaluated before the array can be made, so they wait on the
// operand stack of `make` together. Each call returns 40 plus a[n], which is n, and thirty calls
// add up to 1200 + 435 = 1635. Its second row puts the heap limit at 9'500, where the program
// stops inside `make` in the third dozen of collections at the latest and with one array made.
constexpr const char* kLongLiteral =
    "function make(n) { const a = [n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, "
    "n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n]; return a.length + a[n]; }\n"
    "let s = 0; for (let i = 0; i < 30; i++) { s = s + make(i); } s";
// Each addition has operands evaluated before an await and used after it, so they have to survive
// on the suspended frame's stack. A round adds i + 2i * 3 = 7i, and the twelve calls for n from 0
// to 11 give 7 * 220 = 1540. Their frames are suspended at the same time, which shows in the
// longest queue of 12 jobs, so a stack handed back or mixed up at an await would change the sum.
constexpr const char* kStackAcrossAwaits =
    "async function twice(x) { return x * 2; }\n"
    "async function sum(n) { let s = 0; for (let i = 0; i < n; i++) { s = s + (i + (await "
    "twice(i)) * (1 + (await twice(1)))); } return s; }\n"
    "async function all() { const ps = []; for (let i = 0; i < 12; i++) ps.push(sum(i));\n"
    "  let t = 0; for (const v of await Promise.all(ps)) t = t + v; return t; }\n"
    "all()";
// While map, filter, sort and forEach run, their unfinished results and arguments are held as
// temporary roots on the stack of the calling frame, and the callbacks allocate at the same time.
// A collection in a callback must find those roots, and the callback must leave them in place. The
// values check that nothing was lost: 780 for the map's values plus 110 for its key lengths make
// the 890 of the first figure.
constexpr const char* kCallbackRoots =
    "const m = new Map(); for (let i = 0; i < 40; i++) m.set('k' + i, i);\n"
    "let s = 0; m.forEach((v, k) => { s = s + v + k.length; });\n"
    "const a = []; for (let i = 0; i < 60; i++) a.push(i % 7);\n"
    "const b = a.map((x) => [x, x + 1]).filter((p) => p[0] % 2 === 0).map((p) => p[0] + p[1]);\n"
    "const c = a.slice().sort((x, y) => y - x);\n"
    "[s, b.length, c[0], a.reduce((acc, x) => acc + x, 0), [...a, ...b].length].join()";

// Callbacks whose bound values count bytes: text elements, a text receiver, a text accumulator,
// comparators over texts, Map entries of texts and BigInts, beside callbacks over numbers and
// records.
constexpr const char* kCountedCallbacks =
    "const words = [];\n"
    "for (let i = 0; i < 30; i++) words.push('w' + i + (i % 3 === 0 ? 'xyz' : ''));\n"
    "const tagged = words.map(function (w, i) { return this + w + i; }, 'tag-');\n"
    "const long = words.filter((w) => w.length > 3);\n"
    "const joined = words.reduce((acc, w) => acc + w.length + w, '');\n"
    "const sorted = words.slice().sort((x, y) => (x < y ? -1 : x > y ? 1 : 0));\n"
    "const m = new Map(); words.forEach((w) => m.set(w, w + w));\n"
    "let t = 0; m.forEach((v, k) => { t += v.length + k.length; });\n"
    "const big = [1n, 2n, 3n].map((b) => b * 100000000000000000000n);\n"
    "const recs = words.map((w, i) => ({ w, i })).filter((r) => r.i % 2 === 0);\n"
    "[tagged[4], long.length, joined.length, sorted[0], t, big[2], recs.length].join()";

// Blocks left by a throw to an outer handler, by continue and by break, with slots read after
// each.
constexpr const char* kBlocksLeftEarly =
    "let s = 0;\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  let x = i;\n"
    "  try {\n"
    "    { let y = x * 2; { let z = y + 1; if (z % 5 === 0) throw z; s = s + z; } }\n"
    "  } catch (e) { let w = e + x; s = s - w; }\n"
    "  { let q = s % 3; if (q === 1) continue; { let r = q + x; if (r > 50) break; s = s + r; } "
    "}\n"
    "}\n"
    "s";

// Closures over string bindings, most dropped and every seventh kept, so that a collection frees
// environments and cells holding texts across many chunks of the environment table, live ones
// between them, and reuses the freed slots in free-list order.
constexpr const char* kSweptAcrossChunks =
    "const keep = []; let total = 0;\n"
    "for (let i = 0; i < 400; i++) {\n"
    "  let s = 'v' + i; const f = () => s.length + i;\n"
    "  if (i % 7 === 0) keep.push(f);\n"
    "  total = total + f();\n"
    "}\n"
    "total + ':' + keep.length + ':' + keep[3]() + ':' + keep[57]()";

// Numbers appended to strings across the digit counts that concatenation writes by hand (up to
// four digits) and past them, negative and fractional ones, and index reads of the result.
constexpr const char* kNumberTexts =
    "let s = ''; let c = 0;\n"
    "for (let i = -30; i < 12000; i = i + 37) { s = s + i + ','; if (s.length > 600) s = ''; }\n"
    "const nums = [0, -0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 1.5, -3, 2e21];\n"
    "let t = 'x'; for (let k = 0; k < nums.length; k++) t = t + nums[k] + '|';\n"
    "for (let i = 0; i < s.length; i++) { if (s[i] === ',') c = c + 1; }\n"
    "s.length + ':' + c + ':' + t + ':' + s[2] + t[1]";

// Fractional numbers as texts (concatenation, String, toFixed at several places, JSON) on both
// sides of the short decimal forms (ties, tiny, long and negative values), and error objects
// made with string, number and no messages, with and without options, thrown and caught.
constexpr const char* kShortNumbersAndErrors =
    "const xs = [0.5, -1.25, 12.34, 66.75, 0.07, 1e-6, 0.000125, 123456.789, 0.1 + 0.2, 1 / 3,\n"
    "  1e-7, 2.5, 0.125, 1.005, -0.0001];\n"
    "let s = ''; let fixed = ''; let errs = 0;\n"
    "for (let i = 0; i < xs.length; i++) {\n"
    "  const x = xs[i];\n"
    "  s = s + x + ',' + String(x * 3) + ';';\n"
    "  fixed = fixed + x.toFixed(2) + '/' + x.toFixed(0) + '/' + (x * 1000).toFixed(3) + ' ';\n"
    "  try { if (i % 2 === 0) throw new Error('bad ' + x); throw new RangeError(x, { cause: i "
    "}); }\n"
    "  catch (e) { errs = errs + e.message.length + (e.cause === undefined ? 0 : e.cause); }\n"
    "}\n"
    "const e2 = new TypeError(); const e3 = Error(undefined, {});\n"
    "s + '|' + fixed + '|' + JSON.stringify(xs) + '|' + errs + ':' + e2.message.length + ':' + "
    "('cause' in e3)";

// Destructuring whose names are eight bytes and longer, read through hidden pattern bindings,
// and member and method reads of plain objects, arrays and maps.
constexpr const char* kLongNamesAndMembers =
    "function f({ abcdefgh, abcdefghi = 2, abcdefghij_k, ...rest }, [p1, p2 = 5, ...more]) {\n"
    "  return abcdefgh + abcdefghi + (abcdefghij_k || 0) + rest.zz + p1 + p2 + more.length;\n"
    "}\n"
    "const m = new Map(); let t = 0;\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  const o = { abcdefgh: i, abcdefghij_k: 1, zz: 3, abcd: 4 };\n"
    "  t = t + f(o, [i, undefined, 7, 8]) + o.abcd + (o.nope === undefined ? 1 : 0);\n"
    "  m.set(i, o); t = t + m.size + m.get(i).zz;\n"
    "}\n"
    "t";

// Parameters declared again by the callee's opening instructions and then read, written and
// captured: with more parameters than arguments, more than an environment keeps inside itself,
// string arguments that own counted bytes, and closures that read the cells after their call
// returned and collections ran.
constexpr const char* kRedeclaredParameters =
    "function wide(a, b, c, d, e, f, g, h, i, j) {\n"
    "  a = a + 1; return (j === undefined ? 1 : j) + a + b + (c || '') + d + e + f + g + h + i; }\n"
    "function keep(s, n) { return () => { n = n + s.length; return n; }; }\n"
    "let t = ''; const kept = [];\n"
    "for (let k = 0; k < 120; k++) {\n"
    "  t = wide(k, 'x' + k, undefined, 1, 2, 3, 4, 5, 6).length + ':' + wide(1, 2);\n"
    "  kept[k % 40] = keep('ab' + k, k);\n"
    "}\n"
    "t + ':' + kept.reduce((s, f) => s + f() + f(), 0)";

// Arrow closures made in loops: named and unnamed ones, a name past the short-string size,
// receivers captured from a method call and from the script, most dropped and some kept, so
// that the limits stop at a closure's creation and collections free closures among live ones.
constexpr const char* kArrowsMade =
    "const o = { k: 3, make(n) { const namedArrow = (x) => x + this.k + n; return namedArrow; } "
    "};\n"
    "const kept = []; let total = 0;\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  const f = o.make(i);\n"
    "  const anArrowWithAVeryLongName = (y) => y * 2 + (this === undefined ? 0 : 1);\n"
    "  total = total + f(1) + anArrowWithAVeryLongName(i) + ((z) => z)(i);\n"
    "  if (i % 40 === 0) kept.push(f, anArrowWithAVeryLongName);\n"
    "}\n"
    "total + ':' + kept.length + ':' + kept[3](0) + ':' + kept[4].name + kept[5].name";

// Arrows made nine blocks below their method's call, past the levels a frame's chain keeps, and
// arrows made in arrows and at the top of the script: each captures the receiver a search by
// name finds, the method's own for every caller, and the closures are named as they are bound.
constexpr const char* kReceiversFarUp =
    "const top = () => typeof this;\n"
    "const o = { tag: 'o', m(n) {\n"
    "  let r = '';\n"
    "  { let a = 1; { let b = 2; { let c = 3; { let d = 4; { let e = 5; { let f = 6;\n"
    "  { let g = 7; { let h = 8; { let k = 9;\n"
    "    const deep = () => () => this.tag + a + k + n;\n"
    "    r = deep()() + deep.name + b + c + d + e + f + g + h;\n"
    "  } } } } } } } } }\n"
    "  const near = () => this.tag;\n"
    "  return r + near() + near.name; } };\n"
    "let t = '';\n"
    "for (let i = 0; i < 30; i++) { const p = { tag: 'p' + i, m: o.m }; t = p.m(i) + o.m(i); }\n"
    "t + ':' + top() + top.name";

// Objects that live through several collections and then die, and new ones taking their slots:
// a collection must find them dead although earlier collections marked them in the same slots.
constexpr const char* kSurvivorsThenGarbage =
    "let held = []; let s = 0;\n"
    "for (let i = 0; i < 40; i++) held.push({ v: i });\n"
    "for (let round = 0; round < 30; round++) {\n"
    "  for (let j = 0; j < 40; j++) { const t = { w: j }; s = s + t.w; }\n"
    "  if (round === 10) held = [];\n"
    "  if (round === 20) for (let i = 0; i < 40; i++) held.push({ v: i + round });\n"
    "}\n"
    "s + ':' + held.length + ':' + held[39].v";

// Reads through blocks nested in a loop at depths past the ones a call seeds, after calls that
// collect (the caller's chain is taken up again on return), after throws caught in the frame and
// through an arrow reading a block's bindings: the frame's chain is kept across each of them.
constexpr const char* kChainsKeptAcrossSteps =
    "let total = 0;\n"
    "const base = 3;\n"
    "function churn(n) { const a = []; for (let j = 0; j < n; j++) a.push([j]); return a.length; "
    "}\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const outer = i * 2;\n"
    "  {\n"
    "    let inner = outer + base;\n"
    "    {\n"
    "      const f = () => inner + outer + total;\n"
    "      total = total + churn(i % 5) + inner;\n"
    "      try { if (i % 7 === 0) throw i; total = total + f(); } catch (e) { total = total - e + "
    "base; }\n"
    "      total = total + outer + base;\n"
    "    }\n"
    "  }\n"
    "}\n"
    "total";

// Throws, breaks, continues and finally completions out of nested blocks, caught in the loop that
// holds them and in a called function: the running environment after each is one the loop's
// chain held further up, or (where a general step started the chain inside a block) one it
// never held, and the bindings are read right after.
constexpr const char* kThrowsOutOfBlocks =
    "let log = 0;\n"
    "const shared = 7;\n"
    "function thrower(n) { { let t = n + shared; { const u = t * 2; if (n % 2) throw u; "
    "return u; } } }\n"
    "for (let i = 0; i < 24; i++) {\n"
    "  const outer = i * 3;\n"
    "  try { let a = i + 1; { let b = a * 2; { const c = b + outer; if (i % 3 === 0) throw c;\n"
    "    log = log + c; } log = log + b; } } catch (e) { log = log + e + outer + shared; }\n"
    "  for (let j = 0; j < 4; j++) {\n"
    "    const jj = j + i;\n"
    "    try { { let d = jj * 2; if (j === 2) continue; if (j === 3) break; log = log + d; } }\n"
    "    finally { log = log + jj + outer; }\n"
    "  }\n"
    "  try { log = log + thrower(i); } catch (e) { const caught = e + i; log = log + caught; }\n"
    "}\n"
    "log";

// Records grown by static writes: new names added one by one (past the size where a property
// map keeps an index), texts replaced by longer and shorter ones, records pushed and appended
// by index to arrays that are dropped now and then.
constexpr const char* kGrownRecords =
    "let kept = [];\n"
    "let total = 0;\n"
    "for (let i = 0; i < 90; i++) {\n"
    "  const r = {};\n"
    "  r.id = i; r.name = 'n' + i; r.qty = i % 5;\n"
    "  if (i % 2) { r.extra = { at: i }; r.name = r.name + '-with-a-longer-suffix'; }\n"
    "  else { r.name = 'x'; }\n"
    "  r.a = 1; r.b = 2; r.c = 3; r.d = 4; r.e = 5; r.f = r.a + r.e; r.g = r.name;\n"
    "  r.qty = r.qty + 1; r.g = i;\n"
    "  kept.push(r); kept[kept.length] = { of: r, tag: 'k' + i };\n"
    "  total = total + r.qty + r.f + r.name.length + kept.length;\n"
    "  if (i % 30 === 29) kept = [];\n"
    "}\n"
    "total + ':' + kept.length";

// Method reads at one call site of a Promise, RegExp objects (one with an own member), a plain
// object and a string, and method reads of a RegExp object and a Promise at their own sites.
constexpr const char* kKindMethodReads =
    "const re = /a(b)/g;\n"
    "re.then = (f) => f(7);\n"
    "const out = [];\n"
    "let n = 0;\n"
    "const p = Promise.resolve(2);\n"
    "const things = [p, re, { then: (f) => f(3) }, 'str', /x/, p];\n"
    "for (let i = 0; i < 18; i++) {\n"
    "  const t = things[i % things.length];\n"
    "  try { t.then((v) => { n = n + v; }); out.push('ok'); } catch (e) { out.push(e.message); }\n"
    "  p.then((v) => { n = n + v; });\n"
    "  if (re.test('xab')) n = n + re.lastIndex;\n"
    "  const m = re.exec('abab');\n"
    "  n = n + (m === null ? 0 : m.length);\n"
    "  try { n = n + re.exec.length + t.exec('ab').length; } catch (e) { out.push(e.message); }\n"
    "}\n"
    "n + ':' + out.join('|')";

// Static methods of builtin functions read at their sites and at one site for several owners,
// until a builtin function is given an own property.
constexpr const char* kBuiltinMethodReads =
    "const out = [];\n"
    "const owners = [Object, Array, Number, String, Promise];\n"
    "let n = 0;\n"
    "for (let i = 0; i < 15; i++) {\n"
    "  const o = { a: i, b: 2 };\n"
    "  n = n + Object.keys(o).length + (Array.isArray(o) ? 1 : 0);\n"
    "  n = n + (Number.isInteger(i / 2) ? 1 : 0);\n"
    "  out.push(String.raw === undefined ? 'u' : 'r');\n"
    "  const f = owners[i % owners.length];\n"
    "  try { out.push(String(f.isArray([]))); } catch (e) { out.push(e.message); }\n"
    "  n = n + Math.max.call(null, i, 3) + Object.keys.call(null, o).length;\n"
    "  if (i === 9) Object.extra = (x) => x * 2;\n"
    "  if (i > 9) n = n + Object.extra(i);\n"
    "}\n"
    "n + ':' + out.join('|')";

// Builtin globals read by name in a loop and in a function, builtins called by name (one that
// throws, one refusing its receiver), a global added and then changed through globalThis, and
// Math replaced by a plain object while its sites have been read.
constexpr const char* kGlobalReads =
    "const out = [];\n"
    "let n = 0;\n"
    "const half = (x) => Math.floor(x / 2) + Number.MAX_SAFE_INTEGER * 0;\n"
    "for (let i = 0; i < 14; i++) {\n"
    "  n = n + Math.max(i, 3) + half(i) + (Number.isInteger(i / 3) ? 1 : 0);\n"
    "  n = n + (Array.isArray(out) ? 1 : 0) + (Boolean(i % 2) ? 1 : 0) + Object.keys(out).length;\n"
    "  out.push(JSON.stringify(i === Infinity ? NaN : i));\n"
    "  try { n = n + Math.abs(i === 5 ? 7n : -i); } catch (e) { out.push(e.message); }\n"
    "  try { n = n + Object.keys(i === 6 ? null : {}).length; } catch (e) { out.push(e.message); "
    "}\n"
    "  try { n = n + later; } catch (e) { out.push(e.message); }\n"
    "  if (i === 4) globalThis.later = 10;\n"
    "  if (i === 8) globalThis.Math = { max: (a, b) => a * b, floor: (x) => -x, abs: (x) => 0 };\n"
    "  if (i === 10) globalThis.later = 'text';\n"
    "}\n"
    "n + ':' + out.join('|')";

// Dictionaries written by text keys: counts of new and seen keys, texts of changing sizes, a
// closure (which takes the key as its name), an index-like key and a RegExp receiver.
constexpr const char* kTextKeyWrites =
    "const re = /q/;\n"
    "const dicts = [];\n"
    "let total = 0;\n"
    "for (let r = 0; r < 40; r++) {\n"
    "  const counts = {};\n"
    "  const words = ['ab', 'cd', 'ab', 'e' + (r % 3), '7', 'cd', 'ab', 'k' + r];\n"
    "  for (let i = 0; i < words.length; i++) {\n"
    "    const w = words[i];\n"
    "    counts[w] = (counts[w] || 0) + 1;\n"
    "    counts['t' + (i % 9)] = w + (r % 2 ? 'longer text' : '');\n"
    "  }\n"
    "  counts[r % 4 === 0 ? 'f' : 'g'] = () => r;\n"
    "  re[r % 2 ? 'lastIndex' : 'own'] = r;\n"
    "  dicts[r % 5] = counts;\n"
    "  total = total + (dicts[r % 5] = counts)['ab'] + re.lastIndex;\n"
    "  for (const k in counts) total = total + k.length;\n"
    "}\n"
    "total + ':' + Object.keys(dicts[2]).join() + ':' + (dicts[0]"
    ".f || dicts[0].g).name + ':' + String(re.own)";

// Object spreads: plain, shaped and nested sources, texts of changing sizes over existing
// names, nullish and empty sources, a function value, an index-like name and an array source.
constexpr const char* kObjectSpreads =
    "function u_name() { return kept[2][1].f.name; }\n"
    "const parsed = JSON.parse('{\"a\":1,\"b\":\"two\",\"c\":[3]}');\n"
    "const base = { a: 0, b: 'x', d: null };\n"
    "const withFn = { f: () => 1, g: 2 };\n"
    "const indexed = { 1: 'one', z: 26 };\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  const t = { ...base, ...parsed, b: 'b' + i, ...(i % 3 ? null : undefined), ...{ b: "
    "'long text ' + i } };\n"
    "  const u = { ...t, ...withFn };\n"
    "  const v = { ...indexed, ...[i, i + 1] };\n"
    "  const w = { ...(i % 2 ? base : parsed), extra: i, ...{} };\n"
    "  const x = { ...{ ...{ deep: i } } };\n"
    "  kept[i % 7] = [t, u, v, w, x];\n"
    "  total = total + t.b.length + u.f() + v[1] + Object.keys(w).length + x.deep + "
    "Object.keys(v).length;\n"
    "}\n"
    "try { const bad = { ...new Map() }; } catch (e) { total = total + e.message.length; }\n"
    "total + ':' + Object.keys(kept[3][1]).join() + ':' + u_name()";

// Spreads of a record of forty names (past the map's index) into small and large targets
// that hold some of them, with texts of other sizes.
constexpr const char* kLargeSpreads =
    "const big = {};\n"
    "for (let i = 0; i < 40; i++) big['k' + 'abcdefghij'[i % 10] + i] = i % 3 ? 'v' + i : i;\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let r = 0; r < 30; r++) {\n"
    "  const small = { ka0: 'changed text ' + r, extra: r };\n"
    "  const a = { ...small, ...big };\n"
    "  const b = { ...big, ...small, ...a };\n"
    "  kept[r % 4] = b;\n"
    "  total = total + Object.keys(a).length + Object.keys(b).length + String(b.ka0).length "
    "+ String(a.kb1).length;\n"
    "}\n"
    "total";

// Parameters with defaults, patterns and rests; declarations in function bodies and blocks;
// destructuring declarations with defaults and rests; optional reads; the errors of patterns
// over missing values; closures passed as arguments and kept.
constexpr const char* kParameterShapes =
    "function withDefault(a, b = a + 1, c = 'k' + a) { return a + b + c.length; }\n"
    "const pick = ({ x, y = 2, z: { w = 'w' } = {} }) => x + y + w.length;\n"
    "const pair = ([p, q = 5, ...more]) => p + q + more.length;\n"
    "const gather = (first, ...rest) => first + rest.length;\n"
    "function body(n, g) {\n"
    "  const a = n * 2; let b = 'v' + n; const f = () => a; let c; c = b.length;\n"
    "  return a + c + f() + g();\n"
    "}\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  total += withDefault(i) + withDefault(i, 1) + withDefault(i, undefined, 'xyz');\n"
    "  total += pick({ x: i }) + pick({ x: 1, y: i, z: { w: 'long text ' + i } });\n"
    "  total += pair([i]) + pair([1, 2, 3, 4, i]);\n"
    "  total += gather(i) + gather(i, 'a', 'b', () => 1);\n"
    "  total += body(i, () => i);\n"
    "  { const { a, b = 3, ...others } = { a: i, c: 'c' + i, d: i };\n"
    "    total += a + b + Object.keys(others).length; }\n"
    "  { const [x, , y = 9, ...tail] = [i, 0, undefined, i, 'e']; let s = 'q' + x;\n"
    "    total += x + y + tail.length + s.length; }\n"
    "  const o = i % 3 ? { p: { q: i } } : null;\n"
    "  total += o?.p?.q ?? -1;\n"
    "  if (i % 9 === 0) kept.push((a = 1) => a, function named(...r) { return r; });\n"
    "}\n"
    "function missing({ m }) { return m; }\n"
    "try { missing(); } catch (e) { kept.push(e.message); }\n"
    "try { const [z] = undefined; } catch (e) { kept.push(e.message); }\n"
    "try { const { z } = null; } catch (e) { kept.push(e.message); }\n"
    "try { (([u]) => u)(5); } catch (e) { kept.push(e.message); }\n"
    "total + ':' + kept.length + ':' + kept.slice(14).join('|') + ':' + kept[0].name +\n"
    "  kept[1].name + kept[0]() + kept[1](1, 2).length";

// Array spreads of arrays (holes, texts, empty, nested, the target's own elements), of strings,
// Sets and Map keys, into literals, calls, pushes and Math.max; spreads of values that are not
// iterable; rest parameters taking none, one and many arguments, texts and closures among them.
constexpr const char* kArraySpreads =
    "const words = ['a', 'bb', 'long text ' + 'here'];\n"
    "const holes = [1, , 3];\n"
    "const set = new Set([4, 'five', 6]);\n"
    "const map = new Map([['k1', 1], ['k2', 2]]);\n"
    "function sum3(a, b, c) { return a + b + c; }\n"
    "function gather(first, ...rest) { return first + rest.length; }\n"
    "const all = (...xs) => xs;\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const a = [...words, i, ...holes];\n"
    "  const b = [...[], ...a, ...'xy', ...set, ...map.keys()];\n"
    "  const c = [i, ...b.slice(0, 2), 'w' + i];\n"
    "  c.push(...words, ...c);\n"
    "  const d = all(...a, () => i, 'text ' + i);\n"
    "  kept[i % 5] = [a, b, c, d, all()];\n"
    "  total += a.length + b.length + c.length + d.length + sum3(...[i, 2, 3]) +\n"
    "    Math.max(...[i, 7, 3]) + gather(...holes) + gather(i) + all(i, i).length +\n"
    "    String(a[4]).length + d[d.length - 2]();\n"
    "}\n"
    "try { const bad = [...5]; } catch (e) { kept.push(e.message); }\n"
    "try { sum3(...null); } catch (e) { kept.push(e.message); }\n"
    "total + ':' + kept[2][1].join() + ':' + kept[4][3].length + ':' + kept.slice(5).join('|')";

// Destructuring: for-of heads of array and nested object patterns, swaps of bindings and of
// array elements, holes and defaults, texts and closures bound, and a property that is missing.
constexpr const char* kDestructuring =
    "const pairs = [];\n"
    "for (let i = 0; i < 20; i++) pairs.push([i, 'v' + i, { x: i, y: 'w' + i }]);\n"
    "let p = 1, q = 2, total = 0, text = '';\n"
    "const h = [5, 6, 7];\n"
    "const kept = [];\n"
    "for (const [k, v, { x, y }] of pairs) {\n"
    "  [p, q] = [q, p + k];\n"
    "  [h[0], h[2]] = [h[2], h[0]];\n"
    "  const [a, , c = 9] = [k, v];\n"
    "  const { x: ox, y: oy, missing } = { x, y };\n"
    "  total += p + q + a + c + ox + h[0] + (missing === undefined);\n"
    "  text = text + v + oy;\n"
    "  if (k % 7 === 0) kept.push([v, y], () => k);\n"
    "}\n"
    "const [f1, f2] = [function () { return 1; }, () => 2];\n"
    "total + ':' + text.length + ':' + kept.length + ':' + f1.name + f2.name";

// Functions whose bodies open with declarations after their parameters': let and const names,
// a nested function, a name read before its declaration runs, a const written again, more names
// than a call's environment keeps inline, text and missing arguments, arrow and callback
// functions, closures kept over the declared names. A pass of the loop is 386 instructions; the
// budgets of the rows below stop inside the opening steps of calls in its third pass.
constexpr const char* kLeadingDeclarations =
    "function sum3(a, b) { const x = a * 2; let y = b + 1; const z = x + y; return z; }\n"
    "function early(n) { let t; const k = n; function inner() { return k + 1; } t = inner();\n"
    "  return t; }\n"
    "function tdz(n) { if (n % 7 === 0) { try { return before; } catch (e) {\n"
    "  return e.message.length; } } let before = n; return before; }\n"
    "function words(s) { const head = s + '!'; let tail = head.length; return tail; }\n"
    "function many(a) { let p = a, q = 1, r = 2, s = 3, t = 4, u = 5, v = 6, w = 7;\n"
    "  return p + q + r + s + t + u + v + w; }\n"
    "function noargs() { const one = 1; let two = 2; return one + two; }\n"
    "function fixedConst(n) { const c = n; try { c = 1; } catch (e) {\n"
    "  return e.message.length + c; } return -1; }\n"
    "const arrow = (m) => { const sq = m * m; return () => sq; };\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  total += sum3(i, 2) + early(i) + tdz(i) + words('w' + i) + many(i) + noargs() +\n"
    "    fixedConst(i);\n"
    "  total += String(sum3('s', i)).length + (sum3(i) || 0);\n"
    "  const f = arrow(i);\n"
    "  total += f();\n"
    "  if (i % 8 === 0) kept.push(f);\n"
    "  total += [1, 2, 3].map((v) => { const d = v * i; let e = d + 1; return e; })\n"
    "    .reduce((a, b) => { const c = a + b; return c; }, 0);\n"
    "}\n"
    "total + ':' + kept.length + ':' + kept[3]() + ':' + kept[4].name";
// Sorts without a comparator over texts, numbers and values whose texts are made (arrays,
// objects, undefined, holes), key lists sorted, sorts with comparators, fills of holes and
// values over whole and partial ranges, and replacements by callbacks.
constexpr const char* kSortsAndFills =
    "const words = ['pear', 'Apple', 'fig', 'apple', '\u00e9clair', 'banana', 'fig', 'z', '', 'Zoo'];\n"
    "const mixed = [10, 9, 1, undefined, 'b', null, true, [2, 1], { a: 1 }, -0, 1e21, 'a', , 3.5];\n"
    "let keys = '';\n"
    "for (let i = 0; i < 40; i++) keys = Object.keys({ r: i, k: 1, a: 2, m: 3 }).sort().join('');\n"
    "const nums = []; for (let i = 0; i < 60; i++) nums.push((i * 37) % 23);\n"
    "const byText = nums.slice().sort(); const byValue = nums.slice().sort((a, b) => a - b);\n"
    "const objs = nums.map((n, i) => ({ n, i })).sort((a, b) => b.n - a.n || a.i - b.i);\n"
    "let filled = 0;\n"
    "for (let i = 0; i < 30; i++) {\n"
    "  const row = new Array(20 + i); row.fill(i % 3 ? 0 : 'x', i % 5, 15);\n"
    "  row.fill([i], -3); filled += row.length + (row[16] === undefined ? 1 : 0);\n"
    "}\n"
    "const some = [1, 2, 3, 4, 5].fill({ n: 1 }, 1, -1);\n"
    "let s = '';\n"
    "for (let i = 0; i < 20; i++) s = s + 'ab{{k}}c{{v}}'.replace(/\\{\\{(\\w+)\\}\\}/g, (m, k) => k + i);\n"
    "words.sort().join('|') + ':' + mixed.sort().length + ':' + String(mixed.slice(0, 12)) + ':' +\n"
    "  keys + ':' + byText.join('') + ':' + byValue[30] + objs[7].i + ':' + filled + ':' +\n"
    "  some[1].n + some[4] + ':' + s.length + s.slice(0, 12)";

// Builtin calls in a loop: methods read from numbers and booleans (one that is missing), string
// and static methods of primitives and of records, calls that throw and are caught, a text
// search whose charge runs past a budget, a replacement made by a function, and records made
// by builtins while their arguments are only on the stack.
constexpr const char* kBuiltinCalls =
    "const out = [];\n"
    "let n = 0;\n"
    "const long = 'ab'.repeat(3000);\n"
    "const list = [3, 1, 2];\n"
    "for (let i = 0; i < 12; i++) {\n"
    "  const x = i / 4;\n"
    "  out.push(x.toFixed(2) + (i % 2 === 0).toString() + x.toString().length);\n"
    "  n = n + 'abc'.indexOf('c') + Object.keys({ a: i, b: 2 }).length + parseInt('1' + i, 10);\n"
    "  n = n + Math.max('4', i) + list.slice(1).length + list.join('-').length;\n"
    "  out.push(JSON.stringify({ k: [i, 'v' + i] }) + String(list));\n"
    "  try { out.push('x'.repeat(i - 6).length); } catch (e) { out.push(e.message); }\n"
    "  try { n = n + x.missing(); } catch (e) { out.push(e.message); }\n"
    "  try { n = n + Object.keys(i === 7 ? null : list).length; } catch (e) { out.push(e.name); }\n"
    "  n = n + long.indexOf('ba' + 'x'.repeat(i % 3));\n"
    "  out.push('q-w'.replace('-', (m) => m + i));\n"
    "}\n"
    "n + ':' + out.join('|')";

// Awaits of plain values, of promises settled already and of calls that suspend, resolved with
// numbers and objects, thrown through, awaited from a then handler and under a native callback
// run, beside reactions queued before the root call: the job order and every count they give.
constexpr const char* kAsyncResumptions =
    "async function twice(x) { return x * 2; }\n"
    "async function later(x) { await null; return x + 1; }\n"
    "async function record(x) { await null; return { x }; }\n"
    "async function failing(x) { await null; throw new Error('f' + x); }\n"
    "let log = '';\n"
    "async function main() {\n"
    "  let s = 0;\n"
    "  for (let i = 0; i < 12; i++) {\n"
    "    s += await i;\n"
    "    s += await twice(i);\n"
    "    s += await later(i);\n"
    "    s += (await record(i)).x;\n"
    "    s += await Promise.resolve(i).then((v) => v * 3);\n"
    "    try { await failing(i); } catch (e) { s += e.message.length; }\n"
    "    if (i % 4 === 0) log += 'm' + i;\n"
    "  }\n"
    "  const inner = [1, 2, 3].map(async (v) => (await later(v)) + (await v));\n"
    "  for (const v of await Promise.all(inner)) s += v;\n"
    "  for (const v of await Promise.all(await viaBound)) s += v;\n"
    "  return s + ':' + log;\n"
    "}\n"
    "Promise.resolve(0).then((v) => { log += 'a'; return v + 1; }).then(() => { log += 'b'; });\n"
    "later(5).then(() => { log += 'c'; });\n"
    "const viaBound =\n"
    "  Promise.resolve(0).then([7, 8].map.bind([7, 8], async (v) => (await later(v)) + 1));\n"
    "main()";

// Texts past the copy charge: long literals on either side of `+` (a fresh string per
// evaluation) and one literal's value copied whole again and again, numbers before long texts,
// template literals of several parts, a literal returned by a call and then appended to, and a
// long text built by appends past the short buffers.
constexpr const char* kLongTextCopies =
    "const L = 'a literal of thirty-two bytes, no less';\n"
    "let big = ''; for (let i = 0; i < 60; i++) big = big + 'abcdefghij';\n"
    "let keep = '';\n"
    "function lit(i) { const t = 'a returned literal text'; keep = t + big; return t; }\n"
    "let out = 0;\n"
    "for (let i = 0; i < 6; i++) {\n"
    "  const a = 'a left literal past sixteen ' + big;\n"
    "  const b = L + big;\n"
    "  const c = i + big;\n"
    "  const d = i + 'a right literal past sixteen';\n"
    "  const e = big + 'a tail literal past sixteen';\n"
    "  const f = `${i}:${big}:${L}:${i * 2}`;\n"
    "  const r = lit(i) + 'x';\n"
    "  const q = r + big + r;\n"
    "  out = out + a.length + b.length + c.length + d.length + e.length + f.length + q.length;\n"
    "}\n"
    "let g = '';\n"
    "for (let i = 0; i < 40; i++) g = g + 'x' + big.slice(0, 20) + i;\n"
    "const h = 'ab'.repeat(300) + big;\n"
    "out + ':' + g.length + ':' + h.length + g.slice(-8) + keep.length";
// A text of one-, two- and four-byte characters past a thousand bytes, read by index forwards
// and backwards and searched, cut, split, mapped and padded.
constexpr const char* kWideTexts =
    "let t = '';\n"
    "for (let i = 0; i < 900; i++) t = t + (i % 5 === 0 ? '\u00e9' : i % 7 === 0 ? "
    "'\U0001F600' : 'abcdefg'[i % 7]);\n"
    "let h = 0;\n"
    "for (let i = 0; i < t.length; i += 3) { if (t[i] === '\u00e9') h++; "
    "if (t.charAt(i) === '\U0001F600') h += 2; }\n"
    "for (let i = t.length - 1; i >= 0; i -= 5) { if (t.at(i) === 'a') h += 3; }\n"
    "const parts = [t.length, h, t.slice(10, 20), t.indexOf('\U0001F600'), "
    "t.lastIndexOf('\u00e9'),\n"
    "  t.substring(895, 900), t.split('\U0001F600').length, t.includes('\u00e9\U0001F600'),\n"
    "  t.toUpperCase().slice(0, 12), t.padStart(905, '\U0001F600').slice(0, 6), t.trim().length,\n"
    "  t.startsWith('\u00e9b'), t.slice(-3) < t.slice(-4), t === t.slice(0)];\n"
    "parts.join('|')";
// Strings as Map keys and property names, compared and equal, ASCII and not.
constexpr const char* kStringKeys =
    "const m = new Map(); const o = {};\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  const k = 'key' + (i % 37);\n"
    "  m.set(k, (m.get(k) || 0) + i); o[k] = (o[k] || 0) + 1; o['\u00e9' + (i % 5)] = i;\n"
    "}\n"
    "let c = 0; const ks = [...m.keys()];\n"
    "for (let i = 1; i < ks.length; i++) { if (ks[i] < ks[i - 1]) c++; "
    "if (ks[i] === 'key3') c += 10; }\n"
    "c + ':' + m.size + ':' + Object.keys(o).join(',').length + ':' + JSON.stringify(o).length";

// JSON texts parsed into records: objects of more than eight members in an order other than
// their names', duplicate names, arrays of objects with one key list (shared shape) and mixed
// arrays, escapes, nesting and an object of twenty members; the budgets of the rows below stop
// in the reading and in the conversion of the first text, and in the later texts.
constexpr const char* kJsonParseTrees =
    "const recs = [];\n"
    "for (let i = 0; i < 12; i++) recs.push({ zeta: i, alpha: 'a' + i, mid: [i, { q: i % 2 ? "
    "null : true }], beta: i % 3 ? 'x\\n\"y\"' : -i / 4, k1: 1, k2: 2, k3: [], k4: {}, k5: i "
    "});\n"
    "const text = JSON.stringify({ list: recs, odd: [1, 'two', [[]], {}], e: 1e21 });\n"
    "const parsed = JSON.parse(text);\n"
    "const extra = JSON.parse(' "
    "{\"b\":1,\"a\":[true,false,null],\"b\":\"\\\\u00e9\\\\n\",\"c\":{\"y\":1,\"x\":2},"
    "\"d\":[{\"y\":1,\"x\":2},{\"x\":3,\"y\":4},{\"x\":5},7]} "
    "');\n"
    "const parts = [];\n"
    "for (let i = 0; i < 20; i++) parts.push('\"k' + ((19 - i) % 13) + '\":' + i);\n"
    "const wide = JSON.parse('{' + parts.join(',') + '}');\n"
    "let s = '';\n"
    "for (const r of parsed.list) s += Object.keys(r).join('') + r.zeta + r.beta + "
    "r.mid[1].q + ';';\n"
    "s.length + ':' + s.slice(0, 60) + ':' + Object.keys(extra).join() + "
    "JSON.stringify(extra) + parsed.odd.length + parsed.e + JSON.stringify(wide)";

// A JSON text of records whose names and strings are mostly plain (no escape), some with spaces
// before the colon and some with escapes, about 3 KB long: the budgets of the rows below stop the
// reading at several of its settlements and in the conversion after it.
constexpr const char* kJsonPlainStrings =
    "const rows = [];\n"
    "for (let i = 0; i < 40; i++) rows.push('{\"name\":\"n' + i + '\", \"note\" : \"' + "
    "'x'.repeat(i * 7 % 50) + '\",\"tag\":\"\\\\u0041' + i + '\",\"k\\\\\"q\":' + i + '}');\n"
    "const t = '[' + rows.join(',') + ']';\n"
    "const v = JSON.parse(t);\n"
    "v.length + ':' + v[39].note.length + v[5].tag + Object.keys(v[0]).join() + v[3]['k\"q']";

// A JSON text of numbers: whole numbers of one to sixteen digits, negative ones, zeros and
// negative zeros, fractions and exponents, in an array and in an object; the budgets of the rows
// below stop the reading and the conversion.
constexpr const char* kJsonNumbers =
    "const nums = [];\n"
    "for (let i = 0; i < 60; i++) nums.push(i % 5 === 0 ? '-' + i * 37 : i % 7 === 0 ? '0' : "
    "i % 11 === 0 ? '-0' : String(10 ** (i % 17) + i));\n"
    "const t = '[' + nums.join(',') + "
    "',1.5,-2.25e3,7E-2,123456789012345,1234567890123456,-999999999999999,{\"n\":42,\"m\":-0}"
    "]';\n"
    "const v = JSON.parse(t);\n"
    "let s = 0;\n"
    "for (let i = 0; i < 60; i++) s += v[i];\n"
    "s + ':' + v.length + ':' + (1 / v[11]) + ':' + v[63] + ':' + v[64] + ':' + (1 / "
    "v[66].m) + ':' + v[65]";

// The main table. Programs that are used once stand in their row; a program run under several
// limits is a constant named above, and its rows stand together. The row without limits gives the
// full result, and its neighbours stop the same program at a heap, allocation, instruction or
// depth limit or force frequent collections. Where a neighbour completes, its result, instruction
// count and counters other than the collector's equal those of the unlimited row, which is the
// quickest way to check a newly recorded figure.
const std::vector<FigureCase>& figure_cases() {
  // Built at the first call and kept, so the tests that walk the table share one copy. A row is
  // name, source, expected text and, if needed, limits, in that order, since the list is matched
  // to the fields by position. To add a row, an empty expected text is enough for a first run: the
  // failing comparison prints the measured figures as a literal. The recorded collection counts
  // pin the timing of the ordinary collector too, so moving its trigger changes rows whose results
  // stay the same.
  static const std::vector<FigureCase> cases = {
      {"arithmetic loop",
       "let s = 0; for (let i = 0; i < 2000; i++) { s = (s + i * 3) % 1000003; } s",
       "996985 | instr=42015 heap=7885 records=28 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=192177 gc_reclaimed_allocations=2002"},
      {"calls with parameters",
       "function add(a, b, c) { return a + b + (c === undefined ? 0 : c); }\n"
       "let t = 0; for (let i = 0; i < 300; i++) { t = add(t, i) + add(1, 2, 3); } t",
       "46650 | instr=19521 heap=8358 records=31 settled=8358/31 | gc_collections=3 "
       "gc_reclaimed_bytes=455577 gc_reclaimed_allocations=5102 object_allocations=1"},
      {"default, rest and destructured parameters",
       "function f(a, b = a * 2, ...rest) { return a + b + rest.length; }\n"
       "function g({x, y = 1}, [p, q]) { return x + y + p + q; }\n"
       "let t = 0; for (let i = 0; i < 100; i++) { t += f(i) + f(i, 1, 2, 3) + g({x: i}, [1, 2]); "
       "} t",
       "25450 | instr=12227 heap=8819 records=34 settled=8819/34 | gc_collections=2 "
       "gc_reclaimed_bytes=341177 gc_reclaimed_allocations=3402 static_property_reads=400 "
       "object_allocations=102 array_allocations=300"},
      {"recursion", "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } fib(15)",
       "610 | instr=30587 heap=8277 records=30 settled=8277/30 | gc_collections=4 "
       "gc_reclaimed_bytes=704361 gc_reclaimed_allocations=7892 object_allocations=1"},
      {"closures and captured loop bindings",
       "const fs = []; for (let i = 0; i < 50; i++) { fs.push(() => i * 2); }\n"
       "function counter() { let n = 0; return () => ++n; }\n"
       "const c = counter(); for (let i = 0; i < 100; i++) c();\n"
       "fs.reduce((a, f) => a + f(), 0) + c()",
       "5101 | instr=3500 heap=23555 records=139 settled=23555/139 | gc_collections=1 "
       "gc_reclaimed_bytes=54217 gc_reclaimed_allocations=605 static_property_reads=51 "
       "object_allocations=1 array_allocations=1"},
      {"block scopes and shadowing",
       "let x = 1; let y = 0; { let x = 2; { const x = 3; y = x; } y += x; } x + y",
       "6 | instr=26 heap=7966 records=29 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=354 gc_reclaimed_allocations=4"},
      {"object properties",
       "const pts = []; for (let i = 0; i < 200; i++) pts.push({x: i, y: i * 2, tag: 'p' + i});\n"
       "let s = 0; for (const p of pts) { s += p.x + p['y']; p.z = p.x; } s + pts[7].tag",
       "59700p7 | instr=8834 heap=94762 records=230 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=55008 gc_reclaimed_allocations=605 static_property_reads=601 "
       "computed_property_reads=201 object_allocations=200 array_allocations=1"},
      {"large array under collection",
       "const a = []; for (let i = 0; i < 3000; i++) a.push(i);\n"
       "const objs = []; for (let i = 0; i < 500; i++) objs.push({v: i});\n"
       "let s = 0; for (let i = 0; i < a.length; i++) s += a[i]; s + objs[499].v",
       "4498999 | instr=98046 heap=232758 records=532 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=531 gc_reclaimed_allocations=6 static_property_reads=6502 "
       "computed_property_reads=3001 object_allocations=500 array_allocations=2"},
      {"string building",
       "let s = ''; for (let i = 0; i < 2000; i++) { s += 'abcdefghijklmnopqrstuvwxyz'[i % 26]; }\n"
       "let t = 'x'; for (let i = 0; i < 50; i++) t = t + i + ',';\n"
       "s.length + ':' + s.slice(0, 30) + ':' + t.length + t.slice(-12)",
       "2000:abcdefghijklmnopqrstuvwxyzabcd:14146,47,48,49, | instr=42894 heap=10107 records=29 "
       "settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=192354 gc_reclaimed_allocations=2004 "
       "static_property_reads=4 computed_property_reads=2000"},
      {"try, catch and finally",
       "let log = []; function f(i) { try { if (i % 3 == 0) throw new Error('e' + i); return i; }\n"
       " catch (e) { log.push(e.message); return -1; } finally { log.push('f'); } }\n"
       "let s = 0; for (let i = 0; i < 30; i++) s += f(i); s + ' ' + log.length + ' ' + log[0]",
       "290 40 e0 | instr=1474 heap=9875 records=33 settled=9875/33 | gc_collections=1 "
       "gc_reclaimed_bytes=22413 gc_reclaimed_allocations=222 static_property_reads=51 "
       "computed_property_reads=1 object_allocations=11 array_allocations=1"},
      {"uncaught error with traceback",
       "function inner(o) { return o.missing.deeper; }\nfunction outer() { return inner({}); "
       "}\nouter()",
       "Runtime: TypeError: cannot read properties of nullish value [0..93]\n  at inner [0..46]\n  "
       "at outer [47..85]\n  at <script> [0..93] | instr=22 heap=9815 records=41 settled=8762/33 | "
       "static_property_reads=2 object_allocations=4"},
      {"thrown value", "function f() { throw 'plain'; }\nf()",
       "Runtime: plain [15..29]\n  at f [0..31]\n  at <script> [0..35] | instr=10 heap=8451 "
       "records=32 settled=8271/30 | object_allocations=1"},
      {"destructuring and spread",
       "const {a, b: [c, d = 4], ...rest} = {a: 1, b: [2], e: 5, f: 6};\n"
       "const arr = [...[1, 2, 3], ...'ab'];\n"
       "a + c + d + Object.keys(rest).join() + arr.join('|')",
       "7e,f1|2|3|a|b | instr=80 heap=9609 records=39 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=452 gc_reclaimed_allocations=4 static_property_reads=5 "
       "object_allocations=2 array_allocations=4"},
      {"maps and sets",
       "const m = new Map(); const s = new Set();\n"
       "for (let i = 0; i < 200; i++) { m.set('k' + (i % 50), i); s.add(i % 7); }\n"
       "let t = 0; for (let i = 0; i < 50; i++) t += m.get('k' + i); t + ' ' + s.size + ' ' + "
       "s.has(3)",
       "8725 7 true | instr=6593 heap=13991 records=32 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=19554 gc_reclaimed_allocations=204 static_property_reads=452 "
       "map_get_calls=50 map_set_calls=200 set_add_calls=200 set_has_calls=1"},
      {"array builtins",
       "const a = []; for (let i = 0; i < 300; i++) a.push((i * 7919) % 1000);\n"
       "a.sort((x, y) => x - y); a.map(x => x * 2).filter(x => x % 3 == 0).slice(0, 5).join()",
       "0,6,12,18,24 | instr=37713 heap=17589 records=29 settled=7624/25 | gc_collections=9 "
       "gc_reclaimed_bytes=1504015 gc_reclaimed_allocations=16742 static_property_reads=305 "
       "array_allocations=4 comparator_sort_invocations=1"},
      {"async functions and promises",
       "async function f(x) { await null; return x * 2; }\n"
       "async function main() { let s = 0; for (let i = 0; i < 20; i++) s += await f(i); return s; "
       "}\n"
       "let out; main().then(v => { out = v; }); Promise.all([f(1), f(2)]).then(v => out += "
       "v.length); 0",
       "0 | instr=647 heap=8830 records=34 settled=8830/34 | gc_collections=1 "
       "gc_reclaimed_bytes=18918 gc_reclaimed_allocations=154 static_property_reads=4 "
       "object_allocations=2 array_allocations=2 queued_microtasks=46 executed_microtasks=46 "
       "peak_microtask_queue_len=3 queued_resume_async_microtasks=42 "
       "executed_resume_async_microtasks=42 queued_promise_reactions=2 "
       "executed_promise_reactions=2 queued_promise_combinators=2 executed_promise_combinators=2"},
      {"iteration over collections",
       "const m = new Map([['a', 1], ['b', 2]]); let s = 0;\n"
       "for (const [k, v] of m) s += v + k.length; for (const c of 'hello') s += c.length;\n"
       "for (const i in {p: 1, q: 2}) s += i.length; const [p, q] = [...m.keys()]; s + p + q",
       "12ab | instr=214 heap=8654 records=34 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=4046 gc_reclaimed_allocations=40 static_property_reads=11 "
       "object_allocations=1 array_allocations=7"},
      {"methods and this",
       "function make(x) { return {x, get() { return this.x; }, bump() { this.x++; return this; "
       "}}; }\n"
       "const ps = []; for (let i = 0; i < 100; i++) ps.push(make(i).bump());\n"
       "ps[99].get() + ps.length",
       "200 | instr=4229 heap=148066 records=932 settled=148066/932 | gc_collections=1 "
       "gc_reclaimed_bytes=38757 gc_reclaimed_allocations=404 static_property_reads=303 "
       "computed_property_reads=1 object_allocations=301 array_allocations=1"},
      {"heap limit reached",
       "const a = []; for (let i = 0; i < 100000; i++) a.push({i, s: 'xxxxxxxx' + i}); a.length",
       "Limit: heap limit exceeded [0..87]\n  at <script> [0..87] | instr=11228 heap=199806 "
       "records=621 settled=199806/621 | gc_collections=180 static_property_reads=591 "
       "object_allocations=591 array_allocations=1",
       small_heap()},
      {"allocation budget reached",
       "const a = []; for (let i = 0; i < 1000; i++) a.push([i]); a.length",
       "Limit: allocation budget exhausted [0..66]\n  at <script> [0..66] | instr=4319 heap=53358 "
       "records=300 settled=53358/300 | gc_collections=86 static_property_reads=270 "
       "array_allocations=271",
       few_allocations()},
      {"instruction budget reached", "let i = 0; while (true) { i++; }",
       "Limit: instruction budget exhausted [0..32]\n  at <script> [0..32] | instr=5001 heap=51469 "
       "records=482 settled=7885/28 |",
       few_instructions()},
      {"call depth reached", "function down(n) { return down(n + 1); } down(0)",
       "Limit: call depth limit exceeded [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down "
       "[0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at "
       "down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n "
       " at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down "
       "[0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at "
       "down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n "
       " at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down "
       "[0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at "
       "down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at down [0..40]\n  at <script> "
       "[0..48] | instr=321 heap=22299 records=187 settled=22203/186 | object_allocations=1",
       shallow_calls()},
      {"calls through methods, arrows, call and apply",
       "const o = {k: 3, m(a, b) { return this.k + a + (b === undefined ? 10 : b); }};\n"
       "const inc = (x) => x + 1; function g(f, ...more) { return f.name.length + more.length; }\n"
       "let t = 0; for (let i = 0; i < 40; i++) { t += o.m(i, 1) + inc(i) + o.m.call({k: 1}, 2) "
       "+ o.m.apply(o, [4, 5]) + g(() => 1) + g(function named() {}, 1, 2); } t",
       "3040 | instr=5229 heap=9290 records=37 settled=9290/37 | gc_collections=1 "
       "gc_reclaimed_bytes=171577 gc_reclaimed_allocations=1682 static_property_reads=560 "
       "object_allocations=83 array_allocations=120"},
      {"heap limit reached while calls bind their parameters",
       "function grow(s, n) { const t = s + 'ab'; return n > 500 ? t.length : grow(t, n + 1); }\n"
       "grow('', 0)",
       "Limit: heap limit exceeded [0..87]\n  at grow [0..87]\n  at grow [0..87]\n  at grow "
       "[0..87]\n  at grow [0..87]\n  at grow [0..87]\n  at grow [0..87]\n  at <script> [0..99] "
       "| instr=127 heap=11979 records=71 settled=11979/71 | gc_collections=20 "
       "object_allocations=1",
       tight_heap()},
      {"allocation budget reached while calls bind their parameters",
       "function deep(a, b, c) { return a > 100 ? b : deep(a + 1, [b], c); } deep(0, 1, 2)",
       "Limit: allocation budget exhausted [0..68]\n  at deep [0..68]\n  at deep [0..68]\n  at "
       "deep [0..68]\n  at <script> [0..82] | instr=77 heap=11097 records=60 settled=10685/56 | "
       "gc_collections=9 object_allocations=1 array_allocations=3",
       tight_allocations()},
      // An arrow made inside a block of a method captures the method's receiver; string
      // arguments grow their cells; the limit fires in the method's call.
      {"receivers captured through blocks, string arguments, at the heap limit",
       "const o = { k: 2, make(p) { { let b = p; return () => this.k + b; } } };\n"
       "function plain(s, t) { return s + t; }\n"
       "let r = 0;\n"
       "for (let i = 0; i < 60; i++) { r = r + o.make(i)() + plain('ab', 'cd' + i).length; }\n"
       "r",
       "Limit: heap limit exceeded [18..69]\n  at make [18..69]\n  at <script> [0..209] | "
       "instr=36 heap=9869 records=44 settled=9869/44 | gc_collections=15 "
       "static_property_reads=1 object_allocations=3",
       heap_of(10000)},
      {"receivers captured through blocks, string arguments",
       "const o = { k: 2, make(p) { { let b = p; return () => this.k + b; } } };\n"
       "function plain(s, t) { return s + t; }\n"
       "let r = 0;\n"
       "for (let i = 0; i < 60; i++) { r = r + o.make(i)() + plain('ab', 'cd' + i).length; }\n"
       "r",
       "2240 | instr=3086 heap=9062 records=35 settled=9062/35 | gc_collections=1 "
       "gc_reclaimed_bytes=91117 gc_reclaimed_allocations=962 static_property_reads=180 "
       "object_allocations=3"},
      // Calls made from inside blocks, and returns into them: the callee's frame and the caller's
      // block environments are taken up again after every call and return.
      {"calls from and returns into blocks",
       "function twice(x) { { let y = x; return y + y; } }\n"
       "function sum(a) { let t = 0; for (let i = 0; i < 20; i++) {\n"
       "  { let k = i; t = t + twice(k); } t = t + a; } return t; }\n"
       "let r = 0; for (let j = 0; j < 10; j++) { { let q = j; r = r + sum(q); } } r",
       "4700 | instr=8247 heap=8837 records=34 settled=8837/34 | gc_collections=1 "
       "gc_reclaimed_bytes=170457 gc_reclaimed_allocations=1902 object_allocations=2"},
      // A heap limit reached inside the calls, and the smallest allocation budget that holds
      // every declaration and one less: the limit fires at the same allocation as before.
      {"declarations at the heap limit",
       "function f(a, b) { let c = a + b; { let d = c; c = d + 1; } return c; }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 30; i++) { const g = (x) => x + i; t = t + f(i, g(1)); }\n"
       "t",
       "Limit: heap limit exceeded [0..71]\n  at f [0..71]\n  at <script> [0..161] | instr=40 "
       "heap=9368 records=42 settled=9368/42 | gc_collections=18 gc_reclaimed_bytes=357 "
       "gc_reclaimed_allocations=4 object_allocations=1",
       heap_of(9400)},
      {"declarations at the allocation budget",
       "function f(a, b) { let c = a + b; { let d = c; c = d + 1; } return c; }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 30; i++) { const g = (x) => x + i; t = t + f(i, g(1)); }\n"
       "t",
       "Limit: allocation budget exhausted [0..71]\n  at f [0..71]\n  at <script> [0..161] | "
       "instr=49 heap=9578 records=44 settled=9578/44 | gc_collections=12 gc_reclaimed_bytes=357 "
       "gc_reclaimed_allocations=4 object_allocations=1",
       allocations_of(44)},
      {"declarations within the allocation budget",
       "function f(a, b) { let c = a + b; { let d = c; c = d + 1; } return c; }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 30; i++) { const g = (x) => x + i; t = t + f(i, g(1)); }\n"
       "t",
       "930 | instr=1641 heap=8352 records=31 settled=8352/31 | gc_collections=390 "
       "gc_reclaimed_bytes=44787 gc_reclaimed_allocations=482 object_allocations=1",
       allocations_of(45)},
      {"type errors",
       "const o = null; let r = []; try { o.x; } catch (e) { r.push(e.message); }\n"
       "try { undefined(); } catch (e) { r.push(e.message); }\n"
       "try { notDefined; } catch (e) { r.push(e.message); }\n"
       "try { const k = 1; k = 2; } catch (e) { r.push(e.message); } r.join(' / ')",
       "cannot read properties of nullish value / value is not callable / `notDefined` is not "
       "defined / assignment to constant variable `k` | instr=75 heap=8320 records=30 "
       "settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=2917 gc_reclaimed_allocations=21 "
       "static_property_reads=10 object_allocations=4 array_allocations=1"},
      {"plain property reads and writes at one site",
       "const objs = [{a: 1, b: 2}, {b: 3, a: 4}, {c: 5}, {a: 'long text', b: null}];\n"
       "let s = '';\n"
       "for (let r = 0; r < 3; r++) {\n"
       "  for (const o of objs) { s += o.a + ':' + o.b + ';'; o.a = r; o.b = 'v' + r; o.f = () => "
       "1; }\n"
       "}\n"
       "s + objs[2].a + objs[0].f.name + (objs[1].constructor === Object)",
       "1:2;4:3;undefined:undefined;long text:null;0:v0;0:v0;0:v0;0:v0;1:v1;1:v1;1:v1;1:v1;2ftrue "
       "| instr=503 heap=11945 records=56 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=4126 gc_reclaimed_allocations=40 static_property_reads=28 "
       "computed_property_reads=3 object_allocations=4 array_allocations=1"},
      {"shaped object reads at monomorphic and polymorphic sites",
       "const shapes = ['\"x\":1,\"y\":2', '\"y\":5,\"x\":6', '\"x\":7,\"y\":8,\"z\":9', "
       "'\"w\":0',\n"
       "  '\"v\":\"s\",\"x\":\"t\"'];\n"
       "const all = JSON.parse('[' + shapes.concat(shapes).map((t) => '{' + t + '}').join(',') + "
       "']');\n"
       "const two = "
       "JSON.parse('[{\"x\":1,\"y\":2},{\"x\":3,\"y\":4},{\"y\":1,\"x\":2},{\"y\":3,\"x\":4}]');\n"
       "const mono = JSON.parse('[{\"k\":1,\"m\":\"text\"},{\"k\":2,\"m\":\"more\"}]');\n"
       "let s = 0; let u = 0;\n"
       "for (let r = 0; r < 20; r++) {\n"
       "  for (const p of two) s += p.x * p.y;\n"
       "  for (const p of all) { const t = p.x; if (typeof t === 'number') s += t + (p.y ?? 0); }\n"
       "  for (const q of mono) u += q.k + q.m.length + (q.absent === undefined ? 1 : 0);\n"
       "}\n"
       "mono[0].k = 5;\n"
       "s + ' ' + u + ' ' + mono[0].k + mono[1].m",
       "1720 260 5more | instr=8627 heap=14473 records=58 settled=8394/30 | gc_collections=1 "
       "gc_reclaimed_bytes=113107 gc_reclaimed_allocations=1285 accounting_refreshes=1 "
       "static_property_reads=648 computed_property_reads=3 property_ic_hits=589 "
       "property_ic_misses=12 property_ic_deopts=1 object_allocations=16 array_allocations=6"},
      {"array element writes",
       "const a = []; for (let i = 0; i < 50; i++) a[i] = i;\n"
       "for (let i = 0; i < 50; i += 3) a[i] = 'x' + i;\n"
       "a[60] = 1; a[2] = 2.5;\n"
       "const fs = []; fs[0] = () => 2; fs[1] = {k: 1}; fs[fs.length] = [3];\n"
       "let s = 0; for (let i = 0; i < a.length; i++) s += typeof a[i] === 'number' ? a[i] : 0;\n"
       "s + ' ' + a.length + fs[0].name + fs[1].k + fs[2][0] + a[3]",
       "818.5 61013x3 | instr=2424 heap=10873 records=35 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=531 gc_reclaimed_allocations=6 static_property_reads=66 "
       "computed_property_reads=100 object_allocations=1 array_allocations=3"},
      {"element appends at the heap limit",
       "const a = []; for (let i = 0; i < 100000; i++) a[a.length] = i; a.length",
       "Limit: heap limit exceeded [0..72]\n  at <script> [0..72] | instr=89926 heap=199974 "
       "records=31 settled=199974/31 | gc_collections=808 static_property_reads=5995 "
       "array_allocations=1",
       small_heap()},
      // Calls and returns followed inside the loop: callbacks of builtins (whose frames return
      // to native code) calling script functions, throws caught frames below, async frames,
      // and limits that fire in a callee or just after a return.
      {"script functions called from builtin callbacks",
       "function add(a, b) { return a + b; }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 20; i++) {\n"
       "  t += [1, 2, 3].map((v) => add(v, i)).reduce((s, v) => add(s, v), 0);\n"
       "  t += [3, 1, 2].sort((x, y) => add(x, -y))[0];\n"
       "}\n"
       "t",
       "710 | instr=5601 heap=8358 records=31 settled=8358/31 | gc_collections=2 "
       "gc_reclaimed_bytes=248037 gc_reclaimed_allocations=2662 static_property_reads=60 "
       "computed_property_reads=20 object_allocations=1 array_allocations=60 "
       "comparator_sort_invocations=20"},
      {"throws caught frames below the thrower",
       "function c(n) { if (n % 4 === 0) throw new Error('x' + n); return n; }\n"
       "function b(n) { return c(n) + 1; }\n"
       "function a(n) { try { return b(n); } catch (e) { return e.message.length; } }\n"
       "let s = 0;\n"
       "for (let i = 0; i < 30; i++) s += a(i);\n"
       "let caught = '';\n"
       "try { [1, 2, 3].forEach((v) => { if (v === 2) throw new Error('cb' + v); }); }\n"
       "catch (e) { caught = e.message; }\n"
       "s + caught",
       "366cb2 | instr=1556 heap=9375 records=38 settled=9375/38 | gc_collections=1 "
       "gc_reclaimed_bytes=41547 gc_reclaimed_allocations=439 static_property_reads=18 "
       "object_allocations=12 array_allocations=1"},
      {"async functions calling plain functions",
       "function sync(n) { return n * 2; }\n"
       "async function inner(n) { await null; return sync(n) + 1; }\n"
       "async function outer(n) { let s = 0; for (let i = 0; i < n; i++) s += await inner(i) + "
       "sync(i); return s; }\n"
       "async function main() { const p = await Promise.all([outer(8), inner(3)]); return p[0] + "
       "p[1]; }\n"
       "main()",
       "127 | instr=469 heap=24280 records=177 settled=9906/40 | static_property_reads=1 "
       "computed_property_reads=2 object_allocations=4 array_allocations=2 queued_microtasks=20 "
       "executed_microtasks=20 peak_microtask_queue_len=2 queued_resume_async_microtasks=18 "
       "executed_resume_async_microtasks=18 queued_promise_combinators=2 "
       "executed_promise_combinators=2"},
      {"instruction budget running out in a callee",
       "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } fib(15)",
       "Limit: instruction budget exhausted [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib "
       "[0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib "
       "[0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at fib [0..63]\n  at "
       "<script> [0..71] | instr=5001 heap=123945 records=1326 settled=12561/78 | "
       "object_allocations=1",
       few_instructions()},
      {"uncaught throw through several frames",
       "function a(n) { return b(n + 1); }\n"
       "function b(n) { return c(n * 2); }\n"
       "function c(n) { if (n > 5) throw new TypeError('too big ' + n); return n; }\n"
       "let s = 0;\n"
       "for (let i = 0; i < 10; i++) s += a(i);\n"
       "s",
       "Runtime: TypeError: too big 6 [97..133]\n  at c [70..145]\n  at b [35..69]\n  at a "
       "[0..34]\n  at <script> [0..198] | instr=154 heap=12994 records=76 settled=9463/39 | "
       "object_allocations=4"},
      {"recursion at the call depth limit", "function r(n) { return r(n + 1) + 1; } r(0)",
       "Limit: call depth limit exceeded [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n "
       " at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r "
       "[0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  "
       "at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r "
       "[0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  "
       "at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r "
       "[0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  "
       "at r [0..38]\n  at r [0..38]\n  at r [0..38]\n  at <script> [0..43] | instr=321 heap=22290 "
       "records=187 settled=22194/186 | object_allocations=1",
       shallow_calls()},
      {"calls at the heap limit",
       "function add(a, b) { return a + b; }\n"
       "function twice(f, x) { return f(f(x, 1), 2); }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 200; i++) t = add(t, twice(add, i));\n"
       "t",
       "Limit: heap limit exceeded [37..83]\n  at twice [37..83]\n  at <script> [0..153] | "
       "instr=41 heap=9548 records=42 settled=9548/42 | gc_collections=14 object_allocations=2",
       heap_of(9600)},
      {"calls at the allocation budget",
       "function add(a, b) { return a + b; }\n"
       "function twice(f, x) { return f(f(x, 1), 2); }\n"
       "let t = 0;\n"
       "for (let i = 0; i < 200; i++) t = add(t, twice(add, i));\n"
       "t",
       "Limit: allocation budget exhausted [37..83]\n  at twice [37..83]\n  at <script> [0..153] | "
       "instr=31 heap=9386 records=40 settled=9386/40 | gc_collections=5 object_allocations=2",
       allocations_of(40)},
      // String values stored into binding cells: the cell's accounting moves with each store
      // (growing, shrinking, kept stores, BigInts), and the heap limit fires at a store.
      {"string stores into bindings",
       "let a = 'short'; let b = 0; let c = 1n; let t = 0;\n"
       "for (let i = 0; i < 200; i++) {\n"
       "  b = a = i % 3 === 0 ? a + 'grow' + i : 'x' + i;\n"
       "  c = c * 3n; t = t + a.length + b.length;\n"
       "  if (i % 5 === 0) { a = 7; b = c; c = 1n; a = 'back'; }\n"
       "}\n"
       "t + ':' + a + ':' + b.length",
       "2264:x199:4 | instr=9073 heap=8137 records=31 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=23217 gc_reclaimed_allocations=242 static_property_reads=401"},
      {"string stores at the heap limit",
       "let s = ''; let n = 0;\n"
       "for (let i = 0; i < 3000; i++) { s = s + 'abcdefgh'; n = n + s.length; }\n"
       "n",
       "Limit: heap limit exceeded [0..97]\n  at <script> [0..97] | instr=30890 heap=19999 "
       "records=32 settled=19999/32 | gc_collections=371 gc_reclaimed_bytes=141120 "
       "gc_reclaimed_allocations=1470 static_property_reads=1470",
       heap_of(20000)},
      {"string stores under collection",
       "let s = ''; let n = 0;\n"
       "for (let i = 0; i < 3000; i++) { s = s + 'abcdefgh'; n = n + s.length; }\n"
       "n",
       "36012000 | instr=63018 heap=31966 records=29 settled=7624/25 | gc_collections=750 "
       "gc_reclaimed_bytes=288177 gc_reclaimed_allocations=3002 static_property_reads=3000",
       allocations_of(40)},
      // Completions through nested finally blocks (jumps, returns, throws inside finally
      // blocks, catches ending them) and the unary operators.
      {"finally completions and unary operators",
       "let log = 0; let out = '';\n"
       "function f(i) {\n"
       "  try {\n"
       "    try { if (i % 3 === 0) throw 'e' + i; if (i % 5 === 0) return -i; }\n"
       "    finally { log = log + 1; if (i % 7 === 0) throw typeof i; }\n"
       "    for (let k = 0; k < 3; k++) { try { if (k === 1) continue; if (k === 2) break; }\n"
       "      finally { log = log + k; } }\n"
       "  } catch (e) { try { return !e + e; } finally { log = -(-log); } }\n"
       "  finally { log = log + 3; }\n"
       "  return void i;\n"
       "}\n"
       "for (let i = 0; i < 120; i++) { try { out = out + f(i); } finally { if (i % 40 === 0) "
       "out = ''; } }\n"
       "out.length + ':' + log + ':' + out.slice(-24)",
       "330:642:e117undefinedfalsenumber | instr=17118 heap=8767 records=32 settled=8767/32 | "
       "gc_collections=2 gc_reclaimed_bytes=204263 gc_reclaimed_allocations=2176 "
       "static_property_reads=2 object_allocations=1"},
      {"finally completions at the heap limit",
       "let out = '';\n"
       "function f(i) { try { if (i % 2) throw 'odd' + i; return 'even' + i; } catch (e) {\n"
       "  return e; } finally { out = out + i; } }\n"
       "for (let i = 0; i < 2000; i++) { try { out = out + f(i); } finally { out = out + ';'; } }\n"
       "out.length",
       "Limit: heap limit exceeded [14..139]\n  at f [14..139]\n  at <script> [0..240] | "
       "instr=22978 heap=11906 records=41 settled=11906/41 | gc_collections=1790 "
       "gc_reclaimed_bytes=358277 gc_reclaimed_allocations=3853 object_allocations=1",
       heap_of(12000)},
      // In the ordinary run, and with the heap limit and the allocation budget reached inside
      // the loop.
      {"block declarations of strings and closures", kBlockDeclarations,
       "865f | instr=4900 heap=15180 records=92 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=88000 gc_reclaimed_allocations=900 static_property_reads=137 "
       "computed_property_reads=1 array_allocations=1"},
      {"block declarations of strings and closures at the heap limit", kBlockDeclarations,
       "Limit: heap limit exceeded [0..214]\n  at <script> [0..214] | instr=2020 heap=11912 "
       "records=64 settled=11912/64 | gc_collections=238 gc_reclaimed_bytes=35545 "
       "gc_reclaimed_allocations=364 static_property_reads=56 array_allocations=1",
       heap_of(12000)},
      {"block declarations of strings and closures at the allocation budget", kBlockDeclarations,
       "Limit: allocation budget exhausted [0..214]\n  at <script> [0..214] | instr=1695 "
       "heap=11450 records=60 settled=11450/60 | gc_collections=157 gc_reclaimed_bytes=29679 "
       "gc_reclaimed_allocations=304 static_property_reads=47 array_allocations=1",
       allocations_of(60)},
      {"bindings read before their declaration",
       "const r = [];\n"
       "for (let i = 0; i < 3; i++) { try { r.push(early + i); } catch (e) { r.push(e.message); }\n"
       "  let early = i; r.push(early); }\n"
       "{ try { r.push(late); } catch (e) { r.push(e.message); } const late = 'x'; r.push(late); "
       "}\n"
       "r.join()",
       "`early` accessed before initialization,0,`early` accessed before initialization,1,`early` "
       "accessed before initialization,2,`late` accessed before initialization,x | instr=153 "
       "heap=8397 records=29 settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=3804 "
       "gc_reclaimed_allocations=30 static_property_reads=17 object_allocations=4 "
       "array_allocations=1"},
      // Pattern temporaries are hidden bindings read by name; visible bindings declared after
      // them are read by slot. Arrays and rest objects are made in place when they fit.
      {"destructuring with defaults, rest and swaps",
       "function split({a, b = 2, ...rest}) { return a + b + rest.c + Object.keys(rest).length; }\n"
       "function pick([x, y = x * 2, ...more], {k, ...others}, z = 5) {\n"
       "  return x + y + more.length + k + others.s.length + z; }\n"
       "let acc = 0; let p = 1; let q = 'two';\n"
       "for (let i = 0; i < 150; i++) {\n"
       "  const [u, v = 3, ...tail] = [i, undefined, 'x' + i, 2];\n"
       "  acc = acc + u + v + tail.length + split({a: i, c: 1, d: 'dd'});\n"
       "  acc = acc + pick([i], {k: 1, s: 'str' + i}) + pick([1, 2, 3, 4], {k: i, s: ''}, i);\n"
       "  [p, q] = [q, p];\n"
       "}\n"
       "acc + ' ' + p + q",
       "82165 1two | instr=38439 heap=9007 records=36 settled=9007/36 | gc_collections=5 "
       "gc_reclaimed_bytes=1094437 gc_reclaimed_allocations=9002 static_property_reads=2100 "
       "object_allocations=902 array_allocations=1200"},
      // Compound assignments to computed members keep the object and key for the write.
      {"compound assignments to computed members", kCompoundMembers,
       "-1793.765625 25 248 NaN -209.4609375,-161.203125,-149.03125;-153.7265625,-165.24609375,"
       "-108.4453125 | instr=2418 heap=9271 records=36 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=7337 gc_reclaimed_allocations=82 static_property_reads=5 "
       "computed_property_reads=240 object_allocations=1 array_allocations=4"},
      {"compound assignments to computed members, the budget ending in one", kCompoundMembers,
       "Limit: instruction budget exhausted [0..321]\n  at <script> [0..321] | instr=302 "
       "heap=10321 records=48 settled=9605/40 | computed_property_reads=27 object_allocations=1 "
       "array_allocations=4",
       instructions_of(301)},
      {"compound assignment to a member of null",
       "const o = {n: 1}; let z = o; let k = 'n';\n"
       "for (let i = 0; i < 3; i++) { z[k] += i; if (i === 1) z = null; }\nz",
       "Runtime: TypeError: cannot read properties of nullish value [0..109]\n  at <script> "
       "[0..109] | instr=77 heap=9086 records=37 settled=8546/34 | computed_property_reads=3 "
       "object_allocations=2"},
      {"destructuring at the heap limit",
       "let acc = 0; let p = 1; let q = 'two'; const kept = [];\n"
       "for (let i = 0; i < 5000; i++) {\n"
       "  const [u, v = 3, ...tail] = [i, undefined, 'x' + i, 2];\n"
       "  const {a, ...rest} = {a: u, b: 'long text ' + i};\n"
       "  kept.push(rest);\n"
       "  acc = acc + u + v + tail.length + a;\n"
       "  [p, q] = [q, p];\n"
       "}\n"
       "acc",
       "Limit: heap limit exceeded [0..281]\n  at <script> [0..281] | instr=16277 heap=59953 "
       "records=232 settled=59953/232 | gc_collections=705 gc_reclaimed_bytes=349822 "
       "gc_reclaimed_allocations=2760 static_property_reads=555 object_allocations=370 "
       "array_allocations=556",
       heap_of(60'000)},
      {"destructuring at the allocation budget",
       "let acc = 0; const kept = [];\n"
       "for (let i = 0; i < 5000; i++) {\n"
       "  const [u, ...tail] = [i, 'x' + i, 2];\n"
       "  const {a, ...rest} = {a: u, b: i};\n"
       "  kept.push(tail);\n"
       "  acc = acc + u + tail.length + a + rest.b;\n"
       "}\n"
       "acc",
       "Limit: allocation budget exhausted [0..208]\n  at <script> [0..208] | instr=25692 "
       "heap=102867 records=500 settled=102867/500 | gc_collections=1119 gc_reclaimed_bytes=616358 "
       "gc_reclaimed_allocations=4580 static_property_reads=1833 object_allocations=918 "
       "array_allocations=919",
       allocations_of(500)},
      // Array iterators step in place; other iterators and an array grown while iterated too.
      {"for-of over arrays, their keys and entries",
       "const a = []; for (let i = 0; i < 300; i++) a.push(i % 3 ? i : 'x' + i);\n"
       "a[400] = 1; let s = 0;\n"
       "for (const v of a) s = s + (typeof v === 'number' ? v : (v === undefined ? 1 : "
       "v.length));\n"
       "for (const k of a.keys()) s = s + k;\n"
       "for (const [i, v] of a.entries()) s = s + i;\n"
       "const grow = [1, 2];\n"
       "for (const v of grow) { if (grow.length < 50) grow.push(v + 1); s = s + v; }\n"
       "for (const c of 'hello') s = s + c.length;\n"
       "s",
       "191543 | instr=30439 heap=23052 records=32 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=371447 gc_reclaimed_allocations=3786 static_property_reads=505 "
       "array_allocations=403"},
      {"spread into objects and arrays",
       "const base = {a: 1, b: 'two', c: [3]}; let n = 0; const kept = [];\n"
       "for (let i = 0; i < 200; i++) {\n"
       "  const o = {...base, d: i, ...{e: 'x' + i}};\n"
       "  const arr = [...[1, 2, 3], i, ...o.c, ...'ab'];\n"
       "  const copy = {...arr};\n"
       "  kept.push(copy);\n"
       "  n = n + o.a + o.e.length + arr.length + copy[0];\n"
       "}\n"
       "n",
       "Limit: heap limit exceeded [0..293]\n  at <script> [0..293] | instr=10971 heap=89879 "
       "records=174 settled=89879/174 | gc_collections=455 gc_reclaimed_bytes=224436 "
       "gc_reclaimed_allocations=1468 static_property_reads=799 computed_property_reads=133 "
       "object_allocations=403 array_allocations=270",
       heap_of(90'000)},
      {"property and element writes",
       "const o = {a: 1, b: 'xy', c: [1]}; const arr = []; const kept = []; let t = 0;\n"
       "for (let i = 0; i < 150; i++) {\n"
       "  o.a = o.a + i; o.b = i % 3 == 0 ? 'ab' : 'abc'; o.c = [i];\n"
       "  const r = (o.a = i * 2);\n"
       "  arr[arr.length] = i; arr[i] = 'v' + i; arr[arr.length] = {k: i}; arr[i + 1] = arr[i];\n"
       "  const q = (arr[0] = i); kept[i] = arr.length;\n"
       "  t = t + r + q + o.a + arr.length + kept[i];\n"
       "}\n"
       "o.f = () => 2; arr[0] = () => 3; arr[400] = 1;\n"
       "t + o.f() + arr[0]() + o.f.name + arr[0].name + arr.length",
       "101180f0401 | instr=12412 heap=44197 records=112 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=76512 gc_reclaimed_allocations=681 static_property_reads=905 "
       "computed_property_reads=302 object_allocations=151 array_allocations=153"},
      {"property and element writes under a heap limit",
       "const o = {a: 1, b: 'xy'}; const arr = []; let t = 0;\n"
       "for (let i = 0; i < 400; i++) {\n"
       "  o.a = i; o.b = i % 2 == 0 ? 'ab' : 'cd'; arr[arr.length] = i; arr[i] = i + 1;\n"
       "  t = t + o.a + arr[i];\n"
       "}\n"
       "t",
       "Limit: heap limit exceeded [0..193]\n  at <script> [0..193] | instr=14999 heap=19974 "
       "records=35 settled=19974/35 | gc_collections=411 gc_reclaimed_bytes=33792 "
       "gc_reclaimed_allocations=352 static_property_reads=705 computed_property_reads=352 "
       "object_allocations=1 array_allocations=1",
       heap_of(20'000)},
      {"collection reads",
       "const m = new Map(); const s = new Set(); let t = 0;\n"
       "for (let i = 0; i < 40; i++) { m.set(i, 'v' + i); s.add('k' + i); m.set('s' + i, {i}); }\n"
       "for (let i = 0; i < 60; i++) {\n"
       "  const g = m.get(i); if (g !== undefined) t = t + g.length;\n"
       "  if (m.has(i)) t = t + 1; if (s.has('k' + i)) t = t + 2;\n"
       "  const o = m.get('s' + i); if (o) t = t + o.i;\n"
       "  t = t + (m.get() === undefined ? 1 : 0);\n"
       "}\n"
       "const fake = {get: m.get, has: s.has}; const r = [];\n"
       "try { fake.get(1); } catch (e) { r.push(e.message); }\n"
       "try { fake.has(1); } catch (e) { r.push(e.message); }\n"
       "t + ' ' + r.join(' / ') + ' ' + [1, 2].indexOf(2) + 'abc'.indexOf('c')",
       "1070 Map.prototype.get called on incompatible receiver / Set.prototype.has called on "
       "incompatible receiver 12 | instr=5615 heap=29754 records=76 settled=7624/25 | "
       "gc_collections=9 gc_reclaimed_bytes=21406 gc_reclaimed_allocations=235 "
       "static_property_reads=511 object_allocations=43 array_allocations=2 map_get_calls=180 "
       "map_set_calls=80 set_add_calls=40 set_has_calls=60 literal_string_searches=1",
       allocations_of(200)},
      {"object literals under an allocation budget",
       "const kept = []; let t = 0;\n"
       "for (let i = 0; i < 120; i++) {\n"
       "  const o = {a: i, b: 'x' + i, a: i + 1, c: {d: [i]}, 1: 'one', 'q r': null};\n"
       "  kept.push(o);\n"
       "  t = t + o.a + o.b.length + o.c.d[0] + (o[1] === 'one' ? 1 : 0);\n"
       "}\n"
       "t + Object.keys(kept[3]).join(',') + JSON.stringify(kept[7])",
       "Limit: allocation budget exhausted [0..282]\n  at <script> [0..282] | instr=837 heap=21363 "
       "records=80 settled=21227/79 | gc_collections=30 gc_reclaimed_bytes=2655 "
       "gc_reclaimed_allocations=30 static_property_reads=90 computed_property_reads=30 "
       "object_allocations=31 array_allocations=17",
       allocations_of(80)},
      {"parameters declared again at entry", kEntryDeclarations,
       "7890 8 3 | instr=11603 heap=14894 records=84 settled=14894/84 | gc_collections=2 "
       "gc_reclaimed_bytes=312158 gc_reclaimed_allocations=3448 static_property_reads=127 "
       "computed_property_reads=1 object_allocations=6 array_allocations=1"},
      {"parameters declared again at entry, at the heap limit", kEntryDeclarations,
       "Limit: heap limit exceeded [118..234]\n  at ten [118..234]\n  at <script> [0..759] | "
       "instr=146 heap=13264 records=74 settled=13264/74 | gc_collections=31 "
       "gc_reclaimed_bytes=1690 gc_reclaimed_allocations=19 static_property_reads=1 "
       "object_allocations=6 array_allocations=1",
       heap_of(13'300)},
      {"parameters declared again at entry, at the allocation budget", kEntryDeclarations,
       "Limit: allocation budget exhausted [118..234]\n  at ten [118..234]\n  at <script> [0..759] "
       "| instr=3335 heap=15531 records=95 settled=15531/95 | gc_collections=257 "
       "gc_reclaimed_bytes=86818 gc_reclaimed_allocations=960 static_property_reads=36 "
       "object_allocations=6 array_allocations=1",
       allocations_of(95)},
      {"parameters declared again at entry, the budget ending before a declaration",
       kEntryDeclarations,
       "Limit: instruction budget exhausted [118..234]\n  at ten [118..234]\n  at <script> "
       "[0..759] | instr=139 heap=14792 records=91 settled=13102/72 | static_property_reads=1 "
       "object_allocations=6 array_allocations=1",
       instructions_of(138)},
      {"parameters declared again at entry, the budget ending before a load", kEntryDeclarations,
       "Limit: instruction budget exhausted [118..234]\n  at ten [118..234]\n  at <script> "
       "[0..759] | instr=140 heap=14792 records=91 settled=13102/72 | static_property_reads=1 "
       "object_allocations=6 array_allocations=1",
       instructions_of(139)},
      {"parameters declared again at entry, the budget ending before an initialization",
       kEntryDeclarations,
       "Limit: instruction budget exhausted [118..234]\n  at ten [118..234]\n  at <script> "
       "[0..759] | instr=141 heap=14873 records=92 settled=13183/73 | static_property_reads=1 "
       "object_allocations=6 array_allocations=1",
       instructions_of(140)},
      {"parameters declared again at entry, the budget ending later", kEntryDeclarations,
       "Limit: instruction budget exhausted [59..117]\n  at label [59..117]\n  at <script> "
       "[0..759] | instr=3000 heap=92369 records=946 settled=13269/72 | static_property_reads=32 "
       "object_allocations=6 array_allocations=1",
       instructions_of(2'999)},
      {"entry declarations with counted arguments", kEntryCharges,
       "2475 | instr=13113 heap=9316 records=37 settled=9316/37 | gc_collections=2 "
       "gc_reclaimed_bytes=288747 gc_reclaimed_allocations=3192 static_property_reads=150 "
       "object_allocations=3"},
      {"entry declarations with counted arguments, at the heap limit", kEntryCharges,
       "Limit: heap limit exceeded [0..397]\n  at <script> [0..397] | instr=15 heap=8922 "
       "records=35 settled=8922/35 | gc_collections=11 object_allocations=2",
       heap_of(9'000)},
      {"entry declarations with counted arguments, collecting at calls", kEntryCharges,
       "Limit: heap limit exceeded [107..188]\n  at rec [107..188]\n  at <script> [0..397] | "
       "instr=260 heap=10499 records=50 settled=10127/46 | gc_collections=54 "
       "gc_reclaimed_bytes=3682 gc_reclaimed_allocations=41 static_property_reads=4 "
       "object_allocations=3",
       heap_of(10'500)},
      {"entry declarations with counted arguments, at the allocation budget", kEntryCharges,
       "Limit: allocation budget exhausted [0..106]\n  at greet [0..106]\n  at <script> [0..397] | "
       "instr=42 heap=10051 records=45 settled=10051/45 | gc_collections=7 object_allocations=3",
       allocations_of(45)},
      {"entry declarations with counted arguments, few allocations", kEntryCharges,
       "Limit: allocation budget exhausted [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  "
       "at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at <script> [0..397] | "
       "instr=1136 heap=12299 records=70 settled=12299/70 | gc_collections=38 "
       "gc_reclaimed_bytes=20586 gc_reclaimed_allocations=229 static_property_reads=16 "
       "object_allocations=3",
       allocations_of(70)},
      {"entry declarations with counted arguments, the budget ending at entry", kEntryCharges,
       "Limit: instruction budget exhausted [107..188]\n  at rec [107..188]\n  at rec [107..188]\n "
       " at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at "
       "rec [107..188]\n  at <script> [0..397] | instr=2002 heap=52408 records=515 "
       "settled=13397/82 | static_property_reads=25 object_allocations=3",
       instructions_of(2'001)},
      {"entry declarations with counted arguments, the budget ending two later", kEntryCharges,
       "Limit: instruction budget exhausted [107..188]\n  at rec [107..188]\n  at rec [107..188]\n "
       " at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at "
       "rec [107..188]\n  at <script> [0..397] | instr=2004 heap=52408 records=515 "
       "settled=13397/82 | static_property_reads=25 object_allocations=3",
       instructions_of(2'003)},
      {"entry declarations with counted arguments, the budget ending four later", kEntryCharges,
       "Limit: instruction budget exhausted [107..188]\n  at rec [107..188]\n  at rec [107..188]\n "
       " at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at "
       "rec [107..188]\n  at rec [107..188]\n  at <script> [0..397] | instr=2006 heap=52788 "
       "records=519 settled=13777/86 | static_property_reads=25 object_allocations=3",
       instructions_of(2'005)},
      {"entry declarations with counted arguments, calls too deep", kEntryCharges,
       "Limit: call depth limit exceeded [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  "
       "at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec [107..188]\n  at rec "
       "[107..188]\n  at <script> [0..397] | instr=1706 heap=45811 records=442 settled=13397/82 | "
       "static_property_reads=22 object_allocations=3",
       calls_of_depth(8)},
      {"calls among environments", kCallsAmongEnvironments,
       "16469 | instr=14270 heap=9870 records=41 settled=9870/41 | gc_collections=3 "
       "gc_reclaimed_bytes=510240 gc_reclaimed_allocations=4964 object_allocations=424"},
      {"calls among environments, at the heap limit", kCallsAmongEnvironments,
       "Limit: heap limit exceeded [11..289]\n  at outer [11..289]\n  at <script> [0..1026] | "
       "instr=70 heap=11857 records=61 settled=11692/60 | gc_collections=13 object_allocations=6",
       heap_of(12'000)},
      {"calls among environments, at the allocation budget", kCallsAmongEnvironments,
       "Limit: allocation budget exhausted [524..685]\n  at l6 [524..685]\n  at l5 [508..700]\n  "
       "at l4 [492..715]\n  at l3 [476..730]\n  at l2 [460..745]\n  at l1 [443..760]\n  at "
       "<script> [0..1026] | instr=358 heap=14073 records=80 settled=14073/80 | gc_collections=46 "
       "gc_reclaimed_bytes=8085 gc_reclaimed_allocations=82 object_allocations=13",
       allocations_of(80)},
      {"calls among environments, the budget ending in a callee", kCallsAmongEnvironments,
       "Limit: instruction budget exhausted [290..348]\n  at deep [290..348]\n  at deep "
       "[290..348]\n  at deep [290..348]\n  at <script> [0..1026] | instr=3001 heap=116155 "
       "records=1076 settled=11745/62 | object_allocations=90",
       instructions_of(3'000)},
      {"calls switching among functions", kSwitchingCalls,
       "18060 | instr=7173 heap=9307 records=37 settled=9307/37 | gc_collections=2 "
       "gc_reclaimed_bytes=234537 gc_reclaimed_allocations=2522 static_property_reads=120 "
       "object_allocations=3 array_allocations=120"},
      {"calls switching among functions, the budget ending in a callee", kSwitchingCalls,
       "Limit: instruction budget exhausted [35..84]\n  at mid [35..84]\n  at top [85..159]\n  at "
       "<script> [0..226] | instr=1235 heap=49258 records=467 settled=10198/47 | "
       "static_property_reads=20 object_allocations=3 array_allocations=20",
       instructions_of(1'234)},
      {"calls switching among functions, at the heap limit", kSwitchingCalls,
       "Limit: heap limit exceeded [85..159]\n  at top [85..159]\n  at <script> [0..226] | "
       "instr=40 "
       "heap=9985 records=45 settled=9841/43 | gc_collections=15 object_allocations=3",
       heap_of(10'000)},
      {"calls switching among functions, at the allocation budget", kSwitchingCalls,
       "Limit: allocation budget exhausted [0..34]\n  at leaf [0..34]\n  at mid [35..84]\n  at top "
       "[85..159]\n  at <script> [0..226] | instr=47 heap=10474 records=50 settled=10474/50 | "
       "gc_collections=7 object_allocations=3",
       allocations_of(50)},
      {"destructuring failures",
       "let r = [];\n"
       "try { const [a] = null; r.push(a); } catch (e) { r.push(e.message); }\n"
       "try { const {b, ...c} = undefined; r.push(b); } catch (e) { r.push(e.message); }\n"
       "try { const [d] = 5; r.push(d); } catch (e) { r.push(e.message); }\n"
       "try { const [e1 = f1] = []; const f1 = 1; r.push(e1); } catch (e) { r.push(e.message); }\n"
       "const {length, ...chars} = 'abc'; const [...holes] = [1, , 3];\n"
       "r.join(' / ') + ' ' + Object.keys(chars).length + holes.length + (holes[1] === undefined)",
       " / cannot read properties of nullish value / value is not destructurable as an array / "
       "`f1` accessed before initialization 03true | instr=133 heap=9266 records=37 "
       "settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=3464 gc_reclaimed_allocations=29 "
       "static_property_reads=13 computed_property_reads=1 object_allocations=4 "
       "array_allocations=5"},
      {"fused runs with tails", kFusedTails,
       "237885:1:697 | instr=42779 heap=8744 records=30 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=88677 gc_reclaimed_allocations=1002 static_property_reads=1"},
      {"fused runs with tails stopped at 453", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=454 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(453)},
      {"fused runs with tails stopped at 455", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=456 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(455)},
      {"fused runs with tails stopped at 461", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=462 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(461)},
      {"fused runs with tails stopped at 467", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=468 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(467)},
      {"fused runs with tails stopped at 468", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=469 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(468)},
      {"fused runs with tails stopped at 472", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=473 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(472)},
      {"fused runs with tails stopped at 480", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=481 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(480)},
      {"fused runs with tails stopped at 482", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=483 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(482)},
      {"fused runs with tails stopped at 488", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=489 heap=9289 "
       "records=44 settled=8404/34 |",
       instructions_of(488)},
      {"fused runs with tails stopped at 521", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=522 heap=9289 "
       "records=44 settled=8227/32 |",
       instructions_of(521)},
      {"fused runs with tails stopped at 528", kFusedTails,
       "Limit: instruction budget exhausted [0..213]\n  at <script> [0..213] | instr=529 heap=9289 "
       "records=44 settled=8227/32 |",
       instructions_of(528)},
      {"returns through finally blocks", kReturnsThroughFinally,
       "143:1035:2,3,4:26anp27anc28anp29mmm | instr=3586 heap=86151 records=794 settled=10655/44"
       " | static_property_reads=5 object_allocations=5 array_allocations=2 queued_microtasks=61"
       " executed_microtasks=61 peak_microtask_queue_len=1 queued_resume_async_microtasks=60 exe"
       "cuted_resume_async_microtasks=60 queued_promise_reactions=1 executed_promise_reactions=1"},
      {"returns through finally blocks under a small heap", kReturnsThroughFinally,
       "143:1035:2,3,4:26anp27anc28anp29mmm | instr=3586 heap=11855 records=54 settled=10655/44 "
       "| gc_collections=166 gc_reclaimed_bytes=74296 gc_reclaimed_allocations=740 static_proper"
       "ty_reads=5 object_allocations=5 array_allocations=2 queued_microtasks=61 executed_microt"
       "asks=61 peak_microtask_queue_len=1 queued_resume_async_microtasks=60 executed_resume_asy"
       "nc_microtasks=60 queued_promise_reactions=1 executed_promise_reactions=1",
       heap_of(14'000)},
      {"returns through finally blocks at the allocation budget", kReturnsThroughFinally,
       "Limit: allocation budget exhausted [365..455]\n  at later [365..455]\n  at main [456..63"
       "0]\n  at <script> [0..692] | instr=57 heap=11560 records=55 settled=11560/55 | gc_collec"
       "tions=8 object_allocations=5",
       allocations_of(55)},
      {"returns through finally blocks at the heap limit", kReturnsThroughFinally,
       "Limit: heap limit exceeded [0..692]\n  at <script> [0..692] | instr=62 heap=11872 record"
       "s=57 settled=11872/57 | gc_collections=14 static_property_reads=1 object_allocations=5 q"
       "ueued_microtasks=1 peak_microtask_queue_len=1 queued_resume_async_microtasks=1",
       heap_of(12'000)},
      {"returns through finally blocks stopped at 1500", kReturnsThroughFinally,
       "Limit: instruction budget exhausted [14..144]\n  at plain [14..144]\n  at main [456..630"
       "] | instr=1501 heap=42269 records=358 settled=11948/57 | static_property_reads=1 object_"
       "allocations=5 queued_microtasks=26 executed_microtasks=26 peak_microtask_queue_len=1 que"
       "ued_resume_async_microtasks=26 executed_resume_async_microtasks=26",
       instructions_of(1500)},
      {"returns through finally blocks stopped at 2900", kReturnsThroughFinally,
       "Limit: instruction budget exhausted [14..144]\n  at plain [14..144]\n  at main [456..630"
       "] | instr=2901 heap=71347 records=647 settled=12010/57 | static_property_reads=1 object_"
       "allocations=5 queued_microtasks=50 executed_microtasks=50 peak_microtask_queue_len=1 que"
       "ued_resume_async_microtasks=50 executed_resume_async_microtasks=50",
       instructions_of(2900)},
      {"throws through finally blocks", kThrowsThroughFinally,
       "545:197 | instr=19437 heap=9135 records=35 settled=9135/35 | gc_collections=3 gc_reclaim"
       "ed_bytes=398222 gc_reclaimed_allocations=4302 static_property_reads=501 object_allocatio"
       "ns=2"},
      {"throws through finally blocks at the allocation budget", kThrowsThroughFinally,
       "545:197 | instr=19437 heap=9135 records=35 settled=9135/35 | gc_collections=3000 gc_recl"
       "aimed_bytes=398222 gc_reclaimed_allocations=4302 static_property_reads=501 object_alloca"
       "tions=2",
       allocations_of(48)},
      {"throws through finally blocks stopped at 3000", kThrowsThroughFinally,
       "Limit: instruction budget exhausted [168..270]\n  at replaced [168..270]\n  at <script> "
       "[0..442] | instr=3001 heap=70465 records=699 settled=9933/45 | static_property_reads=75 "
       "object_allocations=2",
       instructions_of(3000)},
      {"object literals and rest objects", kLiterals,
       "dup199199ynine1999fdeep19930 | instr=22800 heap=28557 records=90 settled=7624/25 | "
       "gc_collections=4 gc_reclaimed_bytes=882477 gc_reclaimed_allocations=3972 "
       "static_property_reads=1811 computed_property_reads=400 object_allocations=1200 "
       "array_allocations=621"},
      {"object literals at the heap limit", kLiterals,
       "Limit: heap limit exceeded [0..529]\n  at <script> [0..529] | instr=9313 heap=21896 "
       "records=78 settled=21896/78 | gc_collections=223 gc_reclaimed_bytes=355641 "
       "gc_reclaimed_allocations=1605 static_property_reads=736 computed_property_reads=162 "
       "object_allocations=490 array_allocations=256",
       heap_of(22'000)},
      {"object literals at the allocation budget", kLiterals,
       "Limit: allocation budget exhausted [0..529]\n  at <script> [0..529] | instr=11595 "
       "heap=24112 records=85 settled=24112/85 | gc_collections=450 gc_reclaimed_bytes=443831 "
       "gc_reclaimed_allocations=2002 static_property_reads=917 computed_property_reads=202 "
       "object_allocations=611 array_allocations=318",
       allocations_of(85)},
      {"object literals stopped by the budget", kLiterals,
       "Limit: instruction budget exhausted [0..529]\n  at <script> [0..529] | instr=2001 "
       "heap=87591 records=389 settled=12914/52 | static_property_reads=155 "
       "computed_property_reads=34 object_allocations=105 array_allocations=56",
       instructions_of(2'000)},
      {"live records among garbage at every collection", kLiveAmongGarbage,
       "46182k116 | instr=10598 heap=13230 records=72 settled=7624/25 | gc_collections=57 "
       "gc_reclaimed_bytes=176348 gc_reclaimed_allocations=1768 static_property_reads=309 "
       "computed_property_reads=2 array_allocations=9",
       allocations_of(400)},
      {"live records among garbage under a small heap", kLiveAmongGarbage,
       "46182k116 | instr=10598 heap=13230 records=72 settled=7624/25 | gc_collections=44 "
       "gc_reclaimed_bytes=176348 gc_reclaimed_allocations=1768 static_property_reads=309 "
       "computed_property_reads=2 array_allocations=9",
       heap_of(30'000)},
      {"slots of blocks nested deeper than the kept levels", kDeepBlocks,
       "2782 | instr=3575 heap=7889 records=28 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=70977 gc_reclaimed_allocations=802"},
      {"slots of deep blocks under a tight heap", kDeepBlocks,
       "2782 | instr=3575 heap=7889 records=28 settled=7624/25 | gc_collections=40 "
       "gc_reclaimed_bytes=70977 gc_reclaimed_allocations=802",
       heap_of(12'000)},
      {"slots of deep blocks at the allocation budget", kDeepBlocks,
       "2782 | instr=3575 heap=7889 records=28 settled=7624/25 | gc_collections=26 "
       "gc_reclaimed_bytes=70977 gc_reclaimed_allocations=802",
       allocations_of(120)},
      {"slots of deep blocks at the instruction budget", kDeepBlocks,
       "Limit: instruction budget exhausted [0..280]\n  at <script> [0..280] | instr=2346 "
       "heap=54794 records=558 settled=8774/38 |",
       instructions_of(2'345)},
      {"slots after blocks left by throw, continue and break", kBlocksLeftEarly,
       "2436 | instr=3729 heap=7885 records=28 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=52251 gc_reclaimed_allocations=586"},
      {"operand stacks of deep calls and wide literals", kDeepOperandStacks,
       "770 | instr=12567 heap=8837 records=34 settled=8837/34 | gc_collections=2 "
       "gc_reclaimed_bytes=282277 gc_reclaimed_allocations=3127 computed_property_reads=20 "
       "object_allocations=2 array_allocations=20"},
      {"an operand stack grown by a long literal", kLongLiteral,
       "1635 | instr=2091 heap=8361 records=31 settled=8361/31 | gc_collections=1 "
       "gc_reclaimed_bytes=57717 gc_reclaimed_allocations=212 static_property_reads=30 "
       "computed_property_reads=30 object_allocations=1 array_allocations=30"},
      {"an operand stack grown by a long literal under a tight heap", kLongLiteral,
       "Limit: heap limit exceeded [0..176]\n  at make [0..176]\n  at <script> [0..239] | instr=68 "
       "heap=9072 records=39 settled=9072/39 | gc_collections=11 object_allocations=1 "
       "array_allocations=1",
       heap_of(9'500)},
      {"operand stacks kept across awaits", kStackAcrossAwaits,
       "1540 | instr=3468 heap=101992 records=896 settled=9421/37 | static_property_reads=13 "
       "object_allocations=3 array_allocations=2 queued_microtasks=145 executed_microtasks=145 "
       "peak_microtask_queue_len=12 queued_resume_async_microtasks=133 "
       "executed_resume_async_microtasks=133 queued_promise_combinators=12 "
       "executed_promise_combinators=12"},
      {"operand stacks kept across awaits under a tight heap", kStackAcrossAwaits,
       "Limit: heap limit exceeded [42..177]\n  at sum [42..177]\n  at all [178..336]\n  at "
       "<script> [0..342] | instr=447 heap=19915 records=131 settled=19915/131 | gc_collections=37 "
       "gc_reclaimed_bytes=3471 gc_reclaimed_allocations=39 static_property_reads=10 "
       "object_allocations=3 array_allocations=1 queued_microtasks=8 peak_microtask_queue_len=8 "
       "queued_resume_async_microtasks=8",
       heap_of(20'000)},
      {"callbacks holding roots on the caller's stack", kCallbackRoots,
       "890,34,6,174,94 | instr=8468 heap=17949 records=36 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=297130 gc_reclaimed_allocations=3206 static_property_reads=150 "
       "computed_property_reads=129 array_allocations=67 map_set_calls=40 "
       "comparator_sort_invocations=1"},
      {"callbacks holding roots on the caller's stack under a tight heap", kCallbackRoots,
       "Limit: heap limit exceeded [0..400]\n  at <script> [0..400] | instr=581 heap=10573 "
       "records=35 settled=10573/35 | gc_collections=3 static_property_reads=32 map_set_calls=32",
       heap_of(12'000)},
      {"callbacks binding values that count bytes", kCountedCallbacks,
       "tag-w44,10,140,w0xyz,330,300000000000000000000,15 | instr=4726 heap=20338 records=58 "
       "settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=151480 "
       "gc_reclaimed_allocations=1566 static_property_reads=224 computed_property_reads=3 "
       "object_allocations=31 array_allocations=9 map_set_calls=30 comparator_sort_invocations=1"},
      {"callbacks binding values that count bytes under a tight heap", kCountedCallbacks,
       "Limit: heap limit exceeded [0..705]\n  at <script> [0..705] | instr=1850 heap=13032 "
       "records=41 settled=11698/39 | gc_collections=150 gc_reclaimed_bytes=48335 "
       "gc_reclaimed_allocations=486 static_property_reads=95 object_allocations=1 "
       "array_allocations=4 comparator_sort_invocations=1",
       heap_of(14'000)},
      {"callbacks binding values that count bytes at the instruction budget", kCountedCallbacks,
       "Limit: instruction budget exhausted [0..705]\n  at <script> [0..705] | instr=2001 "
       "heap=65028 records=567 settled=11698/39 | static_property_reads=95 object_allocations=1 "
       "array_allocations=4 comparator_sort_invocations=1",
       instructions_of(2'000)},
      {"absent names of plain objects", kAbsentNames,
       "46981bundefined1:b:undefinedtrueundefinednonex2undefinedundefine | instr=9105 heap=14528 "
       "records=38 settled=14528/38 | gc_collections=1 gc_reclaimed_bytes=160847 "
       "gc_reclaimed_allocations=1620 static_property_reads=908 computed_property_reads=3 "
       "object_allocations=108 array_allocations=2"},
      {"absent names of plain objects under a tight heap", kAbsentNames,
       "Limit: heap limit exceeded [84..162]\n  at pick [84..162]\n  at <script> [0..459] | "
       "instr=710 heap=11793 records=56 settled=11793/56 | gc_collections=169 "
       "gc_reclaimed_bytes=11619 gc_reclaimed_allocations=115 static_property_reads=70 "
       "computed_property_reads=1 object_allocations=14 array_allocations=2",
       heap_of(12'000)},
      {"absent names of plain objects at the allocation budget", kAbsentNames,
       "46981bundefined1:b:undefinedtrueundefinednonex2undefinedundefine | instr=9105 heap=14528 "
       "records=38 settled=14528/38 | gc_collections=51 gc_reclaimed_bytes=160847 "
       "gc_reclaimed_allocations=1620 static_property_reads=908 computed_property_reads=3 "
       "object_allocations=108 array_allocations=2",
       allocations_of(300)},
      {"absent names of plain objects at the instruction budget", kAbsentNames,
       "Limit: instruction budget exhausted [0..459]\n  at <script> [0..459] | instr=1501 "
       "heap=37238 records=306 settled=11107/44 | static_property_reads=146 "
       "computed_property_reads=1 object_allocations=22 array_allocations=2",
       instructions_of(1'500)},
      {"plain objects at one site holding names at other positions", kPlainSitePositions,
       "3280:146:v0v0v1v0v1v0v1v0v1v1v2v1v9 | instr=9315 heap=9812 records=35 settled=7624/25 | "
       "gc_collections=1 gc_reclaimed_bytes=39417 gc_reclaimed_allocations=442 "
       "static_property_reads=1168 computed_property_reads=161 object_allocations=4 "
       "array_allocations=1"},
      {"plain objects at one site under a tight heap", kPlainSitePositions,
       "3280:146:v0v0v1v0v1v0v1v0v1v1v2v1v9 | instr=9315 heap=9812 records=35 settled=7624/25 | "
       "gc_collections=1133 gc_reclaimed_bytes=39417 gc_reclaimed_allocations=442 "
       "static_property_reads=1168 computed_property_reads=161 object_allocations=4 "
       "array_allocations=1",
       heap_of(10'600)},
      {"plain objects at one site at the allocation budget", kPlainSitePositions,
       "3280:146:v0v0v1v0v1v0v1v0v1v1v2v1v9 | instr=9315 heap=9812 records=35 settled=7624/25 | "
       "gc_collections=15 gc_reclaimed_bytes=39417 gc_reclaimed_allocations=442 "
       "static_property_reads=1168 computed_property_reads=161 object_allocations=4 "
       "array_allocations=1",
       allocations_of(300)},
      {"plain objects at one site at the instruction budget", kPlainSitePositions,
       "Limit: instruction budget exhausted [0..444]\n  at <script> [0..444] | instr=1501 "
       "heap=16462 records=110 settled=10399/42 | static_property_reads=185 "
       "computed_property_reads=26 object_allocations=4 array_allocations=1",
       instructions_of(1'500)},
      {"string literals and index reads", kStringPieces,
       "700|22|b|é|-|8,ab119,ab | instr=5527 heap=9180 records=32 settled=7624/25 | "
       "gc_collections=1 gc_reclaimed_bytes=31383 gc_reclaimed_allocations=362 "
       "static_property_reads=3 computed_property_reads=243 array_allocations=1"},
      {"string literals and index reads under a tight heap", kStringPieces,
       "Limit: heap limit exceeded [0..279]\n  at <script> [0..279] | instr=3322 heap=8997 "
       "records=36 settled=8997/36 | gc_collections=373 gc_reclaimed_bytes=18724 "
       "gc_reclaimed_allocations=216 computed_property_reads=144",
       heap_of(9'000)},
      {"string literals and index reads at the instruction budget", kStringPieces,
       "Limit: instruction budget exhausted [0..279]\n  at <script> [0..279] | instr=1001 "
       "heap=14160 records=99 settled=8698/36 | computed_property_reads=43",
       instructions_of(1'000)},
      {"long text copies", kLongTextCopies,
       "22885:910:1200efghij39623 | instr=2450 heap=12141 records=36 settled=12141/36 | "
       "gc_collections=1 gc_reclaimed_bytes=30790 gc_reclaimed_allocations=90 "
       "static_property_reads=87 object_allocations=1"},
      {"long text copies under a tight heap", kLongTextCopies,
       "Limit: heap limit exceeded [0..811]\n  at <script> [0..811] | instr=989 heap=13495 "
       "records=47 settled=13495/47 | gc_collections=5 gc_reclaimed_bytes=177 "
       "gc_reclaimed_allocations=2 object_allocations=1",
       heap_of(13'500)},
      {"long text copies at the instruction budget", kLongTextCopies,
       "Limit: instruction budget exhausted [0..811]\n  at <script> [0..811] | instr=1501 "
       "heap=39996 records=124 settled=14143/47 | static_property_reads=35 object_allocations=1",
       instructions_of(1'500)},
      {"wide texts", kWideTexts,
       "900|128|éefg😀écdef|7|895|é😀bcd|104|true|ÉBCDEÉG😀BCÉE|😀😀😀😀😀é|900|true|true|true | "
       "instr=39181 heap=10056 records=31 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=51020 gc_reclaimed_allocations=487 static_property_reads=801 "
       "computed_property_reads=917 array_allocations=2 string_case_conversions=1 "
       "literal_string_searches=5"},
      {"wide texts under a tight heap", kWideTexts,
       "Limit: heap limit exceeded [0..629]\n  at <script> [0..629] | instr=38959 heap=9440 "
       "records=30 settled=9440/30 | gc_collections=962 gc_reclaimed_bytes=46611 "
       "gc_reclaimed_allocations=486 static_property_reads=788 computed_property_reads=917 "
       "literal_string_searches=3",
       heap_of(11'000)},
      {"wide texts at the instruction budget", kWideTexts,
       "Limit: instruction budget exhausted [0..629]\n  at <script> [0..629] | instr=9001 "
       "heap=8679 records=32 settled=8679/32 | computed_property_reads=201",
       instructions_of(9'000)},
      {"string keys", kStringKeys,
       "11:37:226:406 | instr=15112 heap=16620 records=34 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=60004 gc_reclaimed_allocations=642 static_property_reads=644 "
       "computed_property_reads=408 object_allocations=1 array_allocations=2 map_get_calls=300 "
       "map_set_calls=300"},
      {"string keys at the instruction budget", kStringKeys,
       "Limit: instruction budget exhausted [0..404]\n  at <script> [0..404] | instr=2001 "
       "heap=22782 records=117 settled=15515/37 | static_property_reads=82 "
       "computed_property_reads=41 object_allocations=1 map_get_calls=41 map_set_calls=41",
       instructions_of(2'000)},
      {"blocks left early under a tight heap", kBlocksLeftEarly,
       "2436 | instr=3729 heap=7885 records=28 settled=7624/25 | gc_collections=694 "
       "gc_reclaimed_bytes=52251 gc_reclaimed_allocations=586",
       heap_of(9'500)},
      {"handlers in deep blocks", kDeepHandlers,
       "27916 | instr=15123 heap=8441 records=32 settled=8441/32 | gc_collections=1 "
       "gc_reclaimed_bytes=157346 gc_reclaimed_allocations=1715 object_allocations=1"},
      {"handlers in deep blocks under a tight heap", kDeepHandlers,
       "27916 | instr=15123 heap=8441 records=32 settled=8441/32 | gc_collections=39 "
       "gc_reclaimed_bytes=157346 gc_reclaimed_allocations=1715 object_allocations=1",
       heap_of(20'000)},
      {"handlers in deep blocks at the instruction budget", kDeepHandlers,
       "Limit: instruction budget exhausted [0..700]\n  at <script> [0..700] | instr=2346 "
       "heap=34159 records=313 settled=10849/59 | object_allocations=1",
       instructions_of(2'345)},
      {"sweeps across environment chunks", kSweptAcrossChunks,
       "81290:58:403:404 | instr=15136 heap=34627 records=264 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=216933 gc_reclaimed_allocations=2172 static_property_reads=461 "
       "computed_property_reads=2 array_allocations=1"},
      {"sweeps across environment chunks under a tight heap", kSweptAcrossChunks,
       "Limit: heap limit exceeded [0..233]\n  at <script> [0..233] | instr=6401 heap=19874 "
       "records=135 settled=19874/135 | gc_collections=281 gc_reclaimed_bytes=91239 "
       "gc_reclaimed_allocations=914 static_property_reads=194 array_allocations=1",
       heap_of(20'000)},
      {"sweeps across environment chunks at the allocation budget", kSweptAcrossChunks,
       "Limit: allocation budget exhausted [0..233]\n  at <script> [0..233] | instr=7452 "
       "heap=21609 records=150 settled=21609/150 | gc_collections=281 gc_reclaimed_bytes=106431 "
       "gc_reclaimed_allocations=1066 static_property_reads=226 array_allocations=1",
       allocations_of(150)},
      {"numbers appended to strings", kNumberTexts,
       "444:78:x0|0|9|10|99|100|999|1000|9999|10000|1.5|-3|2e+21|:40 | instr=16185 heap=9145 "
       "records=32 settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=74451 "
       "gc_reclaimed_allocations=776 static_property_reads=786 computed_property_reads=459 "
       "array_allocations=1"},
      {"numbers appended to strings under a tight heap", kNumberTexts,
       "Limit: heap limit exceeded [0..380]\n  at <script> [0..380] | instr=2900 heap=8997 "
       "records=34 settled=8997/34 | gc_collections=135 gc_reclaimed_bytes=12000 "
       "gc_reclaimed_allocations=125 static_property_reads=125",
       heap_of(9'000)},
      {"numbers appended to strings at the instruction budget", kNumberTexts,
       "Limit: instruction budget exhausted [0..380]\n  at <script> [0..380] | instr=2001 "
       "heap=17058 records=120 settled=8802/34 | static_property_reads=86",
       instructions_of(2'000)},
      {"short numbers and errors", kShortNumbersAndErrors,
       "0.5,1.5;-1.25,-3.75;12.34,37.019999999999996;66.75,200.25;0.07,0.21000000000000002;0."
       "000001,0.000003;0.000125,0.000375;123456.789,370370.367;0.30000000000000004,0."
       "9000000000000001;0.3333333333333333,1;0.0000001,0.0000003;2.5,7.5;0.125,0.375;1.005,3."
       "0149999999999997;-0.0001,-0.00030000000000000003;|0.50/0/500.000 -1.25/-1/-1250.000 "
       "12.34/12/12340.000 66.75/67/66750.000 0.07/0/70.000 0.00/0/0.001 0.00/0/0.125 "
       "123456.79/123457/123456789.000 0.30/0/300.000 0.33/0/333.333 0.00/0/0.000 2.50/2/2500.000 "
       "0.12/0/125.000 1.00/1/1005.000 -0.00/-0/-0.100 "
       "|[0.5,-1.25,12.34,66.75,0.07,0.000001,0.000125,123456.789,0.30000000000000004,0."
       "3333333333333333,1e-7,2.5,0.125,1.005,-0.0001]|195:0:true | instr=1441 heap=10102 "
       "records=36 settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=15296 "
       "gc_reclaimed_allocations=115 static_property_reads=116 computed_property_reads=15 "
       "object_allocations=25 array_allocations=1"},
      {"short numbers and errors under a heap that just fits them", kShortNumbersAndErrors,
       "0.5,1.5;-1.25,-3.75;12.34,37.019999999999996;66.75,200.25;0.07,0.21000000000000002;0."
       "000001,0.000003;0.000125,0.000375;123456.789,370370.367;0.30000000000000004,0."
       "9000000000000001;0.3333333333333333,1;0.0000001,0.0000003;2.5,7.5;0.125,0.375;1.005,3."
       "0149999999999997;-0.0001,-0.00030000000000000003;|0.50/0/500.000 -1.25/-1/-1250.000 "
       "12.34/12/12340.000 66.75/67/66750.000 0.07/0/70.000 0.00/0/0.001 0.00/0/0.125 "
       "123456.79/123457/123456789.000 0.30/0/300.000 0.33/0/333.333 0.00/0/0.000 2.50/2/2500.000 "
       "0.12/0/125.000 1.00/1/1005.000 -0.00/-0/-0.100 "
       "|[0.5,-1.25,12.34,66.75,0.07,0.000001,0.000125,123456.789,0.30000000000000004,0."
       "3333333333333333,1e-7,2.5,0.125,1.005,-0.0001]|195:0:true | instr=1441 heap=10102 "
       "records=36 settled=7624/25 | gc_collections=19 gc_reclaimed_bytes=15296 "
       "gc_reclaimed_allocations=115 static_property_reads=116 computed_property_reads=15 "
       "object_allocations=25 array_allocations=1",
       heap_of(12'000)},
      {"short numbers and errors at the instruction budget", kShortNumbersAndErrors,
       "Limit: instruction budget exhausted [0..707]\n  at <script> [0..707] | instr=701 "
       "heap=16501 records=91 settled=9618/39 | static_property_reads=56 computed_property_reads=8 "
       "object_allocations=10 array_allocations=1",
       instructions_of(700)},
      {"long destructured names and member reads", kLongNamesAndMembers,
       "6630 | instr=7345 heap=39873 records=93 settled=39873/93 | gc_collections=1 "
       "gc_reclaimed_bytes=135597 gc_reclaimed_allocations=1202 static_property_reads=660 "
       "object_allocations=121 array_allocations=120 map_get_calls=60 map_set_calls=60"},
      {"long destructured names and member reads under a tight heap", kLongNamesAndMembers,
       "Limit: heap limit exceeded [0..176]\n  at f [0..176]\n  at <script> [0..430] | instr=804 "
       "heap=13967 records=60 settled=13967/60 | gc_collections=76 gc_reclaimed_bytes=13542 "
       "gc_reclaimed_allocations=120 static_property_reads=69 object_allocations=15 "
       "array_allocations=13 map_get_calls=6 map_set_calls=6",
       heap_of(14'000)},
      {"long destructured names and member reads at the allocation budget", kLongNamesAndMembers,
       "6630 | instr=7345 heap=39873 records=93 settled=39873/93 | gc_collections=40 "
       "gc_reclaimed_bytes=135597 gc_reclaimed_allocations=1202 static_property_reads=660 "
       "object_allocations=121 array_allocations=120 map_get_calls=60 map_set_calls=60",
       allocations_of(200)},
      {"calls under the trigger", kCallsUnderTheTrigger,
       "137063 | instr=68404 heap=72120 records=636 settled=72120/636 | gc_collections=8 "
       "gc_reclaimed_bytes=1411086 gc_reclaimed_allocations=15618 static_property_reads=409 "
       "object_allocations=6 array_allocations=1"},
      {"calls under the trigger at a small allocation budget", kCallsUnderTheTrigger,
       "137063 | instr=68404 heap=72120 records=636 settled=72120/636 | gc_collections=1421 "
       "gc_reclaimed_bytes=1411086 gc_reclaimed_allocations=15618 static_property_reads=409 "
       "object_allocations=6 array_allocations=1",
       allocations_of(700)},
      {"calls under the trigger under a small heap", kCallsUnderTheTrigger,
       "Limit: heap limit exceeded [74..137]\n  at fib [74..137]\n  at fib [74..137]\n  at fib "
       "[74..137]\n  at <script> [0..458] | instr=31105 heap=39989 records=333 settled=39989/333 | "
       "gc_collections=1087 gc_reclaimed_bytes=640033 gc_reclaimed_allocations=7084 "
       "static_property_reads=187 object_allocations=4 array_allocations=1",
       heap_of(40'000)},
      {"calls under the trigger at the allocation budget", kCallsUnderTheTrigger,
       "Limit: allocation budget exhausted [74..137]\n  at fib [74..137]\n  at fib [74..137]\n  at "
       "fib [74..137]\n  at <script> [0..458] | instr=9926 heap=20689 records=150 "
       "settled=20509/148 | gc_collections=314 gc_reclaimed_bytes=202790 "
       "gc_reclaimed_allocations=2244 static_property_reads=61 object_allocations=3 "
       "array_allocations=1",
       allocations_of(150)},
      {"redeclared parameters", kRedeclaredParameters,
       "13:5undefinedundefinedundefinedundefinedundefinedundefined:8500 | instr=22717 heap=38633 "
       "records=316 settled=38633/316 | gc_collections=4 gc_reclaimed_bytes=572877 "
       "gc_reclaimed_allocations=6363 static_property_reads=201 object_allocations=2 "
       "array_allocations=1"},
      {"redeclared parameters under a small heap", kRedeclaredParameters,
       "Limit: heap limit exceeded [0..138]\n  at wide [0..138]\n  at <script> [0..436] | "
       "instr=249 heap=11963 records=67 settled=11963/67 | gc_collections=60 "
       "gc_reclaimed_bytes=4000 gc_reclaimed_allocations=45 static_property_reads=1 "
       "object_allocations=2 array_allocations=1",
       heap_of(12'000)},
      {"redeclared parameters at an allocation budget", kRedeclaredParameters,
       "Limit: allocation budget exhausted [0..138]\n  at wide [0..138]\n  at <script> [0..436] | "
       "instr=6354 heap=36626 records=300 settled=36626/300 | gc_collections=307 "
       "gc_reclaimed_bytes=140050 gc_reclaimed_allocations=1575 static_property_reads=35 "
       "object_allocations=2 array_allocations=1",
       allocations_of(300)},
      {"redeclared parameters at an instruction budget", kRedeclaredParameters,
       "Limit: instruction budget exhausted [0..138]\n  at wide [0..138]\n  at <script> [0..436] | "
       "instr=3002 heap=88566 records=909 settled=22598/167 | static_property_reads=17 "
       "object_allocations=2 array_allocations=1",
       instructions_of(3'001)},
      {"nested calls at an instruction budget of 33", kNestedCalls,
       "Limit: instruction budget exhausted [34..73]\n  at two [34..73]\n  at <script> [0..126] | "
       "instr=34 heap=9365 records=40 settled=9365/40 | object_allocations=2",
       instructions_of(33)},
      {"nested calls at an instruction budget of 34", kNestedCalls,
       "Limit: instruction budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=35 heap=9641 records=43 settled=9641/43 | object_allocations=2",
       instructions_of(34)},
      {"nested calls at an instruction budget of 35", kNestedCalls,
       "Limit: instruction budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=36 heap=9722 records=44 settled=9722/44 | object_allocations=2",
       instructions_of(35)},
      {"nested calls at an instruction budget of 40", kNestedCalls,
       "Limit: instruction budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=41 heap=9722 records=44 settled=9722/44 | object_allocations=2",
       instructions_of(40)},
      {"nested calls at an instruction budget of 41", kNestedCalls,
       "Limit: instruction budget exhausted [34..73]\n  at two [34..73]\n  at <script> [0..126] | "
       "instr=42 heap=9722 records=44 settled=9365/40 | object_allocations=2",
       instructions_of(41)},
      {"nested calls at an instruction budget of 42", kNestedCalls,
       "Limit: instruction budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=43 heap=9998 records=47 settled=9641/43 | object_allocations=2",
       instructions_of(42)},
      {"nested calls at an instruction budget of 49", kNestedCalls,
       "Limit: instruction budget exhausted [34..73]\n  at two [34..73]\n  at <script> [0..126] | "
       "instr=50 heap=10079 records=48 settled=9365/40 | object_allocations=2",
       instructions_of(49)},
      {"nested calls at an instruction budget of 50", kNestedCalls,
       "Limit: instruction budget exhausted [0..126]\n  at <script> [0..126] | instr=51 heap=10079 "
       "records=48 settled=9008/36 | object_allocations=2",
       instructions_of(50)},
      {"nested calls", kNestedCalls,
       "10 | instr=217 heap=8831 records=34 settled=8831/34 | gc_collections=1 "
       "gc_reclaimed_bytes=5532 gc_reclaimed_allocations=62 object_allocations=2"},
      {"nested calls at the heap limit", kNestedCalls,
       "Limit: heap limit exceeded [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at <script> "
       "[0..126] | instr=35 heap=9689 records=44 settled=9689/44 | gc_collections=12 "
       "object_allocations=2",
       heap_of(9'700)},
      {"nested calls near the heap limit", kNestedCalls,
       "10 | instr=217 heap=8831 records=34 settled=8831/34 | gc_collections=52 "
       "gc_reclaimed_bytes=5532 gc_reclaimed_allocations=62 object_allocations=2",
       heap_of(9'900)},
      {"nested calls at the allocation budget in the caller", kNestedCalls,
       "Limit: allocation budget exhausted [34..73]\n  at two [34..73]\n  at <script> [0..126] | "
       "instr=34 heap=9365 records=40 settled=9365/40 | gc_collections=7 object_allocations=2",
       allocations_of(40)},
      {"nested calls at the allocation budget in the callee", kNestedCalls,
       "Limit: allocation budget exhausted [0..33]\n  at inc [0..33]\n  at two [34..73]\n  at "
       "<script> [0..126] | instr=35 heap=9641 records=43 settled=9641/43 | gc_collections=5 "
       "object_allocations=2",
       allocations_of(43)},
      {"counted cells swept", kCountedCellsSwept,
       "593:58:28 | instr=16280 heap=10832 records=31 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=175194 gc_reclaimed_allocations=1664 static_property_reads=461 "
       "array_allocations=1"},
      {"counted cells swept under a small heap", kCountedCellsSwept,
       "593:58:28 | instr=16280 heap=10832 records=31 settled=7624/25 | gc_collections=44 "
       "gc_reclaimed_bytes=175194 gc_reclaimed_allocations=1664 static_property_reads=461 "
       "array_allocations=1",
       heap_of(30'000)},
      {"counted cells swept at a small allocation budget", kCountedCellsSwept,
       "593:58:28 | instr=16280 heap=10832 records=31 settled=7624/25 | gc_collections=53 "
       "gc_reclaimed_bytes=175194 gc_reclaimed_allocations=1664 static_property_reads=461 "
       "array_allocations=1",
       allocations_of(200)},
      {"receivers captured far up", kReceiversFarUp,
       "p291929deep2345678p29nearo1929deep2345678onear:objecttop | instr=6633 heap=8872 "
       "records=34 settled=7624/25 | gc_collections=2 gc_reclaimed_bytes=208877 "
       "gc_reclaimed_allocations=2134 static_property_reads=331 object_allocations=32"},
      {"receivers captured far up under a small heap", kReceiversFarUp,
       "p291929deep2345678p29nearo1929deep2345678onear:objecttop | instr=6633 heap=8872 "
       "records=34 settled=7624/25 | gc_collections=51 gc_reclaimed_bytes=208877 "
       "gc_reclaimed_allocations=2134 static_property_reads=331 object_allocations=32",
       heap_of(20'000)},
      {"arrow closures made in loops", kArrowsMade,
       "180900:16:1:namedArrowanArrowWithAVeryLongName | instr=23510 heap=18120 records=116 "
       "settled=7624/25 | gc_collections=4 gc_reclaimed_bytes=685601 gc_reclaimed_allocations=6824 "
       "static_property_reads=611 computed_property_reads=3 object_allocations=2 "
       "array_allocations=1"},
      {"arrow closures made in loops at the heap limit", kArrowsMade,
       "Limit: heap limit exceeded [0..473]\n  at <script> [0..473] | instr=18876 heap=17872 "
       "records=115 settled=17872/115 | gc_collections=1503 gc_reclaimed_bytes=549859 "
       "gc_reclaimed_allocations=5473 static_property_reads=490 object_allocations=2 "
       "array_allocations=1",
       heap_of(18'000)},
      {"arrow closures made in loops at a tighter heap limit", kArrowsMade,
       "Limit: heap limit exceeded [0..473]\n  at <script> [0..473] | instr=12629 heap=15992 "
       "records=99 settled=15764/96 | gc_collections=967 gc_reclaimed_bytes=366983 "
       "gc_reclaimed_allocations=3653 static_property_reads=328 object_allocations=2 "
       "array_allocations=1",
       heap_of(16'000)},
      {"arrow closures made in loops under a small heap", kArrowsMade,
       "180900:16:1:namedArrowanArrowWithAVeryLongName | instr=23510 heap=18120 records=116 "
       "settled=7624/25 | gc_collections=167 gc_reclaimed_bytes=685601 "
       "gc_reclaimed_allocations=6824 static_property_reads=611 computed_property_reads=3 "
       "object_allocations=2 array_allocations=1",
       heap_of(30'000)},
      {"arrow closures made in loops at the allocation budget", kArrowsMade,
       "Limit: allocation budget exhausted [0..473]\n  at <script> [0..473] | instr=21992 "
       "heap=18497 records=120 settled=18401/119 | gc_collections=1696 gc_reclaimed_bytes=641297 "
       "gc_reclaimed_allocations=6383 static_property_reads=571 object_allocations=2 "
       "array_allocations=1",
       allocations_of(120)},
      {"arrow closures made in loops at a small allocation budget", kArrowsMade,
       "180900:16:1:namedArrowanArrowWithAVeryLongName | instr=23510 heap=18120 records=116 "
       "settled=7624/25 | gc_collections=215 gc_reclaimed_bytes=685601 "
       "gc_reclaimed_allocations=6824 static_property_reads=611 computed_property_reads=3 "
       "object_allocations=2 array_allocations=1",
       allocations_of(400)},
      {"arrow closures made in loops at the instruction budget", kArrowsMade,
       "Limit: instruction budget exhausted [18..90]\n  at make [18..90]\n  at <script> [0..473] | "
       "instr=3002 heap=97798 records=919 settled=10986/55 | static_property_reads=78 "
       "object_allocations=2 array_allocations=1",
       instructions_of(3'001)},
      {"survivors then garbage", kSurvivorsThenGarbage,
       "23400:40:59 | instr=27603 heap=18353 records=70 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=501509 gc_reclaimed_allocations=3737 static_property_reads=1282 "
       "computed_property_reads=1 object_allocations=1280 array_allocations=2"},
      {"survivors then garbage at a small allocation budget", kSurvivorsThenGarbage,
       "23400:40:59 | instr=27603 heap=18353 records=70 settled=7624/25 | gc_collections=119 "
       "gc_reclaimed_bytes=501509 gc_reclaimed_allocations=3737 static_property_reads=1282 "
       "computed_property_reads=1 object_allocations=1280 array_allocations=2",
       allocations_of(150)},
      {"survivors then garbage under a small heap", kSurvivorsThenGarbage,
       "23400:40:59 | instr=27603 heap=18353 records=70 settled=7624/25 | gc_collections=161 "
       "gc_reclaimed_bytes=501509 gc_reclaimed_allocations=3737 static_property_reads=1282 "
       "computed_property_reads=1 object_allocations=1280 array_allocations=2",
       heap_of(25'000)},
      {"survivors then garbage at the heap limit", kSurvivorsThenGarbage,
       "Limit: heap limit exceeded [0..338]\n  at <script> [0..338] | instr=679 heap=18984 "
       "records=77 settled=18984/77 | gc_collections=28 gc_reclaimed_bytes=177 "
       "gc_reclaimed_allocations=2 static_property_reads=40 object_allocations=41 "
       "array_allocations=1",
       heap_of(19'000)},
      {"survivors then garbage just within the heap limit", kSurvivorsThenGarbage,
       "23400:40:59 | instr=27603 heap=18353 records=70 settled=7624/25 | gc_collections=3353 "
       "gc_reclaimed_bytes=501509 gc_reclaimed_allocations=3737 static_property_reads=1282 "
       "computed_property_reads=1 object_allocations=1280 array_allocations=2",
       heap_of(19'500)},
      {"chains kept across steps", kChainsKeptAcrossSteps,
       "773740126606 | instr=4790 heap=8452 records=32 settled=8452/32 | gc_collections=1 "
       "gc_reclaimed_bytes=81975 gc_reclaimed_allocations=808 static_property_reads=120 "
       "object_allocations=1 array_allocations=120"},
      {"chains kept across steps under a small heap", kChainsKeptAcrossSteps,
       "Limit: heap limit exceeded [0..462]\n  at <script> [0..462] | instr=36 heap=9168 "
       "records=40 settled=9168/40 | gc_collections=18 object_allocations=1",
       heap_of(9'200)},
      {"chains kept across steps at a small allocation budget", kChainsKeptAcrossSteps,
       "Limit: allocation budget exhausted [31..124]\n  at churn [31..124]\n  at <script> "
       "[0..462] | instr=47 heap=9686 records=45 settled=9686/45 | gc_collections=8 "
       "object_allocations=1",
       allocations_of(45)},
      {"chains kept across steps at the instruction budget", kChainsKeptAcrossSteps,
       "Limit: instruction budget exhausted [0..462]\n  at <script> [0..462] | instr=2501 "
       "heap=51585 records=459 settled=8991/38 | static_property_reads=61 object_allocations=1 "
       "array_allocations=61",
       instructions_of(2'500)},
      {"throws out of blocks", kThrowsOutOfBlocks,
       "8896 | instr=7244 heap=8458 records=32 settled=8458/32 | gc_collections=1 "
       "gc_reclaimed_bytes=99885 gc_reclaimed_allocations=1106 object_allocations=1"},
      {"throws out of blocks under a small heap", kThrowsOutOfBlocks,
       "8896 | instr=7244 heap=8458 records=32 settled=8458/32 | gc_collections=1448 "
       "gc_reclaimed_bytes=99885 gc_reclaimed_allocations=1106 object_allocations=1",
       heap_of(10'000)},
      {"throws out of blocks at a small allocation budget", kThrowsOutOfBlocks,
       "8896 | instr=7244 heap=8458 records=32 settled=8458/32 | gc_collections=96 "
       "gc_reclaimed_bytes=99885 gc_reclaimed_allocations=1106 object_allocations=1",
       allocations_of(60)},
      {"throws out of blocks at the instruction budget", kThrowsOutOfBlocks,
       "Limit: instruction budget exhausted [0..642]\n  at <script> [0..642] | instr=2501 "
       "heap=43302 records=418 settled=9444/43 | object_allocations=1",
       instructions_of(2'500)},
      {"grown records", kGrownRecords,
       "4720:0 | instr=9346 heap=8077 records=30 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=137724 gc_reclaimed_allocations=500 static_property_reads=1036 "
       "object_allocations=225 array_allocations=4"},
      {"grown records under a small heap", kGrownRecords,
       "Limit: heap limit exceeded [0..517]\n  at <script> [0..517] | instr=2622 heap=39909 "
       "records=97 settled=39909/97 | gc_collections=97 gc_reclaimed_bytes=6825 "
       "gc_reclaimed_allocations=75 static_property_reads=287 object_allocations=63 "
       "array_allocations=1",
       heap_of(40'000)},
      {"grown records under a heap that fits them", kGrownRecords,
       "4720:0 | instr=9346 heap=8077 records=30 settled=7624/25 | gc_collections=34 "
       "gc_reclaimed_bytes=137724 gc_reclaimed_allocations=500 static_property_reads=1036 "
       "object_allocations=225 array_allocations=4",
       heap_of(90'000)},
      {"grown records at a small allocation budget", kGrownRecords,
       "4720:0 | instr=9346 heap=8077 records=30 settled=7624/25 | gc_collections=16 "
       "gc_reclaimed_bytes=137724 gc_reclaimed_allocations=500 static_property_reads=1036 "
       "object_allocations=225 array_allocations=4",
       allocations_of(150)},
      {"method reads of kinds", kKindMethodReads,
       "80:ok|Promise.prototype.exec is not supported|ok|ok|Object.prototype.exec is not "
       "supported|String.prototype.then is not supported|String.prototype.exec is not "
       "supported|RegExp.prototype.then is not supported|cannot read properties of nullish "
       "value|ok|Promise.prototype.exec is not supported|ok|Promise.prototype.exec is not "
       "supported|ok|cannot read properties of nullish value|ok|Object.prototype.exec is "
       "not supported|String.prototype.then is not supported|String.prototype.exec is not "
       "supported|RegExp.prototype.then is not supported|cannot read properties of nullish "
       "value|ok|Promise.prototype.exec is not supported|ok|Promise.prototype.exec is not "
       "supported|ok|ok|Object.prototype.exec is not supported|String.prototype.then is not "
       "supported|String.prototype.exec is not supported|RegExp.prototype.then is not "
       "supported|cannot read properties of nullish value|ok|Promise.prototype.exec is not "
       "supported | instr=1826 heap=11728 records=40 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=48716 gc_reclaimed_allocations=396 static_property_reads=226 "
       "computed_property_reads=18 object_allocations=25 array_allocations=14 "
       "regex_search_or_replacements=42 queued_microtasks=24 executed_microtasks=24 "
       "peak_microtask_queue_len=24 queued_promise_reactions=24 "
       "executed_promise_reactions=24"},
      {"method reads of kinds at the instruction budget", kKindMethodReads,
       "Limit: instruction budget exhausted [0..585]\n  at <script> [0..585] | instr=701 "
       "heap=28865 records=176 settled=18795/97 | static_property_reads=100 "
       "computed_property_reads=8 object_allocations=12 array_allocations=9 "
       "regex_search_or_replacements=19 queued_microtasks=11 peak_microtask_queue_len=11 "
       "queued_promise_reactions=11",
       instructions_of(700)},
      {"method reads of builtin functions", kBuiltinMethodReads,
       "299:u|Object.isArray is not supported|u|true|u|Number.isArray is not "
       "supported|u|String.isArray is not supported|u|Promise.isArray is not "
       "supported|u|Object.isArray is not supported|u|true|u|Number.isArray is not "
       "supported|u|String.isArray is not supported|u|Promise.isArray is not "
       "supported|u|Object.isArray is not supported|u|true|u|Number.isArray is not "
       "supported|u|String.isArray is not supported|u|Promise.isArray is not supported | "
       "instr=1844 heap=10895 records=40 settled=10895/40 | gc_collections=1 "
       "gc_reclaimed_bytes=24804 gc_reclaimed_allocations=184 static_property_reads=240 "
       "computed_property_reads=15 object_allocations=28 array_allocations=47"},
      {"global reads of builtins", kGlobalReads,
       "368text36-61101900text39-6.50112000text:0|`later` is not defined|1|`later` is not "
       "defined|2|`later` is not defined|3|`later` is not defined|4|`later` is not defined|5|"
       "cannot coerce BigInt values to numbers|6|Object helpers currently only support plain "
       "objects and arrays|7|8|9|10|11|12|13 | instr=2483 heap=8586 records=38 "
       "settled=8586/38 | gc_collections=1 gc_reclaimed_bytes=33057 "
       "gc_reclaimed_allocations=250 static_property_reads=182 object_allocations=21 "
       "array_allocations=28"},
      {"global reads of builtins at the instruction budget", kGlobalReads,
       "Limit: instruction budget exhausted [0..780]\n  at <script> [0..780] | instr=1201 "
       "heap=22945 records=142 settled=9319/35 | static_property_reads=101 "
       "object_allocations=13 array_allocations=14",
       instructions_of(1'200)},
      {"text-key writes", kTextKeyWrites,
       "1951:7,ab,t0,cd,t1,t2,e1,t3,t4,t5,t6,k37,t7,g:g:38 | instr=24510 heap=17984 "
       "records=64 settled=7624/25 | gc_collections=2 gc_reclaimed_bytes=261940 "
       "gc_reclaimed_allocations=2211 static_property_reads=1006 "
       "computed_property_reads=683 object_allocations=41 array_allocations=82"},
      {"text-key writes under a small heap", kTextKeyWrites,
       "1951:7,ab,t0,cd,t1,t2,e1,t3,t4,t5,t6,k37,t7,g:g:38 | instr=24510 heap=17984 "
       "records=64 settled=7624/25 | gc_collections=66 gc_reclaimed_bytes=261940 "
       "gc_reclaimed_allocations=2211 static_property_reads=1006 "
       "computed_property_reads=683 object_allocations=41 array_allocations=82",
       heap_of(30'000)},
      {"text-key writes under a tight heap", kTextKeyWrites,
       "1951:7,ab,t0,cd,t1,t2,e1,t3,t4,t5,t6,k37,t7,g:g:38 | instr=24510 heap=17984 "
       "records=64 settled=7624/25 | gc_collections=3664 gc_reclaimed_bytes=261940 "
       "gc_reclaimed_allocations=2211 static_property_reads=1006 "
       "computed_property_reads=683 object_allocations=41 array_allocations=82",
       heap_of(20'000)},
      {"text-key writes at the instruction budget", kTextKeyWrites,
       "Limit: instruction budget exhausted [0..681]\n  at <script> [0..681] | instr=3001 "
       "heap=41771 records=306 settled=18690/68 | static_property_reads=121 "
       "computed_property_reads=85 object_allocations=6 array_allocations=11",
       instructions_of(3'000)},
      {"object spreads", kObjectSpreads,
       "4852:a,b,d,c,f,g:f | instr=8963 heap=25812 records=85 settled=25812/85 | "
       "gc_collections=2 gc_reclaimed_bytes=245560 gc_reclaimed_allocations=1231 "
       "static_property_reads=487 computed_property_reads=64 object_allocations=547 "
       "array_allocations=243"},
      {"object spreads under a small heap", kObjectSpreads,
       "4852:a,b,d,c,f,g:f | instr=8963 heap=25812 records=85 settled=25812/85 | "
       "gc_collections=62 gc_reclaimed_bytes=245560 gc_reclaimed_allocations=1231 "
       "static_property_reads=487 computed_property_reads=64 object_allocations=547 "
       "array_allocations=243",
       heap_of(40'000)},
      {"object spreads under a tight heap", kObjectSpreads,
       "Limit: heap limit exceeded [0..848]\n  at <script> [0..848] | instr=620 heap=19994 "
       "records=76 settled=19898/75 | gc_collections=49 gc_reclaimed_bytes=7484 "
       "gc_reclaimed_allocations=50 static_property_reads=28 computed_property_reads=3 "
       "object_allocations=41 array_allocations=16",
       heap_of(20'000)},
      {"object spreads at a small allocation budget", kObjectSpreads,
       "4852:a,b,d,c,f,g:f | instr=8963 heap=25812 records=85 settled=25812/85 | "
       "gc_collections=2181 gc_reclaimed_bytes=245560 gc_reclaimed_allocations=1231 "
       "static_property_reads=487 computed_property_reads=64 object_allocations=547 "
       "array_allocations=243",
       allocations_of(100)},
      {"object spreads at the instruction budget", kObjectSpreads,
       "Limit: instruction budget exhausted [0..848]\n  at <script> [0..848] | instr=2002 "
       "heap=67769 records=325 settled=26484/93 | static_property_reads=105 "
       "computed_property_reads=13 object_allocations=123 array_allocations=54",
       instructions_of(2'000)},
      {"large spreads", kLargeSpreads,
       "2550 | instr=9419 heap=21682 records=36 settled=7624/25 | gc_collections=2 "
       "gc_reclaimed_bytes=264680 gc_reclaimed_allocations=270 static_property_reads=240 "
       "computed_property_reads=40 object_allocations=91 array_allocations=61"},
      {"large spreads under a heap that fits them", kLargeSpreads,
       "2550 | instr=9419 heap=21682 records=36 settled=7624/25 | gc_collections=61 "
       "gc_reclaimed_bytes=264680 gc_reclaimed_allocations=270 static_property_reads=240 "
       "computed_property_reads=40 object_allocations=91 array_allocations=61",
       heap_of(40'000)},
      {"large spreads at the instruction budget", kLargeSpreads,
       "Limit: instruction budget exhausted [0..434]\n  at <script> [0..434] | instr=3012 "
       "heap=72327 records=97 settled=25195/44 | static_property_reads=48 "
       "computed_property_reads=40 object_allocations=22 array_allocations=13",
       instructions_of(3'000)},
      {"grown records at the instruction budget", kGrownRecords,
       "Limit: instruction budget exhausted [0..517]\n  at <script> [0..517] | instr=1501 "
       "heap=30379 records=113 settled=26461/70 | static_property_reads=161 "
       "object_allocations=36 array_allocations=1",
       instructions_of(1'500)},
      {"builtin calls", kBuiltinCalls,
       "603:0.00true1|{\"k\":[0,\"v0\"]}3,1,2|Invalid count value|Number.prototype.missing is not "
       "supported|q-0w|0.25false4|{\"k\":[1,\"v1\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-1w|0.50true3|{\"k\":[2,\"v2\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-2w|0.75false4|{\"k\":[3,\"v3\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-3w|1.00true1|{\"k\":[4,\"v4\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-4w|1.25false4|{\"k\":[5,\"v5\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-5w|1.50true3|{\"k\":[6,\"v6\"]}3,1,2|0|Number.prototype.missing is not "
       "supported|q-6w|1.75false4|{\"k\":[7,\"v7\"]}3,1,2|1|Number.prototype.missing is not "
       "supported|TypeError|q-7w|2.00true1|{\"k\":[8,\"v8\"]}3,1,2|2|Number.prototype.missing is "
       "not supported|q-8w|2.25false4|{\"k\":[9,\"v9\"]}3,1,2|3|Number.prototype.missing is not "
       "supported|q-9w|2.50true3|{\"k\":[10,\"v10\"]}3,1,2|4|Number.prototype.missing is not "
       "supported|q-10w|2.75false4|{\"k\":[11,\"v11\"]}3,1,2|5|Number.prototype.missing is not "
       "supported|q-11w | instr=5392 heap=17403 records=33 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=38138 gc_reclaimed_allocations=269 static_property_reads=333 "
       "object_allocations=43 array_allocations=49 literal_string_searches=36"},
      {"builtin calls under a small heap", kBuiltinCalls,
       "603:0.00true1|{\"k\":[0,\"v0\"]}3,1,2|Invalid count value|Number.prototype.missing is not "
       "supported|q-0w|0.25false4|{\"k\":[1,\"v1\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-1w|0.50true3|{\"k\":[2,\"v2\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-2w|0.75false4|{\"k\":[3,\"v3\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-3w|1.00true1|{\"k\":[4,\"v4\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-4w|1.25false4|{\"k\":[5,\"v5\"]}3,1,2|Invalid count "
       "value|Number.prototype.missing is not "
       "supported|q-5w|1.50true3|{\"k\":[6,\"v6\"]}3,1,2|0|Number.prototype.missing is not "
       "supported|q-6w|1.75false4|{\"k\":[7,\"v7\"]}3,1,2|1|Number.prototype.missing is not "
       "supported|TypeError|q-7w|2.00true1|{\"k\":[8,\"v8\"]}3,1,2|2|Number.prototype.missing is "
       "not supported|q-8w|2.25false4|{\"k\":[9,\"v9\"]}3,1,2|3|Number.prototype.missing is not "
       "supported|q-9w|2.50true3|{\"k\":[10,\"v10\"]}3,1,2|4|Number.prototype.missing is not "
       "supported|q-10w|2.75false4|{\"k\":[11,\"v11\"]}3,1,2|5|Number.prototype.missing is not "
       "supported|q-11w | instr=5392 heap=17403 records=33 settled=7624/25 | gc_collections=103 "
       "gc_reclaimed_bytes=38138 gc_reclaimed_allocations=269 static_property_reads=333 "
       "object_allocations=43 array_allocations=49 literal_string_searches=36",
       heap_of(20'000)},
      {"builtin calls at a budget within a charged search", kBuiltinCalls,
       "Limit: instruction budget exhausted [0..799]\n  at <script> [0..799] | instr=799 "
       "heap=21423 records=78 settled=15263/37 | static_property_reads=55 object_allocations=8 "
       "array_allocations=10 literal_string_searches=5",
       instructions_of(600)},
      {"builtin calls at a budget in the loop", kBuiltinCalls,
       "Limit: instruction budget exhausted [0..799]\n  at <script> [0..799] | instr=2676 "
       "heap=36145 records=174 settled=16273/37 | static_property_reads=167 object_allocations=24 "
       "array_allocations=26 literal_string_searches=17",
       instructions_of(2'500)},
      {"parameter shapes", kParameterShapes,
       "35060:17:cannot read properties of nullish value|cannot read properties of nullish "
       "value|value is not destructurable as an array:named12 | instr=31523 heap=15811 records=82 "
       "settled=15811/82 | gc_collections=4 gc_reclaimed_bytes=845291 "
       "gc_reclaimed_allocations=7728 static_property_reads=1581 computed_property_reads=4 "
       "object_allocations=453 array_allocations=543"},
      {"parameter shapes under a small heap", kParameterShapes,
       "35060:17:cannot read properties of nullish value|cannot read properties of nullish "
       "value|value is not destructurable as an array:named12 | instr=31523 heap=15811 records=82 "
       "settled=15811/82 | gc_collections=203 gc_reclaimed_bytes=845291 "
       "gc_reclaimed_allocations=7728 static_property_reads=1581 computed_property_reads=4 "
       "object_allocations=453 array_allocations=543",
       heap_of(120'000)},
      {"parameter shapes under a tight heap", kParameterShapes,
       "Limit: heap limit exceeded [90..145]\n  at <script> [90..145]\n  at <script> [0..1549] | "
       "instr=10131 heap=13900 records=74 settled=13900/74 | gc_collections=2019 "
       "gc_reclaimed_bytes=268376 gc_reclaimed_allocations=2461 static_property_reads=503 "
       "object_allocations=146 array_allocations=172",
       heap_of(14'000)},
      {"parameter shapes at a small allocation budget", kParameterShapes,
       "35060:17:cannot read properties of nullish value|cannot read properties of nullish "
       "value|value is not destructurable as an array:named12 | instr=31523 heap=15811 records=82 "
       "settled=15811/82 | gc_collections=1913 gc_reclaimed_bytes=845291 "
       "gc_reclaimed_allocations=7728 static_property_reads=1581 computed_property_reads=4 "
       "object_allocations=453 array_allocations=543",
       allocations_of(100)},
      {"parameter shapes at a tight allocation budget", kParameterShapes,
       "Limit: allocation budget exhausted [90..145]\n  at <script> [90..145]\n  at <script> "
       "[0..1549] | instr=5432 heap=13334 records=70 settled=13334/70 | gc_collections=998 "
       "gc_reclaimed_bytes=142310 gc_reclaimed_allocations=1308 static_property_reads=268 "
       "object_allocations=79 array_allocations=91",
       allocations_of(70)},
      {"parameter shapes at calls two deep", kParameterShapes,
       "Limit: call depth limit exceeded [262..389]\n  at body [262..389]\n  at <script> "
       "[0..1549] | instr=426 heap=21495 records=153 settled=11818/61 | static_property_reads=18 "
       "object_allocations=7 array_allocations=7",
       calls_of_depth(2)},
      {"parameter shapes at the instruction budget", kParameterShapes,
       "Limit: instruction budget exhausted [90..145]\n  at <script> [90..145]\n  at <script> "
       "[0..1549] | instr=701 heap=28357 records=215 settled=12034/60 | static_property_reads=30 "
       "object_allocations=11 array_allocations=10",
       instructions_of(700)},
      {"parameter shapes at a later instruction budget", kParameterShapes,
       "Limit: instruction budget exhausted [0..1549]\n  at <script> [0..1549] | instr=1614 "
       "heap=53071 records=435 settled=11194/52 | static_property_reads=79 object_allocations=26 "
       "array_allocations=28",
       instructions_of(1'613)},
      {"parameter shapes at a budget in the loop", kParameterShapes,
       "Limit: instruction budget exhausted [262..389]\n  at body [262..389]\n  at <script> "
       "[0..1549] | instr=4058 heap=119214 records=1046 settled=11984/60 | "
       "static_property_reads=200 object_allocations=58 array_allocations=70",
       instructions_of(4'057)},
      {"parameter shapes at a budget past the loop", kParameterShapes,
       "Limit: instruction budget exhausted [0..1549]\n  at <script> [0..1549] | instr=31401 "
       "heap=191062 records=1683 settled=16219/86 | gc_collections=3 gc_reclaimed_bytes=666007 "
       "gc_reclaimed_allocations=6095 static_property_reads=1568 object_allocations=451 "
       "array_allocations=541",
       instructions_of(31'400)},
      {"array spreads", kArraySpreads,
       "5228:a,bb,long text here,37,1,,3,x,y,4,five,6,k1,k2:9:value is not iterable in the "
       "supported surface|value is not iterable in the supported surface | instr=10306 heap=24864 "
       "records=108 settled=24864/108 | gc_collections=2 gc_reclaimed_bytes=343236 "
       "gc_reclaimed_allocations=2840 static_property_reads=528 computed_property_reads=84 "
       "object_allocations=4 array_allocations=730"},
      {"array spreads under a small heap", kArraySpreads,
       "5228:a,bb,long text here,37,1,,3,x,y,4,five,6,k1,k2:9:value is not iterable in the "
       "supported surface|value is not iterable in the supported surface | instr=10306 heap=24864 "
       "records=108 settled=24864/108 | gc_collections=82 gc_reclaimed_bytes=343236 "
       "gc_reclaimed_allocations=2840 static_property_reads=528 computed_property_reads=84 "
       "object_allocations=4 array_allocations=730",
       heap_of(40'000)},
      {"array spreads at a tight allocation budget", kArraySpreads,
       "Limit: allocation budget exhausted [156..200]\n  at sum3 [156..200]\n  at <script> "
       "[0..1017] | instr=725 heap=19638 records=90 settled=19638/90 | gc_collections=70 "
       "gc_reclaimed_bytes=15596 gc_reclaimed_allocations=152 static_property_reads=33 "
       "computed_property_reads=4 object_allocations=2 array_allocations=55",
       allocations_of(90)},
      {"array spreads at the instruction budget", kArraySpreads,
       "Limit: instruction budget exhausted [0..1017]\n  at <script> [0..1017] | instr=701 "
       "heap=34213 records=233 settled=19057/84 | static_property_reads=29 "
       "computed_property_reads=4 object_allocations=2 array_allocations=53",
       instructions_of(700)},
      {"array spreads at a budget in a spread", kArraySpreads,
       "Limit: instruction budget exhausted [0..1017]\n  at <script> [0..1017] | instr=2346 "
       "heap=91321 records=702 settled=24693/108 | static_property_reads=117 "
       "computed_property_reads=18 object_allocations=2 array_allocations=169",
       instructions_of(2'345)},
      {"array spreads at the next budget", kArraySpreads,
       "Limit: instruction budget exhausted [0..1017]\n  at <script> [0..1017] | instr=2347 "
       "heap=91321 records=702 settled=24693/108 | static_property_reads=117 "
       "computed_property_reads=18 object_allocations=2 array_allocations=169",
       instructions_of(2'346)},
      {"array spreads at a budget two further", kArraySpreads,
       "Limit: instruction budget exhausted [0..1017]\n  at <script> [0..1017] | instr=2349 "
       "heap=91321 records=702 settled=24693/108 | static_property_reads=117 "
       "computed_property_reads=18 object_allocations=2 array_allocations=169",
       instructions_of(2'348)},
      {"destructuring", kDestructuring,
       "2090:100:6:f1f2 | instr=3598 heap=30241 records=171 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=49029 gc_reclaimed_allocations=444 static_property_reads=127 "
       "computed_property_reads=60 object_allocations=41 array_allocations=87"},
      {"destructuring under a small heap", kDestructuring,
       "Limit: heap limit exceeded [0..607]\n  at <script> [0..607] | instr=2830 heap=29973 "
       "records=172 settled=29973/172 | gc_collections=355 gc_reclaimed_bytes=34649 "
       "gc_reclaimed_allocations=314 static_property_reads=98 computed_property_reads=45 "
       "object_allocations=35 array_allocations=71",
       heap_of(30'000)},
      {"destructuring at a tight allocation budget", kDestructuring,
       "Limit: allocation budget exhausted [0..607]\n  at <script> [0..607] | instr=711 heap=23730 "
       "records=120 settled=23730/120 | gc_collections=34 gc_reclaimed_bytes=177 "
       "gc_reclaimed_allocations=2 static_property_reads=28 computed_property_reads=3 "
       "object_allocations=21 array_allocations=27",
       allocations_of(120)},
      {"destructuring at the instruction budget", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=901 "
       "heap=27886 records=158 settled=24838/130 | static_property_reads=33 "
       "computed_property_reads=8 object_allocations=22 array_allocations=32",
       instructions_of(900)},
      {"destructuring at the next budget", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=902 "
       "heap=27886 records=158 settled=24838/130 | static_property_reads=33 "
       "computed_property_reads=8 object_allocations=22 array_allocations=32",
       instructions_of(901)},
      {"destructuring at a budget two further", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=904 "
       "heap=27886 records=158 settled=24838/130 | static_property_reads=33 "
       "computed_property_reads=8 object_allocations=22 array_allocations=32",
       instructions_of(903)},
      {"destructuring under a heap that collects", kDestructuring,
       "2090:100:6:f1f2 | instr=3598 heap=30241 records=171 settled=7624/25 | gc_collections=18 "
       "gc_reclaimed_bytes=49029 gc_reclaimed_allocations=444 static_property_reads=127 "
       "computed_property_reads=60 object_allocations=41 array_allocations=87",
       heap_of(45'000)},
      {"destructuring at a budget in the loop", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=2001 "
       "heap=49175 records=347 settled=28901/163 | static_property_reads=69 "
       "computed_property_reads=29 object_allocations=30 array_allocations=55",
       instructions_of(2'000)},
      {"destructuring at the budget after it", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=2002 "
       "heap=49281 records=348 settled=29007/164 | static_property_reads=69 "
       "computed_property_reads=29 object_allocations=30 array_allocations=55",
       instructions_of(2'001)},
      {"destructuring at a budget two after it", kDestructuring,
       "Limit: instruction budget exhausted [0..607]\n  at <script> [0..607] | instr=2003 "
       "heap=49281 records=348 settled=29007/164 | static_property_reads=69 "
       "computed_property_reads=29 object_allocations=30 array_allocations=55",
       instructions_of(2'002)},
      {"leading declarations", kLeadingDeclarations,
       "33219:5:576:f | instr=15597 heap=14846 records=83 settled=14846/83 | gc_collections=3 "
       "gc_reclaimed_bytes=482745 gc_reclaimed_allocations=5130 static_property_reads=259 "
       "computed_property_reads=2 object_allocations=93 array_allocations=81"},
      {"leading declarations under a small heap", kLeadingDeclarations,
       "33219:5:576:f | instr=15597 heap=14846 records=83 settled=14846/83 | gc_collections=116 "
       "gc_reclaimed_bytes=482745 gc_reclaimed_allocations=5130 static_property_reads=259 "
       "computed_property_reads=2 object_allocations=93 array_allocations=81",
       heap_of(40'000)},
      {"leading declarations under a tight heap", kLeadingDeclarations,
       "33219:5:576:f | instr=15597 heap=14846 records=83 settled=14846/83 | "
       "gc_collections=2834 gc_reclaimed_bytes=482745 gc_reclaimed_allocations=5130 "
       "static_property_reads=259 computed_property_reads=2 object_allocations=93 "
       "array_allocations=81",
       heap_of(17'000)},
      {"leading declarations past the heap limit", kLeadingDeclarations,
       "Limit: heap limit exceeded [0..1258]\n  at <script> [0..1258] | instr=6944 heap=15453 "
       "records=88 settled=14536/81 | gc_collections=1780 gc_reclaimed_bytes=211953 "
       "gc_reclaimed_allocations=2253 static_property_reads=116 object_allocations=46 "
       "array_allocations=37",
       heap_of(15'500)},
      {"leading declarations at a small allocation budget", kLeadingDeclarations,
       "33219:5:576:f | instr=15597 heap=14846 records=83 settled=14846/83 | gc_collections=161 "
       "gc_reclaimed_bytes=482745 gc_reclaimed_allocations=5130 static_property_reads=259 "
       "computed_property_reads=2 object_allocations=93 array_allocations=81",
       allocations_of(150)},
      {"leading declarations at a tight allocation budget", kLeadingDeclarations,
       "Limit: allocation budget exhausted [0..1258]\n  at <script> [0..1258] | instr=10046 "
       "heap=16166 records=95 settled=15168/87 | gc_collections=1110 gc_reclaimed_bytes=308272 "
       "gc_reclaimed_allocations=3277 static_property_reads=167 object_allocations=63 "
       "array_allocations=53",
       allocations_of(95)},
      {"leading declarations at calls two deep", kLeadingDeclarations,
       "Limit: call depth limit exceeded [83..184]\n  at early [83..184]\n  at <script> "
       "[0..1258] | instr=107 heap=13850 records=76 settled=12977/66 | object_allocations=8 "
       "array_allocations=1",
       calls_of_depth(2)},
      {"leading declarations at a budget in the opening steps", kLeadingDeclarations,
       "Limit: instruction budget exhausted [0..82]\n  at sum3 [0..82]\n  at <script> [0..1258] "
       "| instr=1240 heap=49375 records=452 settled=13125/68 | static_property_reads=21 "
       "object_allocations=14 array_allocations=7",
       instructions_of(1'239)},
      {"leading declarations at a budget in the declarations", kLeadingDeclarations,
       "Limit: instruction budget exhausted [0..82]\n  at sum3 [0..82]\n  at <script> [0..1258] "
       "| instr=1245 heap=49456 records=453 settled=13206/69 | static_property_reads=21 "
       "object_allocations=14 array_allocations=7",
       instructions_of(1'244)},
      {"leading declarations at a budget after the declarations", kLeadingDeclarations,
       "Limit: instruction budget exhausted [0..82]\n  at sum3 [0..82]\n  at <script> [0..1258] "
       "| instr=1248 heap=49699 records=456 settled=13449/72 | static_property_reads=21 "
       "object_allocations=14 array_allocations=7",
       instructions_of(1'247)},
      {"leading declarations at a budget in a nested function's call", kLeadingDeclarations,
       "Limit: instruction budget exhausted [83..184]\n  at early [83..184]\n  at <script> "
       "[0..1258] | instr=1267 heap=50056 records=460 settled=13029/67 | "
       "static_property_reads=21 object_allocations=14 array_allocations=7",
       instructions_of(1'266)},
      {"leading declarations at a budget in a call of no argument", kLeadingDeclarations,
       "Limit: instruction budget exhausted [523..590]\n  at noargs [523..590]\n  at <script> "
       "[0..1258] | instr=1375 heap=53059 records=493 settled=12935/66 | "
       "static_property_reads=22 object_allocations=15 array_allocations=7",
       instructions_of(1'374)},
      {"sorts and fills", kSortsAndFills,
       "|Apple|Zoo|apple|banana|fig|fig|pear|z|éclair:14:0,1,10,1e+21,2,1,3.5,9,[object "
       "Object],a,b,,true:akmr:00011110101011111112121313141414151515161616171718181919192222020"
       "20212121222233445556667778899:1154:1065:15:160abk0cv0abk1c | instr=25489 heap=35727 "
       "records=107 settled=7624/25 | gc_collections=3 gc_reclaimed_bytes=495016 "
       "gc_reclaimed_allocations=4914 static_property_reads=1071 computed_property_reads=34 "
       "object_allocations=122 array_allocations=109 regex_search_or_replacements=20 "
       "comparator_sort_invocations=2"},
      {"sorts and fills under a tight heap", kSortsAndFills,
       "Limit: heap limit exceeded [0..1132]\n  at <script> [0..1132] | instr=2941 heap=12086 "
       "records=42 settled=12086/42 | gc_collections=16 gc_reclaimed_bytes=25634 "
       "gc_reclaimed_allocations=84 static_property_reads=181 object_allocations=41 "
       "array_allocations=45", heap_of(14'000)},
      {"sorts and fills under a heap that fits the keys", kSortsAndFills,
       "Limit: heap limit exceeded [0..1132]\n  at <script> [0..1132] | instr=7354 heap=23928 "
       "records=70 settled=16134/44 | gc_collections=112 gc_reclaimed_bytes=217500 "
       "gc_reclaimed_allocations=2239 static_property_reads=185 object_allocations=60 "
       "array_allocations=47 comparator_sort_invocations=1", heap_of(24'000)},
      {"sorts and fills under a heap that nearly fits them", kSortsAndFills,
       "Limit: heap limit exceeded [0..1132]\n  at <script> [0..1132] | instr=7706 heap=32952 "
       "records=102 settled=16134/44 | gc_collections=138 gc_reclaimed_bytes=234588 "
       "gc_reclaimed_allocations=2431 static_property_reads=185 object_allocations=92 "
       "array_allocations=47 comparator_sort_invocations=1", heap_of(33'000)},
      {"sorts and fills at the instruction budget", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=1502 "
       "heap=31727 records=111 settled=10239/43 | static_property_reads=101 "
       "object_allocations=35 array_allocations=37", instructions_of(1'500)},
      {"sorts and fills at a budget in the text sort", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=8001 "
       "heap=82550 records=636 settled=16134/44 | gc_collections=1 gc_reclaimed_bytes=198650 "
       "gc_reclaimed_allocations=2028 static_property_reads=208 object_allocations=101 "
       "array_allocations=47 comparator_sort_invocations=2", instructions_of(8'000)},
      {"sorts and fills at a budget in the comparator sorts", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=12001 "
       "heap=76275 records=567 settled=16134/44 | gc_collections=2 gc_reclaimed_bytes=375724 "
       "gc_reclaimed_allocations=4016 static_property_reads=930 object_allocations=101 "
       "array_allocations=47 comparator_sort_invocations=2",
       instructions_of(12'000)},
      {"sorts and fills at a budget in the fills", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=20070 "
       "heap=140441 records=866 settled=35814/109 | gc_collections=2 gc_reclaimed_bytes=375724 "
       "gc_reclaimed_allocations=4016 static_property_reads=1052 computed_property_reads=30 "
       "object_allocations=113 array_allocations=108 regex_search_or_replacements=11 "
       "comparator_sort_invocations=2", instructions_of(20'000)},
      {"sorts and fills at a budget in the replacements", kSortsAndFills,
       "Limit: instruction budget exhausted [0..1132]\n  at <script> [0..1132] | instr=24095 "
       "heap=150542 records=964 settled=35877/109 | gc_collections=2 gc_reclaimed_bytes=375724 "
       "gc_reclaimed_allocations=4016 static_property_reads=1059 computed_property_reads=30 "
       "object_allocations=120 array_allocations=108 regex_search_or_replacements=18 "
       "comparator_sort_invocations=2",
       instructions_of(24'000)},
      {"async resumptions", kAsyncResumptions,
       "600:abcm0m4m8 | instr=1810 heap=83182 records=618 settled=11334/49 | static_property_rea"
       "ds=71 object_allocations=30 array_allocations=7 queued_microtasks=146 executed_microtask"
       "s=146 peak_microtask_queue_len=5 queued_resume_async_microtasks=125 executed_resume_asyn"
       "c_microtasks=125 queued_promise_reactions=16 executed_promise_reactions=16 queued_promis"
       "e_combinators=5 executed_promise_combinators=5"},
      {"async resumptions under a small heap", kAsyncResumptions,
       "600:abcm0m4m8 | instr=1810 heap=13209 records=65 settled=11334/49 | gc_collections=18 gc"
       "_reclaimed_bytes=69973 gc_reclaimed_allocations=553 static_property_reads=71 object_allo"
       "cations=30 array_allocations=7 queued_microtasks=146 executed_microtasks=146 peak_microt"
       "ask_queue_len=5 queued_resume_async_microtasks=125 executed_resume_async_microtasks=125 "
       "queued_promise_reactions=16 executed_promise_reactions=16 queued_promise_combinators=5 e"
       "xecuted_promise_combinators=5",
       heap_of(30'000)},
      {"async resumptions at the heap limit in a job", kAsyncResumptions,
       "Limit: heap limit exceeded | instr=135 heap=15928 records=86 settled=13974/71 | gc_colle"
       "ctions=22 gc_reclaimed_bytes=1426 gc_reclaimed_allocations=12 static_property_reads=8 ob"
       "ject_allocations=6 array_allocations=3 queued_microtasks=7 executed_microtasks=3 peak_mi"
       "crotask_queue_len=4 queued_resume_async_microtasks=3 executed_resume_async_microtasks=1 "
       "queued_promise_reactions=4 executed_promise_reactions=2",
       heap_of(16'000)},
      {"async resumptions at the heap limit in the loop", kAsyncResumptions,
       "Limit: heap limit exceeded [233..775]\n  at main [233..775]\n  at <script> [0..1015] | i"
       "nstr=81 heap=13943 records=67 settled=13943/67 | gc_collections=15 gc_reclaimed_bytes=16"
       "8 gc_reclaimed_allocations=1 static_property_reads=8 object_allocations=6 array_allocati"
       "ons=2 queued_microtasks=3 peak_microtask_queue_len=3 queued_resume_async_microtasks=1 qu"
       "eued_promise_reactions=2",
       heap_of(14'000)},
      {"async resumptions at the heap limit early", kAsyncResumptions,
       "Limit: heap limit exceeded [42..95]\n  at later [42..95]\n  at <script> [0..1015] | inst"
       "r=53 heap=11901 records=54 settled=11901/54 | gc_collections=9 static_property_reads=3 o"
       "bject_allocations=5 queued_microtasks=1 peak_microtask_queue_len=1 queued_promise_reacti"
       "ons=1",
       heap_of(12'000)},
      {"async resumptions at the allocation budget", kAsyncResumptions,
       "Limit: allocation budget exhausted [0..1015]\n  at <script> [0..1015] | instr=72 heap=13"
       "045 records=60 settled=12717/58 | gc_collections=11 gc_reclaimed_bytes=168 gc_reclaimed_"
       "allocations=1 static_property_reads=8 object_allocations=6 array_allocations=2 queued_mi"
       "crotasks=2 peak_microtask_queue_len=2 queued_resume_async_microtasks=1 queued_promise_re"
       "actions=1",
       allocations_of(60)},
      {"async resumptions at the instruction budget", kAsyncResumptions,
       "Limit: instruction budget exhausted [233..775]\n  at main [233..775] | instr=801 heap=42"
       "762 records=298 settled=11938/56 | static_property_reads=33 object_allocations=16 array_"
       "allocations=3 queued_microtasks=61 executed_microtasks=61 peak_microtask_queue_len=5 que"
       "ued_resume_async_microtasks=52 executed_resume_async_microtasks=52 queued_promise_reacti"
       "ons=9 executed_promise_reactions=9",
       instructions_of(800)},
      {"async resumptions at a budget past the loop", kAsyncResumptions,
       "Limit: instruction budget exhausted [233..775]\n  at main [233..775] | instr=1651 heap=7"
       "7642 records=570 settled=11667/53 | static_property_reads=69 object_allocations=30 array"
       "_allocations=5 queued_microtasks=129 executed_microtasks=129 peak_microtask_queue_len=5 "
       "queued_resume_async_microtasks=113 executed_resume_async_microtasks=113 queued_promise_r"
       "eactions=16 executed_promise_reactions=16",
       instructions_of(1'650)},
      {"JSON parse trees", kJsonParseTrees,
       "441:alphabetak1k2k3k4k5midzeta00true;alphabetak1k2k3k4k5midzeta1:a,b,c,d{\"a\":[true,f"
       "alse,null],\"b\":\"é\\n\",\"c\":{\"x\":2,\"y\":1},\"d\":[{\"x\":2,\"y\":1},{\"x\":3,\""
       "y\":4},{\"x\":5},7]}41e+21{\"k0\":19,\"k1\":18,\"k10\":9,\"k11\":8,\"k12\":7,\"k2\":17"
       ",\"k3\":16,\"k4\":15,\"k5\":14,\"k6\":13,\"k7\":12,\"k8\":11,\"k9\":10} | instr=4650 h"
       "eap=46572 records=172 settled=8180/27 | gc_collections=1 gc_reclaimed_bytes=8948 gc_re"
       "claimed_allocations=49 static_property_reads=119 computed_property_reads=12 property_i"
       "c_hits=33 property_ic_misses=3 object_allocations=82 array_allocations=72"},
      {"JSON parse trees at the instruction budget while reading", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=1878 heap"
       "=27694 records=102 settled=26530/95 | static_property_reads=14 object_allocations=38 a"
       "rray_allocations=28",
       instructions_of(1'800)},
      {"JSON parse trees at the instruction budget while converting", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=2901 heap"
       "=33391 records=127 settled=26932/96 | static_property_reads=14 object_allocations=52 a"
       "rray_allocations=38",
       instructions_of(2'900)},
      {"JSON parse trees at the instruction budget in the shared shapes", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=2941 heap"
       "=37633 records=145 settled=26932/96 | static_property_reads=14 object_allocations=63 a"
       "rray_allocations=45",
       instructions_of(2'940)},
      {"JSON parse trees at the instruction budget at the last values", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=2976 heap"
       "=41109 records=160 settled=26932/96 | static_property_reads=14 object_allocations=72 a"
       "rray_allocations=51",
       instructions_of(2'975)},
      {"JSON parse trees at the instruction budget in the second text", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=3096 heap"
       "=43473 records=169 settled=42309/162 | static_property_reads=15 object_allocations=76 "
       "array_allocations=56",
       instructions_of(3'060)},
      {"JSON parse trees at the instruction budget in the third text", kJsonParseTrees,
       "Limit: instruction budget exhausted [0..847]\n  at <script> [0..847] | instr=3809 heap"
       "=46547 records=180 settled=45206/171 | static_property_reads=37 object_allocations=81 "
       "array_allocations=59",
       instructions_of(3'700)},
      {"JSON parse trees at a heap limit", kJsonParseTrees,
       "Limit: heap limit exceeded [0..847]\n  at <script> [0..847] | instr=2977 heap=39945 re"
       "cords=153 settled=26932/96 | gc_collections=6 gc_reclaimed_bytes=1164 gc_reclaimed_all"
       "ocations=7 static_property_reads=14 object_allocations=73 array_allocations=51",
       heap_of(40'000)},
      {"JSON parse trees at a larger heap limit", kJsonParseTrees,
       "Limit: heap limit exceeded [0..847]\n  at <script> [0..847] | instr=3387 heap=44993 re"
       "cords=173 settled=44993/173 | gc_collections=24 gc_reclaimed_bytes=1164 gc_reclaimed_a"
       "llocations=7 static_property_reads=26 object_allocations=81 array_allocations=59",
       heap_of(45'000)},
      {"JSON parse trees at a heap limit in the shared shapes", kJsonParseTrees,
       "Limit: heap limit exceeded [0..847]\n  at <script> [0..847] | instr=2983 heap=41965 re"
       "cords=161 settled=26932/96 | gc_collections=6 gc_reclaimed_bytes=1164 gc_reclaimed_all"
       "ocations=7 static_property_reads=14 object_allocations=76 array_allocations=56",
       heap_of(42'000)},
      {"JSON parse trees at the allocation budget", kJsonParseTrees,
       "Limit: allocation budget exhausted [0..847]\n  at <script> [0..847] | instr=2879 heap="
       "29912 records=110 settled=26932/96 | gc_collections=12 gc_reclaimed_bytes=1164 gc_recl"
       "aimed_allocations=7 static_property_reads=14 object_allocations=47 array_allocations=3"
       "4",
       allocations_of(110)},
      {"JSON parse trees at a larger allocation budget", kJsonParseTrees,
       "Limit: allocation budget exhausted [0..847]\n  at <script> [0..847] | instr=2934 heap="
       "35702 records=135 settled=26932/96 | gc_collections=4 gc_reclaimed_bytes=1164 gc_recla"
       "imed_allocations=7 static_property_reads=14 object_allocations=62 array_allocations=44",
       allocations_of(135)},
      {"JSON parse trees at the allocation budget near the end", kJsonParseTrees,
       "Limit: allocation budget exhausted [0..847]\n  at <script> [0..847] | instr=2983 heap="
       "41730 records=160 settled=26932/96 | gc_collections=4 gc_reclaimed_bytes=1164 gc_recla"
       "imed_allocations=7 static_property_reads=14 object_allocations=75 array_allocations=56",
       allocations_of(160)},
      {"JSON parse trees at the allocation budget in the shared shapes", kJsonParseTrees,
       "Limit: allocation budget exhausted [0..847]\n  at <script> [0..847] | instr=2967 heap="
       "39177 records=150 settled=26932/96 | gc_collections=4 gc_reclaimed_bytes=1164 gc_recla"
       "imed_allocations=7 static_property_reads=14 object_allocations=71 array_allocations=50",
       allocations_of(150)},
      {"JSON plain strings", kJsonPlainStrings,
       "40:23A5k\"q,name,note,tag3 | instr=4958 heap=31647 records=73 settled=7854/26 | gc_col"
       "lections=1 gc_reclaimed_bytes=423 gc_reclaimed_allocations=3 accounting_refreshes=1 st"
       "atic_property_reads=88 computed_property_reads=5 property_ic_misses=2 property_ic_deop"
       "ts=1 object_allocations=40 array_allocations=3"},
      {"JSON plain strings at the instruction budget of 2,000", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=2147 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(2'000)},
      {"JSON plain strings at the instruction budget of 2,600", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=2677 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(2'600)},
      {"JSON plain strings at the instruction budget of 3,300", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=3449 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(3'300)},
      {"JSON plain strings at the instruction budget of 4,100", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=4233 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(4'100)},
      {"JSON plain strings at the instruction budget of 4,700", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=4747 heap"
       "=15832 records=33 settled=15655/31 | static_property_reads=82 array_allocations=1",
       instructions_of(4'700)},
      {"JSON plain strings at the instruction budget of 4,900", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=4901 heap"
       "=28597 records=69 settled=15885/32 | static_property_reads=82 object_allocations=35 ar"
       "ray_allocations=1",
       instructions_of(4'900)},
      {"JSON plain strings at the instruction budget of 4,940", kJsonPlainStrings,
       "Limit: instruction budget exhausted [0..317]\n  at <script> [0..317] | instr=4944 heap"
       "=31746 records=75 settled=31569/73 | static_property_reads=87 computed_property_reads="
       "3 property_ic_misses=2 object_allocations=40 array_allocations=2",
       instructions_of(4'940)},
      {"JSON plain strings at a heap limit", kJsonPlainStrings,
       "Limit: heap limit exceeded [0..317]\n  at <script> [0..317] | instr=4919 heap=29828 re"
       "cords=71 settled=15885/32 | gc_collections=3 gc_reclaimed_bytes=177 gc_reclaimed_alloc"
       "ations=2 static_property_reads=82 object_allocations=40 array_allocations=1",
       heap_of(30'000)},
      {"JSON plain strings at the allocation budget", kJsonPlainStrings,
       "Limit: allocation budget exhausted [0..317]\n  at <script> [0..317] | instr=4875 heap="
       "25913 records=60 settled=15885/32 | gc_collections=2 gc_reclaimed_bytes=177 gc_reclaim"
       "ed_allocations=2 static_property_reads=82 object_allocations=29 array_allocations=1",
       allocations_of(60)},
      {"JSON numbers", kJsonNumbers,
       "11223013233112332:67:-inf:123456789012345:1234567890123456:-inf:-999999999999999 | ins"
       "tr=3918 heap=13535 records=34 settled=7624/25 | gc_collections=1 gc_reclaimed_bytes=35"
       "4 gc_reclaimed_allocations=4 static_property_reads=64 computed_property_reads=65 objec"
       "t_allocations=1 array_allocations=2"},
      {"JSON numbers at the instruction budget of 2,600", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=2654 heap"
       "=11182 records=34 settled=11005/32 | static_property_reads=62 array_allocations=1",
       instructions_of(2'600)},
      {"JSON numbers at the instruction budget of 2,800", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=2895 heap"
       "=11182 records=34 settled=11005/32 | static_property_reads=62 array_allocations=1",
       instructions_of(2'800)},
      {"JSON numbers at the instruction budget of 2,950", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=2951 heap"
       "=11182 records=34 settled=11005/32 | static_property_reads=62 array_allocations=1",
       instructions_of(2'950)},
      {"JSON numbers at the instruction budget of 3,000", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=3001 heap"
       "=13889 records=38 settled=13712/36 | static_property_reads=62 computed_property_reads="
       "2 object_allocations=1 array_allocations=2",
       instructions_of(3'000)},
      {"JSON numbers at the instruction budget of 3,050", kJsonNumbers,
       "Limit: instruction budget exhausted [0..455]\n  at <script> [0..455] | instr=3051 heap"
       "=13889 records=38 settled=13712/36 | static_property_reads=62 computed_property_reads="
       "5 object_allocations=1 array_allocations=2",
       instructions_of(3'050)},
  };
  // The reference stays good until the process ends. Nobody can change the rows through it;
  // all_figure_cases takes a copy in order to append to it.
  return cases;
}

// ---- Call forms: rest parameters, spread calls, call and apply, built-in constructors ----

// Rest parameters taking none, one and many arguments of every kind (numbers, texts, closures,
// null and undefined, BigInts, records); spread calls of closures, of Math functions and of
// push; a rest whose callee throws; a rest and a spread that recurse.
constexpr const char* kRestAndSpreadCalls =
    "function tail(first, ...rest) { return rest.length ? rest[rest.length - 1] : first; }\n"
    "function count(...all) { return all.length; }\n"
    "const both = (a, b, ...more) => a + b + more.length;\n"
    "function labels(n, ...names) { let s = 'n' + n; for (const x of names) s += x; return s; }\n"
    "function thrower(a, ...rest) { if (rest.length > 2) throw new Error('too many ' + a);\n"
    "  return a; }\n"
    "function nested(...xs) { return xs.length < 3 ? nested(...xs, xs.length) : count(...xs); }\n"
    "function parts(...[p, q = 'q']) { return p + q; }\n"
    "const args = [1, 'two', () => 3, null, undefined, 2n, { k: 1 }, [4]];\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 50; i++) {\n"
    "  total += count() + count(i) + count(i, 'x' + i, () => i) + both(i, 1) +\n"
    "    both(i, 2, 3, 'four');\n"
    "  kept[i % 4] = tail(i, 'text ' + i, () => i);\n"
    "  total += labels(i, 'a', 'bb' + i).length + nested(i) + parts('p' + i).length;\n"
    "  total += count(...args) + both(...[i, 2]) + Math.max(...[i, 9, 4]) + Math.min(...[i, 3]);\n"
    "  const out = [i];\n"
    "  out.push(...args, ...'xy');\n"
    "  total += out.length + count(...out, ...out);\n"
    "  try { thrower(i, 1, 2, 3); } catch (e) { kept.push(e.message); }\n"
    "  total += thrower(...[i, 1]);\n"
    "}\n"
    "total + ':' + kept.length + ':' + kept[0]() + kept[1]() + ':' + kept.slice(4, 7).join('|')";

// `new` of the built-in constructors in a loop: Maps and Sets empty and filled from arrays and
// texts, errors with and without a message, arrays by length and by elements, dates by time and
// by text, wrapper objects; then constructions that fail, a script function's among them.
constexpr const char* kConstructedBuiltins =
    "const xs = [1, 2, 2, 'three', null];\n"
    "function plain() { return 1; }\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const m = new Map();\n"
    "  m.set(i, 'v' + i);\n"
    "  const m2 = new Map([[i, 1], ['k' + i, 2]]);\n"
    "  const s = new Set(xs), s2 = new Set('abca'), s3 = new Set();\n"
    "  const e = new Error('bad ' + i), t = new TypeError('type ' + i), r = new RangeError();\n"
    "  const a = new Array(i % 5), a2 = new Array(1, 'b', i), a3 = new Array();\n"
    "  const d = new Date(1000 * i), d2 = new Date('2020-01-0' + (1 + i % 9) + 'T00:00:00Z');\n"
    "  const o = new Object(), n = new Number(i), str = new String('s' + i);\n"
    "  const b = new Boolean(i % 2);\n"
    "  total += m.size + m2.size + s.size + s2.size + s3.size + e.message.length +\n"
    "    t.message.length + r.message.length + a.length + a2.length + a3.length +\n"
    "    d.getTime() / 1000 + (d2.getTime() > 0 ? 1 : 0) + (b ? 1 : 0);\n"
    "  kept[i % 3] = [m, s, e, a2, d, str, o, n];\n"
    "}\n"
    "try { new Array(-1); } catch (err) { kept.push(err.message); }\n"
    "try { new Map([1]); } catch (err) { kept.push(err.message); }\n"
    "try { new Date(1, 2); } catch (err) { kept.push(err.message); }\n"
    "try { new Set(5); } catch (err) { kept.push(err.message); }\n"
    "try { new plain(); } catch (err) { kept.push(err.message); }\n"
    "total + ':' + kept.slice(3).join('|') + ':' + kept[0][2].message + kept[1][3].join()";

// call and apply of script functions (with and without a receiver, a rest parameter, arrows,
// extra and missing arguments), of builtins and of bound functions; call of call; a callee
// that throws; an apply of no list and of a value that is not one; a call with no receiver.
constexpr const char* kCallsAndApplies =
    "function area(w, h) { return this.scale * w * h; }\n"
    "function greet(name, ...rest) { return this.prefix + name + rest.length; }\n"
    "const arrow = (a, b) => a + b;\n"
    "function fail(x) { throw new Error('fail ' + x + this.scale); }\n"
    "const box = { scale: 2, prefix: 'hi ' };\n"
    "const bound = area.bind(box, 3);\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  total += area.call(box, i, 2) + area.apply(box, [i, 3]) + area.apply(box, [i, 2, 'x']);\n"
    "  total += arrow.call(null, i, 1) + arrow.apply(undefined, [i, 2]) + bound(i) +\n"
    "    bound.call(null, 2) + bound.apply(null, [i]);\n"
    "  kept[i % 3] = greet.call(box, 'n' + i, 1, 2) + greet.apply(box, ['m', 'x', () => i]);\n"
    "  total += Math.max.apply(null, [i, 5, 2]) + Math.max.call(null, i, 8) +\n"
    "    [].concat.call([i], [1]).length + area.call.call(area, box, 1, i);\n"
    "  try { fail.call(box, i); } catch (e) { kept.push(e.message); }\n"
    "  try { fail.apply(box, ['a' + i]); } catch (e) { kept.push(e.message); }\n"
    "  total += area.apply(box) ? 1 : 0;\n"
    "}\n"
    "try { area.apply(box, 5); } catch (e) { kept.push(e.message); }\n"
    "try { const c = area.call; c(box); } catch (e) { kept.push(e.message); }\n"
    "try { ({}).x.call(); } catch (e) { kept.push(e.message); }\n"
    "total + ':' + kept.slice(0, 5).join('|') + ':' + kept.slice(-4).join('|')";

// Recursion through a rest parameter, a spread call, call and apply, to the call depth limit.
constexpr const char* kDeepCallForms =
    "function viaRest(n, ...r) { return n <= 0 ? r.length : viaRest(n - 1, n, ...r.slice(0, 2)); "
    "}\n"
    "function viaSpread(n) { return n <= 0 ? 0 : 1 + viaSpread(...[n - 1]); }\n"
    "function viaCall(n) { return n <= 0 ? 0 : 1 + viaCall.call(null, n - 1); }\n"
    "function viaApply(n) { return n <= 0 ? 0 : 1 + viaApply.apply(null, [n - 1]); }\n"
    "let total = 0;\n"
    "for (let i = 0; i < 4; i++) {\n"
    "  total += viaApply(12 + i) + viaCall(12 + i) + viaSpread(12 + i) + viaRest(12 + i);\n"
    "}\n"
    "total";

// The edges of the call forms: apply of lists with holes and of many elements, call and apply
// of async functions, of functions with a rest parameter and of arrows (whose receiver is their
// own), spreads into them, Math functions given texts, a receiver that is a text, and
// constructions from iterators of Maps and Sets.
constexpr const char* kCallFormEdges =
    "const count = (...xs) => xs.length;\n"
    "function gather(a, ...rest) { return a + ':' + rest.length + ':' + rest.join(); }\n"
    "async function later(x, y) { return x + y; }\n"
    "function whose() { return typeof this === 'string' ? this.length : -1; }\n"
    "const obj = { k: 5, m() { const inner = (...a) => this.k + a.length; return inner(...[1, 2]); "
    "} };\n"
    "const many = [];\n"
    "for (let i = 0; i < 200; i++) many.push(i % 7 ? i : 'v' + i);\n"
    "let total = 0;\n"
    "let text = '';\n"
    "const kept = [];\n"
    "for (let i = 0; i < 30; i++) {\n"
    "  total += count.apply(null, [1, , 3]) + count.call(null) + count.apply(null) +\n"
    "    count.apply(null, null) + count.apply(null, many) + count(...many);\n"
    "  text = gather.call(null, i, 'a', 'b' + i) + gather.apply(null, [i]) + "
    "gather(...many.slice(0, 3));\n"
    "  kept[i % 2] = later.call(null, i, 1);\n"
    "  kept[2 + (i % 2)] = later.apply(null, ['t', i]);\n"
    "  total += obj.m() + obj.m.call({ k: i }) + whose.call('abc' + i) + whose.apply(7);\n"
    "  total += Math.max.apply(null, ['3', 2, i]) + Math.min(...['8', i]) + Math.max(...[]);\n"
    "  const m = new Map([['a', i], ['b', 2]]);\n"
    "  const s = new Set(m.keys());\n"
    "  const s2 = new Set(new Set([i, i, 'x']).values());\n"
    "  total += new Map(m.entries()).size + s.size + s2.size;\n"
    "}\n"
    "Promise.all(kept).then((vs) => { text += vs.join(); });\n"
    "total + ':' + text";

// Callbacks with a rest parameter, called from native code: element callbacks, comparators and
// reducers taking their arguments as a rest, with texts and closures among them, and one that
// throws.
constexpr const char* kRestCallbacks =
    "const words = ['pear', 'fig', 'apple', 'kiwi'];\n"
    "let total = 0;\n"
    "const kept = [];\n"
    "for (let i = 0; i < 25; i++) {\n"
    "  total += words.map((...xs) => xs.length + xs[0].length).reduce((a, ...r) => a + r[0], 0);\n"
    "  const sorted = words.slice().sort((...p) => p[0].length - p[1].length || (p[0] < p[1] ? -1 "
    ": 1));\n"
    "  words.forEach(function (w, ...r) { total += r[0] + (this === undefined ? 1 : 0); });\n"
    "  kept[i % 3] = sorted.join() + [() => i].map((f, ...r) => f() + r.length)[0];\n"
    "  try { words.some((...a) => { if (a[1] === 2) throw new Error('at ' + a[0] + i); }); }\n"
    "  catch (e) { kept.push(e.message); }\n"
    "}\n"
    "total + ':' + kept.slice(0, 3).join('|') + ':' + kept.slice(-2).join('|')";

// Rows for calls that do not pass a plain argument list. The recursion through call forms can be
// checked by hand: viaApply, viaCall and viaSpread each return their argument, which gives 3 * (12
// + 13 + 14 + 15) = 162, and viaRest returns the length of a rest that never grows beyond three,
// adding 3 four times, for 174 in all. Under depth limits of 15 and 16 the same program fails at
// viaApply(14) and viaApply(15), so both sides of the boundary are covered.
const std::vector<FigureCase>& call_form_cases() {
  // Kept in a table of its own and joined to the main one by all_figure_cases, so both general
  // tests run these rows as well. Each constant appears first without limits and then with limits
  // chosen to stop in the middle of a form, while a rest array is being filled, a spread is being
  // expanded or an applied callee is running; the traceback in the expected text shows in which
  // frame that happens.
  static const std::vector<FigureCase> cases = {
      {"rest and spread calls", kRestAndSpreadCalls,
       "9634:51:5050:too many 3|too many 4|too many 5 | instr=23805 heap=17704 records=73 sett"
       "led=17704/73 | gc_collections=4 gc_reclaimed_bytes=901792 gc_reclaimed_allocations=758"
       "9 static_property_reads=1303 computed_property_reads=52 object_allocations=57 array_al"
       "locations=1604"},
      {"rest and spread calls under a small heap", kRestAndSpreadCalls,
       "9634:51:5050:too many 3|too many 4|too many 5 | instr=23805 heap=17704 records=73 sett"
       "led=17704/73 | gc_collections=202 gc_reclaimed_bytes=901792 gc_reclaimed_allocations=7"
       "589 static_property_reads=1303 computed_property_reads=52 object_allocations=57 array_"
       "allocations=1604",
       heap_of(60'000)},
      {"rest and spread calls at the heap limit in a rest", kRestAndSpreadCalls,
       "Limit: heap limit exceeded [376..466]\n  at nested [376..466]\n  at nested [376..466]"
       "\n  at <script> [0..1256] | instr=268 heap=13974 records=73 settled=13746/70 | gc_coll"
       "ections=68 gc_reclaimed_bytes=5925 gc_reclaimed_allocations=60 static_property_reads=1"
       "2 computed_property_reads=1 object_allocations=7 array_allocations=14",
       heap_of(14'000)},
      {"rest and spread calls at the heap limit in a spread", kRestAndSpreadCalls,
       "Limit: heap limit exceeded [86..131]\n  at count [86..131]\n  at nested [376..466]\n  "
       "at nested [376..466]\n  at nested [376..466]\n  at <script> [0..1256] | instr=8818 hea"
       "p=17967 records=92 settled=17967/92 | gc_collections=2014 gc_reclaimed_bytes=329295 gc"
       "_reclaimed_allocations=2786 static_property_reads=481 computed_property_reads=19 objec"
       "t_allocations=25 array_allocations=593",
       heap_of(18'000)},
      {"rest and spread calls at the allocation budget in a rest", kRestAndSpreadCalls,
       "Limit: allocation budget exhausted [185..275]\n  at labels [185..275]\n  at <script> ["
       "0..1256] | instr=194 heap=13709 records=70 settled=13709/70 | gc_collections=39 gc_rec"
       "laimed_bytes=4092 gc_reclaimed_allocations=41 static_property_reads=7 computed_propert"
       "y_reads=1 object_allocations=7 array_allocations=10",
       allocations_of(70)},
      {"rest and spread calls at the allocation budget in a spread", kRestAndSpreadCalls,
       "Limit: allocation budget exhausted [376..466]\n  at nested [376..466]\n  at nested [37"
       "6..466]\n  at nested [376..466]\n  at <script> [0..1256] | instr=754 heap=15242 record"
       "s=80 settled=15138/79 | gc_collections=87 gc_reclaimed_bytes=23204 gc_reclaimed_alloca"
       "tions=208 static_property_reads=39 computed_property_reads=2 object_allocations=8 arra"
       "y_allocations=48",
       allocations_of(80)},
      {"rest and spread calls at a budget in the loop", kRestAndSpreadCalls,
       "Limit: instruction budget exhausted [0..85]\n  at tail [0..85]\n  at <script> [0..1256"
       "] | instr=3002 heap=125441 records=1012 settled=16785/82 | static_property_reads=161 c"
       "omputed_property_reads=6 object_allocations=13 array_allocations=201",
       instructions_of(3'001)},
      {"rest and spread calls at a budget in a callee", kRestAndSpreadCalls,
       "Limit: instruction budget exhausted [376..466]\n  at nested [376..466]\n  at nested [3"
       "76..466]\n  at <script> [0..1256] | instr=1208 heap=55657 records=432 settled=15414/78"
       " | static_property_reads=63 computed_property_reads=3 object_allocations=9 array_alloc"
       "ations=77",
       instructions_of(1'207)},
      {"constructed builtins", kConstructedBuiltins,
       "1960:Invalid array length|Map constructor expects an iterable of [key, value] pairs|Da"
       "te currently supports zero or one constructor argument|value is not iterable in the su"
       "pported surface|only conservative built-in constructors are supported in v1:bad 391,b,"
       "37 | instr=7788 heap=15350 records=62 settled=15350/62 | gc_collections=1 gc_reclaimed"
       "_bytes=235582 gc_reclaimed_allocations=1685 static_property_reads=694 computed_propert"
       "y_reads=4 object_allocations=366 array_allocations=284 map_set_calls=40"},
      {"constructed builtins under a small heap", kConstructedBuiltins,
       "1960:Invalid array length|Map constructor expects an iterable of [key, value] pairs|Da"
       "te currently supports zero or one constructor argument|value is not iterable in the su"
       "pported surface|only conservative built-in constructors are supported in v1:bad 391,b,"
       "37 | instr=7788 heap=15350 records=62 settled=15350/62 | gc_collections=59 gc_reclaime"
       "d_bytes=235582 gc_reclaimed_allocations=1685 static_property_reads=694 computed_proper"
       "ty_reads=4 object_allocations=366 array_allocations=284 map_set_calls=40",
       heap_of(40'000)},
      {"constructed builtins at the heap limit", kConstructedBuiltins,
       "Limit: heap limit exceeded [0..1304]\n  at <script> [0..1304] | instr=491 heap=16918 r"
       "ecords=83 settled=16918/83 | gc_collections=43 gc_reclaimed_bytes=8402 gc_reclaimed_al"
       "locations=72 static_property_reads=35 object_allocations=22 array_allocations=22 map_s"
       "et_calls=3",
       heap_of(17'000)},
      {"constructed builtins at the allocation budget", kConstructedBuiltins,
       "Limit: allocation budget exhausted [0..1304]\n  at <script> [0..1304] | instr=337 heap"
       "=15820 records=80 settled=15820/80 | gc_collections=37 gc_reclaimed_bytes=4500 gc_recl"
       "aimed_allocations=39 static_property_reads=18 object_allocations=19 array_allocations="
       "15 map_set_calls=2",
       allocations_of(80)},
      {"constructed builtins under few allocations", kConstructedBuiltins,
       "1960:Invalid array length|Map constructor expects an iterable of [key, value] pairs|Da"
       "te currently supports zero or one constructor argument|value is not iterable in the su"
       "pported surface|only conservative built-in constructors are supported in v1:bad 391,b,"
       "37 | instr=7788 heap=15350 records=62 settled=15350/62 | gc_collections=54 gc_reclaime"
       "d_bytes=235582 gc_reclaimed_allocations=1685 static_property_reads=694 computed_proper"
       "ty_reads=4 object_allocations=366 array_allocations=284 map_set_calls=40",
       allocations_of(300)},
      {"constructed builtins at a budget in the loop", kConstructedBuiltins,
       "Limit: instruction budget exhausted [0..1304]\n  at <script> [0..1304] | instr=2004 he"
       "ap=72085 records=488 settled=18254/89 | static_property_reads=171 object_allocations=9"
       "3 array_allocations=75 map_set_calls=11",
       instructions_of(2'003)},
      {"calls and applies", kCallsAndApplies,
       "25691:hi n392hi m2|hi n372hi m2|hi n382hi m2|fail 12|fail a12:fail a392|Function.proto"
       "type.apply expects an array or undefined argument list in the supported surface|Functi"
       "on.prototype.call called on incompatible receiver|cannot read properties of nullish va"
       "lue | instr=13451 heap=13944 records=45 settled=13944/45 | gc_collections=3 gc_reclaim"
       "ed_bytes=437480 gc_reclaimed_allocations=4221 static_property_reads=1575 object_alloca"
       "tions=89 array_allocations=523"},
      {"calls and applies under a small heap", kCallsAndApplies,
       "25691:hi n392hi m2|hi n372hi m2|hi n382hi m2|fail 12|fail a12:fail a392|Function.proto"
       "type.apply expects an array or undefined argument list in the supported surface|Functi"
       "on.prototype.call called on incompatible receiver|cannot read properties of nullish va"
       "lue | instr=13451 heap=13944 records=45 settled=13944/45 | gc_collections=105 gc_recla"
       "imed_bytes=437480 gc_reclaimed_allocations=4221 static_property_reads=1575 object_allo"
       "cations=89 array_allocations=523",
       heap_of(40'000)},
      {"calls and applies at the heap limit", kCallsAndApplies,
       "Limit: heap limit exceeded [51..125]\n  at greet [51..125]\n  at <script> [0..1256] | "
       "instr=10551 heap=13991 records=55 settled=13991/55 | gc_collections=1881 gc_reclaimed_"
       "bytes=342264 gc_reclaimed_allocations=3315 static_property_reads=1227 object_allocatio"
       "ns=67 array_allocations=411",
       heap_of(14'000)},
      {"calls and applies at the allocation budget", kCallsAndApplies,
       "Limit: allocation budget exhausted [0..1256]\n  at <script> [0..1256] | instr=39 heap="
       "10388 records=45 settled=10388/45 | gc_collections=14 static_property_reads=1 object_a"
       "llocations=5 array_allocations=1",
       allocations_of(45)},
      {"calls and applies under few allocations", kCallsAndApplies,
       "25691:hi n392hi m2|hi n372hi m2|hi n382hi m2|fail 12|fail a12:fail a392|Function.proto"
       "type.apply expects an array or undefined argument list in the supported surface|Functi"
       "on.prototype.call called on incompatible receiver|cannot read properties of nullish va"
       "lue | instr=13451 heap=13944 records=45 settled=13944/45 | gc_collections=130 gc_recla"
       "imed_bytes=437480 gc_reclaimed_allocations=4221 static_property_reads=1575 object_allo"
       "cations=89 array_allocations=523",
       allocations_of(250)},
      {"calls and applies at a budget in the loop", kCallsAndApplies,
       "Limit: instruction budget exhausted [0..50]\n  at area [0..50]\n  at <script> [0..1256"
       "] | instr=2502 heap=91468 records=828 settled=11798/54 | static_property_reads=285 obj"
       "ect_allocations=19 array_allocations=95",
       instructions_of(2'501)},
      {"calls and applies at a budget in a callee", kCallsAndApplies,
       "Limit: instruction budget exhausted [140..155]\n  at <script> [140..155]\n  at <script"
       "> [0..1256] | instr=1114 heap=45913 records=388 settled=11401/53 | static_property_rea"
       "ds=125 object_allocations=11 array_allocations=42",
       instructions_of(1'113)},
      {"call form edges", kCallFormEdges,
       "-inf:29:2:a,b2929:0:v0:2:1,2 | instr=21115 heap=18170 records=52 settled=18170/52 | gc"
       "_collections=4 gc_reclaimed_bytes=1011220 gc_reclaimed_allocations=3879 static_propert"
       "y_reads=1463 object_allocations=35 array_allocations=963 queued_microtasks=5 executed_"
       "microtasks=5 peak_microtask_queue_len=4 queued_promise_reactions=1 executed_promise_re"
       "actions=1 queued_promise_combinators=4 executed_promise_combinators=4"},
      {"call form edges under a small heap", kCallFormEdges,
       "-inf:29:2:a,b2929:0:v0:2:1,2 | instr=21115 heap=18170 records=52 settled=18170/52 | gc"
       "_collections=213 gc_reclaimed_bytes=1011220 gc_reclaimed_allocations=3879 static_prope"
       "rty_reads=1463 object_allocations=35 array_allocations=963 queued_microtasks=5 execute"
       "d_microtasks=5 peak_microtask_queue_len=4 queued_promise_reactions=1 executed_promise_"
       "reactions=1 queued_promise_combinators=4 executed_promise_combinators=4",
       heap_of(30'000)},
      {"call form edges at the heap limit", kCallFormEdges,
       "Limit: heap limit exceeded [0..1268]\n  at <script> [0..1268] | instr=4337 heap=18024 "
       "records=57 settled=17749/54 | gc_collections=24 gc_reclaimed_bytes=2317 gc_reclaimed_a"
       "llocations=23 static_property_reads=209 object_allocations=5 array_allocations=8",
       heap_of(20'000)},
      {"call form edges at a budget in an apply", kCallFormEdges,
       "Limit: instruction budget exhausted [0..1268]\n  at <script> [0..1268] | instr=4442 he"
       "ap=30218 records=84 settled=17749/54 | static_property_reads=210 object_allocations=5 "
       "array_allocations=9",
       instructions_of(4'441)},
      {"call form edges at a budget in the loop", kCallFormEdges,
       "Limit: instruction budget exhausted [0..1268]\n  at <script> [0..1268] | instr=9002 he"
       "ap=51501 records=187 settled=18669/58 | gc_collections=1 gc_reclaimed_bytes=250908 gc_"
       "reclaimed_allocations=929 static_property_reads=546 object_allocations=13 array_alloca"
       "tions=265",
       instructions_of(9'001)},
      {"rest callbacks", kRestCallbacks,
       "950:fig,kiwi,pear,apple26|fig,kiwi,pear,apple24|fig,kiwi,pear,apple25:at apple23|at ap"
       "ple24 | instr=11725 heap=9527 records=32 settled=7624/25 | gc_collections=2 gc_reclaim"
       "ed_bytes=443893 gc_reclaimed_allocations=3979 static_property_reads=879 computed_prope"
       "rty_reads=925 object_allocations=50 array_allocations=704 comparator_sort_invocations="
       "25"},
      {"rest callbacks under a small heap", kRestCallbacks,
       "950:fig,kiwi,pear,apple26|fig,kiwi,pear,apple24|fig,kiwi,pear,apple25:at apple23|at ap"
       "ple24 | instr=11725 heap=9527 records=32 settled=7624/25 | gc_collections=1172 gc_recl"
       "aimed_bytes=443893 gc_reclaimed_allocations=3979 static_property_reads=879 computed_pr"
       "operty_reads=925 object_allocations=50 array_allocations=704 comparator_sort_invocatio"
       "ns=25",
       heap_of(12'000)},
      {"rest callbacks at the heap limit", kRestCallbacks,
       "Limit: heap limit exceeded [0..670]\n  at <script> [0..670] | instr=11146 heap=11487 r"
       "ecords=50 settled=10050/37 | gc_collections=1693 gc_reclaimed_bytes=421111 gc_reclaime"
       "d_allocations=3779 static_property_reads=836 computed_property_reads=883 object_alloca"
       "tions=47 array_allocations=671 comparator_sort_invocations=24",
       heap_of(11'500)},
      {"rest callbacks at the allocation budget", kRestCallbacks,
       "Limit: allocation budget exhausted [0..670]\n  at <script> [0..670] | instr=293 heap=9"
       "973 records=45 settled=9017/37 | gc_collections=61 gc_reclaimed_bytes=10144 gc_reclaim"
       "ed_allocations=92 static_property_reads=29 computed_property_reads=28 object_allocatio"
       "ns=1 array_allocations=21 comparator_sort_invocations=1",
       allocations_of(45)},
      {"rest callbacks at a budget in the loop", kRestCallbacks,
       "Limit: instruction budget exhausted [0..670]\n  at <script> [0..670] | instr=2223 heap"
       "=92774 records=788 settled=9255/37 | static_property_reads=169 computed_property_reads"
       "=179 object_allocations=9 array_allocations=135 comparator_sort_invocations=5",
       instructions_of(2'222)},
      {"deep call forms", kDeepCallForms,
       "174 | instr=4961 heap=9838 records=40 settled=9838/40 | gc_collections=1 gc_reclaimed_"
       "bytes=151609 gc_reclaimed_allocations=1486 static_property_reads=166 object_allocation"
       "s=4 array_allocations=328"},
      {"deep call forms at the depth limit", kDeepCallForms,
       "Limit: call depth limit exceeded [242..321]\n  at viaApply [242..321]\n  at viaApply ["
       "242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321"
       "]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at "
       "viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply"
       " [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at <script> [0..459"
       "] | instr=2558 heap=87441 records=804 settled=15109/99 | static_property_reads=91 obje"
       "ct_allocations=4 array_allocations=166",
       calls_of_depth(15)},
      {"deep call forms at a deeper limit", kDeepCallForms,
       "Limit: call depth limit exceeded [242..321]\n  at viaApply [242..321]\n  at viaApply ["
       "242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321"
       "]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at "
       "viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply"
       " [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..3"
       "21]\n  at <script> [0..459] | instr=3847 heap=127138 records=1193 settled=15466/103 | "
       "static_property_reads=135 object_allocations=4 array_allocations=252",
       calls_of_depth(16)},
      {"deep call forms at the heap limit in an apply", kDeepCallForms,
       "Limit: heap limit exceeded [242..321]\n  at viaApply [242..321]\n  at viaApply [242..3"
       "21]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  a"
       "t viaApply [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at viaApp"
       "ly [242..321]\n  at viaApply [242..321]\n  at viaApply [242..321]\n  at <script> [0..4"
       "59] | instr=204 heap=13957 records=86 settled=13957/86 | gc_collections=24 gc_reclaime"
       "d_bytes=1360 gc_reclaimed_allocations=10 static_property_reads=10 object_allocations=4"
       " array_allocations=10",
       heap_of(14'000)},
      {"deep call forms at the heap limit in a rest", kDeepCallForms,
       "Limit: heap limit exceeded [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at v"
       "iaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at"
       " viaRest [0..93]\n  at viaRest [0..93]\n  at <script> [0..459] | instr=981 heap=15951 "
       "records=100 settled=15951/100 | gc_collections=71 gc_reclaimed_bytes=22187 gc_reclaime"
       "d_allocations=225 static_property_reads=32 object_allocations=4 array_allocations=60",
       heap_of(16'000)},
      {"deep call forms at the allocation budget", kDeepCallForms,
       "Limit: allocation budget exhausted [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]"
       "\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..9"
       "3]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0."
       ".93]\n  at viaRest [0..93]\n  at <script> [0..459] | instr=1055 heap=17982 records=120"
       " settled=17982/120 | gc_collections=37 gc_reclaimed_bytes=23507 gc_reclaimed_allocatio"
       "ns=234 static_property_reads=34 object_allocations=4 array_allocations=68",
       allocations_of(120)},
      {"deep call forms at a budget", kDeepCallForms,
       "Limit: instruction budget exhausted [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93"
       "]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0.."
       "93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at viaRest [0..93]\n  at <script> ["
       "0..459] | instr=1000 heap=39247 records=335 settled=16620/107 | static_property_reads="
       "32 object_allocations=4 array_allocations=62",
       instructions_of(999)},
  };
  // Handed out as a constant reference to the one table, which is not rebuilt when a second test
  // asks for it.
  return cases;
}

/// The text as a C++ string literal, for recording a row's figures.
std::string as_literal(const std::string& text) {
  // Opens with the quote that the last line closes, so the result is a complete literal. Measured
  // text `a"b` comes back as `"a\"b"`, ready to stand in a table row.
  std::string out = "\"";
  // Works byte by byte. The bytes of characters outside ASCII, which the rows on wide texts
  // contain, are none of the three that are treated below and go through unchanged, so those
  // characters stay readable in the printed literal.
  for (char ch : text) {
    // Quotes and backslashes get a backslash in front and are then appended by the common line
    // below. JSON texts in an outcome need this, since they are full of quotes.
    if (ch == '"' || ch == '\\') out += '\\';
    // A line break needs other treatment than a quote: it is replaced and not just prefixed,
    // because a raw line break may not stand inside an ordinary literal. Tracebacks have one
    // before each frame.
    if (ch == '\n') {
      // Appends two characters, a backslash and an n, which the compiler turns back into the line
      // break when the literal is pasted.
      out += "\\n";
      // Skips the append below, which would add the raw line break after its replacement.
      continue;
    }
    // Reached by all characters except the line break: ordinary ones as they are, quotes and
    // backslashes behind the backslash added above.
    out += ch;
  }
  // The result is one long literal on one line. Splitting it into shorter adjacent ones is left to
  // whoever records the row and has no effect on its value.
  return out + "\"";
}

// Every row of both tables.
std::vector<FigureCase> all_figure_cases() {
  // A copy of the main table, so that rows can be added without touching the shared one. It is
  // cheap, as a row consists of three pointers and its limits.
  std::vector<FigureCase> cases = figure_cases();
  // Bound to the static table itself; nothing is copied until the insertion.
  const std::vector<FigureCase>& calls = call_form_cases();
  // Appended after the main rows, so failures are reported in the order in which the tables stand
  // in this file.
  cases.insert(cases.end(), calls.begin(), calls.end());
  // The updates, async reactions, block declarations and text keys are not in here; their tables
  // have tests of their own, which make the same two comparisons.
  return cases;
}

// Runs each row once in the ordinary mode and compares the complete text: result or error,
// instruction count, heap before and after the final collection, and counters. It is the stricter
// of the two general tests, since the timing of collections is pinned too. A faster path through
// the interpreter has to charge the same instructions and the same bytes as the general one, and
// at the same points where a limit can fall between them.
TEST(FigureGuard, FiguresStayAsRecorded) {
  // The joined table is a temporary, which the range loop keeps alive until it ends. The rows are
  // visited by reference.
  for (const FigureCase& c : all_figure_cases()) {
    // `false` selects the ordinary mode, in which the collector follows its own trigger. The text
    // is made at once, because nothing else of the figures is needed here.
    const std::string actual = run_figures(c.source, c.limits, false).text();
    // EXPECT lets the loop go on after a mismatch, so a single run shows all rows that a change
    // has moved. The message names the row and repeats the measured text as a literal: after an
    // intended change it replaces the expected one, and otherwise comparing the two shows which
    // figure moved. One side is a std::string, so contents are compared and not pointers.
    EXPECT_EQ(actual, c.expected) << c.name << "\nmeasured: " << as_literal(actual);
  }
}

// Runs each row twice, by the collector's own timing and with a collection at each allocation, and
// compares what must not depend on that timing. No recorded text is involved, so a failure here
// means that the two modes disagree, whatever the table says. The typical cause is a value held
// only by native code while something is allocated: the stressed collection frees it, and the
// result, the instruction count or the settled heap changes.
TEST(FigureGuard, CollectingAtEveryAllocationKeepsTheFigures) {
  // The stressed mode is the slow part, as a program can allocate thousands of records and each
  // allocation then brings a full collection. The rows keep their loops short enough for that.
  for (const FigureCase& c : all_figure_cases()) {
    // Gives the reference values. It is measured afresh and not taken from the row, so this test
    // stays meaningful while the recorded texts are being renewed.
    const Figures ordinary = run_figures(c.source, c.limits, false);
    // The limits stay the same as in the ordinary run, and rows that stop at one must stop at the
    // same instruction. For the heap and allocation limits this holds only if the ordinary run
    // also collects before it gives up, so that the limit is judged by live records: its rows do
    // report collections, 86 in the one with a budget of 300 records.
    Figures stressed = run_figures(c.source, c.limits, true);
    // A copy that keeps the ordinary outcome, instruction count and settled pair, and of which
    // only the counters are rewritten. The ordinary figures themselves stay as measured.
    Figures expected = ordinary;
    // The stressed figures were built without the collector's counters, the ordinary ones with
    // them. Taking them out on this side gives both lists the same content; for the arithmetic
    // loop, whose three counters are all the collector's, both become empty.
    expected.counters = without_collector_counters(ordinary.counters);
    // Heap and records before the final collection are not part of this text, as a stressed run
    // has hardly any garbage left at that point. The settled pair is: the endless counting loop
    // ends with 482 records in the ordinary mode, yet both modes have to settle at 7885 bytes in
    // 28.
    EXPECT_EQ(stressed.stable_text(), expected.stable_text()) << c.name;
  }
}

// Updates of members and elements: `o.n++`, `++o.n`, compound assignments of members and
// elements, counters kept by text keys, nested elements, `this.count++` in a method, text
// appends; arrays in and past their length and at keys that are not indexes; receivers that are
// strings, numbers, nullish, Maps, Promises, functions, RegExp objects, globalThis and Math;
// values that are texts, BigInts and absent; and the loop of them at budget, heap and
// allocation limits.
constexpr const char* kObjectUpdates =
    "const o = {n: 0, total: 100, s: \"\", f: 0.5, t: \"5\", b: 10n};\n"
    "const counter = {count: 0, bump() { this.count++; return this.count; }, drop() { return "
    "--this.count; }};\n"
    "let log = 0;\n"
    "for (let i = 0; i < 300; i++) {\n"
    "  o.n++; ++o.n; log += o.n-- + ++o.f; o.total -= i % 7; o.s += \"ab\";\n"
    "  if (o.s.length > 40) o.s = \"\";\n"
    "  counter.bump(); if (i % 3 === 0) log += counter.drop();\n"
    "}\n"
    "const t0 = o.t++; const u = {}; const v = u.m++; const w = ++u.q; o.b++;\n"
    "function f() {} f.count = 0; f.count++; const r = /a/g; r.lastIndex++;\n"
    "const arr = [1, 2, 3]; arr.length--; arr.length++; globalThis.g = 1; globalThis.g++; "
    "Math.PI--;\n"
    "[o.n, o.total, o.s.length, o.f, log, counter.count, t0, typeof t0, o.t, v, w, u.m, o.b, "
    "f.count,\n"
    " r.lastIndex, arr.length, arr.join(), g, Math.PI].join()";

// Updates of elements at keys held in the array and outside it. In the loop the increment and the
// later decrement of each slot cancel out, so a[0] ends as 0 + 4 + ... + 196 = 4900 and the others
// at 4950, 5000 and 5050. Key 'a' comes twice in five rounds and each visit adds two, hence 160
// against 80. Afterwards b[2]++ and b[5]++ read undefined, store NaN and stretch the array to six,
// while b["1"] means the same element as b[1] and takes it from 2 to 3.
constexpr const char* kElementUpdates =
    "const a = [0, 0, 0, 0]; const grid = [[0, 0, 0], [0, 0, 0], [0, 0, 0]]; const counts = {};\n"
    "const keys = [\"a\", \"b\", \"c\", \"a\", \"d\"];\n"
    "for (let i = 0; i < 200; i++) {\n"
    "  a[i % 4]++; a[i % 4] += i; --a[(i + 1) % 4];\n"
    "  grid[i % 3][(i * 7) % 3]++; grid[i % 3][i % 3] = grid[i % 3][i % 3] + 1;\n"
    "  const k = keys[i % 5]; counts[k] = (counts[k] || 0) + 1; counts[k]++;\n"
    "}\n"
    "const b = [1, 2]; b[2]++; b[5]++; const h = b[0]--; b[\"1\"]++; b[-1]++; b[1.5] += 2;\n"
    "const strs = [\"x\", \"y\"]; strs[0] += \"z\"; strs[3] += \"w\"; let m = {}; m[\"k\"]++; "
    "m[7]++;\n"
    "[a.join(), grid.join(\"|\"), JSON.stringify(counts), b.length, String(b[2]), String(b[5]), h, "
    "b[1],\n"
    " String(b[-1]), String(b[1.5]), strs.join(), String(m.k), String(m[7])].join(\";\")";

// Eight updates that must fail, each in its own closure and caught separately, so that one failure
// does not hide the next. They cover undefined and null receivers, read by name and by index, and
// values whose read succeeds but whose write is refused: a number, a string's length and one of
// its characters, a Map's size and a Promise. The joined messages pin which of the two halves of
// the update raised the error; an update reported as `ok` would show up in the text.
constexpr const char* kUpdateReceivers =
    "const out = [];\n"
    "const tries = [() => { let u; u.n++; }, () => { let n = 5; n.x++; }, () => { const s = "
    "\"abc\"; s.length++; },\n"
    "  () => { const s = \"abc\"; s[0]++; }, () => { const m = new Map(); m.size++; }, () => { let "
    "z = null; z[0]++; },\n"
    "  () => { const p = Promise.resolve(1); p.x += 1; }, () => { let u; u[1] += 2; }];\n"
    "for (const t of tries) { try { t(); out.push(\"ok\"); } catch (e) { out.push(e.message); } }\n"
    "out.join(\"|\")";

// A loop that mixes updates of a member, of elements, of nested elements and of counters under
// text keys, used by the rows with limits. Sixty rounds divide evenly: each of the three slots of
// `a` gets twenty visits of 3, the four cells of `rows` 15 each, and so do the four keys of `c`.
// The slots a[3] and a[4] do not exist at first, so their decrement gives NaN and stays NaN.
constexpr const char* kUpdateLoop =
    "const o = {n: 0, s: \"\"}; const a = [0, 0, 0]; const rows = [[0, 0], [0, 0]]; const c = {};\n"
    "for (let i = 0; i < 60; i++) {\n"
    "  o.n++; a[i % 3] += 2; ++a[i % 3]; o.s += \"q\"; rows[i % 2][Math.floor(i / 2) % 2]++;\n"
    "  const k = \"k\" + i % 4; c[k] = (c[k] || 0) + 1; a[3 + i % 2]--;\n"
    "}\n"
    "[o.n, a.join(), o.s.length, rows.join(\"|\"), c.k0, c.k3].join()";

// One site that sees an object four times and then undefined: x is replaced at the end of round 3,
// and the update in round 4 throws. Nothing catches it, so the row pins the message, the span and
// the instruction count of an error raised at a site that had worked until then. The five property
// reads include the failing one, which is counted before it throws.
constexpr const char* kUpdateOfUndefined =
    "const o = {n: 1}; let x = o;\n"
    "for (let i = 0; i < 5; i++) { x.n++; if (i === 3) x = undefined; }";

// Rows for updates such as `o.n++` and `a[i] += 2`, where one expression reads a place, computes
// and writes back. The two large programs pin results for many kinds of receivers and values; the
// loop is then stopped by heap, allocation and instruction limits. The budgets 600, 633 and 667
// fall into three different updates, so that a fused read, add and write is seen to stop between
// its steps with the right count.
const std::vector<FigureCase>& update_cases() {
  // The table is not part of all_figure_cases; the test below it makes both comparisons for these
  // rows. The loop takes 7388 instructions when nothing stops it. A heap of 14'000 lets it finish
  // after 60 collections, while 11'000 and 10'800 stop it after 386 and 138 instructions, so a
  // change in how the growing text of `o.s` is charged shows in these rows first.
  static const std::vector<FigureCase> cases = {
      {"member updates", kObjectUpdates,
       "300,-797,12,300.5,100650,200,5,string,6,,NaN,NaN,11,1,1,3,1,2,,2,2.141592653589793 | "
       "instr=33589 heap=13381 records=68 settled=13381/68 | gc_collections=3 "
       "gc_reclaimed_bytes=428101 gc_reclaimed_allocations=4303 static_property_reads=3525 "
       "object_allocations=7 array_allocations=2"},
      {"element updates", kElementUpdates,
       "4900,4950,5000,5050;134,0,0|0,134,0|0,0,132;{\"a\":160,\"b\":80,\"c\":80,\"d\":80};6;NaN;"
       "NaN;1;3;NaN;NaN;xz,y,,undefinedw;NaN;NaN | instr=28317 heap=13261 records=66 "
       "settled=7624/25 | gc_collections=2 gc_reclaimed_bytes=281003 gc_reclaimed_allocations=2803 "
       "static_property_reads=7 computed_property_reads=2216 object_allocations=2 "
       "array_allocations=9"},
      {"update receivers that are not objects", kUpdateReceivers,
       "cannot read properties of nullish value|value is not an object|value is not an "
       "object|value is not an object|custom properties on Map values are not supported|cannot "
       "read properties of nullish value|value is not an object|cannot read properties of nullish "
       "value | instr=348 heap=10234 records=39 settled=7624/25 | gc_collections=1 "
       "gc_reclaimed_bytes=11725 gc_reclaimed_allocations=105 static_property_reads=23 "
       "computed_property_reads=3 object_allocations=8 array_allocations=2"},
      {"update of a member of undefined", kUpdateOfUndefined,
       "Runtime: TypeError: cannot read properties of nullish value [0..95]\n  at <script> [0..95] "
       "| instr=149 heap=10113 records=47 settled=8565/34 | static_property_reads=5 "
       "object_allocations=2"},
      {"updates in a loop", kUpdateLoop,
       "60,60,60,60,NaN,NaN,60,15,15|15,15,15,15 | instr=7388 heap=9641 records=37 settled=7624/25 "
       "| gc_collections=1 gc_reclaimed_bytes=78440 gc_reclaimed_allocations=783 "
       "static_property_reads=188 computed_property_reads=360 object_allocations=2 "
       "array_allocations=5"},
      {"updates in a loop under a small heap", kUpdateLoop,
       "60,60,60,60,NaN,NaN,60,15,15|15,15,15,15 | instr=7388 heap=9641 records=37 settled=7624/25 "
       "| gc_collections=60 gc_reclaimed_bytes=78440 gc_reclaimed_allocations=783 "
       "static_property_reads=188 computed_property_reads=360 object_allocations=2 "
       "array_allocations=5",
       heap_of(14'000)},
      {"updates in a loop at the heap limit", kUpdateLoop,
       "Limit: heap limit exceeded [0..337]\n  at <script> [0..337] | instr=386 heap=10946 "
       "records=52 settled=10946/52 | gc_collections=96 gc_reclaimed_bytes=2598 "
       "gc_reclaimed_allocations=26 static_property_reads=9 computed_property_reads=18 "
       "object_allocations=2 array_allocations=4",
       heap_of(11'000)},
      {"updates in a loop at a tighter heap limit", kUpdateLoop,
       "Limit: heap limit exceeded [0..337]\n  at <script> [0..337] | instr=138 heap=10764 "
       "records=52 settled=10764/52 | gc_collections=33 static_property_reads=3 "
       "computed_property_reads=6 object_allocations=2 array_allocations=4",
       heap_of(10'800)},
      {"updates in a loop at the allocation budget", kUpdateLoop,
       "Limit: allocation budget exhausted [0..337]\n  at <script> [0..337] | instr=34 heap=9558 "
       "records=40 settled=9558/40 | gc_collections=10 object_allocations=2 array_allocations=4",
       allocations_of(40)},
      {"updates in a loop at a larger allocation budget", kUpdateLoop,
       "Limit: allocation budget exhausted [0..337]\n  at <script> [0..337] | instr=69 heap=10045 "
       "records=45 settled=10045/45 | gc_collections=15 static_property_reads=1 "
       "computed_property_reads=2 object_allocations=2 array_allocations=4",
       allocations_of(45)},
      {"updates in a loop at a budget", kUpdateLoop,
       "Limit: instruction budget exhausted [0..337]\n  at <script> [0..337] | instr=601 "
       "heap=15950 records=101 settled=10754/49 | static_property_reads=15 "
       "computed_property_reads=28 object_allocations=2 array_allocations=4",
       instructions_of(600)},
      {"updates in a loop at a budget in another update", kUpdateLoop,
       "Limit: instruction budget exhausted [0..337]\n  at <script> [0..337] | instr=634 "
       "heap=16258 records=104 settled=11062/52 | static_property_reads=15 "
       "computed_property_reads=30 object_allocations=2 array_allocations=4",
       instructions_of(633)},
      {"updates in a loop at a budget in a third update", kUpdateLoop,
       "Limit: instruction budget exhausted [0..337]\n  at <script> [0..337] | instr=668 "
       "heap=16639 records=108 settled=10144/43 | static_property_reads=16 "
       "computed_property_reads=30 object_allocations=2 array_allocations=4",
       instructions_of(667)},
  };
  // As with the other tables, a reference to the one static copy.
  return cases;
}

// Does for the update rows what the two general tests do for theirs: first the comparison with the
// recorded text, then ordinary against stressed. A row is run three times, each time in a new
// runtime.
TEST(FigureGuard, UpdateFiguresStayAsRecorded) {
  // Both checks of a row are made before the next row starts, so its failures stand together in
  // the report.
  for (const FigureCase& c : update_cases()) {
    // Just the text is kept from this run; the figures needed for the second comparison are
    // measured again below.
    const std::string actual = run_figures(c.source, c.limits, false).text();
    // Does not end the row on a mismatch, so the stressed comparison is made as well. If only this
    // line fails, a recorded figure has moved but the two modes still agree, which points at the
    // charging and away from a lost root.
    EXPECT_EQ(actual, c.expected) << c.name << "\nmeasured: " << as_literal(actual);
    // A second ordinary run. It starts from the same source and limits in a fresh runtime, so it
    // repeats the first one and serves as the reference for the stressed run.
    const Figures ordinary = run_figures(c.source, c.limits, false);
    // Collections now fall between the steps of an update as well: after the old text has been
    // read, and before the longer one has been stored by `o.s += "q"`. Object, key and old value
    // have to stay reachable through that.
    Figures stressed = run_figures(c.source, c.limits, true);
    // Keeps the measured figures apart from the ones adjusted for the comparison.
    Figures expected = ordinary;
    // For the row at the tighter heap limit this takes away ` gc_collections=33` and leaves the
    // property reads and the object and array allocations, which both modes must count alike.
    expected.counters = without_collector_counters(ordinary.counters);
    // The row with a budget of 600 shows why the plain heap is left out: the ordinary run stops
    // with 15950 bytes in 101 records, of which 10754 bytes in 49 records are live, and the second
    // pair is the one that both modes share.
    EXPECT_EQ(stressed.stable_text(), expected.stable_text()) << c.name;
  }
}

// Reactions and awaits beside each other: then chains with plain and async closure handlers,
// catch and finally, thenables awaited and adopted, executors, rejections caught around an
// await, async closures from a map joined by Promise.all, and the other combinators, with a
// reaction queued before the root call.
constexpr const char* kAsyncReactions =
    "let log = '';\n"
    "async function leaf(x) { return x * 2; }\n"
    "async function mid(x) { const a = await leaf(x); return a + (await leaf(a)); }\n"
    "async function failing(x) { await null; if (x % 2) throw new Error('odd' + x); return x; }\n"
    "function thenable(v) { return { then(res) { log += 't'; res(v + 1); } }; }\n"
    "function chain(n) {\n"
    "  let p = Promise.resolve(1);\n"
    "  for (let i = 0; i < n; i++) p = p.then((x) => x + 1).then(async (x) => (await x) * 1);\n"
    "  return p.catch(() => -1).finally(() => { log += 'f'; });\n"
    "}\n"
    "async function main() {\n"
    "  let s = 0;\n"
    "  for (let i = 0; i < 6; i++) {\n"
    "    s += await mid(i);\n"
    "    s += await thenable(i);\n"
    "    s += await new Promise((r) => r(i));\n"
    "    try { s += await failing(i); } catch (e) { s += e.message.length; }\n"
    "    s += await Promise.reject(i).then(null, (e) => e + 1);\n"
    "    s += await Promise.resolve({ then: 5 }).then((o) => o.then);\n"
    "  }\n"
    "  s += await chain(8);\n"
    "  const all = await Promise.all([1, 2, 3, 4].map(async (v) => (await mid(v)) + (await v)));\n"
    "  for (const v of all) s += v;\n"
    "  const settled = await Promise.allSettled([failing(1), failing(2), thenable(3)]);\n"
    "  for (const r of settled) log += r.status[0];\n"
    "  try { await Promise.any([failing(1), failing(3)]); } catch (e) { log += e.errors.length; }\n"
    "  s += await Promise.race([leaf(4), failing(5)]);\n"
    "  return s + ':' + log;\n"
    "}\n"
    "Promise.resolve(2).then((v) => { log += 'a'; throw v; }).catch((e) => { log += 'b' + e; });\n"
    "main()";

// Executors and an adopted thenable's then, entered from several depths: resolved, rejected and
// throwing, an executor whose frame meets the call depth limit, and the limits on the way.
constexpr const char* kExecutors =
    "let n = 0;\n"
    "function deep(d) { return d === 0 ? new Promise((res, rej) => { n++; res(n); }) : deep(d - 1); }\n"
    "const thenable = { then(res, rej) { n += 2; res(n); } };\n"
    "async function main() {\n"
    "  let s = 0;\n"
    "  for (let i = 0; i < 20; i++) {\n"
    "    s += await new Promise((r) => r(i));\n"
    "    s += await new Promise(function (r, j) { if (i % 3) r(this === undefined ? 1 : 2); else j(i); })\n"
    "      .catch((e) => e * 10);\n"
    "    s += await thenable;\n"
    "    s += await deep(i % 6);\n"
    "    try { await new Promise(() => { throw new Error('x' + i); }); } catch (e) { s += e.message.length; }\n"
    "  }\n"
    "  return s + ':' + n;\n"
    "}\n"
    "main()";

// A then chain settled link by link with nothing else queued: plain, throwing, rejection, async
// and destructuring handlers, an executor and finally at its end, under collections and budgets.
constexpr const char* kReactionChains =
    "let log = '';\n"
    "const kept = [];\n"
    "function link(p, i) {\n"
    "  if (i % 7 === 3) return p.then((v) => { throw v; }).catch((e) => e + 1);\n"
    "  if (i % 5 === 4) return p.then(async (v) => v + 2);\n"
    "  if (i % 6 === 5) return p.then((v) => [v], null).then(([v]) => v + 3, () => i);\n"
    "  return p.then((v) => { kept.push({ v }); return v + 1; });\n"
    "}\n"
    "let p = Promise.resolve(0);\n"
    "for (let i = 0; i < 40; i++) p = link(p, i);\n"
    "p.then((v) => { log += v; return new Promise((r) => r(v * 2)); })\n"
    "  .finally(() => { log += 'f'; })\n"
    "  .then((v) => v + ':' + log + ':' + kept.length)";

// Rows for promises, async functions, executors and then chains. Besides the results they pin the
// job queue: how many microtasks were queued and run, of which kind, and the longest queue. A
// shortcut for an await or a reaction may save work but must leave those numbers, and the order of
// the letters in the logs, as they are. In the executor program each round adds 2 for the adopted
// thenable and 1 in `deep`, so its second figure is 60 after twenty rounds.
const std::vector<FigureCase>& async_reaction_cases() {
  // The limits are chosen to fall inside jobs. A traceback there starts at the async function or
  // the handler and has no script frame, because the script has already returned. The depth limits
  // 7 and 8 are the two sides of one boundary: with 7 the executor called from the sixth frame of
  // `deep` is refused, with 8 the program finishes and gives the same figures as without a limit.
  static const std::vector<FigureCase> cases = {
      {"async reactions", kAsyncReactions,
       "282:ab2ttttttfrff2 | instr=1796 heap=97168 records=739 settled=10988/47 | static_propert"
       "y_reads=68 computed_property_reads=3 object_allocations=37 array_allocations=8 queued_mi"
       "crotasks=132 executed_microtasks=132 peak_microtask_queue_len=4 queued_resume_async_micr"
       "otasks=88 executed_resume_async_microtasks=88 queued_promise_reactions=33 executed_promi"
       "se_reactions=33 queued_promise_combinators=11 executed_promise_combinators=11"},
      {"async reactions under a small heap", kAsyncReactions,
       "282:ab2ttttttfrff2 | instr=1796 heap=15618 records=76 settled=10988/47 | gc_collections="
       "21 gc_reclaimed_bytes=81550 gc_reclaimed_allocations=663 static_property_reads=68 comput"
       "ed_property_reads=3 object_allocations=37 array_allocations=8 queued_microtasks=132 exec"
       "uted_microtasks=132 peak_microtask_queue_len=4 queued_resume_async_microtasks=88 execute"
       "d_resume_async_microtasks=88 queued_promise_reactions=33 executed_promise_reactions=33 q"
       "ueued_promise_combinators=11 executed_promise_combinators=11", heap_of(40'000)},
      {"async reactions at the heap limit in the chain", kAsyncReactions,
       "Limit: heap limit exceeded [300..499]\n  at chain [300..499]\n  at main [500..1305] | in"
       "str=1156 heap=16875 records=82 settled=16875/82 | gc_collections=31 gc_reclaimed_bytes=4"
       "7086 gc_reclaimed_allocations=381 static_property_reads=52 object_allocations=27 queued_"
       "microtasks=69 executed_microtasks=68 peak_microtask_queue_len=2 queued_resume_async_micr"
       "otasks=54 executed_resume_async_microtasks=54 queued_promise_reactions=15 executed_promi"
       "se_reactions=14", heap_of(17'000)},
      {"async reactions at a tighter heap limit", kAsyncReactions,
       "Limit: heap limit exceeded [300..499]\n  at chain [300..499]\n  at main [500..1305] | in"
       "str=1103 heap=14443 records=71 settled=14283/70 | gc_collections=121 gc_reclaimed_bytes="
       "47086 gc_reclaimed_allocations=381 static_property_reads=46 object_allocations=27 queued"
       "_microtasks=69 executed_microtasks=68 peak_microtask_queue_len=2 queued_resume_async_mic"
       "rotasks=54 executed_resume_async_microtasks=54 queued_promise_reactions=15 executed_prom"
       "ise_reactions=14", heap_of(14'500)},
      {"async reactions at the allocation budget", kAsyncReactions,
       "Limit: allocation budget exhausted [300..499]\n  at chain [300..499]\n  at main [500..13"
       "05] | instr=1121 heap=15307 records=75 settled=15147/74 | gc_collections=115 gc_reclaime"
       "d_bytes=47086 gc_reclaimed_allocations=381 static_property_reads=48 object_allocations=2"
       "7 queued_microtasks=69 executed_microtasks=68 peak_microtask_queue_len=2 queued_resume_a"
       "sync_microtasks=54 executed_resume_async_microtasks=54 queued_promise_reactions=15 execu"
       "ted_promise_reactions=14", allocations_of(75)},
      {"async reactions at a later allocation budget", kAsyncReactions,
       "Limit: allocation budget exhausted [300..499]\n  at chain [300..499]\n  at main [500..13"
       "05] | instr=1212 heap=19627 records=95 settled=19467/94 | gc_collections=32 gc_reclaimed"
       "_bytes=47086 gc_reclaimed_allocations=381 static_property_reads=58 object_allocations=27"
       " queued_microtasks=69 executed_microtasks=68 peak_microtask_queue_len=2 queued_resume_as"
       "ync_microtasks=54 executed_resume_async_microtasks=54 queued_promise_reactions=15 execut"
       "ed_promise_reactions=14", allocations_of(95)},
      {"async reactions at the instruction budget", kAsyncReactions,
       "Limit: instruction budget exhausted [14..54]\n  at leaf [14..54]\n  at mid [55..133] | i"
       "nstr=901 heap=52406 records=386 settled=12790/65 | static_property_reads=32 object_alloc"
       "ations=23 queued_microtasks=58 executed_microtasks=58 peak_microtask_queue_len=2 queued_"
       "resume_async_microtasks=46 executed_resume_async_microtasks=46 queued_promise_reactions="
       "12 executed_promise_reactions=12", instructions_of(900)},
      {"async reactions at a budget past the loop", kAsyncReactions,
       "Limit: instruction budget exhausted [500..1305]\n  at main [500..1305] | instr=1351 heap"
       "=75014 records=561 settled=11629/53 | static_property_reads=60 object_allocations=27 arr"
       "ay_allocations=1 queued_microtasks=96 executed_microtasks=96 peak_microtask_queue_len=2 "
       "queued_resume_async_microtasks=63 executed_resume_async_microtasks=63 queued_promise_rea"
       "ctions=33 executed_promise_reactions=33", instructions_of(1'350)},
      {"async reactions at a budget in the combinators", kAsyncReactions,
       "Limit: instruction budget exhausted [134..224]\n  at failing [134..224]\n  at main [500."
       ".1305] | instr=1701 heap=92261 records=706 settled=14518/70 | static_property_reads=65 c"
       "omputed_property_reads=3 object_allocations=33 array_allocations=5 queued_microtasks=123"
       " executed_microtasks=123 peak_microtask_queue_len=4 queued_resume_async_microtasks=83 ex"
       "ecuted_resume_async_microtasks=83 queued_promise_reactions=33 executed_promise_reactions"
       "=33 queued_promise_combinators=7 executed_promise_combinators=7", instructions_of(1'700)},
      {"executors", kExecutors,
       "2123:60 | instr=3585 heap=156281 records=1276 settled=9684/39 | static_property_reads=60"
       " object_allocations=44 queued_microtasks=120 executed_microtasks=120 peak_microtask_queu"
       "e_len=1 queued_resume_async_microtasks=100 executed_resume_async_microtasks=100 queued_p"
       "romise_reactions=20 executed_promise_reactions=20"},
      {"executors at the call depth limit", kExecutors,
       "Limit: call depth limit exceeded [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  "
       "at deep [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at m"
       "ain [165..591] | instr=1051 heap=52506 records=403 settled=12353/69 | static_property_re"
       "ads=16 object_allocations=15 queued_microtasks=34 executed_microtasks=34 peak_microtask_"
       "queue_len=1 queued_resume_async_microtasks=28 executed_resume_async_microtasks=28 queued"
       "_promise_reactions=6 executed_promise_reactions=6", calls_of_depth(7)},
      {"executors just inside the call depth limit", kExecutors,
       "2123:60 | instr=3585 heap=156281 records=1276 settled=9684/39 | static_property_reads=60"
       " object_allocations=44 queued_microtasks=120 executed_microtasks=120 peak_microtask_queu"
       "e_len=1 queued_resume_async_microtasks=100 executed_resume_async_microtasks=100 queued_p"
       "romise_reactions=20 executed_promise_reactions=20", calls_of_depth(8)},
      {"executors under a small heap", kExecutors,
       "2123:60 | instr=3585 heap=11623 records=55 settled=9684/39 | gc_collections=168 gc_recla"
       "imed_bytes=144658 gc_reclaimed_allocations=1221 static_property_reads=60 object_allocati"
       "ons=44 queued_microtasks=120 executed_microtasks=120 peak_microtask_queue_len=1 queued_r"
       "esume_async_microtasks=100 executed_resume_async_microtasks=100 queued_promise_reactions"
       "=20 executed_promise_reactions=20", heap_of(14'000)},
      {"executors at the heap limit", kExecutors,
       "Limit: heap limit exceeded [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at dee"
       "p [11..107]\n  at deep [11..107]\n  at main [165..591] | instr=637 heap=12459 records=67"
       " settled=11639/61 | gc_collections=109 gc_reclaimed_bytes=24294 gc_reclaimed_allocations"
       "=200 static_property_reads=10 object_allocations=11 queued_microtasks=22 executed_microt"
       "asks=22 peak_microtask_queue_len=1 queued_resume_async_microtasks=18 executed_resume_asy"
       "nc_microtasks=18 queued_promise_reactions=4 executed_promise_reactions=4", heap_of(12'500)},
      {"executors at a tighter heap limit", kExecutors,
       "Limit: heap limit exceeded [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at mai"
       "n [165..591] | instr=279 heap=11793 records=60 settled=10925/53 | gc_collections=73 gc_r"
       "eclaimed_bytes=10142 gc_reclaimed_allocations=82 static_property_reads=4 object_allocati"
       "ons=7 queued_microtasks=10 executed_microtasks=10 peak_microtask_queue_len=1 queued_resu"
       "me_async_microtasks=8 executed_resume_async_microtasks=8 queued_promise_reactions=2 exec"
       "uted_promise_reactions=2", heap_of(11'800)},
      {"executors at the allocation budget", kExecutors,
       "Limit: allocation budget exhausted [11..107]\n  at deep [11..107]\n  at deep [11..107]\n"
       "  at main [165..591] | instr=280 heap=11841 records=60 settled=10925/53 | gc_collections"
       "=46 gc_reclaimed_bytes=10142 gc_reclaimed_allocations=82 static_property_reads=4 object_"
       "allocations=7 queued_microtasks=10 executed_microtasks=10 peak_microtask_queue_len=1 que"
       "ued_resume_async_microtasks=8 executed_resume_async_microtasks=8 queued_promise_reaction"
       "s=2 executed_promise_reactions=2", allocations_of(60)},
      {"executors at a later allocation budget", kExecutors,
       "Limit: allocation budget exhausted [11..107]\n  at deep [11..107]\n  at deep [11..107]\n"
       "  at deep [11..107]\n  at deep [11..107]\n  at deep [11..107]\n  at main [165..591] | in"
       "str=837 heap=12720 records=70 settled=11996/65 | gc_collections=47 gc_reclaimed_bytes=31"
       "725 gc_reclaimed_allocations=263 static_property_reads=13 object_allocations=13 queued_m"
       "icrotasks=28 executed_microtasks=28 peak_microtask_queue_len=1 queued_resume_async_micro"
       "tasks=23 executed_resume_async_microtasks=23 queued_promise_reactions=5 executed_promise"
       "_reactions=5", allocations_of(70)},
      {"executors at the instruction budget", kExecutors,
       "Limit: instruction budget exhausted [165..591]\n  at main [165..591] | instr=2001 heap=9"
       "2607 records=738 settled=10211/45 | static_property_reads=33 object_allocations=27 queue"
       "d_microtasks=67 executed_microtasks=67 peak_microtask_queue_len=1 queued_resume_async_mi"
       "crotasks=56 executed_resume_async_microtasks=56 queued_promise_reactions=11 executed_pro"
       "mise_reactions=11", instructions_of(2'000)},
      {"reaction chains", kReactionChains,
       "110:55f:23 | instr=2327 heap=77723 records=643 settled=14940/59 | static_property_reads="
       "78 object_allocations=24 array_allocations=5 queued_microtasks=54 executed_microtasks=54"
       " peak_microtask_queue_len=1 queued_promise_reactions=54 executed_promise_reactions=54"},
      {"reaction chains under a small heap", kReactionChains,
       "110:55f:23 | instr=2327 heap=19067 records=94 settled=14940/59 | gc_collections=67 gc_re"
       "claimed_bytes=58656 gc_reclaimed_allocations=549 static_property_reads=78 object_allocat"
       "ions=24 array_allocations=5 queued_microtasks=54 executed_microtasks=54 peak_microtask_q"
       "ueue_len=1 queued_promise_reactions=54 executed_promise_reactions=54", heap_of(56'000)},
      {"reaction chains under a heap that collects often", kReactionChains,
       "Limit: heap limit exceeded [280..322]\n  at <script> [280..322] | instr=1829 heap=53837 "
       "records=388 settled=53837/388 | gc_collections=53 gc_reclaimed_bytes=337 gc_reclaimed_al"
       "locations=3 static_property_reads=55 object_allocations=2 array_allocations=1 queued_mic"
       "rotasks=1 executed_microtasks=1 peak_microtask_queue_len=1 queued_promise_reactions=1 ex"
       "ecuted_promise_reactions=1", heap_of(54'000)},
      {"reaction chains at the heap limit", kReactionChains,
       "Limit: heap limit exceeded [31..326]\n  at link [31..326]\n  at <script> [0..549] | inst"
       "r=1777 heap=51975 records=378 settled=51975/378 | gc_collections=51 static_property_read"
       "s=50 object_allocations=1 array_allocations=1 queued_microtasks=1 peak_microtask_queue_l"
       "en=1 queued_promise_reactions=1", heap_of(52'000)},
      {"reaction chains under an allocation budget", kReactionChains,
       "110:55f:23 | instr=2327 heap=15298 records=63 settled=14940/59 | gc_collections=72 gc_re"
       "claimed_bytes=62425 gc_reclaimed_allocations=580 static_property_reads=78 object_allocat"
       "ions=24 array_allocations=5 queued_microtasks=54 executed_microtasks=54 peak_microtask_q"
       "ueue_len=1 queued_promise_reactions=54 executed_promise_reactions=54", allocations_of(400)},
      {"reaction chains at the allocation budget", kReactionChains,
       "Limit: allocation budget exhausted [31..326]\n  at link [31..326]\n  at <script> [0..549"
       "] | instr=1799 heap=52249 records=380 settled=52089/379 | gc_collections=56 static_prope"
       "rty_reads=51 object_allocations=1 array_allocations=1 queued_microtasks=1 peak_microtask"
       "_queue_len=1 queued_promise_reactions=1", allocations_of(380)},
      {"reaction chains at the instruction budget", kReactionChains,
       "Limit: instruction budget exhausted [280..322]\n  at <script> [280..322] | instr=2001 he"
       "ap=62549 records=482 settled=39355/266 | static_property_reads=62 object_allocations=9 a"
       "rray_allocations=3 queued_microtasks=20 executed_microtasks=20 peak_microtask_queue_len="
       "1 queued_promise_reactions=20 executed_promise_reactions=20", instructions_of(2'000)},
      {"reaction chains at a budget near the end", kReactionChains,
       "Limit: instruction budget exhausted [280..322]\n  at <script> [280..322] | instr=2251 he"
       "ap=74148 records=606 settled=19930/99 | static_property_reads=76 object_allocations=22 a"
       "rray_allocations=5 queued_microtasks=46 executed_microtasks=46 peak_microtask_queue_len="
       "1 queued_promise_reactions=46 executed_promise_reactions=46", instructions_of(2'250)},
  };
  // The two tests that follow both walk this one table.
  return cases;
}

// Compares each async row with its recorded text. Here the recorded and the stressed check are
// separate tests, so they can be run and can fail independently of each other.
TEST(FigureGuard, AsyncReactionFiguresStayAsRecorded) {
  // Each row gets a new runtime and with it an empty job queue; reactions left over in a row that
  // was stopped by a limit cannot run in the next one.
  for (const FigureCase& c : async_reaction_cases()) {
    // A run stopped in a job leaves more microtasks queued than executed, and the text shows both
    // numbers: the chain that meets the heap limit at 17'000 has queued 69 and executed 68.
    const std::string actual = run_figures(c.source, c.limits, false).text();
    // The recorded text is split in the middle of words in this table, so the literal printed here
    // is easier to search for a changed counter than the row itself.
    EXPECT_EQ(actual, c.expected) << c.name << "\nmeasured: " << as_literal(actual);
  }
}

// Between an await and its resumption, a frame, its operands and its promise are held by the queue
// and by each other, not by a running call. Collecting at each allocation shows whether all those
// links are followed: a frame freed too early would change the result or the count of executed
// jobs, and one kept too long would change the settled records.
TEST(FigureGuard, AsyncReactionsCollectingAtEveryAllocationKeepTheFigures) {
  // Rows with budgets are included, so the stressed run is also compared at points where jobs are
  // still waiting and frames are suspended.
  for (const FigureCase& c : async_reaction_cases()) {
    // Several ordinary runs of this table finish without a single collection, the plain executor
    // row among them with 1276 records at its end. For such programs the stressed run is the only
    // one that collects while they execute.
    const Figures ordinary = run_figures(c.source, c.limits, false);
    // Rejections, handlers and adopted thenables are now each followed by a collection as soon as
    // they allocate, with the same limits in force as before.
    Figures stressed = run_figures(c.source, c.limits, true);
    // Outcome, instruction count and settled pair are taken over unchanged.
    Figures expected = ordinary;
    // Removes nothing in a row whose ordinary run did not collect. What stays, above all the
    // microtask and reaction counters, has to be the same in both modes, the longest queue
    // included.
    expected.counters = without_collector_counters(ordinary.counters);
    // The name is enough of a message here, as there is no recorded text to renew: if this fails,
    // one of the two modes computed something else.
    EXPECT_EQ(stressed.stable_text(), expected.stable_text()) << c.name;
  }
}

// Blocks that open with several declarations, in loop bodies and nested: numbers, texts,
// records, closures and hoisted names initialized after their declarations, a name that shadows
// one of the block around it, and the limits landing among the declarations.
constexpr const char* kDeclarationRuns =
    "const keys = ['alpha', 'beta', 'gamma', 'delta'];\n"
    "let s = 0;\n"
    "let out = '';\n"
    "const kept = [];\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  let a = i;\n"
    "  const b = a + 1;\n"
    "  const k = keys[i % 4];\n"
    "  const r = { x: a, y: b };\n"
    "  const f = () => r.x + b;\n"
    "  {\n"
    "    let a = k.length;\n"
    "    const c = a * 2;\n"
    "    let d;\n"
    "    s += a + c + f() + (d === undefined ? 1 : 0);\n"
    "  }\n"
    "  if (i % 9 === 0) out += k[0];\n"
    "  if (i % 2 === 0) kept.push(f);\n"
    "}\n"
    "for (const v of keys) { let w = v.length; const z = w + 1; s += z; }\n"
    "let j = 0;\n"
    "while (j < 30) { let p = j; let q = p + 1; let t = q * 2; const u = t - p; s += u; j++; }\n"
    "s + ':' + out + kept.length";

// Rows for blocks that begin with several let and const declarations, whose records may be made
// together. The result can be followed by hand: the first loop adds three times the key's length
// plus 2i + 2, in all 2210; the loop over the keys adds 23, and the last one adds j + 2 thirty
// times, 495, for 2728. The letters `abgda` come from rounds 0, 9, 18, 27 and 36, and 20 closures
// are kept.
const std::vector<FigureCase>& declaration_run_cases() {
  // The allocation budgets 150, 171 and 193 stop the same loop further and further on, below the
  // 196 records that the full run ends with, so the limit falls among the declarations of a block
  // at different places. When several declarations are charged at once, the record at which the
  // budget runs out, and the count of instructions up to it, must be those of one-by-one charging.
  // The last row ends with exactly the 12000 bytes that its limit allows.
  static const std::vector<FigureCase> cases = {
      {"block declarations", kDeclarationRuns,
       "2728:abgda20 | instr=4690 heap=28374 records=196 settled=7624/25 | gc_collections=1 gc"
       "_reclaimed_bytes=54320 gc_reclaimed_allocations=573 static_property_reads=105 computed"
       "_property_reads=45 object_allocations=40 array_allocations=2"},
      {"block declarations at the allocation budget", kDeclarationRuns,
       "Limit: allocation budget exhausted [0..611]\n  at <script> [0..611] | instr=2239 heap="
       "22630 records=150 settled=22630/150 | gc_collections=96 gc_reclaimed_bytes=24357 gc_re"
       "claimed_allocations=246 static_property_reads=63 computed_property_reads=29 object_all"
       "ocations=26 array_allocations=2", allocations_of(150)},
      {"block declarations at the allocation budget, later", kDeclarationRuns,
       "Limit: allocation budget exhausted [0..611]\n  at <script> [0..611] | instr=2761 heap="
       "25237 records=171 settled=25237/171 | gc_collections=127 gc_reclaimed_bytes=30316 gc_r"
       "eclaimed_allocations=306 static_property_reads=78 computed_property_reads=36 object_al"
       "locations=32 array_allocations=2", allocations_of(171)},
      {"block declarations at the allocation budget, near the end", kDeclarationRuns,
       "Limit: allocation budget exhausted [0..611]\n  at <script> [0..611] | instr=3126 heap="
       "27795 records=193 settled=27699/192 | gc_collections=125 gc_reclaimed_bytes=34289 gc_r"
       "eclaimed_allocations=346 static_property_reads=89 computed_property_reads=40 object_al"
       "locations=36 array_allocations=2", allocations_of(193)},
      {"block declarations at the instruction budget", kDeclarationRuns,
       "Limit: instruction budget exhausted [0..611]\n  at <script> [0..611] | instr=704 heap="
       "20620 records=148 settled=13623/76 | static_property_reads=20 computed_property_reads="
       "9 object_allocations=8 array_allocations=2", instructions_of(703)},
      {"block declarations at the instruction budget, later", kDeclarationRuns,
       "Limit: instruction budget exhausted [0..611]\n  at <script> [0..611] | instr=1503 heap"
       "=33991 records=274 settled=17580/108 | static_property_reads=43 computed_property_read"
       "s=19 object_allocations=17 array_allocations=2", instructions_of(1'502)},
      {"block declarations at the instruction budget, near the end", kDeclarationRuns,
       "Limit: instruction budget exhausted [0..611]\n  at <script> [0..611] | instr=4402 heap"
       "=79334 records=729 settled=28374/196 | static_property_reads=104 computed_property_rea"
       "ds=45 object_allocations=40 array_allocations=2", instructions_of(4'401)},
      {"block declarations in a tight heap", kDeclarationRuns,
       "Limit: heap limit exceeded [0..611]\n  at <script> [0..611] | instr=337 heap=12000 rec"
       "ords=64 settled=12000/64 | gc_collections=47 gc_reclaimed_bytes=2505 gc_reclaimed_allo"
       "cations=26 static_property_reads=9 computed_property_reads=5 object_allocations=4 arra"
       "y_allocations=2", tight_heap()},
  };
  // Shared by all rounds of the test below, without copying.
  return cases;
}

// Makes both comparisons for the block declaration rows: the complete text against the record,
// then the stable part of an ordinary run against a stressed one.
TEST(FigureGuard, BlockDeclarationFiguresStayAsRecorded) {
  // The rows differ in their limits only and all run the same source, so a failure in just some of
  // them tells which limit is handled differently.
  for (const FigureCase& c : declaration_run_cases()) {
    // The first of three runs of the row, in the mode that the recorded text describes.
    const std::string actual = run_figures(c.source, c.limits, false).text();
    // When a group of declarations is charged in another order, the records and the instruction
    // count in this text change first, while the result of the unlimited row may still be right.
    EXPECT_EQ(actual, c.expected) << c.name << "\nmeasured: " << as_literal(actual);
    // Measured again for the second comparison, with its own compiled program and runtime.
    const Figures ordinary = run_figures(c.source, c.limits, false);
    // A collection now also falls between two declarations of one block, when some of its bindings
    // exist and others do not. The environment and the values made so far must be reachable at
    // that moment, and the bindings still missing must not be read as if they were there.
    Figures stressed = run_figures(c.source, c.limits, true);
    // Starts as a copy of the ordinary figures, so only the counters need adjusting.
    Figures expected = ordinary;
    // In the row with the tight heap the three gc items go and the list then starts with `
    // static_property_reads=9`, just as the stressed list does.
    expected.counters = without_collector_counters(ordinary.counters);
    // At the budget of 703 the ordinary run holds 148 records and the stressed one fewer, but 76
    // must be left in both after the final collection.
    EXPECT_EQ(stressed.stable_text(), expected.stable_text()) << c.name;
  }
}

// Reads and writes by a text key: counts kept in a plain object, index-like keys ("1", "01",
// "-0"), absent keys, text keys on arrays and strings, keys of other types, and the members of
// function values (their metadata, call/apply, own properties set on them).
constexpr const char* kTextKeys =
    "const words = ['a', 'bb', '1', '01', '-0', 'length', 'a', 'x'];\n"
    "const counts = {}; const index = {}; let s = 0;\n"
    "for (let i = 0; i < 40; i++) {\n"
    "  const k = words[i % 8];\n"
    "  counts[k] = (counts[k] || 0) + 1;\n"
    "  index[k] = index[k] || [];\n"
    "  index[k].push(i);\n"
    "  if (counts['zz' + k] === undefined) s += 1;\n"
    "  s += [3, 4][k] === undefined ? 1 : 2;\n"
    "  s += 'abc'[k] === undefined ? 1 : 3;\n"
    "}\n"
    "let keys = '';\n"
    "for (const k in counts) keys += k + counts[k] + index[k].length + ';';\n"
    "const n = {}; n[1] = 5; n[true] = 6; n[null] = 7;\n"
    "keys + s + n['1'] + n['true'] + n['null']";

// Reads of what functions carry: name, length, prototype, call, apply and bind, by name and by
// text key, and properties set on them. A round adds 1, 2 and 2 + 1 to s, 180 in all; `c === a`
// compares two different builtins and adds nothing. In round 10 add.tag and g.call are set just
// before the text is built, so from there on the reads at the same sites must find the own
// properties: the text starts with `addarrowundefinedfunction` and ends with `addarrowTnumber5`.
constexpr const char* kFunctionMembers =
    "function add(a, b) { return a + b; }\n"
    "const arrow = (x) => x;\n"
    "function g() { return 0; }\n"
    "let s = 0; let text = '';\n"
    "for (let i = 0; i < 30; i++) {\n"
    "  s = add.call(null, s, 1);\n"
    "  s = add.apply(null, [s, 2]);\n"
    "  s += add.length + arrow.length;\n"
    "  const c = add.call; const a = arrow.apply;\n"
    "  if (c === a) s += 1;\n"
    "  if (i === 10) { add.tag = 'T'; g.call = 5; }\n"
    "  text += add.name + arrow.name + add.tag + (typeof g.call) + g.call + (add.prototype === undefined);\n"
    "  text += add['name'] + add['length'] + add['bind'].length;\n"
    "}\n"
    "s + text.length + text.slice(0, 40) + text.slice(-40)";

// Rows for names that are only known as text when they are used. In the first program the eight
// words come round five times, 'a' twice each time, so its count is 10 and the others are 5. The
// listing starts with key '1', an index and therefore ahead of the names, while '01' and '-0' are
// ordinary names and keep their place in the order of insertion. The 150 before the last three
// digits is 30 per round of eight words, the keys '1' and 'length' giving more on arrays and
// strings.
const std::vector<FigureCase>& text_key_cases() {
  // A budget of 50 records lets the text key program finish with 300 collections, which puts a
  // collection next to nearly all of its allocations even in the ordinary mode; the heap limit of
  // 10'500 stops it in one of the first rounds. For the function members the allocation budget of
  // 40 is used up after 32 instructions, before the first call has begun.
  static const std::vector<FigureCase> cases = {
      {"text keys", kTextKeys,
       "155;a1010;bb55;0155;-055;length55;x55;150567 | instr=3313 heap=12223 records=44 settle"
       "d=7624/25 | gc_collections=1 gc_reclaimed_bytes=15885 gc_reclaimed_allocations=140 sta"
       "tic_property_reads=48 computed_property_reads=297 object_allocations=3 array_allocatio"
       "ns=49"},
      {"text keys under a small heap", kTextKeys,
       "155;a1010;bb55;0155;-055;length55;x55;150567 | instr=3313 heap=12223 records=44 settle"
       "d=7624/25 | gc_collections=5 gc_reclaimed_bytes=15885 gc_reclaimed_allocations=140 sta"
       "tic_property_reads=48 computed_property_reads=297 object_allocations=3 array_allocatio"
       "ns=49", heap_of(30'000)},
      {"text keys at the heap limit", kTextKeys,
       "Limit: heap limit exceeded [0..558]\n  at <script> [0..558] | instr=319 heap=10378 rec"
       "ords=44 settled=10378/44 | gc_collections=34 gc_reclaimed_bytes=1039 gc_reclaimed_allo"
       "cations=9 static_property_reads=4 computed_property_reads=26 object_allocations=2 arra"
       "y_allocations=9", heap_of(10'500)},
      {"text keys under an allocation budget", kTextKeys,
       "155;a1010;bb55;0155;-055;length55;x55;150567 | instr=3313 heap=12223 records=44 settle"
       "d=7624/25 | gc_collections=300 gc_reclaimed_bytes=15885 gc_reclaimed_allocations=140 s"
       "tatic_property_reads=48 computed_property_reads=297 object_allocations=3 array_allocat"
       "ions=49", allocations_of(50)},
      {"text keys at the instruction budget", kTextKeys,
       "Limit: instruction budget exhausted [0..558]\n  at <script> [0..558] | instr=1501 heap"
       "=17936 records=102 settled=11523/47 | static_property_reads=19 computed_property_reads"
       "=133 object_allocations=2 array_allocations=27", instructions_of(1'500)},
      {"function members", kFunctionMembers,
       "1380addarrowundefinedfunctionfunction call()ber5falseadd21addarrowTnumber5falseadd21 |"
       " instr=3054 heap=10479 records=37 settled=10479/37 | gc_collections=1 gc_reclaimed_byt"
       "es=45093 gc_reclaimed_allocations=483 static_property_reads=393 computed_property_read"
       "s=90 object_allocations=2 array_allocations=30"},
      {"function members under a small heap", kFunctionMembers,
       "1380addarrowundefinedfunctionfunction call()ber5falseadd21addarrowTnumber5falseadd21 |"
       " instr=3054 heap=10479 records=37 settled=10479/37 | gc_collections=12 gc_reclaimed_by"
       "tes=45093 gc_reclaimed_allocations=483 static_property_reads=393 computed_property_rea"
       "ds=90 object_allocations=2 array_allocations=30", heap_of(20'000)},
      {"function members at the allocation budget", kFunctionMembers,
       "Limit: allocation budget exhausted [0..570]\n  at <script> [0..570] | instr=32 heap=94"
       "32 records=40 settled=9432/40 | gc_collections=12 object_allocations=2", allocations_of(40)},
      {"function members at the instruction budget", kFunctionMembers,
       "Limit: instruction budget exhausted [0..570]\n  at <script> [0..570] | instr=1201 heap"
       "=28186 records=232 settled=10420/42 | static_property_reads=152 computed_property_read"
       "s=33 object_allocations=2 array_allocations=12",
       instructions_of(1'200)},
  };
  // The table stays in place for the whole run of the tests.
  return cases;
}


// Applies both comparisons to the rows on text keys and function members.
TEST(FigureGuard, TextKeyAndFunctionMemberFiguresStayAsRecorded) {
  // Two programs share this table, so the name in a failure message also tells which of them has
  // moved.
  for (const FigureCase& c : text_key_cases()) {
    // The ordinary run whose complete text is recorded, the heap before the final collection
    // included.
    const std::string actual = run_figures(c.source, c.limits, false).text();
    // The counts of static and computed property reads are part of this text. A shortcut for a key
    // it has seen before must still count the read, or the row fails although the value is right.
    EXPECT_EQ(actual, c.expected) << c.name << "\nmeasured: " << as_literal(actual);
    // The reference for the stressed run, taken from a new runtime like the run before it.
    const Figures ordinary = run_figures(c.source, c.limits, false);
    // Keys built during the loop, such as 'zz' + k, exist only as temporaries while they are
    // looked up; with a collection at each allocation, a lookup that forgot to keep its key alive
    // would read freed text.
    Figures stressed = run_figures(c.source, c.limits, true);
    // The copy takes over everything that both modes must share, and the next line adjusts the
    // rest.
    Figures expected = ordinary;
    // For the function members at the allocation budget, ` gc_collections=12 object_allocations=2`
    // becomes ` object_allocations=2`.
    expected.counters = without_collector_counters(ordinary.counters);
    // The text key row with a budget of 1'500 ends with 102 records in the ordinary mode and
    // settles at 47; the settled number is what the stressed run has to reach too, together with
    // the same outcome and instruction count.
    EXPECT_EQ(stressed.stable_text(), expected.stable_text()) << c.name;
  }
}

}  // namespace
}  // namespace quindle::vm::testing
