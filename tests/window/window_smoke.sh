#!/usr/bin/env bash
# Opens the real window under a virtual display and waits until its page has reached the
# bridge; saves a screenshot of the screen as the test's artifact.
set -euo pipefail
binary=$1
artifacts=$2
mkdir -p "$artifacts"
log="$artifacts/window.log"
shot="$artifacts/window.png"
rm -f "$log" "$shot"

export KESTRUNE_LOG=info
export KESTRUNE_DATA_DIR
KESTRUNE_DATA_DIR=$(mktemp -d)
trap 'rm -rf "$KESTRUNE_DATA_DIR"' EXIT

xvfb-run -a -s '-screen 0 1280x800x24' bash -c '
  "$0" >"$1" 2>&1 &
  app=$!
  for _ in $(seq 1 300); do
    if grep -q "bridge: page connected" "$1"; then break; fi
    if ! kill -0 "$app" 2>/dev/null; then echo "kestrune exited early"; cat "$1"; exit 1; fi
    sleep 0.1
  done
  grep -q "bridge: page connected" "$1" || { echo "the page never reached the bridge"; cat "$1"; kill "$app"; exit 1; }
  sleep 1   # let the page paint before the screenshot
  import -window root "$2"
  kill -TERM "$app"
  wait "$app"
' "$binary" "$log" "$shot"

test -s "$shot"
echo "window screenshot: $shot"
