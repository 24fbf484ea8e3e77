"""Circuits and classes behave as Python sequences: iteration ends, membership
and equality go by value, indexing follows list rules where it does not wrap."""
import subprocess
import sys
import textwrap

import pytest

from dravik import Circ, ECC, ECCs, Evaluator, Gate, IdentityCirc, Instr, RawECCs

H, X, CX, SWAP = (Gate.from_name(n) for n in ("h", "x", "cx", "swap"))


@pytest.fixture(scope="module")
def eccs():
    raw, _ = RawECCs.generate(Evaluator(2), [H, CX], 3)
    return raw.simplify()


def test_iteration_over_circuits_ends():
    # Indexing wraps around (c[len(c)] is c[0]), so without __iter__ Python's
    # fallback protocol looped for ever. Run it in a child with a time limit.
    code = textwrap.dedent("""
        from dravik import Circ, Gate, IdentityCirc
        h, cx = Gate.from_name("h"), Gate.from_name("cx")
        c = Circ([h(0), cx(0, 1), h(0)])
        assert list(c) == [h(0), cx(0, 1), h(0)] and c[3] == c[0]
        assert list(IdentityCirc(Circ([h(1), h(1)]))) == [h(1), h(1)]
        assert cx(1, 0) not in c and list(Circ([])) == []
    """)
    subprocess.run([sys.executable, "-c", code], check=True, timeout=60)


@pytest.mark.parametrize("make", [Circ, lambda instrs: IdentityCirc(Circ(instrs + [i.adjoint() for i in instrs[::-1]]))])
def test_circuit_iteration_and_membership(make):
    instrs = [H(0), CX(0, 1), Instr(X, [1])]
    c = make(instrs)
    assert list(c)[:3] == instrs and len(list(c)) == len(c)
    it = iter(c)
    assert next(it) == H(0)  # an iterator, not a list
    assert H(0) in c and Instr(CX, [0, 1]) in c and X(1) in c
    assert CX(1, 0) not in c and H(2) not in c
    assert "h(0)" not in c and None not in c and 0 not in c


def test_instr_equality_by_value():
    a, b = Instr(H, [0]), Instr(H, [0])
    assert a == b and not a != b and hash(a) == hash(b)
    assert len({a, b, H(0)}) == 1 and len({H(0), H(1), CX(0, 1), CX(1, 0)}) == 4
    assert CX(0, 1) != CX(1, 0) and H(0) != X(0)
    # Other types: NotImplemented, so == is False and ordering a TypeError.
    assert (a == "h(0)") is False and (a != 0) is True and a.__eq__(0) is NotImplemented
    with pytest.raises(TypeError):
        a < b


def test_ecc_circuits_compare_equal(eccs):
    e = eccs[0]
    assert e.circuits() == e.circuits() and eccs.to_list()[0].circuits() == e.circuits()


def test_ecc_is_a_sequence_of_member_circuits(eccs):
    for ecc in eccs:
        members = list(ecc)
        assert len(members) == len(ecc) and all(isinstance(m, Circ) for m in members)
        assert [ecc[i] for i in range(-len(ecc), 0)] == members
        # The members are the circuits with their own permutations: with the
        # swaps that relate them to the representative, they are the
        # materialised circuits.
        p0 = members[0].perm
        for m, materialised in zip(members, ecc.circuits()):
            relabel = [p0.index(x) for x in m.perm]  # inverse(p0) * pk
            assert m.instrs + Circ([], relabel).instrs_with_swaps() == materialised
        with pytest.raises(IndexError, match="ECC index out of range"):
            ecc[len(ecc)]


def test_eccs_is_a_sequence_of_classes(eccs):
    classes = eccs.to_list()
    assert list(eccs) == classes and len(classes) == len(eccs) > 3
    assert isinstance(eccs[0], ECC) and eccs[-1] == classes[-1] and eccs[-len(eccs)] == classes[0]
    assert eccs[1] in eccs and [e for e in eccs if len(e) > 1] == eccs.filter_single().to_list()
    for bad in (len(eccs), -len(eccs) - 1, 2**70, -(2**70)):
        with pytest.raises(IndexError, match="^ECCs index out of range$"):
            eccs[bad]
    for bad in ("0", 1.0, None, slice(0, 1)):
        with pytest.raises(TypeError, match="^ECCs indices must be integers"):
            eccs[bad]
    assert isinstance(eccs, ECCs)
