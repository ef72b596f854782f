// Nested arrays: matrices as arrays of rows, multiplied and summed by index reads and writes.
const n = 64;
function matrix(seed) {
  const rows = [];
  for (let i = 0; i < n; i++) {
    const row = [];
    for (let j = 0; j < n; j++) row[j] = ((i * 31 + j * 17 + seed) % 13) - 6;
    rows[i] = row;
  }
  return rows;
}
function multiply(a, b) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const ai = a[i];
    const row = [];
    for (let j = 0; j < n; j++) {
      let s = 0;
      for (let k = 0; k < n; k++) s = s + ai[k] * b[k][j];
      row[j] = s;
    }
    out[i] = row;
  }
  return out;
}
let a = matrix(1);
const b = matrix(2);
let checksum = 0;
for (let round = 0; round < 30; round++) {
  a = multiply(a, b);
  for (let i = 0; i < n; i++) checksum = (checksum + a[i][(i * 7) % n]) % 1000003;
  for (let i = 0; i < n; i++) {
    for (let j = 0; j < n; j++) a[i][j] = a[i][j] % 97;
  }
}
checksum
