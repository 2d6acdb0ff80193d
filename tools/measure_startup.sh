#!/usr/bin/env bash
# Cold start of `vantery` to its first exposed window, over several runs.
# Usage: tools/measure_startup.sh [runs] (needs a display; starts Xvfb when there is none)
# Each run starts in its own empty configuration, data and runtime folders (removed at the
# end), so an app the user already runs is neither met nor disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-5}"
BIN="${VANTERY_BUILD_DIR:-build}/bin/vantery"
ROOT="$(mktemp -d "${TMPDIR:-/tmp}/vantery-startup.XXXXXX")"
XVFB_PID=""
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$ROOT"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=:97
  sleep 1
fi
for i in $(seq "$RUNS"); do
  run="$ROOT/run-$i"
  mkdir -p -m 0700 "$run/config" "$run/data" "$run/cache" "$run/runtime"
  start=$(date +%s%3N)
  shown=$(XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" \
    XDG_RUNTIME_DIR="$run/runtime" VANTERY_STARTUP_PROBE=1 "$BIN" | awk '/first-window-exposed-ms/ {print $2}')
  if [ -z "$shown" ]; then
    echo "run $i: no window was shown" >&2
    exit 1
  fi
  echo "run $i: $((shown - start)) ms"
done
