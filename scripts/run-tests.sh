#!/usr/bin/env bash
# Runs the built tests (all of them, or those ctest arguments pick: `-R name`, `-L e2e`).
#   scripts/run-tests.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VANTERY_BUILD_DIR:-build}"
# Four slots of `cpus` a processor: a unit test keeps one processor busy and takes four, a journey
# and the apps it drives take about a quarter of one (measured) and take one. No more than two
# journeys a processor (fewer past four processors, below) run at once (`journeys`), and no more than a gibibyte of free memory each
# allows: journeys that crowd each other further slow each other's apps past what a user would
# see (six at once on two cores failed waiting on their apps, measured). A unit test runs beside
# them on the processor time they leave: with the journeys alone, a two-core machine idled a
# fifth to a third of the time until the last journey had started.
cpus="$(nproc)"
memory_gib="$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)"
memory_gib="$(( memory_gib < 2 ? 2 : memory_gib ))"
mkdir -p "$BUILD_DIR"
spec="$(cd "$BUILD_DIR" && pwd)/test-resources.json"
# Past four processors, two journeys for three processors, and each weighs three slots of `cpus`
# (its one, and two held back below): one journey a processor beside eleven unit tests held fifteen
# processors at a load of 45 to 70, and hang guards of unit tests and journeys alike ran out
# (measured). The suite keeps every processor busy either way, so fewer at once costs little time.
journeys=$(( cpus * 2 < 4 ? cpus * 2 : (cpus > 4 ? cpus * 2 / 3 : 4) ))
cpu_slots=$(( cpus > 4 ? cpus * 4 - journeys * 2 : cpus * 4 ))
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}], "journeys": [{"id": "0", "slots": %d}], "memory": [{"id": "0", "slots": %d}]}]}\n' \
  "$cpu_slots" "$journeys" "$memory_gib" > "$spec"
# The key store's tests meet a real Secret Service there, and no test reaches the caller's own
# home, configuration, data, cache or runtime folders (see the scripts).
exec scripts/with-test-dirs.sh scripts/with-test-keyring.sh ctest --test-dir "$BUILD_DIR" --output-on-failure \
  --parallel "$(( cpus * 3 ))" --resource-spec-file "$spec" --timeout 600 "$@"
