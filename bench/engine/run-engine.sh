#!/usr/bin/env bash
# The interpreter on core-language programs, held against `node --jitless`: every
# bench/engine/*.js program runs as a whole process through quindle-run and through node
# (node_result.cjs prints the program's final value the way quindle-run does), alternating,
# over several rounds in one run. Prints each program's best wall time of the rounds (the least
# disturbed by other load on a shared machine) for both, their ratio (engine time over node
# time: below 1 means faster than node) and the median ratio. A program whose result
# differs from node's, or that fails in the engine, is reported and left out of the median.
# QuickJS (its WebAssembly build run in node, from bench/engine/quickjs) is a second peer, held
# against the same node times (qjs_ratio) and compared with the engine directly (vs_qjs: engine
# time over QuickJS time); it is skipped when its npm folder is not installed. The summary gives
# the geometric mean of each ratio and how many programs run ahead of QuickJS.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-2}
cmake --build "$BUILD_DIR" --target quindle-run -j "$JOBS" >/dev/null
engine="$BUILD_DIR/bin/quindle-run"
rounds=${ROUNDS:-3}
# Limits large enough that only a fault stops a program: the defaults are sized for
# untrusted scripts, not for second-long loops.
limits=(--limit instruction_budget=100000000000 --limit heap_limit_bytes=4294967296
        --limit allocation_budget=100000000)

# Runs a command, prints its elapsed seconds; its output goes to the file given first.
timed() {
  local out=$1
  shift
  local start=$EPOCHREALTIME
  "$@" >"$out" 2>"$out.err" || echo "exit $?" >>"$out.err"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}

quickjs_runner=bench/engine/quickjs/quickjs_result.cjs
have_quickjs=0
[[ -d bench/engine/quickjs/node_modules/quickjs-emscripten ]] && have_quickjs=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ratios=()
quickjs_ratios=()
vs_quickjs_ratios=()
printf '%-22s %10s %10s %7s %10s %7s %7s\n' program engine_s node_s ratio quickjs_s qjs_ratio vs_qjs
for program in bench/engine/*.js; do
  name=$(basename "$program" .js)
  engine_best='' node_best='' quickjs_best='' status=ok
  for ((r = 0; r < rounds; r++)); do
    e=$(timed "$scratch/engine" "$engine" "${limits[@]}" "$program")
    n=$(timed "$scratch/node" node --jitless bench/engine/node_result.cjs "$program")
    if [[ -s "$scratch/engine.err" && $(grep -c '^exit ' "$scratch/engine.err") -gt 0 ]]; then
      status="engine failed: $(head -n 1 "$scratch/engine.err")"
      break
    fi
    if ! cmp -s "$scratch/engine" "$scratch/node"; then
      status="result differs: engine $(head -c 60 "$scratch/engine" | head -n 1), node $(head -c 60 "$scratch/node" | head -n 1)"
      break
    fi
    if ((have_quickjs)); then
      q=$(timed "$scratch/quickjs" node "$quickjs_runner" "$program")
      if cmp -s "$scratch/quickjs" "$scratch/node"; then
        quickjs_best=$(awk -v a="$quickjs_best" -v b="$q" 'BEGIN { print (a == "" || b < a) ? b : a }')
      fi
    fi
    engine_best=$(awk -v a="$engine_best" -v b="$e" 'BEGIN { print (a == "" || b < a) ? b : a }')
    node_best=$(awk -v a="$node_best" -v b="$n" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  if [[ $status != ok ]]; then
    printf '%-22s %s\n' "$name" "$status"
    continue
  fi
  ratio=$(awk -v e="$engine_best" -v n="$node_best" 'BEGIN { printf "%.2f", e / n }')
  ratios+=("$ratio")
  quickjs_shown='-' quickjs_ratio='-' vs_quickjs='-'
  if [[ -n $quickjs_best ]]; then
    quickjs_shown=$quickjs_best
    quickjs_ratio=$(awk -v q="$quickjs_best" -v n="$node_best" 'BEGIN { printf "%.2f", q / n }')
    quickjs_ratios+=("$quickjs_ratio")
    vs_quickjs=$(awk -v e="$engine_best" -v q="$quickjs_best" 'BEGIN { printf "%.2f", e / q }')
    vs_quickjs_ratios+=("$vs_quickjs")
  fi
  awk -v p="$name" -v e="$engine_best" -v n="$node_best" -v r="$ratio" -v q="$quickjs_shown" \
    -v qr="$quickjs_ratio" -v vq="$vs_quickjs" \
    'BEGIN { printf "%-22s %10.3f %10.3f %7s %10s %7s %7s\n", p, e, n, r, q, qr, vq }'
done
if ((${#ratios[@]} == 0)); then
  echo "engine vs node --jitless: no program ran"
  exit 0
fi
printf '%s\n' "${ratios[@]}" | sort -n | awk '
  { v[NR] = $1 }
  END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "engine vs node --jitless: median time ratio %.2f over %d programs; goal (below 1) %s\n", m, NR, (m < 1 ? "met" : "NOT met")
  }'
# Geometric mean of a list of ratios, one a line.
geomean() { awk '{ s += log($1); n++ } END { if (n) printf "%.2f over %d programs", exp(s / n), n; else printf "none" }'; }
echo "quindle/jitless geometric mean: $(printf '%s\n' "${ratios[@]}" | geomean)"
if ((${#quickjs_ratios[@]} > 0)); then
  echo "quickjs/jitless geometric mean: $(printf '%s\n' "${quickjs_ratios[@]}" | geomean)"
  echo "quindle/quickjs geometric mean: $(printf '%s\n' "${vs_quickjs_ratios[@]}" | geomean);" \
    "$(printf '%s\n' "${vs_quickjs_ratios[@]}" | awk '$1 < 1 { n++ } END { printf "%d", n }') of ${#vs_quickjs_ratios[@]} programs ahead of quickjs"
else
  echo "quickjs/jitless: skipped (npm folder bench/engine/quickjs not installed)"
fi
