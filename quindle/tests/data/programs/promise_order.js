// The order of reaction jobs and async resumptions: one link of each chain per turn, reactions
// in attachment order, awaits interleaved with then-chains.
let log = "";
const p = Promise.resolve(1);
p.then((v) => { log += "a" + v; }).then(() => { log += "c"; });
p.then((v) => { log += "b" + v; }).then(() => { log += "d"; });
(async () => {
  log += "x";
  await null;
  log += "y";
  await null;
  log += "z";
})();
Promise.reject("e").catch((e) => { log += e; });
log += "s";
let tail = Promise.resolve();
for (let i = 0; i < 6; i++) tail = tail.then(() => 0);
tail.then(() => log)
