// A host of quindle_node: compiles a program, starts it, answers its capability calls, keeps the
// suspended run outside the addon as authenticated snapshot bytes, loads it back and resumes it
// to completion. Usage: node host.mjs /path/to/quindle_node.node
import { createRequire } from 'node:module';
import { createHash, createHmac, randomBytes } from 'node:crypto';

const require = createRequire(import.meta.url);
const addon = require(process.argv[2] ?? process.env.QUINDLE_NODE_ADDON);

// The host's key stays with the host; the addon receives it only with each restore.
const key = randomBytes(32);
function credentials(bytes) {
  const id = createHash('sha256').update(bytes).digest('hex');
  return {
    snapshot_id: id,
    snapshot_key_base64: key.toString('base64'),
    snapshot_token: createHmac('sha256', key).update(id).digest('hex'),
    snapshot_key_digest: createHash('sha256').update(key).digest('hex'),
  };
}

// Structured values travel tagged: {"String":"..."}, {"Number":{"Finite":1}}, {"Object":{...}}.
function plain(value) {
  if (value === 'Undefined' || value === 'Null') return value === 'Null' ? null : undefined;
  const [tag, inner] = Object.entries(value)[0];
  if (tag === 'Number') return inner.Finite ?? Number(Object.keys(inner)[0]);
  if (tag === 'Array') return inner.map(plain);
  if (tag === 'Object') return Object.fromEntries(Object.entries(inner).map(([k, v]) => [k, plain(v)]));
  return inner;
}
const prices = { apple: 3, pear: 5 };
function answer(capability, args) {
  const [name] = args.map(plain);
  console.log(`   host answers ${capability}(${JSON.stringify(name)})`);
  return { type: 'value', value: { Number: { Finite: prices[name] } } };
}

const source = `
const items = order.items;
let total = 0;
for (const item of items) total += lookupPrice(item) * 2;
\`order \${order.id}: \${total}\`
`;
const program = addon.compileProgram(source);
console.log('compiled', program);
const options = {
  capabilities: ['lookupPrice'],
  limits: { instruction_budget: 100000 },
  inputs: { order: { Object: { id: { String: 'A-17' }, items: { Array: [{ String: 'apple' }, { String: 'pear' }] } } } },
};
let step = JSON.parse(addon.startProgramWithSnapshotHandle(program, JSON.stringify(options)));
let round = 0;
while (step.type === 'suspended') {
  console.log(`-- run stopped on ${step.capability}; stored as ${step.snapshot_handle}`);
  // Take the run out of the addon as bytes, as a host would to persist it...
  const bytes = addon.dumpSnapshotHandle(step.snapshot_handle);
  addon.releaseSnapshotHandle(step.snapshot_handle);
  console.log(`   dumped ${bytes.length} bytes, id ${addon.snapshotIdentity(bytes).slice(0, 16)}...`);
  // ...and load it back later, authenticated with the host's key under an explicit policy.
  const policy = { capabilities: ['lookupPrice'], limits: { instruction_budget: 100000 }, ...credentials(bytes) };
  const handle = addon.loadDetachedSnapshotHandle(program, bytes, JSON.stringify(policy));
  const inspected = JSON.parse(addon.inspectSnapshotHandle(handle));
  console.log(`   loaded as ${handle}, waiting on ${inspected.capability}`);
  step = JSON.parse(addon.resumeSnapshotHandle(handle, JSON.stringify(answer(step.capability, step.args))));
  round += 1;
}
console.log(`completed after ${round} answers:`, plain(step.value));
addon.releaseProgram(program);
