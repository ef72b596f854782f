// switch with fall-through, default in the middle, and strings.
function classify(v) {
  let out = '';
  switch (v) {
    case 1:
      out = out + 'one ';
    case 2:
      out = out + 'two ';
      break;
    default:
      out = out + 'other ';
    case 'x':
      out = out + 'x ';
      break;
    case 3: {
      const inner = 'three';
      out = out + inner;
      break;
    }
  }
  return out;
}
[classify(1), classify(2), classify(3), classify('x'), classify(9), classify('1')]
