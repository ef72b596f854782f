// Async code: awaits in a loop, long then-chains and Promise.all over many promises, driven to
// the end of the root promise.
async function step(i) {
  return i + 1;
}
async function awaitLoop(n) {
  let sum = 0;
  for (let i = 0; i < n; i++) sum += await step(i);
  return sum;
}
function chain(n) {
  let p = Promise.resolve(0);
  for (let i = 0; i < n; i++) p = p.then((v) => v + 1);
  return p;
}
async function fanOut(n) {
  const pending = [];
  for (let i = 0; i < n; i++) pending[i] = step(i);
  const values = await Promise.all(pending);
  let sum = 0;
  for (let i = 0; i < values.length; i++) sum += values[i];
  return sum;
}
(async () => {
  let total = 0;
  for (let round = 0; round < 12; round++) {
    total += await awaitLoop(4000);
    total += await chain(4000);
    total += await fanOut(4000);
  }
  return total;
})()
