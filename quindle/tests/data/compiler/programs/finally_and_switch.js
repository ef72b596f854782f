let r = [];
for (let i = 0; i < 3; i++) {
  try {
    if (i === 1) continue;
    r.push(i);
  } finally {
    r.push("f" + i);
    for (let k = 0; k < 2; k++) { if (k) break; r.push(k); }
    try { throw 1 } catch (e) { r.push(e) }
  }
}
function f() { try { return 1 } finally { r.push("done") } }
function g() { try { throw 2 } catch (e) { return e } finally { r.length } }
while (r.length < 10) { switch (r.length) { case 3: r.push(0); continue; default: r.push(1); } }
switch (1) { case 1: let a = 1; const b = 2; function h() { return a + b; } r.push(h()); }
r
