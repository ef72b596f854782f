// String methods in loops: split, indexOf, slice, replace with a RegExp, and exec and test over
// a log text. Patterns come from the engine's compile cache after their first use.
const line = 'id=1234; user=alice; action=login; path=/home/alice/docs; status=ok';
let text = '';
for (let i = 0; i < 200; i++) text += line + ' #' + i + '\n';
let acc = 0;
for (let round = 0; round < 30; round++) {
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    const at = l.indexOf('user=');
    if (at >= 0) acc += l.slice(at + 5, l.indexOf(';', at)).length;
    acc += l.replace(/[aeiou]/g, '').length;
    if (/status=ok/.test(l)) acc += 1;
    const re = /(\w+)=(\w+)/g;
    let m;
    while ((m = re.exec(l)) !== null) acc += m[2].length;
  }
  acc += text.split(/\n/).length + text.replaceAll('alice', 'bob').length;
}
acc
