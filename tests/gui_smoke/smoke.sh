#!/bin/sh
# Starts the program on a script inside a virtual X server, takes a screenshot of its window,
# then closes the window as a user would and requires the program to end by itself with exit
# status 0 and without a sanitizer report.
# Usage: smoke.sh tervane screengrab closewindow script.pde picture.png
set -u
program=$1 grab=$2 closer=$3 script=$4 picture=$5
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" QT_QPA_PLATFORM=xcb
# The script's page writes its debug file beside the script: a copy keeps the sources clean.
cp "$script" "$home/" && script="$home/$(basename "$script")"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    "$1" "$4" > "$6/program.out" 2>&1 &
    pid=$!
    "$2" "$5" || exit 2
    kill -0 $pid 2> /dev/null || exit 3
    "$3" || { kill $pid; exit 4; }
    # The close goes through the program s own quit path; it gets half a minute.
    waited=0
    while kill -0 $pid 2> /dev/null && [ $waited -lt 300 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 $pid 2> /dev/null; then kill -9 $pid; exit 5; fi
    wait $pid
    echo "program exit status $?" >> "$6/program.out"
' smoke "$program" "$grab" "$closer" "$script" "$picture" "$home"
status=$?
out="$home/program.out"
case $status in
    0) ;;
    2) echo "no screenshot was taken" ;;
    3) echo "the program ended before the screenshot:" ;;
    4) echo "no window to close" ;;
    5) echo "the program did not end when its window was closed:" ;;
    *) echo "the virtual X server failed ($status)" ;;
esac
if [ $status -eq 0 ]; then
    grep -q "^program exit status 0$" "$out" || { echo "the program did not end with 0:"; status=6; }
    if grep -q -E "Sanitizer|runtime error:" "$out"; then
        echo "a sanitizer reported:"
        status=7
    fi
fi
[ $status -ne 0 ] && cat "$out"
exit $status
