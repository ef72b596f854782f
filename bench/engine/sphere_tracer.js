// A ray tracer over object-literal vectors: spheres lit by one light, with Math.sqrt,
// Math.max, Math.min and Math.floor on every pixel.
const vec = (x, y, z) => ({ x, y, z });
const sub = (a, b) => vec(a.x - b.x, a.y - b.y, a.z - b.z);
const dot = (a, b) => a.x * b.x + a.y * b.y + a.z * b.z;
const scale = (a, k) => vec(a.x * k, a.y * k, a.z * k);
const norm = (a) => scale(a, 1 / Math.sqrt(dot(a, a)));
const spheres = [
  { center: vec(0, -1, 3), radius: 1, shade: 0.9 },
  { center: vec(2, 0, 4), radius: 1, shade: 0.6 },
  { center: vec(-2, 0, 4), radius: 1, shade: 0.3 },
  { center: vec(0, -5001, 0), radius: 5000, shade: 0.5 },
];
const light = norm(vec(1, 4, -2));
function hit(origin, dir) {
  let best = Infinity;
  let found = null;
  for (let i = 0; i < spheres.length; i++) {
    const s = spheres[i];
    const oc = sub(origin, s.center);
    const b = dot(oc, dir);
    const c = dot(oc, oc) - s.radius * s.radius;
    const disc = b * b - c;
    if (disc < 0) continue;
    const t = -b - Math.sqrt(disc);
    if (t > 0.001 && t < best) {
      best = t;
      found = s;
    }
  }
  return found === null ? null : { t: best, sphere: found };
}
function trace(px, py, size) {
  const dir = norm(vec((px - size / 2) / size, (size / 2 - py) / size, 1));
  const h = hit(vec(0, 0, 0), dir);
  if (h === null) return 0;
  const point = scale(dir, h.t);
  const n = norm(sub(point, h.sphere.center));
  const lit = Math.max(0, dot(n, light));
  return Math.min(255, Math.floor(255 * h.sphere.shade * (0.2 + 0.8 * lit)));
}
let image = 0;
const size = 280;
for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) image = (image + trace(x, y, size) * (x + 1)) % 1000000007;
image
