#!/usr/bin/env bash
# Runs a command (the tests) in a private session bus with a real, throwaway Secret Service:
# gnome-keyring with a fresh keyring, unlocked with a random password that the key store's
# tests read from VANTERY_TEST_KEYRING_PASSWORD (they lock and unlock it). The user's own
# keyring and session bus are never touched, and the bus starts none of the machine's services
# but the accessibility bus and its settings store (scripts/test-bus.sh).
# Where no keyring can start, the command runs without one, unless
# VANTERY_REQUIRE_TEST_KEYRING=1 (CI), which makes that an error.
# With VANTERY_KEEP_KEYRING=DIR the keyring is kept in DIR (made private to the user) with its
# password beside it, so the next run with the same DIR opens the same keys (run.sh's demo).
set -euo pipefail

# missing <why> <command...>
missing() {
  local why="$1"
  shift
  if [ "${VANTERY_REQUIRE_TEST_KEYRING:-}" = 1 ]; then
    echo "tests: no test keyring: $why" >&2
    exit 1
  fi
  echo "tests: no test keyring ($why); the key store's keyring tests are skipped" >&2
  unset VANTERY_TEST_KEYRING_PASSWORD
  exec "$@"
}

if [ -z "${VANTERY_TEST_KEYRING_DIR:-}" ]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || missing "$tool not installed" "$@"
  done
  if [ -n "${VANTERY_KEEP_KEYRING:-}" ]; then
    dir="$VANTERY_KEEP_KEYRING"
    (umask 077 && mkdir -p "$dir")
    chmod 0700 "$dir"
  else
    dir="$(mktemp -d "${TMPDIR:-/tmp}/vantery-keyring.XXXXXX")"
    trap 'rm -rf "$dir"' EXIT
  fi
  # The bus starts none of the machine's services (tests that want no notification server meet
  # none, whatever daemon the desktop installed): scripts/test-bus.sh.
  bus_config="$("$(dirname "$0")/test-bus.sh" "$dir/bus")"
  # No display inside: a locked keyring must fail at once, not open an unlock prompt.
  rc=0
  env -u DISPLAY -u WAYLAND_DISPLAY VANTERY_TEST_KEYRING_DIR="$dir" \
    VANTERY_OUTER_DISPLAY="${DISPLAY:-}" VANTERY_OUTER_WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" \
    dbus-run-session --config-file="$bus_config" -- "$0" "$@" || rc=$?
  exit "$rc"
fi

# Inside the private bus.
restore_display() {
  if [ -n "${VANTERY_OUTER_DISPLAY:-}" ]; then export DISPLAY="$VANTERY_OUTER_DISPLAY"; fi
  if [ -n "${VANTERY_OUTER_WAYLAND_DISPLAY:-}" ]; then export WAYLAND_DISPLAY="$VANTERY_OUTER_WAYLAND_DISPLAY"; fi
  unset VANTERY_OUTER_DISPLAY VANTERY_OUTER_WAYLAND_DISPLAY VANTERY_TEST_KEYRING_DIR
}
mkdir -p -m 0700 "$VANTERY_TEST_KEYRING_DIR/data" "$VANTERY_TEST_KEYRING_DIR/run"
if [ -n "${VANTERY_KEEP_KEYRING:-}" ]; then
  # A kept keyring opens with the password it was made with.
  if [ ! -s "$VANTERY_TEST_KEYRING_DIR/password" ]; then
    (umask 077 && head -c 18 /dev/urandom | base64 >"$VANTERY_TEST_KEYRING_DIR/password")
  fi
  password="$(cat "$VANTERY_TEST_KEYRING_DIR/password")"
  # The daemon's sockets of an earlier run are stale.
  rm -rf "$VANTERY_TEST_KEYRING_DIR/run"
  mkdir -p -m 0700 "$VANTERY_TEST_KEYRING_DIR/run"
else
  password="$(head -c 18 /dev/urandom | base64)"
fi
started=0
if printf '%s' "$password" | XDG_DATA_HOME="$VANTERY_TEST_KEYRING_DIR/data" \
  XDG_RUNTIME_DIR="$VANTERY_TEST_KEYRING_DIR/run" \
  gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1; then
  # On a loaded machine the daemon can take many seconds to own its name: wait for that,
  # with a generous cap only so that a daemon that never comes up does not hang the run.
  deadline=$((SECONDS + ${VANTERY_TEST_KEYRING_PATIENCE:-180}))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      started=1
      break
    fi
    sleep 0.1
  done
fi
restore_display
unset VANTERY_KEEP_KEYRING
if [ "$started" != 1 ]; then
  missing "gnome-keyring-daemon did not start" "$@"
fi
export VANTERY_TEST_KEYRING_PASSWORD="$password"
exec "$@"
