// Loads the built addon into this Node.js process and checks its exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const addonPath = process.env.QUINDLE_NODE_ADDON;

test('quindle_node loads and exports an object', () => {
  assert.ok(addonPath, 'QUINDLE_NODE_ADDON names the built addon');
  const addon = require(addonPath);
  assert.equal(typeof addon, 'object');
});
