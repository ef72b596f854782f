// Object builtins, object spread, Math, the error constructors and the primitive conversions
// where the engine follows standard JavaScript.
const out = [];
const show = (label, value) => {
  out.push(label + '=' + (Array.isArray(value) ? '[' + value.join('|') + ']' : String(value)));
};
const o = { b: 1, a: 2, 2: 'two', 1: 'one' };
show('keys', Object.keys(o));
show('values', Object.values(o));
show('entries', Object.entries({ x: 1, y: 2 }).map((p) => p[0] + p[1]));
show('keysArray', Object.keys([1, , 3]));
show('keysString', Object.keys(new String('ab')));
const target = { a: 1 };
const assigned = Object.assign(target, { b: 2 }, null, undefined, { a: 3 });
show('assign', (assigned === target) + ':' + target.a + target.b);
show('hasOwn', Object.hasOwn({ k: 1 }, 'k') + ',' + Object.hasOwn({}, 'toString'));
show('hasOwnArray', Object.hasOwn([1], 'length') + ',' + Object.hasOwn([1, , 3], 1));
show('hasOwnString', Object.hasOwn(new String('abc'), 2) + ',' + Object.hasOwn(new String('abc'), 3));
const fromEntries = Object.fromEntries([['a', 1], ['b', 2], ['a', 3]]);
show('fromEntries', Object.keys(fromEntries) + ':' + fromEntries.a + fromEntries.b);
show('fromEntriesMap', Object.fromEntries(new Map([['m', 1]])).m);
const arr = [7];
show('objectSame', Object(arr) === arr);
show('objectEmpty', Object.keys(Object()).length + ',' + typeof Object(null));
const spread = { ...{ b: 1, 2: 'x', a: 2, 1: 'y' }, c: 3 };
show('spreadOrder', Object.keys(spread));
show('spreadArray', Object.keys({ ...['p', , 'q'] }));
show('spreadNullish', Object.keys({ ...null, ...undefined }).length);
let forIn = '';
for (const k in { z: 1, 0: 2, y: 3 }) forIn += k;
show('forIn', forIn);

show('abs', Math.abs(-3) + ',' + Math.abs() + ',' + Math.abs('-2'));
show('max', (Math.max() === -Infinity) + ',' + Math.max(1, 5, 3) + ',' + (Math.min() === Infinity) + ',' + Math.min(4, 2));
show('round', Math.round(2.5) + ',' + Math.round(0.49999999999999994) + ',' + Math.round(-2.6));
show('floorCeil', Math.floor(-1.5) + ',' + Math.ceil(1.2) + ',' + Math.trunc(-1.7));
show('pow', Math.pow(2, 10) + ',' + Math.pow(NaN, 0) + ',' + Math.pow(2, 0.5));
show('sqrt', Math.sqrt(2) + ',' + Math.sqrt(-1) + ',' + Math.cbrt(-8));
show('sign', Math.sign(-7) + ',' + Math.sign(3) + ',' + Math.sign(NaN));
show('logs', Math.log(10) + ',' + Math.log2(8) + ',' + Math.log10(1000) + ',' + Math.exp(1));
show('trig', Math.sin(1) + ',' + Math.cos(1) + ',' + Math.atan2(1, 0));
show('hypot', Math.hypot() + ',' + Math.hypot(3, 4) + ',' + Math.hypot(-3));
show('wrapper', Math.abs(new Number(-3)) + ',' + Math.abs(new Boolean(true)));

const e = new Error('boom');
show('error', e.name + ':' + e.message);
show('errorCall', TypeError('t').name + ':' + TypeError('t').message);
show('errorEmpty', Error().message === '');
show('errorNull', Error(null).message);
const withCause = new RangeError('r', { cause: 1 });
show('cause', withCause.cause + ',' + ('cause' in new Error('x')));
let thrown = '';
try {
  throw new ReferenceError('ref');
} catch (err) {
  thrown = err.name + ':' + err.message;
}
show('thrownError', thrown);
show('syntaxError', new SyntaxError('s').name);
show('number', Number(undefined) + ',' + Number(null) + ',' + Number('12') + ',' + Number(true));
show('string', String(null) + ',' + String(1) + ',' + String([1, 2]));
show('boolean', Boolean() + ',' + Boolean('') + ',' + Boolean('0') + ',' + Boolean({}));
show('numberMethods', (5).valueOf() + ',' + new Number(2).valueOf());
show('booleanMethods', true.toString() + ',' + new Boolean(false).valueOf());
out.join('\n')
