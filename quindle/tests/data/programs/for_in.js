// for...in over own keys: integer keys ascending first, then the others in insertion order.
const obj = { b: 1, a: 2, 2: 'two', 1: 'one', c: 3 };
let keys = '';
for (const k in obj) {
  keys = keys + k;
}
let arrayKeys = '';
for (const i in ['x', 'y', 'z']) {
  arrayKeys = arrayKeys + i;
}
obj.d = 4;
let later = '';
for (const k in obj) {
  later = later + k;
}
[keys, arrayKeys, later]
