// Long string building: one string grows by many short appends, each append to the whole text.
let s = '';
for (let i = 0; i < 100000; i++) {
  s = s + 'ab';
  s += i % 10;
}
let commas = 0;
for (let i = 0; i < s.length; i = i + 97) {
  if (s[i] === 'a') commas = commas + 1;
}
s.length + commas
