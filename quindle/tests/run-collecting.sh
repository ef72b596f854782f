#!/usr/bin/env bash
# Runs the whole engine test binary with a collection before every allocation
# (QUINDLE_DEBUG_COLLECT_EVERY_ALLOCATION=1), split into JOBS shards run side by side. Native code
# that holds a value across an allocation without rooting it fails here, not by chance in a run.
#
# usage: run-collecting.sh <engine test binary>
# Environment: JOBS (shards, default 2).
set -uo pipefail
binary=${1:?usage: run-collecting.sh <engine test binary>}
jobs=${JOBS:-2}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for ((i = 0; i < jobs; i++)); do
  QUINDLE_DEBUG_COLLECT_EVERY_ALLOCATION=1 GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i \
    "$binary" --gtest_brief=1 >"$logs/$i.log" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < jobs; i++)); do
  if ! wait "${pids[$i]}"; then
    status=1
    echo "collection at every allocation: shard $i of $jobs failed:" >&2
    cat "$logs/$i.log" >&2
  fi
done
((status == 0)) && echo "collection at every allocation: engine tests passed ($jobs shards)"
exit $status
