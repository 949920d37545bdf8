"""Removing a test's folder once nothing uses it any more.

A browser's helper processes (WebKit's network and web processes, Chromium's
utilities) can outlive the browser's own process by a moment and still write
into its home or profile; a folder removed before they end comes back. The
folder goes once no process has it as HOME or names it on its command line.
"""
import os
import shutil
import time


def _processes_using(folder):
    home = ('HOME=' + folder).encode()
    named = folder.encode()
    found = []
    for pid in os.listdir('/proc'):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open('/proc/%s/environ' % pid, 'rb') as f:
                environment = f.read().split(b'\0')
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                command = f.read()
        except OSError:
            continue
        if home in environment or named in command:
            found.append(int(pid))
    return found


def remove_when_unused(folder, timeout_s=30):
    """Waits (at most timeout_s) until no process uses `folder`, then removes it."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline and _processes_using(folder):
        time.sleep(0.1)
    shutil.rmtree(folder, ignore_errors=True)
