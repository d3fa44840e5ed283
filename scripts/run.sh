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

# The program gives a name without ".pde" that extension; the log is named after the script.
case "$script" in
    *.[pP][dD][eE]) ;;
    *) script="$script.pde" ;;
esac
# A script that is not there is refused before anything is built for it.
if [ ! -f "$script" ]; then
    echo "run.sh: no such script: $script" >&2
    exit 99
fi

program="${TERVANE_PROGRAM:-}"
if [ -z "$program" ]; then
    bash "$root/scripts/deps.sh"
    source "$root/scripts/buildtree.sh"
    program="$root/build/gui/tervane"
    first=""
    if [ ! -f "$root/build/build.ninja" ]; then
        first=yes
        configure_tree "$root/build" -DTERVANE_BENCH=OFF
    fi
    [ -x "$program" ] || first=yes
    # The build runs every time: ninja's own check finds in a moment whether anything is out
    # of date (an edited source, a file added to a folder). Its output is held back until a
    # step compiles or links something; the check of the source folders and a reconfiguration
    # alone are no build. Then a progress line follows the build: rewritten in place on a
    # terminal, a line at each tenth of the way elsewhere. A failed build shows its errors.
    build_output=$(mktemp)
    trap 'rm -f "$build_output"' EXIT
    tty=0
    [ -t 1 ] && tty=1
    built=0
    cmake --build "$root/build" --target tervane 2>&1 | tee "$build_output" |
        awk -v tty="$tty" -v first="$first" '
            /^\[[0-9]+\/[0-9]+\] / {
                if ($0 ~ /Re-checking globbed directories|Re-running CMake/) next
                if (!said) {
                    print "run.sh: building Tervane" (first ? ": the first build takes several minutes" : "")
                    said = 1
                }
                counts = $1
                gsub(/[][]/, "", counts)
                split(counts, step, "/")
                if (tty) {
                    printf "\r\033[K%s", substr($0, 1, 100)
                    shown = 1
                } else if (int(10 * step[1] / step[2]) > tenth || step[1] == step[2]) {
                    tenth = int(10 * step[1] / step[2])
                    print "  step " step[1] " of " step[2]
                }
                fflush()
            }
            END { if (shown) print "" }' || built=$?
    if [ "$built" -ne 0 ]; then
        echo "run.sh: the build of Tervane failed; its errors:" >&2
        grep -v '^\[[0-9]*/[0-9]*\] ' "$build_output" | head -n 60 >&2
        exit 2
    fi
    rm -f "$build_output"
fi
if [ ! -x "$program" ]; then
    echo "run.sh: there is no program at $program to run" >&2
    exit 2
fi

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
            # The first few report lines; the page holds the rest.
            grep -E '^ ?[^ ={}][^={}]*= ' "$page" | sed 's/^ */    /' | awk -v page="$page" '
                NR <= 10 { print }
                END { if (NR > 10) print "    ... and " NR - 10 " more report lines in " page }' ||
                true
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
    # The first error whole, however many lines its message takes.
    reason=$(printf '%s\n' "$errors" | awk '/^START / { next }
            /\*\*\*\*\*/ { if (seen) exit; seen = 1; sub(/^.*\*\*\*\*\* */, "") }
            seen' | grep -v '^ *\(Error: *\)\?$' | paste -s -d ' ' -)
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
# Other files a failed run wrote beside its script (its stored plots, exports made before it
# stopped) are named by folder; a run that wrote none, as one stopped by a script error before
# it started, is not said to have outputs.
stem=$(basename "${script%.*}")
written=$(find "$outputs" -maxdepth 1 -type f -newer "$mark" \( -name "$stem.*" -o -name "${stem}_*" \) \
    ! -name "$stem.log" ! -name "$stem.dbg" ! -name "$(basename "$script")" ! -empty | head -n 1)
if [ -n "$marked" ]; then
    echo "run.sh: failed: $reason; run log: $log; unconverged values (not results) in: $marked"
elif [ -n "$written" ]; then
    echo "run.sh: failed: $reason; run log: $log; outputs in $outputs (the values of a failed run)"
else
    echo "run.sh: failed: $reason; run log: $log"
fi
exit "$status"
