// Start and resume latency of quindle_node's handle exports, and dump/load throughput and size of
// suspended runs for growing heaps. Figures come from one process; compare runs, not machines.
import { createRequire } from 'node:module';
import { createHash, createHmac } from 'node:crypto';

const require = createRequire(import.meta.url);
const addon = require(process.argv[2] ?? process.env.QUINDLE_NODE_ADDON);

function time(iterations, fn) {
  for (let i = 0; i < Math.min(20, iterations); i++) fn();
  const start = process.hrtime.bigint();
  for (let i = 0; i < iterations; i++) fn();
  return Number(process.hrtime.bigint() - start) / iterations;
}

const ask = addon.compileProgram('const a = ask(1); a + 1');
const options = JSON.stringify({ capabilities: ['ask'], limits: {} });
const answer = JSON.stringify({ type: 'value', value: { Number: { Finite: 1 } } });
const startNs = time(2000, () => {
  addon.releaseSnapshotHandle(JSON.parse(addon.startProgramWithSnapshotHandle(ask, options)).snapshot_handle);
});
const handles = Array.from({ length: 2020 }, () =>
  JSON.parse(addon.startProgramWithSnapshotHandle(ask, options)).snapshot_handle);
const resumeNs = time(2000, () => addon.resumeSnapshotHandle(handles.pop(), answer));
console.log(`start_to_suspend_us=${(startNs / 1e3).toFixed(1)} resume_to_complete_us=${(resumeNs / 1e3).toFixed(1)}`);

const key = Buffer.alloc(32, 7);
const policy = (bytes) => {
  const id = createHash('sha256').update(bytes).digest('hex');
  return JSON.stringify({
    capabilities: ['ask'], limits: { heap_limit_bytes: 1e9, allocation_budget: 1e8, instruction_budget: 1e9 },
    snapshot_id: id, snapshot_key_base64: key.toString('base64'),
    snapshot_token: createHmac('sha256', key).update(id).digest('hex'),
    snapshot_key_digest: createHash('sha256').update(key).digest('hex'),
  });
};
for (const n of [1000, 10000, 100000]) {
  const program = addon.compileProgram(
    `const rows = []; for (let i = 0; i < ${n}; i++) rows.push({ id: i, name: 'row' + i }); ask(rows.length)`);
  const limits = { heap_limit_bytes: 1e9, allocation_budget: 1e8, instruction_budget: 1e9 };
  const handle = JSON.parse(addon.startProgramWithSnapshotHandle(program,
    JSON.stringify({ capabilities: ['ask'], limits }))).snapshot_handle;
  let bytes;
  const dumpNs = time(5, () => { bytes = addon.dumpSnapshotHandle(handle); });
  const text = policy(bytes);
  const loadNs = time(5, () => addon.releaseSnapshotHandle(addon.loadDetachedSnapshotHandle(program, bytes, text)));
  const mb = bytes.length / 1e6;
  console.log(`heap_objects=${n} snapshot_bytes=${bytes.length} dump_mb_s=${(mb / (dumpNs / 1e9)).toFixed(1)} ` +
    `load_mb_s=${(mb / (loadNs / 1e9)).toFixed(1)}`);
  addon.releaseSnapshotHandle(handle);
}
