"""Pickling and copying of the value classes, also into a fresh process."""
import copy
import copyreg
import multiprocessing
import operator
import pickle

import numpy as np
import pytest

import dravik
from dravik import Circ, ECCs, Evaluator, Gate, IdentityCirc, IdentityProver, Instr, Proof, RawECCs

H, CX, T, SWAP = (Gate.from_name(n) for n in ("h", "cx", "t", "swap"))
# Gates the gate table does not start with: a parameterised phase gate, its
# adjoint (named with a dagger) and a two-qubit gate.
U = Gate("pk_u", ["a"], np.diag([1, np.exp(0.4321j)]))
UDG = U.adjoint()
CV = Gate("pk_cv", [], np.diag([1, 1, 1, np.exp(0.1234j)]).astype(complex))


@pytest.fixture(scope="module")
def eccs():
    raw, _ = RawECCs.generate(Evaluator(2), [H, CX, U], 2)
    return raw.simplify()


def repeated_qubit():
    """cx(1, 1): refused by every constructor, but a state can still hold it."""
    i = Instr.__new__(Instr)
    i.__setstate__((CX, 1, 1))
    return i


def values(eccs):
    c = Circ([H(0), CX(0, 1), U(1), Instr(CV, [2, 0]), UDG(2)], [2, 0, 1])
    return [H, T, Gate.from_name("rz(-pi/16)"), U, UDG, CV,
            H(0), U(3), CV(1, 0), Instr(H, [255]), repeated_qubit(),  # every value an Instr can hold
            c, Circ([]), Circ([], [1, 0]),
            IdentityCirc(c + c.inverse()), IdentityCirc(Circ([])),
            eccs, eccs.filter_single(), eccs[0], eccs[-1]]


def same(a, b):
    """Same class, equal and with the same text form."""
    return type(a) is type(b) and a == b and str(a) == str(b)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trips(eccs, protocol):
    for v in values(eccs):
        assert same(pickle.loads(pickle.dumps(v, protocol=protocol)), v), v


def test_copy_and_deepcopy(eccs):
    vs = values(eccs)
    for v in vs:
        assert same(copy.copy(v), v) and same(copy.deepcopy(v), v)
    assert all(same(a, b) for a, b in zip(copy.deepcopy(vs), vs))


def test_gate_travels_by_name_or_by_definition():
    assert pickle.loads(pickle.dumps(H)) is not H and pickle.loads(pickle.dumps(H)) == H
    assert H.__getstate__() == ("h",) and Gate.from_name("rz(pi/3)").__getstate__() == ("rz(pi/3)",)
    name, params, matrix = UDG.__getstate__()
    assert (name, params) == ("pk_u\u2020", ["a"]) and np.array_equal(matrix, UDG.matrix)
    # Loading defines the gate again through the de-duplicating constructor:
    # a second definition of the same matrix is the same gate.
    assert Gate("pk_u", ["a"], np.diag([1, np.exp(0.4321j)])) == pickle.loads(pickle.dumps(U))


def test_round_trip_through_a_fresh_process(eccs):
    # A spawned worker starts with the built-in gates only; it runs standard
    # library functions only, so nothing but the values themselves can bring
    # the gates defined here into its table.
    w = Gate("pk_w", ["b"], np.diag([1, np.exp(0.2468j)]))
    cw = Gate("pk_cw", [], np.diag([1, 1, 1, np.exp(0.3579j)]).astype(complex))
    c = Circ([H(0), w(1), cw(1, 0), w.adjoint()(0)], [1, 0])
    sent = [c, IdentityCirc(c + c.inverse()), w(0), w]
    missing = "__import__('dravik').Gate.from_name('pk_w(b)') is None"
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        assert pool.apply(eval, (missing,))
        texts = pool.map(str, sent)
        unitaries = pool.map(operator.methodcaller("unitary"), [c, c.inverse()])
        back = pool.apply(copy.deepcopy, (sent,))
        assert not pool.apply(eval, (missing,))
    assert texts == [str(v) for v in sent]
    assert np.allclose(unitaries[0], c.unitary(), atol=1e-12)
    assert np.allclose(unitaries[1] @ unitaries[0], np.eye(4), atol=1e-12)
    assert all(same(a, b) for a, b in zip(back, sent))


def test_prover_and_proof_round_trip(eccs):
    # Built from classes that use user-defined gates, so the prover's state
    # must carry their definitions too.
    prover = IdentityProver.build_from_eccs(eccs)
    identities = {ident for ident, _, _ in eccs.to_identity_circuits()}
    derived = sorted(i for i in identities if prover.prove_identity(i, 3, 100_000) is None)
    assert derived
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(prover, protocol=protocol))
        assert back.get_assumed() == prover.get_assumed()
        assert back.__getstate__() == prover.__getstate__()  # proved set and rules too
        assert all(back.prove_identity(i, 3, 100_000) is None for i in derived)
    assert copy.deepcopy(prover).__getstate__() == prover.__getstate__()
    proofs = [prover.export_proof(i, 3, 100_000) for i in derived]
    for proof in proofs + [Proof([])]:
        assert proof is not None
        assert same(pickle.loads(pickle.dumps(proof)), proof) and same(copy.deepcopy(proof), proof)


def raw_classes(raw):
    """Every class of a raw map: its key, size, surface gates and members, in order."""
    return raw.__getstate__()


def test_evaluator_round_trips_and_evaluates_alike(eccs):
    circuits = [[], [H(0)], [H(0), CX(0, 1), T(1)], [CX(1, 0), U(0)]]
    for ev in (Evaluator(2), Evaluator(3, seed=7), Evaluator(0)):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(ev, protocol=protocol))
            assert back == ev and repr(back) == repr(ev)
            for c in circuits if ev.nqubits() >= 2 else [[]]:
                a, b = ev.evaluate(c), back.evaluate(c)
                assert a[0].hash_value() == b[0].hash_value() and a[1:3] == b[1:3] and a[3] == b[3]
            assert back.initial_key() == ev.initial_key()
        assert copy.deepcopy(ev) == ev


def test_an_unpickled_evaluator_searches_alike_in_a_fresh_process():
    ev = Evaluator(2)  # from operating-system entropy: only its states can make the worker agree
    raw, counters = RawECCs.generate(ev, [H, CX, T], 3, verbose=False)
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        search = "__import__('dravik').RawECCs.generate(ev, gates, 3, verbose=False)"
        r2, c2 = pool.apply(eval, (search, {"ev": ev, "gates": [H, CX, T]}))
    assert c2 == counters and r2.simplify() == raw.simplify()
    assert raw_classes(r2) == raw_classes(raw)


def test_symbolic_search_state_survives_pickling():
    """The symbol values travel with the evaluator (one from operating-system entropy has no seed to
    draw them again), the symbol count and the renamed copies with the raw map."""
    ev = Evaluator(2)
    back = pickle.loads(pickle.dumps(ev))
    assert back.symbol_values() == ev.symbol_values() and back == ev
    gates = [H, CX, *Gate.symbolic_set(["rz"], 2)]
    raw, counters = RawECCs.generate(ev, gates, 3, verbose=False)
    again, counters2 = RawECCs.generate(back, gates, 3, verbose=False)
    assert counters2 == counters and raw_classes(again) == raw_classes(raw)
    assert raw.nparams == 2 and len(raw_classes(raw)[4]) > 0  # some classes are renamings of others
    copied = pickle.loads(pickle.dumps(raw))
    assert copied.nparams == 2 and raw_classes(copied) == raw_classes(raw)
    assert copied.simplify() == raw.simplify() and copied.simplify().nparams == 2


def test_raw_eccs_round_trip(eccs):
    ev = Evaluator(2, seed=5)
    raw, _ = RawECCs.generate(ev, [H, CX, U], 3, verbose=False)
    for value in (raw, RawECCs(ev), raw.switch_evaluator(Evaluator(2, seed=6))):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(value, protocol=protocol))
            assert raw_classes(back) == raw_classes(value)
            assert back.simplify() == value.simplify()
    # The unpickled map answers the cross-checks as the original does.
    back = copy.deepcopy(raw)
    moved = back.switch_evaluator(Evaluator(2, seed=8))
    moved.check_identity_subset(back, ev)
    back.check_identity_subset(moved, Evaluator(2, seed=8))
    probe = [H(0), CX(0, 1), H(0)]
    assert back.find_equivalents(ev, probe) == raw.find_equivalents(ev, probe)


STATE_ERRORS = [
    (Gate, "x", TypeError, "Gate state must be a tuple of 3 items"),
    (Gate, ("nonesuch",), ValueError, "no built-in gate is named nonesuch"),
    (Gate, ("pk_u",), ValueError, "no built-in gate is named pk_u"),  # not built in: needs its matrix
    (Gate, ("v", [], [["1", "0"], ["0", "1"]]), TypeError, "matrix"),
    (Gate, ("v", [], [[1, 0], [0, 2]]), ValueError, "Matrix is not unitary"),
    (Instr, (H, 0), TypeError, "Instr state must be a tuple of 3 items"),
    (Instr, (H, 0, 256), OverflowError, ""),
    (Instr, ("h", 0, 255), TypeError, "Gate"),
    (Circ, (H(0).gate,), TypeError, "Circ state must be a tuple of 2 items"),
    (Circ, ((H,), "bytes"), TypeError, "expected bytes"),
    (Circ, ((), Circ([H(0)]).__getstate__()[1]), ValueError, "invalid Circ state: gate position 0 is out of range"),
    (Circ, ((H,), Circ([H(0)]).__getstate__()[1] + b"\0"), ValueError, "invalid Circ state: trailing bytes"),
    (Circ, ((H,), Circ([H(0)]).__getstate__()[1][:-1]), ValueError, "invalid Circ state: Hit the end of buffer"),
    # h(1) on one qubit: the constructor refuses it, so does unpickling.
    (Circ, ((H,), b"\x01\x00\x01\xff\x80\x80\x80\x08"), ValueError, r"invalid Circ state: not a circuit: Circuit \{ h\(1\) \(0\) \}"),
    (IdentityCirc, ((H,), b"\x01\x00\x01\xff\x80\x80\x80\x08"), ValueError, "invalid IdentityCirc state: not a circuit"),
    (dravik.ECC, ((), b"\x00"), ValueError, "invalid ECC state: a class without members"),
    (ECCs, ((), b"\x00"), ValueError, "invalid ECCs state: Hit the end of buffer"),
    # As many qubits as the save file allows: 26 made check() take a gigabyte.
    (ECCs, ((), b"\x00\x1a"), ValueError, "invalid ECCs state: Number of qubits exceeds 8"),
    (ECCs, ((), b"\x00\x09"), ValueError, "invalid ECCs state: Number of qubits exceeds 8"),
    (IdentityProver, ((), b"\x00\x00"), ValueError, "invalid IdentityProver state: Hit the end of buffer"),
    (Proof, [(IdentityCirc(Circ([])), (0,))], TypeError, "expected None or"),
    (Evaluator, (None, [1.0], [0.0], [1.0], [0.0]), TypeError, "Evaluator state must be a tuple of 6 items"),
    (Evaluator, (None, [1.0, 0.0], [0.0], [1.0], [0.0], [0.0] * 4), ValueError, "invalid Evaluator state"),
    (Evaluator, (None, [0.5] * 3, [0.0] * 3, [0.5] * 3, [0.0] * 3, [0.0] * 4), ValueError, "invalid Evaluator state"),
    (Evaluator, (-1, [1.0], [0.0], [1.0], [0.0], [0.0] * 4), OverflowError, ""),
    # The symbol values: one per symbol, finite.
    (Evaluator, (None, [1.0], [0.0], [1.0], [0.0], [0.0] * 3), ValueError, "4 finite symbol values"),
    (Evaluator, (None, [1.0], [0.0], [1.0], [0.0], [0.0, float("nan"), 0.0, 0.0]), ValueError, "finite symbol"),
    (RawECCs, (1, True, []), TypeError, "RawECCs state must be a tuple of 5 items"),
    (RawECCs, (9, True, [], 0, []), ValueError, "invalid RawECCs state: more than 8 qubits"),
    (RawECCs, (1, True, [(5, 0, [], [], [])], 0, []), ValueError, "invalid RawECCs state: a class without members"),
    (RawECCs, (1, True, [(5, 0, [], [], [(1 << 24, [], 1 << 24)])] * 2, 0, []), ValueError, "a key is given twice"),
    (RawECCs, (1, True, [(5, 0, [], [], [(3, [], 1 << 24)])], 0, []), ValueError, "is not a permutation"),
    (RawECCs, (1, True, [(5, 0, [], [], [(1 << 24, [H(9)], 1 << 24)])], 0, []), ValueError, "beyond 7"),
    (RawECCs, (1, True, [(5, 0, ["h"], [], [])], 0, []), TypeError, "Instr"),
    (RawECCs, (1, True, [], 5, []), ValueError, "invalid RawECCs state: more than 4 symbols"),
    (RawECCs, (1, True, [(5, 1, [], [], [(1 << 24, [], 1 << 24)])], 2, [1]), ValueError, "renamed copies"),
    (RawECCs, (1, True, [(5, 1, [], [], [(1 << 24, [], 1 << 24)]), (6, 1, [], [], [(1 << 24, [], 1 << 24)])], 2,
               [1, 1]), ValueError, "renamed copies"),
]


@pytest.mark.parametrize("cls, state, exc, message", STATE_ERRORS)
def test_malformed_states_fail_cleanly(cls, state, exc, message):
    obj = cls.__new__(cls)
    with pytest.raises(exc, match=message):
        obj.__setstate__(state)


@pytest.mark.parametrize("value", [dravik.StateVec([1, 0], [0, 0]), dravik.Argument("q", 0),
                                   dravik.Instruction(H, [("q", 0)])],
                         ids=lambda v: type(v).__name__)
def test_other_classes_refuse_pickling_with_every_protocol(value):
    name = type(value).__name__
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError, match=f"^cannot pickle '{name}' object$"):
            pickle.dumps(value, protocol=protocol)
    with pytest.raises(TypeError, match="cannot pickle"):
        copy.copy(value)


def _mutations():
    from hypothesis import strategies as st
    leaf = st.one_of(st.none(), st.booleans(), st.integers(-2, 2**33), st.text(max_size=3), st.just(H(0)),
                     st.just(CX(1, 0)), st.just(1 << 24), st.just(0x01000010 | (1 << 25)))
    return st.recursive(leaf, lambda inner: st.lists(inner, max_size=3) | st.tuples(inner, inner, inner),
                        max_leaves=8)


def _replace(value, path, new):
    """`value` with the item at `path` (indices into nested lists and tuples) replaced."""
    if not path or not isinstance(value, (list, tuple)) or not value:
        return new
    i = path[0] % len(value)
    items = list(value)
    items[i] = _replace(items[i], path[1:], new)
    return type(value)(items)


def test_fuzz_raw_eccs_and_evaluator_states():
    from hypothesis import HealthCheck, given, settings, strategies as st
    raw, _ = RawECCs.generate(Evaluator(2, seed=4), [H, CX], 2, verbose=False)
    states = {RawECCs: raw.__getstate__(), Evaluator: Evaluator(2, seed=4).__getstate__()}

    @settings(max_examples=300, deadline=None, derandomize=True, suppress_health_check=list(HealthCheck))
    @given(st.sampled_from([RawECCs, Evaluator]), st.lists(st.integers(0, 40), max_size=6), _mutations())
    def check(cls, path, new):
        obj = cls.__new__(cls)
        try:
            obj.__setstate__(_replace(states[cls], path, new))
        except (TypeError, ValueError, OverflowError):
            return
        # Whatever loads is usable.
        if cls is RawECCs:
            obj.__getstate__()
        else:
            repr(obj)

    check()


# Objects that never got a value: made by __new__ alone, unpickled or copied
# without a state. Whatever is done with one either works or raises
# TypeError; nothing may reach the storage of a value that was never built.
BARE = {
    "new": lambda cls: cls.__new__(cls),
    "pickle without state": lambda cls: pickle.loads(b"\x80\x02c" + cls.__module__.encode() + b"\n" +
                                                     cls.__name__.encode() + b"\n)\x81."),
    "copy without state": lambda cls: copy._reconstruct(None, None, copyreg.__newobj__, (cls,), state=None),
}
PROBES = [str, repr, hash, len, bool, list, copy.copy, copy.deepcopy, pickle.dumps,
          lambda o: o == o, lambda o: o != o, lambda o: o < o, lambda o: o[0], lambda o: o + o,
          lambda o: operator.imul(o, 2), lambda o: H(0) in o, lambda o: o.__getstate__()]


@pytest.mark.parametrize("make", BARE.values(), ids=BARE.keys())
@pytest.mark.parametrize("cls", [getattr(dravik, n) for n in dravik.dravik.__all__], ids=lambda c: c.__name__)
def test_objects_without_a_value_refuse_use(cls, make):
    obj = make(cls)
    assert type(obj) is cls
    probes = list(PROBES)
    for name in dir(cls):
        if not name.startswith("_"):
            probes.append(lambda o, n=name: getattr(o, n)())
    refused = 0
    for probe in probes:
        try:
            probe(obj)
        except TypeError as exc:
            refused += "not initialised" in str(exc)
    assert refused > 0
