// Array literals, holes, length, growing writes and nested arrays.
const a = [1, 2, 3];
a[a.length] = 4;
a[6] = 7;
const holes = [1, , 3];
const nested = [[1, 2], [3, [4, 5]], []];
let sum = 0;
for (let i = 0; i < a.length; i++) {
  if (a[i] !== undefined) sum += a[i];
}
const grid = [];
for (let r = 0; r < 3; r++) {
  grid[r] = [];
  for (let c = 0; c < 3; c++) {
    grid[r][c] = r * 3 + c;
  }
}
[a.length, '' + a, holes.length, '' + holes, nested[1][1][0], nested[2].length, sum,
 grid[2][1], '' + grid, a[100], [null, undefined, 0] + '']
