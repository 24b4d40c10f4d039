# Orchestration only: the build lives in CMake and ui/package.json, the set-up in
# scripts/install-deps.
BUILD_TYPE ?= RelWithDebInfo
# Warnings fail the build in CI.
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKESTRUNE_WERROR=$(WERROR)
CTEST_FLAGS := --output-on-failure -j2 --timeout 300

.PHONY: all deps ui build build-sanitize build-tsan build-fuzz run test test-core test-sanitize test-tsan test-fuzz test-ui test-e2e package test-package bench format clean

all: build

deps:
	@./scripts/install-deps

ui: deps
	@cd ui && npm run --silent build

build: ui
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@cmake --build build

build-sanitize: ui
	@cmake -S . -B build-sanitize $(CMAKE_FLAGS) -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-sanitize

build-tsan: ui
	@cmake -S . -B build-tsan $(CMAKE_FLAGS) -DKESTRUNE_TSAN=ON -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-tsan

# The libFuzzer targets need clang; only they are built here, not the program or the tests.
build-fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DKESTRUNE_FUZZ=ON \
	  -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j1 --target fuzzers

run: build
	./build/src/kestrune

test: test-core test-sanitize test-tsan test-fuzz test-ui test-e2e test-package

test-core: build
	ctest --test-dir build $(CTEST_FLAGS)

# The window test is left out here: the toolkit's own allocations would read as leaks.
test-sanitize: build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir build-sanitize $(CTEST_FLAGS) -LE window

# The window test is left out here too: the toolkit's libraries are not instrumented.
test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan $(CTEST_FLAGS) -LE window

# A short run of every fuzz target on its seed corpus (FUZZ_SECONDS each).
FUZZ_SECONDS ?= 10
test-fuzz: build-fuzz
	./fuzz/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS)

test-ui: deps
	cd ui && npx vitest run

test-e2e: build
	cd ui && KESTRUNE_BIN=$(CURDIR)/build/src/kestrune npx playwright test

# The Debian package, made from the main build: nothing is compiled a second time.
package: build
	@rm -f build/package/*.deb
	@cd build && cpack -G DEB
	@ls build/package/*.deb

# Its contents, and the program unpacked into a throw-away root answering --version.
test-package: package
	./packaging/check-deb.sh build/package/*.deb

bench: build
	./build/bench/kestrune_bench

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-sanitize build-tsan build-fuzz ui/dist
