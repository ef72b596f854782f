// Arithmetic loops: a prime sieve over a plain array, Collatz stopping times, and an integer
// generator mixed with divisions.
function sieve(limit) {
  const marks = [];
  for (let i = 0; i <= limit; i++) marks.push(false);
  let count = 0;
  for (let i = 2; i <= limit; i++) {
    if (!marks[i]) {
      count++;
      for (let j = i * i; j <= limit; j += i) marks[j] = true;
    }
  }
  return count;
}
function collatzLongest(limit) {
  let best = 0;
  let bestStart = 0;
  for (let start = 1; start < limit; start++) {
    let n = start;
    let steps = 0;
    while (n !== 1) {
      n = n % 2 === 0 ? n / 2 : 3 * n + 1;
      steps++;
    }
    if (steps > best) {
      best = steps;
      bestStart = start;
    }
  }
  return bestStart * 1000 + best;
}
function mix(seed, rounds) {
  let h = seed;
  for (let i = 0; i < rounds; i++) {
    h = (h * 48271 + i) % 2147483647;
    if (h % 3 === 0) h = Math.floor(h / 3) + 17;
  }
  return h;
}
sieve(400000) + collatzLongest(85000) + mix(12345, 2100000)
