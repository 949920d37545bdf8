"""A private Xvfb on a free display, for the scripts, tests and benchmarks.

Xvfb picks the display itself (-displayfd) and writes its number to a pipe;
start() waits for that number, so the display is ready once it returns.
"""
import os
import subprocess


def start(launch=subprocess.Popen):
    """Starts Xvfb (1280x1024x24, no TCP); returns (process, ':N').

    `launch` makes the process from Popen's arguments (the caller's own
    bookkeeping of its children, say). Raises RuntimeError when Xvfb writes
    no display number.
    """
    read_end, write_end = os.pipe()
    try:
        process = launch(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x1024x24',
                          '-nolisten', 'tcp'], pass_fds=[write_end],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise RuntimeError('Xvfb did not start')
    return process, ':' + number
