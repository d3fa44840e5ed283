# Sourced by test.sh and run.sh: the settings every build tree of the project is configured
# with, so that run.sh and the tests share the tree build/ and neither compiles for the other
# again.
#   compiler: the environment's CXX when it is set (g++ otherwise). CMake reads CXX only when
#             it first configures a tree: the compiler is passed on every configure, so that a
#             tree made with another compiler is configured again for this one.
#   launcher: ccache where it is installed, which keeps compiled objects between runs; paths
#             are hashed relative to the checkout, so a fresh clone in another folder finds
#             them too.
compiler=()
if [ -n "${CXX:-}" ]; then
    compiler=(-DCMAKE_CXX_COMPILER="$CXX")
fi
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# With TERVANE_WERROR=ON in the environment (CI sets it) a compiler warning fails the build.
# The choice is passed on every configure, so that a tree keeps none made before.
werror=(-DTERVANE_WERROR="${TERVANE_WERROR:-OFF}")

# configure_tree DIR OPTION...: configures the build tree DIR of the checkout with the shared
# settings and the options given.
configure_tree() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compiler[@]}" \
        "${launcher[@]}" "${werror[@]}" "$@" >/dev/null
}
