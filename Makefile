# Orchestration only: the build lives in CMake, the set-up in scripts/install-deps.
BUILD_TYPE ?= RelWithDebInfo
# Warnings fail the build in CI.
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKESTRUNE_WERROR=$(WERROR)
CTEST_FLAGS := --output-on-failure -j2 --timeout 300

.PHONY: all deps build build-sanitize run test test-unit test-sanitize bench format clean

all: build

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@cmake --build build

build-sanitize: deps
	@cmake -S . -B build-sanitize $(CMAKE_FLAGS) -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-sanitize

run: build
	./build/src/kestrune

test: test-unit test-sanitize

test-unit: build
	ctest --test-dir build $(CTEST_FLAGS)

test-sanitize: build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize $(CTEST_FLAGS)

bench: build
	./build/bench/kestrune_bench

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-sanitize
