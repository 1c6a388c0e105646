#!/usr/bin/env bash
# Installs the Debian package from build-pkg/ into this machine (as root),
# checks the installed copy from outside the source tree - version, a demo
# scan, the served page and a command, the desktop files - and removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
debs=(build-pkg/orvane_*.deb)
[ -f "${debs[0]}" ] || { echo "package_install: no build-pkg/orvane_*.deb (run scripts/package.sh)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "package_install: needs root to install the package" >&2; exit 1; }

tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  if dpkg-query -W -f='${Status}' orvane 2>/dev/null | grep -q "install ok installed"; then
    apt-get remove -y -qq orvane >/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "package_install: $*" >&2; exit 1; }

echo "package: ${debs[0]} ($(du -k "${debs[0]}" | cut -f1) KiB)"
dpkg-deb -f "${debs[0]}" Version Depends
dpkg-deb -c "${debs[0]}" | awk '{print $6}' | grep -v '^\./$' | grep -v '^\./usr/' && fail "files outside /usr"
dpkg-deb -I "${debs[0]}" | grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +(pre|post)(inst|rm)" && fail "maintainer scripts in the package"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./${debs[0]}" >/dev/null

cd "$tmp"
export HOME="$tmp/home" ORVANE_DATA_DIR="$tmp/data" XDG_DATA_HOME="$tmp/xdg"
export ORVANE_LLM_API_KEY= ORVANE_RELEASE_FEED_URL=http://127.0.0.1:9 ORVANE_GITHUB_API_URL=http://127.0.0.1:9
mkdir -p "$HOME"
[ "$(command -v orvane)" = /usr/bin/orvane ] || fail "orvane is not /usr/bin/orvane"
orvane --version | grep -qx "Orvane [0-9.]*" || fail "--version"
ldd /usr/bin/orvane | grep -qiE "gtk|webkit" && fail "the program links the window toolkit"
[ -f /usr/libexec/orvane/orvane-window.so ] || fail "window module not installed"
orvane scan --demo > scan.txt || fail "scan --demo"
grep -q "demo" scan.txt || { cat scan.txt; fail "scan --demo printed no demo report"; }

# The HTTP client is loaded on demand: it must load (the servers are unreachable).
orvane check-updates > updates.txt 2>&1 || true
grep -q "cannot load the HTTP client" updates.txt && { cat updates.txt; fail "libcurl did not load"; }

# The page and one command from the installed copy's local web server.
orvane serve > serve.txt 2>&1 &
pid=$!
url=
for _ in $(seq 300); do
  url=$(grep -o 'http://127.0.0.1:[0-9]*/#token=[0-9a-f]*' serve.txt || true)
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || { cat serve.txt; fail "serve ended"; }
  sleep 0.1
done
[ -n "$url" ] || fail "serve printed no address"
python3 - "$url" <<'PY' || fail "served page or command"
import json, sys, urllib.request
base, token = sys.argv[1].split("/#token=")
page = urllib.request.urlopen(base + "/").read().decode()
assert "<html" in page.lower(), page[:200]
req = urllib.request.Request(base + "/invoke/usage_stats", data=b"{}", method="POST",
                             headers={"X-Orvane-Token": token, "Content-Type": "application/json"})
stats = json.load(urllib.request.urlopen(req))
assert "totalScans" in stats, stats
PY
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=

# The installed window module: a screenshot of the page under Xvfb.
if command -v xvfb-run >/dev/null; then
  mkdir -p "$tmp/cache"
  XDG_CACHE_HOME="$tmp/cache" xvfb-run -a orvane --screenshot "$tmp/window.png" 2>/dev/null || fail "window"
  [ -s "$tmp/window.png" ] || fail "no screenshot"
fi

desktop-file-validate /usr/share/applications/app.orvane.Orvane.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/app.orvane.Orvane.metainfo.xml >/dev/null || fail "AppStream metadata"
[ -f /usr/share/icons/hicolor/scalable/apps/app.orvane.Orvane.svg ] || fail "icon"
man -w orvane | grep -q "^/usr/share/man/man1/orvane.1" || fail "manual page"
MANWIDTH=80 man orvane 2>/dev/null | grep -q "ORVANE_DATA_DIR" || fail "manual page text"

# The automatic care's units: shipped, naming the installed program, valid,
# and enabled by nobody. `orvane auto enable` writes the user's own copy.
units=/usr/lib/systemd/user
for u in orvane-auto.service orvane-auto.timer; do [ -f "$units/$u" ] || fail "unit $u not installed"; done
grep -qx 'ExecStart="/usr/bin/orvane" auto run --scheduled' "$units/orvane-auto.service" || fail "the unit's ExecStart"
find /etc/systemd -name 'orvane-auto*' | grep -q . && fail "the timer is enabled by the package"
mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
XDG_RUNTIME_DIR="$tmp/run" systemd-analyze verify --user "$units/orvane-auto.timer" "$units/orvane-auto.service" ||
  fail "systemd-analyze verify of the installed units"
XDG_CONFIG_HOME="$tmp/cfg" orvane auto enable > auto.txt || { cat auto.txt; fail "auto enable"; }
XDG_RUNTIME_DIR="$tmp/run" systemd-analyze verify --user "$tmp/cfg/systemd/user/orvane-auto.timer" \
  "$tmp/cfg/systemd/user/orvane-auto.service" || fail "systemd-analyze verify of the user's units"
XDG_CONFIG_HOME="$tmp/cfg" orvane auto disable > auto.txt || fail "auto disable"
[ ! -e "$tmp/cfg/systemd/user/orvane-auto.timer" ] || fail "auto disable left the timer"

apt-get remove -y -qq orvane >/dev/null
[ ! -e /usr/bin/orvane ] && [ ! -e /usr/libexec/orvane ] || fail "files left after removal"
dpkg-query -W -f='${Status}' orvane 2>/dev/null | grep -q "config-files" && fail "removal left configuration behind"
echo "package install: 1 passed, 0 failed"
