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
# The verdict holds the whole message, each of its lines; a run stopped by a script error
# wrote nothing but its log.
[ "$(tail -n 1 out.txt)" = "run.sh: failed: Line 1 Col 17: Tervane grammar does not allow '<equal>' in this location. Allowable symbols include: <plus>; run log: $home/broken.log" ] ||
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

# A page of many report lines shows the first ten and says where the rest are.
reports=""
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do reports="$reports    REPORT($i) AS 'r$i'\n"; done
printf "TITLE 'Heat'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY PRINT\n$reports\nEND\n" > many.pde
bash "$runner" many.pde > out.txt 2> err.txt
status=$?
[ $status -eq 0 ] || fail "a run with many reports exited with $status"
grep -q -x "    r10= 10" out.txt || fail "the tenth report line not shown"
grep -q "r11=" out.txt && fail "more than ten report lines shown"
grep -q -x "    ... and 2 more report lines in $home/many.p01" out.txt || fail "the rest not told"

# Without a runtime folder named, the program takes its own and the toolkit says nothing.
env -u XDG_RUNTIME_DIR TMPDIR="$home" bash "$runner" heat.pde > out.txt 2> err.txt
status=$?
[ $status -eq 0 ] || fail "a run without a runtime folder exited with $status"
grep -q "XDG_RUNTIME_DIR" out.txt err.txt && fail "a warning of the runtime folder"

# The building of the program, in a tree of its own: a small project whose program answers
# as Tervane does (a run log and a printed page), with the number it prints compiled in. A
# fresh tree is configured and built with progress; an up-to-date one runs without a word about
# building; an edited source and a source added to a folder are built before the run; a build
# that fails is refused with its errors and runs nothing.
tree="$home/tree"
mkdir -p "$tree/scripts" "$tree/gui"
cp "$runner" "$tree/scripts/run.sh"
cp "$(dirname "$runner")/buildtree.sh" "$tree/scripts/buildtree.sh"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/deps.sh"
cat > "$tree/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(Stand LANGUAGES CXX)
option(TERVANE_BENCH "" OFF)
file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gui/*.cpp)
add_executable(tervane ${srcs})
set_target_properties(tervane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/gui)
PROJECT
cat > "$tree/gui/main.cpp" <<'PROGRAM'
#include <cstdio>
#include <string>
int answer();
int main(int argc, char **argv) {
    if (argc < 3) return 2;
    std::string stem(argv[2]);
    stem.erase(stem.rfind('.'));
    if (FILE *log = fopen((stem + ".log").c_str(), "w")) fclose(log);
    FILE *page = fopen((stem + ".p01").c_str(), "w");
    if (!page) return 1;
    fprintf(page, "answer= %d\n", answer());
    fclose(page);
    return 0;
}
PROGRAM
printf 'int answer() { return 1; }\n' > "$tree/gui/answer.cpp"
: > stand.pde
stand() { env -u TERVANE_PROGRAM bash "$tree/scripts/run.sh" stand.pde > out.txt 2> err.txt; }
stand
status=$?
[ $status -eq 0 ] || fail "the first run of a fresh tree exited with $status"
grep -q -x "run.sh: building Tervane: the first build takes several minutes" out.txt ||
    fail "the first build not said"
grep -q "^  step [0-9]* of [0-9]*$" out.txt || fail "no progress of the build"
grep -q -x "    answer= 1" out.txt || fail "no answer after the first build"
stand
status=$?
[ $status -eq 0 ] || fail "a run of a built tree exited with $status"
grep -q "building" out.txt && fail "a build said where nothing is built"
grep -q -x "    answer= 1" out.txt || fail "no answer from a built tree"
# An edit must reach the program even within the second the last build was made in.
sleep 1
printf 'int answer() { return 2; }\n' > "$tree/gui/answer.cpp"
stand
status=$?
[ $status -eq 0 ] || fail "a run after an edit exited with $status"
grep -q -x "run.sh: building Tervane" out.txt || fail "the build of an edited source not said"
grep -q -x "    answer= 2" out.txt || fail "an edited source not built: $(grep answer= out.txt)"
rm "$tree/gui/answer.cpp"
printf 'int answer() { return 3; }\n' > "$tree/gui/three.cpp"
stand
status=$?
[ $status -eq 0 ] || fail "a run after a source was added exited with $status"
grep -q -x "    answer= 3" out.txt || fail "an added source not built: $(grep answer= out.txt)"
printf 'int answer() { return }\n' > "$tree/gui/three.cpp"
rm -f stand.p01
stand
status=$?
[ $status -eq 2 ] || fail "a failed build exited with $status"
grep -q -x "run.sh: the build of Tervane failed; its errors:" err.txt || fail "a failed build not said"
grep -q "three.cpp.*error" err.txt || fail "the compiler's error not shown"
[ -f stand.p01 ] && fail "a run after a failed build"

bash "$runner" missing > out.txt 2> err.txt
status=$?
[ $status -eq 99 ] || fail "a missing script exited with $status"
[ "$(cat err.txt)" = "run.sh: no such script: $home/missing.pde" ] || fail "no one-line message"
[ -s out.txt ] && fail "output for a missing script"
exit 0
