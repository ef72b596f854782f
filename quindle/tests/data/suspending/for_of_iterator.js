const arr = [5, 6, 7];
let t = '';
for (const v of arr) {
  t += lookup(v);
}
t
