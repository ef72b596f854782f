// Shared helpers of the addon's node tests: loading the builds, snapshot credentials, raw bytes
// and the binary payload.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { createHash, createHmac } from 'node:crypto';
import path from 'node:path';

const require = createRequire(import.meta.url);

/// The production addon named by QUINDLE_NODE_ADDON.
export function loadAddon() {
  const addonPath = process.env.QUINDLE_NODE_ADDON;
  assert.ok(addonPath, 'QUINDLE_NODE_ADDON names the built addon');
  return require(addonPath);
}

/// The test build beside it, which adds the `injectRegistryFault` export.
export function testBuildPath() {
  return path.join(path.dirname(process.env.QUINDLE_NODE_ADDON), 'quindle_node_test.node');
}

export const num = (x) => ({ Number: { Finite: x } });

/// The thrown error's code and message; fails when `fn` does not throw.
export function errorOf(fn) {
  try {
    fn();
  } catch (e) {
    return { code: e.code, message: e.message };
  }
  assert.fail('expected the call to throw');
}

/// The four authentication texts of `bytes` under `key`.
export function credentials(bytes, key) {
  const id = createHash('sha256').update(bytes).digest('hex');
  return {
    snapshot_id: id,
    snapshot_key_base64: key.toString('base64'),
    snapshot_token: createHmac('sha256', key).update(id).digest('hex'),
    snapshot_key_digest: createHash('sha256').update(key).digest('hex'),
  };
}

/// The credentials as the context loads take them: id, key, digest, token.
export function credentialArgs(bytes, key) {
  const c = credentials(bytes, key);
  return [c.snapshot_id, c.snapshot_key_base64, c.snapshot_key_digest, c.snapshot_token];
}

/// Raw snapshot bytes of a detached snapshot of `program`: the program bytes (version word and
/// program record) followed by what follows the detached snapshot's version and 32-byte identity.
export function rawFromDetached(addon, program, detached) {
  return Buffer.concat([addon.dumpProgram(program), detached.subarray(4 + 32)]);
}

// The binary payload: header "KTZ" 0x01 and the kind byte, then little-endian fields.
export const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
export const text = (s) => Buffer.concat([u32(Buffer.byteLength(s)), Buffer.from(s)]);
export const f64 = (x) => { const b = Buffer.alloc(9); b[0] = 6; b.writeDoubleLE(x, 1); return b; };
export const entries = (pairs) =>
  Buffer.concat([u32(pairs.length), ...pairs.flatMap(([k, v]) => [text(k), v])]);
export const payload = (kind, ...parts) =>
  Buffer.concat([Buffer.from([0x4b, 0x54, 0x5a, 0x01, kind]), ...parts]);
