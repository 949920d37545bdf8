#!/usr/bin/env bash
# Opens the demo payment page in ardo-browser. The page is served on
# 127.0.0.1 for the run, and only that origin may load the plug-ins.
#   run-demo.sh [--headless] [BUILD_DIR]   (default: the repository's build/)
#   ARDO_DEMO_PORT=N   the port to serve on (default 8765; 0: any free port)
# --headless: no display needed. Starts a private Xvfb, opens the page, saves
# a screenshot, says where, and ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
headless=0
if [ "${1:-}" = --headless ]; then
  headless=1
  shift
fi
build_dir=${1:-$here/../../../build}
port=${ARDO_DEMO_PORT:-8765}
if [ "$headless" = 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo.sh: no display to open the browser on; run it with --headless" \
    "(a private Xvfb and a screenshot)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ardo-demo-XXXXXX")
pids=()
cleanup() {
  # Last started first: the browser ends (removing its socket folder) while
  # its display is still there.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server binds before anything is opened: a port taken by another program
# is an error, never a page of someone else's given the plug-ins.
python3 - "$port" "$here" "$work/port" <<'EOF' &
import functools, http.server, os, sys
port, directory, port_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
handler = functools.partial(QuietHandler, directory=directory)
try:
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
except OSError as error:
    print('run-demo.sh: cannot serve the demo on 127.0.0.1:%d (%s); set ARDO_DEMO_PORT to '
          'a free port, or to 0 for any free one' % (port, error.strerror), file=sys.stderr)
    sys.exit(1)
with open(port_file + '.tmp', 'w') as file:
    file.write('%d\n' % server.server_address[1])
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
EOF
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  if ! kill -0 "${pids[0]}" 2>/dev/null; then exit 1; fi
  sleep 0.1
done
[ -s "$work/port" ] || { echo "run-demo.sh: the demo server did not start" >&2; exit 1; }
port=$(cat "$work/port")
origin="http://127.0.0.1:$port"
echo "Serving the demo payment page at $origin/index.html"

browser=("$build_dir/bin/ardo-browser" --window-size 900x700 ${ARDO_BROWSER_FLAGS:-}
         --allow-origin "$origin" "$origin/index.html")
if [ "$headless" = 0 ]; then
  "${browser[@]}"
  exit 0
fi

for tool in Xvfb import; do
  command -v "$tool" >/dev/null || { echo "run-demo.sh: --headless needs $tool" >&2; exit 1; }
done
exec {display_pipe}<> <(:)
Xvfb -displayfd "$display_pipe" -screen 0 1000x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 display <&"$display_pipe" || { echo "run-demo.sh: Xvfb did not start" >&2; exit 1; }
exec {display_pipe}<&-
export DISPLAY=:$display
# The browser's key store and settings stay in the run's own folder.
mkdir -p "$work/home"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config "${browser[@]}" --software-rendering \
  >"$work/browser.log" 2>&1 &
pids+=($!)
sleep "${ARDO_DEMO_SETTLE_S:-5}"
screenshot=${ARDO_DEMO_SCREENSHOT:-$PWD/ardo-browser-demo.png}
import -window root "$screenshot"
echo "Opened $origin/index.html in ardo-browser on a private Xvfb (display :$display);"
echo "its screenshot is $screenshot. The browser and Xvfb are ended now."
