// Error objects: names and messages of thrown built-in errors and of script TypeErrors.
function describe(f) {
  try {
    f();
    return 'no error';
  } catch (e) {
    return e.name + ':' + e.message;
  }
}
function nameOf(f) {
  try {
    f();
    return 'no error';
  } catch (e) {
    return e.name;
  }
}
const u = undefined;
[describe(() => {
   throw new Error('plain');
 }),
 describe(() => {
   throw new RangeError('out of range');
 }),
 describe(() => {
   throw new TypeError('bad type');
 }),
 nameOf(() => u.x), nameOf(() => null.y), nameOf(() => missingName),
 nameOf(() => {
   const k = 1;
   k = 2;
 })]
