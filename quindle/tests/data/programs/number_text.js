// Numbers as text within the plain decimal range, and texts as numbers.
[0.5, -1.25, 100, 1 / 4, 2 / 3, 1e15, 123.456, 0.001, -0, 9007199254740993, 255 / 10,
 '' + 3.0, '3' * '4', '10' / 4, '5' - 2, '5' + 2, 'abc' * 1, 1.5e3]
