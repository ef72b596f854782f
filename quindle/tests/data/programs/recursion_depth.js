// Mutual recursion and a deep-ish call chain within the default call depth.
function isEven(n) {
  return n === 0 ? true : isOdd(n - 1);
}
function isOdd(n) {
  return n === 0 ? false : isEven(n - 1);
}
function depth(n) {
  return n === 0 ? 0 : 1 + depth(n - 1);
}
function ackermann(m, n) {
  if (m === 0) return n + 1;
  if (n === 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}
[isEven(100), isOdd(51), depth(200), ackermann(2, 3)]
