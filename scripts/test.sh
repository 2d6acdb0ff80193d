#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (the end-to-end run alone: `ctest -L e2e`).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${VANTERY_BUILD_DIR:-build}"
# The key store's tests meet a real Secret Service there, and no test reaches the caller's own
# home, configuration, data, cache or runtime folders (see the scripts).
scripts/with-test-dirs.sh scripts/with-test-keyring.sh ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 600
