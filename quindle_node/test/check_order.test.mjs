// The order of an export's checks is observable: when two inputs are wrong at once, the host
// learns of the one checked first. Each row names two checks of one export and three calls:
// one failing only the earlier check, one failing only the later one, and one failing both;
// the last must fail exactly as the first, and differently from the second.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  credentialArgs, credentials, entries, errorOf, f64, loadAddon, num, payload, rawFromDetached,
  text, u32,
} from '../testing/addon_fixture.mjs';

const addon = loadAddon();
const key = Buffer.from('the host key of the order table');

const ONE = addon.compileProgram('1');
const LOOP = addon.compileProgram('while (true) {}');
const ASK = addon.compileProgram('ask(1) + 1');
const OTHER = addon.compileProgram('ask(2) + 2');
const context = addon.createExecutionContext('{"capabilities":["ask"]}');
const bareContext = addon.createExecutionContext('{}');

const detached = Buffer.from(
  JSON.parse(addon.startProgram(ASK, '{"capabilities":["ask"]}')).snapshot_base64, 'base64');
const raw = rawFromDetached(addon, ASK, detached);
const junk = Buffer.from('not snapshot bytes');
const tampered = Buffer.from(raw);
tampered[tampered.length - 1] ^= 1;

const BAD_JSON = 'nope';            // "expected ident at line 1 column 2"
const BAD_POLICY = '{"limits": x}'; // a reader error at another column
const VALUE = JSON.stringify({ type: 'value', value: num(1) });
const START = '{"capabilities":["ask"]}';
const INPUTS = '{}';

/// A policy for `bytes`: fresh credentials, the `ask` capability and default limits, then `over`
/// (a member set to undefined is left out).
function policy(bytes, over = {}) {
  return JSON.stringify({ capabilities: ['ask'], limits: {}, ...credentials(bytes, key), ...over });
}
const noLimits = { limits: undefined };
const notAllowed = { capabilities: [] };

const startPayload = payload(1, entries([]), u32(1), text('ask'), Buffer.from([0]));
const contextPayload = payload(2, entries([]));
const answerPayload = payload(3, Buffer.from([0]), f64(1));

// A stored run that every resume row leaves in place (no row gets past the handle's take).
const stored = JSON.parse(addon.startProgramWithSnapshotHandle(ASK, START)).snapshot_handle;

// [export, earlier check, later check, args failing the earlier only, the later only, both,
//  the earlier check's text]
const rows = [
  ['compileProgramWithOptions', 'options', 'source',
    ['1', BAD_JSON], ['let let = 1', '{}'], ['let let = 1', BAD_JSON], /line 1 column 2/],

  ['startProgram', 'argument reading', 'program',
    [ASK, 5], ['program-x', '{}'], ['program-x', 5], /^expected a string, received Number 5$/],
  ['startProgram', 'program', 'options',
    ['program-x', '{}'], [ASK, BAD_JSON], ['program-x', BAD_JSON],
    /^unknown compiled program handle `program-x`$/],
  ['startProgram', 'options', 'token',
    [ASK, BAD_JSON], [ASK, START, 'cancel-x'], [ASK, BAD_JSON, 'cancel-x'], /line 1 column 2/],
  ['startProgram', 'token', 'run',
    [ONE, '{}', 'cancel-x'], [LOOP, '{"limits":{"instruction_budget":10}}'],
    [LOOP, '{"limits":{"instruction_budget":10}}', 'cancel-x'], /^unknown cancellation token/],

  ['resumeProgram', 'answer', 'policy',
    [raw, BAD_JSON, policy(raw)], [raw, VALUE, BAD_POLICY], [raw, BAD_JSON, BAD_POLICY],
    /line 1 column 2/],
  ['resumeProgram', 'presence', 'base64',
    [raw, VALUE, policy(raw, { snapshot_id: undefined })],
    [raw, VALUE, policy(raw, { snapshot_key_base64: 'QR' })],
    [raw, VALUE, policy(raw, { snapshot_id: undefined, snapshot_key_base64: 'QR' })],
    /^raw snapshot restore requires snapshot_id$/],
  ['resumeProgram', 'authentication', 'token',
    [tampered, VALUE, policy(raw)], [raw, VALUE, policy(raw), 'cancel-x'],
    [tampered, VALUE, policy(raw), 'cancel-x'], /tampered or unauthenticated/],
  ['resumeProgram', 'token', 'decoding',
    [raw, VALUE, policy(raw), 'cancel-x'], [junk, VALUE, policy(junk)],
    [junk, VALUE, policy(junk), 'cancel-x'], /^unknown cancellation token/],
  ['resumeProgram', 'decoding', 'limits',
    [junk, VALUE, policy(junk)], [raw, VALUE, policy(raw, noLimits)],
    [junk, VALUE, policy(junk, noLimits)], /^Serialization: /],
  ['resumeProgram', 'limits', 'capabilities',
    [raw, VALUE, policy(raw, noLimits)], [raw, VALUE, policy(raw, notAllowed)],
    [raw, VALUE, policy(raw, { ...noLimits, ...notAllowed })], /requires explicit limits$/],
  ['resumeProgram', 'capabilities', 'instruction budget',
    [raw, VALUE, policy(raw, notAllowed)],
    [raw, VALUE, policy(raw, { limits: { instruction_budget: 1 } })],
    [raw, VALUE, policy(raw, { ...notAllowed, limits: { instruction_budget: 1 } })],
    /unauthorized capability `ask`/],

  ['inspectSnapshot', 'presence', 'authentication',
    [raw, policy(raw, { snapshot_token: undefined })], [tampered, policy(raw)],
    [tampered, policy(raw, { snapshot_token: undefined })], /requires snapshot_token$/],
  ['inspectSnapshot', 'authentication', 'decoding',
    [tampered, policy(raw)], [junk, policy(junk)], [junk, policy(raw)],
    /tampered or unauthenticated/],
  ['inspectSnapshot', 'decoding', 'limits',
    [junk, policy(junk)], [raw, policy(raw, noLimits)], [junk, policy(junk, noLimits)],
    /^Serialization: /],
  ['inspectSnapshot', 'limits', 'capabilities',
    [raw, policy(raw, noLimits)], [raw, policy(raw, notAllowed)],
    [raw, policy(raw, { ...noLimits, ...notAllowed })], /requires explicit limits$/],

  ['resumeDetachedProgram', 'program', 'answer',
    ['program-x', detached, VALUE, policy(detached)], [ASK, detached, BAD_JSON, policy(detached)],
    ['program-x', detached, BAD_JSON, policy(detached)], /^unknown compiled program handle/],
  ['resumeDetachedProgram', 'answer', 'policy',
    [ASK, detached, BAD_JSON, policy(detached)], [ASK, detached, VALUE, BAD_POLICY],
    [ASK, detached, BAD_JSON, BAD_POLICY], /line 1 column 2/],
  ['resumeDetachedProgram', 'program identity', 'limits',
    [OTHER, detached, VALUE, policy(detached)], [ASK, detached, VALUE, policy(detached, noLimits)],
    [OTHER, detached, VALUE, policy(detached, noLimits)], /program identity mismatch/],

  ['inspectDetachedSnapshot', 'program', 'policy',
    ['program-x', detached, policy(detached)], [ASK, detached, BAD_POLICY],
    ['program-x', detached, BAD_POLICY], /^unknown compiled program handle/],
  ['inspectDetachedSnapshot', 'program identity', 'limits',
    [OTHER, detached, policy(detached)], [ASK, detached, policy(detached, noLimits)],
    [OTHER, detached, policy(detached, noLimits)], /program identity mismatch/],

  ['loadSnapshotHandle', 'presence', 'authentication',
    [raw, policy(raw, { snapshot_key_digest: undefined })], [tampered, policy(raw)],
    [tampered, policy(raw, { snapshot_key_digest: undefined })], /requires snapshot_key_digest$/],
  ['loadSnapshotHandle', 'authentication', 'limits',
    [tampered, policy(raw)], [raw, policy(raw, noLimits)], [tampered, policy(raw, noLimits)],
    /tampered or unauthenticated/],
  // The handle loads resolve the policy before they decode.
  ['loadSnapshotHandle', 'limits', 'decoding',
    [raw, policy(raw, noLimits)], [junk, policy(junk)], [junk, policy(junk, noLimits)],
    /requires explicit limits$/],
  ['loadSnapshotHandle', 'decoding', 'capabilities',
    [junk, policy(junk)], [raw, policy(raw, notAllowed)], [junk, policy(junk, notAllowed)],
    /^Serialization: /],

  ['loadDetachedSnapshotHandle', 'program', 'policy',
    ['program-x', detached, policy(detached)], [ASK, detached, BAD_POLICY],
    ['program-x', detached, BAD_POLICY], /^unknown compiled program handle/],
  ['loadDetachedSnapshotHandle', 'limits', 'program identity',
    [ASK, detached, policy(detached, noLimits)], [OTHER, detached, policy(detached)],
    [OTHER, detached, policy(detached, noLimits)], /requires explicit limits$/],

  ['loadSnapshotHandleWithExecutionContext', 'context', 'authentication',
    ['context-x', raw, ...credentialArgs(raw, key)], [context, tampered, ...credentialArgs(raw, key)],
    ['context-x', tampered, ...credentialArgs(raw, key)], /^unknown execution context handle/],
  ['loadSnapshotHandleWithExecutionContext', 'authentication', 'decoding',
    [context, tampered, ...credentialArgs(raw, key)], [context, junk, ...credentialArgs(junk, key)],
    [context, junk, ...credentialArgs(raw, key)], /tampered or unauthenticated/],
  ['loadSnapshotHandleWithExecutionContext', 'decoding', 'capabilities',
    [context, junk, ...credentialArgs(junk, key)], [bareContext, raw, ...credentialArgs(raw, key)],
    [bareContext, junk, ...credentialArgs(junk, key)], /^Serialization: /],

  ['loadDetachedSnapshotHandleWithExecutionContext', 'program', 'context',
    ['program-x', context, detached, ...credentialArgs(detached, key)],
    [ASK, 'context-x', detached, ...credentialArgs(detached, key)],
    ['program-x', 'context-x', detached, ...credentialArgs(detached, key)],
    /^unknown compiled program handle/],
  ['loadDetachedSnapshotHandleWithExecutionContext', 'context', 'authentication',
    [ASK, 'context-x', detached, ...credentialArgs(detached, key)],
    [ASK, context, tampered, ...credentialArgs(detached, key)],
    [ASK, 'context-x', tampered, ...credentialArgs(detached, key)],
    /^unknown execution context handle/],
  ['loadDetachedSnapshotHandleWithExecutionContext', 'authentication', 'program identity',
    [ASK, context, tampered, ...credentialArgs(detached, key)],
    [OTHER, context, detached, ...credentialArgs(detached, key)],
    [OTHER, context, tampered, ...credentialArgs(detached, key)], /tampered or unauthenticated/],
  ['loadDetachedSnapshotHandleWithExecutionContext', 'program identity', 'capabilities',
    [OTHER, context, detached, ...credentialArgs(detached, key)],
    [ASK, bareContext, detached, ...credentialArgs(detached, key)],
    [OTHER, bareContext, detached, ...credentialArgs(detached, key)], /program identity mismatch/],
];

// The handle starts and resumes, and their profiled twins, which check in the same order.
for (const [plain, twin] of [
  ['startProgramWithSnapshotHandle', 'profileStartProgramWithSnapshotHandle'],
  ['startProgramWithSnapshotHandleBuffer', 'profileStartProgramWithSnapshotHandleBuffer'],
  ['resumeSnapshotHandle', 'profileResumeSnapshotHandle'],
  ['resumeSnapshotHandleBuffer', 'profileResumeSnapshotHandleBuffer'],
  ['startProgramWithExecutionContextHandle', 'profileStartProgramWithExecutionContextHandle'],
  ['startProgramWithExecutionContextHandleBuffer',
    'profileStartProgramWithExecutionContextHandleBuffer'],
]) {
  const buffer = plain.endsWith('Buffer');
  const options = buffer ? startPayload : START;
  const inputs = buffer ? contextPayload : INPUTS;
  const answer = buffer ? answerPayload : VALUE;
  const kind = plain.startsWith('resume') ? 3 : plain.includes('Context') ? 2 : 1;
  const broken = buffer ? payload(kind) : BAD_JSON;
  const brokenText = buffer ? /^truncated addon boundary binary payload$/ : /line 1 column 2/;
  let own;
  if (plain.startsWith('startProgramWithSnapshotHandle')) {
    own = [
      ['program', 'options', ['program-x', options], [ASK, broken], ['program-x', broken],
        /^unknown compiled program handle `program-x`$/],
      ['options', 'token', [ASK, broken], [ASK, options, 'cancel-x'], [ASK, broken, 'cancel-x'],
        brokenText],
    ];
  } else if (plain.startsWith('resume')) {
    own = [
      ['answer', 'token', [stored, broken], [stored, answer, 'cancel-x'],
        [stored, broken, 'cancel-x'], brokenText],
      ['token', 'snapshot handle', [stored, answer, 'cancel-x'], ['snapshot-x', answer],
        ['snapshot-x', answer, 'cancel-x'], /^unknown cancellation token `cancel-x`$/],
      ['answer', 'snapshot handle', [stored, broken], ['snapshot-x', answer],
        ['snapshot-x', broken], brokenText],
    ];
  } else {
    own = [
      ['program', 'context', ['program-x', context, inputs], [ASK, 'context-x', inputs],
        ['program-x', 'context-x', inputs], /^unknown compiled program handle `program-x`$/],
      ['context', 'inputs', [ASK, 'context-x', inputs], [ASK, context, broken],
        [ASK, 'context-x', broken], /^unknown execution context handle `context-x`$/],
      ['inputs', 'token', [ASK, context, broken], [ASK, context, inputs, 'cancel-x'],
        [ASK, context, broken, 'cancel-x'], brokenText],
    ];
  }
  for (const name of [plain, twin]) rows.push(...own.map((row) => [name, ...row]));
}

test('an export reports the earlier of two failing checks', () => {
  for (const [name, earlier, later, earlierOnly, laterOnly, both, earlierText] of rows) {
    const label = `${name}: ${earlier} before ${later}`;
    const first = errorOf(() => addon[name](...earlierOnly));
    const second = errorOf(() => addon[name](...laterOnly));
    assert.match(first.message, earlierText, label);
    assert.notDeepEqual(first, second, `${label}: the two checks must fail differently`);
    assert.deepEqual(errorOf(() => addon[name](...both)), first, label);
  }
  // No row got as far as taking the stored run.
  const done = JSON.parse(addon.resumeSnapshotHandle(stored, VALUE));
  assert.deepEqual([done.type, done.value], ['completed', num(2)]);
});

test('every export with more than one check has rows', () => {
  const covered = new Set(rows.map(([name]) => name));
  // Exports with a single check (or none) besides reading their arguments.
  const single = new Set([
    'dumpProgram', 'loadProgram', 'retainProgram', 'compileProgram', 'releaseProgram',
    'snapshotIdentity', 'dumpSnapshotHandle', 'releaseSnapshotHandle', 'createExecutionContext',
    'inspectSnapshotHandle', 'releaseExecutionContext', 'cancelCancellationToken',
    'createCancellationToken', 'releaseCancellationToken',
  ]);
  for (const name of Object.keys(addon)) {
    assert.ok(covered.has(name) !== single.has(name), name);
  }
});
