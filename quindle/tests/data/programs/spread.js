// Spreads into array literals, calls and object literals.
function sum3(a, b, c) {
  return a + b + c;
}
const xs = [1, 2];
const ys = [...xs, 3, ...[4, 5]];
const chars = [...'abc'];
const base = { a: 1, b: 2 };
const merged = { ...base, b: 20, c: 30 };
const copy = [...ys];
copy[0] = 100;
function count(...args) {
  return args.length;
}
['' + ys, chars.length, sum3(...xs, 10), sum3(...[7, 8, 9]), merged.a + merged.b + merged.c,
 ys[0], count(...ys, ...xs), count(...[])]
