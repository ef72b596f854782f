#!/usr/bin/env bash
# quindle_node from a real node process: start/resume latency and snapshot dump/load throughput.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
node bench/addon/addon_bench.mjs "$(realpath "$BUILD_DIR/addons/quindle_node.node")"
