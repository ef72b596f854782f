// Promises, jobs and await through whole runs: reaction order, settlement order, the promise
// builtins, setup callbacks and the driver's ends.
#include <gtest/gtest.h>

#include "runtime/heap_accounting.hpp"
#include "vm/vm_test_support.hpp"

namespace quindle::vm::testing {
namespace {

// `later(n)` settles after n reaction jobs; a final `later(k).then(() => log)` reads the log once
// the jobs of the program have run.
constexpr const char* kLater =
    "function later(n) { let p = Promise.resolve(); for (let i = 0; i < n; i++) "
    "p = p.then(() => 0); return p; }\n";

// Puts the declaration of later in front of the program, so a row that calls later has to be built
// here. The n must outlast the longest chain the program logs from: later(n).then reads the log in
// the (n + 1)th job of its own chain, and too small an n reads it before the last entries are
// written.
std::string with_later(const std::string& body) { return kLater + body; }

// Each row gives a name, a program and the text its run should end with. The program's last
// expression is its result, and when that is a promise the expected text is what the promise
// settles with, which is how a log written by jobs can be compared at all.
TEST(PromiseRuns, ReactionAndSettlementOrder) {
  // With two chains, a1 and b1 are queued first; a1 settles its promise and queues a2 behind b1,
  // so the log is a1b1a2b2. When res(1) settles p, q settles along with it, without a job in
  // between, so q's reaction is queued ahead of p's own later one. A thenable's then is likewise
  // called during the resolution, which puts 't' before 's'; ECMAScript would leave that call to a
  // job. Changing either rule changes these expected logs.
  const ProgramCase cases[] = {
      {"sync code runs before any job",
       with_later("let log = ''; Promise.resolve(1).then(v => { log += 'a' + v; }); log += 's';"
                  "later(3).then(() => log)"),
       "sa1"},
      {"reactions run in attachment order",
       with_later("let log = ''; const p = Promise.resolve(); p.then(() => { log += 1; });"
                  "p.then(() => { log += 2; }); p.then(() => { log += 3; });"
                  "later(3).then(() => log)"),
       "123"},
      {"chains interleave one link per turn",
       with_later("let log = ''; Promise.resolve().then(() => { log += 'a1'; })"
                  ".then(() => { log += 'a2'; });"
                  "Promise.resolve().then(() => { log += 'b1'; }).then(() => { log += 'b2'; });"
                  "later(4).then(() => log)"),
       "a1b1a2b2"},
      {"waiting awaits, then dependents, then reactions",
       with_later("let log = ''; let res; const p = new Promise(r => { res = r; });"
                  "(async () => { await p; log += 'await'; })();"
                  "const q = new Promise(r => r(p)); q.then(() => { log += 'dependent'; });"
                  "p.then(() => { log += 'reaction'; }); res(1);"
                  "later(4).then(() => log)"),
       "awaitdependentreaction"},
      {"the caller continues before the awaiting call resumes",
       with_later("let log = ''; async function f() { log += 'f1'; await 1; log += 'f2'; }"
                  "f(); log += 'caller'; later(2).then(() => log)"),
       "f1callerf2"},
      {"two awaits of one promise resume in order",
       with_later("let log = ''; let res; const p = new Promise(r => { res = r; });"
                  "(async () => { const v = await p; log += 'x' + v; })();"
                  "(async () => { const v = await p; log += 'y' + v; })(); res(7);"
                  "later(3).then(() => log)"),
       "x7y7"},
      {"an async handler settles its target when its call settles",
       with_later("let log = ''; Promise.resolve(1).then(async v => { await null; return v + 1; })"
                  ".then(v => { log += v; }); later(6).then(() => log)"),
       "2"},
      {"a thenable's then runs synchronously during resolution",
       "let log = ''; const t = { then(resolve) { log += 't'; resolve(5); } };"
       "const p = Promise.resolve(t); log += 's'; p.then(v => log + v)",
       "ts5"},
      {"await of a thenable runs its then at the await",
       "let log = ''; (async () => { const v = await { then(r) { log += 'then'; r(3); } };"
       "return log + v; })()",
       "then3"},
  };
  expect_programs(cases);
}

// Most rows end in a promise and compare the value it settles with. The rows for a bad receiver
// and a non-iterable argument use try and catch instead, because those errors are thrown by the
// call itself and no promise carries them.
TEST(PromiseRuns, BuiltinsAndCombinators) {
  // A handler that is not callable is skipped, so 4 passes through then(1, 'x') and is doubled to
  // 8. The 42 returned by a finally callback is dropped, while a throw from it replaces the
  // outcome. Promise.all stores a thenable without calling its then: the one here would throw 1,
  // yet the result is its v, 5. In the race row 'fast' is already settled when race attaches to
  // it, so its reaction is queued before the one that r1('slow') adds.
  const ProgramCase cases[] = {
      {"then passes a fulfilment through absent handlers",
       "Promise.resolve(4).then(1, 'x').then(v => v * 2)", "8"},
      {"catch with no handler passes the rejection through",
       "Promise.reject(3).catch().catch(e => 'caught ' + e)", "caught 3"},
      {"null first handler is catch",
       "Promise.reject(9).then(null, e => e + 1)", "10"},
      {"finally keeps the source's value",
       "Promise.resolve(1).finally(() => 42)", "1"},
      {"finally that throws rejects",
       "Promise.resolve(1).finally(() => { throw 'f'; }).catch(e => 'caught ' + e)", "caught f"},
      {"finally without a callback settles like the source",
       "Promise.reject(2).finally().catch(e => e)", "2"},
      {"Promise.resolve of a promise is that promise",
       "const p = Promise.resolve(1); Promise.resolve(p) === p", "true"},
      {"then on a non-promise receiver",
       "let r; try { Promise.resolve(1).then.call(42) } catch (e) { r = e.message } r",
       "Promise.prototype.then called on incompatible receiver"},
      {"all over plain values and promises",
       "Promise.all([1, Promise.resolve(2), new Promise(r => r(3))])", "1,2,3"},
      {"all of an empty array is fulfilled", "Promise.all([])", ""},
      {"all rejects with the first rejection",
       "Promise.all([Promise.reject('a'), Promise.reject('b')]).catch(e => e)", "a"},
      {"all keeps a thenable as a value",
       "const t = { then() { throw 1; }, v: 5 }; Promise.all([t]).then(a => a[0].v)", "5"},
      {"allSettled reports each outcome",
       "Promise.allSettled([Promise.reject(1), 2]).then(r => r[0].status + ':' + r[0].reason + "
       "' ' + r[1].status + ':' + r[1].value)",
       "rejected:1 fulfilled:2"},
      {"any rejects with the reasons in input order",
       "let rb; const b = new Promise((_, r) => { rb = r; }); const a = Promise.reject(1);"
       "const p = Promise.any([a, b]); rb(2); p.catch(e => e.name + ' ' + e.message + ' ' + e.errors)",
       "AggregateError All promises were rejected 1,2"},
      {"any of an empty array", "Promise.any([]).catch(e => e.errors.length)", "0"},
      {"any fulfils with the first fulfilment", "Promise.any([Promise.reject(1), 2])", "2"},
      {"race settles with the first delivered",
       "let r1; const slow = new Promise(r => { r1 = r; });"
       "const p = Promise.race([slow, Promise.resolve('fast')]); r1('slow'); p",
       "fast"},
      {"combinators refuse non-iterables",
       "let r; try { Promise.all(5) } catch (e) { r = e.message } r",
       "value is not iterable in the supported surface"},
  };
  expect_programs(cases);
}

TEST(PromiseRuns, CombinatorSlotsStayAccountedAsInputsSettle) {
  // Each combinator waits on an input that never settles, after the others filled their slots
  // with texts (which own counted bytes) over earlier contents: every record's accounted size
  // must still equal its formula while the combinator is half done.
  const char* programs[] = {
      "const never = new Promise(() => {});"
      "const all = Promise.all(['first text', Promise.resolve('second, longer text'), never]);",
      "const never = new Promise(() => {});"
      "const settled = Promise.allSettled([Promise.reject('a rejection reason'), 'kept', never]);",
      "const never = new Promise(() => {});"
      "const any = Promise.any([Promise.reject('reason one'), Promise.reject('two'), never]);",
  };
  for (const char* source : programs) {
    // The trailing 1 makes the program's result a plain number. The run therefore does not wait on
    // a root promise and ends through the check for leftover work, with the combinator still half
    // filled.
    testing::Run run = run_source(std::string(source) + " 1");
    // The combinator's reaction on never is still waiting and both promises are held by top-level
    // constants, so the run has to end with this error. Any other summary would mean the
    // combinator had settled or lost its input, and the accounting check below would look at the
    // wrong state.
    EXPECT_EQ(run.summary(), "<Runtime> async execution became idle with pending work") << source;
    // A failed run must still hand back its runtime, because the heap is inspected after the
    // error. The assertion has to be fatal since the next line dereferences the pointer.
    ASSERT_NE(run.runtime, nullptr);
    // An empty optional means that no mismatch was found; otherwise the failure output names the
    // program through source.
    EXPECT_EQ(runtime::verify_heap_accounting(*run.runtime), std::nullopt) << source;
  }
}

// Covers the functions that are called while a promise is being set up: executors, and the then of
// a thenable being adopted. The first settlement wins, so a throw after r(1) or a second rej call
// has no effect.
TEST(PromiseRuns, SetupCallbacks) {
  // A bad executor can fail in two ways: a number or a bound function makes the constructor throw,
  // while an async function or a builtin that fails gives a rejected promise. In the array
  // callback row, map calls call with the arrow as this and the arguments 7, 0 and the array; 7
  // becomes the arrow's this, so i is 0 and the result is 1. With a.then = a.forEach, forEach
  // calls the resolve function with 'first' and then with 'second', and the second call is
  // ignored.
  const ProgramCase cases[] = {
      {"resolve then throw keeps the fulfilment",
       "new Promise(r => { r(1); throw 2; })", "1"},
      {"the second reject call changes nothing",
       "new Promise((_, rej) => { rej(5); rej(6); }).catch(e => e)", "5"},
      {"an executor that throws rejects with the thrown value",
       "new Promise(() => { throw 'boom'; }).catch(e => e)", "boom"},
      {"an async executor rejects with a TypeError",
       "new Promise(async () => {}).catch(e => e.name + ': ' + e.message)",
       "TypeError: Promise executors must be synchronous in the supported surface"},
      {"a number executor throws at once",
       "let r; try { new Promise(42) } catch (e) { r = e.message } r",
       "Promise constructor expects a callable executor"},
      {"Promise without new", "let r; try { Promise(() => 0) } catch (e) { r = e.message } r",
       "Promise constructor must be called with new"},
      {"self-resolution through the resolve function",
       "let res; const p = new Promise(r => { res = r; }); res(p); p.catch(e => e.message)",
       "promise cannot resolve to itself"},
      {"a thenable resolving with itself",
       "const t = { then(r) { r(t); } }; new Promise(r => r(t)).catch(e => e.message)",
       "thenable cannot resolve to itself"},
      {"a plain object with a numeric then fulfils with the object",
       "Promise.resolve({ then: 1, v: 'obj' }).then(o => o.v)", "obj"},
      {"a bound function is no executor",
       "let r; try { new Promise(((x) => x).bind(null)); } catch (e) { r = e.name + ': ' + "
       "e.message; } r",
       "TypeError: Promise constructor expects a callable executor"},
      {"a builtin executor goes to the dispatcher: call is refused there",
       "new Promise((function () {}).call).catch(e => e.name + ': ' + e.message)",
       "Error: internal function helper should be dispatched through call semantics"},
      {"so are apply and bind",
       "Promise.all([new Promise((function () {}).apply).catch(e => e.message),"
       "new Promise((function () {}).bind).catch(e => e.message)]).then(v => v[0] === v[1])",
       "true"},
      {"the same call value works as an array callback",
       "[7].map((function () {}).call, (i) => i + 1).join()", "1"},
      {"a builtin executor's error rejects the promise",
       "new Promise(Array.from).catch(e => e.name + ': ' + e.message)",
       "TypeError: value is not iterable in the supported surface"},
      {"a builtin then of an adopted thenable runs with the resolving functions",
       "const a = ['first', 'second']; a.then = a.forEach; Promise.resolve(a)", "first"},
      {"a thenable whose then is a bound function is a plain value",
       "function then(r) { r(this.v); } const t = { v: 7 };"
       "Promise.resolve({ then: then.bind(t), v: 8 }).then(o => o.v)",
       "8"},
      {"resolving functions of two promises keep their own properties",
       "let r1, r2; new Promise(r => { r1 = r; }); new Promise(r => { r2 = r; }); r1.tag = 'one';"
       "[Object.keys(r2).length, r1.tag, r2.tag, Object.keys(r1).join()].map(String).join()",
       "0,one,undefined,tag"},
  };
  expect_programs(cases);
}

// Here the handler itself is a builtin or a bound builtin, so the job has to start native code
// that may call back into the program. A bound handler receives its bound arguments first and the
// promise's value after them: the bound map is called with its callback and then 0, which it takes
// as the this value.
TEST(PromiseRuns, BuiltinReactionHandlers) {
  // In the replace row the replacer throws 7, and the catch turns it into 'number7'. The next
  // handler then runs a map whose result, [2], is appended to give 'number72', which shows that
  // builtins calling back still work after the throw. The last row passes map unbound, so it has
  // no array as receiver and its own error becomes the rejection.
  const ProgramCase cases[] = {
      {"Array.from as a handler", "Promise.resolve('ab').then(Array.from).then(a => a.join('-'))",
       "a-b"},
      {"Object.fromEntries as a handler",
       "Promise.all([['a', 1]]).then(Object.fromEntries).then(o => o.a)", "1"},
      {"a bound map calls its callback from the job",
       "Promise.resolve(0).then([1, 2].map.bind([1, 2], (x) => x * 3)).then(a => a.join())",
       "3,6"},
      {"a bound sort calls its comparator from the job",
       "const a = [3, 1, 2]; Promise.resolve().then(a.sort.bind(a, (x, y) => x - y))"
       ".then(s => s.join())",
       "1,2,3"},
      {"a bound Map forEach calls its callback from the job",
       "const m = new Map([[1, 'a'], [2, 'b']]); let s = '';"
       "Promise.resolve().then(m.forEach.bind(m, (v) => { s += v; })).then(() => s)",
       "ab"},
      {"a callback's throw rejects with the thrown value, and nothing stays parked",
       "const p = Promise.resolve('x').then(''.replace.bind('a', 'a', () => { throw 7; }));"
       "p.catch(e => typeof e + e).then(v => v + [1].map((x) => x * 2))",
       "number72"},
      {"a builtin handler's own error rejects with an Error",
       "Promise.resolve(5).then([].map).catch(e => e.name + ': ' + e.message)",
       "TypeError: Array.prototype.map called on incompatible receiver"},
  };
  expect_programs(cases);
}

// A native caller gets a promise back from an async callback. forEach ignores it and map stores
// it, but sort and replace need a value at once, so they take the one the promise is already
// fulfilled with.
TEST(PromiseRuns, AsyncCallbacksOfNativeCallers) {
  // In the second row each callback runs up to its await inside forEach, giving a1a2, then '|' is
  // added by the caller, and the resumptions follow as jobs in the same order. A comparator that
  // awaits is still pending when sort needs its answer, and sort raises an error instead of
  // running jobs to settle it. A comparator that throws makes sort throw the same value.
  const ProgramCase cases[] = {
      {"an async forEach callback runs inside the call",
       "let log = ''; [1, 2, 3].forEach(async (x) => { log += x; }); log", "123"},
      {"each async callback runs to its first await before the next",
       with_later("let log = ''; [1, 2].forEach(async (x) => { log += 'a' + x; await null;"
                  "log += 'b' + x; }); log += '|'; later(3).then(() => log)"),
       "a1a2|b1b2"},
      {"map of an async callback gives its promises",
       "const ps = [1, 2].map(async (x) => x * 2); Promise.all(ps).then(v => v.join())", "2,4"},
      {"an async callback that throws rejects its own promise",
       "[1].map(async () => { throw 'e'; })[0].catch(e => 'caught ' + e)", "caught e"},
      {"an async comparator gives its fulfilled value", "[3, 1, 2].sort(async (a, b) => a - b).join()",
       "1,2,3"},
      {"an async comparator still waiting",
       "let m; try { [2, 1].sort(async (a, b) => { await null; return a - b; }); }"
       "catch (e) { m = e.name + ': ' + e.message; } m",
       "Error: synchronous Array.prototype.sort comparator did not settle"},
      {"an async comparator that throws throws at the sort",
       "let m; try { [2, 1].sort(async () => { throw 'x'; }); } catch (e) { m = e; } m", "x"},
      {"an async Map forEach callback runs inside the call",
       "let log = ''; new Map([[1, 'a'], [2, 'b']]).forEach(async (v) => { log += v; }); log",
       "ab"},
      {"an async replacer's fulfilled value is the replacement",
       "'ab'.replace('a', async () => 'x')", "xb"},
  };
  expect_programs(cases);
}

// These rows fix how a run ends once no job is left, and the ends differ by the root value and by
// what is still waiting.
TEST(PromiseRuns, AwaitAndDriverEnds) {
  // A pending root promise reports that it could not make progress, and a rejected one reports its
  // error. With a plain root value, a reaction waiting on a reachable promise is an error, but a
  // pending promise that nothing waits on is not. When p is local to a function that has returned,
  // nothing can reach it any more, so its reaction is garbage and the run completes with 1. The
  // bound handler adds k to the value, 10 + 1.
  const ProgramCase cases[] = {
      {"await in a loop",
       "(async () => { let s = 0; for (let i = 0; i < 5; i++) s += await i; return s; })()", "10"},
      {"await of a rejection throws at the await",
       "(async () => { try { await Promise.reject('r'); } catch (e) { return 'caught ' + e; } })()",
       "caught r"},
      {"top-level await in an async root", "await 1; await Promise.resolve(2)", "2"},
      {"a rejected root promise fails the run",
       "(async () => { throw new TypeError('bad'); })()", "<Runtime> TypeError: bad"},
      {"a root promise nothing settles",
       "(async () => { await new Promise(() => {}); })()",
       "<Runtime> async root promise could not make progress"},
      {"a plain result with a pending reaction",
       "const p = new Promise(() => {}); p.then(() => 0); 1",
       "<Runtime> async execution became idle with pending work"},
      {"pending promises without waiting work complete", "new Promise(() => {}); 1", "1"},
      {"garbage waiting on a pending promise does not count",
       "(function () { let p = new Promise(() => {}); p.then(() => 0); })(); 1", "1"},
      {"a bound function handler is called",
       "function f(v) { return this.k + v; } Promise.resolve(1).then(f.bind({ k: 10 }))", "11"},
  };
  expect_programs(cases);
}

// A frame's return that settles a promise with one reaction, nothing queued, may enter the
// reaction's handler at once: the order of the jobs, the values and the counts are those of the
// job taken from the queue.
TEST(PromiseRuns, HandlersEnteredAtSettlementKeepTheJobOrder) {
  // In the first rows another job is queued when a handler returns, so the next handler must wait
  // its turn: entering it at once would log abcxy instead of axbyc. Throws follow the same rule,
  // hence axc1yr2. The holes row changes the array after Promise.all was called, so the result
  // keeps length 3 and first element 1 rather than 4 and 9.
  const ProgramCase cases[] = {
      {"a chain beside an awaiting call interleaves",
       with_later("let log = ''; Promise.resolve().then(() => { log += 'a'; })"
                  ".then(() => { log += 'b'; }).then(() => { log += 'c'; });"
                  "(async () => { await null; log += 'x'; await null; log += 'y'; })();"
                  "later(8).then(() => log)"),
       "axbyc"},
      {"a chain queued behind a resumption",
       with_later("let log = ''; (async () => { await null; log += 'x'; })();"
                  "Promise.resolve().then(() => { log += 'a'; }).then(() => { log += 'b'; });"
                  "later(5).then(() => log)"),
       "xab"},
      {"throwing handlers beside an awaiting call interleave",
       with_later("let log = ''; Promise.resolve().then(() => { log += 'a'; throw 1; })"
                  ".catch((e) => { log += 'c' + e; throw 2; })"
                  ".then(null, (e) => { log += 'r' + e; });"
                  "(async () => { await null; log += 'x'; await null; log += 'y'; })();"
                  "later(8).then(() => log)"),
       "axc1yr2"},
      {"an async call's throw after an await reaches its catch in turn",
       with_later("let log = ''; async function f() { await null; log += 'f'; throw 3; }"
                  "f().catch((e) => { log += 'c' + e; });"
                  "Promise.resolve().then(() => { log += 'p'; });"
                  "later(6).then(() => log)"),
       "fpc3"},
      {"rejection handlers and throws along a chain",
       "Promise.reject(1).catch((e) => e + 1).then((v) => { throw v * 2; })"
       ".catch((e) => 'caught' + e)",
       "caught4"},
      {"handlers whose parameters destructure or default",
       "Promise.resolve({ k: 3 }).then(({ k }) => k + 1).then((a, b = 10) => a + b)", "14"},
      {"a returned promise is adopted", "Promise.resolve(1).then(() => Promise.resolve(5))"
                                        ".then((v) => v + 1)",
       "6"},
      {"an array's holes reach all as undefined, its own elements read once",
       "const a = [1, , 3]; const p = Promise.all(a); a.push(4); a[0] = 9;"
       "p.then((v) => v.length + ':' + v[0] + ':' + v[1] + ':' + v[2])",
       "3:1:undefined:3"},
      {"an async handler's call settles its target",
       "let log = ''; Promise.resolve(2).then(async (v) => { log += 'h'; return v * 2; })"
       ".then((v) => log + v)",
       "h4"},
  };
  expect_programs(cases);

  // A single chain with nothing beside it is the case where each handler can be entered straight
  // from the previous return. The loop attaches 50 handlers that add 1, and the last line attaches
  // one more that passes the value on.
  auto run = run_source(
      "let p = Promise.resolve(0); for (let i = 0; i < 50; i++) p = p.then((v) => v + 1);"
      "p.then((v) => v)");
  // Stops the test when the run failed, before its runtime is dereferenced for the metrics.
  ASSERT_EQ(run.summary(), "50");
  const auto& metrics = run.runtime->metrics;
  // 50 handlers from the loop and the final one make 51. A handler entered directly has to be
  // counted as both queued and executed, or these numbers drop below those of the queued path.
  EXPECT_EQ(metrics.queued_promise_reactions, 51u);
  EXPECT_EQ(metrics.executed_promise_reactions, 51u);
  EXPECT_EQ(metrics.queued_microtasks, 51u);
  EXPECT_EQ(metrics.executed_microtasks, 51u);
  // Each reaction becomes ready only when the one before it settles its promise, so at most one
  // job is ever outstanding. Direct entry must still record that one, or the peak would be lower.
  EXPECT_EQ(metrics.peak_microtask_queue_len, 1u);
}

TEST(PromiseRuns, LongDependentChainsSettleWithoutNativeRecursion) {
  // Each promise follows the previous one; settling the first releases the whole chain. With a
  // collection at every allocation each one traces the whole chain, so the chain is shorter there:
  // it still checks what stays rooted, while the long one checks the native stack.
  const char* length = runtime::collect_every_allocation_default() ? "2000" : "30000";
  // Each executor resolves its promise with prev, which is still pending, so the promise becomes a
  // dependent of prev. The result is the last promise, and it can only settle after res('end') has
  // passed through every link. Releasing dependents by recursion would take native stack for each
  // of the 30000 links.
  auto run = run_source(
      std::string("let res; const first = new Promise(r => { res = r; }); let p = first;") +
          "for (let i = 0; i < " + length +
          "; i++) { const prev = p; p = new Promise(r => r(prev)); }"
          "res('end'); p",
      StartOptions{{}, {}, runtime::RuntimeLimits{10'000'000, 64u << 20, 2'000'000, 256, 128}, {}, {}});
  EXPECT_EQ(run.summary(), "end");
}

}  // namespace
}  // namespace quindle::vm::testing
