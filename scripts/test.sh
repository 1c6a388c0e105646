#!/usr/bin/env bash
# Builds Orvane and runs every test: C++ unit tests (CTest), the page's logic
# tests (Vitest) and the end-to-end tests (window under Xvfb, page in Chromium).
#   --sanitize   C++ tests only, built with AddressSanitizer + UBSan in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
if [ "${1:-}" = "--sanitize" ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON -DORVANE_SANITIZE=ON -DORVANE_WINDOW=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest --output-on-failure -L unit -j"$jobs")
  exit 0
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
if [ -f frontend/package.json ]; then
  (cd frontend && npm test --silent)
  (cd frontend && npm run --silent test:e2e)
fi
