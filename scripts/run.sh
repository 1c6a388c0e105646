#!/usr/bin/env bash
# Sets up, builds and starts Orvane: the window when a display is available,
# otherwise the local web server on 127.0.0.1 (it prints the address to open).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
exec build/orvane "$@"
