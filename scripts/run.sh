#!/usr/bin/env bash
# Runs Tervane silently on a problem script and passes on its exit code:
#   scripts/run.sh FILE.pde
# With no argument it runs the small example in examples/ (as a copy in build/examples/, where
# its run log lands). Installs what is missing and builds the program (build tree build/) when
# needed; TERVANE_PROGRAM names a program to run instead. Prints where the run log is and, when
# the run fails, the error lines of the log.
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
        cmake -S "$root" -B "$root/build" -G Ninja -DTERVANE_BENCH=OFF >/dev/null
    fi
    cmake --build "$root/build" --target tervane >/dev/null
    program="$root/build/gui/tervane"
fi

# The program gives a name without ".pde" that extension; the log is named after the script.
case "$script" in
    *.[pP][dD][eE]) ;;
    *) script="$script.pde" ;;
esac
log="${script%.*}.log"

export QT_QPA_PLATFORM=offscreen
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
if [ "$status" -ne 0 ] && [ -f "$log" ]; then
    awk '/^START / { start = $0; told = 0; shown = 0; next }
         /\*\*\*\*\*/ { shown = 1; if (!told && printed < 40) { print start; printed++ }; told = 1 }
         shown && /^( \+[0-9]+:[0-9]+:[0-9]+\| |$)/ && !/\*\*\*\*\*/ { shown = 0 }
         shown && printed < 40 { print; printed++ }' "$log"
fi
exit "$status"
