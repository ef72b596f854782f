// Automatic semicolon insertion and the regex/division boundary.
let a = 1
let b = a
++b
a
--b
const c = () => {}
const d = function () { return }
function e() {
  return
  42
}
let f = a
/2/1
let g = a
(b)
let h = `x`
;[1, 2].forEach(x => x)
;(function () {})()
var i = a ? /re/ : /er/g
var j = { } / 1
x = y / z / w
x = y
/re/g.test(z)
throw new Error(
  "multi-line"
)
var k = a++ + ++b - -c + +d
var l = a - -1
var m = a < !--b
if (a) /x/.test(b)
x = a => a
/ 2
var n = typeof /x/
var o = [/x/, /y/]
var p = (/x/)
var q = a in b
for (var r in s) {}
for (;;) { break }
do {} while (0) x = 1
