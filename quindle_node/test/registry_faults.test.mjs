// A registry whose lock holder was abandoned by an internal fault is poisoned: from then on every
// operation on it fails with its poisoned text and changes nothing, while the other registries
// go on working. The fault is armed through the test build's one extra export; the steps run in
// order in this process, each registry poisoned in turn (the mark lasts for the process).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

import { credentialArgs, credentials, errorOf, num, testBuildPath } from '../testing/addon_fixture.mjs';

const require = createRequire(import.meta.url);
const addon = require(testBuildPath());
const key = Buffer.from('key of the poisoned registries');
const policy = (bytes) => JSON.stringify({ capabilities: ['ask'], limits: {}, ...credentials(bytes, key) });
const VALUE = JSON.stringify({ type: 'value', value: num(1) });

const generic = (message) => ({ code: 'GenericFailure', message });

/// Arms the fault, makes `call` meet it, and checks the internal failure it reports.
function poison(registry, call, internalName) {
  assert.equal(addon.injectRegistryFault(registry), undefined);
  assert.deepEqual(errorOf(call), {
    code: 'InternalFailure',
    message: `internal failure in \`${internalName}\`: injected registry fault`,
  });
}

test('the test build has the 36 exports and one more', () => {
  const names = Object.keys(addon);
  assert.equal(names.length, 37);
  assert.equal(names[36], 'injectRegistryFault');
  assert.deepEqual(errorOf(() => addon.injectRegistryFault('heap')), generic('unknown registry `heap`'));
});

test('each registry, once poisoned, refuses every operation with its text', () => {
  const ask = addon.compileProgram('ask(1) + 1');
  const one = addon.compileProgram('1');
  const context = addon.createExecutionContext('{"capabilities":["ask"]}');
  const token = addon.createCancellationToken();
  const stored = JSON.parse(addon.startProgramWithSnapshotHandle(ask, '{"capabilities":["ask"]}'));
  const detached = Buffer.from(
    JSON.parse(addon.startProgram(ask, '{"capabilities":["ask"]}')).snapshot_base64, 'base64');
  const completes = (text) => assert.equal(JSON.parse(text).type, 'completed');

  // Cancellation tokens.
  poison('tokens', () => addon.createCancellationToken(), 'create_cancellation_token');
  const tokens = generic('cancellation token registry is poisoned');
  for (const call of [
    () => addon.createCancellationToken(),
    () => addon.cancelCancellationToken(token),
    () => addon.releaseCancellationToken(token),
    () => addon.releaseCancellationToken('cancel-never-issued'),
    () => addon.startProgram(one, '{}', token),
    () => addon.resumeSnapshotHandle(stored.snapshot_handle, VALUE, token),
  ]) assert.deepEqual(errorOf(call), tokens, call.toString());
  // A call without a token does not touch the registry.
  completes(addon.startProgram(one, '{}'));
  completes(addon.startProgram(one, '{}', null));

  // Execution contexts.
  poison('contexts', () => addon.createExecutionContext('{}'), 'create_execution_context');
  const contexts = generic('execution context registry is poisoned');
  for (const call of [
    () => addon.createExecutionContext('{}'),
    () => addon.releaseExecutionContext(context),
    () => addon.releaseExecutionContext('context-never-issued'),
    () => addon.startProgramWithExecutionContextHandle(ask, context, '{}'),
    () => addon.profileStartProgramWithExecutionContextHandle(ask, context, '{}'),
    () => addon.loadDetachedSnapshotHandleWithExecutionContext(ask, context, detached,
      ...credentialArgs(detached, key)),
  ]) assert.deepEqual(errorOf(call), contexts, call.toString());
  // The program lookup still comes first.
  assert.deepEqual(errorOf(() => addon.startProgramWithExecutionContextHandle('program-x', context, '{}')),
    generic('unknown compiled program handle `program-x`'));

  // Snapshots: the fault strikes while a stored run is inspected in place.
  poison('snapshots', () => addon.inspectSnapshotHandle(stored.snapshot_handle), 'inspect_snapshot_handle');
  const snapshots = generic('snapshot registry is poisoned');
  for (const call of [
    () => addon.inspectSnapshotHandle(stored.snapshot_handle),
    () => addon.dumpSnapshotHandle(stored.snapshot_handle),
    () => addon.resumeSnapshotHandle(stored.snapshot_handle, VALUE),
    () => addon.profileResumeSnapshotHandle(stored.snapshot_handle, VALUE),
    () => addon.releaseSnapshotHandle(stored.snapshot_handle),
    () => addon.releaseSnapshotHandle('snapshot-never-issued'),
    // A run that suspends cannot be stored: the suspension is lost.
    () => addon.startProgramWithSnapshotHandle(ask, '{"capabilities":["ask"]}'),
    () => addon.profileStartProgramWithSnapshotHandle(ask, '{"capabilities":["ask"]}'),
    () => addon.loadDetachedSnapshotHandle(ask, detached, policy(detached)),
  ]) assert.deepEqual(errorOf(call), snapshots, call.toString());
  // Runs that need no stored entry go on.
  completes(addon.startProgramWithSnapshotHandle(one, '{}'));
  completes(addon.resumeDetachedProgram(ask, detached, VALUE, policy(detached)));

  // Compiled programs: the fault strikes during a registration.
  const bytes = addon.dumpProgram(one);
  poison('programs', () => addon.compileProgram('2'), 'compile_program');
  const programs = generic('compiled program registry is poisoned');
  for (const call of [
    () => addon.compileProgram('2'),
    () => addon.compileProgramWithOptions('2', '{}'),
    () => addon.loadProgram(bytes),
    () => addon.dumpProgram(one),
    () => addon.retainProgram(one),
    () => addon.releaseProgram(one),
    () => addon.releaseProgram('program-never-issued'),
    () => addon.startProgram(one, '{}'),
    () => addon.startProgramWithSnapshotHandle(one, '{}'),
    () => addon.inspectDetachedSnapshot(ask, detached, policy(detached)),
  ]) assert.deepEqual(errorOf(call), programs, call.toString());
  // A source that does not compile fails before the registry is touched.
  assert.match(errorOf(() => addon.compileProgram('let let = 1')).message, /^Parse: /);
});
