#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app.
#   scripts/run.sh                  the app against a local stand-in backend with a small demo
#                                   organisation; the stand-in keeps what was written in
#                                   <build>/local-demo/state.json, so it is there at the next run
#   scripts/run.sh --fresh          the same, started again from the demo organisation as shipped
#                                   (the kept state, the demo apps' local data and their keyring
#                                   are removed)
#   scripts/run.sh --as ben         one more app, for the demo user ben, against the same running
#                                   stand-in, with its own runtime, configuration and data folders
#                                   (run it beside the first one, in another terminal)
#   scripts/run.sh --port N         the stand-in on loopback port N (it keeps its port in the
#                                   state, so a stand-in started again comes back on the same one
#                                   and running apps reconnect)
#   scripts/run.sh --backend URL [--anon-key KEY]
#                                   the app against a real backend
# The stand-in stops when the last app started by this script exits. Arguments after `--`, and
# any this script does not know, go to the app.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,17s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

backend=""
anon_key=""
fresh=0
as_user=""
port=""
app_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --backend) [ $# -ge 2 ] || usage; backend="$2"; shift 2 ;;
    --anon-key) [ $# -ge 2 ] || usage; anon_key="$2"; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --as) [ $# -ge 2 ] || usage; as_user="$2"; shift 2 ;;
    --port) [ $# -ge 2 ] || usage; port="$2"; shift 2 ;;
    --local) shift ;;  # the default; kept for older notes
    -h|--help) usage ;;
    --) shift; app_args+=("$@"); break ;;
    *) app_args+=("$1"); shift ;;
  esac
done
if [ -n "$anon_key" ] && [ -z "$backend" ]; then
  echo "run.sh: --anon-key goes with --backend URL" >&2
  exit 2
fi
if [ -n "$backend" ] && { [ "$fresh" = 1 ] || [ -n "$as_user" ] || [ -n "$port" ]; }; then
  echo "run.sh: --fresh, --as and --port are for the local demo, not with --backend" >&2
  exit 2
fi
if [ -n "$port" ] && ! { [[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ]; }; then
  echo "run.sh: --port takes a port number (1 to 65535)" >&2
  exit 2
fi
seed="scripts/local/demo_world.json"
# The sign-in details of a demo user by the name before the @ of the address ("ada", "ben").
user_line() {
  python3 -c '
import json, sys
for u in json.load(open(sys.argv[1]))["users"]:
    if u["email"].split("@")[0] == sys.argv[2]:
        print(u["email"], u["password"])
' "$seed" "$1"
}
if [ -n "$as_user" ] && [ -z "$(user_line "$as_user")" ]; then
  echo "run.sh: the demo has no user \"$as_user\" (it has: $(python3 -c 'import json,sys; print(" ".join(u["email"].split("@")[0] for u in json.load(open(sys.argv[1]))["users"]))' "$seed"))" >&2
  exit 2
fi
if [ "${VANTERY_RUN_CHECK_ARGS:-}" = 1 ]; then
  # For the script's own test: the arguments as understood, nothing started.
  printf 'backend=%s anon_key=%s fresh=%s as=%s port=%s app_args=%s\n' "$backend" "$anon_key" "$fresh" "$as_user" \
    "$port" "${app_args[*]:-}"
  exit 0
fi

scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${VANTERY_BUILD_DIR:-build}"
app="$BUILD_DIR/bin/vantery"
if [ -n "$backend" ]; then
  if [ -n "$anon_key" ]; then
    export VANTERY_BACKEND_ANON_KEY="$anon_key"
  fi
  VANTERY_BACKEND_URL="$backend" exec "$app" "${app_args[@]}"
fi

server="$BUILD_DIR/tests/support/stand_in_backend/vantery_stand_in_server"
demo="$(realpath -m "$BUILD_DIR/local-demo")"
mkdir -p "$demo/apps"
# One script at a time starts, counts and stops the stand-in (the lock's descriptor is not
# handed to the programs started, so that none of them can hold it).
exec 9>"$demo/lock"

server_pid() {
  local pid
  pid="$(cat "$demo/server.pid" 2>/dev/null || true)"
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = "$(basename "$server" | cut -c1-15)" ]; then
    echo "$pid"
  fi
}
# Apps of this script still running, by the pid of the script that started each.
live_apps() {
  local f
  for f in "$demo"/apps/*; do
    [ -e "$f" ] || continue
    if kill -0 "$(basename "$f")" 2>/dev/null; then echo "$f"; else rm -f "$f"; fi
  done
}

flock 9
if [ "$fresh" = 1 ]; then
  if [ -n "$(server_pid)" ]; then
    echo "run.sh: the demo is running; quit its apps first, then run --fresh" >&2
    exit 1
  fi
  rm -rf "$demo/state.json" "$demo/config" "$demo/data" "$demo/cache" "$demo/runtime" "$demo/keyring" "$demo"/as-*
fi
if [ -z "$(server_pid)" ]; then
  rm -f "$demo/server.json"
  # Its own session: a Ctrl+C in one terminal stops that terminal's app, not the stand-in the
  # other apps use.
  setsid "$server" "$seed" --state "$demo/state.json" ${port:+--port "$port"} >"$demo/server.json" \
    2>"$demo/server.log" </dev/null 9>&- &
  echo $! >"$demo/server.pid"
  for _ in $(seq 1 600); do
    [ -s "$demo/server.json" ] && break
    if ! kill -0 "$(cat "$demo/server.pid")" 2>/dev/null; then
      echo "run.sh: the stand-in did not start:" >&2
      cat "$demo/server.log" >&2
      exit 1
    fi
    sleep 0.1
  done
fi
touch "$demo/apps/$$"
stop_when_last() {
  flock 9
  rm -f "$demo/apps/$$"
  if [ -z "$(live_apps)" ]; then
    local pid
    pid="$(server_pid)"
    if [ -n "$pid" ]; then
      kill -TERM "$pid"
      # It writes its state on the way out.
      while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    fi
    rm -f "$demo/server.pid" "$demo/server.json"
  fi
  flock -u 9
}
trap stop_when_last EXIT
flock -u 9

url="$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["url"])' "$demo/server.json")"
org="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["tables"]["orgs"][0]["name"])' "$seed")"
export VANTERY_BACKEND_URL="$url"
VANTERY_BACKEND_ANON_KEY="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["anon_key"])' "$seed")"
export VANTERY_BACKEND_ANON_KEY
echo "Local stand-in backend at $url with the demo organisation \"$org\" (kept in $demo/state.json)."

# A stand-in GIF service for this app: the picker searches it and the app fetches its pictures
# from it (the media hosts it names are mapped to its own address).
gif_server="$BUILD_DIR/tests/support/stand_in_gifs/vantery_stand_in_gifs_server"
gif_pid=""
if [ -x "$gif_server" ]; then
  gif_info="$(mktemp)"
  "$gif_server" >"$gif_info" 2>/dev/null </dev/null 9>&- &
  gif_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$gif_info" ] && break
    sleep 0.1
  done
  if [ -s "$gif_info" ]; then
    VANTERY_GIF_API_BASE="$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["url"])' "$gif_info")"
    VANTERY_GIF_SERVICE_KEY="$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["key"])' "$gif_info")"
    VANTERY_GIF_MEDIA_HOSTS="$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["media_hosts"])' "$gif_info")"
    VANTERY_GIF_MEDIA_ORIGIN="$VANTERY_GIF_API_BASE"
    export VANTERY_GIF_API_BASE VANTERY_GIF_SERVICE_KEY VANTERY_GIF_MEDIA_HOSTS VANTERY_GIF_MEDIA_ORIGIN
    echo "Stand-in GIF service at $VANTERY_GIF_API_BASE."
  fi
  rm -f "$gif_info"
fi
stop_gifs() {
  if [ -n "$gif_pid" ]; then
    kill -TERM "$gif_pid" 2>/dev/null || true
  fi
}
trap 'stop_gifs; stop_when_last' EXIT

# Each app's own folders: settings and local data apart from a real installation's, and a
# runtime folder of its own, so that a second app is not handed over to the first one.
folders="$demo"
if [ -n "$as_user" ]; then
  folders="$demo/as-$as_user"
fi
mkdir -p "$folders"
mkdir -p -m 0700 "$folders/runtime"
# The session bus and a Wayland display are found through the runtime folder: name them.
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
    export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
  fi
fi
# Whether the session bus has a Secret Service, where the app keeps its keys.
secret_service_present() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && return 0
  # A keyring that starts when asked for counts too.
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}
export XDG_CONFIG_HOME="$folders/config" XDG_DATA_HOME="$folders/data" XDG_CACHE_HOME="$folders/cache"
export XDG_RUNTIME_DIR="$folders/runtime"

if [ -z "$as_user" ]; then
  read -r email password <<<"$(user_line ada)"
  read -r other other_password <<<"$(user_line ben)"
  echo "Sign in as $email / $password (owner) or $other / $other_password."
  echo "To chat with a second person, run \`scripts/run.sh --as ben\` in another terminal."
  if secret_service_present; then
    "$app" "${app_args[@]}" 9>&-
  else
    # Without a Secret Service no database key can be kept: the demo gets a keyring of its own,
    # kept beside its state (private to the user), so the next run opens the same local data
    # and sends what was queued. --fresh removes it.
    echo "No Secret Service on this session: the demo keeps its keys in its own keyring in $folders/keyring."
    VANTERY_KEEP_KEYRING="$folders/keyring" scripts/with-test-keyring.sh "$app" "${app_args[@]}" 9>&-
  fi
else
  read -r email password <<<"$(user_line "$as_user")"
  echo "A second app for $as_user: sign in as $email / $password."
  # The session and the database keys live in the Secret Service under names that do not tell
  # two users of one backend apart: this app keeps a keyring of its own beside its folders.
  VANTERY_KEEP_KEYRING="$folders/keyring" scripts/with-test-keyring.sh "$app" "${app_args[@]}" 9>&-
fi
