// ?:, &&, ||, ??, optional chaining and truthiness.
const o = { a: { b: 0 }, f: () => 'called' };
const n = null;
const truthy = (v) => (v ? 'T' : 'F');
[1 && 2, 0 && 2, '' || 'fallback', 'x' || 'y', n ?? 'nullish', 0 ?? 'zero', o.a.b ?? 'none',
 o?.a?.b, n?.a, n?.a.b, o.missing?.x, o.f?.(), o.g?.(), truthy(0) + truthy(-0) + truthy('') +
 truthy('0') + truthy(n) + truthy(undefined) + truthy([]) + truthy({}) + truthy(0 / 0) + truthy(1n) + truthy(0n),
 !0, !!'a', true ? 'yes' : 'no', 1 > 2 ? 'a' : 2 > 1 ? 'b' : 'c']
