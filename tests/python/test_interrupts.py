"""Ctrl-C: SIGINT sent to a process in the middle of a long call ends the
call with KeyboardInterrupt soon after, and leaves no output behind.
Every wait is bounded; the bounds are far above what the calls take on a
loaded machine and far below what the uninterrupted calls would take."""

import os
import signal
import subprocess
import sys
import threading

import numpy as np

from conftest import write_records

# Seconds from the signal to the child's end.  The call itself stops
# within a few hundredths of a second; the rest is room for a loaded
# machine.  An uninterruptible thin of the field below runs for minutes.
MOST_SECONDS_AFTER_SIGNAL = 10

THIN_A_HUGE_FIELD = r"""
import numpy as np, velmarit
from numpy.lib.stride_tricks import as_strided
# 5 * 10^10 points in no memory: every point is the one double of a
# zero-stride view, so that the bounds pass reads for minutes.
x = as_strided(np.zeros(1), shape=(5 * 10**10,), strides=(0,))
print("ready", flush=True)
try:
    velmarit.thin(x, x, 1.0, threads=1)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""

THIN_FILE = r"""
import sys, velmarit
print("ready", flush=True)
try:
    velmarit.thin_file(sys.argv[1], sys.argv[2], 1e-9, threads=1)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def interrupt(code, *arguments, delay):
    """Starts |code| in a child, sends it SIGINT |delay| seconds after it
    says "ready", and returns its standard output; fails when it does not
    end within MOST_SECONDS_AFTER_SIGNAL of the signal."""
    child = subprocess.Popen([sys.executable, "-c", code, *arguments],
                             stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    lines = []
    reader = threading.Thread(
        target=lambda: lines.extend(iter(child.stdout.readline, "")))
    try:
        first = child.stdout.readline()  # ends when the child writes or ends
        assert first == "ready\n", first
        reader.start()
        threading.Event().wait(delay)
        child.send_signal(signal.SIGINT)
        child.wait(timeout=MOST_SECONDS_AFTER_SIGNAL)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait(timeout=60)
        if reader.is_alive():
            reader.join(timeout=60)
    return "".join(lines)


def test_ctrl_c_stops_a_long_thin():
    assert interrupt(THIN_A_HUGE_FIELD, delay=0.2) == "interrupted\n"


def test_ctrl_c_stops_thin_file_and_leaves_the_old_output(tmp_path):
    # Two million points at a width of 1e-9 take a second or more on one
    # worker; the signal comes a twentieth of that into the run.
    rng = np.random.default_rng(3)
    write_records(tmp_path / "in.num", rng.uniform(0, 1e6, 2_000_000),
                  rng.uniform(0, 1, 2_000_000))
    (tmp_path / "out.num").write_bytes(b"old")
    said = interrupt(THIN_FILE, str(tmp_path / "in.num"),
                     str(tmp_path / "out.num"), delay=0.05)
    assert said == "interrupted\n"
    assert (tmp_path / "out.num").read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["in.num", "out.num"]
