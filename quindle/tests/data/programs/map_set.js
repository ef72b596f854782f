// Map and Set: insertion order, SameValueZero keys, sizes and iteration.
const m = new Map();
m.set('a', 1);
m.set('b', 2);
m.set('a', 3);
m.set(0 / 0, 'nan');
const s = new Set([1, 2, 2, 3]);
s.add(4);
let order = '';
for (const [k, v] of m) {
  order = order + k + '=' + v + ';';
}
let values = '';
for (const v of s) {
  values = values + v;
}
[m.size, m.get('a'), m.get(0 / 0), m.has('b'), s.size, s.has(2), order, values]
