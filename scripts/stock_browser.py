"""Chromium with the Ardo extension and ardo-native-host, for the demo and the tests.

A private profile folder holds the native host's manifest (Chromium looks for
it in <profile>/NativeMessagingHosts), the extension loads unpacked from the
source tree, and the user's allow-list lives in the given XDG_CONFIG_HOME.
Chromium runs headless; the host's own windows (the password window, the key
store's dialog) go to the display in `env`. Debian's Selenium is for
/usr/bin/python3.
"""
import json
import os
import re
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXTENSION = os.path.join(ROOT, 'programs', 'ardo-native-host', 'extension')
HOST_NAME = 'org.ardo.native_host'


def extension_id():
    """The id Chromium derives from the manifest's key (SHA-256, first 16 bytes, a-p)."""
    import base64
    import hashlib
    with open(os.path.join(EXTENSION, 'manifest.json')) as f:
        key = base64.b64decode(json.load(f)['key'])
    digest = hashlib.sha256(key).hexdigest()[:32]
    return ''.join(chr(ord('a') + int(c, 16)) for c in digest)


def write_host_manifest(folder, host_program):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, HOST_NAME + '.json'), 'w') as f:
        json.dump({'name': HOST_NAME, 'description': 'Ardo native messaging host',
                   'path': host_program, 'type': 'stdio',
                   'allowed_origins': ['chrome-extension://%s/' % extension_id()]}, f)


def allow_origins(config_home, origins):
    os.makedirs(os.path.join(config_home, 'ardo'), exist_ok=True)
    with open(os.path.join(config_home, 'ardo', 'allowed-origins'), 'w') as f:
        f.write(''.join(origin + '\n' for origin in origins))


def start_chromium(build_dir, profile, env):
    """A Selenium driver of headless Chromium with the extension; the host is build_dir's."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    write_host_manifest(os.path.join(profile, 'NativeMessagingHosts'),
                        os.path.abspath(os.path.join(build_dir, 'bin', 'ardo-native-host')))
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
                     '--user-data-dir=' + profile, '--load-extension=' + EXTENSION,
                     '--window-size=1000,760'):
        options.add_argument(argument)
    service = Service('/usr/bin/chromedriver', env=env)
    return webdriver.Chrome(service=service, options=options)


def wait_for_title(driver, pattern, timeout_s):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        title = driver.title
        if re.search(pattern, title):
            return title
        time.sleep(0.1)
    raise RuntimeError('the page title never matched "%s" (last: "%s")' % (pattern, driver.title))


def type_into_window(desktop, window, text):
    """Types into one of the host's windows, which must hold the keyboard first."""
    desktop.run('windowactivate', '--sync', window)
    desktop.run('windowfocus', '--sync', window)
    desktop.run('type', '--delay', '20', text)


def host_processes(home):
    """The pids of the running ardo-native-hosts whose HOME is `home` (one test's own)."""
    found = subprocess.run(['pgrep', '-f', '^[^ ]*ardo-native-host( |$)'], capture_output=True,
                           text=True)
    pids = []
    for pid in found.stdout.split():
        try:
            with open('/proc/%s/environ' % pid, 'rb') as f:
                environment = f.read().split(b'\0')
        except OSError:
            continue
        if b'HOME=' + home.encode() in environment:
            pids.append(int(pid))
    return pids
