#!/usr/bin/env python3
"""ardo-browser against a hostile page, under Xvfb.

Each test plays what an attacker on an allowed page (or a foreign page that
links to it) tries: polling the digests while the user types, taking the
keyboard away from the box, pulling focus out of the address bar, arriving
from another origin, reaching in through document.domain.

Usage: hostile_page_test.py --browser BIN --plugin-dir DIR --keys DIR [unittest args]
"""
import hashlib
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

import browser_e2e_test as e2e

SALT = bytes.fromhex('0102')
PASSWORD = 'Sesame 42!'


def sha1_hex(text):
    return hashlib.sha1(SALT + text.encode()).hexdigest().upper()


class HostilePageTest(e2e.BrowserTestBase):
    def open_hostile(self, hide=None):
        page = 'hostile.html' + ('?hide=' + hide if hide else '')
        browser = self.start(self.server.url(page))
        ready = self.server.next_report('ready')
        time.sleep(0.5)  # the box follows the element's first layout
        return browser, ready

    def test_digests_answer_only_settled_text_and_honest_reads_still_work(self):
        browser, ready = self.open_hostile()
        browser.click_on(ready['rect'])
        time.sleep(0.3)
        browser.xdotool('type', '--delay', '60', PASSWORD)
        browser.xdotool('key', 'Return')
        on_enter = self.server.next_report('read')
        self.assertEqual(on_enter['how'], 'enter')
        values = on_enter['values']
        self.assertEqual(values['sha1'], sha1_hex(PASSWORD))
        for name in ('sha1Md5', 'sha1Hmac'):
            self.assertRegex(values[name], '^[0-9A-F]{40}$')
        for name in ('rsa', 'rsa2', 'rsa3'):
            self.assertRegex(values[name], '^[0-9A-F]{256}$')
        # Polled while typing: no prefix's digest, ever.
        seen = {digest for _, digest in on_enter['polled']}
        self.assertLessEqual(seen, {'', sha1_hex(PASSWORD)})
        self.assertIn('', seen)

        # More typing unsettles the text; a click on the page's button (the
        # user leaving the box) settles it again.
        browser.xdotool('type', '--delay', '60', 'xy')
        time.sleep(0.3)
        browser.click_on(ready['pay'])
        on_click = self.server.next_report('read')
        self.assertEqual(on_click['how'], 'click')
        self.assertEqual(on_click['values']['sha1'], sha1_hex(PASSWORD + 'xy'))
        seen = {digest for _, digest in on_click['polled']}
        self.assertLessEqual(seen, {'', sha1_hex(PASSWORD), sha1_hex(PASSWORD + 'xy')})

    def test_no_copy_of_the_typed_text_outlives_the_box(self):
        # The UI process holds the box's text; once the page clears it,
        # removes the element or navigates away, no copy may stay in memory.
        for end in ('clear', 'remove', 'navigate'):
            with self.subTest(end=end):
                # Made at run time: nothing but the typing puts it in the browser.
                typed = 'Mq%08dZvKw%04dJx' % (random.randrange(10 ** 8), os.getpid() % 10000)
                typed += typed[::-1]
                browser = self.start(self.server.url('memory.html?end=' + end))
                ready = self.server.next_report('ready')
                if not readable_memory(browser.process.pid):
                    self.skipTest('reading the browser\'s memory through /proc/PID/mem is not '
                                  'permitted here (it needs root)')
                time.sleep(0.5)
                browser.click_on(ready['rect'])
                time.sleep(0.3)
                browser.xdotool('type', '--delay', '40', typed)
                time.sleep(0.5)
                # While the box holds it the scan finds it: the scan works.
                self.assertIn('UTF-8', copies_in(browser.process.pid, typed))
                browser.xdotool('key', 'Return')
                read = self.server.next_report('read')
                self.assertEqual(read['sha1'], sha1_hex(typed))
                if end == 'navigate':
                    self.assertTrue(self.server.next_report('probe')['bound'])
                time.sleep(1)
                self.assertEqual(copies_in(browser.process.pid, typed), [],
                                 'the typed text stays in the UI process after ' + end)
                browser.close()

    def test_keys_never_reach_the_page_when_the_box_is_taken_away(self):
        for hide in ('visibility', 'display', 'remove', 'width0', 'offscreen', 'scroll', 'swap',
                     'alert'):
            with self.subTest(hide=hide):
                browser, ready = self.open_hostile(hide)
                browser.click_on(ready['rect'])
                time.sleep(0.3)
                # The page acts after the third character.
                browser.xdotool('type', '--delay', '150', 'abcdefgh')
                if hide == 'alert':
                    # The user clicks the dialog's button to close it.
                    time.sleep(0.5)
                    self.close_alert(browser, ready)
                after = self.server.next_report('after')
                self.assertEqual(after['keyEvents'], 0, 'keys reached the page')
                self.assertEqual(after['decoy'], 0, 'keys reached the look-alike field')
                # Losing the box this way settles nothing.
                self.assertIn(after.get('sha1'), ('', None))
                browser.close()

    def close_alert(self, browser, ready):
        # The dialog sits in the middle of the view with its button at the
        # bottom right; clicking anywhere gives the keyboard back, and Return
        # then closes it.
        view = {'x': 0, 'y': 0, 'width': 0, 'height': 0,
                'innerHeight': ready['rect']['innerHeight']}
        browser.click_on(dict(view, x=500, y=ready['rect']['innerHeight'] - 40))
        time.sleep(0.3)
        browser.xdotool('key', 'Return')

    def test_page_cannot_pull_the_keyboard_out_of_the_address_bar(self):
        browser = self.start(self.server.url('focus-pull.html'))
        self.server.next_report('ready')
        browser.xdotool('windowfocus', '--sync', browser.window())
        time.sleep(0.5)
        browser.xdotool('key', 'ctrl+l')
        for _ in range(3):
            time.sleep(0.3)
            browser.xdotool('type', '--delay', '80', 'abc')
        self.assertEqual(self.server.next_report('pulled')['info'], 0,
                         'what was typed in the address bar reached the box')

    def test_pages_arriving_from_another_origin_get_their_plugins_every_time(self):
        allowed, foreign = self.server, self.other_server
        rounds = 20
        for how in ('script', 'link', 'redirect', 'back'):
            with self.subTest(how=how):
                total = rounds if how == 'back' else 2 * rounds + 1
                start = allowed.url('arrive.html?n=0&total=%d&how=%s&peer=%s' % (
                    total, how, urllib.parse.quote(foreign.origin, safe='')))
                browser = self.start(start)
                arrivals, foreign_reports = [], []
                while len(arrivals) < rounds:
                    report = allowed.next_report('arrive')
                    if how == 'back' and not report['back']:
                        continue
                    if how != 'back' and report['n'] == 0:
                        continue
                    arrivals.append(report['bound'])
                while not foreign.reports.empty():
                    report = foreign.reports.get()
                    if report.get('kind') == 'arrive':
                        foreign_reports.append(report['bound'])
                self.assertEqual(arrivals, [True] * rounds)
                self.assertTrue(foreign_reports)
                self.assertNotIn(True, foreign_reports)
                self.assertNotIn('refused', browser.log_text())
                browser.close()

    def test_frame_of_another_origin_cannot_reach_in_through_document_domain(self):
        frame = self.other_server.url('domain-frame.html')
        self.start(self.server.url('domain.html?frame=' + urllib.parse.quote(frame, safe='')))
        self.assertTrue(self.server.next_report('ready')['bound'])
        result = self.other_server.next_report('frame')
        self.assertIn('error', result['sha1'], result)
        self.assertIn('error', result['hook'], result)

    def test_unfocused_box_shows_a_border(self):
        browser = self.start(self.server.url('password.html?salt=01&key=0'))
        rect = self.server.next_report('ready')['rect']
        time.sleep(1)
        image = screen(browser)
        x, y = browser.screen_point(rect, 0, 0.5)
        # Across the box's left edge, at mid height: a line that stands out
        # from white as a text field's border does (a faint one does not).
        darkest = min(sum(image.pixel(x + dx, y)) for dx in range(-2, 4))
        self.assertLess(darkest, 3 * 170, 'no visible border at the box\'s left edge')

    def test_socket_folder_is_removed_when_the_browser_is_signalled(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                browser = self.start(self.server.url('probe.html'))
                self.assertTrue(self.server.next_report('probe')['bound'])
                made = os.listdir(browser.tmp)
                self.assertTrue(made, 'no socket folder under TMPDIR')
                browser.process.send_signal(number)
                browser.process.wait(20)
                left = [name for name in made if os.path.exists(os.path.join(browser.tmp, name))]
                self.assertEqual(left, [])
                browser.close()

    def test_wrong_key_store_password_is_said_and_asked_again(self):
        home = tempfile.mkdtemp(prefix='ardo-browser-test-')
        self.addCleanup(subprocess.run, ['rm', '-rf', home])
        first = self.start(self.server.url('keystore.html'), home=home)
        self.answer_dialog(first, 'New Ardo key store', 'right password', twice=True)
        self.assertIn('BEGIN CERTIFICATE REQUEST', self.server.next_report('csr', timeout=60)['csr'])
        first.close()

        second = self.start(self.server.url('keystore.html'), home=home)
        self.answer_dialog(second, 'Ardo key store password', 'wrong password')
        self.answer_dialog(second, 'Wrong password', 'right password')
        self.assertIn('BEGIN CERTIFICATE REQUEST', self.server.next_report('csr', timeout=60)['csr'])
        self.assertIn('the key store\'s password was wrong', second.log_text())

    def answer_dialog(self, browser, title, password, twice=False):
        dialog = None
        for _ in range(300):
            found = subprocess.run(['xdotool', 'search', '--name', title], env=browser.env,
                                   capture_output=True, text=True).stdout.split()
            if found:
                dialog = found[0]
                break
            time.sleep(0.1)
        self.assertIsNotNone(dialog, 'no dialog "%s"; log:\n%s' % (title, browser.log_text()))
        time.sleep(0.3)
        browser.xdotool('windowfocus', '--sync', dialog)
        browser.xdotool('type', '--delay', '30', password)
        if twice:
            browser.xdotool('key', 'Tab')
            browser.xdotool('type', '--delay', '30', password)
        browser.xdotool('key', 'Return')
        # The next dialog may have the same name: wait for this one to go.
        for _ in range(100):
            # No window at all makes xdotool fail: that too means it went.
            shown = subprocess.run(['xdotool', 'search', '--name', '.'], env=browser.env,
                                   capture_output=True, text=True).stdout.split()
            if dialog not in shown:
                break
            time.sleep(0.1)


def writable_regions(pid):
    """(start, end) of a process's rw mappings: heap, stacks, data."""
    with open('/proc/%d/maps' % pid) as maps:
        for line in maps:
            addresses, permissions = line.split()[:2]
            start, end = (int(a, 16) for a in addresses.split('-'))
            # Larger regions are reservations (a JIT's, a cage's), not data.
            if permissions.startswith('rw') and end - start <= 1 << 30:
                yield start, end


def readable_memory(pid):
    try:
        with open('/proc/%d/mem' % pid, 'rb') as mem:
            start, _ = next(writable_regions(pid))
            mem.seek(start)
            return len(mem.read(1)) == 1
    except OSError:
        return False


def copies_in(pid, text):
    """Which copies of `text` are in the writable memory of the process: its
    UTF-8, UTF-16 and UCS-4 forms, whole, or its first 16 characters (a copy
    of a prefix typed so far), or all after them (a freed heap block keeps
    that: the allocator writes its links over the first 16 bytes)."""
    forms = {}
    for encoding, name in (('utf-8', 'UTF-8'), ('utf-16-le', 'UTF-16'), ('utf-32-le', 'UCS-4')):
        forms[name] = text.encode(encoding)
        forms[name + ' start'] = text[:16].encode(encoding)
        forms[name + ' end'] = text[16:].encode(encoding)
    found = set()
    chunk = 1 << 24
    overlap = max(len(form) for form in forms.values())
    with open('/proc/%d/mem' % pid, 'rb', buffering=0) as mem:
        for start, end in writable_regions(pid):
            at, tail = start, b''
            while at < end:
                try:
                    mem.seek(at)
                    data = mem.read(min(chunk, end - at))
                except OSError:
                    break  # a guard page or a mapping that went away
                if not data:
                    break
                window = tail + data
                found.update(name for name, form in forms.items() if form in window)
                tail = window[-overlap:]
                at += len(data)
    return sorted(found)


class Screen:
    """A screenshot, from ImageMagick's binary PPM (no comments in its header)."""

    def __init__(self, data):
        header = re.match(rb'P6\s+(\d+)\s+(\d+)\s+255\s', data)
        self.width = int(header.group(1))
        self.pixels = data[header.end():]

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.pixels[at:at + 3])


def screen(browser):
    out = subprocess.run(['import', '-window', 'root', '-depth', '8', 'ppm:-'], env=browser.env,
                         check=True, capture_output=True).stdout
    return Screen(out)


if __name__ == '__main__':
    sys.exit(e2e.main())
