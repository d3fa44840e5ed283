#!/bin/sh
# scripts/run.sh on a failing script and on a missing one: the run log's path and its error
# lines on standard output, exit 1; a one-line message on standard error, exit 99.
# Usage: run_sh.sh run.sh tervane
set -u
runner=$1 program=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" TERVANE_PROGRAM="$program" XDG_RUNTIME_DIR="$home/runtime"
mkdir -m 0700 "$home/runtime"
cd "$home" || exit 1
fail() { echo "$1"; echo "--- stdout:"; cat out.txt; echo "--- stderr:"; cat err.txt; exit 1; }

printf 'TITLE "broken" = =\nEND\n' > broken.pde
bash "$runner" broken > out.txt 2> err.txt
status=$?
[ $status -eq 1 ] || fail "a failed run exited with $status"
grep -q -x "run log: $home/broken.log" out.txt || fail "no log path"
grep -q "^START $home/broken.pde  " out.txt || fail "no run named"
grep -q -x '\*\*\*\*\* Line 1 Col 17:' out.txt || fail "no error line"
grep -q -x "Tervane grammar does not allow '<equal>' in this location." out.txt ||
    fail "no error message"
grep -q "END" out.txt && fail "more than the error"

bash "$runner" missing > out.txt 2> err.txt
status=$?
[ $status -eq 99 ] || fail "a missing script exited with $status"
[ "$(cat err.txt)" = "run.sh: no such script: $home/missing.pde" ] || fail "no one-line message"
[ -s out.txt ] && fail "output for a missing script"
exit 0
