// Map and Set: inserting, looking up, deleting and iterating number and string keys in
// collections large enough to use their lookup index.
const m = new Map();
const s = new Set();
for (let i = 0; i < 50000; i++) {
  m.set(i, i * 2);
  s.add('k' + i);
}
let hits = 0;
for (let round = 0; round < 10; round++) {
  for (let i = 0; i < 50000; i++) {
    if (m.get(i) === i * 2) hits++;
    if (s.has('k' + (i + round))) hits++;
  }
}
for (let i = 0; i < 50000; i += 2) {
  m.delete(i);
  s.delete('k' + i);
}
let sum = 0;
for (const [k, v] of m) sum = sum + k + v;
for (const k of s) sum = sum + k.length;
hits + ' ' + m.size + ' ' + s.size + ' ' + sum
