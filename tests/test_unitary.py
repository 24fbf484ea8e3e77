"""Circ.unitary() against an independent numpy computation from the gates' own
matrices. Conventions under test: qubit k is bit k of a row or column index;
a gate's first qubit is the most significant bit of its own matrix index; the
trailing permutation moves qubit j to position perm[j]."""
import numpy as np
from hypothesis import given, settings, strategies as st

from dravik import Circ, Gate, Instr

BUILTINS = [Gate.from_name(n) for n in ("i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cs",
                                        "csdg", "swap", "t1/2", "tdg1/2", "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)",
                                        "rz(-pi/5)", "rz(pi/16)", "rz(-pi/16)")]
# Gates that tell the qubit orders apart: no symmetry between their qubits or
# between the rows and columns of their matrices.
_q, _ = np.linalg.qr(np.arange(16).reshape(4, 4) + 1j * np.cos(np.arange(16)).reshape(4, 4))
ODD2 = Gate("un_odd2", [], _q)
ODD1 = Gate("un_odd1", [], np.array([[0.6, 0.8j], [0.8, -0.6j]]))


def reference_unitary(c):
    n = c.nqubits()
    # Axis a of the tensor is qubit n-1-a, so that the C-order reshape puts
    # qubit k at bit k of the index; the first n axes are the output.
    u = np.eye(2**n, dtype=complex).reshape((2,) * (2 * n))
    for ins in c.instrs:
        qs = list(ins.qargs)
        k = len(qs)
        g = ins.gate.matrix.reshape((2,) * (2 * k))  # first qubit = leading axis = high bit
        axes = [n - 1 - q for q in qs]
        u = np.moveaxis(np.tensordot(g, u, axes=(list(range(k, 2 * k)), axes)), list(range(k)), axes)
    src = list(range(2 * n))
    for j, p in enumerate(c.perm):
        src[n - 1 - p] = n - 1 - j  # the output bit of qubit j lands on qubit p
    return u.transpose(src).reshape(2**n, 2**n)


@st.composite
def circuits(draw, gates=BUILTINS + [ODD1, ODD2], max_qubits=4, max_len=8):
    n = draw(st.integers(1, max_qubits))
    instrs = []
    for _ in range(draw(st.integers(0, max_len))):
        g = draw(st.sampled_from([g for g in gates if g.nqargs <= n]))
        instrs.append(Instr(g, draw(st.permutations(range(n)))[: g.nqargs]))
    return Circ(instrs, draw(st.permutations(range(n))))


@settings(max_examples=80, deadline=None, derandomize=True)
@given(circuits())
def test_unitary_matches_numpy(c):
    u = c.unitary()
    assert u.shape == (2 ** c.nqubits(),) * 2 and u.dtype == np.complex128
    assert np.allclose(u, reference_unitary(c), atol=1e-12)


@settings(max_examples=40, deadline=None, derandomize=True)
@given(circuits(max_qubits=3), circuits(max_qubits=3))
def test_composition_inverse_and_swaps(a, b):
    n = a.nqubits()
    assert np.allclose(a.inverse().unitary() @ a.unitary(), np.eye(2**n), atol=1e-12)
    assert np.allclose(Circ(a.instrs_with_swaps(), list(range(n))).unitary(), a.unitary(), atol=1e-12)
    if b.nqubits() == n:
        assert np.allclose((a + b).unitary(), b.unitary() @ a.unitary(), atol=1e-12)


def test_qubit_order_on_basis_states():
    x, cx = Gate.from_name("x"), Gate.from_name("cx")
    column = lambda c, j: [int(i) for i in np.flatnonzero(np.abs(c.unitary()[:, j]) > 0.5)]
    assert column(Circ([x(0)], [0, 1]), 0) == [0b01]  # qubit 0 is the low bit
    assert column(Circ([x(1)]), 0) == [0b10]
    assert column(Circ([cx(0, 1)]), 0b01) == [0b11]  # first argument controls
    assert column(Circ([cx(1, 0)]), 0b01) == [0b01]
    assert column(Circ([], [1, 2, 0]), 0b001) == [0b010]  # qubit 0 moves to position 1
    assert Circ([]).unitary().tolist() == [[1]]
