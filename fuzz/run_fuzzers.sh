#!/usr/bin/env bash
# Runs every fuzz target of a KESTRUNE_FUZZ build for a while, each on a copy of its seed
# corpus in a temporary folder (the corpora in the tree are never written). Fails on the
# first target that crashes, leaks, times out or runs out of memory; the input that did it
# is kept in <build>/fuzz/crashes/. The time limit of one input is generous: on a busy
# machine a process can stall for many seconds without any fault of its own.
#   fuzz/run_fuzzers.sh [build dir] [seconds per target] [target ...]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-fuzz}
seconds=${2:-10}
shift $(($# < 2 ? $# : 2))
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(response adapter diagnostics args backup); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
crashes="$build/fuzz/crashes"
mkdir -p "$crashes"

for target in "${targets[@]}"; do
  binary="$build/fuzz/${target}_fuzz"
  [ -x "$binary" ] || { echo "fuzz: $binary is missing (build the fuzzers target)" >&2; exit 1; }
  mkdir -p "$work/$target"
  cp "$here/corpus/$target"/* "$work/$target/"
  if ! "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$crashes/${target}-" "$work/$target" >"$work/$target.log" 2>&1; then
    tail -n 80 "$work/$target.log" >&2
    echo "fuzz: $target failed; the input is in $crashes/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  echo "fuzz: $target ok, ${runs:-?} runs in ${seconds}s"
done
