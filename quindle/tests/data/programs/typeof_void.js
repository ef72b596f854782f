// typeof over every kind of value, void and the comma operator.
function f() {}
[typeof 1, typeof 'a', typeof true, typeof undefined, typeof null, typeof {}, typeof [],
 typeof f, typeof (() => 1), typeof 1n, void 0, (1, 2, 3)]
