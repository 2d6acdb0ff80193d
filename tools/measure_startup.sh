#!/usr/bin/env bash
# Cold start of `vantery` to its first exposed window, over several runs.
# Usage: tools/measure_startup.sh [runs] (needs a display; starts Xvfb when there is none)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-5}"
BIN="${VANTERY_BUILD_DIR:-build}/bin/vantery"
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
  export DISPLAY=:97
  sleep 1
fi
export XDG_CONFIG_HOME="$(mktemp -d)"
for i in $(seq "$RUNS"); do
  start=$(date +%s%3N)
  shown=$(VANTERY_STARTUP_PROBE=1 "$BIN" | awk '/first-window-exposed-ms/ {print $2}')
  echo "run $i: $((shown - start)) ms"
done
