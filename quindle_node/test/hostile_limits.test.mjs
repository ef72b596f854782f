// Hostile scripts against the limits a host gives a run: native nesting through callbacks,
// thenables and builtins calling builtins, and allocations the process cannot get (in a run, in
// compiling, in handing over the outcome). Each must end with its Limit error (a script cannot
// catch it), through the addon (on the main thread and in a worker with a 1 MiB stack) and
// through quindle-run, and leave the engine usable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const addonPath = process.env.QUINDLE_NODE_ADDON;
const addon = require(addonPath);
const runTool = process.env.QUINDLE_RUN ??
  path.join(path.dirname(path.dirname(addonPath)), 'bin', 'quindle-run');

const DEPTH_TEXT = /^Limit: call depth limit exceeded/;
const HEAP_TEXT = /^Limit: heap limit exceeded/;

// Each program recurses through native code without end; the try around it shows that the
// ending is a Limit error, which no script handler sees.
const NESTING = [
  ['array callbacks', 'function f(n) { return [n].map(f); } f(0)'],
  ['reduce callbacks', 'function f() { return [1, 2].reduce(f); } f()'],
  ['sort comparators', 'function c(a, b) { [2, 1].sort(c); return a - b; } [2, 1].sort(c)'],
  ['replace callbacks', "function r() { return 'a'.replace('a', r); } r()"],
  ['Map forEach', 'const m = new Map([[1, 1]]); function g() { m.forEach(g); } g()'],
  ['Array.from mapping', 'function f() { return Array.from([1], f); } f()'],
  ['promise executors', 'function f() { return new Promise(f); } f()'],
  ['nested thenables',
    'function make(n) { return { then(resolve) { resolve(n > 0 ? make(n - 1) : 0); } }; }\n' +
    'Promise.resolve(make(20000))'],
  // forEach calls `call`, which calls `apply`, which calls the bound forEach again: no script
  // frame between the levels.
  ['builtins calling builtins',
    'const f = () => 0; const a = []; const b = a.forEach.bind(a, f.call, f.apply); a.push(b); b()'],
];

// Bounded native work that runs at every level of a callback recursion, so that it also runs
// with the least stack a nested run may start from.
const DEEPEST_WORK = [
  ['converting nested arrays', 'let d = []; for (let i = 0; i < 250; i++) d = [d]; String(d);'],
  ['flattening', 'let d = [1]; for (let i = 0; i < 250; i++) d = [d]; d.flat(Infinity);'],
  ['JSON', "JSON.stringify(JSON.parse('['.repeat(120) + ']'.repeat(120)));"],
  ['a nested pattern', "new RegExp('('.repeat(60) + 'a' + ')'.repeat(60)).test('a');"],
  ['BigInt arithmetic', 'const x = 3n ** 50000n; String(x * (x + 1n) / (x - 7n));'],
  ['sorting', 'const a = []; for (let i = 0; i < 64; i++) a.push((i * 37) % 67); a.sort((x, y) => x - y);'],
  ['case mapping and Intl', "'straße'.repeat(100).toUpperCase(); new Intl.NumberFormat('en-US').format(1234.5);"],
].map(([name, work]) => [`${name} at the deepest level`, `function f(n) { ${work} return [n].map(f); } f(0)`]);

const ROOMY_BUDGET = { instruction_budget: 1e12 };

const guarded = (source) => `try { ${source} } catch (e) { 'caught: ' + e }`;
// Nests 60 callbacks deep and comes back: the levels of failed runs must all have been left.
const NESTED_60 = 'function f(n) { return n === 0 ? 0 : [n].map((m) => f(m - 1))[0] + 1; } f(60)';

const num = (x) => ({ Number: { Finite: x } });
const start = (source, limits = {}) => JSON.parse(addon.startProgramWithSnapshotHandle(
  addon.compileProgram(source), JSON.stringify({ limits })));
const endsWith = (fn, pattern, label) => assert.throws(fn, (e) => {
  assert.equal(e.code, 'GenericFailure', label);
  assert.match(e.message, pattern, label);
  return true;
}, label);

test('native nesting ends with the call depth limit, whatever call_depth_limit says', () => {
  for (const limits of [{}, { call_depth_limit: 1000000 }]) {
    for (const [name, source] of NESTING) {
      endsWith(() => start(guarded(source), limits), DEPTH_TEXT, `${name} ${JSON.stringify(limits)}`);
    }
  }
  assert.deepEqual(start(NESTED_60).value, num(60));
});

test('native nesting in a worker with a 1 MiB stack ends with the Limit error', async () => {
  const result = await new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { workerData, parentPort } = require('node:worker_threads');
      const addon = require(workerData.addonPath);
      const run = ([source, limits]) => {
        try {
          return addon.startProgramWithSnapshotHandle(addon.compileProgram(source),
            JSON.stringify({ limits }));
        } catch (e) {
          return e.message;
        }
      };
      parentPort.postMessage({ endings: workerData.runs.map(run), after: run([workerData.after, {}]) });
    `, {
      eval: true,
      resourceLimits: { stackSizeMb: 1 },
      workerData: {
        addonPath,
        // The nesting rows run under the default limits; the deepest-work rows do charged work
        // at every level, so their budget is raised to let them reach the depth limit.
        runs: [
          ...NESTING.map(([, source]) => [guarded(source), {}]),
          ...DEEPEST_WORK.map(([, source]) => [guarded(source), ROOMY_BUDGET]),
        ],
        after: NESTED_60,
      },
    });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`worker exited with ${code}`)));
  });
  const names = [...NESTING, ...DEEPEST_WORK].map(([name]) => name);
  result.endings.forEach((ending, i) => assert.match(ending, DEPTH_TEXT, names[i]));
  assert.deepEqual(JSON.parse(result.after).value, num(60));
});

// Writes the source to a file of its own and runs `spawn` on its path.
function withScriptFile(source, spawn) {
  const dir = mkdtempSync(path.join(tmpdir(), 'quindle-hostile-'));
  try {
    const file = path.join(dir, 'script.js');
    writeFileSync(file, source);
    return spawn(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('quindle-run ends native nesting with the call depth limit', () => {
  for (const [name, source] of NESTING) {
    const run = withScriptFile(guarded(source), (file) =>
      spawnSync(runTool, ['--limit', 'call_depth_limit=1000000', file], { encoding: 'utf8' }));
    assert.equal(run.signal, null, name);
    assert.equal(run.status, 1, `${name}: ${run.stderr}`);
    assert.match(run.stderr, DEPTH_TEXT, name);
  }
});

// Allocations past what the process may get (`ulimit -v`), under a heap limit far above it.
const ALLOCATIONS = [
  ['doubling a text', "let s = 'x'; while (true) { s = s + s; }"],
  ['repeat', "'x'.repeat(2 ** 31).length"],
  ['join', "new Array(2 ** 20).join('x'.repeat(2 ** 11)).length"],
  ['new Array', 'new Array(2 ** 30).length'],
  ['an array of texts', "const a = []; const t = 'x'.repeat(2 ** 20); while (true) a.push(t + a.length);"],
  ['a BigInt product', "const t = 'x'.repeat(2 ** 28); const x = 2n ** 400000000n; (x * x) > 0n"],
];
// Building long texts is charged, so the budget is raised too: only the memory may end these.
const HUGE_HEAP = { heap_limit_bytes: 2 ** 40, allocation_budget: 1e8, ...ROOMY_BUDGET };
// Programs that need more memory than the process may get outside their run: to be compiled,
// or to hand their completed value to the host. Each row's source is the value of its
// expression, built where it runs (it is too long for a command line).
const BEYOND_THE_RUN = [
  ['compiling a large program', "'[' + '1,'.repeat(15e6) + '1]'"],
  ['a large completed value', JSON.stringify(
    "const t = 'x'.repeat(2 ** 26); const a = []; for (let i = 0; i < 12; i++) a.push(t); a")],
];
const buildSource = (expression) => (0, eval)(expression);

// The sanitizers' runtimes reserve more address space than the limits leave.
const sanitized = (process.env.LD_PRELOAD ?? '').includes('asan');
const underLimit = (kilobytes, program, args) => spawnSync('sh',
  ['-c', `ulimit -v ${kilobytes}; exec "$0" "$@"`, program, ...args], { encoding: 'utf8' });

test('quindle-run ends allocations the process cannot get with the heap limit', { skip: sanitized }, () => {
  const limits = Object.entries(HUGE_HEAP).flatMap(([name, value]) => ['--limit', `${name}=${value}`]);
  const rows = [
    ...ALLOCATIONS.map(([name, source]) => [name, guarded(source)]),
    ...BEYOND_THE_RUN.map(([name, expression]) => [name, buildSource(expression)]),
  ];
  for (const [name, source] of rows) {
    const run = withScriptFile(source, (file) => underLimit(600000, runTool, [...limits, file]));
    assert.equal(run.signal, null, `${name}: ${run.stderr}`);
    assert.equal(run.status, 1, `${name}: ${run.stdout.slice(0, 200)} ${run.stderr}`);
    assert.match(run.stderr, HEAP_TEXT, name);
  }
});

// A node process of its own, whose address space is limited before the addon is loaded: every
// row ends with the heap limit, and a plain program then still runs.
const CHILD = `
  const addon = require(process.env.QUINDLE_NODE_ADDON);
  const [sources, built, limits] = JSON.parse(process.argv[1]);
  const run = (source) => {
    try {
      return addon.startProgramWithSnapshotHandle(addon.compileProgram(source),
        JSON.stringify({ limits }));
    } catch (e) {
      return e.message;
    }
  };
  const endings = [...sources.map(run), ...built.map((expression) => run((0, eval)(expression)))];
  console.log(JSON.stringify({ endings, after: run('[1, 2].map((x) => x * 3)') }));
`;

test('the addon ends allocations the process cannot get with the heap limit', { skip: sanitized }, (t) => {
  const kilobytes = 1000000;
  if (underLimit(kilobytes, process.execPath, ['-e', '0']).status !== 0) {
    t.skip(`node does not start within ${kilobytes} KB of address space`);
    return;
  }
  const input = JSON.stringify([ALLOCATIONS.map(([, source]) => guarded(source)),
    BEYOND_THE_RUN.map(([, expression]) => expression), HUGE_HEAP]);
  const child = underLimit(kilobytes, process.execPath, ['-e', CHILD, input]);
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  const result = JSON.parse(child.stdout);
  const names = [...ALLOCATIONS, ...BEYOND_THE_RUN].map(([name]) => name);
  result.endings.forEach((ending, i) => assert.match(ending, HEAP_TEXT, names[i]));
  assert.deepEqual(JSON.parse(result.after).value, { Array: [num(3), num(6)] });
});
