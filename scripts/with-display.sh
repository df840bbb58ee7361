#!/usr/bin/env bash
# Runs a command with an X display and a D-Bus session bus: the ones it already has, or a
# private Xvfb server and bus that end with the command.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$@"
fi
exec "$@"
