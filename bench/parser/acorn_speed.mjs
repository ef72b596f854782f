// Acorn's throughput on the given files (the same options as the differential
// test), printed as bytes per second on one line.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { resolve } from "node:path";

const require = createRequire(resolve("quindle/tests/js/package.json"));
const acorn = require("acorn");
const [seconds, ...files] = process.argv.slice(2);
const sources = files.map((f) => readFileSync(f, "utf8"));
const bytes = files.reduce((sum, f) => sum + readFileSync(f).length, 0);
const options = { ecmaVersion: "latest", preserveParens: true, allowHashBang: true };
for (let i = 0; i < 3; i++) for (const s of sources) acorn.parse(s, options); // warm up the JIT
let rounds = 0;
const start = process.hrtime.bigint();
const limit = BigInt(Math.round(Number(seconds) * 1e9));
let elapsed = 0n;
do {
  for (const s of sources) acorn.parse(s, options);
  rounds++;
  elapsed = process.hrtime.bigint() - start;
} while (elapsed < limit);
console.log(Math.round((bytes * rounds) / (Number(elapsed) / 1e9)));
