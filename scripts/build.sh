#!/usr/bin/env bash
# Configures and builds Ardo into a build folder (default: build/).
#   BUILD_DIR=build-asan ARDO_CMAKE_ARGS="-DARDO_SANITIZE=ON" scripts/build.sh
#   ARDO_JOBS=4 scripts/build.sh   # at most 4 compile jobs (default: one per core)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build_dir" "${generator[@]}" ${ARDO_CMAKE_ARGS:-}
else
  cmake -S "$root" -B "$build_dir" ${ARDO_CMAKE_ARGS:-}
fi
cmake --build "$build_dir" -j "${ARDO_JOBS:-$(nproc)}"
