#!/usr/bin/env bash
# Runs Tervane silently on a problem script and passes on its exit code:
#   scripts/run.sh FILE.pde
# With no argument it runs the small example in examples/ (as a copy in build/examples/, where
# its run log lands). Installs what is missing and builds the program (build tree build/) when
# needed.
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

bash "$root/scripts/deps.sh"
if [ ! -f "$root/build/build.ninja" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja -DTERVANE_BENCH=OFF >/dev/null
fi
cmake --build "$root/build" --target tervane >/dev/null

export QT_QPA_PLATFORM=offscreen
status=0
"$root/build/gui/tervane" -S "$script" || status=$?
exit "$status"
