#!/usr/bin/env bash
# Runs the whole engine test binary with a collection before every allocation
# (QUINDLE_DEBUG_COLLECT_EVERY_ALLOCATION=1). Native code that holds a value across an allocation
# without rooting it fails here, not by chance in a run.
#
# The tests are split into many more shards than run at once: a few tests take most of the time
# in this mode (their collections walk large heaps), so with one shard per job the job that draws
# them runs long after the others have ended. Small shards taken from a queue keep every job busy.
#
# usage: run-collecting.sh <engine test binary>
# Environment: JOBS (shards run at once, default 2).
set -uo pipefail
binary=${1:?usage: run-collecting.sh <engine test binary>}
jobs=${JOBS:-2}
shards=$((jobs * 8))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_shard() {
  QUINDLE_DEBUG_COLLECT_EVERY_ALLOCATION=1 GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$1 \
    "$binary" --gtest_brief=1 >"$logs/$1.log" 2>&1
  echo $? >"$logs/$1.status"
}

running=0
for ((i = 0; i < shards; i++)); do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  run_shard "$i" &
  running=$((running + 1))
done
wait

status=0
for ((i = 0; i < shards; i++)); do
  if [[ "$(cat "$logs/$i.status" 2>/dev/null)" != 0 ]]; then
    status=1
    echo "collection at every allocation: shard $i of $shards failed:" >&2
    cat "$logs/$i.log" >&2
  fi
done
((status == 0)) && echo "collection at every allocation: engine tests passed ($shards shards, $jobs at a time)"
exit $status
