#!/usr/bin/env bash
# Records the functions of `vossel` that a cached start-up runs, which the link places together
# at the head of the program's code (vossel/startup_functions.txt, one symbol a line): a
# `--dry-run` of a dynamic command, a command's help and `--version`, each under callgrind with a
# warm tool cache of 500 tools. Run it on a fresh build after start-up code changes and commit
# the list. A name the list lacks or no longer matches costs page faults, never correctness.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/vossel/warm-cache.sh
out=vossel/startup_functions.txt
record() {
  valgrind --tool=callgrind --demangle=no --compress-strings=no --dump-instr=no \
    --callgrind-out-file="$dir/calls.$1" "$vossel" "${@:2}" >/dev/null 2>&1
}
record dry-run workitem get --project-key P --work-item-id 12345 --dry-run
record help workitem get --help
record version --version
# Functions the program itself defines (not the C library's), by the names their sections carry:
# a complete-object constructor or destructor (C1, D1) is mostly an alias of the base-object one
# (C2, D2), whose name the section has, but a clone made of it (".constprop.0") keeps its own
# name: both names are listed.
nm --defined-only "$vossel" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | sort -u >"$dir/defined"
sed -n 's/^c\{0,1\}fn=\(([0-9]*) \)\{0,1\}//p' "$dir"/calls.* | sort -u | comm -12 - "$dir/defined" |
  sed 'p; s/\([CD]\)1\([EI]\)/\12\2/' | sort -u >"$out"
echo "$(wc -l <"$out") start-up functions in $out"
