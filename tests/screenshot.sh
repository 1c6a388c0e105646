#!/usr/bin/env bash
# `orvane --screenshot` under Xvfb on a temporary home and data folder: the
# real program opens its window, the page loads its workspace through the
# bridge, and a 1180 x 756 PNG of it is written.
set -euo pipefail
orvane=${1:?usage: screenshot.sh PATH-TO-ORVANE OUTPUT.png}
out=${2:?usage: screenshot.sh PATH-TO-ORVANE OUTPUT.png}
tmp=$(mktemp -d)
# WebKit's helper processes may still be writing their caches for a moment.
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT
mkdir -p "$tmp/home" "$tmp/cache"
mkdir -p "$(dirname "$out")"
rm -f "$out"
# As in a session without a bus (no address, no per-user socket): the window
# must not start a session or accessibility bus of its own, nor leave any
# process behind. Only the program gets the marker; whatever it starts
# inherits it. The check runs while the display still exists (a bus started
# for a display ends with it).
mkdir -p -m 700 "$tmp/runtime"
marker="ORVANE_SCREENSHOT_TEST=$$-$RANDOM"
env -u DBUS_SESSION_BUS_ADDRESS -u NO_AT_BRIDGE XDG_RUNTIME_DIR="$tmp/runtime" \
  HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/xdg" ORVANE_DATA_DIR="$tmp/data" \
  ORVANE_LLM_API_KEY= ORVANE_RELEASE_FEED_URL=http://127.0.0.1:9 ORVANE_GITHUB_API_URL=http://127.0.0.1:9 \
  xvfb-run -a bash -c '
    set -eu
    env "$3" "$1" --screenshot "$2"
    # WebKit'"'"'s helpers end with the program; anything still marked after that
    # was left running (waited for up to 30 s: helpers end slowly on a busy machine).
    left=
    for _ in $(seq 300); do
      left=$(grep -lzx "$3" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true)
      [ -z "$left" ] && break
      sleep 0.1
    done
    if [ -n "$left" ]; then
      echo "screenshot: processes left running after the window closed:" >&2
      for p in $left; do ps -o pid=,args= -p "$p" >&2 || true; kill "$p" 2>/dev/null || true; done
      exit 1
    fi' screenshot "$orvane" "$out" "$marker"
python3 - "$out" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (1180, 756), (width, height)
print("screenshot: 1 passed, 0 failed")
PY
