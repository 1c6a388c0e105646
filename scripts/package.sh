#!/usr/bin/env bash
# Builds the Release Debian package into build-pkg/ (orvane_VERSION_ARCH.deb).
# Install it with: apt-get install ./build-pkg/orvane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_WERROR=ON >/dev/null
cmake --build build-pkg -j"$(nproc)"
rm -f build-pkg/orvane_*.deb
(cd build-pkg && cpack -G DEB)
ls build-pkg/orvane_*.deb
