#!/usr/bin/env python3
"""The signature dialog of ardo-browser under Xvfb.

A page (pages/sign.html) runs the test's commands: it makes a key pair, the
development root issues its certificate (openssl), the page installs it and
asks CertSign to sign; the test answers the browser's dialog with xdotool
(or with a window manager's close) and checks what the page got: a
signature that openssl verifies after Sign, "" after anything else.

Usage: sign_dialog_test.py --browser BIN --plugin-dir DIR --keys DIR [unittest args]
"""
import base64
import ctypes
import hashlib
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_e2e_test as e2e  # noqa: E402
import hostile_page_test as hostile  # noqa: E402

PAGES = e2e.PAGES
DIALOG = 'Ardo signature for '
SERIAL = '4711'


class CommandServer(e2e.PageServer):
    """The test pages, reports in a queue, and commands for the page (GET /command)."""

    def __init__(self, directory):
        self.commands = queue.Queue()
        super().__init__(directory)
        commands = self.commands
        base = self.httpd.RequestHandlerClass

        class Handler(base):
            def do_GET(self):
                if self.path != '/command':
                    return super().do_GET()
                try:
                    body = json.dumps(commands.get_nowait()).encode()
                except queue.Empty:
                    self.send_response(204)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header('Content-Type', 'application/json')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd.RequestHandlerClass = Handler

    def command(self, **command):
        self.commands.put(command)


def close_window(display, window):
    """What a window manager does when the user closes a window: WM_DELETE_WINDOW."""
    x11 = ctypes.cdll.LoadLibrary('libX11.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong),
                    ('send_event', ctypes.c_int), ('display', ctypes.c_void_p),
                    ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                    ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError('cannot open display ' + display)
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(connection, b'WM_PROTOCOLS', 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b'WM_DELETE_WINDOW', 0)
        x11.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


class SignDialogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = e2e.Xvfb()
        cls.server = CommandServer(PAGES)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.xvfb.close()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='ardo-sign-dialog-test-')
        self.addCleanup(shutil.rmtree, self.work, True)
        self.seen = set()
        # Reports a test left behind are not the next test's.
        while not self.server.reports.empty():
            self.server.reports.get_nowait()

    def fresh_browser(self):
        """The browser on the signing page, with no key store yet."""
        browser = e2e.Browser(self, self.server.url('sign.html'), [self.server.origin])
        self.addCleanup(browser.close)
        return browser

    def signing_browser(self):
        """The browser on the signing page, its certificate installed."""
        browser = self.fresh_browser()
        self.server.command(op='csr')
        e2e.BrowserTest.answer_key_store_dialog(self, browser, 'store secret')
        request = os.path.join(self.work, 'request.pem')
        with open(request, 'w') as out:
            out.write(self.server.next_report('csr', timeout=60)['csr'])
        root = os.path.join(os.path.dirname(e2e.ARGS.keys), 'development-root')
        self.certificate = os.path.join(self.work, 'certificate.pem')
        subprocess.run(['openssl', 'x509', '-req', '-in', request,
                        '-CA', os.path.join(root, 'root_ca.pem'),
                        '-CAkey', os.path.join(root, 'root_ca_key.pem'),
                        '-set_serial', SERIAL, '-days', '30', '-sha256', '-out', self.certificate],
                       check=True, capture_output=True)
        with open(self.certificate) as text:
            self.server.command(op='import', certificate=text.read())
        self.assertEqual(self.server.next_report('import')['result'], 1)
        return browser

    def ask(self, message, answer=False):
        """The page asks CertSign for message (bytes); returns the dialog's window."""
        self.server.command(op='sign', serial=SERIAL, answer=answer,
                            message=base64.b64encode(message).decode())

    def dialogs(self, browser):
        return subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', DIALOG],
                              env=browser.env, capture_output=True, text=True).stdout.split()

    def dialog(self, browser):
        """The dialog of the call just made (never one that is going away)."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            new = [window for window in self.dialogs(browser) if window not in self.seen]
            if new:
                self.seen.add(new[0])
                return new[0]
            time.sleep(0.05)
        raise AssertionError('no signature dialog')

    def dialog_gone(self, browser):
        return not [window for window in self.dialogs(browser)]

    def signed(self):
        return self.server.next_report('signed', timeout=60)['signature']

    def assert_signs(self, signature, message):
        """openssl verifies the signature (after its 8 serial bytes) with the certificate."""
        raw = base64.b64decode(signature)
        self.assertEqual(int.from_bytes(raw[:8], 'big'), int(SERIAL))
        key = os.path.join(self.work, 'public.pem')
        with open(key, 'wb') as out:
            out.write(subprocess.run(['openssl', 'x509', '-in', self.certificate, '-pubkey',
                                      '-noout'], check=True, capture_output=True).stdout)
        for name, data in (('message', message), ('signature', raw[8:])):
            with open(os.path.join(self.work, name), 'wb') as out:
                out.write(data)
        verified = subprocess.run(['openssl', 'dgst', '-sha1', '-verify', key, '-signature',
                                   os.path.join(self.work, 'signature'),
                                   os.path.join(self.work, 'message')], capture_output=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)

    def press(self, browser, window, *keys):
        """Keys as the user types them, into the window that has the focus."""
        browser.xdotool('windowfocus', '--sync', window)
        browser.xdotool('key', *keys)

    def click_sign(self, browser, dialog):
        """Clicks the Sign button: the last one, at the dialog's bottom right."""
        geometry = dict(line.split('=') for line in browser.xdotool(
            'getwindowgeometry', '--shell', dialog).split())
        x = int(geometry['X']) + int(geometry['WIDTH']) - 50
        y = int(geometry['Y']) + int(geometry['HEIGHT']) - 28
        browser.xdotool('mousemove', str(x), str(y), 'click', '1')

    def test_sign_signs_and_cancel_escape_and_closing_give_nothing(self):
        browser = self.signing_browser()
        message = b'pay 10.00 to shop 42'
        for sign in (lambda window: self.click_sign(browser, window),
                     lambda window: self.press(browser, window, 'alt+s')):
            self.ask(message)
            dialog = self.dialog(browser)
            # A click or key meant for the page, as the dialog comes up, signs nothing.
            sign(dialog)
            time.sleep(0.1)
            self.assertFalse(self.dialog_gone(browser))
            time.sleep(0.7)
            sign(dialog)
            self.assert_signs(self.signed(), message)
        self.assertIn('127.0.0.1:%d asks to sign with certificate %s (CN "Signer"): text, %d bytes'
                      % (self.server.port, SERIAL, len(message)), browser.log_text())

        def cancel(window):
            time.sleep(0.8)  # Sign is armed: the answers below still cancel
            self.press(browser, window, 'Tab')  # wherever the focus goes, Return is no Sign
            self.press(browser, window, 'Return')

        answers = {
            'Cancel (the default)': cancel,
            'Escape': lambda window: self.press(browser, window, 'Escape'),
            'closing the dialog': lambda window: close_window(self.xvfb.display, window),
        }
        for what, answer in answers.items():
            self.ask(message)
            answer(self.dialog(browser))
            self.assertEqual(self.signed(), '', what)
        self.assertEqual(browser.log_text().count('the user declined the signature'), 3)

        # Three declines in a minute: the page's next call gets "" without a dialog.
        self.ask(message)
        self.assertEqual(self.signed(), '')
        self.assertTrue(self.dialog_gone(browser))
        self.assertEqual(browser.log_text().count('asks to sign with certificate'), 5)
        self.assertTrue(browser.alive())

    def test_page_cannot_answer_and_every_message_is_shown(self):
        browser = self.signing_browser()
        self.ask(b'pay 99.00 to the attacker', answer=True)
        dialog = self.dialog(browser)
        # Sign's mnemonic typed into the page's window as the dialog comes up,
        # and a click into the page: the window is the page's, the dialog is modal.
        page_window = browser.window()
        self.press(browser, page_window, 'alt+s', 's')
        geometry = dict(line.split('=') for line in browser.xdotool(
            'getwindowgeometry', '--shell', page_window).split())
        browser.xdotool('mousemove', str(int(geometry['X']) + 200),
                        str(int(geometry['Y']) + 300), 'click', '1')
        # The page dispatched its own key and click events before it called,
        # and set timers to do it again: none of it reaches the dialog.
        time.sleep(1.5)
        self.assertFalse(self.dialog_gone(browser), 'the dialog is still up')
        with self.assertRaises(AssertionError):
            self.server.next_report('signed', timeout=0.2)
        self.press(browser, dialog, 'Escape')
        self.assertEqual(self.signed(), '')

        binary = bytes([0, 0xFF, 0x10, 0x80, 0x7F])
        self.ask(binary)
        dialog = self.dialog(browser)
        time.sleep(0.8)
        self.press(browser, dialog, 'alt+s')
        self.assert_signs(self.signed(), binary)
        self.assertIn('binary data, 5 bytes, SHA-256 ' + hashlib.sha256(binary).hexdigest(),
                      browser.log_text())

        confirmation = (b'Ardo payment confirmation\nnonce 00ff00ff\n'
                        b'pay 12.50 EUR to shop 7')
        self.ask(confirmation)
        dialog = self.dialog(browser)
        time.sleep(0.8)
        self.press(browser, dialog, 'alt+s')
        self.assert_signs(self.signed(), confirmation)
        self.assertIn('the payment "pay 12.50 EUR to shop 7"', browser.log_text())


    def test_the_keyboard_comes_back_to_the_box_after_each_host_dialog(self):
        # The user types part of a password, the page's Return handler opens
        # one of the browser's own dialogs, the user cancels it with Escape
        # and types on: the rest lands in the box, never in the page.
        message = base64.b64encode(b'pay 10.00 to shop 42').decode()
        for call, title in (('csr', 'New Ardo key store'), ('sign', DIALOG)):
            with self.subTest(call=call):
                browser = self.fresh_browser() if call == 'csr' else self.signing_browser()
                try:
                    self.cancel_dialog_and_type_on(browser, call, title, message)
                finally:
                    browser.close()

    def cancel_dialog_and_type_on(self, browser, call, title, message):
        self.server.command(op='arm', call=call, serial=SERIAL, message=message)
        rect = self.server.next_report('armed')['rect']
        time.sleep(e2e.BOX_STEADY_S)
        nothing_holds = hostile.sign_area(browser, rect)
        browser.click_on(rect)
        time.sleep(0.3)
        box_holds = hostile.sign_area(browser, rect)
        self.assertNotEqual(box_holds, nothing_holds)
        browser.xdotool('type', '--delay', '60', hostile.FIRST)
        browser.xdotool('key', 'Return')
        dialog = browser.xdotool('search', '--sync', '--onlyvisible', '--name',
                                 title).split()[0]
        time.sleep(0.3)
        self.assertEqual(hostile.sign_area(browser, rect), nothing_holds,
                         'the sign stays up over the dialog')
        browser.xdotool('key', 'Escape')
        called = self.server.next_report('called', timeout=60)
        self.assertEqual(called['result'], '')
        self.assertEqual(called['typed']['sha1'], hostile.sha1_hex(hostile.FIRST))
        self.assertNotIn(dialog, browser.xdotool('search', '--onlyvisible', '--name',
                                                 '.').split())
        # Typed while the page tries to take the keyboard.
        time.sleep(0.2)
        browser.xdotool('type', '--delay', '60', hostile.REST)
        self.assertEqual(hostile.sign_area(browser, rect), box_holds,
                         'no sign once the keyboard is back in the box')
        browser.xdotool('key', 'Return')
        enter = self.server.next_report('enter')
        self.assertEqual(enter['field'], '', 'the page\'s field took the keys')
        self.assertEqual(enter['keyEvents'], 0, 'keys reached the page')
        self.assertEqual(enter['sha1'], hostile.sha1_hex(hostile.FIRST + hostile.REST))


if __name__ == '__main__':
    # The same options and tool checks as the other display tests; the tests
    # run are this file's.
    sys.exit(e2e.main())
