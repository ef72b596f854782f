let a = lookup(1);
let b = lookup(a + 1);
a + b * 10
