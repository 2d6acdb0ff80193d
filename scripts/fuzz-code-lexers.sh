#!/usr/bin/env bash
# Long run of the code lexers's fuzz target (built by the normal build when clang is
# installed; ctest runs it only for a few seconds).
#   scripts/fuzz-code-lexers.sh [seconds, default 600] [extra libFuzzer options...]
# New inputs go to $BUILD_DIR/packages/code_highlight/fuzz/corpus; a crash leaves its input in
# the current folder and prints the broken property with the input's UTF-16 units.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VANTERY_BUILD_DIR:-build}"
SECONDS_TO_RUN="${1:-600}"
shift || true
FUZZ_DIR="$BUILD_DIR/packages/code_highlight/fuzz"
cmake --build "$BUILD_DIR" --target code_lexers_fuzz
mkdir -p "$FUZZ_DIR/corpus"
exec "$FUZZ_DIR/code_lexers_fuzzer" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 \
  -max_len=20000 -print_final_stats=1 "$@" "$FUZZ_DIR/corpus" packages/code_highlight/fuzz/seeds
