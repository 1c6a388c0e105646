#!/usr/bin/env bash
# Opening Orvane where no window can be shown falls back to the local web
# server and says why: no display at all, a display that cannot be opened, and
# a copy of the program without its window module beside it.
set -euo pipefail
orvane=${1:?usage: window_fallback.sh PATH-TO-ORVANE}
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export HOME="$tmp/home" ORVANE_DATA_DIR="$tmp/data" XDG_DATA_HOME="$tmp/xdg"
export ORVANE_LLM_API_KEY= ORVANE_RELEASE_FEED_URL=http://127.0.0.1:9 ORVANE_GITHUB_API_URL=http://127.0.0.1:9
unset WAYLAND_DISPLAY
mkdir -p "$HOME"
# A copy with no orvane-window.so beside it and none in ../libexec/orvane.
mkdir -p "$tmp/alone/bin"
cp "$orvane" "$tmp/alone/bin/orvane"

fail() { echo "window_fallback: $*" >&2; cat "$tmp/out" >&2 || true; exit 1; }
passed=0

# Starts ORVANE with DISPLAY=$2, waits for the address, fetches the page, stops it.
check() {
  local name=$1 display=$2 program=$3 expect=$4
  if [ -z "$display" ]; then
    env -u DISPLAY "$program" >"$tmp/out" 2>&1 &
  else
    DISPLAY="$display" "$program" >"$tmp/out" 2>&1 &
  fi
  pid=$!
  local url=
  for _ in $(seq 300); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$tmp/out" || true)
    [ -n "$url" ] && break
    kill -0 "$pid" 2>/dev/null || fail "$name: ended without serving"
    sleep 0.1
  done
  [ -n "$url" ] || fail "$name: no address printed"
  grep -qF "$expect" "$tmp/out" || fail "$name: expected '$expect'"
  python3 -c 'import sys,urllib.request; b=urllib.request.urlopen(sys.argv[1]).read(); assert b"<html" in b.lower()' "$url" \
    || fail "$name: page not served"
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
  passed=$((passed + 1))
}

check "no display" "" "$orvane" "No display found: starting the local web server instead."
check "unreachable display" ":12345" "$orvane" "Cannot open the window (cannot open a display): starting the local web server instead."
check "module missing" ":12345" "$tmp/alone/bin/orvane" "Cannot open the window (window module not found"
echo "window fallback: $passed passed, 0 failed"
