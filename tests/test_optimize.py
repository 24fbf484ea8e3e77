"""WideCirc and Optimizer: results compared with an independent numpy simulation."""
import pickle
import random
import re

import numpy as np
import pytest

import dravik
from dravik import Gate, Optimizer, WideCirc

S2 = 1 / np.sqrt(2)
ONE_QUBIT = {
    "h": np.array([[S2, S2], [S2, -S2]]),
    "x": np.array([[0, 1], [1, 0]]),
    "y": np.array([[0, -1j], [1j, 0]]),
    "t": np.diag([1, np.exp(1j * np.pi / 4)]),
    "tdg": np.diag([1, np.exp(-1j * np.pi / 4)]),
}
CX = np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]])


def matrix(name):
    if name.startswith("rz("):
        return np.diag([1, np.exp(1j * float(name[3:-1]))])
    return CX if name == "cx" else ONE_QUBIT[name]


def unitary(c):
    """The circuit's operator, qubit k being bit k of the basis index."""
    n = c.nqubits
    u = np.eye(2 ** n, dtype=complex).reshape([2] * n + [2 ** n])
    for name, qubits in c:
        m = matrix(name).reshape([2] * (2 * len(qubits)))
        # Axis n-1-k of the tensor is qubit k; the first qubit is the matrix's high bit.
        axes = [n - 1 - q for q in qubits]
        u = np.moveaxis(np.tensordot(m, u, axes=(list(range(len(qubits), 2 * len(qubits))), axes)),
                        list(range(len(qubits))), axes)
    return u.reshape(2 ** n, 2 ** n)


def permutation(order, n):
    """Moves what lies on wire x to wire order[x]."""
    p = np.zeros((2 ** n, 2 ** n))
    for i in range(2 ** n):
        j = sum(((i >> x) & 1) << order[x] for x in range(n))
        p[j, i] = 1
    return p


def equal_up_to_phase(a, b):
    k = np.unravel_index(np.argmax(abs(a)), a.shape)
    return abs(b[k]) > 1e-9 and np.allclose(a * (b[k] / a[k]), b, atol=1e-9)


def qasm(n, ops, regs=None):
    regs = regs or [("q", n)]
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";'] + [f"qreg {r}[{s}];" for r, s in regs]
    lines += [f"{g} " + ",".join(f"q[{q}]" for q in qs) + ";" for g, qs in ops]
    return "\n".join(lines) + "\n"


def random_circuit(rng, n, size, names=("h", "x", "cx", "t", "tdg")):
    ops = []
    for _ in range(size):
        g = rng.choice(names)
        ops.append((g, rng.sample(range(n), 2 if g == "cx" else 1)))
    return WideCirc.from_qasm(qasm(n, ops))


@pytest.fixture(scope="module")
def optimizer(eccs):
    return Optimizer(eccs)


def test_wide_circ_reads_registers_iterates_compares_and_pickles():
    text = ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg a[2];\nqreg b[130];\n'
            "h a[1];\ncx a[0],b[129];\nrz(0.3) b[3];\nrz(pi/4) a[0];\n")
    c = WideCirc.from_qasm(text)
    assert c.nqubits == 132 and len(c) == 4
    assert c.registers == [("a", 2), ("b", 130)]
    assert list(c) == [("h", (1,)), ("cx", (0, 131)), ("rz(0.29999999999999999)", (5,)), ("t", (0,))]
    assert c[-1] == ("t", (0,))
    assert c.counts() == {"gates": 4, "two_qubit": 1, "t": 1}
    assert WideCirc.from_qasm(c.to_qasm()) == c
    assert pickle.loads(pickle.dumps(c)) == c
    assert c != WideCirc.from_qasm(text.replace("rz(0.3)", "rz(0.31)"))
    assert c != 3
    assert "// note\nqreg a[2];" in c.to_qasm("note")
    with pytest.raises(TypeError):
        hash(c)


@pytest.mark.parametrize("text, message", [
    ("OPENQASM 2.0;\nqreg q[2];\nccx q[0],q[1],q[0];\n", "line 3: unknown gate 'ccx'"),
    ("OPENQASM 2.0;\nqreg q[2];\nh q[2];\n", "line 3: q[2] is outside qreg q[2]"),
    ("qreg q[2];\n", "line 1: expected the header 'OPENQASM 2.0;'"),
    ("OPENQASM 2.0;\nqreg q[2];\nh q[0]", "line 3: expected ';', found the end of the text"),
])
def test_wide_circ_errors_name_the_line(text, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        WideCirc.from_qasm(text)


def test_save_qasm_replaces_the_file(tmp_path):
    c = WideCirc.from_qasm(qasm(2, [("h", [0]), ("cx", [0, 1])]))
    path = tmp_path / "out.qasm"
    c.save_qasm(str(path), "hello")
    assert WideCirc.from_qasm(path.read_text()) == c
    with pytest.raises(OSError):
        c.save_qasm(str(tmp_path / "missing" / "x.qasm"))


@pytest.mark.parametrize("seed", range(4))
def test_results_act_as_the_input_and_cost_no_more(optimizer, seed):
    rng = random.Random(seed)
    c = random_circuit(rng, 4, 50)
    r = optimizer.optimize(c, time_limit=30, seed=seed, max_rounds=3)
    assert r.checked == "passed"
    assert r.final_cost == len(r.circuit) <= r.initial_cost == len(c)
    assert r.history[0] == (0.0, len(c)) and r.history[-1][1] == r.final_cost
    assert [h[1] for h in r.history] == sorted((h[1] for h in r.history), reverse=True)
    assert r.qubit_order is None
    assert equal_up_to_phase(unitary(c), unitary(r.circuit))
    assert r.final_counts["gates"] == len(r.circuit) and r.initial_counts["gates"] == len(c)


def test_inverse_pairs_cancel_and_blockers_stay(optimizer):
    ops = [("h", [0]), ("h", [0]), ("t", [1]), ("y", [1]), ("tdg", [1]), ("rz(0.3)", [2]), ("cx", [0, 2]),
           ("cx", [0, 2])]
    c = WideCirc.from_qasm(qasm(3, ops))
    r = optimizer.optimize(c, time_limit=10, seed=1, max_rounds=2)
    assert list(r.circuit) == [("t", (1,)), ("y", (1,)), ("tdg", (1,)), ("rz(0.29999999999999999)", (2,))]
    assert r.blocked == 2
    assert equal_up_to_phase(unitary(c), unitary(r.circuit))


def test_relabelling_reports_the_final_order(eccs):
    # cx(0,1) cx(1,0) cx(0,1) is a swap: with relabelling it disappears.
    ops = [("t", [1]), ("cx", [1, 2]), ("cx", [2, 1]), ("cx", [1, 2]), ("h", [2]), ("t", [2])]
    c = WideCirc.from_qasm(qasm(3, ops))
    plain = Optimizer(eccs).optimize(c, time_limit=10, seed=2, max_rounds=2)
    assert plain.qubit_order is None
    assert equal_up_to_phase(unitary(c), unitary(plain.circuit))
    r = Optimizer(eccs, allow_relabel=True).optimize(c, time_limit=10, seed=2, max_rounds=2)
    assert r.qubit_order == [0, 2, 1]
    assert len(r.circuit) == 3
    assert equal_up_to_phase(unitary(c), permutation(r.qubit_order, 3).T @ unitary(r.circuit))


def test_seed_fixes_the_result_on_any_number_of_threads(optimizer):
    c = random_circuit(random.Random(9), 5, 120)
    a = optimizer.optimize(c, seed=11, max_rounds=4, threads=1)
    b = optimizer.optimize(c, seed=11, max_rounds=4, threads=2)
    assert a.circuit == b.circuit and a.seed == 11
    assert optimizer.optimize(c, max_rounds=1).seed >= 0


@pytest.mark.parametrize("cost, expected", [
    ("cx", lambda c: (c.counts()["two_qubit"], len(c))),
    ("t", lambda c: (c.counts()["t"], len(c))),
    ({"cx": 10.0, "h": 0.5}, lambda c: sum({"cx": 10.0, "h": 0.5}.get(g, 1.0) for g, _ in c)),
    (lambda name: 3.0 if name == "cx" else 1.0, lambda c: sum(3.0 if g == "cx" else 1.0 for g, _ in c)),
])
def test_cost_models(eccs, cost, expected):
    c = random_circuit(random.Random(3), 4, 40)
    r = Optimizer(eccs, cost=cost).optimize(c, seed=1, max_rounds=2)
    assert r.initial_cost == expected(c)
    assert r.final_cost == expected(r.circuit) <= r.initial_cost
    assert equal_up_to_phase(unitary(c), unitary(r.circuit))


@pytest.mark.parametrize("args, error", [
    (("gatez",), ValueError),
    ((3,), TypeError),
    (({"h": "x"},), TypeError),
    (({"h": -1.0},), ValueError),
])
def test_bad_costs(eccs, args, error):
    with pytest.raises(error):
        Optimizer(eccs, *args)


def test_bad_arguments(optimizer):
    c = WideCirc.from_qasm(qasm(1, [("h", [0])]))
    with pytest.raises(TypeError):
        optimizer.optimize("not a circuit")
    with pytest.raises(ValueError):
        optimizer.optimize(c, time_limit=-1)
    with pytest.raises(TypeError):
        optimizer.optimize(c, progress=3)
    with pytest.raises(TypeError):
        Optimizer("rules")


def test_wide_circuits_are_optimised_and_reported_unchecked(optimizer):
    rng = random.Random(4)
    ops = []
    for _ in range(3000):
        a = rng.randrange(200)
        ops.append(("cx", [a, (a + 1) % 200]) if rng.random() < 0.3 else (rng.choice(["h", "t", "tdg"]), [a]))
    c = WideCirc.from_qasm(qasm(200, ops))
    r = optimizer.optimize(c, seed=1, max_rounds=1)
    assert r.checked == "skipped"
    assert r.final_cost < r.initial_cost


def test_a_huge_register_costs_only_what_its_gates_cost(optimizer):
    text = qasm(0, [], regs=[("a", 3), ("big", 1_000_000)])
    text += "h big[999999];\ncx a[2],big[999999];\ncx a[2],big[999999];\nh big[999999];\nt a[0];\n"
    c = WideCirc.from_qasm(text)
    r = optimizer.optimize(c, seed=1, max_rounds=50)
    assert list(r.circuit) == [("t", (0,))]
    assert r.checked == "skipped" and r.circuit.registers == [("a", 3), ("big", 1_000_000)]


def test_progress_and_interruption(optimizer):
    c = random_circuit(random.Random(5), 4, 60)
    seen = []

    def stop(p):
        seen.append(p)
        if len(seen) == 2:
            raise KeyboardInterrupt

    r = optimizer.optimize(c, time_limit=30, seed=1, progress=stop)
    assert r.interrupted and r.checked == "passed"
    assert set(seen[0]) == {"best_cost", "elapsed", "candidates", "rules_applied", "rounds"}
    assert equal_up_to_phase(unitary(c), unitary(r.circuit))

    def broken(p):
        raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        optimizer.optimize(c, time_limit=30, seed=1, progress=broken)
