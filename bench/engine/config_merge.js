// Destructuring with spread, optional chaining and nullish coalescing: configuration records
// merged from defaults, overrides read through ?. and ??, arrays split with rest patterns.
const defaults = { retries: 3, timeout: 1000, mode: 'fast', limits: { depth: 4, width: 8 } };
function resolve(override) {
  const merged = { ...defaults, ...override };
  const { retries, timeout = 50, mode, limits } = merged;
  const depth = override?.limits?.depth ?? limits?.depth ?? 1;
  const width = override.limits?.width ?? 2;
  return retries * 3 + (timeout % 97) + depth * width + (mode === 'fast' ? 1 : 2);
}
function split([first, second, ...rest]) {
  return first + (second ?? 0) + rest.length;
}
let total = 0;
for (let i = 0; i < 240000; i++) {
  const override = i % 3 === 0 ? { retries: i % 7 } : i % 3 === 1 ? { mode: 'slow', limits: { depth: i % 5 } } : { timeout: i };
  total += resolve(override);
  total += split([i, i % 4 === 0 ? null : 1, 3, 4]);
  const [a, , b = 9] = [i % 11, 0];
  const { x: px, y: py = 2 } = { x: a };
  total += px + py + b;
}
total
