// Peer of BM_AllocateAndCollect: the same object batches in the host engine,
// then a full collection. Prints milliseconds per operation.
const batches = 20, batch = 1000, rounds = Number(process.argv[2] ?? 20);
function once() {
  let keep = null;
  for (let b = 0; b < batches; b++) {
    const list = [];
    for (let i = 0; i < batch; i++) list.push({ a: i, b: 'x' });
    keep = list;
  }
  globalThis.gc();
  return keep.length;
}
once();
const start = process.hrtime.bigint();
for (let r = 0; r < rounds; r++) once();
const ms = Number(process.hrtime.bigint() - start) / 1e6 / rounds;
console.log(ms.toFixed(3));
