// Test support: writes keychain files in the layer's format, loads the two
// builds of the addon, and checks that a call leaves no layer object alive.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);

const MAGIC = Buffer.from('NLKCHN01', 'latin1');
const GENERIC_PASSWORD = 1;

function u32(value) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32LE(value);
  return bytes;
}

function text(value) {
  const bytes = Buffer.isBuffer(value) ? value : Buffer.from(value, 'utf8');
  return Buffer.concat([u32(bytes.length), bytes]);
}

/// The bytes of a keychain file: { locked, hasPassword, items: [{ service, account, password }] }.
export function keychainBytes({ locked = false, hasPassword = false, items = [] } = {}) {
  const flags = (locked ? 1 : 0) | (hasPassword ? 2 : 0);
  return Buffer.concat([
    MAGIC,
    Buffer.from([flags]),
    u32(items.length),
    ...items.map((item) =>
      Buffer.concat([Buffer.from([GENERIC_PASSWORD]), text(item.service), text(item.account),
        text(item.password)])),
  ]);
}

/// A temporary folder of keychain files, removed by `remove()`.
export class KeychainFolder {
  constructor() {
    this.dir = mkdtempSync(path.join(tmpdir(), 'nollane-'));
    this.written = 0;
  }

  /// Writes a keychain (a layout for keychainBytes, or raw bytes) to a fresh file; returns its path.
  write(layout) {
    const file = path.join(this.dir, `keychain-${++this.written}.kc`);
    writeFileSync(file, Buffer.isBuffer(layout) ? layout : keychainBytes(layout), { mode: 0o600 });
    return file;
  }

  /// A path in the folder where no file exists.
  missing() {
    return path.join(this.dir, 'no-such.kc');
  }

  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/// The production addon and the test build (same sources plus `testHooks`).
export function loadAddons() {
  const productionPath = process.env.NOLLANE_ADDON;
  assert.ok(productionPath, 'NOLLANE_ADDON names the built addon');
  const production = require(productionPath);
  const testBuild = require(path.join(path.dirname(productionPath), 'nollane_test.node'));
  return { production, testBuild, hooks: testBuild.testHooks };
}

/// Runs `body` with NOLLANE_DEFAULT_KEYCHAIN set to `value` (unset for undefined).
export function withDefaultKeychain(value, body) {
  const saved = process.env.NOLLANE_DEFAULT_KEYCHAIN;
  if (value === undefined) delete process.env.NOLLANE_DEFAULT_KEYCHAIN;
  else process.env.NOLLANE_DEFAULT_KEYCHAIN = value;
  try {
    return body();
  } finally {
    if (saved === undefined) delete process.env.NOLLANE_DEFAULT_KEYCHAIN;
    else process.env.NOLLANE_DEFAULT_KEYCHAIN = saved;
  }
}

/// The builds a behaviour is checked on: both, with hooks only on the test build.
export function builds({ production, testBuild, hooks }) {
  return [
    { name: 'production build', addon: production, hooks: null },
    { name: 'test build', addon: testBuild, hooks },
  ];
}

/// Calls `fn` and, when hooks exist, checks that every layer object the call
/// made or received was released and that the faults armed for it were spent.
export function callReleasingAll(hooks, fn) {
  const result = fn();
  if (hooks) {
    const live = hooks.liveObjects();
    const pending = hooks.pendingFaults();
    hooks.clearFaults();
    assert.equal(live, 0, 'layer objects left alive after the call');
    assert.equal(pending, 0, 'an armed failure was never reached');
  }
  return result;
}
