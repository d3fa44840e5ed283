#!/usr/bin/env bash
# Installs with apt-get whatever the build and the tests need and this machine lacks.
set -euo pipefail
packages=(cmake ninja-build g++ git libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev
          clang-format libeigen3-dev xvfb xauth libx11-dev ccache
          # the sparse direct factorisation of the linear solves, on an optimised BLAS of one
          # thread (the solver's worker pool keeps the other cores)
          libsuitesparse-dev libopenblas0-serial
          # readers of the exported pictures in the graphics tests
          ghostscript pngcheck
          # readers of the TecPlot, VTK and netCDF exports in the exporter tests
          netcdf-bin python3-vtk9 python3-meshio)
# A clang build (CXX=clang++ scripts/test.sh) needs clang itself.
case "${CXX:-}" in *clang*) packages+=(clang) ;; esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
