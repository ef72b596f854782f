// Completions that leave a running finally block, and tries nested inside one.
let n = 0;
for (let i = 0; i < 3; i++) { try { n++ } finally { continue } }
let x = 1;
while (x) { try { x = 2 } finally { break } }
do { try { throw 1 } catch (e) { n++ } finally { if (n) break } } while (true);
function f() { try { return 1 } finally { return 2 } }
function g() { try { n++ } finally { try { n++ } finally { n++ } } return n }
function h() { for (;;) { try { return 1 } finally { try {} catch (e) {} } } }
function k() { try { throw 1 } finally { throw 2 } }
[n, x, f(), g(), h()]
