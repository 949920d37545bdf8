#!/usr/bin/env bash
# Builds the libFuzzer targets with the whole tree instrumented (libraries and
# bundles too, so every target gets coverage feedback from the code it
# drives) into build-fuzz/, then runs each target for a fixed time.
# FUZZ_BUILD_DIR names another tree: one configured with -DARDO_BUILD_FUZZERS=ON
# and -DARDO_SANITIZE=ON by clang, as .ci/run's build-sanitize/, is used as it is.
#   scripts/fuzz.sh                  # 8 seconds each: the CI smoke run
#   scripts/fuzz.sh 3600             # an hour each, one after the other
#   FUZZ_JOBS=4 scripts/fuzz.sh 3600 # four targets at a time
#   scripts/fuzz.sh 600 ardo_fuzz_certificate_import_cert
# Each target's corpus grows in build-fuzz/corpus/<target>/, seeded from
# fuzz/<family>/corpus/; crashes land in build-fuzz/crashes/; the last lines
# of each run are in build-fuzz/logs/<target>.log. Needs clang and
# libclang-rt-14-dev (scripts/debian-packages.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-8}
shift || true
"$root/scripts/install-deps.sh"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARDO_BUILD_FUZZERS=ON -DARDO_SANITIZE=ON \
    -DARDO_BUILD_TESTS=OFF -DARDO_BUILD_BENCHMARKS=OFF \
    -DARDO_LOG_DIR="$build_dir/no-log"
fi
cmake --build "$build_dir" -j "${ARDO_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-8}}"

# The fuzzed code writes the certificate plug-in's log. A tree made here points
# it at a folder that does not exist; a tree that also runs the test suite has
# its log folder inside it, taken away for the run (so the targets' lines
# neither fill it nor slow them) and made again afterwards.
log_dir=$(sed -n 's/^ARDO_LOG_DIR:PATH=//p' "$build_dir/CMakeCache.txt")
case "$log_dir" in
  "$build_dir"/*)
    if [ -d "$log_dir" ]; then
      rm -rf "$log_dir"
      trap 'mkdir -p "$log_dir"' EXIT
    fi
    ;;
esac

# Each target's seed folder.
declare -A seeds=(
  [ardo_fuzz_certificate_base64_decode]=certificate/corpus/base64_decode
  [ardo_fuzz_certificate_make_subject]=certificate/corpus/make_subject
  [ardo_fuzz_certificate_serial_text]=certificate/corpus/serial_text
  [ardo_fuzz_certificate_subject_item]=certificate/corpus/subject_item
  [ardo_fuzz_certificate_request_attributes]=certificate/corpus/request_attributes
  [ardo_fuzz_certificate_page_base64]=certificate/corpus/page_base64
  [ardo_fuzz_certificate_import_cert]=certificate/corpus/import_cert
  [ardo_fuzz_keychain_certificate_text]=keychain/corpus/certificate_text
  [ardo_fuzz_password_salt_hex]=password/corpus/salt_hex
  [ardo_fuzz_host_session]=host/corpus/host_session
  [ardo_fuzz_browser_ipc_message]=browser/corpus/ipc_message
  [ardo_fuzz_browser_allow_list]=browser/corpus/allow_list
  [ardo_fuzz_service_request_bodies]=service/corpus/request_bodies
)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for target in $(printf '%s\n' "${!seeds[@]}" | sort); do
    [ -x "$build_dir/bin/$target" ] && targets+=("$target")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS="suppressions=$root/.ci/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build_dir/logs" "$build_dir/crashes"

run_one() {
  local target=$1
  local corpus="$build_dir/corpus/$target"
  mkdir -p "$corpus"
  cp -n "$root/fuzz/${seeds[$target]}"/* "$corpus/" 2>/dev/null || true
  local status=0
  (cd "$build_dir" && "$build_dir/bin/$target" -max_total_time="$seconds" -timeout=30 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build_dir/crashes/$target-" \
      "$corpus") >"$build_dir/logs/$target.log" 2>&1 || status=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build_dir/logs/$target.log" |
         grep -o '[0-9]*$' || echo "?")
  if [ $status -eq 0 ]; then
    echo "$target: $runs executions in ${seconds}s, no crash"
  else
    echo "$target: FAILED (status $status), see $build_dir/logs/$target.log"
    tail -30 "$build_dir/logs/$target.log"
  fi
  return $status
}

failed=0
jobs_at_once=${FUZZ_JOBS:-1}
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs_at_once" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
