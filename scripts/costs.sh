#!/usr/bin/env bash
# The times of the tests in a log of the test runner (TREE/ctest.log, which scripts/test.sh
# keeps for each build tree it tests).
#   costs.sh --slowest N LOG   lists the N slowest tests of the log with their seconds
#   costs.sh --write LOG       rewrites tests/program/costs.tsv, the run-level tests' cost
#                              table, from their times in LOG (take the sanitizer phase's,
#                              build-asan/ctest.log: the costliest phase is the one to balance)
set -euo pipefail
cd "$(dirname "$0")/.."

# times LOG: "seconds<TAB>test" for every test the log saw end, passed, failed or timed out.
times() {
    sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec$/\2\t\1/p' "$1"
}

case "${1:-}" in
--slowest)
    [ $# -eq 3 ] || { echo "usage: costs.sh --slowest N LOG" >&2; exit 2; }
    # awk reads its input to the end: head would close the pipe on sort, failing it.
    times "$3" | sort -t$'\t' -k1,1 -g -r |
        awk -F'\t' -v n="$2" 'NR <= n { printf "%8.1f s  %s\n", $1, $2 }'
    ;;
--write)
    [ $# -eq 2 ] || { echo "usage: costs.sh --write LOG" >&2; exit 2; }
    table=tests/program/costs.tsv
    rows=$(times "$2" | sed -nE 's/^([0-9.]+)\tprogram_tests:(.+)$/\1\t\2/p' | sort -t$'\t' -k2,2)
    [ -n "$rows" ] || { echo "costs.sh: no run-level test in $2" >&2; exit 1; }
    {
        cat <<'HEAD'
# The run-level tests' costs: the seconds each took in the sanitizer phase of scripts/test.sh,
# written by `scripts/costs.sh --write build-asan/ctest.log`. The test runner starts the
# costliest first, so that no core waits at the end on a long test started late. A test that
# is not listed (a new one) is started among the first; rewrite the table when tests are added
# or their times change much. Only the order of starting depends on it, never a verdict.
HEAD
        printf '%s\n' "$rows"
    } >"$table"
    echo "costs.sh: wrote $(printf '%s\n' "$rows" | wc -l) tests' costs to $table"
    ;;
*)
    echo "usage: costs.sh --slowest N LOG | --write LOG" >&2
    exit 2
    ;;
esac
