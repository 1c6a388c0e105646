#!/usr/bin/env bash
# Runs the credentials tests against a real secret service: a private session
# bus (dbus-run-session) with a GNOME Keyring daemon unlocked by a throw-away
# password, in a throw-away home. Nothing touches the user's own keyring.
# The daemon leaves when its bus closes at the end of the session.
# Without the tools the SecretService tests skip themselves with a message.
#   tests/secret_service.sh path/to/credentials_test [gtest options]
set -euo pipefail
test_bin=$1
shift
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "dbus-run-session or gnome-keyring-daemon missing: secret service tests skip" >&2
  exec "$test_bin" "$@"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/home/.local/share"
unset DISPLAY WAYLAND_DISPLAY
# Leak checking would report GLib's process-wide allocations.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
dbus-run-session -- bash -c '
  printf "orvane-test\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  ORVANE_TEST_SECRET_BUS="$DBUS_SESSION_BUS_ADDRESS" exec "$0" "$@"
' "$test_bin" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
