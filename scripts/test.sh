#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds and runs every test,
# then builds and runs them again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== format"
bash scripts/format.sh --check

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== test"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== build (sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVANE_SANITIZE=ON \
      -DTERVANE_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== test (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900
