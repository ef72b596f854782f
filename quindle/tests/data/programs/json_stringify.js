// JSON.stringify of one argument: scalars, escapes, numbers, holes, left-out members, dates,
// collections, errors, sharing and the two TypeErrors.
const out = [];
const sparse = [1];
sparse[3] = 4;
const shared = { k: [1] };
const o = {};
o.b = 1;
o.a = 2;
o[7] = 3;
o.f = function () {};
o.u = undefined;
const values = [
  null, true, false, 0, -0, 1.5, -2e-7, 1e21, 123456789012, 0 / 0, 1 / 0, 'plain',
  'q"b\\s/\n\r\t\b\f\u0001\u001f\u007f\u2028\u2029', 'caf\u00e9 \ud83d\ude00', [], {}, sparse,
  [undefined, function () {}, null], o, { a: { b: { c: [1, { d: 'e' }] } } }, [shared, shared],
  new Date(0), new Date(1e12), new Date(0 / 0), { d: new Date(86400000) }, new Map([[1, 2]]),
  new Set([1]), /re/g, new Error('m'), { toJSON: 1, x: 2 },
];
for (const v of values) out.push(JSON.stringify(v));
out.push(typeof JSON.stringify(undefined));
out.push(typeof JSON.stringify(function () {}));
out.push(typeof JSON.stringify());
const cyclic = [1];
cyclic.push({ c: cyclic });
for (const bad of [cyclic, { n: 1n }, [[2n]]]) {
  try {
    JSON.stringify(bad);
    out.push('no error');
  } catch (e) {
    out.push(e.name);
  }
}
let big = [];
for (let i = 0; i < 1000; i++) big.push({ i: i, s: 'x' + i, f: i / 7 });
const text = JSON.stringify(big);
out.push(text.length + ' ' + JSON.stringify(JSON.parse(text)).length);
out.join('\n');
