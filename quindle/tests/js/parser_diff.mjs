// Differential check of our parser against acorn: for every file, both trees must
// have the same node kinds, spans (UTF-8 byte offsets) and names, values and flags.
//
// Usage: node parser_diff.mjs QUINDLE_PARSE PATH...   (a PATH may be a directory;
// .mjs files, and every file under a PATH written as module:PATH, are parsed
// with the module goal, everything else as scripts)
// Prints one line per file and the first difference of each failing file;
// exits 1 when any file differs.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import * as acorn from "acorn";

const [tool, ...paths] = process.argv.slice(2);

function files(path, module = false) {
  if (path.startsWith("module:")) return files(path.slice(7), true);
  if (statSync(path).isDirectory())
    return readdirSync(path).sort().flatMap((name) => files(join(path, name), module));
  return /\.(m?js|cjs)$/.test(path) ? [{ file: path, module: module || path.endsWith(".mjs") }] : [];
}

// UTF-16 index -> UTF-8 byte offset.
function byteOffsets(text) {
  const map = new Uint32Array(text.length + 1);
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    map[i] = bytes;
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        bytes += 4;
        map[++i] = bytes;
        continue;
      }
      bytes += 3;
    } else bytes += 3;
  }
  map[text.length] = bytes;
  return map;
}

// Acorn keeps directives in the body; our tree keeps them apart.
function splitDirectives(holder, statements) {
  let n = 0;
  while (n < statements.length && statements[n].type === "ExpressionStatement" && statements[n].directive !== undefined) n++;
  holder.directives = statements.slice(0, n);
  return statements.slice(n);
}

// Our method functions span from the key (or async/get/set/*), not from `(`.
function methodStart(member, source) {
  if (member.type !== "MethodDefinition" || !member.static) return member.start;
  const rest = source.slice(member.start);
  const m = /^static(?:\s|\/\*[\s\S]*?\*\/|\/\/[^\n]*\n)*/.exec(rest);
  return member.start + m[0].length;
}

// Acorn shares one node between an export specifier's local and exported names,
// so each node is converted once.
const converted = new WeakSet();
function normaliseAcorn(node, source, map) {
  if (Array.isArray(node)) return node.map((item) => (item === null ? { type: "Elision" } : normaliseAcorn(item, source, map)));
  if (node === null || typeof node !== "object" || node.type === undefined || converted.has(node)) return node;
  converted.add(node);
  if (typeof node.value === "bigint") node.bigint = node.value.toString();
  if (node.type === "Program") node.body = splitDirectives(node, node.body);
  if (/Function/.test(node.type) && node.body && node.body.type === "BlockStatement")
    node.body.body = splitDirectives(node, node.body.body);
  if ((node.type === "Property" && (node.method || node.kind !== "init")) || node.type === "MethodDefinition")
    node.value.start = methodStart(node, source);
  for (const key of Object.keys(node)) {
    if (key === "start" || key === "end" || key === "loc") continue;
    if (node[key] && typeof node[key] === "object") node[key] = normaliseAcorn(node[key], source, map);
  }
  node.start = map[node.start];
  node.end = map[node.end];
  return node;
}

const flagKeys = ["name", "operator", "kind", "computed", "optional", "shorthand", "method", "static", "prefix",
  "delegate", "generator", "async", "await", "tail", "sourceType", "directive", "bigint"];

// Pre-order list of signatures: path, type, span and the compared primitives.
function signatures(node, path, out) {
  if (node === null || node === undefined) return out;
  if (Array.isArray(node)) {
    node.forEach((item, i) => signatures(item, `${path}[${i}]`, out));
    return out;
  }
  if (node.type === "Elision") {
    out.push(`${path} Elision`);
    return out;
  }
  let line = `${path} ${node.type} ${node.start}-${node.end}`;
  for (const key of flagKeys) if (node[key] !== undefined && node[key] !== null) line += ` ${key}=${JSON.stringify(node[key])}`;
  if (node.type === "Literal") {
    if (node.regex) line += ` regex=${JSON.stringify(node.regex)}`;
    else if (node.bigint === undefined) line += ` value=${JSON.stringify(node.value)}`;
  }
  if (node.type === "TemplateElement") line += ` value=${JSON.stringify([node.value.raw, node.value.cooked])}`;
  out.push(line);
  const keys = Object.keys(node).filter((k) => node[k] && typeof node[k] === "object" && k !== "regex" && k !== "value").sort();
  for (const key of keys) {
    if (node.type === "Literal") continue;
    signatures(node[key], `${path}.${key}`, out);
  }
  // Literal values of non-literal nodes that are node-valued (Property.value, ...).
  if (node.type !== "Literal" && node.type !== "TemplateElement" && node.value && typeof node.value === "object")
    signatures(node.value, `${path}.value`, out);
  return out;
}

// Lone surrogates cannot be written in UTF-8; our parser gives U+FFFD for them.
function lossy(text) {
  return text.replace(/\uFFFD/g, "\\ufffd").replace(/\\ud[89ab][0-9a-f]{2}(?!\\ud[c-f])|(?<!\\ud[89ab][0-9a-f]{2})\\ud[c-f][0-9a-f]{2}/g, "\\ufffd");
}

let failed = 0;
const all = paths.flatMap((path) => files(path));
for (const { file, module } of all) {
  const source = readFileSync(file, "utf8");
  let expected;
  try {
    expected = acorn.parse(source, { ecmaVersion: "latest", sourceType: module ? "module" : "script", preserveParens: true, allowHashBang: true });
  } catch (e) {
    console.log(`SKIP ${file}: acorn rejects it (${e.message})`);
    continue;
  }
  let ours;
  try {
    const args = module ? ["--module", file] : [file];
    ours = JSON.parse(execFileSync(tool, args, { maxBuffer: 1 << 30, encoding: "utf8" }));
  } catch (e) {
    const output = e.stdout ? JSON.parse(e.stdout) : null;
    console.log(`FAIL ${file}: our parser reported ${output ? JSON.stringify(output.errors) : e.message}`);
    failed++;
    continue;
  }
  const left = signatures(normaliseAcorn(expected, source, byteOffsets(source)), "", []).map(lossy);
  const right = signatures(ours.program, "", []).map(lossy);
  const n = Math.max(left.length, right.length);
  let at = -1;
  for (let i = 0; i < n; i++) if (left[i] !== right[i]) { at = i; break; }
  if (at < 0) {
    console.log(`OK   ${file} (${left.length} nodes)`);
  } else {
    failed++;
    console.log(`FAIL ${file} at node ${at}:\n  acorn: ${left[at]}\n  ours:  ${right[at]}`);
  }
}
console.log(`${all.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
