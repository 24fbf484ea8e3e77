"""repr() says what an object is, and evaluates back where it can."""
import numpy as np
import pytest

import dravik
from dravik import Circ, ECCs, Evaluator, Gate, IdentityProver, Proof, RawECCs

H, CX, T = (Gate.from_name(n) for n in ("h", "cx", "t"))
NS = {"Gate": Gate, "Evaluator": Evaluator}


@pytest.mark.parametrize("gate", [
    H, CX, Gate.from_name("rz(-pi/16)"), Gate.from_name("t1/2"),
    Gate("rp_u", ["theta", "pi/7"], np.diag([1, np.exp(0.123456789j)])),
    Gate("rp_u", ["theta"], np.diag([1, np.exp(0.123456789j)])).adjoint(),   # a dagger in the name
    Gate("rp_ccp", [], np.diag([1, 1, 1, 1, 1, 1, 1, np.exp(0.9j)])),      # three qubits
    Gate("rp_q'\"", [], np.diag([1, np.exp(0.77j)])),                     # quotes in the name
])
def test_gate_repr_evaluates_back(gate):
    again = eval(repr(gate), NS)
    assert again == gate and str(again) == str(gate)
    assert np.array_equal(again.matrix, gate.matrix)


def test_gate_reprs_read_as_expected():
    assert repr(CX) == "Gate.from_name('cx')"
    u = Gate("rp_v", ["a"], np.diag([1, np.exp(0.5j)]))
    assert repr(u).startswith("Gate('rp_v', ['a'], [[(1+0j), 0j], [0j, (0.87758256189")
    assert repr([H, T]) == "[Gate.from_name('h'), Gate.from_name('t')]"


def test_evaluator_repr():
    seeded = Evaluator(3, seed=42)
    assert repr(seeded) == "Evaluator(3, seed=42)"
    assert eval(repr(seeded), NS) == seeded
    assert repr(Evaluator(2)) == "<Evaluator: 2 qubits, states from operating-system entropy>"


def test_collection_and_prover_reprs():
    raw, _ = RawECCs.generate(Evaluator(1, seed=1), [H, T], 3, verbose=False)
    eccs = raw.simplify()
    circuits = sum(len(e) for e in eccs)
    assert repr(eccs) == f"<ECCs: {len(eccs)} classes, {circuits} circuits, 1 qubits>"
    multi = eccs.filter_single()
    ecc = multi[0]
    text = repr(ecc)
    assert text.startswith(f"<ECC: {len(ecc)} circuits: ") and text.endswith(">")
    assert " = ".join(" ".join(str(i) for i in c.instrs) or "(empty)" for c in list(ecc)[:3]) in text
    assert (" = ...>" in text) == (len(ecc) > 3)
    prover = IdentityProver.build_from_eccs(multi, verbose=False)
    r = repr(prover)
    assert r.startswith("<IdentityProver: ") and r.endswith(f" identities, {len(prover.get_assumed())} assumed>")


def test_proof_repr_is_unchanged():
    assert repr(Proof([])) == "0"
