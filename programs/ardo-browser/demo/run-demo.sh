#!/usr/bin/env bash
# Opens the demo payment page in ardo-browser. The page is served on
# 127.0.0.1 for the run, and only that origin may load the plug-ins.
#   run-demo.sh [BUILD_DIR]   (default: the repository's build/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-$here/../../../build}
port=${ARDO_DEMO_PORT:-8765}
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$here" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
sleep 0.5
"$build_dir/bin/ardo-browser" --window-size 900x700 ${ARDO_BROWSER_FLAGS:-} --allow-origin "http://127.0.0.1:$port" \
  "http://127.0.0.1:$port/index.html"
