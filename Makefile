# Orchestration only: the build lives in CMake and ui/package.json, the set-up in
# scripts/install-deps.
BUILD_TYPE ?= RelWithDebInfo
# Warnings fail the build in CI.
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKESTRUNE_WERROR=$(WERROR)
CTEST_FLAGS := --output-on-failure -j2 --timeout 300

# Every stage of the build and the tests is timed (scripts/stage); `make test` prints the table at
# its end, also when a stage fails.
export KESTRUNE_STAGE_LOG ?= $(CURDIR)/.stage-times
STAGE := ./scripts/stage
CONFIGURE := ./scripts/configure

.PHONY: all deps ui lint build test-all build-sanitize build-tsan build-fuzz run test test-core test-sanitize test-tsan test-fuzz test-ui test-e2e package test-package bench format clean

all: build

deps:
	@$(STAGE) "dependencies" ./scripts/install-deps

ui: deps
	@$(STAGE) "interface build" ./scripts/build-ui

build: ui
	@$(STAGE) "configure main" $(CONFIGURE) build $(CMAKE_FLAGS)
	@$(STAGE) "build main" cmake --build build

# The checked trees build what their tests run: not the window (whose test they leave out) nor
# the benchmarks.
build-sanitize: ui
	@$(STAGE) "configure sanitize" $(CONFIGURE) build-sanitize $(CMAKE_FLAGS) -DKESTRUNE_SANITIZE=ON \
	  -DKESTRUNE_BUILD_APP=OFF -DKESTRUNE_BUILD_BENCH=OFF
	@$(STAGE) "build sanitize" cmake --build build-sanitize

# ThreadSanitizer runs the tests that start threads (label "threads"), and the tree builds only them.
build-tsan: ui
	@$(STAGE) "configure tsan" $(CONFIGURE) build-tsan $(CMAKE_FLAGS) -DKESTRUNE_TSAN=ON \
	  -DKESTRUNE_BUILD_APP=OFF -DKESTRUNE_BUILD_BENCH=OFF -DKESTRUNE_THREADED_TESTS_ONLY=ON
	@$(STAGE) "build tsan" cmake --build build-tsan

# The libFuzzer targets need clang; only they are built here, not the program or the tests.
build-fuzz: deps
	@CC=clang CXX=clang++ $(STAGE) "configure fuzz" $(CONFIGURE) build-fuzz $(CMAKE_FLAGS) -DKESTRUNE_FUZZ=ON \
	  -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF
	@$(STAGE) "build fuzz" cmake --build build-fuzz --target fuzzers

run: build
	./build/src/kestrune

# The four C++ trees are built one after the other, each with every core; the tests of a tree
# run while the next tree builds (they mostly wait on the simulator's answers and timers, not
# on the processor). What needs the processor to itself comes after the last build and the
# last of those tests, one at a time: the fuzzers, Vitest, Playwright, the package. Each stage's
# output is shown in one piece when it ends.
test:
	@./scripts/stage-table --start
	@status=0; $(MAKE) --no-print-directory -j3 --output-sync=target KESTRUNE_PIPELINE=1 test-all \
	  || status=$$?; ./scripts/stage-table; exit $$status

test-all: lint test-core test-sanitize test-tsan test-fuzz test-ui test-e2e test-package

ifdef KESTRUNE_PIPELINE
build-sanitize: | build
build-tsan: | build-sanitize
build-fuzz: | build-tsan
test-fuzz: | build-fuzz test-core test-sanitize test-tsan
test-ui: | test-fuzz
test-e2e: | test-ui
test-package: | test-e2e
endif

# C++ formatting and the interface's types: no build needed, and a few seconds.
lint: deps
	$(STAGE) "lint" ./scripts/lint

test-core: build
	$(STAGE) "test main" ctest --test-dir build $(CTEST_FLAGS)

# The window test is left out here: the toolkit's own allocations would read as leaks.
test-sanitize: build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  $(STAGE) "test sanitize" ctest --test-dir build-sanitize $(CTEST_FLAGS) -LE window

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(STAGE) "test tsan" ctest --test-dir build-tsan $(CTEST_FLAGS) -L threads

# A short run of every fuzz target on its seed corpus (FUZZ_SECONDS each).
FUZZ_SECONDS ?= 10
test-fuzz: build-fuzz
	$(STAGE) "test fuzz" ./fuzz/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS)

test-ui: deps
	cd ui && $(CURDIR)/scripts/stage "test ui (vitest)" npx vitest run

test-e2e: build
	cd ui && KESTRUNE_BIN=$(CURDIR)/build/src/kestrune $(CURDIR)/scripts/stage "test e2e (playwright)" npx playwright test

# The Debian package, made from the main build: nothing is compiled a second time.
package: build
	@rm -f build/package/*.deb
	@cd build && $(CURDIR)/scripts/stage "package" cpack -G DEB
	@ls build/package/*.deb

# Its contents, and the program unpacked into a throw-away root answering --version.
test-package: package
	$(STAGE) "test package" ./packaging/check-deb.sh build/package/*.deb

bench: build
	./build/bench/kestrune_bench

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-sanitize build-tsan build-fuzz ui/dist .stage-times
