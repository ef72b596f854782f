// Runs the program file named by the first argument in QuickJS (its WebAssembly build, hosted
// by node) as a global script and prints String() of its completion value, the way
// node_result.cjs and quindle-run print it. A promise result is printed once the pending jobs
// have settled it.
const fs = require('fs');
const { getQuickJS } = require('quickjs-emscripten');

async function main() {
  const file = process.argv[2];
  const QuickJS = await getQuickJS();
  const runtime = QuickJS.newRuntime();
  runtime.setMemoryLimit(-1);
  runtime.setMaxStackSize(0);
  const vm = runtime.newContext();
  const result = vm.evalCode(fs.readFileSync(file, 'utf8'), file, { type: 'global' });
  let handle = vm.unwrapResult(result);
  const state = vm.getPromiseState(handle);
  if (state.type !== 'fulfilled' || state.notAPromise !== true) {
    const settled = vm.resolvePromise(handle);
    runtime.executePendingJobs(-1);
    handle.dispose();
    handle = vm.unwrapResult(await settled);
  }
  const text = vm.getString(vm.unwrapResult(vm.callFunction(vm.getProp(vm.global, 'String'),
                                                            vm.undefined, handle)));
  process.stdout.write(text + '\n');
}

main().catch((error) => {
  process.stderr.write(String(error && error.message ? error.message : error) + '\n');
  process.exitCode = 1;
});
