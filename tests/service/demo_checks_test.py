#!/usr/bin/env python3
"""The demo's checks through ardo-host (scripts/demo.py) pass and leave nothing
in the temp folder: neither the key store nor its password file.

Usage: demo_checks_test.py SOURCE_DIR BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    source_dir, build_dir = sys.argv[1:3]
    tmp = tempfile.mkdtemp(prefix='ardo-demo-checks-')
    try:
        run = subprocess.run(
            [sys.executable, os.path.join(source_dir, 'scripts', 'demo.py'),
             '--host', os.path.join(build_dir, 'bin', 'ardo-host'),
             '--fixtures', os.path.join(source_dir, 'tests', 'fixtures')],
            env=dict(os.environ, TMPDIR=tmp), capture_output=True, text=True, timeout=240)
        print(run.stdout + run.stderr)
        left = os.listdir(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if run.returncode != 0:
        print('FAIL: the demo checks failed')
        return 1
    if left:
        print('FAIL: the demo left %s in its temp folder' % left)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
