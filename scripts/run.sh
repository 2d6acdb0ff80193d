#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app.
#   scripts/run.sh           the app against the build's backend
#   scripts/run.sh --local   the app against a local stand-in backend seeded with a small
#                            demo organisation; the stand-in stops when the app exits
set -euo pipefail
cd "$(dirname "$0")/.."
local_demo=0
if [ "${1:-}" = "--local" ]; then
  local_demo=1
  shift
fi
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${VANTERY_BUILD_DIR:-build}"
if [ "$local_demo" = 0 ]; then
  exec "$BUILD_DIR/bin/vantery" "$@"
fi

server="$BUILD_DIR/tests/support/stand_in_backend/vantery_stand_in_server"
seed="scripts/local/demo_world.json"
demo="$BUILD_DIR/local-demo"
mkdir -p "$demo"
ready="$(mktemp "${TMPDIR:-/tmp}/vantery-stand-in.XXXXXX")"
"$server" "$seed" >"$ready" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 1 100); do
  [ -s "$ready" ] && break
  sleep 0.1
done
url="$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["url"])' "$ready")"
anon_key="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["anon_key"])' "$seed")"
echo "Local stand-in backend at $url with the demo organisation \"Harbour\"."
echo "Sign in as ada@example.test / ada-demo-pass (owner) or ben@example.test / ben-demo-pass."
# The demo keeps its settings and local data apart from a real installation's.
XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" XDG_CACHE_HOME="$demo/cache" \
  VANTERY_BACKEND_URL="$url" VANTERY_BACKEND_ANON_KEY="$anon_key" "$BUILD_DIR/bin/vantery" "$@"
