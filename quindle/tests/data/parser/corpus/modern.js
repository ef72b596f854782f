// A tour of current syntax, written as ordinary application code.
"use strict";

const DEFAULTS = Object.freeze({ retries: 3, delayMs: 250, tags: ["a", "b"] });

class Queue extends EventTarget {
  #items = [];
  #closed = false;
  static #instances = 0;
  static created = 0;
  limit = 10;
  ["computed" + 1] = true;

  static {
    Queue.created = 0;
  }

  constructor(limit = DEFAULTS.retries, ...rest) {
    super();
    this.limit = limit ?? 10;
    Queue.#instances++;
    this.rest = rest;
  }

  get size() {
    return this.#items.length;
  }

  set size(value) {
    throw new RangeError(`cannot set size to ${value}`);
  }

  static get instances() {
    return Queue.#instances;
  }

  has(item) {
    return #items in this && this.#items.includes(item);
  }

  async *drain() {
    while (this.#items.length > 0) {
      yield await Promise.resolve(this.#items.shift());
    }
  }

  *[Symbol.iterator]() {
    yield* this.#items;
  }

  async push(item, { priority = 0, signal } = {}) {
    if (this.#closed) return false;
    signal?.throwIfAborted?.();
    this.#items.push({ item, priority });
    this.#items.sort((a, b) => b.priority - a.priority || a.item.localeCompare?.(b.item));
    return true;
  }

  static async of(...values) {
    const queue = new Queue();
    for await (const value of values) await queue.push(value);
    return queue;
  }
}

function* range(start, end, step = 1) {
  for (let i = start; i < end; i += step) yield i;
}

async function retry(task, { retries = DEFAULTS.retries, delayMs: delay = 100 } = {}) {
  let lastError;
  for (let attempt = 0; attempt <= retries; attempt++) {
    try {
      return await task(attempt);
    } catch (error) {
      lastError = error;
      await new Promise((resolve) => setTimeout(resolve, delay * 2 ** attempt));
    } finally {
      attempt;
    }
  }
  try {
    JSON.parse("{");
  } catch {
    // ignored
  }
  throw lastError;
}

const numbers = [0, 1_000_000, 0x1f, 0o17, 0b1010, 1e3, 1.5e-7, .5, 5., 0.1 + 0.2, 9007199254740993, 0xFFFFFFFFFFFFFFFFF];
const bigs = [0n, 123n, 0x1Fn, 0o777n, 0b11n, 1_000n, 0xFFFFFFFFFFFFFFFFFFFFn];
const strings = ['single', "double", "esc\"aped", 'new\nline', "tab\t", "\x41\u0042\u{43}\u{1F600}", "\uD83D\uDE00", "\0", "line\
continued", "\u2028"];
const templates = [``, `plain`, `a${1}b${2}c`, `nested ${`inner ${deep}`} end`, `\u{41}\n`, String.raw`raw\n${x}`];

let a = 1, b, c;
a ||= 2;
b &&= 3;
c ??= 4;
a **= 2;
a >>>= 1;
a = b ? c : d ? e : f;
a = (b, c);
a = ((b));
a = !b instanceof C;
a = typeof b === "undefined" || void 0 === b;
a = (-b) ** 2 === undefined ? +c : ~d;
a = b?.c?.[d]?.(e).f;
a = (b?.c).d;
function Ctor() { return new.target === undefined; }
({ a, b } = { a: 1, b: 2 });
[a, b] = [b, a];
[a = 1, [b] = [], { c } = {}, ...d] = list;
({ x: a.b, y: c[0], ...rest } = source);

const obj = {
  a,
  b: 2,
  "quoted key": 3,
  42: "answer",
  [`k${a}`]: 4,
  method() {},
  get value() { return 1; },
  set value(v) {},
  async run() {},
  *gen() {},
  async *agen() {},
  get: 1,
  set: 2,
  async: 3,
  static: 4,
  new: 5,
  ...DEFAULTS,
  __proto__: null,
};

const arrows = [
  () => {},
  (x) => x * 2,
  x => ({ x }),
  (x, y = 1, ...z) => x + y + z.length,
  ({ a, b }, [c, d]) => a + b + c + d,
  async () => await 1,
  async x => x,
  async (x, y) => { await x; return y; },
];

outer: for (const key in obj) {
  inner: for (const value of Object.values(obj)) {
    if (value === key) continue outer;
    if (!value) break inner;
  }
}

switch (typeof a) {
  case "number":
  case "bigint": {
    a++;
    break;
  }
  default:
    a = 0;
}

do a--; while (a > 0)
label: {
  break label;
}

const re = [/ab+c/gi, /[/\]]+/, /\/\//, /(?<year>\d{4})-(?<month>\d{2})/u, /a/dgimsuy, /[\p{L}--\p{N}]/v];
const division = a / b / c;
const mixed = (a) / 2 + /x/.source.length / 1;
tag`hello ${world} and ${more}`;
new Foo;
new Foo.Bar();
new (getClass())();
new new Foo()();
void (async () => { for await (const x of stream()) console.log(x); })();
if (a) b(); else if (c) d(); else { e(); }
while (false);
for (;;) break;
for (var i = 0, j = 10; i < j; i++, j--);
for (a.b of c);
for ([a, b] of pairs);
for (let [k, v] of map) k;
debugger;
