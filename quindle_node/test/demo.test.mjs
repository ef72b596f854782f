// The demo host script runs to completion against the built addon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

test('the demo host compiles, suspends, dumps, loads and resumes to completion', () => {
  const script = fileURLToPath(new URL('../demo/host.mjs', import.meta.url));
  const out = execFileSync(process.execPath, [script, process.env.QUINDLE_NODE_ADDON], { encoding: 'utf8' });
  assert.match(out, /host answers lookupPrice\("apple"\)/);
  assert.match(out, /host answers lookupPrice\("pear"\)/);
  assert.match(out, /completed after 2 answers: order A-17: 16\n$/);
});
