#!/usr/bin/env bash
# Builds Ardo and runs the whole test suite (unit, peer and display tests).
#   scripts/test.sh                 # into build/
#   BUILD_DIR=build-asan ARDO_CMAKE_ARGS="-DARDO_SANITIZE=ON" scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
BUILD_DIR=$build_dir "$root/scripts/build.sh"
cd "$build_dir"
ctest --output-on-failure -j "${ARDO_JOBS:-$(nproc)}" --timeout 600 ${ARDO_CTEST_ARGS:-}
