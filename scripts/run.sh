#!/usr/bin/env bash
# Runs Tervane silently on a problem script and passes on its exit code:
#   scripts/run.sh FILE.pde
# With no argument it runs the example examples/heat.pde (as a copy in build/examples/, where
# its run log and outputs land). Installs what is missing and builds the program (build tree
# build/) when needed, showing the build's progress; TERVANE_PROGRAM names a program to run
# instead. Prints where the run log is and, when the run fails, the error lines of the log; its
# last line says whether the run succeeded or why it failed, and where the log and the outputs
# are (after a success, the printed pages that hold its answers, whose report lines it prints
# first; after a failure, the files that hold its unconverged values).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -gt 1 ]; then
    echo "usage: scripts/run.sh [FILE.pde]" >&2
    exit 2
fi
if [ $# -eq 1 ]; then
    script="$1"
    # The program resolves the name against the folder it is started in: keep the caller's.
    case "$script" in
        /*) ;;
        *) script="$PWD/$script" ;;
    esac
else
    # The example runs as a copy in the build tree: its outputs land beside the script, and
    # the sources stay clean.
    mkdir -p "$root/build/examples"
    cp "$root/examples/heat.pde" "$root/build/examples/heat.pde"
    script="$root/build/examples/heat.pde"
fi

program="${TERVANE_PROGRAM:-}"
if [ -z "$program" ]; then
    bash "$root/scripts/deps.sh"
    if [ ! -f "$root/build/build.ninja" ]; then
        echo "run.sh: building Tervane: the first build takes several minutes"
        cmake -S "$root" -B "$root/build" -G Ninja -DTERVANE_BENCH=OFF >/dev/null
    fi
    # A dry run always lists the check of the source folders and the reconfiguration that it
    # may bring, so both are done for real first and left out of the dry run's list: only a
    # step that builds something is a build. Ninja's own progress line shows how far a build
    # has got; a program that is up to date is run without a word about building.
    cmake --build "$root/build" --target build.ninja >/dev/null
    if cmake --build "$root/build" --target tervane -- -n 2>/dev/null |
        grep -v 'Re-checking globbed directories\|Re-running CMake' | grep -q '^\['; then
        echo "run.sh: building Tervane"
        cmake --build "$root/build" --target tervane
    fi
    program="$root/build/gui/tervane"
fi

# The program gives a name without ".pde" that extension; the log is named after the script.
case "$script" in
    *.[pP][dD][eE]) ;;
    *) script="$script.pde" ;;
esac
log="${script%.*}.log"

export QT_QPA_PLATFORM=offscreen
# The SUMMARY pages and printed plots of this run are the files of the script's folder that
# are newer than this mark.
mark=$(mktemp)
trap 'rm -f "$mark"' EXIT
status=0
"$program" -S "$script" || status=$?
if [ "$status" -eq 99 ]; then
    echo "run.sh: no such script: $script" >&2
    exit "$status"
fi
echo "run log: $log"
# A failed run: each error of the log, from its "*****" line to the next line of the log's
# own (a time stamp or a new run), after the START line of the script it belongs to (a batch
# list runs several), and no more than 40 lines of them.
errors=""
if [ "$status" -ne 0 ] && [ -f "$log" ]; then
    errors=$(awk '/^START / { start = $0; told = 0; shown = 0; next }
         /\*\*\*\*\*/ { shown = 1; if (!told && printed < 40) { print start; printed++ }; told = 1 }
         shown && /^( \+[0-9]+:[0-9]+:[0-9]+\| |$)/ && !/\*\*\*\*\*/ { shown = 0 }
         shown && printed < 40 { print; printed++ }' "$log")
    [ -n "$errors" ] && printf '%s\n' "$errors"
fi
# The verdict, one line: why a run failed is the first error of the log; a run that failed
# without one (a Newton loop that did not converge, a stage that stopped above its
# tolerance) says why in its last line of the log's own that tells of a failure.
outputs="$(dirname "$script")/"
if [ "$status" -eq 0 ]; then
    # The answers: each printed page (.p01, .p02, ...) the run wrote, with its report lines
    # ("label= value"), a few of each.
    answers=$(find "$outputs" -maxdepth 1 -type f -name '*.p[0-9][0-9]' -newer "$mark" | sort)
    if [ -n "$answers" ]; then
        while IFS= read -r page; do
            echo "$page:"
            grep -E '^ ?[^ ={}][^={}]*= ' "$page" | head -n 10 | sed 's/^ */    /' || true
        done <<<"$answers"
        echo "run.sh: succeeded; run log: $log; answers in: $(paste -s -d ',' - <<<"$answers" |
            sed 's/,/, /g'); outputs in $outputs"
    else
        echo "run.sh: succeeded; run log: $log; outputs in $outputs"
    fi
    exit 0
fi
reason=""
if [ -n "$errors" ]; then
    reason=$(printf '%s\n' "$errors" | grep -v '^START ' | sed 's/^.*\*\*\*\*\* *//' |
        grep -v '^ *\(Error: *\)\?$' | head -n 2 | paste -s -d ' ' -)
elif [ -f "$log" ]; then
    reason=$(grep -v '| Unconverged values written to: ' "$log" |
        grep -i 'not converge\|failed\|halted\|interrupted\|error' | tail -n 1 |
        sed 's/^ *+[0-9:]*| *//')
fi
[ -n "$reason" ] || reason="exit code $status, see the run log"
# The files written from values that did not converge carry ".unconverged" in their names, and
# the log names each of them: the verdict points to them, the first few by name.
marked=""
if [ -f "$log" ]; then
    marked=$(sed -n 's/^.*| Unconverged values written to: //p' "$log" | awk -v most=5 '
        NR <= most { list = list (NR > 1 ? ", " : "") $0 }
        END { if (NR > most) list = list ", ... (" NR " files, named in the run log)"; print list }')
fi
if [ -n "$marked" ]; then
    echo "run.sh: failed: $reason; run log: $log; unconverged values (not results) in: $marked"
else
    echo "run.sh: failed: $reason; run log: $log; outputs in $outputs (the values of a failed run)"
fi
exit "$status"
