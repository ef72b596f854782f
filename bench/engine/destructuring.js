// Destructuring: array and object patterns with defaults and rest in a loop, swaps.
function split({ a, b = 2, ...rest }) {
  return a + b + rest.c;
}
let acc = 0;
let p = 1;
let q = 2;
for (let i = 0; i < 1600000; i++) {
  const [x, y = 3, ...tail] = [i, undefined, 1, 2];
  acc = acc + x + y + tail.length + split({ a: i, c: 1 });
  [p, q] = [q, p];
}
acc + p
