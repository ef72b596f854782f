#!/usr/bin/env bash
# Whole-process cost of reading the token from the encrypted token file, in one run against a
# process that does nothing (/bin/true): the `--dry-run` of a dynamic command with a warm tool
# cache (500 tools) once with the token from the environment and once with the token from
# ~/.vossel/credentials.enc (a secret service that holds no entry, so the store falls back to the
# file). Alternating over several rounds; prints wall time and CPU time (user + system) per run
# of each and their ratios to /bin/true. The file read derives its key with PBKDF2-HMAC-SHA-256
# at 100000 iterations; a command reads the store once.
set -euo pipefail
source "$(dirname "$0")/warm-cache.sh"

# A login through the device-code poll stores the service's token in the file: the secret
# service here is a stand-in that holds nothing and takes nothing.
mkdir -p "$dir/bin"
printf '#!/bin/sh\nexit 1\n' >"$dir/bin/secret-tool"
chmod 700 "$dir/bin/secret-tool"
"$BUILD_DIR/bin/vossel-test-service" --cert "$dir/cert.pem" --key "$dir/key.pem" --token bench \
  --port-file "$dir/port2" &
service_pid=$!
for _ in $(seq 50); do [[ -s $dir/port2 ]] && break; sleep 0.1; done
login_host="127.0.0.1:$(cat "$dir/port2")"
cp "$dir/.vossel/cache/tools.json" "$dir/tools.json.keep"  # a login clears the profile's caches
PATH="$dir/bin:$PATH" "$vossel" auth login --device-code --phase poll --once \
  --device-code-value svc-device --client-id svc-client --host "$login_host" >/dev/null
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=
[[ -s $dir/.vossel/credentials.enc ]] || { echo "no token file was written" >&2; exit 1; }
cp "$dir/tools.json.keep" "$dir/.vossel/cache/tools.json"
cached_host=$VOSSEL_HOST

args=(workitem get --project-key P --work-item-id 12345 --dry-run)
env_cmd=(env "VOSSEL_HOST=$cached_host" "VOSSEL_USER_ACCESS_TOKEN=bench" "$vossel" "${args[@]}")
file_cmd=(env -u VOSSEL_USER_ACCESS_TOKEN "PATH=$dir/bin:$PATH" "VOSSEL_HOST=$login_host"
  "$vossel" "${args[@]}")
"${env_cmd[@]}" >/dev/null
"${file_cmd[@]}" >/dev/null

rounds=5 per_round=40
# Prints "<wall ns> <cpu ms>" for `per_round` runs of the command (children's CPU included).
measure() {
  local s e t0 t1 me=$BASHPID
  t0=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$me/stat")
  s=$(date +%s%N)
  for ((i = 0; i < per_round; i++)); do "$@" >/dev/null; done
  e=$(date +%s%N)
  t1=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$me/stat")
  echo "$((e - s)) $(((t1 - t0) * 1000 / $(getconf CLK_TCK)))"
}
wall_t=0 cpu_t=0 wall_e=0 cpu_e=0 wall_f=0 cpu_f=0
for ((r = 0; r < rounds; r++)); do
  read -r w c < <(measure /bin/true); wall_t=$((wall_t + w)); cpu_t=$((cpu_t + c))
  read -r w c < <(measure "${env_cmd[@]}"); wall_e=$((wall_e + w)); cpu_e=$((cpu_e + c))
  read -r w c < <(measure "${file_cmd[@]}"); wall_f=$((wall_f + w)); cpu_f=$((cpu_f + c))
done
awk -v n=$((rounds * per_round)) -v wt="$wall_t" -v ct="$cpu_t" -v we="$wall_e" -v ce="$cpu_e" \
  -v wf="$wall_f" -v cf="$cpu_f" -v tools="$tools" 'BEGIN {
    printf "/bin/true: %.0f us/run wall, %.2f ms/run cpu\n", wt/n/1000, ct/n
    printf "vossel --dry-run, env token (%d cached tools): %.0f us/run wall (%.2fx /bin/true), %.2f ms/run cpu\n", tools, we/n/1000, we/wt, ce/n
    printf "vossel --dry-run, token from the encrypted file: %.0f us/run wall (%.2fx /bin/true, %.2fx env token), %.2f ms/run cpu (%.2fx env token)\n", wf/n/1000, wf/wt, wf/we, cf/n, (ce > 0 ? cf/ce : 0)
  }'
