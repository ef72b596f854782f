// Async functions: awaits in loops, caught rejections, async arrows and returned values.
let log = "";
async function add(a, b) {
  await null;
  return a + b;
}
async function loop(n) {
  let sum = 0;
  for (let i = 0; i < n; i++) sum += await add(i, 1);
  return sum;
}
async function failing() {
  await 1;
  throw new Error("nope");
}
async function main() {
  log += "start;";
  log += "sum=" + (await loop(5)) + ";";
  try {
    await failing();
  } catch (e) {
    log += "caught=" + e.message + ";";
  }
  const double = async (x) => x * 2;
  log += "arrow=" + (await double(21)) + ";";
  const settled = await Promise.allSettled([Promise.reject(1), 2]);
  log += "settled=" + settled[0].status + "," + settled[1].value + ";";
  log += "all=" + (await Promise.all([1, Promise.resolve(2), new Promise((r) => r(3))])) + ";";
  log += "race=" + (await Promise.race([new Promise(() => {}), Promise.resolve("r")])) + ";";
  try {
    await Promise.any([Promise.reject(1), Promise.reject(2)]);
  } catch (e) {
    log += "any=" + e.errors + ";";
  }
  log += "finally=" + (await Promise.resolve(5).finally(() => 6)) + ";";
  log += "thenable=" + (await { then(resolve) { resolve("t"); } }) + ";";
  return log;
}
main()
