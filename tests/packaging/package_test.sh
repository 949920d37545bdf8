#!/usr/bin/env bash
# Tests of the Debian packages, one step per CTest test:
#   package_test.sh STEP SOURCE_DIR BUILD_DIR WORK_DIR
# build      packages the build tree twice (Debian revisions 1 and 2, so that the
#            second can upgrade the first) as development packages
# release    a release package of a build with the development keys is refused
# lint       lintian: no error, and every warning explained in packaging/lintian-notes.md
# client     the installed files: ardo-host's version and a session, the bundles,
#            dependencies and conffiles
# browser    an end-to-end case of the installed ardo-browser, under Xvfb
# unit       systemd-analyze verify and security of the service's unit
# lifecycle  install, upgrade, remove and purge in a scratch root with dpkg --root
set -euo pipefail

step=$1
source_dir=$2
build_dir=$3
work_dir=$4
previous_dir=$work_dir/previous
current_dir=$work_dir/current
skipped=77  # the tests' SKIP_RETURN_CODE

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expect_contains() { # text needle what
  case "$1" in
    *"$2"*) ;;
    *) fail "$3: '$2' not in: $1" ;;
  esac
}

package_file() { # folder package
  local found=("$1/$2"_*.deb)
  [ -f "${found[0]}" ] || return 1
  echo "${found[0]}"
}

require_service_package() {
  if ! package_file "$current_dir" ardo-service >/dev/null; then
    echo "SKIPPED: this build has no ardo-service target, so there is no ardo-service package to test."
    exit $skipped
  fi
}

# Whether the build's bundles carry the fixtures' keys or root.
uses_development_keys() {
  grep -q '^set(CPACK_ARDO_USES_DEVELOPMENT_KEYS "ON")' "$build_dir/CPackConfig.cmake"
}

fresh_dir() {
  rm -rf "$1"
  mkdir -p "$1"
}

unpack_into() { # package-file folder: the package's files, as dpkg -x puts them
  fresh_dir "$2"
  dpkg-deb -x "$1" "$2"
}

step_build() {
  for revision in 1 2; do
    local output=$previous_dir
    [ $revision = 2 ] && output=$current_dir
    fresh_dir "$output"
    BUILD_DIR=$build_dir "$source_dir/scripts/package.sh" --no-build --development \
      --revision $revision --output "$output"
  done
}

step_release() {
  if ! uses_development_keys; then
    echo "SKIPPED: this build has the site's own keys and root, which may be packaged as a release."
    exit $skipped
  fi
  local output=$work_dir/release
  fresh_dir "$output"
  if BUILD_DIR=$build_dir "$source_dir/scripts/package.sh" --no-build --output "$output" \
      >"$output/log" 2>&1; then
    fail "a release package was built with the development keys"
  fi
  cat "$output/log"
  grep -q "development RSA keys or root" "$output/log" || fail "no reason given for the refusal"
  if grep -q "CPack" "$output/log"; then fail "CPack ran after the refusal"; fi
  if compgen -G "$output/*.deb" >/dev/null; then fail "a refused package left a .deb"; fi
}

step_lint() {
  local report status=0
  # lintian leaves its caches (mldbm-elf-*) in TMPDIR: a folder of its own,
  # removed however the step ends.
  lintian_tmp=$work_dir/lintian-tmp
  fresh_dir "$lintian_tmp"
  trap 'rm -rf "$lintian_tmp"' EXIT
  report=$(TMPDIR=$lintian_tmp lintian --fail-on none "$previous_dir"/*.deb "$current_dir"/*.deb 2>&1 | grep -v 'running with root privileges') || true
  echo "$report"
  if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
  local notes=$source_dir/packaging/lintian-notes.md
  while read -r tag; do
    if ! grep -q "\`$tag\`" "$notes"; then
      echo "FAIL: lintian warning $tag is not explained in packaging/lintian-notes.md" >&2
      status=1
    fi
  done < <(sed -n 's/^W: [^:]*: \([a-z0-9+.-]*\).*/\1/p' <<<"$report" | sort -u)
  return $status
}

step_client() {
  local deb root
  deb=$(package_file "$current_dir" ardo-client) || fail "no ardo-client package"
  root=$work_dir/client-root
  unpack_into "$deb" "$root"

  local version description depends
  version=$(dpkg-deb -f "$deb" Version)
  description=$(dpkg-deb -f "$deb" Description)
  depends=$(dpkg-deb -f "$deb" Depends)
  expect_contains "$version" "~development" "a development package's version"
  expect_contains "$description" "DEVELOPMENT build" "a development package's description"
  # Found by dpkg-shlibdeps in the programs and bundles.
  for library in libc6 libstdc++6 libnss3; do
    expect_contains "$depends" "$library" "Depends"
  done
  if [ -f "$root/usr/bin/ardo-browser" ]; then
    expect_contains "$depends" "libwebkit2gtk-4.1-0" "Depends"
    expect_contains "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/ardo-browser" --version)" \
      "ardo-browser 1.2" "installed ardo-browser --version"
    for file in usr/share/applications/ardo-browser.desktop usr/share/man/man1/ardo-browser.1.gz \
        usr/lib/ardo/web-extensions/ArdoBrowserExtension.so; do
      [ -f "$root/$file" ] || fail "$file is missing"
    done
  fi
  [ -f "$root/usr/share/man/man1/ardo-host.1.gz" ] || fail "ardo-host's manual is missing"
  [ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = "/etc/ardo/allowed-origins
/etc/chromium/native-messaging-hosts/org.ardo.native_host.json" ] ||
    fail "the conffiles are not the allow-list and Chromium's host manifest"

  local host=$root/usr/bin/ardo-host
  local version_line
  version_line=$("$host" --version | head -n 1)
  echo "$version_line"
  if uses_development_keys; then
    expect_contains "$version_line" "not for deployment" "installed ardo-host --version"
  else
    [ "$version_line" = "ardo-host $(dpkg-deb -f "$deb" Version | sed 's/~.*//')" ] ||
      fail "installed ardo-host --version: $version_line"
  fi

  # A short page session through the installed host and bundles, its digest
  # checked against hashlib: SHA-1 over the salt and the password.
  local replies expected
  replies=$(printf '%s\n' \
    '{"id":1,"op":"plugins"}' \
    '{"id":2,"op":"create","element":"pwd","plugin":"ArdoPassword"}' \
    '{"id":3,"op":"user","element":"pwd","action":"type","text":"secret"}' \
    '{"id":4,"op":"call","element":"pwd","method":"SetSalt","args":["00ab"]}' \
    '{"id":5,"op":"call","element":"pwd","method":"GetSha1Value"}' \
    '{"id":6,"op":"create","element":"cert","plugin":"ArdoCertificate","container":false}' \
    '{"id":7,"op":"call","element":"cert","method":"Base64Encode","args":["Ardo"]}' | "$host")
  echo "$replies"
  expected=$(python3 -c 'import hashlib; print(hashlib.sha1(bytes.fromhex("00ab") + b"secret").hexdigest().upper())')
  python3 - "$root" "$expected" "$replies" <<'EOF' || fail "the session through the installed host"
import json, sys
root, expected, lines = sys.argv[1:4]
replies = {r["id"]: r for r in map(json.loads, lines.splitlines()) if "id" in r}
assert all(r["ok"] for r in replies.values()), replies
plugins = {p["name"]: p["path"] for p in replies[1]["result"]}
assert set(plugins) == {"ArdoPassword", "ArdoCertificate"}, plugins
assert all(path.startswith(root + "/usr/lib/ardo/plugins/") for path in plugins.values()), plugins
assert replies[5]["result"] == expected, (replies[5], expected)
assert replies[7]["result"] == "QXJkbw==", replies[7]
EOF
}

# The installed browser finds its web-process extension next to its bundles:
# one end-to-end browser case through the packaged files, under Xvfb.
step_browser() {
  local deb root
  deb=$(package_file "$current_dir" ardo-client) || fail "no ardo-client package"
  root=$work_dir/browser-root
  unpack_into "$deb" "$root"
  [ -x "$root/usr/bin/ardo-browser" ] || fail "the package has no ardo-browser"
  if ! uses_development_keys; then
    echo "SKIPPED: the browser case checks envelopes with the development private keys."
    exit $skipped
  fi
  python3 "$source_dir/tests/browser/browser_e2e_test.py" \
    --browser "$root/usr/bin/ardo-browser" --plugin-dir "$root/usr/lib/ardo/plugins" \
    --keys "$source_dir/tests/fixtures/development-keys" \
    BrowserTest.test_typed_password_reaches_digests_and_envelopes_but_not_the_page
}

step_unit() {
  require_service_package
  local root=$work_dir/unit-root
  unpack_into "$(package_file "$current_dir" ardo-service)" "$root"
  local unit=$root/lib/systemd/system/ardo-service.service
  [ -f "$unit" ] || fail "no unit in the package"
  if uses_development_keys; then
    expect_contains "$("$root/usr/bin/ardo-service" --version)" "not for deployment" \
      "installed ardo-service --version"
  fi
  # The unit starts the program with its settings file: an option it must know.
  local flag=--config
  grep -q "^ExecStart=/usr/bin/ardo-service $flag /etc/ardo/ardo-service.conf$" "$unit" ||
    fail "the unit's ExecStart changed: update this test"
  expect_contains "$("$root/usr/bin/ardo-service" --help 2>&1 || true)" "$flag" \
    "ardo-service --help (the unit passes $flag)"
  # The units it is ordered against, as on the machine running the test.
  mkdir -p "$root/usr/lib/systemd/system"
  cp -a /lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
  # verify exits 0 over an unknown or misspelt setting, which it only reports.
  local report
  report=$(systemd-analyze verify --root="$root" --man=no ardo-service.service 2>&1) ||
    fail "systemd-analyze verify: $report"
  [ -z "$report" ] || fail "systemd-analyze verify reports: $report"
  # The exposure level (shown as 0.0 best to 10.0 worst; the threshold is in
  # tenths) stays low: the sandboxing in the unit is what keeps a fault in
  # the service from reaching the rest of the machine.
  systemd-analyze security --offline=yes --root="$root" --threshold=25 \
    --no-pager ardo-service.service
}

# dpkg with a scratch root: maintainer scripts run outside a chroot with
# DPKG_ROOT set, so they must keep to it.
scratch_dpkg() { # root args...
  local root=$1
  shift
  local status=0 log=$root.dpkg-log
  dpkg --root="$root" --force-script-chrootless --force-depends --force-confold \
    --log=/dev/null "$@" >"$log" 2>&1 || status=$?
  # The scratch root has none of the libraries: leave out the reminders.
  grep -vE 'dependency problems|depends on|is not installed|^$' "$log" || true
  return $status
}

make_base_root() { # root: what a Debian system has before the packages come
  local root=$1
  fresh_dir "$root"
  mkdir -p "$root/etc" "$root/etc/opt" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" \
    "$root/var/lib/dpkg/triggers" "$root/usr/sbin" "$root/var/lib/systemd" "$root/etc/systemd/system"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  printf 'root:x:0:0:root:/root:/bin/bash\n' >"$root/etc/passwd"
  printf 'root:x:0:\n' >"$root/etc/group"
  printf 'root:*:19000:0:99999:7:::\n' >"$root/etc/shadow"
  printf 'root:*::\n' >"$root/etc/gshadow"
  chmod 0640 "$root/etc/shadow" "$root/etc/gshadow"
  for database in passwd group shadow gshadow; do
    cp -p "$root/etc/$database" "$root/etc/$database-"
  done
}

# Every path with its mode, owner and content, except dpkg's own records and
# the shadow tools' backup copies.
tree_listing() { # root
  (cd "$1" && find . \( -path ./var/lib/dpkg -o -name '*-' \) -prune -o -printf '%p %m %U %G\n' |
    sort | while read -r path rest; do
      if [ -f "$path" ]; then echo "$path $rest $(sha256sum <"$path" | cut -c1-16)"; else echo "$path $rest"; fi
    done)
}

passwd_field() { # root user field
  awk -F: -v name="$2" -v field="$3" '$1 == name { print $field }' "$1/etc/passwd"
}

status_of() { # root package
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Status} ${Version}' "$2" 2>/dev/null || true
}

step_lifecycle() {
  local root=$work_dir/lifecycle-root
  local packages=(ardo-client) with_service=0
  if package_file "$current_dir" ardo-service >/dev/null; then
    packages+=(ardo-service)
    with_service=1
  else
    echo "NOTE: no ardo-service package in this build: its install, upgrade and purge are not tested."
  fi
  local previous=() current=()
  for package in "${packages[@]}"; do
    previous+=("$(package_file "$previous_dir" "$package")")
    current+=("$(package_file "$current_dir" "$package")")
  done
  local host_accounts
  host_accounts=$(cat /etc/passwd /etc/group | sha256sum)

  make_base_root "$root"
  local before
  before=$(tree_listing "$root")

  echo "== install the previous build"
  scratch_dpkg "$root" -i "${previous[@]}"
  expect_contains "$(status_of "$root" ardo-client)" "install ok installed" "ardo-client after install"
  [ -x "$root/usr/bin/ardo-host" ] || fail "ardo-host not installed"
  # The administrator's own origins.
  echo "https://pay.site.example" >>"$root/etc/ardo/allowed-origins"

  local uid=""
  if [ $with_service = 1 ]; then
    uid=$(passwd_field "$root" ardo-service 3)
    [ -n "$uid" ] || fail "no ardo-service user"
    [ "$uid" -lt 1000 ] || fail "ardo-service is not a system user (uid $uid)"
    [ "$(passwd_field "$root" ardo-service 7)" = /usr/sbin/nologin ] || fail "ardo-service can log in"
    [ "$(stat -c '%a %u' "$root/var/lib/ardo-service")" = "750 $uid" ] ||
      fail "state folder: $(stat -c '%a %u' "$root/var/lib/ardo-service")"
    [ "$(stat -c '%a %u %g' "$root/etc/ardo/ardo-service.conf")" = "640 0 $(passwd_field "$root" ardo-service 4)" ] ||
      fail "settings: $(stat -c '%a %u %g' "$root/etc/ardo/ardo-service.conf"), not 640 for root and the service"
    # Not enabled until the administrator asks: it needs its settings first.
    [ ! -L "$root/etc/systemd/system/multi-user.target.wants/ardo-service.service" ] ||
      fail "the first installation enabled the service"
    echo "listen = 127.0.0.1:9443" >>"$root/etc/ardo/ardo-service.conf"
    echo "the store" >"$root/var/lib/ardo-service/store"
    # What "systemctl enable" does on a real system.
    systemctl --root="$root" enable ardo-service.service
  fi

  echo "== upgrade to the current build"
  scratch_dpkg "$root" -i "${current[@]}"
  expect_contains "$(status_of "$root" ardo-client)" "install ok installed $(dpkg-deb -f "${current[0]}" Version)" \
    "ardo-client after the upgrade"
  grep -qx "https://pay.site.example" "$root/etc/ardo/allowed-origins" ||
    fail "the upgrade lost the administrator's allow-list"
  "$root/usr/bin/ardo-host" --version >/dev/null
  [ "$(readlink "$root/etc/opt/chrome/native-messaging-hosts/org.ardo.native_host.json")" = \
    /usr/share/ardo/native-messaging-hosts/org.ardo.native_host.json ] ||
    fail "Chrome does not find the native host after the upgrade"
  if [ $with_service = 1 ]; then
    [ "$(passwd_field "$root" ardo-service 3)" = "$uid" ] || fail "the upgrade changed the user"
    [ "$(grep -c '^ardo-service:' "$root/etc/passwd")" = 1 ] || fail "the user is there twice"
    grep -qx "listen = 127.0.0.1:9443" "$root/etc/ardo/ardo-service.conf" ||
      fail "the upgrade lost the service's settings"
    [ "$(stat -c '%a' "$root/etc/ardo/ardo-service.conf")" = 640 ] ||
      fail "the upgrade made the settings readable by others"
    [ "$(cat "$root/var/lib/ardo-service/store")" = "the store" ] || fail "the upgrade lost the store"
    [ -L "$root/etc/systemd/system/multi-user.target.wants/ardo-service.service" ] ||
      fail "the upgrade disabled the service"
  fi

  echo "== remove"
  scratch_dpkg "$root" -r "${packages[@]}"
  [ ! -e "$root/usr/bin/ardo-host" ] || fail "ardo-host is left after removal"
  [ ! -e "$root/etc/opt/chrome" ] || fail "Chrome's link to the native host is left after removal"
  [ -f "$root/etc/ardo/allowed-origins" ] || fail "removal took the allow-list, a conffile"
  if [ $with_service = 1 ]; then
    [ -f "$root/var/lib/ardo-service/store" ] || fail "removal took the store"
    [ -n "$(passwd_field "$root" ardo-service 3)" ] || fail "removal took the user"
  fi

  echo "== purge"
  scratch_dpkg "$root" -P "${packages[@]}"
  for package in "${packages[@]}"; do
    case "$(status_of "$root" "$package")" in
      "" | *not-installed*) ;;
      *) fail "$package is still known to dpkg: $(status_of "$root" "$package")" ;;
    esac
  done
  [ ! -s "$root/var/lib/dpkg/statoverride" ] || fail "statoverrides left: $(cat "$root/var/lib/dpkg/statoverride")"
  local after
  after=$(tree_listing "$root")
  if [ "$before" != "$after" ]; then
    diff <(echo "$before") <(echo "$after") >&2 || true
    fail "the purge left the scratch root different from before the installation"
  fi
  [ "$(cat /etc/passwd /etc/group | sha256sum)" = "$host_accounts" ] ||
    fail "the maintainer scripts changed this machine's own accounts"
}

# Without root, dpkg and the maintainer scripts run under fakeroot, which
# records the owners they set for the rest of the step.
if [ "$step" = lifecycle ] && [ "$(id -u)" != 0 ] && [ -z "${FAKEROOTKEY:-}" ]; then
  exec fakeroot -- "$0" "$@"
fi

case "$step" in
  build) step_build ;;
  release) step_release ;;
  lint) step_lint ;;
  client) step_client ;;
  browser) step_browser ;;
  unit) step_unit ;;
  lifecycle) step_lifecycle ;;
  *) fail "unknown step $step" ;;
esac
