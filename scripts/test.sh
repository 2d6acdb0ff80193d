#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (the end-to-end run alone: `ctest -L e2e`).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec scripts/run-tests.sh
