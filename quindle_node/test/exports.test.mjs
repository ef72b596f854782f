// The addon's exports driven from a real Node.js process: programs, stored runs, contexts,
// cancellation tokens, snapshot authentication, profiles and the argument frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { createHash, createHmac } from 'node:crypto';
import { Worker } from 'node:worker_threads';

const require = createRequire(import.meta.url);
const addonPath = process.env.QUINDLE_NODE_ADDON;
const addon = require(addonPath);

const EXPORTS = [
  'dumpProgram', 'loadProgram', 'retainProgram', 'startProgram', 'compileProgram',
  'releaseProgram', 'resumeProgram', 'inspectSnapshot', 'snapshotIdentity', 'dumpSnapshotHandle',
  'loadSnapshotHandle', 'releaseSnapshotHandle', 'resumeSnapshotHandle', 'createExecutionContext',
  'inspectSnapshotHandle', 'resumeDetachedProgram', 'releaseExecutionContext',
  'cancelCancellationToken', 'createCancellationToken', 'inspectDetachedSnapshot',
  'releaseCancellationToken', 'compileProgramWithOptions', 'loadDetachedSnapshotHandle',
  'resumeSnapshotHandleBuffer', 'profileResumeSnapshotHandle', 'startProgramWithSnapshotHandle',
  'profileResumeSnapshotHandleBuffer', 'startProgramWithSnapshotHandleBuffer',
  'profileStartProgramWithSnapshotHandle', 'loadSnapshotHandleWithExecutionContext',
  'startProgramWithExecutionContextHandle', 'profileStartProgramWithSnapshotHandleBuffer',
  'startProgramWithExecutionContextHandleBuffer', 'profileStartProgramWithExecutionContextHandle',
  'loadDetachedSnapshotHandleWithExecutionContext',
  'profileStartProgramWithExecutionContextHandleBuffer',
];

const num = (x) => ({ Number: { Finite: x } });
const start = (program, options, token) =>
  JSON.parse(addon.startProgramWithSnapshotHandle(program, JSON.stringify(options), token));
const resume = (handle, answer, token) =>
  JSON.parse(addon.resumeSnapshotHandle(handle, JSON.stringify(answer), token));
const failsWith = (fn, code, message) =>
  assert.throws(fn, (e) => {
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
const generic = (fn, message) => failsWith(fn, 'GenericFailure', message);

test('the 36 exports are registered in order under their names', () => {
  assert.deepEqual(Object.keys(addon), EXPORTS);
  for (const name of EXPORTS) assert.equal(typeof addon[name], 'function');
});

test('argument reading: wrong types, missing and extra arguments', () => {
  const cases = [
    [() => addon.compileProgram(5), 'StringExpected', /Number 5/],
    [() => addon.compileProgram(true), 'StringExpected', /Boolean true/],
    [() => addon.compileProgram({ x: 1 }), 'StringExpected', /Object \{"x":1\}/],
    [() => addon.compileProgram(), 'StringExpected', /Undefined/],
    [() => addon.compileProgram(null), 'StringExpected', /Null/],
    [() => addon.loadProgram('not a buffer'), 'InvalidArg', 'Failed to create reference from Buffer'],
    [() => addon.startProgramWithSnapshotHandle('x', '{}', 7), 'StringExpected', /Number 7/],
  ];
  for (const [fn, code, message] of cases) failsWith(fn, code, message);
  // Extra arguments are ignored; a null token is absent.
  const program = addon.compileProgram('1 + 1', 'ignored');
  const out = start(program, {}, null);
  assert.deepEqual([out.type, out.value], ['completed', num(2)]);
  assert.match(addon.createCancellationToken(1, 2, 3), /^cancel-[0-9a-f]{32}$/);
});

test('programs: compile, dump, load, retain and release', () => {
  const program = addon.compileProgram('40 + 2');
  assert.match(program, /^program-[0-9a-f]{32}$/);
  const bytes = addon.dumpProgram(program);
  assert.ok(Buffer.isBuffer(bytes) && bytes.length > 4);
  assert.equal(bytes.readUInt32LE(0), 2);
  const loaded = addon.loadProgram(bytes);
  assert.notEqual(loaded, program);
  assert.deepEqual(addon.dumpProgram(loaded), bytes);
  assert.deepEqual(start(loaded, {}).value, num(42));

  assert.equal(addon.retainProgram(program), program);
  addon.releaseProgram(program);
  assert.deepEqual(start(program, {}).value, num(42), 'one retain keeps it through one release');
  assert.equal(addon.releaseProgram(program), undefined);
  generic(() => addon.dumpProgram(program), `unknown compiled program handle \`${program}\``);
  generic(() => addon.retainProgram(program), `unknown compiled program handle \`${program}\``);
  assert.equal(addon.releaseProgram(program), undefined, 'an unknown release succeeds');
  generic(() => addon.dumpProgram(''), 'unknown compiled program handle ``');
  generic(() => addon.dumpProgram(loaded.toUpperCase()), /unknown compiled program handle/);
  addon.releaseProgram(loaded);
});

test('program failures carry the engine and reader texts', () => {
  generic(() => addon.compileProgram('let let = 1'), /^Parse: /);
  generic(() => addon.compileProgramWithOptions('1', 'nope'), /line 1 column/);
  // The options are read before the source.
  generic(() => addon.compileProgramWithOptions('let let = 1', '[1'), /line 1/);
  generic(() => addon.compileProgramWithOptions('1', '5'), /CompileOptionsDto/);
  generic(() => addon.loadProgram(Buffer.alloc(0)), /^Serialization: /);
  const bytes = Buffer.from(addon.dumpProgram(addon.compileProgram('1')));
  bytes.writeUInt32LE(3, 0);
  generic(() => addon.loadProgram(bytes), /serialized program version mismatch: expected 2, got 3/);
  const lenient = addon.compileProgramWithOptions('1', '{"lenient_mode":true}');
  assert.match(lenient, /^program-/);
});

test('a run suspends on a capability, is inspected and resumed under handles', () => {
  const program = addon.compileProgram(
    'const first = ask(input.n, "why"); const second = ask(first.v * 2); first.v + second');
  const options = { capabilities: ['ask'], limits: {}, inputs: { input: { Object: { n: num(3) } } } };
  const one = start(program, options);
  assert.equal(one.type, 'suspended');
  assert.equal(one.capability, 'ask');
  assert.deepEqual(one.args, [num(3), { String: 'why' }]);
  assert.match(one.snapshot_handle, /^snapshot-[0-9a-f]{32}$/);
  const inspection = JSON.parse(addon.inspectSnapshotHandle(one.snapshot_handle));
  assert.deepEqual([inspection.capability, inspection.args], ['ask', one.args]);
  assert.equal(typeof inspection.metrics.dynamic_instructions, 'number');

  const two = resume(one.snapshot_handle, { type: 'value', value: { Object: { v: num(5) } } });
  assert.equal(two.type, 'suspended');
  assert.deepEqual(two.args, [num(10)]);
  assert.notEqual(two.snapshot_handle, one.snapshot_handle);
  generic(() => resume(one.snapshot_handle, { type: 'value', value: 'Null' }),
    `unknown snapshot handle \`${one.snapshot_handle}\``);
  const done = resume(two.snapshot_handle, { type: 'value', value: num(100) });
  assert.deepEqual([done.type, done.value], ['completed', num(105)]);
  generic(() => addon.inspectSnapshotHandle(two.snapshot_handle), /unknown snapshot handle/);
});

test('builtins and async capability calls work inside the addon', () => {
  const program = addon.compileProgram(`
    async function main() {
      const rows = [3, 1, 2].map((x) => x * 10).sort((a, b) => a - b);
      const seen = new Map(rows.map((r) => [r, String(r).padStart(3, '0')]));
      const [a, b] = await Promise.all([ask('a'), ask('b')]);
      return [...seen.values()].join(',') + ':' + (a + b);
    }
    main()`);
  let step = start(program, { capabilities: ['ask'] });
  const asked = [];
  while (step.type === 'suspended') {
    asked.push(step.args[0].String);
    step = resume(step.snapshot_handle, { type: 'value', value: num(asked.length) });
  }
  assert.deepEqual(asked, ['a', 'b']);
  assert.deepEqual(step.value, { String: '010,020,030:3' });
});

test('host answers: errors with details, cancellation, and results that cannot cross', () => {
  const program = addon.compileProgram(
    'let seen; try { ask(); } catch (e) { seen = [e.name, e.message, e.code, e.details.z]; } seen');
  const one = start(program, { capabilities: ['ask'], limits: {} });
  const done = resume(one.snapshot_handle, {
    type: 'error',
    error: { name: 'TypeError', message: 'bad', code: 'E1', details: { Object: { z: { String: 'q' } } } },
  });
  assert.deepEqual(done.value, { Array: ['TypeError', 'bad', 'E1', 'q'].map((s) => ({ String: s })) });

  const cancelled = start(program, { capabilities: ['ask'], limits: {} });
  generic(() => resume(cancelled.snapshot_handle, { type: 'cancelled' }), /execution cancelled/);
  generic(() => addon.inspectSnapshotHandle(cancelled.snapshot_handle), /unknown snapshot handle/);

  generic(() => start(addon.compileProgram('new Map()'), {}),
    /Map and Set values cannot cross the structured host boundary/);
  generic(() => start(addon.compileProgram('const a = {}; [a, a]'), {}),
    /shared references cannot cross/);
});

test('a run whose answer cannot be converted stays stored under its handle', () => {
  const program = addon.compileProgram('ask() + 1');
  const one = start(program, { capabilities: ['ask'], limits: {} });
  // A hole outside an array cannot become an engine value.
  generic(() => resume(one.snapshot_handle, { type: 'value', value: 'Hole' }),
    /array holes can only appear inside structured arrays/);
  // A string past the heap limit cannot either.
  const small = start(program, { capabilities: ['ask'], limits: { heap_limit_bytes: 400000 } });
  generic(() => resume(small.snapshot_handle, { type: 'value', value: { String: 'x'.repeat(500000) } }),
    /heap limit exceeded/);
  for (const handle of [one.snapshot_handle, small.snapshot_handle]) {
    assert.equal(JSON.parse(addon.inspectSnapshotHandle(handle)).capability, 'ask');
    assert.deepEqual(resume(handle, { type: 'value', value: num(1) }).value, num(2));
  }
});

test('answer and option failures leave the stored run untouched', () => {
  const program = addon.compileProgram('ask()');
  const one = start(program, { capabilities: ['ask'], limits: {} });
  generic(() => addon.resumeSnapshotHandle(one.snapshot_handle, '{"type":'), /line 1/);
  generic(() => addon.resumeSnapshotHandle(one.snapshot_handle, '{"type":"value","value":"Null"}', 'cancel-x'),
    'unknown cancellation token `cancel-x`');
  generic(() => addon.resumeSnapshotHandleBuffer(one.snapshot_handle, Buffer.from([1, 2])), /.+/);
  assert.equal(addon.releaseSnapshotHandle(one.snapshot_handle), undefined);
  generic(() => addon.inspectSnapshotHandle(one.snapshot_handle), /unknown snapshot handle/);
  assert.equal(addon.releaseSnapshotHandle(one.snapshot_handle), undefined);
  generic(() => start('program-nope', {}), 'unknown compiled program handle `program-nope`');
  generic(() => start(program, { limits: { instruction_budget: 'x' } }), /line 1/);
  generic(() => start(addon.compileProgram('while (true) {}'), { limits: { instruction_budget: 1000 } }),
    /instruction budget/);
});

// The binary payload: header "KTZ" 0x01 and the kind byte, then little-endian fields.
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
const text = (s) => Buffer.concat([u32(Buffer.byteLength(s)), Buffer.from(s)]);
const f64 = (x) => { const b = Buffer.alloc(9); b[0] = 6; b.writeDoubleLE(x, 1); return b; };
const entries = (pairs) => Buffer.concat([u32(pairs.length), ...pairs.flatMap(([k, v]) => [text(k), v])]);
const payload = (kind, ...parts) => Buffer.concat([Buffer.from([0x4b, 0x54, 0x5a, 0x01, kind]), ...parts]);

test('buffer forms and profiles run like their JSON twins', () => {
  const program = addon.compileProgram('ask(n) + 1');
  const startBytes = payload(1, entries([['n', f64(4)]]), u32(1), text('ask'), Buffer.from([0]));
  const one = JSON.parse(addon.startProgramWithSnapshotHandleBuffer(program, startBytes));
  assert.deepEqual([one.type, one.args], ['suspended', [num(4)]]);
  const answer = payload(3, Buffer.from([0]), f64(9));
  const done = JSON.parse(addon.resumeSnapshotHandleBuffer(one.snapshot_handle, answer));
  assert.deepEqual(done.value, num(10));
  const context = addon.createExecutionContext('{"capabilities":["ask"]}');
  const viaContext = JSON.parse(addon.startProgramWithExecutionContextHandleBuffer(program, context,
    payload(2, entries([['n', f64(7)]]))));
  assert.deepEqual(viaContext.args, [num(7)]);
  const profiled = JSON.parse(addon.profileStartProgramWithExecutionContextHandleBuffer(program, context,
    payload(2, entries([['n', f64(8)]]))));
  assert.deepEqual(profiled.step.args, [num(8)]);
  const profiledResume = JSON.parse(addon.profileResumeSnapshotHandleBuffer(profiled.step.snapshot_handle, answer));
  assert.deepEqual(profiledResume.step.value, num(10));
  generic(() => addon.startProgramWithSnapshotHandleBuffer(program, payload(2, u32(0))),
    'unexpected addon boundary binary payload kind');
  const profiledStart = JSON.parse(addon.profileStartProgramWithSnapshotHandleBuffer(program, startBytes));
  assert.equal(profiledStart.step.type, 'suspended');

  const profile = JSON.parse(addon.profileStartProgramWithSnapshotHandle(addon.compileProgram('1 + 2'), '{}'));
  assert.deepEqual(Object.keys(profile), ['step', 'profile']);
  assert.deepEqual(profile.step.value, num(3));
  assert.deepEqual(Object.keys(profile.profile), ['parse_ns', 'execute_ns', 'encode_ns']);
  assert.ok(profile.profile.execute_ns > 0);

  const asking = addon.compileProgram('ask() * 2');
  const stopped = start(asking, { capabilities: ['ask'] });
  const resumed = JSON.parse(addon.profileResumeSnapshotHandle(stopped.snapshot_handle,
    JSON.stringify({ type: 'value', value: num(21) })));
  assert.deepEqual(resumed.step.value, num(42));
});

test('execution contexts supply capabilities and limits', () => {
  const context = addon.createExecutionContext(JSON.stringify({ capabilities: ['ask'], limits: { instruction_budget: 5000 } }));
  assert.match(context, /^context-[0-9a-f]{32}$/);
  const program = addon.compileProgram('ask(inputs.k)');
  const one = JSON.parse(addon.startProgramWithExecutionContextHandle(program, context,
    JSON.stringify({ inputs: { Object: { k: { String: 'v' } } } })));
  assert.deepEqual([one.type, one.args], ['suspended', [{ String: 'v' }]]);
  const profile = JSON.parse(addon.profileStartProgramWithExecutionContextHandle(program, context,
    '{"inputs":{"Object":{"k":"Null"}}}'));
  assert.deepEqual(profile.step.args, ['Null']);
  generic(() => addon.startProgramWithExecutionContextHandle(addon.compileProgram('while (true) {}'), context, '{}'),
    /instruction budget/);
  addon.releaseExecutionContext(context);
  assert.equal(addon.releaseExecutionContext(context), undefined);
  generic(() => addon.startProgramWithExecutionContextHandle(program, context, '{}'),
    `unknown execution context handle \`${context}\``);
  generic(() => addon.createExecutionContext('[1'), /line 1/);
});

test('cancellation tokens stop starts and resumes', () => {
  const token = addon.createCancellationToken();
  const program = addon.compileProgram('ask()');
  const one = start(program, { capabilities: ['ask'] }, token);
  assert.equal(addon.cancelCancellationToken(token), undefined);
  assert.equal(addon.cancelCancellationToken(token), undefined);
  // The flag the run carries stops it even when the resume names no token.
  generic(() => resume(one.snapshot_handle, { type: 'value', value: 'Null' }), /execution cancelled/);
  generic(() => start(program, { capabilities: ['ask'] }, token), /execution cancelled/);
  addon.releaseCancellationToken(token);
  generic(() => addon.cancelCancellationToken(token), `unknown cancellation token \`${token}\``);
  assert.equal(addon.releaseCancellationToken(token), undefined);
  generic(() => start(program, {}, 'program-x'), 'unknown cancellation token `program-x`');
});

// Valid credentials for the bytes under the key.
function credentials(bytes, key) {
  const id = createHash('sha256').update(bytes).digest('hex');
  return {
    snapshot_id: id,
    snapshot_key_base64: key.toString('base64'),
    snapshot_token: createHmac('sha256', key).update(id).digest('hex'),
    snapshot_key_digest: createHash('sha256').update(key).digest('hex'),
  };
}

test('snapshot identity and authentication of returned bytes', () => {
  const bytes = Buffer.from('some snapshot bytes');
  const key = Buffer.from('0123456789abcdef0123456789abcdef');
  const good = credentials(bytes, key);
  assert.equal(addon.snapshotIdentity(bytes), good.snapshot_id);
  const policy = (over) => JSON.stringify({ limits: {}, ...good, ...over });
  const tampered = 'raw snapshot restore rejected a tampered or unauthenticated snapshot';
  const cases = [
    [{ snapshot_id: null, snapshot_key_base64: undefined }, 'raw snapshot restore requires snapshot_id'],
    [{ snapshot_key_base64: undefined }, 'raw snapshot restore requires snapshot_key_base64'],
    [{ snapshot_token: undefined }, 'raw snapshot restore requires snapshot_token'],
    [{ snapshot_key_digest: undefined }, 'raw snapshot restore requires snapshot_key_digest'],
    [{ snapshot_key_base64: good.snapshot_key_base64.replace(/=+$/, ''), snapshot_id: 'x' },
      'snapshot_key_base64 must be valid base64'],
    [{ snapshot_key_base64: Buffer.from([0xfb, 0xff]).toString('base64url') }, 'snapshot_key_base64 must be valid base64'],
    [{ snapshot_key_base64: 'QR==' }, 'snapshot_key_base64 must be valid base64'],
    [{ snapshot_key_base64: '' }, 'snapshot_key_base64 must not be empty'],
    [{ snapshot_id: good.snapshot_id.toUpperCase() }, tampered],
    [{ snapshot_key_digest: createHash('sha256').update(good.snapshot_key_base64).digest('hex') },
      'raw snapshot restore rejected a mismatched snapshot key digest'],
    [{ snapshot_token: createHmac('sha256', key).update(bytes).digest('hex') }, tampered],
    [{ limits: undefined }, 'raw snapshot restore requires explicit limits'],
  ];
  for (const [over, message] of cases) {
    const text = over.limits === undefined && 'limits' in over
      ? JSON.stringify({ ...good }) : policy(over);
    generic(() => addon.loadSnapshotHandle(bytes, text), message);
  }
  const changed = Buffer.from(bytes);
  changed[3] ^= 1;
  generic(() => addon.inspectSnapshot(changed, policy({})), tampered);
  // Authenticated bytes go on to decoding.
  generic(() => addon.loadSnapshotHandle(bytes, policy({})), /^Serialization: /);
  // The context forms take the texts as arguments: id, key, digest, token.
  const context = addon.createExecutionContext('{}');
  generic(() => addon.loadSnapshotHandleWithExecutionContext(context, bytes, good.snapshot_id,
    good.snapshot_key_base64, good.snapshot_token, good.snapshot_key_digest),
  'raw snapshot restore rejected a mismatched snapshot key digest');
  generic(() => addon.loadSnapshotHandleWithExecutionContext(context, bytes, good.snapshot_id,
    good.snapshot_key_base64, good.snapshot_key_digest, good.snapshot_token), /^Serialization: /);
});

test('suspended runs leave as snapshot bytes and come back authenticated', () => {
  const key = Buffer.from('a key the host keeps to itself');
  const program = addon.compileProgram('const a = ask(1); const b = ask(a + 1); [a, b]');
  const limits = {};
  const policyFor = (bytes, extra = {}) =>
    JSON.stringify({ capabilities: ['ask'], limits, ...credentials(bytes, key), ...extra });

  // Bytes form: detached snapshots tied to the program.
  const first = JSON.parse(addon.startProgram(program, '{"capabilities":["ask"]}'));
  assert.deepEqual([first.type, first.capability, first.args], ['suspended', 'ask', [num(1)]]);
  const detached = Buffer.from(first.snapshot_base64, 'base64');
  assert.equal(detached.toString('base64'), first.snapshot_base64);
  const inspected = JSON.parse(addon.inspectDetachedSnapshot(program, detached, policyFor(detached)));
  assert.equal(inspected.capability, 'ask');
  const second = JSON.parse(addon.resumeDetachedProgram(program, detached,
    JSON.stringify({ type: 'value', value: num(10) }), policyFor(detached)));
  assert.equal(second.type, 'suspended');
  const again = Buffer.from(second.snapshot_base64, 'base64');
  const done = JSON.parse(addon.resumeDetachedProgram(program, again,
    JSON.stringify({ type: 'value', value: num(20) }), policyFor(again)));
  assert.deepEqual(done.value, { Array: [num(10), num(20)] });
  generic(() => addon.resumeDetachedProgram(program, again, '{"type":"value","value":"Null"}',
    policyFor(again, { capabilities: [] })), /capabilit/);
  const other = addon.compileProgram('ask(2)');
  generic(() => addon.loadDetachedSnapshotHandle(other, detached, policyFor(detached)),
    /detached snapshot program identity mismatch/);

  // Handles: dump, load back, resume; raw bytes carry their program.
  const stored = start(program, { capabilities: ['ask'] });
  const dumped = addon.dumpSnapshotHandle(stored.snapshot_handle);
  assert.deepEqual(addon.dumpSnapshotHandle(stored.snapshot_handle), dumped, 'dump leaves the entry');
  const loaded = addon.loadDetachedSnapshotHandle(program, dumped, policyFor(dumped));
  assert.equal(JSON.parse(addon.inspectSnapshotHandle(loaded)).capability, 'ask');
  const step = resume(loaded, { type: 'value', value: num(5) });
  assert.equal(step.type, 'suspended');
  const raw = addon.dumpSnapshotHandle(step.snapshot_handle);
  assert.notEqual(raw.length, 0);
  const context = addon.createExecutionContext('{"capabilities":["ask"],"limits":{}}');
  const viaContext = addon.loadDetachedSnapshotHandleWithExecutionContext(program, context, raw,
    ...(({ snapshot_id, snapshot_key_base64, snapshot_key_digest, snapshot_token }) =>
      [snapshot_id, snapshot_key_base64, snapshot_key_digest, snapshot_token])(credentials(raw, key)));
  assert.deepEqual(resume(viaContext, { type: 'value', value: num(6) }).value, { Array: [num(5), num(6)] });
  const tamperedBytes = Buffer.from(raw);
  tamperedBytes[tamperedBytes.length - 1] ^= 1;
  generic(() => addon.loadDetachedSnapshotHandle(program, tamperedBytes, policyFor(raw)),
    'raw snapshot restore rejected a tampered or unauthenticated snapshot');
});

function inWorker(source, data) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { addonPath, ...data } });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
}

test('worker threads share the registries and cancel across threads', async () => {
  const program = addon.compileProgram('let i = 0; while (true) { i++; }');
  const token = addon.createCancellationToken();
  const asking = addon.compileProgram('ask() + 1');
  const stored = start(asking, { capabilities: ['ask'] });
  const running = inWorker(`
    const { workerData, parentPort } = require('node:worker_threads');
    const addon = require(workerData.addonPath);
    const resumed = JSON.parse(addon.resumeSnapshotHandle(workerData.stored,
      JSON.stringify({ type: 'value', value: { Number: { Finite: 1 } } })));
    try {
      addon.startProgramWithSnapshotHandle(workerData.program,
        JSON.stringify({ limits: { instruction_budget: 1e15 } }), workerData.token);
      parentPort.postMessage({ resumed, error: null });
    } catch (e) {
      parentPort.postMessage({ resumed, error: e.message });
    }`, { program, token, stored: stored.snapshot_handle });
  await new Promise((r) => setTimeout(r, 300));
  addon.cancelCancellationToken(token);
  const result = await running;
  assert.deepEqual(result.resumed.value, num(2));
  assert.match(result.error, /execution cancelled/);
});
