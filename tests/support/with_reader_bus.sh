#!/bin/sh
# Runs a test program as a screen reader's user runs the app: on a virtual X display, in a
# private session bus whose accessibility bus is started and turned on, as a reader does when it
# starts. Only then does the toolkit send its reader events. VANTERY_READER_BUS tells the
# program that it runs so.
#
#     with_reader_bus.sh PROGRAM [ARGS...]
set -eu
export VANTERY_READER_BUS=1
# A bus that starts none of the machine's services but the accessibility bus and its settings.
bus_dir="$(mktemp -d "${TMPDIR:-/tmp}/vantery-reader-bus.XXXXXX")"
trap 'rm -rf "$bus_dir"' EXIT
rc=0
dbus-run-session --config-file="$("$(dirname "$0")/../../scripts/test-bus.sh" "$bus_dir")" -- sh -c '
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"' with_reader_bus "$@" || rc=$?
exit "$rc"
