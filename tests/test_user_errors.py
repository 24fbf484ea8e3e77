"""Mistakes in the input are catchable: each raises an exception that is both
dravik.InternalError (what it always raised) and the ordinary class, with the
same message; failed internal invariants stay plain InternalError."""
import json

import numpy as np
import pytest

import dravik
from dravik import Circ, ECCs, Evaluator, Gate, IdentityCirc, Instr, StateVec

H, X, CX = (Gate.from_name(n) for n in ("h", "x", "cx"))
CCX = Gate("ue_ccx", [], np.eye(8)[[0, 1, 2, 3, 4, 5, 7, 6]])


def quartz_file(tmp_path):
    path = tmp_path / "doc.json"
    path.write_text(json.dumps([[[0], [0]], {"0_0": [[[1, 1], [["h", ["Q0"], ["Q0"]]]]]}]))
    return str(path)


CASES = [
    # (call, ordinary class, message or its start)
    (lambda _: CX(0), TypeError, "Number of arguments not match for gate cx"),
    (lambda _: H(0, 1), TypeError, "Number of arguments not match for gate h"),
    (lambda _: CX(dravik.Argument("q", 0)), TypeError, "Number of arguments not match for gate cx"),
    (lambda _: CX(0, 0), ValueError, "Qubit arguments must be unique"),
    (lambda _: CX(dravik.Argument("q", 1), dravik.Argument("q", 1)), ValueError, "Qubit arguments must be unique"),
    (lambda _: CCX(0, 1, 2), ValueError, "A compact instruction takes at most two qubits"),
    (lambda _: Instr(CX, [1, 1]), ValueError, "Qubit arguments must be unique"),
    (lambda _: Instr(CX, [1]), ValueError, "Number of qubit arguments does not match gate arity"),
    (lambda _: Instr(H, [9]).apply_permutation([0]), ValueError, "assertion failed: idx < 8"),
    (lambda _: Circ([H(0)], perm=[0, 0]), ValueError, "Permutation values must be unique"),
    (lambda _: Circ([H(0)], perm=[9]), ValueError, "Permutation values must be less than 8"),
    (lambda _: Circ([H(3)], perm=[0, 1, 2]), ValueError, "Permutation length must be greater than the max qubit"),
    (lambda _: Circ([H(8)]), ValueError, "Permutation length must be less than or equal to 8"),
    (lambda _: Circ([])[0], IndexError, "attempt to calculate the remainder with a divisor of zero"),
    (lambda _: IdentityCirc(Circ([]))[0], IndexError, "attempt to calculate the remainder with a divisor of zero"),
    (lambda _: Circ([H(0)]).rotate(2), IndexError, "slice index out of range"),
    (lambda _: Circ([X(0)]).rotate_representative(), ValueError, "IdentityCirc: circuit is not identity"),
    (lambda _: IdentityCirc(Circ([X(0)])), ValueError, "IdentityCirc: circuit is not identity"),
    (lambda _: IdentityCirc(Circ([X(0), X(0)])).qargs_forward(2), IndexError, "index out of bounds"),
    (lambda _: Gate("x3", [], np.eye(3, dtype=complex)), ValueError,
     "Matrix must have a number of rows that is a power of two"),
    (lambda _: Gate("x24", [], np.ones((2, 4), complex)), ValueError, "Matrix must be squared"),
    (lambda _: Gate("half", [], np.eye(2) / 2), ValueError, "Matrix is not unitary"),
    (lambda p: ECCs.from_postcard(quartz_file(p)), ValueError, "Failed to deserialize Gate16 from"),
    (lambda _: IdentityCirc.from_python({"instrs": [("nope", (0, 255))], "perm": {"raw": 1 << 24}}), ValueError,
     "Failed to deserialize Gate16 from nope"),
    (lambda _: Evaluator(40), ValueError, "Number of qubits too large"),
    (lambda _: Evaluator(1).evaluate([H(1)]), IndexError, "index out of bounds"),
    (lambda _: StateVec([1.0, 0.0, 0.0], [0.0, 0.0, 0.0]), ValueError, "Length must be a power of 2"),
    (lambda _: StateVec([1.0, 0.0], [0.0, 0.0])[2], IndexError, "index out of bounds"),
    (lambda _: dravik.RawECCs.generate(Evaluator(2), [CCX], 1, verbose=False), ValueError,
     "Only 1 and 2 qubit instructions are supported"),
    (lambda _: dravik.RawECCs.search(Evaluator(2), [H(2)], 1, verbose=False), ValueError,
     "Instruction h(2) uses a qubit outside"),
    # A symbolic gate has a matrix only once values are bound to its symbols.
    (lambda _: Gate.symbolic("rz", [0]).matrix, ValueError, "Gate rz(θ0) is symbolic"),
    (lambda _: Circ([Gate.symbolic("rx", [0, 1])(0)]).unitary(), ValueError, "Gate rx(θ0+θ1) is symbolic"),
]


@pytest.mark.parametrize("call, kind, message", CASES)
def test_user_mistakes_are_both_internal_error_and_the_ordinary_class(tmp_path, call, kind, message):
    with pytest.raises(Exception) as info:  # an Exception: `except Exception` catches it
        call(tmp_path)
    err = info.value
    assert isinstance(err, kind) and isinstance(err, dravik.InternalError)
    assert str(err).startswith(message)
    # The class of each kind is one and the same, importable from the package.
    assert type(err) is {ValueError: dravik.UserValueError, IndexError: dravik.UserIndexError,
                         TypeError: dravik.UserTypeError}[kind]


def test_callers_catching_internal_error_keep_working():
    try:
        CX(0, 0)
    except dravik.InternalError as e:
        assert str(e) == "Qubit arguments must be unique"
    else:
        pytest.fail("no error")


def test_a_failed_invariant_is_still_only_an_internal_error():
    # An unvalidated identity read back from its Python form can hold a qubit
    # no permutation reaches; relabelling it trips an internal assertion.
    x = IdentityCirc.from_python({"instrs": [("h", (9, 255))], "perm": {"raw": 1 << 24}})
    with pytest.raises(BaseException) as info:
        try:
            x.inner.inverse()
        except Exception:
            pytest.fail("an internal invariant was caught as Exception")
    assert type(info.value) is dravik.InternalError
