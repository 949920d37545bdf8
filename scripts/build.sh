#!/usr/bin/env bash
# Configures and builds Ardo into a build folder (default: build/).
#   BUILD_DIR=build-asan ARDO_CMAKE_ARGS="-DARDO_SANITIZE=ON" scripts/build.sh
#   ARDO_JOBS=4 scripts/build.sh   # at most 4 compile jobs (default: one per core)
# A tree this script configures first writes the certificate plug-in's log
# into its own log/ folder, so that the demo and the tests leave nothing in
# /tmp; ARDO_CMAKE_ARGS="-DARDO_LOG_DIR=..." names another folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  # The default first: a folder ARDO_CMAKE_ARGS names, in any spelling, wins.
  mkdir -p "$build_dir"
  cmake -S "$root" -B "$build_dir" "${generator[@]}" \
    -DARDO_LOG_DIR="$(cd "$build_dir" && pwd)/log" ${ARDO_CMAKE_ARGS:-}
else
  cmake -S "$root" -B "$build_dir" ${ARDO_CMAKE_ARGS:-}
fi
# The log's folder exists before anything runs that writes to it.
configured_log_dir=$(sed -n 's/^ARDO_LOG_DIR:PATH=//p' "$build_dir/CMakeCache.txt")
case "$configured_log_dir" in
  "$(cd "$build_dir" && pwd)"/*) mkdir -p "$configured_log_dir" ;;
esac
cmake --build "$build_dir" -j "${ARDO_JOBS:-$(nproc)}"
