// Raw snapshot bytes (the run with its program) through every export that takes them, in this
// process and in a second node process: each round trip resumes to the result the run gives
// without one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { credentialArgs, credentials, loadAddon, num, rawFromDetached } from '../testing/addon_fixture.mjs';

const addon = loadAddon();
const key = Buffer.from('raw snapshot key of the round trips');
const policy = (bytes) => JSON.stringify({ capabilities: ['ask'], limits: {}, ...credentials(bytes, key) });
const answer = (x) => JSON.stringify({ type: 'value', value: num(x) });

// Programs that stop twice: on a synchronous call inside a function, and in async code whose
// state waits in a promise's continuation.
const PROGRAMS = [
  ['synchronous', 'function f(x) { const a = ask(x); return [a, ask(a + 1)]; } f(1)'],
  ['async', '(async () => { const a = await ask(1); const b = await ask(a + 1); return [a, b]; })()'],
];
const ANSWERS = [10, 20];
const EXPECTED = { Array: [num(10), num(20)] };

// The run without any bytes: two handle resumes.
function direct(program) {
  let step = JSON.parse(addon.startProgramWithSnapshotHandle(program, '{"capabilities":["ask"]}'));
  for (const x of ANSWERS) step = JSON.parse(addon.resumeSnapshotHandle(step.snapshot_handle, answer(x)));
  return step;
}

// Raw bytes of the run's first stop, dumped from a handle loaded from raw bytes.
function firstRawStop(program) {
  const detached = Buffer.from(
    JSON.parse(addon.startProgram(program, '{"capabilities":["ask"]}')).snapshot_base64, 'base64');
  const assembled = rawFromDetached(addon, program, detached);
  const handle = addon.loadSnapshotHandle(assembled, policy(assembled));
  const dumped = addon.dumpSnapshotHandle(handle);
  addon.releaseSnapshotHandle(handle);
  return { assembled, dumped };
}

test('raw bytes round trip through every raw export in this process', () => {
  const programBytes = (program) => addon.dumpProgram(program);
  for (const [name, source] of PROGRAMS) {
    const program = addon.compileProgram(source);
    assert.deepEqual(direct(program).value, EXPECTED, name);
    const { assembled, dumped } = firstRawStop(program);
    // A raw-loaded handle dumps raw: the program's bytes, then the run.
    assert.deepEqual(dumped, assembled, name);
    assert.deepEqual(dumped.subarray(0, programBytes(program).length), programBytes(program), name);

    const inspected = JSON.parse(addon.inspectSnapshot(dumped, policy(dumped)));
    assert.deepEqual([inspected.capability, inspected.args], ['ask', [num(1)]], name);
    assert.deepEqual(JSON.parse(addon.inspectSnapshot(dumped, policy(dumped))), inspected,
      `${name}: inspection leaves the bytes usable`);

    // resumeProgram answers the first stop and hands back raw bytes of the second.
    const second = JSON.parse(addon.resumeProgram(dumped, answer(10), policy(dumped)));
    assert.deepEqual([second.type, second.args], ['suspended', [num(11)]], name);
    const secondBytes = Buffer.from(second.snapshot_base64, 'base64');
    assert.deepEqual(secondBytes.subarray(0, programBytes(program).length), programBytes(program));

    // Each raw path finishes the run with the same result.
    const done = JSON.parse(addon.resumeProgram(secondBytes, answer(20), policy(secondBytes)));
    assert.deepEqual([done.type, done.value], ['completed', EXPECTED], name);
    const loaded = addon.loadSnapshotHandle(secondBytes, policy(secondBytes));
    assert.deepEqual(JSON.parse(addon.inspectSnapshotHandle(loaded)).args, [num(11)], name);
    assert.deepEqual(JSON.parse(addon.resumeSnapshotHandle(loaded, answer(20))).value, EXPECTED, name);
    const context = addon.createExecutionContext('{"capabilities":["ask"]}');
    const viaContext = addon.loadSnapshotHandleWithExecutionContext(context, secondBytes,
      ...credentialArgs(secondBytes, key));
    assert.deepEqual(JSON.parse(addon.resumeSnapshotHandle(viaContext, answer(20))).value, EXPECTED, name);
    addon.releaseExecutionContext(context);

    // Raw bytes never pass as detached ones, nor detached ones as raw.
    assert.throws(() => addon.loadDetachedSnapshotHandle(program, secondBytes, policy(secondBytes)),
      (e) => e.code === 'GenericFailure');
    addon.releaseProgram(program);
  }
});

// The second process: it resumes the parent's raw bytes by every raw path, and dumps a handle it
// loaded from them (raw again) for the parent to resume.
const CHILD = `
const fs = require('node:fs');
const { createHash, createHmac } = require('node:crypto');
const [addonPath, bytesPath] = process.argv.slice(1);
const addon = require(addonPath);
const key = Buffer.from('raw snapshot key of the round trips');
const creds = (b) => {
  const id = createHash('sha256').update(b).digest('hex');
  return { snapshot_id: id, snapshot_key_base64: key.toString('base64'),
    snapshot_token: createHmac('sha256', key).update(id).digest('hex'),
    snapshot_key_digest: createHash('sha256').update(key).digest('hex') };
};
const policy = (b) => JSON.stringify({ capabilities: ['ask'], limits: {}, ...creds(b) });
const answer = (x) => JSON.stringify({ type: 'value', value: { Number: { Finite: x } } });
const bytes = fs.readFileSync(bytesPath);
const c = creds(bytes);
const context = addon.createExecutionContext('{"capabilities":["ask"]}');
const viaContext = addon.loadSnapshotHandleWithExecutionContext(context, bytes, c.snapshot_id,
  c.snapshot_key_base64, c.snapshot_key_digest, c.snapshot_token);
const dumped = addon.dumpSnapshotHandle(addon.loadSnapshotHandle(bytes, policy(bytes)));
process.stdout.write(JSON.stringify({
  inspected: JSON.parse(addon.inspectSnapshot(bytes, policy(bytes))),
  resumed: JSON.parse(addon.resumeProgram(bytes, answer(20), policy(bytes))),
  loaded: JSON.parse(addon.resumeSnapshotHandle(addon.loadSnapshotHandle(bytes, policy(bytes)), answer(20))),
  viaContext: JSON.parse(addon.resumeSnapshotHandle(viaContext, answer(20))),
  ownDump: dumped.toString('base64'),
}));
`;

test('raw bytes cross into a second node process and back', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quindle-raw-'));
  try {
    for (const [name, source] of PROGRAMS) {
      const program = addon.compileProgram(source);
      const { dumped } = firstRawStop(program);
      const second = JSON.parse(addon.resumeProgram(dumped, answer(10), policy(dumped)));
      const secondBytes = Buffer.from(second.snapshot_base64, 'base64');
      const bytesPath = path.join(dir, `${name}.snapshot`);
      writeFileSync(bytesPath, secondBytes);
      const out = JSON.parse(execFileSync(process.execPath,
        ['-e', CHILD, process.env.QUINDLE_NODE_ADDON, bytesPath], { encoding: 'utf8' }));
      assert.deepEqual([out.inspected.capability, out.inspected.args], ['ask', [num(11)]], name);
      for (const step of [out.resumed, out.loaded, out.viaContext]) {
        assert.deepEqual([step.type, step.value], ['completed', EXPECTED], name);
      }
      // The child's raw dump of the same stop: the same bytes, resumed here to the same end.
      const childBytes = Buffer.from(out.ownDump, 'base64');
      assert.deepEqual(childBytes, secondBytes, name);
      const resumed = JSON.parse(addon.resumeProgram(childBytes, answer(20), policy(childBytes)));
      assert.deepEqual([resumed.type, resumed.value], ['completed', EXPECTED], name);
      addon.releaseProgram(program);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
