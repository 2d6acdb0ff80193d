#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${VANTERY_BUILD_DIR:-build}"
exec "$BUILD_DIR/bin/vantery" "$@"
