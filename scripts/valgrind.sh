#!/usr/bin/env bash
# Runs a subset of the suite under valgrind memcheck: the unit tests of the
# codecs, the log, the request encoders, the keychain functions (on the
# in-memory store), the password element and the host's line reader, and the
# certificate service on a real NSS store (the cases that make one request
# each: a key pair takes seconds under valgrind). Any invalid access, use of
# uninitialised memory or leak fails the run; the only suppressions are for
# NSS's process-lifetime state (.ci/valgrind.supp, each entry explained).
# The rest of the suite runs under AddressSanitizer in CI; the display and
# many-process tests are too slow under valgrind to be worth it.
#   scripts/valgrind.sh            # on build/ (built by scripts/test.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
tests=(
  ardo_certificate_codecs_test
  ardo_certificate_log_test
  ardo_certificate_request_encoders_test
  ardo_certificate_keychain_test
  ardo_password_control_test
  ardo_host_request_line_test
  "ardo_certificate_service_test:GetSubjectItem.*:KeychainPath.*:*ReadsTheRootsCommonName:*ImportCertChecksTheText*:*IsCertExistAndDelCertTakeTheLeadingDigits:CertificateWithoutStore.EveryOperationFailsCleanly"
)
failed=0
for entry in "${tests[@]}"; do
  test=${entry%%:*}
  filter=()
  [ "$entry" != "$test" ] && filter=("--gtest_filter=${entry#*:}")
  log="$build_dir/valgrind-$test.log"
  if valgrind --quiet --error-exitcode=99 --leak-check=full \
       --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
       --suppressions="$root/.ci/valgrind.supp" --num-callers=40 \
       "$build_dir/bin/$test" "${filter[@]}" >"$log" 2>&1; then
    echo "valgrind: $test clean"
  else
    echo "valgrind: $test FAILED, see $log"
    grep -E '^==[0-9]+== ' "$log" | head -60 || true
    failed=1
  fi
done
exit $failed
