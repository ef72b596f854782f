# Entry points: make build | test | demo | bench.  SANITIZE=address,undefined
# builds everything with sanitizers in a build directory of its own.
SANITIZE ?=
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),)
BUILD_DIR ?= build
NODE_ENV :=
else
BUILD_DIR ?= build-sanitize
# The addons are loaded into a node binary built without sanitizers, so the
# runtimes are preloaded into it; leak reports from node itself are noise.
NODE_ENV := LD_PRELOAD="$(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libubsan.so)" ASAN_OPTIONS=detect_leaks=0
endif

ADDONS := $(abspath $(BUILD_DIR))/addons
NODE_TEST_ENV := QUINDLE_NODE_ADDON=$(ADDONS)/quindle_node.node NOLLANE_ADDON=$(ADDONS)/nollane.node $(NODE_ENV)

# Seconds each fuzz target runs under `make fuzz`; `make test` gives each a short pass.
FUZZ_SECONDS ?= 60
FUZZ_CHECK_SECONDS ?= 20

.PHONY: deps configure build test test-cpp test-node demo bench fuzz clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DSANITIZE=$(SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@status=0; \
	JOBS=$(JOBS) scripts/run-fuzzers.sh --seconds $(FUZZ_CHECK_SECONDS) --if-available || status=1; \
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) || status=1; \
	JOBS=$(JOBS) quindle/tests/run-collecting.sh $(BUILD_DIR)/quindle/quindle_tests || status=1; \
	$(NODE_TEST_ENV) node --test quindle_node/test/ nollane/test/ || status=1; \
	exit $$status

test-cpp: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-node: build
	@$(NODE_TEST_ENV) node --test quindle_node/test/ nollane/test/

demo: build
	@BUILD_DIR=$(BUILD_DIR) scripts/demo

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@BUILD_DIR=$(BUILD_DIR) bench/run

fuzz: deps
	@JOBS=$(JOBS) scripts/run-fuzzers.sh --seconds $(FUZZ_SECONDS)

clean:
	rm -rf build build-sanitize build-fuzz
