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
// Nested declarations call later siblings, and a sibling hides a top-level function of its name.
function label() {
  return 'top';
}
function parity(n) {
  function isEven(k) {
    return k === 0 ? 'even' : isOdd(k - 1);
  }
  function isOdd(k) {
    return k === 0 ? 'odd' : isEven(k - 1);
  }
  function first() {
    return label();
  }
  function label() {
    return 'nested';
  }
  return isEven(n) + '/' + first();
}
const inBlock = (v) => {
  {
    function outerStep() {
      return innerStep() + 1;
    }
    function innerStep() {
      return v * 10;
    }
    return outerStep();
  }
};
[early, defaults(1), defaults(1, 5), defaults(1, undefined, 0), rest(1), rest(1, 2, 3),
 arrow(6, 7), block(3), fact(10), fib(20), noReturn(), immediate, parity(7), parity(4), label(),
 inBlock(4)]
