#!/usr/bin/env bash
# Parser throughput against acorn (node) on the same files, alternating over
# several rounds in one run; prints both in MB/s, the ratio, and whether our
# parser reaches the 20 MB/s goal.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build}
bench="$BUILD_DIR/bench/parser_bench"
files=(quindle/tests/js/node_modules/acorn/dist/acorn.js
       quindle/tests/js/node_modules/lodash/lodash.js
       quindle/tests/data/parser/corpus/modern.js
       quindle/tests/data/parser/corpus/asi.js
       quindle/tests/data/parser/corpus/unicode.js)
rounds=3
ours_total=0 acorn_total=0
for ((r = 0; r < rounds; r++)); do
  ours=$("$bench" --benchmark_min_time=0.5 --benchmark_format=csv "${files[@]}" 2>/dev/null |
    awk -F, '/BM_ParseScripts/ { print int($6) }')
  theirs=$(node bench/parser/acorn_speed.mjs 0.5 "${files[@]}")
  ours_total=$((ours_total + ours))
  acorn_total=$((acorn_total + theirs))
done
awk -v o="$ours_total" -v a="$acorn_total" -v n="$rounds" 'BEGIN {
  ours = o / n / 1e6; acorn = a / n / 1e6
  printf "parser: %.1f MB/s, acorn: %.1f MB/s, ratio %.2f; goal 20 MB/s %s\n", ours, acorn, ours / acorn, (ours >= 20 ? "met" : "NOT met")
}'
