// Module syntax: imports, exports, top-level await and import.meta.
import "./side-effect.js";
import def from "./default.js";
import * as ns from "./namespace.js";
import { a, b as c, default as d, "string name" as e } from "./named.js";
import def2, { f } from "./both.js";
import def3, * as ns2 from "./both-ns.js";
import data from "./data.json" with { type: "json" };

export const x = 1, y = 2;
export let z;
export var w = 3;
export function fn() { return import.meta.url; }
export async function afn() { return await import("./lazy.js"); }
export class K {}
export { a, c as renamed, d as default2, e as "exported string" };
export { g } from "./re-export.js";
export * from "./all.js";
export * as all2 from "./all2.js";
export * as "str" from "./all3.js";
export default class extends K {}

const config = await fetchConfig(import.meta.resolve("./config.json"));
for await (const chunk of config.stream) chunk;
const lazy = await import("./x.js", { with: { type: "json" } });
label: for (const i of [1]) { if (i) continue label; }
