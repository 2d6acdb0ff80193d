#!/usr/bin/env bash
# Long run of the location editors' fuzz target (built by the normal build when clang is
# installed; ctest runs it only for a few seconds).
#   scripts/fuzz-location-editors.sh [seconds, default 600] [extra libFuzzer options...]
# New inputs go to $BUILD_DIR/vantery/features/files/fuzz/corpus; a crash leaves its input in
# the current folder and prints the broken property.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VANTERY_BUILD_DIR:-build}"
SECONDS_TO_RUN="${1:-600}"
shift || true
FUZZ_DIR="$BUILD_DIR/vantery/features/files/fuzz"
cmake --build "$BUILD_DIR" --target location_editors_fuzz
mkdir -p "$FUZZ_DIR/corpus"
exec "$FUZZ_DIR/location_editors_fuzzer" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$@" "$FUZZ_DIR/corpus" vantery/features/files/fuzz/seeds tests/data/photo_location
