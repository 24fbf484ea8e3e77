"""`dravik optimize`: files in and out, errors, the summary and Ctrl-C."""
import json
import os
import signal
import subprocess
import sys

import pytest

from cli_support import run
from test_optimize import equal_up_to_phase, permutation, qasm, unitary

import dravik

CIRCUIT = [("h", [0]), ("h", [0]), ("t", [1]), ("cx", [1, 2]), ("tdg", [1]), ("cx", [0, 2]), ("cx", [2, 0]),
           ("cx", [0, 2]), ("h", [2]), ("rz(0.3)", [0])]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("optimize")
    rules = d / "rules.bin"
    r = run("generate", "--gates", "h,cx,t,tdg", "--qubits", "3", "--max-size", "4", "--save", str(rules), "--quiet")
    assert r.returncode == 0, r.stderr
    circuit = d / "in.qasm"
    circuit.write_text(qasm(3, CIRCUIT))
    return d, rules, circuit


def test_writes_a_checked_circuit_and_a_summary(files):
    d, rules, circuit = files
    out = d / "out.qasm"
    r = run("optimize", str(circuit), "--rules", str(rules), "-o", str(out), "--time", "0.5", "--seed", "3", "--json")
    assert r.returncode == 0, r.stderr
    s = json.loads(r.stdout)
    before, after = dravik.WideCirc.from_qasm(circuit.read_text()), dravik.WideCirc.from_qasm(out.read_text())
    assert s["initial"] == before.counts() and s["final"] == after.counts()
    assert s["final"]["gates"] < s["initial"]["gates"]
    assert s["checked"] == "passed" and s["blocked"] == 1 and s["seed"] == 3 and s["qubit_order"] is None
    assert s["outputs"]["circuit"]["written"]
    assert equal_up_to_phase(unitary(before), unitary(after))
    assert r.stderr == ""  # no progress when not on a terminal


def test_relabelling_states_the_final_order(files):
    d, rules, circuit = files
    out = d / "relabelled.qasm"
    r = run("optimize", str(circuit), "--rules", str(rules), "-o", str(out), "--time", "0.5", "--seed", "3",
            "--json", "--allow-relabel")
    assert r.returncode == 0, r.stderr
    s = json.loads(r.stdout)
    order = s["qubit_order"]
    assert order is not None and sorted(order) == [0, 1, 2]
    text = out.read_text()
    assert "// final qubit order:" in text
    after = dravik.WideCirc.from_qasm(text)
    before = dravik.WideCirc.from_qasm(circuit.read_text())
    assert equal_up_to_phase(unitary(before), permutation(order, 3).T @ unitary(after))


@pytest.mark.parametrize("case, message", [
    ("missing", "no such file"),
    ("rules_is_qasm", "is an OpenQASM file, not an ECCs file or a Quartz document"),
    ("circuit_is_binary", "is not an OpenQASM file (not UTF-8 text)"),
    ("bad_qasm", "line 3: unknown gate 'ccx'"),
])
def test_bad_inputs_exit_2_on_one_line_and_write_nothing(files, case, message):
    d, rules, circuit = files
    bad = d / "bad.qasm"
    bad.write_text("OPENQASM 2.0;\nqreg q[3];\nccx q[0],q[1],q[2];\n")
    args = {"missing": (d / "none.qasm", rules), "rules_is_qasm": (circuit, bad),
            "circuit_is_binary": (rules, d / "rules_copy.bin"), "bad_qasm": (bad, rules)}[case]
    if case == "circuit_is_binary":
        (d / "rules_copy.bin").write_bytes(rules.read_bytes())
    out = d / f"never_{case}.qasm"
    r = run("optimize", str(args[0]), "--rules", str(args[1]), "-o", str(out), "--time", "0.1")
    assert r.returncode == 2
    assert len(r.stderr.splitlines()) == 1 and message in r.stderr
    assert not out.exists()


def test_ctrl_c_writes_the_best_circuit_so_far(files):
    d, rules, circuit = files
    out = d / "interrupted.qasm"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.Popen([sys.executable, "-m", "dravik", "optimize", str(circuit), "--rules", str(rules),
                             "-o", str(out), "--time", "600", "--progress", "live", "--json"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        seen = b""
        while b"optimizing:" not in seen:
            chunk = proc.stderr.read1(4096)
            assert chunk, seen
            seen += chunk
        proc.send_signal(signal.SIGINT)
        stdout, _ = proc.communicate(timeout=120)
    finally:
        proc.kill()
    assert proc.returncode == 130
    s = json.loads(stdout)
    assert s["interrupted"] and s["checked"] == "passed" and s["outputs"]["circuit"]["written"]
    after = dravik.WideCirc.from_qasm(out.read_text())
    assert equal_up_to_phase(unitary(dravik.WideCirc.from_qasm(circuit.read_text())), unitary(after))
