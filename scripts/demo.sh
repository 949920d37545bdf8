#!/usr/bin/env bash
# The demo: builds Ardo, plays a payment page's session through the headless
# host (checking every result against OpenSSL and hashlib), then the whole
# road in ardo-browser against ardo-service (on the display when there is
# one, otherwise headless under Xvfb), then the same road in headless Chromium
# with the Ardo extension and ardo-native-host (under a private Xvfb).
#   scripts/demo.sh             # checks, then the whole road (headless without $DISPLAY)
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
# The whole road, served by ardo-service: log in with the Ardo box, get a
# certificate, confirm a payment, delete it. Without a display it is played
# headless (Xvfb, xdotool) and ends with a verdict and a screenshot.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the whole road is played headless in ardo-browser under Xvfb."
  python3 "$root/scripts/demo_road.py" --build-dir "$build_dir" --headless \
    --screenshot "$build_dir/artifacts/ardo-demo-road.png"
else
  echo "Opening the demo in ardo-browser, served by ardo-service (close the window to go on)."
  python3 "$root/scripts/demo_road.py" --build-dir "$build_dir" --interactive
fi
# The same road in a browser people already have: Chromium with the extension.
echo "The whole road in headless Chromium with the Ardo extension (the host's windows on a private Xvfb)."
exec /usr/bin/python3 "$root/scripts/demo_stock_road.py" --build-dir "$build_dir" \
  --screenshot "$build_dir/artifacts/ardo-demo-chromium.png"
