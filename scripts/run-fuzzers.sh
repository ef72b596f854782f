#!/usr/bin/env bash
# Builds the fuzz targets (the engine's in quindle/fuzz/, the program's in vossel/fuzz/) with clang
# (libFuzzer, ASan, UBSan) into build-fuzz/ and runs each target for a set time, starting from
# seeds: the engine's made from its test programs, the program's from vossel/fuzz/seeds/.
#
# usage: run-fuzzers.sh [--seconds N] [--if-available]
#   --seconds N      time per target (default 60)
#   --if-available   skip with a note, successfully, when clang or its libFuzzer is missing
# Environment: JOBS (build jobs and targets run at once, default 3), FUZZ_BUILD_DIR (default
# <repo>/build-fuzz).
# A crash leaves its input in <build dir>/artifacts/<target>/ and fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
if_available=0
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --if-available) if_available=1; shift ;;
    *) echo "run-fuzzers: unknown argument $1" >&2; exit 2 ;;
  esac
done
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${JOBS:-3}"

# libFuzzer ships apart from clang itself; try a one-line target before building anything.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe_dir/probe.cpp"
if ! command -v clang++ >/dev/null ||
  ! clang++ -fsanitize=fuzzer "$probe_dir/probe.cpp" -o "$probe_dir/probe" 2>/dev/null; then
  if ((if_available)); then
    echo "run-fuzzers: clang with libFuzzer is not available; fuzz pass skipped"
    exit 0
  fi
  echo "run-fuzzers: clang with libFuzzer is required" >&2
  exit 1
fi

# A build directory configured from another source directory (the engine's fuzz project alone,
# as it once was) is configured afresh.
if [[ -f "$build/CMakeCache.txt" ]] &&
  ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G Ninja -DFUZZ=ON -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || {
  tail -n 40 "$build/build.log" >&2
  exit 1
}
"$build/bin/quindle-fuzz-seeds" "$root/quindle/tests/data/programs" "$build/seeds" >/dev/null
# The parser's own corpus seeds the source-text target too.
cp "$root"/quindle/tests/data/parser/corpus/*.*js "$build/seeds/source-text/" 2>/dev/null || true
cp -r "$root"/vossel/fuzz/seeds/. "$build/seeds/"

# The targets run side by side, JOBS at a time, each for the whole time on a core of its own;
# the verdicts are printed in the targets' order once all have ended.
fuzz_one() {
  local fuzzer=$1 name=${1##*/}
  local seeds="$build/seeds/${name#*-fuzz-}" corpus="$build/corpus/$name"
  local artifacts="$build/artifacts/$name" log="$build/$name.log"
  mkdir -p "$seeds" "$corpus" "$artifacts"
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1; then
    echo 0 >"$build/$name.status"
  else
    echo 1 >"$build/$name.status"
  fi
}

fuzzers=()
for fuzzer in "$build"/bin/*-fuzz-*; do
  [[ "${fuzzer##*/}" == *-fuzz-seeds ]] && continue
  fuzzers+=("$fuzzer")
  rm -f "$build/${fuzzer##*/}.status"
done
running=0
for fuzzer in "${fuzzers[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$fuzzer" &
  running=$((running + 1))
done
wait

passed=0
failed=0
for fuzzer in "${fuzzers[@]}"; do
  name=${fuzzer##*/}
  if [[ "$(cat "$build/$name.status" 2>/dev/null)" == 0 ]]; then
    echo "run-fuzzers: $name ran ${seconds}s without a fault ($(find "$build/corpus/$name" -type f | wc -l) corpus inputs)"
    passed=$((passed + 1))
  else
    echo "run-fuzzers: $name found a fault; inputs in $build/artifacts/$name" >&2
    tail -n 40 "$build/$name.log" >&2
    failed=$((failed + 1))
  fi
done
echo "run-fuzzers: $passed targets without a fault, $failed with a fault"
((failed == 0))
