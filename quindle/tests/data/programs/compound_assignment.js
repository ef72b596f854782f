// Compound and logical assignments and updates on names, members and elements.
let a = 10;
a += 5;
a -= 3;
a *= 2;
a /= 4;
a %= 4;
a **= 3;
const o = { n: 1, s: 'x', z: 0, u: null };
o.n += 10;
o.s += 'y';
o.z ||= 'z set';
o.n &&= o.n + 1;
o.u ??= 'u set';
o.k ??= 'k set';
const arr = [1, 2, 3];
arr[1] *= 10;
let i = 0;
const post = i++;
const pre = ++i;
const dec = i--;
o.n++;
++o.n;
arr[0]--;
const elementPost = arr[2]++;
let lazy = 'kept';
lazy ||= 'not evaluated';
[a, o.n, o.s, o.z, o.u, o.k, '' + arr, post, pre, dec, i, elementPost, lazy]
