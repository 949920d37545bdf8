#!/usr/bin/env bash
# Lints the Ardo extension with web-ext (Firefox's add-on linter): no error.
# Two warnings are expected: Firefox ignores background.service_worker, which
# Chromium needs (background.scripts serves Firefox), and the manifest's keys
# are newer than Firefox for Android knows, where no native messaging exists.
#   scripts/web-ext-lint.sh BUILD_DIR EXTENSION_DIR
set -euo pipefail
build_dir=$1
extension=$2
"$(dirname "$0")/install-npm-tools.sh" "$build_dir"
report=$("$build_dir/tools/node_modules/.bin/web-ext" lint --source-dir "$extension" --output json \
         --no-input 2>/dev/null) || true
/usr/bin/python3 - "$report" <<'PY'
import json
import sys
report = json.loads(sys.argv[1])
expected = {'BACKGROUND_SERVICE_WORKER_IGNORED', 'KEY_FIREFOX_ANDROID_UNSUPPORTED_BY_MIN_VERSION'}
unexpected = report['errors'] + report['notices'] + [w for w in report['warnings']
                                                      if w['code'] not in expected]
for item in unexpected:
    print('%s: %s (%s)' % (item['code'], item['message'], item.get('file', '')))
print('web-ext lint: %d errors, %d warnings (%d expected)' % (
    len(report['errors']), len(report['warnings']),
    len(report['warnings']) - len([w for w in report['warnings'] if w['code'] not in expected])))
sys.exit(1 if unexpected else 0)
PY
