#!/bin/sh
# scripts/run.sh on failing scripts, a good one and a missing one: the run log's path, its error
# lines and a last line with the verdict on standard output, exit 1 or 0; a one-line message on
# standard error, exit 99.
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
[ "$(tail -n 1 out.txt)" = "run.sh: failed: Line 1 Col 17: Tervane grammar does not allow '<equal>' in this location.; run log: $home/broken.log; outputs in $home/ (the values of a failed run)" ] ||
    fail "no verdict of a failed run"

# A run that fails without an error block (its Newton loop stopped above its tolerance) says
# why all the same, from its log.
printf "TITLE 'Nonlinear'\nSELECT\n  REGRID = OFF\n  NEWTON = 1\nVARIABLES\n  u\nEQUATIONS\n  div((1 + u^2)*grad(u)) = 1\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = x + y\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n" > newton.pde
bash "$runner" newton.pde > out.txt 2> err.txt
status=$?
[ $status -eq 1 ] || fail "an unconverged run exited with $status"
tail -n 1 out.txt | grep -q "^run.sh: failed: Newton iteration did not converge: residual norm .*; run log: $home/newton.log; outputs in $home/ (the values of a failed run)$" ||
    fail "no reason for an unconverged run"

# Its exports were written from the last unconverged values: the verdict names them by their
# marked names, as the log does.
printf "TITLE 'Nonlinear'\nSELECT\n  REGRID = OFF\n  NEWTON = 1\nVARIABLES\n  u\nEQUATIONS\n  div((1 + u^2)*grad(u)) = 1\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = x + y\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  VTK(u)\n  TABLE(u)\nEND\n" > exports.pde
bash "$runner" exports.pde > out.txt 2> err.txt
status=$?
[ $status -eq 1 ] || fail "an unconverged run with exports exited with $status"
tail -n 1 out.txt | grep -q "^run.sh: failed: Newton iteration did not converge: residual norm .*; run log: $home/exports.log; unconverged values (not results) in: $home/exports_01.unconverged.vtk, $home/exports_02.unconverged.tbl$" ||
    fail "no marked files of an unconverged run"

# A run that succeeds says so in one line.
printf "TITLE 'Heat'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n" > heat.pde
bash "$runner" heat.pde > out.txt 2> err.txt
status=$?
[ $status -eq 0 ] || fail "a good run exited with $status"
[ "$(tail -n 1 out.txt)" = "run.sh: succeeded; run log: $home/heat.log; outputs in $home/" ] ||
    fail "no verdict of a good run"

# A run that prints a SUMMARY names the page that holds its answers and shows its report
# lines before the verdict; a page left from an earlier run is not named.
printf ' old= 1\n' > stale.p09
sleep 1
printf "TITLE 'Heat'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  CONTOUR(u)\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'area'\n    REPORT(2) AS 'two'\nEND\n" > answers.pde
bash "$runner" answers.pde > out.txt 2> err.txt
status=$?
[ $status -eq 0 ] || fail "a run with a summary exited with $status"
grep -q -x "$home/answers.p02:" out.txt || fail "no page of answers named"
grep -q -x "    area= 1" out.txt || fail "no report line"
grep -q -x "    two= 2" out.txt || fail "no second report line"
grep -q "old=\|stale" out.txt && fail "a page of an earlier run named"
[ "$(tail -n 1 out.txt)" = "run.sh: succeeded; run log: $home/answers.log; answers in: $home/answers.p02; outputs in $home/" ] ||
    fail "no verdict naming the answers"

# Without a runtime folder named, the program takes its own and the toolkit says nothing.
env -u XDG_RUNTIME_DIR TMPDIR="$home" bash "$runner" heat.pde > out.txt 2> err.txt
status=$?
[ $status -eq 0 ] || fail "a run without a runtime folder exited with $status"
grep -q "XDG_RUNTIME_DIR" out.txt err.txt && fail "a warning of the runtime folder"

# The building of the program: said only when there is something to build. A copy of the
# script in a tree of its own, with a build tool that only says what a build would do.
tree="$home/tree"
mkdir -p "$tree/scripts" "$tree/build/gui" "$home/bin"
cp "$runner" "$tree/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/deps.sh"
: > "$tree/build/build.ninja"
ln -s "$program" "$tree/build/gui/tervane"
cat > "$home/bin/cmake" <<'TOOL'
#!/bin/sh
# A dry run lists the checks that every build makes, and a compilation when one is due.
case " $* " in
*" -n "*)
    echo "[0/2] Re-checking globbed directories..."
    echo "[1/2] Re-running CMake..."
    [ -f "$STALE" ] && echo "[2/3] Building CXX object gui/main.cpp.o"
    ;;
*" --target tervane"*) echo built >> "$BUILT" ;;
esac
exit 0
TOOL
chmod +x "$home/bin/cmake"
for stale in no yes; do
    rm -f "$home/built" "$home/stale"
    [ $stale = yes ] && : > "$home/stale"
    env -u TERVANE_PROGRAM PATH="$home/bin:$PATH" STALE="$home/stale" BUILT="$home/built" \
        bash "$tree/scripts/run.sh" heat.pde > out.txt 2> err.txt
    status=$?
    [ $status -eq 0 ] || fail "a run through the build exited with $status"
    if [ $stale = yes ]; then
        grep -q -x "run.sh: building Tervane" out.txt || fail "a build not said"
        [ -f "$home/built" ] || fail "nothing built"
    else
        grep -q "building" out.txt && fail "a build said where nothing is built"
        [ -f "$home/built" ] && fail "a build where nothing is due"
    fi
done

bash "$runner" missing > out.txt 2> err.txt
status=$?
[ $status -eq 99 ] || fail "a missing script exited with $status"
[ "$(cat err.txt)" = "run.sh: no such script: $home/missing.pde" ] || fail "no one-line message"
[ -s out.txt ] && fail "output for a missing script"
exit 0
