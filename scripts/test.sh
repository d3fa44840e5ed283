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

# run_tests TREE LIMIT: runs every test of the build tree, each within LIMIT seconds, keeps the
# runner's lines in TREE/ctest.log and lists the slowest tests with their times, so that each
# round sees where the time goes (scripts/costs.sh makes the run-level tests' cost table from
# the sanitizer phase's log).
run_tests() {
    local tree=$1 limit=$2 status=0
    ctest --test-dir "$tree" --output-on-failure -j "$jobs" --timeout "$limit" 2>&1 |
        tee "$tree/ctest.log" || status=$?
    echo "   the slowest tests of $tree:"
    bash scripts/costs.sh --slowest 12 "$tree/ctest.log" | sed 's/^/     /'
    return "$status"
}

phase build
# The tree scripts/run.sh builds the program in: only the rest is built here.
configure_tree build -DTERVANE_BENCH=ON
cmake --build build -j "$jobs"
phase test
run_tests build 600

phase "build (sanitizers)"
configure_tree build-asan -DTERVANE_SANITIZE=ON -DTERVANE_BENCH=OFF
cmake --build build-asan -j "$jobs"
phase "test (sanitizers)"
# Leak checks stay on; the suppression file names only system libraries' own leaks.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp run_tests build-asan 900

# The threaded tests: the worker pool and the rest of the base library, the residual and the
# Jacobian assembled on the pool (fem_tests), the task queue and the solver thread (run_tests),
# and the GUI with its queue and runs shown in pages (gui_tests), each whole. The tests that
# start the program as a process are program_tests, which this phase neither builds nor runs:
# only that executable is told where the program is, so a new test of that kind cannot land
# anywhere else. Any report fails the phase.
phase "build (thread sanitizer)"
configure_tree build-tsan -DTERVANE_TSAN=ON -DTERVANE_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target baselib_tests fem_tests run_tests gui_tests
phase "test (thread sanitizer)"
tsan_options="suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1"
tsan_out=$(mktemp -d)
shard_pids=()
shard_names=()
# shards PROGRAM COUNT [OPTIONS]: starts the program's tests as COUNT shards side by side, each
# under the tool with its own output; the tests are checked one by one as before, only the
# programs no longer wait for each other.
shards() {
    local program=$1 count=$2 options=${3:-} i
    for ((i = 0; i < count; i++)); do
        TSAN_OPTIONS="$tsan_options $options" GTEST_TOTAL_SHARDS=$count GTEST_SHARD_INDEX=$i \
            build-tsan/tests/$program --gtest_brief=1 >"$tsan_out/$program.$i" 2>&1 &
        shard_pids+=($!)
        shard_names+=("$program.$i")
    done
}
shards baselib_tests 1
shards fem_tests 1
shards run_tests 2
# The GUI tests paint, and the toolkit fills and converts large pictures on a thread pool of its
# own, behind semaphores the tool cannot see; what its libraries (built without the tool) do
# inside them is left to the toolkit: interceptors called from them report nothing. Every
# access of the program's own code is still checked.
shards gui_tests 2 ignore_noninstrumented_modules=1
tsan_failed=()
for i in "${!shard_pids[@]}"; do
    status=0
    wait "${shard_pids[$i]}" || status=$?
    echo "-- ${shard_names[$i]}"
    cat "$tsan_out/${shard_names[$i]}"
    [ "$status" -eq 0 ] || tsan_failed+=("${shard_names[$i]} (exit $status)")
done
rm -rf "$tsan_out"
if [ ${#tsan_failed[@]} -gt 0 ]; then
    echo "thread sanitizer: failed: ${tsan_failed[*]}" >&2
    exit 1
fi
phase done
echo "   (all: $((SECONDS - started)) s)"
