let r1;
let r2;
new Promise((r) => { r1 = r; });
new Promise((r) => { r2 = r; });
r1.tag = 'one';
r2.tag = 'two';
const got = lookup(1);
[r1.tag, r2.tag, Object.keys(r1).join(), got].join()
