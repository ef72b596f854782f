// Array builtins: push to a long array, a comparator sort and a default sort of it, map,
// filter, reduce over it, join and concat, indexOf and slices. Measures the builtins' own loops
// (push amortised constant, sort n log n, join and concat linear) under a script driver.
const n = 60000;
const values = [];
for (let i = 0; i < n; i++) values.push((i * 7919) % 100003);
const byNumber = values.slice().sort((a, b) => a - b);
const byText = values.slice(0, 20000).sort();
const doubled = values.map((x) => x * 2);
const even = doubled.filter((x) => x % 4 === 0);
const total = even.reduce((a, b) => a + b, 0);
let joined = 0;
let concatenated = 0;
for (let r = 0; r < 20; r++) {
  joined += values.join(',').length;
  concatenated += values.concat(byNumber, [r]).length;
}
let found = 0;
for (let r = 0; r < 200; r++) found += values.indexOf(values[(r * 293) % n]);
[byNumber[0], byNumber[n - 1], byText[0], even.length, total, joined, concatenated, found].join(' ')
