#!/usr/bin/env python3
"""The browser demo script: a taken port is an error (never someone else's page
given the plug-ins), --headless opens the page and ends, without a display it
says to use --headless, and nothing is left in the temp folder.

Usage: demo_script_test.py BUILD_DIR
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = None
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'programs',
                      'ardo-browser', 'demo', 'run-demo.sh')


class DemoScriptTest(unittest.TestCase):
    def run_demo(self, *arguments, **environment):
        tmp = tempfile.mkdtemp(prefix='ardo-demo-test-')
        self.addCleanup(shutil.rmtree, tmp, True)
        env = dict(os.environ, TMPDIR=tmp, ARDO_DEMO_SETTLE_S='3', **environment)
        env.pop('DISPLAY', None)
        env.pop('WAYLAND_DISPLAY', None)
        run = subprocess.run([SCRIPT] + list(arguments) + [BUILD_DIR], env=env,
                             capture_output=True, text=True, timeout=120)
        return run, os.listdir(tmp)

    def test_a_taken_port_is_an_error(self):
        with socket.socket() as taken:
            taken.bind(('127.0.0.1', 0))
            taken.listen()
            port = taken.getsockname()[1]
            run, left = self.run_demo('--headless', ARDO_DEMO_PORT=str(port))
        self.assertNotEqual(run.returncode, 0)
        self.assertIn('cannot serve the demo on 127.0.0.1:%d' % port, run.stderr)
        self.assertEqual(left, [])

    def test_headless_run_opens_the_page_and_ends(self):
        shot = tempfile.mkdtemp(prefix='ardo-demo-shot-')
        self.addCleanup(shutil.rmtree, shot, True)
        path = os.path.join(shot, 'demo.png')
        run, left = self.run_demo('--headless', ARDO_DEMO_PORT='0', ARDO_DEMO_SCREENSHOT=path)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('Serving the demo payment page at http://127.0.0.1:', run.stdout)
        self.assertIn('its screenshot is ' + path, run.stdout)
        self.assertGreater(os.path.getsize(path), 1000)
        self.assertNotIn('"GET /', run.stdout + run.stderr, 'the page server logs its requests')
        self.assertEqual(left, [])

    def test_without_a_display_it_says_to_run_headless(self):
        run, left = self.run_demo(ARDO_DEMO_PORT='0')
        self.assertNotEqual(run.returncode, 0)
        self.assertIn('--headless', run.stderr)
        self.assertEqual(left, [])


if __name__ == '__main__':
    BUILD_DIR = sys.argv.pop(1)
    for tool in ('Xvfb', 'import'):
        if shutil.which(tool) is None:
            print('SKIP: %s is not installed' % tool)
            sys.exit(0)
    unittest.main(verbosity=2)
