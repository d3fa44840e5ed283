#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds and runs every test,
# then builds and runs them again under AddressSanitizer and UBSan, and the threaded tests
# once more under ThreadSanitizer.
# The compiler is the environment's CXX when it is set (g++ otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

export QT_QPA_PLATFORM=offscreen
root=$PWD
source scripts/buildtree.sh
[ -n "${CXX:-}" ] && echo "== compiler: $CXX"
jobs=$(nproc)
started=$SECONDS
phase_start=$SECONDS

# phase NAME: closes the previous phase with its time and opens the next.
phase() {
    local now=$SECONDS
    [ -n "${phase_name:-}" ] && echo "   (${phase_name}: $((now - phase_start)) s)"
    phase_name=$1
    phase_start=$now
    echo "== $1"
}

phase format
bash scripts/format.sh --check
phase floors
bash scripts/floors.sh

phase build
# The tree scripts/run.sh builds the program in: only the rest is built here.
configure_tree build -DTERVANE_BENCH=ON
cmake --build build -j "$jobs"
phase test
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

phase "build (sanitizers)"
configure_tree build-asan -DTERVANE_SANITIZE=ON -DTERVANE_BENCH=OFF
cmake --build build-asan -j "$jobs"
phase "test (sanitizers)"
# Leak checks stay on; the suppression file names only system libraries' own leaks.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900

# The threaded tests: the worker pool and the rest of the base library, the residual and the
# Jacobian assembled on the pool (fem_tests), the task queue and the solver thread (run_tests),
# and the GUI queue (gui_tests but for the tests that paint whole windows). The tests that
# start the program as a process are program_tests, which this phase neither builds nor runs:
# only that executable is told where the program is, so a new test of that kind cannot land
# anywhere else. Any report fails the phase.
phase "build (thread sanitizer)"
configure_tree build-tsan -DTERVANE_TSAN=ON -DTERVANE_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target baselib_tests fem_tests run_tests gui_tests
phase "test (thread sanitizer)"
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1"
build-tsan/tests/baselib_tests --gtest_brief=1
build-tsan/tests/fem_tests --gtest_brief=1
build-tsan/tests/run_tests --gtest_brief=1
# Tests that paint whole windows or write pictures leave out: the toolkit paints and encodes
# on a pool of its own threads, behind synchronisation the tool cannot see; so does the run
# whose status plots reach the panel as events posted through the toolkit's locked queue, and
# the side panel painted at full size, and a status plot's labels painted to measure them.
build-tsan/tests/gui_tests --gtest_brief=1 \
    --gtest_filter='-PageStackTest.*Window*:FileCommandTest.*ShownWindow*:PageStackTest.ARightClick*:PaneFlow.*:RotateWindow.*:PlotPanel.*:PlotPane.*:ViewReplay.*:Controls.*Movie*:XvfbRunTest.*:PageStackTest.ARunsStatusLines*:SidePanelTest.PaintingChangesNoChild:StatusRun.*:StatusPlotTest.ScaleLabels*'
unset TSAN_OPTIONS
phase done
echo "   (all: $((SECONDS - started)) s)"
