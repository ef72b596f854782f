// try/finally control flow: retries that throw and catch, finally blocks that run on return,
// break and continue, and nested handlers unwinding through calls.
function risky(i) {
  if (i % 7 === 3) throw new Error('bad ' + i);
  if (i % 11 === 5) throw i;
  return i * 2;
}
let cleanups = 0;
function attempt(i) {
  try {
    return risky(i);
  } catch (e) {
    return typeof e === 'number' ? -e : -1;
  } finally {
    cleanups++;
  }
}
function scan(limit) {
  let found = 0;
  for (let i = 0; i < limit; i++) {
    try {
      if (i % 5 === 0) continue;
      if (i > limit - 3) break;
      found += attempt(i);
    } finally {
      cleanups++;
    }
  }
  return found;
}
let total = 0;
for (let round = 0; round < 240; round++) total += scan(3000 + round);
total + cleanups
