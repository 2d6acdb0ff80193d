#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (the end-to-end run alone: `ctest -L e2e`).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${VANTERY_BUILD_DIR:-build}"
# Two slots of `cpus` a processor: a unit test keeps one processor busy and takes two, a journey
# and the apps it drives take less than half of one and take one (cmake/Vantery.cmake and
# tests/e2e/CMakeLists.txt give each its share). No more journeys run at once than a gibibyte of
# free memory each allows. Journeys that crowd each other further slow each other's apps past
# what a user would see: six at once on two cores kept them busy, where four left them idle a
# quarter of the time, but journeys then failed waiting on their apps (measured).
cpus="$(nproc)"
memory_gib="$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)"
memory_gib="$(( memory_gib < 2 ? 2 : memory_gib ))"
mkdir -p "$BUILD_DIR"
spec="$(cd "$BUILD_DIR" && pwd)/test-resources.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}], "memory": [{"id": "0", "slots": %d}]}]}\n' \
  "$(( cpus * 2 ))" "$memory_gib" > "$spec"
# The key store's tests meet a real Secret Service there, and no test reaches the caller's own
# home, configuration, data, cache or runtime folders (see the scripts).
scripts/with-test-dirs.sh scripts/with-test-keyring.sh ctest --test-dir "$BUILD_DIR" --output-on-failure \
  --parallel "$(( cpus * 2 ))" --resource-spec-file "$spec" --timeout 600
