// Array element access: a sieve of Eratosthenes and a prefix-sum pass, index reads and writes.
const size = 200000;
let found = 0;
for (let round = 0; round < 5; round++) {
  const composite = [];
  for (let i = 0; i < size; i++) composite[i] = false;
  for (let i = 2; i * i < size; i++) {
    if (!composite[i]) {
      for (let j = i * i; j < size; j = j + i) composite[j] = true;
    }
  }
  const prefix = [0];
  for (let i = 1; i < size; i++) {
    prefix[i] = prefix[i - 1] + (composite[i] ? 0 : 1);
  }
  found = found + prefix[size - 1];
}
found
