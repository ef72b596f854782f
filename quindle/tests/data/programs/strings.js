// String building, escapes, template literals, length and indexing.
let s = '';
for (let i = 0; i < 5; i++) {
  s = s + i + ',';
}
const name = 'world';
const t = `hello ${name}, ${1 + 2} items`;
const escaped = 'tab\there "q" \'s\' \\ \u0041\x42';
const multi = `a
b`;
[s, t, escaped, s.length, t[0], t[t.length - 1], multi.length, 'é' + 'ü', 'x' + null + undefined + true + 5]
