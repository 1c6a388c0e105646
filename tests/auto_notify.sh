#!/usr/bin/env bash
# The low-space warning of the automatic care, received by a fake
# notification server on a private session bus (dbus-run-session), in a
# throw-away home: one notice naming the free space and what can be
# reclaimed, with the action that opens Smart Clean; none a second time the
# same day; none without a session bus.
#   tests/auto_notify.sh path/to/orvane
set -euo pipefail
orvane=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v dbus-run-session >/dev/null || ! /usr/bin/python3 -c "import dbus, gi" 2>/dev/null; then
  echo "dbus-run-session or python3-dbus/python3-gi missing (scripts/setup.sh installs them)" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" ORVANE_DATA_DIR="$scratch/data" XDG_DATA_HOME="$scratch/xdg" \
  XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run" ORVANE_KEYRING=off \
  ORVANE_NOTIFY_WAIT_SECONDS=5 ORVANE_LLM_API_KEY= ORVANE_SYSTEMCTL=false
unset DISPLAY WAYLAND_DISPLAY XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fail() { echo "auto_notify: $*" >&2; exit 1; }
field() { /usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval("d"+sys.argv[2]))' "$@"; }

# Some reclaimable space, and a warning share no real disk is above.
mkdir -p "$HOME/projects/app/node_modules/x"
echo '{}' > "$HOME/projects/app/package.json"
truncate -s 300M "$HOME/projects/app/node_modules/x/big"
"$orvane" settings lowSpaceWarnPercent=99 >/dev/null

# Without a session bus: nothing is sent, nothing remembered.
"$orvane" auto run --json > "$scratch/nobus.json"
[ "$(field "$scratch/nobus.json" '["space"]["notification"]')" = no_session_bus ] || fail "sent without a bus"

log="$scratch/notices.jsonl"
dbus-run-session -- bash -c '
  set -euo pipefail
  /usr/bin/python3 "$1" "$2" &
  for _ in $(seq 300); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null | grep -q true && break
    sleep 0.1
  done
  "$3" auto run --json > "$4/first.json"
  "$3" auto run --json > "$4/second.json"
' bash "$here/fake_notifications.py" "$log" "$orvane" "$scratch"

[ "$(field "$scratch/first.json" '["space"]["notification"]')" = sent ] || { cat "$scratch/first.json"; fail "first pass sent no notice"; }
[ "$(field "$scratch/second.json" '["space"]["notification"]')" = already_today ] || fail "a second notice the same day"
[ "$(wc -l < "$log")" -eq 1 ] || { cat "$log"; fail "expected exactly one notice"; }
/usr/bin/python3 - "$log" "$scratch/first.json" <<'PY' || fail "the notice's content"
import json, sys
notice = json.loads(open(sys.argv[1]).readline())
run = json.load(open(sys.argv[2]))
assert notice["app"] == "Orvane", notice
assert notice["summary"] == "Disk space is running low", notice
assert "free on your home folder's disk" in notice["body"], notice
assert "Reclaimable space Orvane found: " in notice["body"], notice
assert notice["actions"] == ["default", "Open Smart Clean", "smart-clean", "Open Smart Clean"], notice
assert notice["hints"]["desktop-entry"] == "app.orvane.Orvane", notice
assert run["space"]["low"] is True
PY
echo "auto notify: 1 passed, 0 failed"
