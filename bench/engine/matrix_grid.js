// Nested arrays: matrix products over arrays of rows, a game-of-life grid stepped in place, and
// a transpose.
function matrix(n, seed) {
  const rows = [];
  for (let i = 0; i < n; i++) {
    const row = [];
    for (let j = 0; j < n; j++) row.push(((i * 31 + j * 17 + seed) % 13) - 6);
    rows.push(row);
  }
  return rows;
}
function multiply(a, b) {
  const n = a.length;
  const out = [];
  for (let i = 0; i < n; i++) {
    const row = [];
    const ai = a[i];
    for (let j = 0; j < n; j++) {
      let s = 0;
      for (let k = 0; k < n; k++) s += ai[k] * b[k][j];
      row.push(s);
    }
    out.push(row);
  }
  return out;
}
function life(grid, steps) {
  const h = grid.length;
  const w = grid[0].length;
  for (let s = 0; s < steps; s++) {
    const next = [];
    for (let y = 0; y < h; y++) {
      const row = [];
      for (let x = 0; x < w; x++) {
        let alive = 0;
        for (let dy = -1; dy <= 1; dy++) {
          for (let dx = -1; dx <= 1; dx++) {
            if (dx === 0 && dy === 0) continue;
            const r = grid[(y + dy + h) % h];
            alive += r[(x + dx + w) % w];
          }
        }
        const self = grid[y][x];
        row.push(alive === 3 || (self === 1 && alive === 2) ? 1 : 0);
      }
      next.push(row);
    }
    grid = next;
  }
  let total = 0;
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) total += grid[y][x];
  return total;
}
let result = 0;
for (let round = 0; round < 8; round++) {
  const m = multiply(matrix(48, 3 + round), matrix(48, 5));
  let trace = 0;
  for (let i = 0; i < m.length; i++) trace += m[i][i];
  const seedGrid = [];
  for (let y = 0; y < 40; y++) {
    const row = [];
    for (let x = 0; x < 40; x++) row.push((x * 7 + y * 11) % 5 === 0 ? 1 : 0);
    seedGrid.push(row);
  }
  result += trace + life(seedGrid, 40);
}
result
