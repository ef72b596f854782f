// Unusual whitespace and line ends: BOM, CRLF, CR, LS, PS, NBSP, tabs.
var a = 1;
var b	=2;var c = 3; var d = 4 var e = a
++b
var s = "x\
y";
var t = `line1
line2line3`;
/* multi
line */ --> html close after a line end
var u = 5 /* c */ // tail
　var v = 6;
x = a /re/g
