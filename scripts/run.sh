#!/usr/bin/env bash
# Runs Tervane silently on a problem script and passes on its exit code:
#   scripts/run.sh FILE.pde
# With no argument it runs the small example in examples/. Installs what is missing and
# builds the program (build tree build/) when needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -gt 1 ]; then
    echo "usage: scripts/run.sh [FILE.pde]" >&2
    exit 2
fi
script="${1:-$root/examples/heat.pde}"
# The program resolves the name against the folder it is started in: keep the caller's.
case "$script" in
    /*) ;;
    *) script="$PWD/$script" ;;
esac

bash "$root/scripts/deps.sh"
if [ ! -f "$root/build/build.ninja" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja -DTERVANE_BENCH=OFF >/dev/null
fi
cmake --build "$root/build" --target tervane >/dev/null

export QT_QPA_PLATFORM=offscreen
status=0
"$root/build/gui/tervane" -S "$script" || status=$?
exit "$status"
