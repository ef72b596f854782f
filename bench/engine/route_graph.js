// Map and Set algebra and a breadth-first search: a grid graph with walls kept in a Set of
// keys, adjacency in a Map, distances by BFS, and set unions and intersections.
function buildGraph(w, h, seed) {
  const walls = new Set();
  for (let i = 0; i < w * h; i++) if ((i * 7 + seed) % 5 === 0) walls.add(i);
  walls.delete(0);
  const adjacency = new Map();
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const id = y * w + x;
      if (walls.has(id)) continue;
      const next = [];
      if (x + 1 < w && !walls.has(id + 1)) next.push(id + 1);
      if (x > 0 && !walls.has(id - 1)) next.push(id - 1);
      if (y + 1 < h && !walls.has(id + w)) next.push(id + w);
      if (y > 0 && !walls.has(id - w)) next.push(id - w);
      adjacency.set(id, next);
    }
  }
  return adjacency;
}
function bfs(adjacency, start) {
  const dist = new Map([[start, 0]]);
  const queue = [start];
  for (let head = 0; head < queue.length; head++) {
    const node = queue[head];
    const d = dist.get(node);
    for (const n of adjacency.get(node)) {
      if (!dist.has(n)) {
        dist.set(n, d + 1);
        queue.push(n);
      }
    }
  }
  return dist;
}
let total = 0;
for (let round = 0; round < 144; round++) {
  const g = buildGraph(60, 60, round);
  const dist = bfs(g, 0);
  const near = new Set();
  const far = new Set();
  for (const [node, d] of dist) (d < 40 ? near : far).add(node % 500);
  let both = 0;
  for (const v of near) if (far.has(v)) both++;
  const union = new Set([...near, ...far]);
  total += dist.size + both + union.size;
}
total
