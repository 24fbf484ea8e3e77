"""Cross-checks of raw maps: lookups, re-filing under another evaluator, and
the check that every class of one map can be derived in another."""
import gc
import inspect
import itertools

import numpy as np
import pytest

from dravik import Evaluator, Gate, Instr, InternalError, RawECCs
from test_evaluator import circuit_unitary, relabel_matrix
from doc_support import specified

H, X, T, TDG, CX = (Gate.from_name(n) for n in ("h", "x", "t", "tdg", "cx"))
GATES = [H, CX, T, TDG]


@pytest.fixture(scope="module")
def maps():
    ev, ev2 = Evaluator(3), Evaluator(3)
    raw, _ = RawECCs.generate(ev, GATES, 4)
    return ev, ev2, raw, raw.switch_evaluator(ev2)


def class_sizes(raw):
    return sorted(len(e.circuits()) for e in raw.simplify().to_list())


def same_up_to_phase(a, b):
    k = np.vdot(a, b) / a.shape[0]
    return abs(abs(k) - 1) < 1e-9


@pytest.mark.parametrize("name, sig, doc", [
    ("find_equivalents", "(self, evaluator, instrs)",
     "Python wrapper returning equivalent circuits for a candidate program."),
    ("compute_next_key", "(self, evaluator, current_key, instr)",
     "Computes the next reachable ECC hash after appending one instruction.\n\n"
     "Returns `None` when the resulting state was not discovered in this map."),
    ("switch_evaluator", "(self, new_evaluator)",
     "Re-evaluates all stored circuits under a new evaluator.\n\n"
     "Useful for cross-checking evaluator-independence of discovered classes."),
    ("check_identity_subset", "(self, ecc1, evaluator)",
     "Checks that every identity in `self` is representable in `ecc1`."),
])
def test_docstrings(name, sig, doc):
    fn = getattr(RawECCs, name)
    assert specified(fn.__doc__, doc)
    assert fn.__text_signature__ == sig
    assert str(inspect.signature(fn)) == sig


def test_switched_map_keeps_its_classes(maps):
    ev, ev2, raw, moved = maps
    assert class_sizes(moved) == class_sizes(raw)
    assert moved.simplify().check() == []
    # Each map can be derived in the other, under the other's evaluator.
    moved.check_identity_subset(raw, ev)
    raw.check_identity_subset(moved, ev2)
    raw.check_identity_subset(raw, ev)
    # Back under the first evaluator the source's classes come back as they were.
    assert moved.switch_evaluator(ev).simplify() == raw.simplify()


def test_switched_map_outlives_its_source():
    ev = Evaluator(2)
    raw, _ = RawECCs.generate(ev, [H, CX, T], 4)
    expected = raw.simplify()
    moved = raw.switch_evaluator(ev)
    del raw
    gc.collect()
    assert moved.simplify() == expected
    del moved
    gc.collect()


def test_longer_circuits_cannot_be_derived_from_shorter_ones(maps):
    ev, _, raw, _ = maps
    short, _ = RawECCs.generate(ev, GATES, 2)
    short.check_identity_subset(raw, ev)
    with pytest.raises(BaseException) as info:
        try:
            raw.check_identity_subset(short, ev)
        except Exception:  # not an ordinary exception
            pytest.fail("internal error caught as Exception")
    assert type(info.value) is InternalError and str(info.value)


def test_find_equivalents_in_the_candidate_frame(maps):
    ev, _, raw, _ = maps
    assert raw.find_equivalents(ev, [Instr(X, [0])]) is None
    perms = [relabel_matrix(p, 3) for p in itertools.permutations(range(3))]
    for ecc in raw.simplify().to_list()[:150]:
        cand = ecc.circuits()[0]
        found = raw.find_equivalents(ev, cand)
        assert found is not None
        u = circuit_unitary(cand, 3)
        circuits = found.circuits()
        # All members act alike, and like the candidate up to a relabelling
        # of its output only: they are written in the candidate's input frame.
        u0 = circuit_unitary(circuits[0], 3)
        assert all(same_up_to_phase(u0, circuit_unitary(c, 3)) for c in circuits)
        assert any(same_up_to_phase(u, p @ u0) for p in perms)


def test_compute_next_key(maps):
    ev, _, raw, _ = maps
    root = ev.initial_key()
    one = [Instr(CX, [2, 0])]
    assert raw.compute_next_key(ev, root, one[0]) == ev.evaluate(one)[0].hash_value()
    assert raw.compute_next_key(ev, root ^ 1, one[0]) is None
    assert raw.compute_next_key(ev, root, Instr(X, [1])) is None
    with pytest.raises(OverflowError):
        raw.compute_next_key(ev, 2 ** 64, one[0])


@pytest.mark.parametrize("call, message", [
    (lambda raw, ev: raw.switch_evaluator(3), "argument 'new_evaluator': "),
    (lambda raw, ev: raw.check_identity_subset(ev, ev), "argument 'ecc1': "),
    (lambda raw, ev: raw.check_identity_subset(raw, raw), "argument 'evaluator': "),
    (lambda raw, ev: raw.find_equivalents(ev, "h"), "argument 'instrs': "),
    (lambda raw, ev: raw.compute_next_key(ev, 0, H), "argument 'instr': "),
])
def test_argument_errors(maps, call, message):
    ev, _, raw, _ = maps
    with pytest.raises(TypeError) as info:
        call(raw, ev)
    assert str(info.value).startswith(message)
