#!/usr/bin/env bash
# The floor check must refuse an include from a lower floor into a higher one: a copy of the
# floor order with one such include planted fails, the same tree without it passes.
set -euo pipefail
check=$1
source_root=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
grep '^set(TERVANE_FLOORS ' "$source_root/CMakeLists.txt" >"$tree/CMakeLists.txt"
mkdir -p "$tree/expr" "$tree/run"
printf '#pragma once\n' >"$tree/run/control.h"
printf '#include "expr/tree.h"\nint f();\n' >"$tree/run/control.cpp"
printf '#pragma once\n' >"$tree/expr/tree.h"
bash "$check" "$tree" >/dev/null || { echo "a tree with no upward include was refused"; exit 1; }
printf '#include "run/control.h"\n' >"$tree/expr/tree.cpp"
if bash "$check" "$tree" >/dev/null; then
    echo "the planted include of run/ from expr/ was not refused"
    exit 1
fi
echo "1 passed, 0 failed"
