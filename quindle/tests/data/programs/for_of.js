// for...of over arrays, strings and array patterns, with break.
let out = '';
for (const v of [1, 2, 3]) {
  out = out + v;
}
for (const ch of 'héllo') {
  out = out + '[' + ch + ']';
}
let early = 0;
for (const v of [5, 6, 7, 8]) {
  if (v === 7) break;
  early += v;
}
const pairs = [[1, 'a'], [2, 'b']];
let joined = '';
for (const [num, letter] of pairs) {
  joined = joined + num + letter;
}
let skipped = '';
for (const v of [1, 2, 3, 4]) {
  if (v % 2 === 0) continue;
  skipped = skipped + v;
}
[out, early, joined, skipped]
