"""Ctrl-C stops long native calls: the pending KeyboardInterrupt is raised
from inside the call instead of waiting for it to finish."""
import os
import signal
import subprocess
import sys
import time

LONG_SEARCH = """
import dravik
from dravik import Evaluator, Gate, RawECCs
gates = [Gate.from_name(n) for n in ("h", "x", "cx", "t", "tdg", "s")]
try:
    RawECCs.generate(Evaluator(4), gates, 9)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    raise SystemExit(3)
print("finished", flush=True)
"""


def test_ctrl_c_interrupts_a_long_search():
    proc = subprocess.Popen([sys.executable, "-c", LONG_SEARCH], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=os.environ.copy())
    try:
        # The first progress line means the search is under way.
        first = proc.stdout.readline()
        assert first.startswith("#0 Exploring"), first
        time.sleep(0.2)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
    finally:
        proc.kill()
    assert proc.returncode == 3, (out, err)
    assert out.splitlines()[-1] == "interrupted"
