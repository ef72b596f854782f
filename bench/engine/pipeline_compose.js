// Closures and arrow compositions: small functions composed into pipelines, curried helpers,
// and counters captured by closures that outlive their makers.
const compose = (...fns) => (x) => {
  let v = x;
  for (let i = fns.length - 1; i >= 0; i--) v = fns[i](v);
  return v;
};
const add = (a) => (b) => a + b;
const times = (a) => (b) => a * b;
const clamp = (lo, hi) => (v) => (v < lo ? lo : v > hi ? hi : v);
function counter() {
  let n = 0;
  return { next: () => ++n, peek: () => n };
}
const pipelines = [];
for (let k = 0; k < 8; k++) pipelines.push(compose(clamp(-1000, 1000), add(k), times(k + 1), add(-k)));
const c = counter();
let sum = 0;
for (let i = 0; i < 830000; i++) {
  const p = pipelines[i % pipelines.length];
  sum += p(i % 300);
  if (i % 3 === 0) c.next();
}
sum + c.peek()
