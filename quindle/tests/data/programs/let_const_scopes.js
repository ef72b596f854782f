// Block scoping, shadowing, bindings of a loop body made fresh in every iteration, const.
let x = 1;
{
  let x = 2;
  {
    const x = 3;
  }
  x = x + 10;
}
const fns = [];
for (let i = 0; i < 3; i++) {
  const captured = i;
  fns[fns.length] = () => captured * 10;
}
let out = '';
for (let k = 0; k < fns.length; k++) {
  out = out + fns[k]() + ';';
}
const c = 5;
let caught = 'none';
try {
  c = 6;
} catch (e) {
  caught = e.name;
}
[x, out, c, caught]
