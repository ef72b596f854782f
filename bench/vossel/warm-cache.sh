# Sourced by the start-up scripts: a temporary home whose tool cache is filled once from the
# local service stand-in (vossel-test-service), which is stopped again, so that later runs of a
# cached command never reach the network. Sets `vossel`, `dir` and `tools` (the cached tool
# count) and exports the environment the runs use; removes the home on exit.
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
