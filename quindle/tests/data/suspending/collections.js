const m = new Map();
const s = new Set();
const objs = [];
const g = /(?<a>x)(?<b>y)/.exec('xy').groups;
for (let i = 0; i < 3; i++) {
  m.set('k' + i, lookup(i));
  s.add(i);
  objs.push({ x: i, y: 2 });
}
m.delete('k1');
[...m.values()].join() + '|' + s.size + '|' + objs.map(o => o.x + o.y).join() + '|' + g.a + g.b
