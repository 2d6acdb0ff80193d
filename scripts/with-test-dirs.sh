#!/usr/bin/env bash
# Runs a command (the tests) with a home, configuration, data, cache and runtime folder of its
# own under the build folder, made empty for each run: nothing the tests do reaches the folders
# where the app keeps the local data of the person running them.
#   scripts/with-test-dirs.sh <command...>      (folders under ${VANTERY_BUILD_DIR:-build}/test-folders)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTERY_BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
root="$build/test-folders"
rm -rf "$root"
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache"
mkdir -m 0700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
exec "$@"
