#!/usr/bin/env bash
# Installs everything Orvane needs to build, run and test on Debian 12.
# Idempotent: when every package is present it returns in a second or two.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libsqlite3-dev nlohmann-json3-dev libhowardhinnant-date-dev libicu-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev libbrotli-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth
  libsecret-1-0 dbus dbus-x11 gnome-keyring
  chromium fonts-noto-core fonts-noto-cjk
  python3
  librsvg2-bin desktop-file-utils appstream dpkg-dev file man-db time
  libmicrohttpd-dev
  libarchive-dev
  # Container engines for the tests against real ones (started offline by the tests).
  docker.io podman busybox-static
  systemd python3-dbus python3-gi
)

missing=()
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages (React, Vite, Vitest, Playwright driver without a browser download).
if [ -f frontend/package.json ]; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
    (cd frontend && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
