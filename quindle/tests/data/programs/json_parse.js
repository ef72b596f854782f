// JSON.parse: values, escapes, numbers and nesting of texts whose keys are already in ascending
// order, and which texts are refused.
const out = [];
const texts = [
  '1', ' \t\r\n 1 \n', '-0.5', '1e3', '1E-3', '12345678901234567890', '"a\\"b\\\\c\\/d\\b\\f\\n\\r\\t"',
  '"\\u0041\\u00e9\\ud83d\\ude00"', 'true', 'false', 'null', '[]', '{}', '[1,[2,[3,[]]],{"a":null}]',
  '{"a":1,"b":[true,false],"c":{"d":"e"}}', '"caf\u00e9 \u20ac"', '[1e-400, 1.5, -0.0]',
];
for (const t of texts) {
  const v = JSON.parse(t);
  out.push(typeof v + ' ' + JSON.stringify(v));
}
const bad = [
  '', 'undefined', '1 x', '[1,]', '{"a":1,}', '{a:1}', "'a'", '01', '+1', '1.', '.5', 'NaN',
  'Infinity', '"\\x"', '"a\tb"', '[1 2]', 'tru', 'nul', '{"a" 1}', '[', '{"a":',
  '"abc',
];
for (const t of bad) {
  let threw = false;
  try {
    JSON.parse(t);
  } catch (e) {
    threw = e.name === 'SyntaxError' || e.name === 'Error';
  }
  out.push(JSON.stringify(t) + ' ' + threw);
}
let deep = '';
for (let i = 0; i < 100; i++) deep = deep + '[';
deep = deep + '7';
for (let i = 0; i < 100; i++) deep = deep + ']';
let v = JSON.parse(deep);
let depth = 0;
while (Array.isArray(v)) {
  v = v[0];
  depth++;
}
out.push(depth + ' ' + v);
out.push(Object.keys(JSON.parse('{"2":1,"10":2,"x":3}')).join());
out.push(JSON.parse('{"a":1,"a":2}').a);
out.push(1 / JSON.parse('-0') < 0);
out.join('\n');
