#!/usr/bin/env bash
# Whole-process `--dry-run` of a dynamic command with a warm tool cache of 500 tools, against a
# process that does nothing (/bin/true), alternating over several rounds; prints the time per
# run of each, the ratio and the difference, and the program's peak memory and page faults.
#
# The cache is filled once from the local service stand-in (vossel-test-service); the measured
# runs never reach the network: the cache is fresh, and a dry run sends nothing.
set -euo pipefail
source "$(dirname "$0")/warm-cache.sh"

cmd=("$vossel" workitem get --project-key P --work-item-id 12345 --dry-run)
"${cmd[@]}" >/dev/null
rounds=5 per_round=100
elapsed() { local s e; s=$(date +%s%N); for ((i = 0; i < per_round; i++)); do "$@" >/dev/null; done; e=$(date +%s%N); echo $((e - s)); }
total_v=0 total_t=0
for ((r = 0; r < rounds; r++)); do
  total_v=$((total_v + $(elapsed "${cmd[@]}")))
  total_t=$((total_t + $(elapsed /bin/true)))
done
read -r peak_kb faults < <(/usr/bin/time -f "%M %R" "${cmd[@]}" 2>&1 >/dev/null | tail -1)
awk -v v="$total_v" -v t="$total_t" -v n=$((rounds * per_round)) -v kb="$peak_kb" -v tools="$tools" \
  -v faults="$faults" \
  'BEGIN { printf "vossel --dry-run (%d cached tools): %.0f us/run, /bin/true: %.0f us/run, ratio %.2f, difference %.2f ms; peak memory %.1f MB, %d page faults\n", tools, v/n/1000, t/n/1000, v/t, (v-t)/n/1e6, kb/1024, faults }'
