// Loops with arithmetic: nested counted loops over number operators and a remainder test.
let acc = 0;
for (let i = 0; i < 9000; i++) {
  for (let j = 0; j < 1000; j++) {
    const t = i * j + (i - j) / 2;
    if (t % 7 < 3) {
      acc = acc + t * 0.5;
    } else {
      acc = acc - 1;
    }
  }
}
acc
