// throw and catch, finally ordering, completions overridden by finally, rethrow.
let log = '';
function step(v) {
  log = log + v;
}
try {
  step('a');
  throw 'boom';
} catch (e) {
  step('b' + e);
} finally {
  step('c');
}
function finallyOverrides() {
  try {
    return 'try';
  } finally {
    return 'finally';
  }
}
function finallyRuns() {
  try {
    return 'kept';
  } finally {
    step('f');
  }
}
function rethrow() {
  try {
    try {
      throw 1;
    } finally {
      step('g');
    }
  } catch (e) {
    return e + 1;
  }
}
let loopLog = '';
for (let i = 0; i < 3; i++) {
  try {
    if (i === 1) continue;
    loopLog = loopLog + i;
  } finally {
    loopLog = loopLog + 'F';
  }
}
let noBinding = 0;
try {
  throw 0;
} catch {
  noBinding = 1;
}
[log, finallyOverrides(), finallyRuns(), log, rethrow(), log, loopLog, noBinding]
