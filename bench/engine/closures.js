// Closures: a fresh closure per iteration over a captured counter, and calls through it.
function makeAdder(base) {
  let calls = 0;
  return (x) => {
    calls = calls + 1;
    return base + x + calls;
  };
}
let total = 0;
for (let i = 0; i < 4500000; i++) {
  const add = makeAdder(i);
  total = total + add(1) + add(2) - add(3);
}
total
