// Number arithmetic, precedence and unary operators.
const a = 7;
const b = 3;
[a + b, a - b, a * b, a / 2, a % b, -a % b, a ** b, 2 ** -1, 2 ** 3 ** 2, (a + b) * 2 - 1,
 -(-a), +'42', +'1e3', +'-.5', 0.1 + 0.2, 1 / 3, -7 / 2, 10 % 2.5, 2 ** 53 + 1, 5 / 0 > 1e300,
 0 / 0, -0, 1 - 0.9, 123456789 * 1000]
