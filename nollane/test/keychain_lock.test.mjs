// isDefaultKeychainLocked and unlockDefaultKeychain: lock state, unlock
// statuses, null results, and release of every layer object, on both builds.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  KeychainFolder, builds, callReleasingAll, loadAddons, withDefaultKeychain,
} from '../testing/keychain_fixture.mjs';

const addons = loadAddons();
const { hooks } = addons;
const S = hooks.statuses;
const folder = new KeychainFolder();
after(() => folder.remove());

const item = { service: 'svc', account: 'alice', password: 'behind-the-lock' };
// Each call gets a fresh file: an unlock lasts for the process.
const keychains = {
  unlocked: () => folder.write({ items: [item] }),
  locked: () => folder.write({ locked: true, items: [item] }),
  lockedWithPassword: () => folder.write({ locked: true, hasPassword: true, items: [item] }),
  missing: () => folder.missing(),
  malformed: () => folder.write(Buffer.from('not a keychain')),
};

for (const build of builds(addons)) {
  const { addon } = build;
  const call = (fn) => callReleasingAll(build.hooks, fn);

  test(`${build.name}: isDefaultKeychainLocked by case`, () => {
    // name | path argument (a keychain kind or a value) | default keychain kind | expected
    const cases = [
      { name: 'unlocked path', path: 'unlocked', want: false },
      { name: 'locked path', path: 'locked', want: true },
      { name: 'missing path', path: 'missing', want: null },
      { name: 'malformed path', path: 'malformed', want: null },
      { name: 'path with U+0000', path: { nul: 'unlocked' }, want: null },
      { name: 'no argument: locked default', defaultKind: 'locked', want: true },
      { name: 'no argument: unlocked default', defaultKind: 'unlocked', want: false },
      { name: 'numeric argument: default', path: 42, defaultKind: 'locked', want: true },
      { name: 'null argument: default', path: null, defaultKind: 'unlocked', want: false },
      { name: 'no default keychain', want: null },
      { name: 'default keychain missing', defaultKind: 'missing', want: null },
    ];
    for (const c of cases) {
      const args = argumentsOf(c.path);
      const defaultPath = c.defaultKind ? keychains[c.defaultKind]() : undefined;
      const result = withDefaultKeychain(defaultPath,
        () => call(() => addon.isDefaultKeychainLocked(...args)));
      assert.equal(result, c.want, c.name);
    }
  });

  test(`${build.name}: unlockDefaultKeychain by case`, () => {
    // name | path argument | default keychain kind | expected status | locked afterwards
    const cases = [
      { name: 'locked keychain with the empty password', path: 'locked', want: 0, lockedAfter: false },
      { name: 'already unlocked keychain', path: 'unlocked', want: 0, lockedAfter: false },
      { name: 'keychain with a password', path: 'lockedWithPassword', want: S.errSecAuthFailed,
        lockedAfter: true },
      { name: 'missing path gives the open status, not null', path: 'missing',
        want: S.errSecNoSuchKeychain },
      { name: 'malformed path', path: 'malformed', want: S.errSecInvalidKeychain },
      { name: 'path with U+0000', path: { nul: 'locked' }, want: null },
      { name: 'no argument: default keychain', defaultKind: 'locked', want: 0,
        lockedAfter: false },
      { name: 'boolean argument: default keychain', path: true, defaultKind: 'locked', want: 0,
        lockedAfter: false },
      { name: 'no default keychain', want: S.errSecNoDefaultKeychain },
    ];
    for (const c of cases) {
      const args = argumentsOf(c.path);
      const defaultPath = c.defaultKind ? keychains[c.defaultKind]() : undefined;
      withDefaultKeychain(defaultPath, () => {
        const status = call(() => addon.unlockDefaultKeychain(...args));
        assert.equal(status, c.want, c.name);
        if (c.lockedAfter !== undefined) {
          assert.equal(call(() => addon.isDefaultKeychainLocked(...args)), c.lockedAfter, c.name);
        }
      });
    }
  });

  test(`${build.name}: an unlocked keychain gives up its items`, () => {
    const path = keychains.locked();
    assert.deepEqual(call(() => addon.readGenericPassword('svc', 'alice', path)),
      { status: S.errSecInteractionNotAllowed, password: null });
    assert.equal(call(() => addon.unlockDefaultKeychain(path)), 0);
    assert.deepEqual(call(() => addon.readGenericPassword('svc', 'alice', path)),
      { status: 0, password: 'behind-the-lock' });
  });
}

test('failures inside the lock exports give null or their status and release everything', () => {
  const { testBuild } = addons;
  // name | export | failure to arm | expected
  const faults = [
    { name: 'status: no keychain after open', fn: 'isDefaultKeychainLocked',
      platform: ['keychain_missing', 1], want: null },
    { name: 'status: open fails yet hands out a keychain', fn: 'isDefaultKeychainLocked',
      platform: ['keychain_error_with_ref', 1], want: null },
    { name: 'status: status not read', fn: 'isDefaultKeychainLocked',
      platform: ['status_read', 1], want: null },
    { name: 'status: arguments not read', fn: 'isDefaultKeychainLocked',
      napi: ['napi_get_cb_info', 1], want: null },
    { name: 'status: path not read', fn: 'isDefaultKeychainLocked',
      napi: ['napi_get_value_string_utf8', 2], want: null },
    { name: 'status: boolean not created', fn: 'isDefaultKeychainLocked',
      napi: ['napi_get_boolean', 1], want: null },
    { name: 'unlock: no keychain after open stays 0, nothing unlocked', fn: 'unlockDefaultKeychain',
      platform: ['keychain_missing', 1], want: 0, lockedAfter: true },
    { name: 'unlock: open fails yet hands out a keychain', fn: 'unlockDefaultKeychain',
      platform: ['keychain_error_with_ref', 1], want: S.errSecInternalComponent,
      lockedAfter: true },
    { name: 'unlock: arguments not read', fn: 'unlockDefaultKeychain',
      napi: ['napi_get_cb_info', 1], want: null, lockedAfter: true },
    { name: 'unlock: path not read', fn: 'unlockDefaultKeychain',
      napi: ['napi_get_value_string_utf8', 1], want: null, lockedAfter: true },
    { name: 'unlock: number not created', fn: 'unlockDefaultKeychain',
      napi: ['napi_create_int32', 1], want: null, lockedAfter: false },
  ];
  for (const f of faults) {
    const path = keychains.locked();
    if (f.platform) assert.ok(hooks.failPlatform(...f.platform), f.name);
    if (f.napi) assert.ok(hooks.failNapi(...f.napi), f.name);
    assert.equal(callReleasingAll(hooks, () => testBuild[f.fn](path)), f.want, f.name);
    if (f.lockedAfter !== undefined) {
      assert.equal(callReleasingAll(hooks, () => testBuild.isDefaultKeychainLocked(path)),
        f.lockedAfter, `${f.name}: lock state afterwards`);
    }
  }
});

/// The argument list of a case: a keychain kind names a fresh file, { nul: kind }
/// such a file's path with U+0000 and more text after it, anything else is passed as is.
function argumentsOf(path) {
  if (path === undefined) return [];
  if (typeof path === 'string') return [keychains[path]()];
  if (path !== null && typeof path === 'object') return [`${keychains[path.nul]()}\u0000.other`];
  return [path];
}
