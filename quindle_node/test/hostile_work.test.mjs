// Scripts that used to hold the host's thread far beyond their budget, run through the addon
// under the default limits: each must end with its limit error (or its result) instead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const addon = require(process.env.QUINDLE_NODE_ADDON);

const start = (source) =>
  JSON.parse(addon.startProgramWithSnapshotHandle(addon.compileProgram(source), '{"limits":{}}'));

// source | the message of the error it ends with, or the completed value's JSON
const HOSTILE = [
  ['let x = 3n ** 100000n; while (true) x * x;', 'instruction budget exhausted'],
  ['const x = 7n ** 100000n; const y = 3n ** 50000n; while (true) x % y;',
    'instruction budget exhausted'],
  ["const s = 'a'.repeat(200000); const n = 'a'.repeat(20000) + 'b'; while (true) s.indexOf(n);",
    'instruction budget exhausted'],
  ["const s = 'a'.repeat(200000); while (true) s.lastIndexOf('b' + 'a'.repeat(1000));",
    'instruction budget exhausted'],
  ["const s = 'a'.repeat(200000); while (true) /b/.test(s);", 'instruction budget exhausted'],
  ["const s = 'é'.repeat(200000); let i = 0; while (true) { s[(i * 3) % 200000]; i++; }",
    'instruction budget exhausted'],
  ['const a = []; a.push(a); new Intl.NumberFormat(a);',
    'TypeError: Intl currently supports only the `en-US` locale'],
  ['const a = []; a.push(a); new Intl.DateTimeFormat(a);',
    'TypeError: Intl currently supports only the `en-US` locale'],
  ['const m = new Map(); for (let i = 0; i < 150000; i++) { m.set(i, i); if (i >= 10) m.delete(i - 10); }',
    'instruction budget exhausted'],
  // Forty decimal texts of a 95,425-digit number: each is charged before it is made.
  ['const x = 3n ** 200000n; for (let i = 0; i < 40; i++) `${x}`; 0', 'instruction budget exhausted'],
  ['const x = 3n ** 200000n; const o = {}; for (let i = 0; i < 40; i++) o[x] = i; 0',
    'instruction budget exhausted'],
];

test('hostile scripts end with their limit under the default limits', () => {
  for (const [source, message] of HOSTILE) {
    assert.throws(() => start(source), (e) => {
      assert.ok(e.message.includes(message), `${source}: ${e.message}`);
      return true;
    });
  }
});
