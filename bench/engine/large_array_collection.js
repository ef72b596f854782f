// Large arrays under collection: a long-lived array of numbers grows while short-lived objects
// keep the collector running, so every collection meets the large array again.
const big = [];
for (let i = 0; i < 300000; i++) big.push(i);
let checksum = 0;
for (let round = 0; round < 60000; round++) {
  const point = { x: round, y: round * 2 };
  const pair = [point.x, point.y];
  checksum = (checksum + pair[0] + pair[1] + big[round]) % 1000000007;
}
checksum + big.length
