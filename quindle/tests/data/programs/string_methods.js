// String methods over ASCII and BMP text, where character and UTF-16 indexes agree. The
// engine's own rules (a negative charAt, a present undefined fill, text-pattern replacements
// without dollar expansion, $01) are in the builtin tests, not here.
let out = '';
const put = (label, value) => { out += label + '=' + value + '\n'; };
const s = 'The quick brown fox, the lazy dog; THE END.';
put('at', s.at(-1) + s.at(4) + s.charAt(100) + '|' + s.charAt(3));
put('slice', s.slice(4, 9) + '|' + s.slice(-4) + '|' + s.substring(9, 4) + '|' + s.slice(3, 1));
put('pad', 'ab'.padStart(7, 'xyz') + '|' + 'ab'.padEnd(5) + '|' + 'ab'.padEnd(3, 'xy'));
put('trim', '[' + ' \t a b \n '.trim() + '][' + '  x '.trimStart() + '][' + '  x '.trimEnd() + ']');
put('concat', 'a'.concat(1, null, undefined, true, [2, 3]));
put('repeat', 'ab'.repeat(3) + '|' + 'ab'.repeat(0) + '|' + 'é'.repeat(2.7));
put('search', [s.indexOf('the'), s.indexOf('the', 30), s.lastIndexOf('e'), s.lastIndexOf('e', 10),
  s.includes('lazy'), s.startsWith('quick', 4), s.endsWith('fox', 19), s.indexOf('')]);
put('case', 'Straße ÀÉÎ'.toUpperCase() + '|' + 'ΑΣ ΟΔΟΣ'.toLowerCase() + '|' + s.toLowerCase());
const m1 = s.match(/(q\w+) (b\w+)/);
put('match', s.match(/the/gi) + '|' + m1[1] + ',' + m1[2] + ',' + m1.length);
put('match index', s.match(/f(o)x/).index + ' ' + s.match('lazy').index + ' ' + s.match(/zz/));
const g = s.match(/(?<first>\w+) (?<second>\w+)/).groups;
put('named', g.first + ';' + g.second);
let all = '';
for (const m of s.matchAll(/(\w)(\w)\b/g)) all += m.index + m[1] + m[2] + ' ';
put('matchAll', all);
put('search', s.search(/fox/) + ' ' + s.search(/cat/) + ' ' + s.search('dog'));
put('replace', s.replace(/(\w+) (\w+)/, '$2 $1') + '|' + s.replace('the', '[the]'));
put('replace fn', s.replace(/o/g, (m, i) => i) + '|' + 'a-b-c'.replace(/-/g, () => '+'));
put('replaceAll', s.replaceAll('e', 'E') + '|' + s.replaceAll(/[aeiou]/g, '') + '|' +
  'x'.replaceAll('', '.'));
put('templates', 'abcd'.replace(/b(c)/, "[$`|$'|$$|$1|$&|x$]"));
put('cleanup', 'Hi,  there!\tok'.replaceAll(/\s+/g, ' ') + '|' +
  'Hi, there!'.replaceAll(/[^\w ]+/g, '') + '|' + 'Hi, there!'.replaceAll(/[^a-z0-9 ]+/g, '_'));
put('split', s.split(' ').length + ' ' + s.split(/[,;] /) + ' ' + s.split('', 5) +
  ' ' + 'a1b2c3'.split(/(\d)/) + ' ' + 'a1b2c3'.split(/\d/, 2) + ' ' + ''.split(',').length);
put('alternation', s.match(/fox|dog|cat/g) + ' ' + s.search(/dog|lazy/g) + ' ' +
  s.match(/\b(the|end)\b/g));
const re = /o(\w)/g;
let m, acc = '';
while ((m = re.exec(s)) !== null) acc += m.index + m[1] + re.lastIndex + ';';
put('exec loop', acc + re.lastIndex);
const sticky = /\w+/y;
sticky.lastIndex = 4;
const a = sticky.exec(s)[0];
put('sticky', a + ' ' + sticky.exec(s) + ' ' + sticky.lastIndex);
put('test', /QUICK/i.test(s) + ' ' + /^the/.test(s) + ' ' + /end\.$/i.test(s) + ' ' +
  /^T/m.test('x\nT'));
out;
