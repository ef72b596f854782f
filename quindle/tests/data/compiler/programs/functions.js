function outer(a, b = 2, ...rest) {
  function inner({ x, y: [z] }) { return x + z + a; }
  const arrow = (v) => v + b;
  return inner({ x: 1, y: [rest.length] }) + arrow(this === undefined ? 0 : 1);
}
const counter = { n: 0, bump() { this.n += 1; return this; } };
counter.bump().bump();
let text = `${outer(1)}-${counter.n}`;
const big = 12345678901234567890n;
const re = /a+b/gi;
async function main() {
  const values = await Promise.all([1, 2].map(async (v) => v * 2));
  for (const [i, v] of values.entries()) { text += i + v; }
  return text;
}
main();
