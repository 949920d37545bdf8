#!/usr/bin/env python3
"""End-to-end tests of ardo-browser under Xvfb.

The test serves its own pages on 127.0.0.1, starts the browser on them, types
into the native password box with xdotool and checks what the pages report
(POST /report) against independent computations: hashlib for the digests,
OpenSSL with the development private keys for the envelopes.

Usage: browser_e2e_test.py --browser BIN --plugin-dir DIR --keys DIR [unittest args]
"""
import argparse
import hashlib
import hmac
import http.server
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..',
                                'scripts'))
import ardo_xvfb  # noqa: E402
import folder_cleanup  # noqa: E402

ARGS = None
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'pages')
PASSWORD = 'Sesame 42!'
REPORT_TIMEOUT_S = 30
# A box takes clicks once it has been at its place for a second (the
# browser's click guard); the wait covers that and the first layout.
BOX_STEADY_S = 1.5


class PageServer:
    """Serves the test pages; every POST /report lands in a queue."""

    def __init__(self, directory):
        reports = self.reports = queue.Queue()

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=directory, **kw)

            def do_GET(self):
                # /redirect?to=URL: a server-side redirect to anywhere.
                path, _, query = self.path.partition('?')
                if path == '/redirect':
                    target = urllib.parse.parse_qs(query).get('to', ['/'])[0]
                    self.send_response(302)
                    self.send_header('Location', target)
                    self.send_header('Content-Length', '0')
                    self.end_headers()
                    return
                if path == '/auth':
                    # HTTP authentication that nobody passes.
                    self.send_response(401)
                    self.send_header('WWW-Authenticate', 'Basic realm="test"')
                    self.send_header('Content-Length', '0')
                    self.end_headers()
                    return
                super().do_GET()

            def do_POST(self):
                length = int(self.headers.get('Content-Length', 0))
                body = self.rfile.read(min(length, 1 << 20))
                reports.put(json.loads(body or b'{}'))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.port = self.httpd.server_address[1]
        self.origin = 'http://127.0.0.1:%d' % self.port
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, page):
        return self.origin + '/' + page

    def next_report(self, kind, timeout=REPORT_TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError('no "%s" report from the page' % kind)
            try:
                report = self.reports.get(timeout=left)
            except queue.Empty:
                continue
            if report.get('kind') == kind:
                return report

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Xvfb:
    def __init__(self):
        self.process, self.display = ardo_xvfb.start()

    def close(self):
        self.process.terminate()
        self.process.wait(10)


class Browser:
    """The browser on a page, with a HOME of its own (kept when `home` is given)."""

    def __init__(self, test, url, allowed, home=None):
        self.own_home = home is None
        self.home = tempfile.mkdtemp(prefix='ardo-browser-test-') if home is None else home
        self.tmp = tempfile.mkdtemp(dir=self.home, prefix='tmp-')
        self.env = dict(os.environ, DISPLAY=test.xvfb.display, HOME=self.home, TMPDIR=self.tmp,
                        XDG_CONFIG_HOME=os.path.join(self.home, '.config'), NO_AT_BRIDGE='1')
        self.log_path = os.path.join(self.home, 'browser.log')
        self.log = open(self.log_path, 'w')
        command = [ARGS.browser, '--plugin-dir', ARGS.plugin_dir, '--window-size', '1000x700',
                   '--software-rendering']
        for origin in allowed:
            command += ['--allow-origin', origin]
        self.process = subprocess.Popen(command + [url], env=self.env, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def xdotool(self, *args):
        return subprocess.run(['xdotool'] + list(args), env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def window(self):
        out = self.xdotool('search', '--sync', '--onlyvisible', '--pid',
                           str(self.process.pid), '--name', '.')
        return out.split()[0]

    def screen_point(self, rect, fx=0.5, fy=0.5):
        """The screen point at fractions (fx, fy) of a page rectangle (the view
        fills the window below the bar)."""
        geometry = self.xdotool('getwindowgeometry', '--shell', self.window())
        values = dict(line.split('=') for line in geometry.split())
        top = int(values['Y']) + int(values['HEIGHT']) - int(rect['innerHeight'])
        return (int(values['X']) + int(rect['x'] + rect['width'] * fx),
                top + int(rect['y'] + rect['height'] * fy))

    def click_on(self, rect):
        """Clicks the middle of a page rectangle."""
        x, y = self.screen_point(rect)
        self.xdotool('mousemove', str(x), str(y), 'click', '1')

    def screenshot(self, path):
        subprocess.run(['import', '-window', 'root', path], env=self.env, check=True)

    def log_text(self):
        self.log.flush()
        with open(self.log_path) as log:
            return log.read()

    def alive(self):
        return self.process.poll() is None

    def close(self):
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        if self.own_home:
            folder_cleanup.remove_when_unused(self.home)


def open_envelope(hex_text, key_index):
    """The raw 128-byte block under the development private key."""
    key = os.path.join(ARGS.keys, 'rsa_private_key_%02d.pem' % key_index)
    result = subprocess.run(
        ['openssl', 'pkeyutl', '-decrypt', '-inkey', key, '-pkeyopt', 'rsa_padding_mode:none'],
        input=bytes.fromhex(hex_text), capture_output=True, check=True)
    return result.stdout


def payload_of(block):
    assert len(block) == 128 and block[0] == 0 and block[1] == 2, block[:2].hex()
    separator = block.index(0, 2)
    padding = block[2:separator]
    assert len(padding) >= 8 and all(b & 1 for b in padding)
    return block[separator + 1:]


def input_info(password):
    bits = 0
    for b in password:
        if 48 <= b <= 57: bits |= 2
        elif 65 <= b <= 90: bits |= 4
        elif 97 <= b <= 122: bits |= 8
        elif b == 32: bits |= 32
        elif 33 <= b <= 126: bits |= 16
        elif b >= 160: bits |= 64
        else: bits |= 1
    return len(password) * 65536 + bits


class BrowserTestBase(unittest.TestCase):
    """A private Xvfb and two page servers: one allowed origin, one foreign."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        cls.server = PageServer(PAGES)
        cls.other_server = PageServer(PAGES)  # an origin no allow-list names

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.other_server.close()
        cls.xvfb.close()

    def start(self, url, allowed=None, home=None):
        browser = Browser(self, url, [self.server.origin] if allowed is None else allowed, home)
        self.addCleanup(browser.close)
        return browser


class BrowserTest(BrowserTestBase):
    def test_typed_password_reaches_digests_and_envelopes_but_not_the_page(self):
        salt = bytes([4]) + b'key!' + bytes(range(0x10, 0x1B))
        key_index = 7
        browser = self.start(self.server.url(
            'password.html?salt=%s&key=%d' % (salt.hex(), key_index)))
        ready = self.server.next_report('ready')
        self.assertEqual(ready['version'], 1203)
        self.assertEqual(ready['mode'], 1)
        self.assertEqual(ready['info'], 0)
        self.assertEqual(ready['onEnter'], 'onEnter')
        time.sleep(BOX_STEADY_S)
        browser.click_on(ready['rect'])
        time.sleep(0.3)
        browser.xdotool('type', '--delay', '40', PASSWORD)
        browser.xdotool('key', 'Return')
        result = self.server.next_report('enter')

        password = PASSWORD.encode()
        self.assertEqual(result['events'], ['focus', 'enter'])
        self.assertEqual(result['keyEvents'], 0, 'key events reached the page')
        self.assertNotIn(PASSWORD, result['html'])
        self.assertEqual(result['infoTyped'], input_info(password))
        self.assertEqual(result['infoCleared'], 0)

        self.assertEqual(result['sha1'], hashlib.sha1(salt + password).hexdigest().upper())
        self.assertEqual(result['sha1Md5'],
                         hashlib.sha1(salt + hashlib.md5(password).digest()).hexdigest().upper())
        mac = hmac.new(salt[1:1 + salt[0]], password, hashlib.md5).digest()
        self.assertEqual(result['sha1Hmac'], hashlib.sha1(salt + mac).hexdigest().upper())

        for name in ('rsa', 'rsa2', 'rsa3'):
            self.assertRegex(result[name], '^[0-9A-F]{256}$')
        self.assertEqual(payload_of(open_envelope(result['rsa'], key_index)), salt + password)
        second = payload_of(open_envelope(result['rsa2'], key_index))
        self.assertEqual(second[:len(salt)], salt)
        self.assertEqual(second[len(salt) + 14:], password)
        third = payload_of(open_envelope(result['rsa3'], key_index))
        self.assertEqual(third[:2], b'\x01\x00')
        self.assertEqual(third[16:], salt + password)
        self.assertTrue(browser.alive())

        if ARGS.screenshot:
            browser.screenshot(ARGS.screenshot)

    def test_page_script_sees_exactly_the_exposure_and_survives_misuse(self):
        browser = self.start(self.server.url('probe.html'))
        r = self.server.next_report('probe')
        self.assertTrue(r['bound'])
        self.assertEqual(r['p1Keys'], [
            'SetSalt', 'GetSha1Value', 'GetSha1Value2', 'GetSha1Value3', 'GetRsaPassword',
            'GetRsaPassword2', 'GetRsaPassword3', 'SelectRsaKey', 'GetInputInfo', 'SetEditFocus',
            'ClearText', 'Mode', 'Version', 'OnEditFocus', 'OnEditBlur', 'OnEditEnterKeyUp'])
        self.assertEqual(sorted(r['c1Keys']), sorted([
            'FindCert', 'IsCertExist', 'DelCert', 'ImportCert', 'CertSign', 'SetChallenge',
            'SetSubject', 'GetCSR', 'Base64Encode', 'Base64Decode', 'Version', 'HostName']))
        self.assertEqual(r['otherKeys'], [])
        self.assertEqual(r['hidden'], [])
        self.assertEqual(r['certHidden'], [])
        # Each element its own plug-in object.
        self.assertEqual(r['p1Sha'], hashlib.sha1(bytes.fromhex('0102')).hexdigest().upper())
        self.assertEqual(r['p2Sha'], hashlib.sha1(bytes.fromhex('A1B2C3')).hexdigest().upper())
        self.assertEqual(r['certVersion'], 1203)
        self.assertEqual(r['hostName'], socket.gethostname())
        self.assertEqual(r['base64'], 'YWJj')
        self.assertEqual(r['base64Nul'], 'YQ==')  # a page string ends at its NUL
        self.assertEqual(r['decoded'], '\u00e9')
        # Misuse: the plug-in's argument checks become TypeErrors.
        for name in ('wrongType', 'fraction', 'tooMany', 'tooFew', 'manyMany', 'objectArgument'):
            self.assertEqual(r[name], {'error': 'TypeError'}, name)
        self.assertEqual(r['assignReadOnly'], {'value': 1203})
        self.assertEqual(r['assignName'], {'value': 'someFunction'})
        self.assertEqual(r['assignNumber'], {'error': 'TypeError'})
        self.assertEqual(r['loopSum'], 3000)
        self.assertEqual(r['afterRemove'], {'value': '<undefined>'})
        self.assertEqual(r['afterReinsert'], {'value': ''})  # a new object: no salt yet
        self.assertEqual(r['madeByScript'], {'value': 0})
        self.assertTrue(browser.alive())

    def test_page_of_another_origin_gets_no_plugin(self):
        browser = self.start(self.other_server.url('probe.html'))
        r = self.other_server.next_report('probe')
        self.assertFalse(r['bound'])
        self.assertEqual(r['p1Keys'], [])
        self.assertEqual(r['c1Keys'], [])
        self.assertIn(self.other_server.origin + ' is not in the allow-list', browser.log_text())

    def test_elements_are_bound_again_after_the_web_process_dies(self):
        browser = self.start(self.server.url('probe.html'))
        self.assertTrue(self.server.next_report('probe')['bound'])
        children = subprocess.run(['pgrep', '-P', str(browser.process.pid), '-f', 'WebKitWebProcess'],
                                  capture_output=True, text=True).stdout.split()
        self.assertTrue(children, 'no web process found')
        for pid in children:
            os.kill(int(pid), 9)
        again = self.server.next_report('probe')
        self.assertTrue(again['bound'])
        self.assertEqual(again['loopSum'], 3000)
        self.assertIn('web process crashed', browser.log_text())
        self.assertTrue(browser.alive())

    def test_reload_and_navigation_bind_the_new_documents(self):
        browser = self.start(self.server.url('probe.html'))
        first = self.server.next_report('probe')
        window = browser.window()
        browser.xdotool('windowfocus', '--sync', window)
        browser.xdotool('key', 'ctrl+r')
        again = self.server.next_report('probe')
        self.assertEqual(again['loads'], first['loads'] + 1)
        self.assertEqual(again['loopSum'], 3000)
        browser.xdotool('key', 'ctrl+l')
        browser.xdotool('type', '--delay', '10', self.server.url('password.html?salt=01&key=0'))
        browser.xdotool('key', 'Return')
        ready = self.server.next_report('ready')
        self.assertEqual(ready['version'], 1203)
        self.assertEqual(ready['info'], 0)
        self.assertTrue(browser.alive())

    def answer_key_store_dialog(self, browser, password):
        dialog = browser.xdotool('search', '--sync', '--name', 'New Ardo key store').split()[0]
        time.sleep(0.3)
        browser.xdotool('windowfocus', '--sync', dialog)
        if password is None:
            browser.xdotool('key', 'Escape')
            return
        browser.xdotool('type', '--delay', '30', password)
        browser.xdotool('key', 'Tab')
        browser.xdotool('type', '--delay', '30', password)
        browser.xdotool('key', 'Return')

    def test_key_store_password_comes_from_the_dialog(self):
        browser = self.start(self.server.url('keystore.html'))
        self.answer_key_store_dialog(browser, 'store secret')
        csr = self.server.next_report('csr', timeout=60)['csr']
        self.assertTrue(csr.startswith('-----BEGIN CERTIFICATE REQUEST-----'), csr[:60])
        self.assertIn('127.0.0.1:%d asks for the key store' % self.server.port, browser.log_text())

    def test_token_pin_comes_from_its_own_dialog(self):
        module = '/usr/lib/softhsm/libsofthsm2.so'
        if shutil.which('softhsm2-util') is None or not os.path.exists(module):
            self.skipTest('SoftHSM2 is not installed')
        home = tempfile.mkdtemp(prefix='ardo-browser-test-')
        self.addCleanup(subprocess.run, ['rm', '-rf', home])
        # A token of the test's own; the browser inherits SOFTHSM2_CONF.
        tokens = os.path.join(home, 'tokens')
        os.mkdir(tokens)
        conf = os.path.join(home, 'softhsm2.conf')
        with open(conf, 'w') as out:
            out.write('directories.tokendir = %s\nobjectstore.backend = file\n' % tokens)
        saved = os.environ.get('SOFTHSM2_CONF')
        os.environ['SOFTHSM2_CONF'] = conf
        self.addCleanup(lambda: os.environ.pop('SOFTHSM2_CONF') if saved is None
                        else os.environ.update(SOFTHSM2_CONF=saved))
        label, pin = 'Ardo browser %d' % os.getpid(), '4321'
        subprocess.run(['softhsm2-util', '--init-token', '--free', '--label', label, '--pin', pin,
                        '--so-pin', '87654321'], check=True, capture_output=True)
        setting = os.path.join(home, '.config', 'ardo', 'token.conf')
        os.makedirs(os.path.dirname(setting))
        with open(setting, 'w') as out:
            out.write('module = %s\ntoken-label = %s\n' % (module, label))
        os.chmod(setting, 0o600)

        browser = self.start(self.server.url('keystore.html'), home=home)
        # The software store is still made (it keeps the service's root), then the token's PIN.
        self.answer_key_store_dialog(browser, 'store secret')
        self.answer_pin_dialog(browser, 'Token PIN', '999999')
        self.assertEqual(self.server.next_report('csr', timeout=60)['csr'], '')
        # The page asks again: the dialog says the PIN was wrong.
        window = browser.window()
        browser.xdotool('windowfocus', '--sync', window)
        browser.xdotool('key', 'ctrl+r')
        self.answer_pin_dialog(browser, 'Wrong PIN: Token PIN', pin)
        csr = self.server.next_report('csr', timeout=60)['csr']
        self.assertTrue(csr.startswith('-----BEGIN CERTIFICATE REQUEST-----'), csr[:60])
        log = browser.log_text()
        self.assertIn('127.0.0.1:%d asks for the token\'s PIN' % self.server.port, log)
        self.assertIn('the token\'s PIN was wrong; asking again', log)
        self.assertNotIn(pin, log)
        self.assertNotIn('999999', log)
        listed = subprocess.run(['pkcs11-tool', '--module', module, '--token-label', label,
                                 '--login', '--pin', pin, '--list-objects'],
                                capture_output=True, text=True).stdout
        self.assertIn('Private Key Object; RSA', listed)
        self.assertIn('never extractable', listed)

    def answer_pin_dialog(self, browser, title, pin):
        dialog = browser.xdotool('search', '--sync', '--name', title).split()[0]
        time.sleep(0.3)
        browser.xdotool('windowfocus', '--sync', dialog)
        browser.xdotool('type', '--delay', '30', pin)
        browser.xdotool('key', 'Return')

    def test_cancelled_key_store_dialog_fails_the_call_cleanly(self):
        browser = self.start(self.server.url('keystore.html'))
        self.answer_key_store_dialog(browser, None)
        self.assertEqual(self.server.next_report('csr', timeout=60)['csr'], '')
        self.assertIn('declined', browser.log_text())
        self.assertTrue(browser.alive())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--browser', required=True)
    parser.add_argument('--plugin-dir', required=True)
    parser.add_argument('--keys', required=True)
    parser.add_argument('--screenshot', help='where to keep the password page with its box')
    ARGS, rest = parser.parse_known_args()
    for tool in ('Xvfb', 'xdotool', 'openssl', 'import'):
        if shutil.which(tool) is None:
            print('SKIP: %s is not installed' % tool)
            return 0
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    sys.exit(main())
