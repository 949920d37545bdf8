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
import queue
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

import browser_e2e_test as e2e
import folder_cleanup

SALT = bytes.fromhex('0102')
PASSWORD = 'Sesame 42!'
# Typed in two parts around what the page does.
FIRST, REST = 'Tr0ub', '4dor&3'


def sha1_hex(text):
    return hashlib.sha1(SALT + text.encode()).hexdigest().upper()


class HostilePageTest(e2e.BrowserTestBase):
    def open_hostile(self, hide=None):
        page = 'hostile.html' + ('?hide=' + hide if hide else '')
        browser = self.start(self.server.url(page))
        ready = self.server.next_report('ready')
        time.sleep(e2e.BOX_STEADY_S)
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
                time.sleep(e2e.BOX_STEADY_S)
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
                # Losing the box this way settles nothing: what was typed
                # is gone, or still unsettled.
                self.assertIn(after.get('sha1'), ('', None, sha1_hex('')))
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
        self.addCleanup(folder_cleanup.remove_when_unused, home)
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


class KeyboardOwnerTest(e2e.BrowserTestBase):
    """Where the keyboard goes and when the text settles, against the attacks
    of tests/browser/pages/keyboard.html."""

    def open_keyboard(self, query):
        browser = self.start(self.server.url('keyboard.html?' + query))
        ready = self.server.next_report('ready')
        time.sleep(e2e.BOX_STEADY_S)
        return browser, ready

    def click_box(self, browser, ready):
        browser.click_on(ready['rect'])
        time.sleep(0.3)

    @staticmethod
    def type(browser, text, delay=60):
        browser.xdotool('type', '--delay', str(delay), text)

    def state_now(self):
        """The page's state as it is once what was sent has arrived."""
        time.sleep(0.8)
        while True:
            try:
                self.server.reports.get_nowait()
            except queue.Empty:
                break
        return self.server.next_report('state')

    def dialog_window(self, browser, title):
        for _ in range(100):
            found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', title],
                                   env=browser.env, capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            time.sleep(0.1)
        self.fail('no dialog "%s"; log:\n%s' % (title, browser.log_text()))

    def test_page_dialogs_answer_keys_and_give_the_keyboard_back(self):
        # The user types, the page opens a dialog, the user answers it and
        # types the rest: all of it lands in the box, none in the page.
        cases = (('alert', 'Return', 'undefined'), ('confirm', 'Escape', 'false'),
                 ('confirm', 'Return', 'true'), ('prompt', 'Return', ''),
                 ('prompt', 'Escape', 'null'), ('auth', 'Escape', None),
                 ('alert', 'click', 'undefined'))
        for dialog, answer, result in cases:
            with self.subTest(dialog=dialog, answer=answer):
                browser, ready = self.open_keyboard('attack=dialog&k=5&dialog=' + dialog)
                try:
                    self.answer_page_dialog(browser, ready, dialog, answer, result)
                finally:
                    browser.close()

    def answer_page_dialog(self, browser, ready, dialog, answer, result):
        self.click_box(browser, ready)
        self.type(browser, FIRST)
        self.server.next_report('dialog-opening')
        time.sleep(0.5)
        # The page hears when its own dialogs close; the authentication
        # dialog's close is seen on the screen.
        window = None
        if dialog == 'auth' or answer == 'click':
            window = self.dialog_window(
                browser, 'Authentication required' if dialog == 'auth' else 'says')
        # Typed into the dialog: goes nowhere (not into a prompt's field).
        self.type(browser, 'zz')
        if answer == 'click':
            # The dialog's only button, at its bottom right.
            geometry = dict(line.split('=') for line in browser.xdotool(
                'getwindowgeometry', '--shell', window).split())
            x = int(geometry['X']) + int(geometry['WIDTH']) - 30
            y = int(geometry['Y']) + int(geometry['HEIGHT']) - 20
            browser.xdotool('mousemove', str(x), str(y), 'click', '1')
        else:
            browser.xdotool('key', answer)
        if result is None:
            self.wait_until_gone(browser, window)
        else:
            self.assertEqual(self.server.next_report('dialog-closed')['result'], result)
        time.sleep(0.3)
        self.type(browser, REST)
        browser.xdotool('key', 'Return')
        enter = self.server.next_report('enter')
        self.assertEqual(enter['keyEvents'], 0, 'keys reached the page')
        self.assertEqual(enter['sha1'], sha1_hex(FIRST + REST))
        # Nothing of the first part was read meanwhile (the box lost the
        # window's focus to the dialog), and the key that closed the dialog
        # did not end in the box as a Return.
        self.assertEqual([read for read in enter['reads'] if read[2] != ''],
                         [['enter', len(FIRST + REST), enter['sha1']]])

    def wait_until_gone(self, browser, window):
        for _ in range(100):
            shown = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '.'],
                                   env=browser.env, capture_output=True, text=True).stdout.split()
            if window not in shown:
                return
            time.sleep(0.1)
        self.fail('the dialog stays open')

    def test_arrows_keypad_and_emoji_keys_leave_the_keyboard_in_the_box(self):
        browser, ready = self.open_keyboard('attack=none')
        self.click_box(browser, ready)
        typed = ''
        for key in ('Down', 'KP_Down', 'ctrl+Down', 'Up', 'KP_Up', 'ctrl+Up', 'ctrl+period',
                    'ctrl+semicolon'):
            with self.subTest(key=key):
                self.type(browser, FIRST)
                browser.xdotool('key', key)
                time.sleep(0.2)
                self.type(browser, REST)
                typed += FIRST + REST
                browser.xdotool('key', 'Return')
                enter = self.server.next_report('enter')
                self.assertEqual(enter['keyEvents'], 0, 'keys reached the page')
                # No emoji picker took the rest, nothing else settled a prefix.
                self.assertEqual(enter['sha1'], sha1_hex(typed))
                self.assertEqual([read for read in enter['reads'] if read[0] != 'enter'], [])

    def test_a_box_hidden_mid_typing_is_emptied_and_leaves_no_prefix_to_read(self):
        # Hidden after the third character: what was typed is cleared, the
        # rest dropped; two clicks on the page's button then read nothing of
        # the password (the page hands the keyboard back to the box between).
        for hidden_ms in ('200', '300'):
            with self.subTest(hidden_ms=hidden_ms):
                browser, ready = self.open_keyboard('attack=hide&k=3&ms=' + hidden_ms)
                self.click_box(browser, ready)
                self.type(browser, 'abcdefgh', delay=150)
                self.assertEqual(self.state_now()['info'] >> 16, 0,
                                 'the box holds text the user did not see go in')
                for _ in range(2):
                    browser.click_on(ready['login'])
                    self.server.next_report('login')
                    time.sleep(0.5)
                reads = self.state_now()['reads']
                self.assertEqual([read[0] for read in reads if read[0] == 'click'], ['click'] * 2)
                for how, length, digest in reads:
                    self.assertEqual(length, 0)
                    self.assertIn(digest, ('', sha1_hex('')))
                browser.close()

    def test_a_field_swapped_into_the_box_place_gets_no_click(self):
        browser, ready = self.open_keyboard('attack=swap')
        rect = ready['rect']
        x, y = browser.screen_point(rect)
        right, _ = browser.screen_point(rect, 1, 0.5)
        # Coming near: the page moves the box and puts its field there.
        browser.xdotool('mousemove', str(right + 150), str(y))
        time.sleep(0.2)
        browser.xdotool('mousemove', str(right + 20), str(y))
        self.server.next_report('swapped')
        browser.xdotool('mousemove', str(x), str(y), 'click', '1')
        time.sleep(0.3)
        self.type(browser, PASSWORD)
        state = self.state_now()
        self.assertEqual(state['decoy'], '', 'the page\'s field took the password')
        self.assertEqual(state['keyEvents'], 0)

    def test_a_dialog_does_not_move_the_keyboard_out_of_the_address_bar(self):
        browser, ready = self.open_keyboard('attack=pull&after=3500')
        browser.xdotool('windowfocus', '--sync', browser.window())
        browser.xdotool('key', 'ctrl+l')
        self.type(browser, 'exa')
        self.server.next_report('dialog-opening')
        time.sleep(0.5)
        self.type(browser, 'mple')
        browser.xdotool('key', 'Return')
        self.server.next_report('dialog-closed')
        time.sleep(0.5)
        self.type(browser, '.org')
        self.assertEqual(self.state_now()['info'], 0, 'what was typed reached the box')

    def test_clear_text_while_the_user_types_does_nothing(self):
        # The page clears after every key to learn each position's classes.
        browser, ready = self.open_keyboard('attack=clear')
        self.click_box(browser, ready)
        self.type(browser, 'Ab1!x', delay=150)
        browser.xdotool('key', 'Return')
        enter = self.server.next_report('enter')
        self.assertEqual(enter['sha1'], sha1_hex('Ab1!x'))
        self.assertEqual([info >> 16 for info in enter['infos']], [1, 2, 3, 4, 5])

    def test_the_chrome_names_the_origin_while_the_box_holds_the_keyboard(self):
        browser, ready = self.open_keyboard('attack=none')
        browser.click_on(ready['next'])
        time.sleep(0.5)
        page_holds = sign_area(browser, ready['rect'])
        self.click_box(browser, ready)
        time.sleep(0.3)
        box_holds = sign_area(browser, ready['rect'])
        self.assertNotEqual(box_holds, page_holds, 'no sign while the box holds the keyboard')
        browser.xdotool('key', 'Tab')
        time.sleep(0.5)
        self.assertEqual(sign_area(browser, ready['rect']), page_holds,
                         'the sign stays after the box let go')

    def test_tab_out_of_the_box_settles_and_moves_to_the_next_field(self):
        browser, ready = self.open_keyboard('attack=none')
        self.click_box(browser, ready)
        self.type(browser, PASSWORD)
        browser.xdotool('key', 'Tab')
        self.server.next_report('next-focus')
        self.type(browser, 'xyz')
        state = self.state_now()
        self.assertEqual(state['next'], 'xyz')
        self.assertIn(['blur', len(PASSWORD), sha1_hex(PASSWORD)], state['reads'])
        self.assertEqual(state['keyEvents'], 0)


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


def sign_area(browser, rect):
    """A digest of the toolbar's right end, above the view, where the sign
    shows and no page draws; `rect` is a page rectangle (for the view's height)."""
    geometry = dict(line.split('=') for line in browser.xdotool(
        'getwindowgeometry', '--shell', browser.window()).split())
    right = int(geometry['X']) + int(geometry['WIDTH'])
    top = int(geometry['Y'])
    view_top = top + int(geometry['HEIGHT']) - int(rect['innerHeight'])
    image = screen(browser)
    return hashlib.sha1(b''.join(bytes(image.pixel(x, y)) for y in range(top, view_top)
                                 for x in range(right - 350, right - 2))).hexdigest()


if __name__ == '__main__':
    sys.exit(e2e.main())
