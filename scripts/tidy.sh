#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy's checks, warnings as errors) on the project's
# own sources, in parallel, from the compile commands of a build folder.
#   scripts/tidy.sh              # uses build/ (scripts/build.sh makes it)
#   BUILD_DIR=build-x scripts/tidy.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "tidy.sh: no $build_dir/compile_commands.json; run scripts/build.sh first" >&2
  exit 1
fi
jobs=${ARDO_TIDY_JOBS:-${ARDO_JOBS:-$(nproc)}}
run-clang-tidy -quiet -j "$jobs" -p "$build_dir" \
  "^$root/(base|host|platform|password|crypto|certificate|service|programs|tests|bench)/"
