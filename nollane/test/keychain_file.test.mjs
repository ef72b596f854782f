// The keychain layer's file reader, seen through readGenericPassword: every
// malformed file is refused as a whole, and item data comes back byte for byte.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  KeychainFolder, callReleasingAll, keychainBytes, loadAddons,
} from '../testing/keychain_fixture.mjs';

const { testBuild, hooks } = loadAddons();
const S = hooks.statuses;
const folder = new KeychainFolder();
after(() => folder.remove());

const one = keychainBytes({ items: [{ service: 'svc', account: 'alice', password: 'pw' }] });
const header = one.subarray(0, 8 + 1 + 4);  // magic, flags, item count
const withByte = (bytes, offset, value) => {
  const copy = Buffer.from(bytes);
  copy[offset] = value;
  return copy;
};
const MAX_FILE_BYTES = 16 * 1024 * 1024;

test('malformed keychain files are refused', () => {
  const cases = [
    { name: 'empty file', bytes: Buffer.alloc(0) },
    { name: 'magic only', bytes: one.subarray(0, 8) },
    { name: 'wrong magic', bytes: withByte(one, 0, 0x6e) },
    { name: 'unknown flag bit', bytes: withByte(one, 8, 4) },
    { name: 'item count beyond the bytes', bytes: withByte(header, 9, 200) },
    { name: 'unknown item class', bytes: withByte(one, header.length, 2) },
    { name: 'text length beyond the file', bytes: Buffer.concat([header.subarray(0, 9),
      Buffer.from([1, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff]), Buffer.alloc(12)]) },
    { name: 'truncated last item', bytes: one.subarray(0, one.length - 1) },
    { name: 'trailing byte after the last item', bytes: Buffer.concat([one, Buffer.from([0])]) },
    { name: 'larger than the file limit', bytes: Buffer.concat([one,
      Buffer.alloc(MAX_FILE_BYTES + 1 - one.length)]) },
  ];
  for (const c of cases) {
    const path = folder.write(c.bytes);
    const result = callReleasingAll(hooks, () => testBuild.readGenericPassword('svc', 'alice', path));
    assert.deepEqual(result, { status: S.errSecInvalidKeychain, password: null }, c.name);
  }
});

test('well-formed keychain files give their items back exactly', () => {
  const cases = [
    { name: 'no items', items: [], query: ['svc', 'alice'],
      want: { status: S.errSecItemNotFound, password: null } },
    { name: 'password holding U+0000 comes back whole',
      items: [{ service: 'svc', account: 'alice', password: 'a\u0000b' }], query: ['svc', 'alice'],
      want: { status: 0, password: 'a\u0000b' } },
    { name: 'account tells same-service items apart',
      items: [{ service: 'svc', account: 'bob', password: 'for-bob' },
        { service: 'svc', account: 'alice', password: 'for-alice' }], query: ['svc', 'alice'],
      want: { status: 0, password: 'for-alice' } },
    { name: 'service tells same-account items apart',
      items: [{ service: 'other', account: 'alice', password: 'other' },
        { service: 'svc', account: 'alice', password: 'mine' }], query: ['svc', 'alice'],
      want: { status: 0, password: 'mine' } },
    { name: 'first of two equal items wins',
      items: [{ service: 'svc', account: 'alice', password: 'first' },
        { service: 'svc', account: 'alice', password: 'second' }], query: ['svc', 'alice'],
      want: { status: 0, password: 'first' } },
    { name: 'service match is exact, not a prefix',
      items: [{ service: 'svc-long', account: 'alice', password: 'x' }], query: ['svc', 'alice'],
      want: { status: S.errSecItemNotFound, password: null } },
  ];
  for (const c of cases) {
    const path = folder.write({ items: c.items });
    const result = callReleasingAll(hooks, () => testBuild.readGenericPassword(...c.query, path));
    assert.deepEqual(result, c.want, c.name);
  }
});
