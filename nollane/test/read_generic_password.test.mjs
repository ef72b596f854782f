// readGenericPassword: argument handling, statuses, null results, the
// user-interaction setting, and release of every layer object, on both builds.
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

const login = folder.write({
  items: [
    { service: 'svc', account: 'alice', password: 's3cret' },
    { service: 'svc', account: 'empty', password: '' },
    { service: 'a', account: 'acct', password: 'secret-a' },
    { service: 'sérvice ✓', account: 'ünï', password: 'pässwörd ✓' },
  ],
});
const locked = folder.write({
  locked: true, items: [{ service: 'svc', account: 'alice', password: 'locked-secret' }],
});
const fallback = folder.write({
  items: [{ service: 'svc', account: 'alice', password: 'from-default' }],
});
const malformed = folder.write(Buffer.from('NLKCHN01\x00\x05\x00\x00\x00', 'latin1'));
process.env.NOLLANE_DEFAULT_KEYCHAIN = fallback;

const found = (password) => ({ status: 0, password });
const failed = (status) => ({ status, password: null });

// name | arguments | expected result | interaction changes made by the call
const cases = [
  { name: 'found item', args: ['svc', 'alice', login], want: found('s3cret'), changes: 2 },
  { name: 'found item with UI allowed leaves the setting untouched',
    args: ['svc', 'alice', login, true], want: found('s3cret'), changes: 0 },
  { name: 'empty password', args: ['svc', 'empty', login], want: found(''), changes: 2 },
  { name: 'non-ASCII texts', args: ['sérvice ✓', 'ünï', login], want: found('pässwörd ✓'),
    changes: 2 },
  { name: 'missing item gives the not-found status', args: ['svc', 'nobody', login],
    want: failed(S.errSecItemNotFound), changes: 2 },
  { name: 'locked keychain without UI', args: ['svc', 'alice', locked],
    want: failed(S.errSecInteractionNotAllowed), changes: 2 },
  { name: 'locked keychain with UI false', args: ['svc', 'alice', locked, false],
    want: failed(S.errSecInteractionNotAllowed), changes: 2 },
  { name: 'locked keychain with a non-boolean UI flag keeps UI off',
    args: ['svc', 'alice', locked, 'yes'], want: failed(S.errSecInteractionNotAllowed),
    changes: 2 },
  { name: 'locked keychain with UI asks the user, who cannot answer',
    args: ['svc', 'alice', locked, true], want: failed(S.errSecUserCanceled), changes: 0 },
  { name: 'path that does not exist', args: ['svc', 'alice', folder.missing()],
    want: failed(S.errSecNoSuchKeychain), changes: 0 },
  { name: 'path that is a folder', args: ['svc', 'alice', folder.dir],
    want: failed(S.errSecInvalidKeychain), changes: 0 },
  { name: 'file that is not a keychain', args: ['svc', 'alice', malformed],
    want: failed(S.errSecInvalidKeychain), changes: 0 },
  { name: 'empty path', args: ['svc', 'alice', ''], want: failed(S.errSecParam), changes: 0 },
  { name: 'null path uses the default search list', args: ['svc', 'alice', null],
    want: found('from-default'), changes: 2 },
  { name: 'undefined path uses the default search list', args: ['svc', 'alice', undefined, true],
    want: found('from-default'), changes: 0 },
  { name: 'numeric path uses the default search list', args: ['svc', 'alice', 7],
    want: found('from-default'), changes: 2 },
  { name: 'two arguments use the default search list', args: ['svc', 'alice'],
    want: found('from-default'), changes: 2 },
  { name: 'no arguments', args: [], want: null, changes: 0 },
  { name: 'one argument', args: ['svc'], want: null, changes: 0 },
  { name: 'numeric service', args: [1, 'alice', login], want: null, changes: 0 },
  { name: 'null account', args: ['svc', null, login], want: null, changes: 0 },
  { name: 'object account', args: ['svc', {}, login], want: null, changes: 0 },
  // Handed over as NUL-terminated texts these would be cut at U+0000 and read another item.
  { name: 'service with U+0000 is not cut to read another item', args: ['a\u0000b', 'acct', login],
    want: null, changes: 0 },
  { name: 'account with U+0000 is not cut to read another item',
    args: ['svc', 'alice\u0000x', login], want: null, changes: 0 },
  { name: 'path with U+0000 is not cut to open another file',
    args: ['svc', 'alice', `${login}\u0000.other`], want: null, changes: 0 },
];

for (const build of builds(addons)) {
  test(`${build.name}: read results by case`, () => {
    for (const c of cases) {
      const before = hooks.interaction();
      const result = callReleasingAll(build.hooks,
        () => build.addon.readGenericPassword(...c.args));
      assert.deepEqual(result, c.want, c.name);
      if (result !== null) assert.deepEqual(Object.keys(result), ['status', 'password'], c.name);
      if (build.hooks) {
        const afterCall = hooks.interaction();
        assert.equal(afterCall.changes - before.changes, c.changes, `${c.name}: setting changes`);
        assert.equal(afterCall.allowed, true, `${c.name}: setting restored`);
      }
    }
  });

  test(`${build.name}: without a default keychain the default search list fails`, () => {
    withDefaultKeychain(undefined, () => {
      const result = callReleasingAll(build.hooks,
        () => build.addon.readGenericPassword('svc', 'alice'));
      assert.deepEqual(result, failed(S.errSecNoDefaultKeychain));
    });
  });
}

test('failures inside the call give their status or null and release everything', () => {
  // name | failure to arm (layer or Node-API) | arguments | expected result
  const faults = [
    { name: 'service string not created', platform: ['string_create', 1],
      args: ['svc', 'alice', login], want: null },
    { name: 'account string not created', platform: ['string_create', 2],
      args: ['svc', 'alice', login], want: null },
    { name: 'query dictionary not created', platform: ['dictionary_create', 1],
      args: ['svc', 'alice', login], want: null },
    { name: 'search-list array not created', platform: ['array_create', 1],
      args: ['svc', 'alice', login], want: failed(-108) },
    { name: 'open succeeds without a keychain', platform: ['keychain_missing', 1],
      args: ['svc', 'alice', login], want: failed(0) },
    { name: 'open fails yet hands out a keychain', platform: ['keychain_error_with_ref', 1],
      args: ['svc', 'alice', login], want: failed(S.errSecInternalComponent) },
    { name: 'result is not data', platform: ['result_not_data', 1],
      args: ['svc', 'alice', login], want: failed(0) },
    { name: 'data with a length but no bytes', platform: ['data_without_bytes', 1],
      args: ['svc', 'alice', login], want: failed(-26275) },
    { name: 'empty data without bytes is the empty password', platform: ['data_without_bytes', 1],
      args: ['svc', 'empty', login], want: found('') },
    { name: 'query fails yet hands out a result', platform: ['match_error_with_result', 1],
      args: ['svc', 'alice', login], want: failed(S.errSecInternalComponent) },
    { name: 'password string not created', napi: ['napi_create_string_utf8', 1],
      args: ['svc', 'alice', login], want: failed(-108) },
    { name: 'arguments not read', napi: ['napi_get_cb_info', 1],
      args: ['svc', 'alice', login], want: null },
    { name: 'service length not read', napi: ['napi_get_value_string_utf8', 1],
      args: ['svc', 'alice', login], want: null },
    { name: 'service bytes not read', napi: ['napi_get_value_string_utf8', 2],
      args: ['svc', 'alice', login], want: null },
    { name: 'path bytes not read', napi: ['napi_get_value_string_utf8', 6],
      args: ['svc', 'alice', login], want: null },
    { name: 'path type not read: default search list', napi: ['napi_typeof', 1],
      args: ['svc', 'alice', login], want: found('from-default') },
    { name: 'UI flag not read: UI stays off', napi: ['napi_get_value_bool', 1],
      args: ['svc', 'alice', locked, true], want: failed(S.errSecInteractionNotAllowed) },
    { name: 'result object not created', napi: ['napi_create_object', 1],
      args: ['svc', 'alice', login], want: null },
    { name: 'status not set on the result', napi: ['napi_set_named_property', 1],
      args: ['svc', 'alice', login], want: null },
  ];
  const { testBuild } = addons;
  for (const f of faults) {
    if (f.platform) assert.ok(hooks.failPlatform(...f.platform), f.name);
    if (f.napi) assert.ok(hooks.failNapi(...f.napi), f.name);
    const result = callReleasingAll(hooks, () => testBuild.readGenericPassword(...f.args));
    assert.deepEqual(result, f.want, f.name);
    assert.equal(hooks.interaction().allowed, true, `${f.name}: setting restored`);
  }
});

test('the interaction setting goes back to what it was, or to allowed when unreadable', () => {
  const { testBuild } = addons;
  const cases = [
    { name: 'off before, read succeeds', readFails: false, allowUi: false, after: false },
    { name: 'off before, read fails', readFails: true, allowUi: false, after: true },
    { name: 'off before, UI allowed: never touched', readFails: false, allowUi: true,
      after: false },
  ];
  for (const c of cases) {
    hooks.setInteraction(false);
    const before = hooks.interaction().changes;
    if (c.readFails) hooks.failPlatform('interaction_read', 1);
    const result = callReleasingAll(hooks,
      () => testBuild.readGenericPassword('svc', 'alice', login, c.allowUi));
    assert.deepEqual(result, found('s3cret'), c.name);
    const state = hooks.interaction();
    assert.equal(state.allowed, c.after, c.name);
    assert.equal(state.changes - before, c.allowUi ? 0 : 2, c.name);
  }
  hooks.setInteraction(true);
});
