#!/usr/bin/env bash
# The demo: builds Ardo and drives both plug-ins through the headless host,
# as a payment page would, checking every result against OpenSSL.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
BUILD_DIR=$build_dir "$root/scripts/build.sh" >&2
exec python3 "$root/scripts/demo.py" --host "$build_dir/bin/ardo-host" --fixtures "$root/tests/fixtures"
