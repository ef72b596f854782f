// Recursive calls: naive Fibonacci, two calls and a comparison per frame.
function fib(n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}
fib(34)
