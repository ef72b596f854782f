// try/finally and try/catch: finally blocks on normal exit and on return, thrown and caught values.
function guarded(i) {
  try {
    if (i % 10 === 0) throw i;
    return i;
  } catch (e) {
    return -e;
  } finally {
    count = count + 1;
  }
}
let count = 0;
let acc = 0;
for (let i = 0; i < 5000000; i++) {
  try {
    acc = acc + guarded(i);
  } finally {
    acc = acc + 1;
  }
}
acc + count
