// async/await chains with Promise.all: orders pass through async stages, batches are awaited
// together, and a reducer awaits each step in turn.
async function validate(order) {
  return order.qty > 0 ? order : { ...order, qty: 1 };
}
async function price(order) {
  const v = await validate(order);
  return { ...v, total: v.qty * (v.sku % 13 + 1) };
}
async function ship(order) {
  const p = await price(order);
  return p.total + (p.qty > 5 ? 2 : 0);
}
async function batch(start, n) {
  const pending = [];
  for (let i = 0; i < n; i++) pending.push(ship({ sku: start + i, qty: (start + i) % 9 }));
  const totals = await Promise.all(pending);
  let sum = 0;
  for (const t of totals) sum += t;
  return sum;
}
(async () => {
  let grand = 0;
  for (let round = 0; round < 330; round++) {
    grand += await batch(round * 100, 400);
    let running = 0;
    for (let i = 0; i < 200; i++) running = await Promise.resolve(running + i).then((v) => v % 10007);
    grand += running;
  }
  return grand;
})()
