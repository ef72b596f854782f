#!/usr/bin/env node
// Script-only forms: with, legacy octal, let/yield/await as names, HTML comments.
var let_ = 1;
var yield = 2, await = 3, async = 4, of = 5, get = 6, set = 7, static = 8;
let = 9;
var octal = 017, notOctal = 089, octalEscape = "\101\0", zero = "\08";
with (Math) { var r = max(1, 2); }
<!-- an HTML-like comment
--> another one at the start of a line
function f() { return arguments.length; }
function g(a, a) {}
if (x) function h() {}
var x = await(1) + yield * 2;
async = async + 1;
async(1, 2);
var obj = { await: 1, yield: 2, let: 3 };
delete x;
eval("1");
a: b: c: for (;;) break a;
x = function yield() {};
x = function* gen() { yield; yield 1; yield* gen(); var v = yield, w = yield x; };
x = { "__proto__": 1 };
for (var k = 1 in {}) ;
