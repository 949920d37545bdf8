#!/usr/bin/env bash
# Installs the npm tools the tests use into BUILD_DIR/tools (once): web-ext,
# which lints the Ardo extension as Firefox's add-on checks would. npm comes
# from Debian's package when the machine lacks it.
#   scripts/install-npm-tools.sh BUILD_DIR
set -euo pipefail
build_dir=$1
web_ext_version=10.9.0
tools=$build_dir/tools
[ -x "$tools/node_modules/.bin/web-ext" ] && exit 0
if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends npm
fi
mkdir -p "$tools"
echo "install-npm-tools: installing web-ext $web_ext_version into $tools" >&2
# npm's own cache stays in the build tree too, so nothing is left in $HOME or /tmp.
npm install --prefix "$tools" --cache "$tools/npm-cache" --no-audit --no-fund --silent \
  "web-ext@$web_ext_version" >&2
