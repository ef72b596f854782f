// The addon's surface: its three exports in registration order, and how
// registration behaves when Node-API fails part-way.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { callReleasingAll, loadAddons } from '../testing/keychain_fixture.mjs';

const addons = loadAddons();
const EXPORTS = ['readGenericPassword', 'isDefaultKeychainLocked', 'unlockDefaultKeychain'];

test('production addon exports exactly the three functions, in order', () => {
  assert.deepEqual(Object.keys(addons.production), EXPORTS);
  for (const name of EXPORTS) assert.equal(typeof addons.production[name], 'function');
});

test('test build exports the same three functions first, then its hooks', () => {
  assert.deepEqual(Object.keys(addons.testBuild), [...EXPORTS, 'testHooks']);
});

test('a second load of the production addon registers the three exports anew', () => {
  const module = { exports: {} };
  process.dlopen(module, process.env.NOLLANE_ADDON);
  assert.deepEqual(Object.keys(module.exports), EXPORTS);
});

test('registration stops at a function that cannot be created, and ignores a failed attach', () => {
  const cases = [
    { name: 'first function not created', fail: ['napi_create_function', 1], exports: [] },
    { name: 'second function not created', fail: ['napi_create_function', 2],
      exports: ['readGenericPassword'] },
    { name: 'third function not created', fail: ['napi_create_function', 3],
      exports: ['readGenericPassword', 'isDefaultKeychainLocked'] },
    { name: 'first attach fails', fail: ['napi_set_named_property', 1],
      exports: ['isDefaultKeychainLocked', 'unlockDefaultKeychain'] },
    { name: 'last attach fails', fail: ['napi_set_named_property', 3],
      exports: ['readGenericPassword', 'isDefaultKeychainLocked'] },
    { name: 'nothing fails', fail: null, exports: EXPORTS },
  ];
  const { hooks } = addons;
  for (const c of cases) {
    const target = { existing: 1 };
    if (c.fail) assert.ok(hooks.failNapi(...c.fail), c.name);
    const returned = callReleasingAll(hooks, () => hooks.register(target));
    assert.equal(returned, target, `${c.name}: exports object is returned`);
    assert.deepEqual(Object.keys(target), ['existing', ...c.exports], c.name);
  }
});
