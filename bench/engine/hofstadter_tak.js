// Recursion: a tree of mutually recursive calls (Hofstadter sequences and a binary-tree
// count), no memo, so every call is a real frame.
function female(n) {
  return n === 0 ? 1 : n - male(female(n - 1));
}
function male(n) {
  return n === 0 ? 0 : n - female(male(n - 1));
}
function tak(x, y, z) {
  if (y >= x) return z;
  return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y));
}
function countTree(depth) {
  if (depth === 0) return 1;
  return 1 + countTree(depth - 1) + countTree(depth - 1);
}
let acc = 0;
for (let round = 0; round < 3; round++) {
  for (let n = 0; n < 60; n++) acc += female(n) + male(n);
  acc += tak(16 + (round % 2), 8, 2);
  acc += countTree(14);
}
acc
