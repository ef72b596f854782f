// Closures sharing and keeping their environments.
function counter(start) {
  let value = start;
  return {
    inc: () => ++value,
    dec: () => --value,
    get: () => value,
  };
}
const c1 = counter(10);
const c2 = counter(0);
c1.inc();
c1.inc();
c2.dec();
function adder(a) {
  return (b) => (c) => a + b + c;
}
function compose(f, g) {
  return (v) => f(g(v));
}
const twiceThenInc = compose((v) => v + 1, (v) => v * 2);
let shared = 0;
const bump = () => {
  shared += 1;
  return shared;
};
bump();
bump();
[c1.get(), c2.get(), adder(1)(2)(3), twiceThenInc(5), shared]
