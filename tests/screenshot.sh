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
HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/xdg" ORVANE_DATA_DIR="$tmp/data" \
  ORVANE_LLM_API_KEY= ORVANE_RELEASE_FEED_URL=http://127.0.0.1:9 ORVANE_GITHUB_API_URL=http://127.0.0.1:9 \
  xvfb-run -a "$orvane" --screenshot "$out"
python3 - "$out" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (1180, 756), (width, height)
print("screenshot: 1 passed, 0 failed")
PY
