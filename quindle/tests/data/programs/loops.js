// for, while and do-while loops with break and continue.
let total = 0;
for (let i = 0; i < 100; i++) {
  if (i % 3 === 0) continue;
  if (i > 50) break;
  total += i;
}
let n = 0;
let steps = 0;
while (n < 1000) {
  n = n * 2 + 1;
  steps++;
}
let d = 10;
do {
  d -= 3;
} while (d > 0);
let once = 0;
do {
  once++;
} while (false);
let nested = 0;
for (let a = 0; a < 5; a++) {
  for (let b = 0; b < 5; b++) {
    if (b > a) break;
    nested += a * b;
  }
}
[total, n, steps, d, once, nested]
