// Object literals, computed and shorthand keys, methods with this, reads and writes.
const key = 'dyn';
const width = 3;
const o = {
  a: 1,
  'quoted key': 2,
  [key + 'amic']: 3,
  width,
  10: 'ten',
  area(h) {
    return this.width * h;
  },
  nested: { deep: { value: 'v' } },
};
o.b = o.a + 1;
o['c'] = o.b * 2;
o.nested.deep.value = o.nested.deep.value + 'w';
o.a += 5;
const empty = {};
[o.a, o.b, o.c, o['quoted key'], o.dynamic, o.width, o[10], o.area(4), o.nested.deep.value, empty.missing, '' + o]
