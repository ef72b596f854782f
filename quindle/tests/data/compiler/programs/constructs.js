function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
const xs = [1, 2, ...[3, 4], , 5];
const o = { a: 1, [`k${xs.length}`]: 2, ...{ b: 3 }, f() { return this.a; } };
let total = 0;
for (const x of xs) { if (x === undefined) continue; total += x; }
for (let i = 0; i < 3; i++) { total -= i; }
for (const k in o) { total += k.length; }
let j = 0;
do { j++; } while (j < 5);
while (true) { if (j-- < 0) break; }
const { a, b: [c = 1, ...rest] = [], ...others } = { a: 1, b: [2, 3] };
let p, q;
[p, q = 2] = [1];
({ a: p, ...q } = o);
o.a ??= 5; o[p] ||= 6; o.z &&= 7;
o.a++; --o[p]; p **= 2;
switch (total) { case 1: total = 0; case 2: { break; } default: total = -1; }
try { throw new Error("x"); } catch ({ message }) { total += message.length; } finally { total++; }
const g = async function (u, { v, w } = {}, ...r) { await u; return v ?? w; }; const arrow = (x) => x * 2;
async function h() { for await (const z of [g(1)]) { return z; } }
const m = new Map(); m.set("k", (m.get("k") ?? 0) + 1);
const s = new Set([1]); s.add(2); s.has(2);
for (;;) { break; }
typeof fib === "function" && fib(10);
