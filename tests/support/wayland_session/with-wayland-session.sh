#!/usr/bin/env bash
# Runs a command in a headless Wayland test session (sway, PipeWire, the desktop portal with our
# screen-cast backend) and returns its exit code; see wayland_session.py for its options.
#   with-wayland-session.sh [--size WxH] [--rate N] [--choice share|cancel|fail] [--logs DIR] CMD...
exec /usr/bin/python3 "${0%/*}/wayland_session.py" "$@"
