// Object property reads and writes: literals of one shape, field updates in a loop.
let sum = 0;
const points = [];
for (let i = 0; i < 100; i++) {
  points[points.length] = { x: i, y: i * 2, z: 0 };
}
for (let round = 0; round < 150000; round++) {
  for (let k = 0; k < 100; k++) {
    const p = points[k];
    p.z = p.x + p.y;
    sum = sum + p.z - p.x;
  }
}
sum
