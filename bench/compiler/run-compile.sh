#!/usr/bin/env bash
# Compile-time growth: whole compilations of 2k, 20k and 200k small top-level functions (and as
# many `let` declarations), held against our parser over the same sources in the same run, over
# several rounds. Prints, per shape, the growth factor of each tenfold step (linear: about 10)
# and the compile/parse ratio at each size (steady when compilation grows like the parser).
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build}
bench="$BUILD_DIR/bench/compile_bench"
rounds=3
out=$(for ((r = 0; r < rounds; r++)); do
  "$bench" --benchmark_min_time=0.1 --benchmark_format=csv 2>/dev/null
done)
awk -F, -v rounds="$rounds" '
  /^"BM_(Compile|Parse)\// {
    gsub(/"/, "", $1)
    split($1, part, "/")
    kind = part[1]; sub(/shape:/, "", part[2]); sub(/count:/, "", part[3])
    cpu[kind, part[2], part[3]] += $4
  }
  END {
    split("2000 20000 200000", sizes, " ")
    for (shape = 0; shape <= 1; shape++) {
      name = shape == 0 ? "functions" : "lets"
      line = sprintf("compile %-9s", name)
      for (i = 1; i <= 3; i++) {
        c = cpu["BM_Compile", shape, sizes[i]] / rounds
        p = cpu["BM_Parse", shape, sizes[i]] / rounds
        line = line sprintf("  %dk: %.1f ms (%.1fx parse)", sizes[i] / 1000, c, c / p)
      }
      c1 = cpu["BM_Compile", shape, 2000]; c2 = cpu["BM_Compile", shape, 20000]
      c3 = cpu["BM_Compile", shape, 200000]
      printf "%s; growth 2k->20k %.1fx, 20k->200k %.1fx (linear: 10x)\n", line, c2 / c1, c3 / c2
    }
  }' <<<"$out"
