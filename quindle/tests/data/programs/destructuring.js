// Array and object patterns: defaults, holes, rest, nesting, parameters and swaps.
const [a, , b = 5, ...rest] = [1, 2, undefined, 4, 5, 6];
const { x, y: renamed, z = 'zd', ...others } = { x: 1, y: 2, p: 3, q: 4 };
const { deep: { inner: [first, second] } } = { deep: { inner: ['i1', 'i2'] } };
function params({ w, h = 2 }, [m, n]) {
  return w * h + m - n;
}
let p = 1;
let q = 2;
[p, q] = [q, p];
let s1;
let s2;
({ s1, s2 = 'default' } = { s1: 'set' });
const [c1, c2 = 'é'] = ['h'];
[a, b, rest.length, '' + rest, x, renamed, z, others.p + others.q, first + second,
 params({ w: 3 }, [10, 4]), p, q, s1, s2, c1 + c2]
