// Non-ASCII names, strings and escapes.
const café = "crème brûlée";
const π = Math.PI, ℮ = 2.718, ǅ = "titlecase";
const 日本語 = "にほんご";
const \u0061bc = 1, \u{62}cd = 2, x\u0079z = 3;
const ab\u200Cc = "zwnj", ab\u200Dc = "zwj";
const emoji = "😀 \u{1F600} \uD83D\uDE00";
const lone = "\uD800 and \uDC00";
const mixed = `täxt ${café} 🚀`;
const ls = "a b";
var ünicode = { ä: 1, "ö": 2, [`ü`]: 3 };
// comment with ünïcödé and 😀
/* block ☃ comment */
const ᚠ = 1; // runic
const 𝑥 = 2; // astral identifier
const a·b = 3; // middle dot continues
label·x: ;
