// Array builtins where the engine follows standard JavaScript: construction, mutators, readers,
// searches, callbacks, folds, flattening, sorting, Array.from and the iterators.
const out = [];
const show = (label, value) => {
  out.push(label + '=' + (Array.isArray(value) ? '[' + value.join('|') + ']' : String(value)));
};

show('ctor3', Array(3).length);
show('ctorArgs', Array(1, 2));
show('ctorString', Array('3'));
show('of', Array.of(7));
const pushed = [];
show('push', pushed.push(1, 2));
show('pushNone', pushed.push());
show('pop', [1, 2, 3].pop());
show('popEmpty', [].pop());
const sp = [1, 2, 3, 4];
show('splice1', sp.splice(1));
show('spliceLeft', sp);
const sp2 = [1, 2, 3, 4];
show('spliceNeg', sp2.splice(-2, 1));
show('spliceLeft2', sp2);
const sp3 = [1, 2, 3, 4];
show('spliceInsert', sp3.splice(1, 0, 9));
show('spliceLeft3', sp3);
show('spliceNaN', [1, 2, 3].splice(1, NaN));
show('fill', [1, 2, 3].fill(0, 1));
show('fillNeg', [1, 2, 3].fill(0, -1));
show('fillBackwards', [1, 2, 3].fill(0, 2, 1));
show('reverse', [1, 2, 3].reverse());
show('at', [1, 2, 3].at(-1));
show('atFraction', [1, 2, 3].at(1.7));
show('atString', [1, 2, 3].at('1'));
show('atOut', [1, 2, 3].at(-4));
show('slice', [1, 2, 3, 4].slice(1, -1));
show('sliceNeg', [1, 2, 3, 4].slice(-2));
show('concat', [1].concat(2, [3, [4]], 'ab'));
show('join', [1, null, undefined, 'a'].join());
show('joinDash', [1, 2].join('-'));
show('joinNested', [[1, 2], 3].join(';'));
show('includesNaN', [NaN].includes(NaN));
show('indexOfNaN', [NaN].indexOf(NaN));
show('includesZero', [0].includes(-0));
show('indexOf', [1, 2, 1].indexOf(1, 1));
show('indexOfNeg', [1, 2, 1].indexOf(1, -1));
show('lastIndexOf', [1, 2, 1].lastIndexOf(1));
show('lastIndexOfFrom', [1, 2, 1].lastIndexOf(1, -2));
show('lastIndexOfUndef', [1, 2, 1].lastIndexOf(1, undefined));
show('holeIncludes', [, 1].includes(undefined));
// Number needles equal numbers alone, by value, from the start index on.
const mixed = ['1', true, , 1, 0, NaN, -0, 2.5, 1];
show('numberSearches', [
  mixed.indexOf(1), mixed.indexOf(1, 4), mixed.lastIndexOf(1), mixed.lastIndexOf(1, 7),
  mixed.indexOf(-0), mixed.lastIndexOf(0), mixed.indexOf(NaN), mixed.lastIndexOf(NaN),
  mixed.includes(NaN), mixed.includes(0), mixed.includes(2.5, 8), mixed.indexOf(3),
  ['2'].includes(2), [{}, 3].includes(3), [true].indexOf(1),
].join());
// String needles equal strings of the same text alone, from the start index on.
const texts = ['x', 'a text long enough to own its bytes', , 'k1', 1, 'h\u00e9llo', '', 'k1', null, 'x'];
show('stringSearches', [
  texts.indexOf('x'), texts.indexOf('x', 1), texts.lastIndexOf('x'), texts.indexOf('k' + 1, 4),
  texts.indexOf('h\u00e9ll' + 'o'), texts.indexOf(''), texts.indexOf('a text long enough to own its byteS'),
  texts.includes('1'), texts.includes('k1', -3), texts.includes(''), texts.indexOf('undefined'),
  ['1'].indexOf(1), [, 'a'].includes('undefined'), texts.includes('x', 10),
].join());
show('joinNumbers', [0, -0, 7, -12, 9999, 10000, -2147483648, 2 ** 53, 2.5, -0.25, 1e21].join());
show('holeIndexOf', [, 1].indexOf(undefined));

let visits = '';
[1, , 3].forEach((x, i) => { visits += i; });
show('forEachHoles', visits);
const self = [5];
let sameArray = false;
self.forEach((x, i, arr) => { sameArray = arr === self; });
show('forEachArray', sameArray);
show('map', [1, 2, 3].map((x) => x * 2));
show('mapHoleLength', [1, , 3].map((x) => x).length);
show('mapThis', [1].map(function () { return this.k; }, { k: 'this' }));
const holder = { k: 'outer', run() { return [1, 2].map(() => this.k); } };
show('mapArrowThis', holder.run());
show('mapFewerParams', [4, 5].map(() => 1));
show('mapMoreParams', [4].map((x, i, arr, extra) => [x, i, arr.length, extra].join(':')));
show('mapManyParams', [4].map((a, b, c, d, e, f, g, h, i) => [a, b, i].join(':')));
show('mapDefaultParam', [4, 5].map((x, i = 9, arr, d = 7) => x + i + d));
show('mapPatternParam', [{ a: 1 }, { a: 2 }].map(({ a }) => a * 3));
show('mapFunctionArgs', [() => 1, () => 2].map((f) => f() + 1));
show('mapCaptures', [1, 2].map((x) => () => x).map((g) => g()));
show('mapParamWrite', [1, 2].map((x) => { x += 10; return x; }));
show('sortExtraParam', [2, 3, 1].sort((a, b, c) => (c === undefined ? a - b : 99)));
show('filter', [1, 2, 3, 4].filter((x) => x % 2 === 0));
show('some', [1, 2, 3].some((x) => x > 2));
show('someEmpty', [].some(() => true));
show('every', [1, 2, 3].every((x) => x > 0));
show('everyEmpty', [].every(() => false));
let pushes = 0;
const grow = [1, 2];
grow.forEach(() => { grow.push(0); pushes++; });
show('noVisitAppended', pushes);
show('find', [1, 2, 3].find((x) => x > 1));
show('findIndex', [1, 2, 3].findIndex((x) => x > 5));
show('findLast', [1, 2, 3].findLast((x) => x < 3));
show('findLastIndex', [1, 2, 3].findLastIndex((x) => x < 3));
show('findHole', [, 5].findIndex((x) => x === undefined));
show('reduce', [1, 2, 3].reduce((a, b) => a + b));
show('reduceInit', [1, 2, 3].reduce((a, b) => a + b, 10));
show('reduceRight', ['x', 'y', 'z'].reduceRight((a, b) => a + b));
show('reduceUndefInit', [].reduce((a, b) => a + b, undefined));
show('flat', [1, [2, [3, [4]]]].flat());
show('flatInfinity', [1, [2, [3, [4]]]].flat(Infinity).length);
show('flatZero', [1, [2]].flat(0).length);
show('flatHoles', [1, , [2, , 3]].flat().length);
show('flatMap', [1, 2].flatMap((x) => [x, [x * 10]]).length);
show('flatMapScalar', [1, 2].flatMap((x) => x + 1));
show('sortDefault', [3, 1, 2].sort());
show('sortText', [10, 9, 1].sort());
show('sortNegative', [-1, -2].sort());
show('sortCmp', [5, 1, 4, 2, 3].sort((a, b) => a - b));
show('sortDesc', [1, 2, 3].sort((a, b) => b - a));
const people = [{ k: 1, n: 'a' }, { k: 0, n: 'b' }, { k: 1, n: 'c' }];
show('sortStable', people.sort((x, y) => x.k - y.k).map((p) => p.n));
const sortedSelf = [2, 1];
show('sortReturnsReceiver', sortedSelf.sort() === sortedSelf);
show('sortHoles', [3, , 1].sort().length);
show('sortUnicode', ['\u00e9', 'z', 'a'].sort());
show('fromString', Array.from('h\u00e9llo'));
show('fromHole', Array.from([1, , 3]).includes(undefined));
show('fromMap', Array.from(new Map([[1, 'a']]))[0]);
show('fromSet', Array.from(new Set([3, 1, 3])));
show('fromMapped', Array.from([1, 2], (x, i) => x + i));
show('isArray', Array.isArray([]) + ',' + Array.isArray('a') + ',' + Array.isArray());
let valuesText = '';
for (const v of [10, , 30].values()) valuesText += v + ';';
show('values', valuesText);
let keysText = '';
for (const k of [10, , 30].keys()) keysText += k;
show('keys', keysText);
let entriesText = '';
for (const [i, v] of ['a', 'b'].entries()) entriesText += i + v;
show('entries', entriesText);
const len = [1, 2, 3];
len.length = 1;
show('lengthShrink', len);
len.length = 3;
show('lengthGrow', len.length + ':' + (1 in len));
let caught = '';
try {
  [1].forEach(() => { throw 'thrown'; });
} catch (e) {
  caught = e;
}
show('throwReachesCatch', caught);
try {
  [].reduce((a, b) => a);
} catch (e) {
  caught = e.name;
}
show('reduceEmptyTypeError', caught);
try {
  Array(-1);
} catch (e) {
  caught = e.name + ':' + e.message;
}
show('badLength', caught);
out.join('\n')
