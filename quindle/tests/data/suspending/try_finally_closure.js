const log = [];
function f(x) {
  try {
    return lookup(x);
  } finally {
    log.push('f' + x);
  }
}
const r = f(1) + f(2);
log.join() + ':' + r
