#!/usr/bin/env bash
# Checks that every folder includes only headers of its own floor and of the floors below it.
# The floor order is read from the top CMakeLists.txt (TERVANE_FLOORS); tests/<floor>/ keeps
# to its floor's limit as well. Prints each upward include and exits 1 when there is one.
#   scripts/floors.sh [ROOT]
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"
floors=$(sed -n 's/^set(TERVANE_FLOORS \(.*\))$/\1/p' CMakeLists.txt)
if [ -z "$floors" ]; then
    echo "floors: no TERVANE_FLOORS line in CMakeLists.txt" >&2
    exit 2
fi
# One pass over the includes of every floor's folders: each include of a floor's header is
# compared with the level of the floor that holds the file.
bad=0
for floor in $floors; do
    for dir in "$floor" "tests/$floor"; do
        [ -d "$dir" ] || continue
        { grep -rn --include='*.h' --include='*.cpp' \
              -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$dir" || true; } |
            awk -v floors="$floors" -v floor="$floor" '
                BEGIN { n = split(floors, list, " "); for (i = 1; i <= n; i++) level[list[i]] = i }
                {
                    target = $0
                    sub(/^[^"]*"/, "", target)
                    sub(/\/.*/, "", target)
                    if ((target in level) && level[target] > level[floor]) {
                        print $0 "  <- " floor " includes a higher floor"
                        found = 1
                    }
                }
                END { exit found }' || bad=1
    done
done
exit $bad
