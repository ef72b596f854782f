// Array builtins with callbacks: map, filter, reduce, sort with a comparator, find, some, every,
// flatMap and indexOf over student records.
function students(n, seed) {
  const out = [];
  for (let i = 0; i < n; i++) out.push({ id: i, score: (i * 53 + seed * 7) % 101, group: i % 6 });
  return out;
}
let total = 0;
for (let round = 0; round < 1400; round++) {
  const list = students(300, round);
  const passed = list.filter((s) => s.score >= 50);
  const curved = passed.map((s) => ({ id: s.id, score: Math.min(100, s.score + 5), group: s.group }));
  const ranked = curved.slice().sort((a, b) => b.score - a.score || a.id - b.id);
  const sum = ranked.reduce((acc, s) => acc + s.score, 0);
  const top = ranked.find((s) => s.group === round % 6);
  const anyPerfect = curved.some((s) => s.score === 100);
  const allPositive = curved.every((s) => s.score > 0);
  const pairs = ranked.slice(0, 20).flatMap((s) => [s.id, s.group]);
  total += sum + (top ? top.id : -1) + (anyPerfect ? 1 : 0) + (allPositive ? 2 : 0) + pairs.indexOf(round % 20) + pairs.length;
}
total
