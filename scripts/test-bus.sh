#!/usr/bin/env bash
# Writes the configuration of a session bus for tests into DIR and prints its path: a session bus
# as a desktop's, except that it starts nothing on demand but the accessibility bus (a screen
# reader's journeys turn it on) and the settings store that keeps it on. Another service the
# machine has installed, a notification daemon say, is never started on it: a test that wants
# one runs its own, a test that wants none meets none.
#   dbus-run-session --config-file="$(scripts/test-bus.sh DIR)" -- COMMAND
#   dbus-daemon --config-file="$(scripts/test-bus.sh DIR)" --nofork --print-address=1
set -euo pipefail
dir="$1"
mkdir -p "$dir/services"
rm -f "$dir/services/"*.service
# The session's own runtime folder, whatever the caller's is: the accessibility bus listens at
# at-spi/bus in it, and two sessions with one folder took each other's socket (and the one that
# ended first deleted it under the other).
rm -rf "$dir/runtime"
mkdir -m 0700 "$dir/runtime"
# The accessibility bus, and the settings store it keeps whether it is on in (dconf): started
# from where the machine installed them, as their service files say.
IFS=: read -r -a data_dirs <<< "${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for name in org.a11y.Bus ca.desrt.dconf; do
  for base in "${data_dirs[@]}"; do
    service="$base/dbus-1/services/$name.service"
    if [ -f "$service" ]; then
      # Started by the bus itself (this bus has no service manager to ask), in the runtime
      # folder of this session.
      sed -e '/^SystemdService=/d' -e "s|^Exec=|Exec=/usr/bin/env XDG_RUNTIME_DIR=$dir/runtime |" \
        "$service" > "$dir/services/$name.service"
      break
    fi
  done
done
cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=${TMPDIR:-/tmp}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- A desktop session bus's limits: the daemon's own are far lower (128 replies pending a
       connection, say), and a test that stops a service holds many. -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
CONF
echo "$dir/bus.conf"
