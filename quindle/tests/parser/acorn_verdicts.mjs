// Tells for each source whether acorn accepts it, for the early-error tables of
// the parser tests.
//
// Usage: node acorn_verdicts.mjs PACKAGE_DIR CASES_JSON   (PACKAGE_DIR has acorn in node_modules)
// CASES_JSON holds [{"source": TEXT, "module": BOOL}, ...]; prints a JSON array
// with true (accepted) or false (refused) per case.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { resolve } from "node:path";

const [packageDir, casesFile] = process.argv.slice(2);
const acorn = createRequire(resolve(packageDir, "package.json"))("acorn");
const cases = JSON.parse(readFileSync(casesFile, "utf8"));
const verdicts = cases.map(({ source, module }) => {
  try {
    acorn.parse(source, { ecmaVersion: "latest", sourceType: module ? "module" : "script" });
    return true;
  } catch {
    return false;
  }
});
process.stdout.write(JSON.stringify(verdicts));
