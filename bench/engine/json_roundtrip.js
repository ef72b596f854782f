// JSON.parse and JSON.stringify of a document of about 3 MB: records with numbers, strings that
// need escapes and nested arrays, keys in ascending order so both engines keep the same order.
const records = [];
for (let i = 0; i < 20000; i++) {
  records.push({ a: i, b: 'name "' + i + '"\n', c: [i / 3, true, null, 'x'], d: { e: i * 2, f: 'tail' } });
}
const text = JSON.stringify(records);
let total = 0;
for (let round = 0; round < 5; round++) {
  const back = JSON.parse(text);
  total = total + back.length + JSON.stringify(back).length;
}
text.length + ' ' + total
