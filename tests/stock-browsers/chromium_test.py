#!/usr/bin/python3
"""The Ardo extension and ardo-native-host in Debian's headless Chromium.

The test serves its pages on two origins of 127.0.0.1, of which the user's
allow-list names one, drives the pages' asynchronous Ardo objects through
Selenium and types into the host's own windows (on a private Xvfb) with
xdotool. Digests are checked against hashlib.

Usage: chromium_test.py --build-dir DIR [unittest args]
"""
import argparse
import hashlib
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'scripts'))
import ardo_xvfb  # noqa: E402
import demo_road  # noqa: E402
import stock_browser  # noqa: E402

ARGS = None
PAGES = os.path.join(HERE, 'pages')
PASSWORD = 'Tr0ub4dor&3'


# A window with a text box that writes down whatever reaches it.
FOCUS_TAKER = '''
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
log = open(sys.argv[1], "w")
window = Gtk.Window(title="focus taker")
entry = Gtk.Entry()
entry.connect("changed", lambda e: (log.seek(0), log.truncate(), log.write(e.get_text()),
                                    log.flush()))
window.add(entry)
window.show_all()
Gtk.main()
'''


class Pages:
    """The test pages on one origin of 127.0.0.1."""

    def __init__(self):
        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=PAGES, **kw)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.origin = 'http://127.0.0.1:%d' % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ChromiumTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='ardo-chromium-test-')
        self.processes = demo_road.Processes()
        self.allowed, self.foreign = Pages(), Pages()
        _, display = ardo_xvfb.start(self.processes.start)
        home = os.path.join(self.work, 'home')
        os.mkdir(home, 0o700)
        config_home = os.path.join(home, '.config')
        stock_browser.allow_origins(config_home, [self.allowed.origin])
        self.env = dict(os.environ, DISPLAY=display, HOME=home, NO_AT_BRIDGE='1',
                        XDG_CONFIG_HOME=config_home)
        self.desktop = demo_road.Desktop(self.env)
        self.driver = stock_browser.start_chromium(ARGS.build_dir,
                                                   os.path.join(self.work, 'profile'), self.env)
        self.driver.set_script_timeout(60)

    def tearDown(self):
        self.driver.quit()
        self.processes.stop_all()
        self.allowed.stop()
        self.foreign.stop()
        # Chromium's last helpers can outlive quit() and still write into the
        # profile: the folder goes once no process names it any more.
        profile = os.path.join(self.work, 'profile')
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and subprocess.run(
                ['pgrep', '-f', '--', '--user-data-dir=' + profile],
                capture_output=True).returncode == 0:
            time.sleep(0.1)
        shutil.rmtree(self.work, ignore_errors=True)

    def open(self, pages, page='probe.html'):
        self.driver.get(pages.origin + '/' + page)

    def run_async(self, body, *args):
        """Runs `body` (an async function's body, with `args`) in the page; its result."""
        script = ('var done = arguments[arguments.length - 1];'
                  '(async function () {' + body + '}).apply(null, '
                  'Array.prototype.slice.call(arguments, 0, -1))'
                  '.then(function (v) { done({value: v}); },'
                  '      function (e) { done({error: String(e && e.message || e)}); });')
        outcome = self.driver.execute_async_script(script, *args)
        if 'error' in outcome:
            raise AssertionError('page script failed: ' + outcome['error'])
        return outcome['value']

    def start_prompt(self):
        """Opens the password window from the page; the window's id."""
        self.driver.execute_script(
            'window.prompted = window.box.call("Prompt").then('
            '  function (v) { return {value: v}; },'
            '  function (e) { return {error: String(e.message)}; });')
        window, _ = self.desktop.window_named(
            '^Password for ' + self.allowed.origin.replace('.', r'\.'), 30)
        return window

    def prompt_outcome(self):
        return self.run_async('return await window.prompted;')

    def make_box(self):
        self.run_async('window.box = await (await ardo()).create("ArdoPassword");'
                       'for (const [p, f] of [["OnEditFocus", "onFocus"], ["OnEditBlur", "onBlur"],'
                       '                      ["OnEditEnterKeyUp", "onEnter"]]) {'
                       '  await box.set(p, f);'
                       '}'
                       'box.addEventListener("pagecall",'
                       '                     (e) => pageCalls.push("event " + e.detail.function));')

    def test_typed_password_settles_in_the_host_window_and_the_page_sees_only_results(self):
        self.open(self.allowed)
        self.make_box()
        window = self.start_prompt()
        # While the window is open the page asks again and again: its calls
        # wait for the window, so it learns only that the window is open.
        self.driver.execute_script(
            'window.seen = []; window.poll = setInterval(function () {'
            '  box.call("GetInputInfo").then(function (v) { seen.push(v); });'
            '}, 20);')
        stock_browser.type_into_window(self.desktop, window, PASSWORD)
        self.desktop.run('key', 'Return')
        self.assertEqual(self.prompt_outcome(), {'value': 1})
        info = (len(PASSWORD) << 16) | 2 | 4 | 8 | 16
        self.run_async('clearInterval(poll); await box.call("GetInputInfo");')
        self.assertEqual(set(self.driver.execute_script('return seen;')), {info})
        self.assertEqual(self.driver.execute_script('return pageCalls;'),
                         ['global onFocus', 'event onFocus', 'global onEnter', 'event onEnter',
                          'global onBlur', 'event onBlur'])
        digest = self.run_async('await box.call("SetSalt", "00AB12");'
                                'return await box.call("GetSha1Value");')
        self.assertEqual(digest, hashlib.sha1(b'\x00\xab\x12' + PASSWORD.encode()).hexdigest()
                         .upper())
        self.assertEqual(self.run_async('return await box.get("Version");'), 1203)

    def test_keys_for_the_password_window_stay_there_when_another_window_takes_the_focus(self):
        self.open(self.allowed)
        self.make_box()
        window = self.start_prompt()
        stock_browser.type_into_window(self.desktop, window, PASSWORD[:5])
        # Another window comes up and takes the keyboard focus, as a browser
        # window that a page opens or raises would; the user types on.
        typed_elsewhere = os.path.join(self.work, 'elsewhere.txt')
        self.processes.start([sys.executable, '-c', FOCUS_TAKER, typed_elsewhere], env=self.env)
        other, _ = self.desktop.window_named('^focus taker$', 30)
        self.desktop.run('windowfocus', '--sync', other)
        self.desktop.run('type', '--delay', '20', PASSWORD[5:])
        self.desktop.run('key', 'Return')
        with open(typed_elsewhere) as f:
            self.assertEqual(f.read(), '')
        self.assertEqual(self.prompt_outcome(), {'value': 1})
        digest = self.run_async('await box.call("SetSalt", "00");'
                                'return await box.call("GetSha1Value");')
        self.assertEqual(digest, hashlib.sha1(b'\x00' + PASSWORD.encode()).hexdigest().upper())

    def test_cancel_leaves_the_box_empty(self):
        self.open(self.allowed)
        self.make_box()
        window = self.start_prompt()
        stock_browser.type_into_window(self.desktop, window, 'half')
        self.desktop.run('key', 'Escape')
        self.assertEqual(self.prompt_outcome(), {'value': 0})
        self.assertEqual(self.run_async('return await box.call("GetInputInfo");'), 0)

    def test_other_origins_and_frames_without_an_origin_of_their_own_get_nothing(self):
        self.open(self.foreign)
        # A page of another origin gets no objects, not even by forging the
        # extension's word that it may have them, and a request it forges in
        # the extension's own message form, naming the allowed origin, gets nothing.
        forged = self.run_async(
            'const answers = [];'
            'window.addEventListener("message", (e) => {'
            '  if (e.data && e.data.ardo === "to-page" && e.data.kind !== "ready")'
            '    answers.push(e.data); });'
            'window.postMessage({ardo: "to-page", kind: "ready"}, "*");'
            'window.postMessage({ardo: "to-extension", seq: 1, request: {op: "create",'
            '  plugin: "ArdoCertificate", element: "x", origin: arguments[0]}}, "*");'
            'await new Promise((r) => setTimeout(r, 2000));'
            'return {api: typeof window.ArdoPlugins, answers};', self.allowed.origin)
        self.assertEqual(forged, {'api': 'undefined', 'answers': []})

        self.open(self.allowed, 'frames.html?other=' + self.foreign.origin)
        reports = self.run_async(
            'while (Object.keys(reports).length < 7) await new Promise((r) => setTimeout(r, 100));'
            'return reports;')
        self.assertEqual(reports, {'other-origin': 'undefined', 'same-origin': 'object',
                                   'data': 'undefined', 'sandboxed': 'undefined',
                                   'sandboxed-page': 'undefined',
                                   'about-blank': 'undefined', 'blob': 'undefined'})

    def test_objects_asked_for_while_a_document_is_left_do_not_outlive_it(self):
        self.open(self.allowed, 'late.html')
        self.run_async('while (framesReady < 8) await new Promise((r) => setTimeout(r, 50));')
        # Leaving the page: its nine documents ask for 32 objects each as they go.
        self.open(self.foreign)
        self.open(self.allowed)
        encoded = self.run_async('const cert = await (await ardo()).create("ArdoCertificate");'
                                 'return await cert.call("Base64Encode", "Ardo");')
        self.assertEqual(encoded, 'QXJkbw==')

    def test_a_request_over_the_hosts_limit_is_refused_and_the_next_one_goes_through(self):
        self.open(self.allowed)
        outcome = self.run_async(
            'const cert = await (await ardo()).create("ArdoCertificate");'
            'const big = cert.call("Base64Encode", "x".repeat(1100000)).then(() => "resolved",'
            '    (e) => "rejected: " + e.message);'
            'const late = new Promise((r) => setTimeout(() => r("never settled"), 10000));'
            'return [await Promise.race([big, late]), await cert.call("Base64Encode", "Ardo")];')
        self.assertRegex(outcome[0], '^rejected: .*limit')
        self.assertEqual(outcome[1], 'QXJkbw==')

    def test_a_document_back_from_the_back_forward_cache_makes_new_objects_only(self):
        self.open(self.allowed)
        self.make_box()
        self.driver.execute_script('window.restored = false; window.addEventListener("pageshow",'
                                   '  (e) => { restored = e.persisted; });')
        self.open(self.foreign)
        self.driver.back()
        self.assertTrue(self.driver.execute_script('return restored;'))
        outcome = self.run_async(
            'const old = await box.call("GetInputInfo").then(() => "answered",'
            '                                                (e) => "rejected");'
            'const cert = await ArdoPlugins.create("ArdoCertificate");'
            'return [old, await cert.call("Base64Encode", "Ardo")];')
        self.assertEqual(outcome, ['rejected', 'QXJkbw=='])

    def test_a_prerendered_page_gets_its_objects_only_once_it_is_shown(self):
        self.open(self.allowed, 'prerender.html')
        # The prerendered page loads; had it the objects while prerendered, it
        # says so in a moment (a page shown later gets none meanwhile).
        self.run_async('while (!localStorage.getItem("target-loaded"))'
                       '  await new Promise((r) => setTimeout(r, 50));'
                       'for (let i = 0; i < 40 && !localStorage.getItem("target-api"); ++i)'
                       '  await new Promise((r) => setTimeout(r, 50));')
        self.driver.find_element('id', 'go').click()
        outcome = self.run_async('while (!window.cert) await new Promise((r) => setTimeout(r, 50));'
                                 'return [document.prerendering, apiCame,'
                                 '        await cert.call("Base64Encode", "Ardo")];')
        self.assertEqual(outcome, [False, 'shown', 'QXJkbw=='])

    def test_two_tabs_of_one_site_keep_their_objects_apart(self):
        self.open(self.allowed)
        self.make_box()
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window('tab')
        self.open(self.allowed)
        self.make_box()
        second = self.driver.current_window_handle
        self.driver.switch_to.window(first)
        window = self.start_prompt()
        stock_browser.type_into_window(self.desktop, window, 'one')
        self.desktop.run('key', 'Return')
        self.assertEqual(self.prompt_outcome(), {'value': 1})
        self.assertEqual(self.run_async('return await box.call("GetInputInfo");'), (3 << 16) | 8)
        self.driver.switch_to.window(second)
        self.assertEqual(self.run_async('return await box.call("GetInputInfo");'), 0)

    def test_a_host_killed_mid_call_fails_the_call_and_the_next_call_starts_a_new_host(self):
        self.open(self.allowed)
        self.make_box()
        self.start_prompt()
        killed = stock_browser.host_processes(self.env['HOME'])
        self.assertEqual(len(killed), 1)
        os.kill(killed[0], signal.SIGKILL)
        outcome = self.prompt_outcome()
        self.assertIn('error', outcome)
        encoded = self.run_async('const cert = await ArdoPlugins.create("ArdoCertificate");'
                                 'return await cert.call("Base64Encode", "Ardo");')
        self.assertEqual(encoded, 'QXJkbw==')
        now = stock_browser.host_processes(self.env['HOME'])
        self.assertEqual(len(now), 1)
        self.assertNotEqual(now, killed)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--build-dir', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    main()
