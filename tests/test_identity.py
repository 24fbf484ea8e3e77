"""Circ and IdentityCirc from Python, checked against a numpy unitary oracle."""
import collections
import collections.abc
import inspect
import itertools

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from dravik import Circ, Gate, IdentityCirc, Instr, InternalError
from doc_support import specified

G = {name: Gate.from_name(name) for name in ["h", "x", "s", "t", "tdg", "cx", "cz", "cs", "swap"]}
ONE_QUBIT = ["h", "x", "s", "t", "tdg"]
TWO_QUBIT = ["cx", "cz", "cs", "swap"]


def I(name, *qs):
    return Instr(G[name], list(qs))


# ------------------------------------------------------------------ oracle

def permut_bv(perm, i):
    return sum(1 << p for j, p in enumerate(perm) if i >> j & 1)


def unitary(c, n=None):
    """Operator of a circuit on n qubits: qubit k is bit k of the amplitude
    index, the first qubit argument the most significant bit of a gate's
    matrix index; the trailing permutation sends qubit j to perm[j]."""
    n = c.nqubits() if n is None else n
    dim = 1 << n
    u = np.eye(dim, dtype=complex)
    for ins in c.instrs:
        qs = list(ins.qargs)
        m = ins.gate.matrix
        k = len(qs)
        op = np.zeros((dim, dim), dtype=complex)
        for col in range(dim):
            j = sum((col >> q & 1) << (k - 1 - a) for a, q in enumerate(qs))
            base = col & ~sum(1 << q for q in qs)
            for r in range(1 << k):
                row = base | sum((r >> (k - 1 - a) & 1) << q for a, q in enumerate(qs))
                op[row, col] += m[r, j]
        u = op @ u
    perm = list(c.perm) + list(range(len(c.perm), n))
    p = np.zeros((dim, dim))
    for i in range(dim):
        p[permut_bv(perm, i), i] = 1
    return p @ u


def same_up_to_phase(a, b):
    k = np.unravel_index(np.argmax(np.abs(a)), a.shape)
    if abs(a[k]) < 1e-9:
        return np.allclose(b, 0)
    phase = b[k] / a[k]
    return abs(abs(phase) - 1) < 1e-9 and np.allclose(a * phase, b, atol=1e-9)


def is_identity(c):
    return same_up_to_phase(np.eye(1 << c.nqubits()), unitary(c))


# -------------------------------------------------------------- strategies

@st.composite
def circuits(draw, n=None, min_len=0, max_len=7, all_qubits=False):
    n = draw(st.integers(1, 3)) if n is None else n
    instrs = []
    for _ in range(draw(st.integers(min_len, max_len))):
        if n > 1 and draw(st.booleans()):
            a, b = draw(st.permutations(range(n)))[:2]
            instrs.append(I(draw(st.sampled_from(TWO_QUBIT)), a, b))
        else:
            instrs.append(I(draw(st.sampled_from(ONE_QUBIT)), draw(st.integers(0, n - 1))))
    if all_qubits:
        # Swaps are folded into the permutation, so they do not count.
        used = {q for ins in instrs if ins.gate != G["swap"] for q in ins.qargs}
        instrs += [I("h", q) for q in range(n) if q not in used]
    return Circ(instrs, draw(st.permutations(range(n))))


# ------------------------------------------------------------- properties

@settings(max_examples=60, deadline=None, derandomize=True)
@given(circuits())
def test_inverse_is_an_involution_and_inverts(c):
    assert c.inverse().inverse() == c
    assert same_up_to_phase(np.linalg.inv(unitary(c)), unitary(c.inverse()))


@settings(max_examples=60, deadline=None, derandomize=True)
@given(circuits(), circuits())
def test_composition_and_its_inverse(a, b):
    ab = a + b
    n = ab.nqubits()
    assert n == max(a.nqubits(), b.nqubits())
    assert same_up_to_phase(unitary(b, n) @ unitary(a, n), unitary(ab))
    assert same_up_to_phase(unitary(b.inverse() + a.inverse(), n), unitary(ab.inverse()))


@settings(max_examples=60, deadline=None, derandomize=True)
@given(circuits(max_len=9))
def test_remove_swaps_preserves_the_operator(c):
    r = c.remove_swaps()
    assert all(ins.gate != G["swap"] for ins in r.instrs)
    assert same_up_to_phase(unitary(c), unitary(r))


@settings(max_examples=40, deadline=None, derandomize=True)
@given(circuits(all_qubits=True))
def test_representative_is_invariant_under_relabelling(c):
    rep = c.representative()
    for p in itertools.permutations(range(c.nqubits())):
        assert c.permut(list(p)).representative() == rep
    # The pair's relabelling, applied to the swap-free compacted circuit,
    # reproduces the representative up to reordering commuting gates.
    r, applied = c.representative_with_perm()
    assert r == rep
    assert c.remove_swaps().permut(list(applied)).representative() == rep


@settings(max_examples=30, deadline=None, derandomize=True)
@given(circuits(min_len=1, max_len=5, all_qubits=True))
def test_rotate_representative_of_identity_is_invariant(a):
    ident = a + a.inverse()
    assert is_identity(ident)
    key = ident.rotate_representative()
    assert is_identity(key.inner)
    for k in range(-len(ident), len(ident) + 1):
        assert ident.rotate(k).rotate_representative() == key
    for p in itertools.permutations(range(ident.nqubits())):
        assert ident.permut(list(p)).rotate_representative() == key


@settings(max_examples=40, deadline=None, derandomize=True)
@given(circuits(max_len=6))
def test_python_object_form_round_trips(c):
    x = IdentityCirc.from_python(IdentityCirc(c + c.inverse()).pythonize())
    assert x.inner == c + c.inverse()
    assert hash(x) == hash(IdentityCirc(c + c.inverse()))


# ---------------------------------------------------------------- examples

def test_text_forms_indexing_and_order():
    c = Circ([I("h", 0), I("cx", 0, 1)], [1, 0])
    assert str(c) == "Circuit { h(0) cx(0, 1) (1 0) }"
    assert repr(c) == "Circ { instrs: [h(0), cx(0, 1)], perm: (1 0) }"
    assert str(Circ([])) == "Circuit { () }"
    assert Circ([]).nqubits() == 0 and len(Circ([])) == 0 and Circ([]).is_empty()
    assert Circ([]).representative() == Circ([])
    assert c.perm == (1, 0) and c.len() == 2 and not c.is_empty()
    assert [str(i) for i in c.instrs] == ["h(0)", "cx(0, 1)"]
    assert str(c[-1]) == "cx(0, 1)" and str(c[2]) == "h(0)" and str(c[3]) == "cx(0, 1)"
    assert Circ([I("h", 2)]).perm == (0, 1, 2)
    assert sorted([Circ([I("x", 1)]), Circ([]), Circ([I("h", 0)], [1, 0]), Circ([I("h", 0)])]) == [
        Circ([]), Circ([I("h", 0)]), Circ([I("h", 0)], [1, 0]), Circ([I("x", 1)])]
    assert c == Circ([I("h", 0), I("cx", 0, 1)], [1, 0]) and hash(c) == hash(Circ(c.instrs, [1, 0]))
    assert c != 3 and not (c == 3)
    with pytest.raises(TypeError):
        c < 3
    with pytest.raises(TypeError):
        c + 3
    assert [str(i) for i in Circ([I("h", 0)], [2, 0, 1]).instrs_with_swaps()] == ["h(0)", "swap(0, 2)", "swap(0, 1)"]
    assert Circ([I("swap", 0, 1), I("x", 0)]).remove_swaps() == Circ([I("x", 1)], [1, 0])


def test_identity_members():
    xx = Circ([I("x", 0), I("x", 0)])
    x = IdentityCirc(xx)
    assert x.inner == xx and x.nqubits() == 1 and len(x) == 2 and str(x[-1]) == "x(0)"
    assert str(x) == "Identity { x(0) x(0) (0) }"
    assert repr(x) == "IdentityCirc(Circ { instrs: [x(0), x(0)], perm: (0) })"
    assert str(IdentityCirc(Circ([]))) == "Identity { () }"
    assert x.check() is True
    assert x.qargs_forward(0) == [1] and x.qargs_forward(1) == [0] and x.qargs_backward(0) == [1]
    assert IdentityCirc(Circ([I("cx", 0, 1), I("cx", 0, 1)])).qargs_forward(0) == [1, 1]
    assert 0 <= x.hash_value() < 2**64
    h = x.hash_value() & (2**64 - 1)
    signed = h - 2**64 if h >= 2**63 else h
    assert hash(x) == (-2 if signed == -1 else signed)
    # The constructor keeps the circuit; the canonical key may differ.
    c = Circ([I("h", 1), I("h", 1), I("x", 0), I("x", 0)])
    assert IdentityCirc(c).inner == c
    assert IdentityCirc(c) != c.rotate_representative()
    assert IdentityCirc(c) > c.rotate_representative() or IdentityCirc(c) < c.rotate_representative()


def test_python_object_form():
    x = IdentityCirc.from_python({"perm": {"raw": 33554440}, "instrs": [("cx", (0, 1)), ("h", (1, 255))], "x": 1})
    assert x.inner == Circ([I("cx", 0, 1), I("h", 1)], [0, 1])
    d = x.pythonize()
    assert list(d) == ["instrs", "perm"]
    assert d == {"instrs": [("cx", (0, 1)), ("h", (1, 255))], "perm": {"raw": 33554440}}
    # The permutation also reads as a one-element sequence; read-back
    # circuits are not validated (qubit 5 on a 2-qubit permutation).
    y = IdentityCirc.from_python({"instrs": [["h", [5, 255]]], "perm": [33554440]})
    assert str(y) == "Identity { h(5) (0 1) }"


class Pairs(collections.abc.Mapping):
    """A mapping whose items may repeat a key."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def __getitem__(self, k):
        return dict(self.pairs)[k]

    def __iter__(self):
        return iter(k for k, _ in self.pairs)

    def __len__(self):
        return len(self.pairs)

    def items(self):
        return list(self.pairs)


OK_PERM = {"raw": 33554440}


@pytest.mark.parametrize("obj, exc, needle", [
    ({"perm": OK_PERM}, ValueError, "missing field `instrs`"),
    ({"instrs": []}, ValueError, "missing field `perm`"),
    (Pairs(("instrs", []), ("perm", OK_PERM), ("perm", OK_PERM)), ValueError, "duplicate field `perm`"),
    (Pairs(("instrs", []), ("instrs", []), ("perm", OK_PERM)), ValueError, "duplicate field `instrs`"),
    ({"instrs": [], "perm": {}}, ValueError, "missing field `raw`"),
    ([], ValueError, "expected a mapping"),
    ({"instrs": "h", "perm": OK_PERM}, ValueError, "instrs"),
    ({"instrs": [("h", (0,))], "perm": OK_PERM}, ValueError, "qubit"),
    ({"instrs": [("h", (0, 256))], "perm": OK_PERM}, ValueError, "out of range"),
    ({"instrs": [(1, (0, 255))], "perm": OK_PERM}, ValueError, "gate name"),
    ({"instrs": [("h", (0, 255), 1)], "perm": OK_PERM}, ValueError, "instruction"),
    ({"instrs": [], "perm": {"raw": 2**32}}, ValueError, "out of range"),
    ({"instrs": [], "perm": {"raw": 0x02000000}}, ValueError, "not a permutation"),  # (0 0)
    ({"instrs": [], "perm": {"raw": 0x09000000}}, ValueError, "not a permutation"),  # length 9
    ({"instrs": [("nosuchgate", (0, 255))], "perm": OK_PERM}, InternalError, "Failed to deserialize Gate16 from nosuchgate"),
    # A str without UTF-8 text (a lone surrogate) as the gate name.
    ({"instrs": [("h\udc80", (0, 255))], "perm": OK_PERM}, ValueError, "gate name is not valid text"),
])
def test_python_object_form_errors(obj, exc, needle):
    with pytest.raises(exc) as e:
        IdentityCirc.from_python(obj)
    assert needle in str(e.value)


# Seeded fuzzing of the Python-object form: whatever nested values arrive,
# from_python gives an identity whose own form reads back to it, or one of
# the documented errors; never another exception or a crash.
_ATOMS = st.one_of(st.integers(-2, 2**33), st.sampled_from(["h", "cx", "t", "x\ud800", "instrs", "perm", "raw"]),
                   st.text(max_size=3), st.none(), st.booleans(), st.binary(max_size=2))
_VALUES = st.recursive(_ATOMS, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.tuples(inner, inner),
    st.dictionaries(st.sampled_from(["instrs", "perm", "raw", "\udcff"]), inner, max_size=3)), max_leaves=12)
_FORMS = st.one_of(_VALUES, st.fixed_dictionaries({
    "instrs": st.lists(st.tuples(st.sampled_from(["h", "cx", "t", "h", "t", "nope", "h\udc80"]),
                                 st.tuples(st.integers(0, 3) | st.integers(0, 300), st.sampled_from([1, 255]))),
                       max_size=3),
    "perm": st.sampled_from([{"raw": 0x01000000}, {"raw": 0x02000008}, {"raw": 0x03000088}, {"raw": 0x02000001}])
    | st.fixed_dictionaries({"raw": st.integers(0, 2**32)})}))


@settings(max_examples=250, deadline=None, derandomize=True)
@given(_FORMS)
def test_fuzz_python_object_form(obj):
    try:
        x = IdentityCirc.from_python(obj)
    except (ValueError, TypeError, OverflowError):
        return
    except InternalError as exc:
        assert str(exc).startswith("Failed to deserialize Gate16 from ")
        return
    assert IdentityCirc.from_python(x.pythonize()) == x
    str(x), repr(x), hash(x), len(x)
    for use in (x.check, x.inner.unitary, x.inner.inverse):  # qubits are not validated: may fail a check
        try:
            use()
        except InternalError:
            pass


def test_python_object_form_ignores_keys_without_text():
    # A key that cannot be one of the field names is ignored like any other.
    x = IdentityCirc.from_python({"\ud800": 1, "instrs": [], "perm": OK_PERM, "p\udfffrm": None})
    assert x.pythonize() == {"instrs": [], "perm": OK_PERM}


@pytest.mark.parametrize("call, exc, message", [
    (lambda: Circ([I("h", 3)], [0, 1, 2]), ValueError, "Permutation length must be greater than the max qubit index."),
    (lambda: Circ([I("h", 8)]), ValueError, "Permutation length must be less than or equal to 8"),
    (lambda: Circ("hh"), TypeError, "argument 'instrs': "),
    (lambda: Circ([3]), TypeError, "argument 'instrs': "),
    (lambda: Circ([], "10"), TypeError, "argument 'perm': "),
    (lambda: Circ([], [1, 1]), ValueError, "Permutation values must be unique"),
    (lambda: Circ([I("h", 0)]).rotate(2), IndexError, "slice index out of range"),
    (lambda: Circ([I("h", 0)]).rotate(-2), IndexError, "slice index out of range"),
    (lambda: Circ([I("h", 0)]).rotate(2**70), OverflowError, ""),
    (lambda: Circ([])[0], IndexError, "attempt to calculate the remainder with a divisor of zero"),
    (lambda: IdentityCirc(Circ([]))[0], IndexError, "attempt to calculate the remainder with a divisor of zero"),
    (lambda: IdentityCirc(Circ([I("x", 0)])), ValueError, "IdentityCirc: circuit is not identity Identity { x(0) (0) } ["),
    (lambda: Circ([I("x", 0)]).rotate_representative(), ValueError, "IdentityCirc: circuit is not identity "),
    (lambda: IdentityCirc(3), TypeError, "argument 'circuit': "),
    (lambda: IdentityCirc(Circ([I("x", 0), I("x", 0)])).qargs_forward(2), IndexError, "index out of bounds"),
    (lambda: IdentityCirc(Circ([I("x", 0), I("x", 0)])).qargs_backward(2), IndexError, "index out of bounds"),
    (lambda: IdentityCirc(Circ([I("x", 0), I("x", 0)])).qargs_forward(-1), OverflowError, ""),
    # Unvalidated read-back forms fail cleanly instead of reaching the kernels.
    (lambda: IdentityCirc.from_python({"instrs": [("cx", (0, 255))], "perm": OK_PERM}).check(),
     ValueError, "IdentityCirc: instruction cx(0) cannot act"),
    (lambda: IdentityCirc.from_python({"instrs": [("h", (5, 255))], "perm": OK_PERM}).check(),
     ValueError, "IdentityCirc: instruction h(5) cannot act"),
])
def test_failures(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert str(e.value).startswith(message)
    # Mistakes in the input: the ordinary class, and InternalError as they always were.
    if exc in (ValueError, IndexError) and "argument" not in message:
        assert isinstance(e.value, InternalError)


def test_docstrings_and_signatures():
    assert specified(Circ.__doc__, "Circuit with an explicit trailing qubit permutation.")
    assert str(inspect.signature(Circ)) == "(instrs, perm=None)"
    assert specified(IdentityCirc.__doc__, "Canonical identity circuit (a circuit proven equivalent to identity).")
    assert str(inspect.signature(IdentityCirc)) == "(circuit)"
    docs = [
        (Circ.nqubits, "Number of qubits tracked by the permutation."),
        (Circ.len, "Number of instructions."),
        (Circ.is_empty, "Returns whether the circuit is empty."),
        (Circ.permut, "Applies a qubit permutation to this circuit."),
        (Circ.rotate, "Circularly rotates instruction order by `n`."),
        (Circ.inverse, "Returns inverse circuit."),
        (Circ.remove_swaps, "Removes explicit swap gates into the stored trailing permutation."),
        (Circ.representative, "Returns canonical circuit representative."),
        (Circ.representative_with_perm, "Returns `(representative, applied_perm)` used in canonicalization."),
        (Circ.rotate_representative, "Returns canonical identity representative across rotations/permutations."),
        (Circ.instrs_with_swaps, "Returns instructions plus swaps needed for stored permutation."),
        (IdentityCirc.from_python, "Parses a Python-serialized identity object."),
        (IdentityCirc.pythonize, "Converts this identity to a Python-serializable form."),
        (IdentityCirc.nqubits, "Returns number of qubits."),
        (IdentityCirc.qargs_forward, "For each argument of gate `gate_id`, returns next gate index using that qubit."),
        (IdentityCirc.qargs_backward, "For each argument of gate `gate_id`, returns previous gate index using that qubit."),
        (IdentityCirc.check, "Randomized semantic check that this circuit is identity."),
        (IdentityCirc.hash_value, "Stable hash of the canonical identity representation."),
    ]
    for fn, doc in docs:
        assert specified(fn.__doc__, doc), fn.__name__
    assert Circ.rotate.__text_signature__ == "(self, n)"
    assert IdentityCirc.from_python.__text_signature__ == "(obj)"
    assert IdentityCirc.qargs_forward.__text_signature__ == "(self, gate_id)"


def test_eccs_to_identity_circuits():
    import dravik
    if not hasattr(dravik, "RawECCs") or not hasattr(getattr(dravik, "ECCs", None), "to_identity_circuits"):
        pytest.skip("the search classes are not built into this module")
    raw = dravik.RawECCs.generate(dravik.Evaluator(2), [G["h"], G["cx"], G["t"]], 3)[0]
    eccs = raw.simplify()
    assert specified(eccs.to_identity_circuits.__doc__, "Converts classes into canonical identities plus witness circuit pairs.")
    out = eccs.to_identity_circuits()
    sizes = [len(e.circuits()) for e in eccs.to_list()]
    assert len(out) == sum(m - 1 for m in sizes) > 0
    assert out == sorted(out)
    for ident, initial, member in out:
        assert isinstance(ident, IdentityCirc) and isinstance(initial, Circ) and isinstance(member, Circ)
        assert is_identity(initial + member)
        assert is_identity(ident.inner)
        assert ident == (initial + member).rotate_representative()
    # One shared inverse representative per class with m members: m - 1 triples.
    by_initial = collections.Counter(str(t[1]) for t in out)
    assert sorted(by_initial.values()) == sorted(m - 1 for m in sizes if m > 1)


def test_rotate_representative_refuses_what_it_cannot_serve():
    # Every rotation of h(0)^50000 ties with every other: the canonical form
    # would compare 50,000 candidates of 50,000 gates. It used to run for
    # minutes; it is refused at once, while a long identity whose rotations
    # differ in their first gate is served.
    h, t, tdg, cx = (Gate.from_name(n) for n in ("h", "t", "tdg", "cx"))
    with pytest.raises(ValueError, match="^Circuit too long to canonicalise: 50000 instructions on 1 qubits"):
        Circ([h(0)] * 50000).rotate_representative()
    long = Circ([cx(0, 1), cx(0, 1)] + [t(0), tdg(0)] * 20000)
    assert long.rotate(5).rotate_representative() == long.rotate_representative()
