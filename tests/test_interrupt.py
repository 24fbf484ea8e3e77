"""Ctrl-C stops long native calls: the pending KeyboardInterrupt is raised
from inside the call instead of waiting for it to finish."""
import os
import signal
import subprocess
import sys
import time

import pytest

# Each script runs one long call; it exits 3 when the call was interrupted.
SCRIPT = """
from dravik import Evaluator, Gate, IdentityProver, RawECCs
def search():
    gates = [Gate.from_name(n) for n in ("h", "x", "cx", "t", "tdg", "s")]
    RawECCs.generate(Evaluator(4), gates, 9)
def build():
    raw, _ = RawECCs.generate(Evaluator(3), [Gate.from_name(n) for n in ("h", "cx", "t", "tdg")], 6)
    IdentityProver.build_from_eccs(raw.simplify())
try:
    {call}()
except KeyboardInterrupt:
    print("interrupted", flush=True)
    raise SystemExit(3)
print("finished", flush=True)
"""


# (call, stream to watch, the line that says the long part is under way)
CASES = [
    ("search", "stdout", "#0 Exploring"),       # the search's first progress line
    ("build", "stderr", "Proving Identities"),  # the prover's second phase
]


@pytest.mark.parametrize("call, stream, started", CASES, ids=[c[0] for c in CASES])
def test_ctrl_c_interrupts_a_long_call(call, stream, started):
    proc = subprocess.Popen([sys.executable, "-c", SCRIPT.format(call=call)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=os.environ.copy())
    try:
        for line in getattr(proc, stream):
            if line.startswith(started):
                break
        time.sleep(0.2)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    assert proc.returncode == 3, (out, err)
    assert out.splitlines()[-1] == "interrupted"
