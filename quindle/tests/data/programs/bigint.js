// BigInt arithmetic, comparison and text.
const big = 2n ** 100n;
[big, big + 1n, big * big, -big / 3n, big % 7n, 10n - 20n, 7n / 2n, -7n / 2n, -7n % 2n,
 1n < 2n, 5n === 5n, typeof big, '' + 123n, 0n === -0n, 2n ** 64n - 1n]
