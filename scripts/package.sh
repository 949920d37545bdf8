#!/usr/bin/env bash
# Builds the Debian packages ardo-client and ardo-service (when the build has
# the service) from the build tree, into build/packages/ by default.
#   scripts/package.sh                  # release packages: needs the site's own
#                                       # ARDO_RSA_KEY_FILE and ARDO_ROOT_CA_FILE
#   scripts/package.sh --development    # packages of a build with the test-only
#                                       # keys, named development builds
# Options: --revision N (Debian revision, default 1), --output DIR,
# --no-build (package the build tree as it is).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
output_dir=$build_dir/packages
development=OFF
revision=1
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --development) development=ON ;;
    --revision) revision=${2:?--revision needs a number}; shift ;;
    --output) output_dir=${2:?--output needs a folder}; shift ;;
    --no-build) build=0 ;;
    *) echo "usage: scripts/package.sh [--development] [--revision N] [--output DIR] [--no-build]" >&2
       exit 2 ;;
  esac
  shift
done

# A release tree configured here logs into /tmp unless ARDO_CMAKE_ARGS names
# another folder (given after the default, so it wins); a tree configured
# before keeps its folder, and a release is refused below if that folder is
# inside the tree.
if [ "$build" = 1 ]; then
  cmake_args=${ARDO_CMAKE_ARGS:-}
  if [ "$development" = OFF ] && [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake_args="-DARDO_LOG_DIR=/tmp $cmake_args"
  fi
  BUILD_DIR=$build_dir ARDO_CMAKE_ARGS=$cmake_args "$root/scripts/build.sh"
fi
if ! grep -q '^set(CPACK_COMPONENTS_ALL "[^"]*service' "$build_dir/CPackConfig.cmake"; then
  echo "package.sh: this build has no ardo-service program: only ardo-client is packaged." >&2
fi
# What may be packaged as a release is decided in cpack_project_config.cmake;
# asked here first, so that its refusal is the last thing said.
if [ "$development" = OFF ]; then
  uses_development_keys=$(sed -n 's/^set(CPACK_ARDO_USES_DEVELOPMENT_KEYS "\(.*\)")$/\1/p' \
    "$build_dir/CPackConfig.cmake")
  cmake -D CPACK_ARDO_USES_DEVELOPMENT_KEYS="$uses_development_keys" -D ARDO_PACKAGE_DEVELOPMENT=OFF \
    -P "$root/packaging/cpack_project_config.cmake" || exit 1
  log_dir=$(sed -n 's/^ARDO_LOG_DIR:PATH=//p' "$build_dir/CMakeCache.txt")
  if [[ "$log_dir" == "$(cd "$build_dir" && pwd)"/* ]]; then
    echo "package.sh: this build logs into its own tree ($log_dir); a release logs into a" \
      "folder of the machines it is installed on: ARDO_CMAKE_ARGS=\"-DARDO_LOG_DIR=/tmp\"" >&2
    exit 1
  fi
fi
mkdir -p "$output_dir"
cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$output_dir" \
  -D ARDO_PACKAGE_DEVELOPMENT="$development" -D CPACK_DEBIAN_PACKAGE_RELEASE="$revision"
# CPack's working copy of the staged files is no use once the packages exist.
rm -rf "$output_dir/_CPack_Packages"
ls -1 "$output_dir"/*.deb
