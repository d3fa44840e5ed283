#!/bin/sh
# Starts the program on a script inside a virtual X server, takes a screenshot of its window
# and ends the program. Usage: smoke.sh tervane screengrab script.pde picture.png
set -u
program=$1 grab=$2 script=$3 picture=$4
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" QT_QPA_PLATFORM=xcb
# The script's page writes its debug file beside the script: a copy keeps the sources clean.
cp "$script" "$home/" && script="$home/$(basename "$script")"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    "$1" "$3" > "$5/program.out" 2>&1 &
    pid=$!
    "$2" "$4"
    status=$?
    if kill -0 $pid 2> /dev/null; then kill $pid; else status=3; fi
    wait $pid 2> /dev/null
    exit $status
' smoke "$program" "$grab" "$script" "$picture" "$home"
status=$?
[ $status -eq 3 ] && { echo "the program ended before the screenshot:"; cat "$home/program.out"; }
exit $status
