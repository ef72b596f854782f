#!/usr/bin/env bash
# Whole-process `--dry-run` of a dynamic command with a warm tool cache of 500 tools, against a
# process that does nothing (/bin/true), alternating over several rounds; prints the time per
# run of each, the ratio and the difference, and the program's peak memory.
#
# The cache is filled once from the local service stand-in (vossel-test-service); the measured
# runs never reach the network: the cache is fresh, and a dry run sends nothing.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build}
vossel="$BUILD_DIR/bin/vossel"
dir=$(mktemp -d)
service_pid=
cleanup() { [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
"$BUILD_DIR/bin/vossel-test-service" --cert "$dir/cert.pem" --key "$dir/key.pem" --token bench \
  --port-file "$dir/port" &
service_pid=$!
for _ in $(seq 50); do [[ -s $dir/port ]] && break; sleep 0.1; done
export HOME="$dir" SSL_CERT_FILE="$dir/cert.pem" VOSSEL_HOST="127.0.0.1:$(cat "$dir/port")" \
  VOSSEL_USER_ACCESS_TOKEN=bench
"$vossel" workitem --help >/dev/null  # fills the tool cache
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=
tools=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["tools"]))' "$dir/.vossel/cache/tools.json")

cmd=("$vossel" workitem get --project-key P --work-item-id 12345 --dry-run)
"${cmd[@]}" >/dev/null
rounds=5 per_round=100
elapsed() { local s e; s=$(date +%s%N); for ((i = 0; i < per_round; i++)); do "$@" >/dev/null; done; e=$(date +%s%N); echo $((e - s)); }
total_v=0 total_t=0
for ((r = 0; r < rounds; r++)); do
  total_v=$((total_v + $(elapsed "${cmd[@]}")))
  total_t=$((total_t + $(elapsed /bin/true)))
done
peak_kb=$(/usr/bin/time -f %M "${cmd[@]}" 2>&1 >/dev/null | tail -1)
awk -v v="$total_v" -v t="$total_t" -v n=$((rounds * per_round)) -v kb="$peak_kb" -v tools="$tools" \
  'BEGIN { printf "vossel --dry-run (%d cached tools): %.0f us/run, /bin/true: %.0f us/run, ratio %.2f, difference %.2f ms; peak memory %.1f MB\n", tools, v/n/1000, t/n/1000, v/t, (v-t)/n/1e6, kb/1024 }'
