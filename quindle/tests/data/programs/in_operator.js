// The in operator over own properties of objects and over array indexes and holes.
const o = { a: 1, u: undefined, 3: 'three' };
const arr = [5, , 7];
['a' in o, 'b' in o, 'u' in o, 3 in o, '3' in o, 0 in arr, 1 in arr, 2 in arr, 3 in arr,
 'length' in arr]
