// Grammar corners: contextual words as names, arrows next to operators, regex after braces.
class Words {
  get() {}
  set() {}
  static() {}
  async() {}
  static static() {}
  static async async() {}
  static get get() {}
  get
  name() { return 1; }
  'string key'() {}
  123() {}
  [Symbol.asyncIterator]() {}
  static async *[`t`]() {}
  accessor = 1;
  #priv() {}
  get #p() { return 1; }
  set #p(v) {}
  static #s = 2;
  x
  y = 3
  constructor() { this.#priv(); }
}
class Empty {}
class Sub extends (a, b) {}
class Sub2 extends class {} {}
class Sub3 extends f()[0] {}
var C = class Named extends Words { constructor() { super(...arguments); super.x; super[y]; } };

function* gen() {
  const a = yield;
  const b = yield a;
  yield yield 1;
  yield* gen();
  yield
  ;
  const c = { [yield]: 1 };
  f(yield, yield a);
  (yield) ? 1 : 2;
}

async function af() {
  await 1;
  (await x) + 1;
  await (async () => {})();
  const { a = await b } = c;
  for await (x of y);
  await new Promise(r => r());
  return await await x;
}

var f1 = a => b => c => a + b + c;
var f2 = (a) => (b) => ({ a, b });
var f3 = async function () {}, f4 = async function* named() {};
var f5 = () => () => {};
var f6 = (a = () => 1, { b } = {}, [c] = [], ...d) => 0;
var f7 = x => x ? y => y : z => z;
var f8 = (x) => {} 
/re/g;
var f9 = a || (() => b);
var f10 = a ? (b) : (c) => d;

{}
/regex-after-block/g.exec(s);
if (a) {} /regex/.test(b);
x = {} / 1;
x = a++ / 2;
x = (a) / 2;
x = [] / 1;
x = this / 2;
x = `a` / 2;
x = /[/]/.source + /\//.source + /a/.source;

try { a(); } catch ({ message, stack: [first] = [] }) { b(); }
try { a(); } catch ([x, y]) {}

label1: label2: for (;;) { continue label1; }
label3: if (a) break label3;
fn: function labelled() {}

for (var i in a, b);
for (let [a, b] in c);
for (const { x } of y);
for (x in y) for (z of w);
for (let i = 0, j = (a in b); i < j; i++);
for (var v = (1 in {}) ? 1 : 2; v < 1; v++);
for (; (a in b); );
for (x of [a, b]);
for (async.x of y);
for ((x) of y);
for ([x.y, z[0]] of w);
for (let in {}) ;
for (let.x in y);

x = a ?? b;
x = (a || b) ?? c;
x = a ?? (b && c);
x = a || b && c | d ^ e & f == g != h === i !== j < k > l <= m >= n << o >> p >>> q + r - s * t / u % v ** w;
x = a ** b ** c;
x = (-a) ** b;
x = typeof typeof a;
x = void delete a.b;
x = !!a;
x = - -a;
x = + +a;
x = a - --b;
x = a-- - b;
x = a+ +b;
x = new a.b.c(d)(e);
x = new (a.b().c)();
x = new a[b]()[c];
x = a?.[b]?.(c)?.d;
x = `${a}${b}` + `${`${c}`}`;
x = { a() {}, get b() { return 1; }, set b(v) {}, [c]: d, ...e, f, 'g': h, 1: i, 1n: j, 0x10: k };
x = { async *a() {}, async b() {}, *c() {} };
x = { get: function () {}, set: () => {}, async: async () => {} };
x = { __proto__: null, "__proto__"() {} };
x = [, , a, , ...b, ];
x = [a, b, , ];
x = (1, 2, 3);
x = 1e21 + 1e-7 + 0.000001 + 123456789012345680000 + 5e-324 + 1.7976931348623157e308;
x = 0.1e+1 + 0E0 + 00 + 0.0 + 1_0.0_1e1_0;
x = "\u{10FFFF}\u{0}\x00\'\"\\\b\f\n\r\t\v";
x = '\
';
x = a
  ? b
  : c;
x = a => a
  , y = 2;
({ a: b.c } = d);
({ a: [b] = [], ...c } = d);
[...a.b] = c;
[(a), (b.c)] = d;
(a) = 1;
(a.b) = 2;
a = b = c = d;
a += b -= c *= d /= e %= f **= g <<= h >>= i >>>= j &= k |= l ^= m &&= n ||= o ??= p;
if (a) b; else c;
if (a) { } else if (b) { } else { }
while (a) b();
do ; while (a)
do { } while (a);
switch (a) { }
switch (a) { default: case 1: }
with (a) b;
x = function () { "use strict"; return this; };
x = function () { "not a directive" + 1; };
x = function () { 'a'; "b"; ("c"); };
