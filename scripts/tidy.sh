#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy's checks, warnings as errors) on the project's
# own sources, in parallel, from the compile commands of a build folder.
# Test and benchmark code gets every check but the static analyzer's: its path
# walk through the assertions of a test body costs more than parsing the file
# itself, and every test runs under AddressSanitizer, UndefinedBehaviorSanitizer
# and, in part, valgrind in CI, which find what the analyzer looks for there.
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
folders='base|host|platform|password|crypto|certificate|service|programs'
# The shipped code: every check.
run-clang-tidy -quiet -j "$jobs" -p "$build_dir" "^$root/($folders)/.*(?<!_test)\.cpp$"
# Tests, their support code and the benchmarks: every check but the analyzer's.
run-clang-tidy -quiet -j "$jobs" -p "$build_dir" -checks='-clang-analyzer-*' \
  "^$root/(($folders)/.*_test\.cpp|(tests|bench)/.*)$"
