// Relational and strict equality operators over numbers, strings and mixed operands.
const nan = 0 / 0;
[1 < 2, 2 < 1, 2 <= 2, 3 >= 4, 'a' < 'b', 'B' < 'a', 'abc' < 'abd', 'ab' < 'abc', '10' < '9',
 10 < 9, '10' < 9, nan < 1, nan >= 1, nan === nan, 1 === 1.0, 'a' === 'a', 0 === -0,
 null === undefined, 1 !== '1', true === true, [] === [], null === null]
