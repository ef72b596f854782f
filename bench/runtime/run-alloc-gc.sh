#!/usr/bin/env bash
# Allocation and collection: BM_AllocateAndCollect of the runtime core held
# against `node --jitless --expose-gc` doing the same batches, alternating
# over several rounds; prints both figures and their ratio.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
bench="$BUILD_DIR/bench/alloc_gc_bench"
rounds=3 engine_total=0 peer_total=0
for ((r = 0; r < rounds; r++)); do
  engine=$("$bench" --benchmark_filter=BM_AllocateAndCollect --benchmark_min_time=0.5 \
    --benchmark_format=json 2>/dev/null | node -e \
    'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const b=JSON.parse(s).benchmarks[0];console.log(b.real_time)})')
  peer=$(node --jitless --expose-gc bench/runtime/alloc_gc_peer.mjs 20 2>/dev/null)
  engine_total=$(awk -v a="$engine_total" -v b="$engine" 'BEGIN { print a + b }')
  peer_total=$(awk -v a="$peer_total" -v b="$peer" 'BEGIN { print a + b }')
done
awk -v e="$engine_total" -v p="$peer_total" -v n="$rounds" \
  'BEGIN { printf "allocate+collect 20k objects: engine %.2f ms, node --jitless %.2f ms, ratio %.2f\n", e/n, p/n, e/p }'
