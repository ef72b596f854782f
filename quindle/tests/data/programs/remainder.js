// The remainder operator over whole numbers, halves and finer fractions, signs, negative zero,
// the edges of the safe integer range, infinities, NaN and zero divisors.
const operands = [0, -0, 1, -1, 2, 3, -3, 7, -7, 10, 0.5, -0.5, 1.5, 2.25, -2.75, 0.75, 0.1,
  1 / 3, 2 ** 52, 2 ** 53 - 1, -(2 ** 53 - 1), 2 ** 53, 2 ** 53 + 2, 2 ** 54, 2 ** 40 + 0.5,
  1e300, Infinity, -Infinity, NaN];
// Negative zero is written out (String(-0) is "0"); results far below 1 are only marked, since
// the engine writes them without an exponent.
function text(r) {
  if (r === 0) return 1 / r < 0 ? '-0' : '0';
  return Math.abs(r) < 1e-6 ? 'tiny' : String(r);
}
let out = '';
for (const a of operands) {
  for (const b of operands) out = out + text(a % b) + ' ';
  out = out + '\n';
}
let loop = 0;
for (let i = -20; i < 20; i++) {
  const t = i * 3 + (i - 1) / 2;
  loop = loop + (t % 7) * 3 + (t % -4) + (t % 0.25);
}
out + loop
