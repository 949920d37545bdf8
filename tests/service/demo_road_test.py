#!/usr/bin/env python3
"""The demo's whole road, headless (scripts/demo_road.py): it goes through, and
its screenshots are of the browser's window (not of the whole screen), the
login page's among them.

Usage: demo_road_test.py SOURCE_DIR BUILD_DIR SCREENSHOT
"""
import os
import shutil
import subprocess
import sys

SCREEN = (1280, 1024)  # scripts/ardo_xvfb.py's screen


def size_of(path):
    found = subprocess.run(['identify', '-format', '%w %h', path], capture_output=True, text=True)
    return tuple(int(v) for v in found.stdout.split()) if found.returncode == 0 else None


def main():
    source_dir, build_dir, screenshot = sys.argv[1:4]
    if shutil.which('identify') is None:
        print('SKIP: identify is not installed')
        return 0
    base, extension = os.path.splitext(screenshot)
    shots = (base + '-login' + extension, screenshot)
    for shot in shots:
        if os.path.exists(shot):
            os.remove(shot)
    run = subprocess.run([sys.executable, os.path.join(source_dir, 'scripts', 'demo_road.py'),
                          '--build-dir', build_dir, '--headless', '--screenshot', screenshot],
                         timeout=220)
    if run.returncode != 0:
        print('FAIL: the road did not go through')
        return 1
    failed = 0
    for shot in shots:
        size = size_of(shot)
        if size is None:
            print('FAIL: no screenshot ' + shot)
            failed = 1
        elif size[0] >= SCREEN[0] or size[1] >= SCREEN[1]:
            print('FAIL: %s is %dx%d, the whole screen rather than the window' % ((shot,) + size))
            failed = 1
        else:
            print('%s: %dx%d' % ((shot,) + size))
    return failed


if __name__ == '__main__':
    sys.exit(main())
