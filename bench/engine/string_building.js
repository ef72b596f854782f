// String building: concatenation of short pieces and numbers, length and index reads.
let checksum = 0;
for (let round = 0; round < 24000; round++) {
  let s = '';
  for (let i = 0; i < 300; i++) {
    s = s + i + ',';
  }
  checksum = checksum + s.length;
  let digits = 0;
  for (let i = 0; i < s.length; i = i + 7) {
    if (s[i] === ',') digits = digits + 1;
  }
  checksum = checksum + digits;
}
checksum
