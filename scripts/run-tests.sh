#!/usr/bin/env bash
# Runs the built tests (all of them, or those ctest arguments pick: `-R name`, `-L e2e`).
#   scripts/run-tests.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VANTERY_BUILD_DIR:-build}"
# Four slots of `cpus` a processor: a unit test keeps one processor busy and takes four, a journey
# and the apps it drives take about a quarter of one (measured) and take one. No more than two
# journeys a processor (one past four processors, below) run at once (`journeys`), and no more than a gibibyte of free memory each
# allows: journeys that crowd each other further slow each other's apps past what a user would
# see (six at once on two cores failed waiting on their apps, measured). A unit test runs beside
# them on the processor time they leave: with the journeys alone, a two-core machine idled a
# fifth to a third of the time until the last journey had started.
cpus="$(nproc)"
memory_gib="$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)"
memory_gib="$(( memory_gib < 2 ? 2 : memory_gib ))"
mkdir -p "$BUILD_DIR"
spec="$(cd "$BUILD_DIR" && pwd)/test-resources.json"
# Past four processors, one journey a processor: twenty-six journeys on fifteen processors held the
# load at 50 to 58 (a journey's apps, stand-in, display and OCR take one and a half processors in
# their bursts), and some thirty tests failed waiting on their apps (measured).
journeys=$(( cpus * 2 < 4 ? cpus * 2 : (cpus > 4 ? cpus : 4) ))
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}], "journeys": [{"id": "0", "slots": %d}], "memory": [{"id": "0", "slots": %d}]}]}\n' \
  "$(( cpus * 4 ))" "$journeys" "$memory_gib" > "$spec"
# The key store's tests meet a real Secret Service there, and no test reaches the caller's own
# home, configuration, data, cache or runtime folders (see the scripts).
exec scripts/with-test-dirs.sh scripts/with-test-keyring.sh ctest --test-dir "$BUILD_DIR" --output-on-failure \
  --parallel "$(( cpus * 3 ))" --resource-spec-file "$spec" --timeout 600 "$@"
