#!/usr/bin/env python3
"""The whole road in ardo-browser, served by ardo-service.

A fresh ardo-service (development keys and root, test-only) serves the demo's
login and certificate pages on 127.0.0.1. The browser logs in with an envelope
from the Ardo box, enrols a certificate, confirms a payment with it (the user
signs in the browser's signature dialog) and deletes it.

  demo_road.py --build-dir DIR --interactive   # on a desktop: you type
  demo_road.py --build-dir DIR --headless      # Xvfb, typed by xdotool

Headless, it prints each step's outcome, saves screenshots of the browser's
window (the login page with the typed box, and the finished page) and exits 0
only when the whole road went through. Everything it makes
lives in one temporary folder, removed at the end.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import ardo_xvfb

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, 'tests', 'fixtures')
PAGES = os.path.join(ROOT, 'programs', 'ardo-service', 'demo')
KEY_STORE_PASSWORD = 'demo key store'


class Processes:
    """Children started here, ended here by their own ids."""

    def __init__(self):
        self.children = []

    def start(self, command, **kw):
        child = subprocess.Popen(command, **kw)
        self.children.append(child)
        return child

    def stop_all(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()


def start_service(processes, build_dir, work):
    folder = os.path.join(work, 'service')
    subprocess.run([os.path.join(build_dir, 'bin', 'ardo-service'), '--init', folder,
                    '--ca-certificate', os.path.join(FIXTURES, 'development-root', 'root_ca.pem'),
                    '--ca-key', os.path.join(FIXTURES, 'development-root', 'root_ca_key.pem'),
                    '--rsa-key-dir', os.path.join(FIXTURES, 'development-keys')],
                   check=True, stderr=subprocess.DEVNULL)
    log = open(os.path.join(work, 'service.log'), 'w')
    service = processes.start(
        [os.path.join(build_dir, 'bin', 'ardo-service'), '--settings',
         os.path.join(folder, 'ardo-service.json'), '--port', '0', '--pages', PAGES],
        stdout=subprocess.PIPE, stderr=log, text=True)
    line = service.stdout.readline()
    match = re.match(r'ardo-service listening on (http://127\.0\.0\.1:\d+)', line)
    if not match:
        raise RuntimeError('ardo-service did not start: ' + line)
    with open(os.path.join(folder, 'demo-password')) as f:
        password = f.read().strip()
    return match.group(1), password


class Desktop:
    """xdotool on one display."""

    def __init__(self, env):
        self.env = env

    def run(self, *args):
        return subprocess.run(['xdotool'] + list(args), env=self.env, capture_output=True,
                              text=True).stdout

    def window_named(self, pattern, timeout_s):
        """(window, title) of the first window whose title matches, waiting for it."""
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            for window in self.run('search', '--name', pattern).split():
                title = self.run('getwindowname', window).strip()
                if re.search(pattern, title):
                    return window, title
            time.sleep(0.2)
        raise RuntimeError('no window "%s" after %d s' % (pattern, timeout_s))


def login_shot_path(screenshot):
    """Where the login page's shot goes: beside the finished page's, named -login."""
    base, extension = os.path.splitext(screenshot)
    return base + '-login' + extension


def save_window(env, window, path):
    """A screenshot of the browser's window alone, not of the whole screen."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    subprocess.run(['import', '-window', window, path], env=env, check=False)


def approve_signature(desktop):
    """Confirming the payment signs the service's confirmation text: the host
    asks the user first. Sign takes effect once the dialog has been up for
    half a second."""
    dialog, _ = desktop.window_named('^Ardo signature for ', 120)
    print('step: the user reads the payment in the signature dialog and signs')
    time.sleep(0.8)
    desktop.run('windowfocus', '--sync', dialog)
    desktop.run('key', 'alt+s')


def headless(build_dir, origin, password, work, screenshot):
    processes = Processes()
    try:
        _, display = ardo_xvfb.start(processes.start)
        home = os.path.join(work, 'home')
        os.mkdir(home, 0o700)
        env = dict(os.environ, DISPLAY=display, HOME=home, NO_AT_BRIDGE='1',
                   XDG_CONFIG_HOME=os.path.join(home, '.config'))
        desktop = Desktop(env)
        browser_log = open(os.path.join(work, 'browser.log'), 'w')
        processes.start([os.path.join(build_dir, 'bin', 'ardo-browser'), '--window-size', '1000x760',
                         '--software-rendering', '--allow-origin', origin,
                         origin + '/login.html?auto=1'],
                        env=env, stdout=browser_log, stderr=subprocess.STDOUT)

        window, title = desktop.window_named(r'^Ardo demo: log in \| view', 60)
        view = re.search(r'view (\d+)x(\d+) \| box (\d+),(\d+)', title)
        if not view:
            raise RuntimeError('the login page did not say where its box is: ' + title)
        _, inner_height, box_x, box_y = (int(v) for v in view.groups())
        geometry = dict(line.split('=') for line in desktop.run(
            'getwindowgeometry', '--shell', window).split())
        top = int(geometry['Y']) + int(geometry['HEIGHT']) - inner_height
        # The box takes clicks once it has been at its place for a second.
        time.sleep(1.5)
        desktop.run('mousemove', str(int(geometry['X']) + box_x), str(top + box_y), 'click', '1')
        time.sleep(0.3)
        print('step: the user types the password into the Ardo box and presses Return')
        desktop.run('type', '--delay', '30', password)
        if screenshot:
            time.sleep(0.3)  # the box draws what was typed
            save_window(env, window, login_shot_path(screenshot))
        desktop.run('key', 'Return')

        dialog, _ = desktop.window_named('New Ardo key store', 60)
        print('step: the user sets the new key store\'s password in the browser\'s dialog')
        time.sleep(0.3)
        desktop.run('windowfocus', '--sync', dialog)
        desktop.run('type', '--delay', '30', KEY_STORE_PASSWORD)
        desktop.run('key', 'Tab')
        desktop.run('type', '--delay', '30', KEY_STORE_PASSWORD)
        desktop.run('key', 'Return')

        approve_signature(desktop)

        window, title = desktop.window_named(r'^Ardo demo: road', 120)
        time.sleep(0.5)
        if screenshot:
            save_window(env, window, screenshot)
        parts = title.split(' | ')
        for part in parts[1:]:
            print('step: ' + part)
        return parts[0] == 'Ardo demo: road complete'
    finally:
        processes.stop_all()


def interactive(build_dir, origin, password):
    print('The demo user is "demo", its password for this run: %s' % password)
    print('Log in with it in the Ardo box, then follow the certificate page; the browser asks')
    print('you to approve the payment\'s signature in a dialog of its own.')
    print('Close the browser window to end the demo.')
    subprocess.run([os.path.join(build_dir, 'bin', 'ardo-browser'), '--window-size', '1000x760',
                    '--allow-origin', origin, origin + '/login.html'])
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build-dir', required=True)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument('--headless', action='store_true')
    mode.add_argument('--interactive', action='store_true')
    parser.add_argument('--screenshot', help='where to save the finished page (headless); the login page goes beside it, named -login')
    args = parser.parse_args()
    if args.headless:
        missing = [tool for tool in ('Xvfb', 'xdotool', 'import') if shutil.which(tool) is None]
        if missing:
            print('SKIP: %s not installed' % ', '.join(missing))
            return 0
    work = tempfile.mkdtemp(prefix='ardo-demo-road-')
    processes = Processes()
    good = False
    try:
        origin, password = start_service(processes, args.build_dir, work)
        print('ardo-service serves the demo on %s (development keys and root: test-only)' % origin)
        if args.headless:
            good = headless(args.build_dir, origin, password, work, args.screenshot)
            if args.screenshot:
                print('screenshots: the login page with the typed box: ' +
                      login_shot_path(args.screenshot) + ', the finished page: ' + args.screenshot)
        else:
            good = interactive(args.build_dir, origin, password)
    except Exception as failure:  # the verdict below says what went wrong
        print('error: %s' % failure)
        good = False
    finally:
        processes.stop_all()
        log_path = os.path.join(work, 'service.log')
        if os.path.exists(log_path):
            with open(log_path) as log:
                for line in log:
                    if line.startswith('ardo-service: ') and 'salt issued' not in line:
                        print('service: ' + line[len('ardo-service: '):].rstrip())
        shutil.rmtree(work, ignore_errors=True)
    if args.headless:
        print('VERDICT: %s' % ('the whole road went through' if good else 'the road FAILED'))
    return 0 if good else 1


if __name__ == '__main__':
    sys.exit(main())
