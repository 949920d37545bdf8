#!/usr/bin/env bash
# The demo: builds Ardo, plays a payment page's session through the headless
# host (checking every result against OpenSSL and hashlib), then opens the
# demo payment page in ardo-browser when there is a display to show it on.
#   scripts/demo.sh             # checks, then the browser if $DISPLAY is set
#   ARDO_DEMO_BROWSER=0 scripts/demo.sh   # the checks only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
BUILD_DIR=$build_dir "$root/scripts/build.sh" >&2
python3 "$root/scripts/demo.py" --host "$build_dir/bin/ardo-host" --fixtures "$root/tests/fixtures"

if [ "${ARDO_DEMO_BROWSER:-1}" = 0 ]; then exit 0; fi
if [ ! -x "$build_dir/bin/ardo-browser" ]; then
  echo "ardo-browser was not built (WebKitGTK 4.1 missing?): the browser part of the demo is skipped."
  exit 0
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: to see the payment page with its masked box, run this on a desktop, or"
  echo "  programs/ardo-browser/demo/run-demo.sh --headless $build_dir   (a private Xvfb and a screenshot)"
  echo "(a screenshot of it is docs/images/ardo-browser-demo.png)."
  exit 0
fi
echo "Opening the demo payment page in ardo-browser (close the window to end the demo)."
exec "$root/programs/ardo-browser/demo/run-demo.sh" "$build_dir"
