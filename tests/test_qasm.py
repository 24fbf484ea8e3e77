"""OpenQASM 2.0 in and out: round trips, the written text read by an
independent numpy interpreter of qelib1.inc, and clean failures on anything
outside the subset."""
import re

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from dravik import Circ, Gate, InternalError
from test_unitary import BUILTINS, circuits

S2 = 1 / np.sqrt(2)
QELIB1 = {  # one-qubit gates as qelib1.inc defines them
    "id": np.eye(2), "h": np.array([[S2, S2], [S2, -S2]]), "x": np.array([[0, 1], [1, 0]]),
    "y": np.array([[0, -1j], [1j, 0]]), "z": np.diag([1, -1]), "s": np.diag([1, 1j]), "sdg": np.diag([1, -1j]),
    "t": np.diag([1, np.exp(1j * np.pi / 4)]), "tdg": np.diag([1, np.exp(-1j * np.pi / 4)]),
}
CONTROLLED = {"cx": "x", "cy": "y", "cz": "z"}


def interpret(text):
    """The unitary of an OpenQASM 2.0 text of the subset, computed without
    dravik: qubit k is bit k of the index; cx a,b flips b when a is set."""
    lines = [ln.strip() for ln in text.splitlines() if ln.strip()]
    assert lines[:2] == ["OPENQASM 2.0;", 'include "qelib1.inc";']
    n = int(re.fullmatch(r"qreg q\[(\d+)\];", lines[2]).group(1))
    u = np.eye(2**n, dtype=complex)
    for line in lines[3:]:
        m = re.fullmatch(r"(\w+)(?:\((.*)\))? (q\[\d+\](?:,q\[\d+\])*);", line)
        name, angle, args = m.group(1), m.group(2), [int(a) for a in re.findall(r"\d+", m.group(3))]
        theta = eval(angle, {"pi": np.pi}) if angle else None
        op = np.zeros((2**n, 2**n), dtype=complex)
        for col in range(2**n):
            bit = lambda q: col >> q & 1
            if name == "rz":  # qelib1: diag(e^(-i theta/2), e^(i theta/2))
                op[col, col] = np.exp(1j * theta * (bit(args[0]) - 0.5))
            elif name == "cu1":
                op[col, col] = np.exp(1j * theta) if bit(args[0]) and bit(args[1]) else 1
            elif name == "swap":
                a, b = args
                op[col ^ ((bit(a) ^ bit(b)) << a | (bit(a) ^ bit(b)) << b), col] = 1
            elif name in CONTROLLED and not bit(args[0]):
                op[col, col] = 1
            else:
                q = args[-1]
                g = QELIB1[CONTROLLED.get(name, name)]
                for out in (0, 1):
                    op[col & ~(1 << q) | out << q, col] += g[out, bit(q)]
        u = op @ u
    return u


def same_up_to_phase(a, b):
    k = np.unravel_index(np.argmax(np.abs(a)), a.shape)
    return np.allclose(a * (b[k] / a[k]), b, atol=1e-9)


@settings(max_examples=80, deadline=None, derandomize=True)
@given(circuits(gates=BUILTINS))
def test_written_text_means_the_circuit(c):
    text = c.to_qasm()
    assert same_up_to_phase(interpret(text), c.unitary())
    back = Circ.from_qasm(text)
    assert back == Circ(c.instrs_with_swaps(), list(range(c.nqubits())))
    assert back.to_qasm() == text


def test_reads_the_qelib1_toffoli():
    # The body of qelib1.inc's ccx on (q[0], q[1], q[2]), as another tool
    # would write it: comments, blank lines, statements sharing a line.
    text = """OPENQASM 2.0;
        include "qelib1.inc";  // standard gates
        qreg q[3];

        h q[2]; cx q[1],q[2]; tdg q[2]; cx q[0],q[2]; t q[2];
        cx q[1],q[2]; tdg q[2]; cx q[0],q[2]; t q[1]; t q[2]; h q[2];
        cx q[0],q[1]; t q[0]; tdg q[1]; cx q[0],q[1];
    """
    ccx = np.eye(8)[[0, 1, 2, 7, 4, 5, 6, 3]]  # flips qubit 2 when qubits 0 and 1 are set
    assert same_up_to_phase(Circ.from_qasm(text).unitary(), ccx)


def test_angles_resolve_to_gates_of_the_table():
    text = "OPENQASM 2.0;\nqreg q[2];\nrz(pi/4) q[0];\nrz(-pi/3) q[1];\nrz(2*pi/32) q[0];\ncu1(pi/2) q[1],q[0];"
    assert [str(i) for i in Circ.from_qasm(text)] == ["t(0)", "rz(-pi/3)(1)", "rz(pi/16)(0)", "cs(1, 0)"]
    with pytest.raises(ValueError, match=r"^line 3: rz\(0\.7531\) matches no gate of the gate table"):
        Circ.from_qasm("OPENQASM 2.0;\nqreg q[1];\nrz(0.7531) q[0];")
    # Defined first, by its matrix, the gate is found and written back.
    Gate("rz", ["0.7531"], np.diag([1, np.exp(0.7531j)]))
    c = Circ.from_qasm("OPENQASM 2.0;\nqreg q[1];\nrz(0.7531) q[0];")
    assert str(c[0]) == "rz(0.7531)(0)" and c.to_qasm().endswith("\nrz(0.7531) q[0];\n")


@pytest.mark.parametrize("text, message", [
    ("OPENQASM 2.0;\nqreg q[2];\ncreg c[2];", "line 3: unsupported statement 'creg'"),
    ("OPENQASM 2.0;\nqreg q[2];\nh q[0];\n\nmeasure q[0] -> c[0];", "line 5: unsupported statement 'measure'"),
    ("OPENQASM 2.0;\nqreg q[2];\nccx q[0],q[1],q[2];", "line 3: unknown gate 'ccx'"),
    ("OPENQASM 2.0;\nqreg q[2];\nh q[3];", r"line 3: q\[3\] is outside qreg q\[2\]"),
    ("OPENQASM 2.0;\nqreg q[9];", "line 2: qreg size 9 is above 8"),
    ("h q[0];", "line 1: expected the header"),
])
def test_errors_name_the_line(text, message):
    with pytest.raises(ValueError, match="^" + message):
        Circ.from_qasm(text)


def test_writing_needs_an_openqasm_form():
    v = Gate("v_sqrt_x", [], np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2)
    with pytest.raises(ValueError, match=r"^gate v_sqrt_x has no OpenQASM 2\.0 form$"):
        Circ([v(0)]).to_qasm()
    with pytest.raises(TypeError):
        Circ.from_qasm(b"OPENQASM 2.0;")


TOKENS = ["OPENQASM", "2.0", ";", "qreg", "q", "[", "]", "0", "1", "2", "9", "h", "cx", "rz", "cu1", "(", ")", "pi",
          "/", "-", ",", " ", "\n", "//", '"', "include", "qelib1.inc", "measure", "\u00e9", "\0", "99999999999999999"]


@settings(max_examples=400, deadline=None, derandomize=True)
@given(circuits(gates=BUILTINS, max_len=4), st.lists(st.tuples(st.integers(0, 10**6), st.integers(0, 3),
                                                               st.sampled_from(TOKENS)), max_size=4))
def test_fuzzed_text_reads_or_fails_cleanly(c, edits):
    text = c.to_qasm()
    for pos, cut, token in edits:
        pos %= len(text) + 1
        text = text[:pos] + token + text[pos + cut:]
    try:
        back = Circ.from_qasm(text)
    except ValueError as e:
        assert re.match(r"line \d+: ", str(e)), str(e)
        return
    except InternalError as e:  # a failure to report, never an internal error
        raise AssertionError(f"{text!r}: {e}")
    # Whatever reads is a valid circuit that writes back and reads the same.
    assert Circ.from_qasm(back.to_qasm()) == back
