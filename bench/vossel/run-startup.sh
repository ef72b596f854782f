#!/usr/bin/env bash
# Start-up of `vossel --version` against a process that does nothing
# (/bin/true), alternating over several rounds; prints the time ratio.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build}
vossel="$BUILD_DIR/bin/vossel"
rounds=5 per_round=200
elapsed() { local s e; s=$(date +%s%N); for ((i = 0; i < per_round; i++)); do "$@" >/dev/null; done; e=$(date +%s%N); echo $((e - s)); }
total_v=0 total_t=0
for ((r = 0; r < rounds; r++)); do
  total_v=$((total_v + $(elapsed "$vossel" --version)))
  total_t=$((total_t + $(elapsed /bin/true)))
done
awk -v v="$total_v" -v t="$total_t" -v n=$((rounds * per_round)) \
  'BEGIN { printf "vossel --version: %.0f us/run, /bin/true: %.0f us/run, ratio %.2f\n", v/n/1000, t/n/1000, v/t }'
