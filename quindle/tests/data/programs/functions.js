// Declarations and their hoisting, defaults, rest parameters, arrows and recursion.
const early = hoisted(4);
function hoisted(v) {
  return v * 2;
}
function defaults(a, b = a + 1, c = b * 2) {
  return a + b + c;
}
function rest(first, ...others) {
  return first + ':' + others.length + ':' + others;
}
const arrow = (p, q) => p * q;
const block = (p) => {
  const r = p + 1;
  return r * r;
};
function fact(k) {
  return k <= 1 ? 1 : k * fact(k - 1);
}
function fib(k) {
  return k < 2 ? k : fib(k - 1) + fib(k - 2);
}
function noReturn() {}
const immediate = (function (z) {
  return z + 100;
})(1);
[early, defaults(1), defaults(1, 5), defaults(1, undefined, 0), rest(1), rest(1, 2, 3),
 arrow(6, 7), block(3), fact(10), fib(20), noReturn(), immediate]
