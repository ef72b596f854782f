// Completions through nested finally blocks: break and continue leaving several blocks, returns
// overridden and kept, throws inside finally blocks, catches that end a running finally block,
// and try statements nested in finally blocks that exit normally.
let log = '';
function note(v) { log = log + v + ' '; }
function nested(n) {
  for (let i = 0; i < n; i++) {
    try {
      if (i === 3) break;
      for (let j = 0; j < 3; j++) {
        try {
          if (j === 1) continue;
          if (i === 2) return log;
          if (i === 1 && j === 2) break;
          note('b' + i + j);
        } finally {
          note('f' + i + j);
        }
      }
    } finally {
      note('F' + i);
    }
  }
  return log;
}
function throwInFinally(k) {
  try {
    try {
      if (k) return 'returned';
      throw 'first';
    } finally {
      note('inner');
      if (k > 1) throw 'replaced' + k;
    }
  } catch (e) {
    return 'caught ' + e;
  } finally {
    note('outer');
  }
}
function tryInsideFinally() {
  let s = '';
  for (let i = 0; i < 3; i++) {
    try {
      s = s + 'a';
      if (i === 1) continue;
    } finally {
      try {
        s = s + 'b';
        if (i === 2) throw 'x';
      } catch (e) {
        s = s + 'c' + e;
      } finally {
        s = s + 'd';
      }
    }
    s = s + 'e';
  }
  return s;
}
function deep(n) {
  try {
    if (n === 0) throw new Error('bottom');
    return deep(n - 1);
  } finally {
    note('d' + n);
  }
}
let deepMessage;
try { deep(3); } catch (e) { deepMessage = e.message; }
const results = [nested(4), throwInFinally(0), throwInFinally(1), throwInFinally(2),
  tryInsideFinally(), deepMessage, typeof deepMessage, -'3', +true, !'', void 'v', -(-0)];
results.join(' | ') + ' | ' + log
