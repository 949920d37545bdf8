#!/usr/bin/env python3
"""The whole road in Chromium with the Ardo extension, served by ardo-service.

A fresh ardo-service (development keys and root, test-only) serves the demo's
stock-browser page on 127.0.0.1. Headless Chromium loads the extension; the
page logs in with an envelope of the password typed (by xdotool) into
ardo-native-host's own window on a private Xvfb, enrols a certificate,
confirms a payment with it (the user signs in the host's signature dialog) and deletes it.

  demo_stock_road.py --build-dir DIR [--screenshot FILE]

It prints each step's outcome and exits 0 only when the whole road went
through; every folder it makes is removed at the end.
"""
import argparse
import os
import shutil
import sys
import tempfile

import ardo_xvfb
import demo_road
import stock_browser

KEY_STORE_PASSWORD = 'demo key store'


def road(build_dir, origin, password, work, screenshot, window_screenshot):
    processes = demo_road.Processes()
    driver = None
    try:
        _, display = ardo_xvfb.start(processes.start)
        home = os.path.join(work, 'home')
        os.mkdir(home, 0o700)
        config_home = os.path.join(home, '.config')
        stock_browser.allow_origins(config_home, [origin])
        env = dict(os.environ, DISPLAY=display, HOME=home, NO_AT_BRIDGE='1',
                   XDG_CONFIG_HOME=config_home)
        desktop = demo_road.Desktop(env)
        driver = stock_browser.start_chromium(build_dir, os.path.join(work, 'profile'), env)
        driver.get(origin + '/stock-browser.html?auto=1')

        window, _ = desktop.window_named('^Password for ' + origin.replace('.', r'\.'), 60)
        print('step: the user types the password into the Ardo host\'s window and presses Return')
        stock_browser.type_into_window(desktop, window, password)
        if window_screenshot:
            os.makedirs(os.path.dirname(os.path.abspath(window_screenshot)), exist_ok=True)
            demo_road.subprocess.run(['import', '-window', window, window_screenshot], env=env,
                                     check=False)
        desktop.run('key', 'Return')

        dialog, _ = desktop.window_named('New Ardo key store', 60)
        print('step: the user sets the new key store\'s password in the host\'s dialog')
        stock_browser.type_into_window(desktop, dialog, KEY_STORE_PASSWORD)
        desktop.run('key', 'Tab')
        desktop.run('type', '--delay', '20', KEY_STORE_PASSWORD)
        desktop.run('key', 'Return')

        demo_road.approve_signature(desktop)

        title = stock_browser.wait_for_title(driver, r'^Ardo demo: road', 120)
        if screenshot:
            os.makedirs(os.path.dirname(os.path.abspath(screenshot)), exist_ok=True)
            driver.save_screenshot(screenshot)
        parts = title.split(' | ')
        for part in parts[1:]:
            print('step: ' + part)
        return parts[0] == 'Ardo demo: road complete'
    finally:
        if driver is not None:
            driver.quit()
        processes.stop_all()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build-dir', required=True)
    parser.add_argument('--screenshot', help='where to save the finished page')
    parser.add_argument('--window-screenshot', help='where to save the host\'s password window')
    args = parser.parse_args()
    missing = [tool for tool in ('Xvfb', 'xdotool', '/usr/bin/chromium', '/usr/bin/chromedriver')
               if shutil.which(tool) is None]
    if missing:
        print('SKIP: %s not installed' % ', '.join(missing))
        return 0
    work = tempfile.mkdtemp(prefix='ardo-demo-stock-')
    processes = demo_road.Processes()
    good = False
    try:
        origin, password = demo_road.start_service(processes, args.build_dir, work)
        print('ardo-service serves the demo on %s (development keys and root: test-only)' % origin)
        good = road(args.build_dir, origin, password, work, args.screenshot,
                    args.window_screenshot)
        if args.screenshot:
            print('screenshot of the finished page: ' + args.screenshot)
    except Exception as failure:  # the verdict below says what went wrong
        print('error: %s' % failure)
    finally:
        processes.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    print('VERDICT: %s' % ('the whole road went through in Chromium' if good
                           else 'the road in Chromium FAILED'))
    return 0 if good else 1


if __name__ == '__main__':
    sys.exit(main())
