"""Symbolic gates: rules that hold for every value of the angle symbols.

The classes are checked against an evaluation that shares no code with the
library: numpy unitaries of hand-written matrices at several random values of
the symbols, for the Nam set {h, x, cx, rz} and a rotation set {rx, ry, rz, cz}.
"""
import functools
import json
import pathlib
import pickle
import re

import numpy as np
import pytest

import dravik
from dravik import ECCs, Evaluator, Gate, IdentityProver, RawECCs

THETA = "\u03b8"
S2 = 1 / np.sqrt(2)
FIXED = {
    "h": np.array([[S2, S2], [S2, -S2]]),
    "x": np.array([[0, 1], [1, 0]]),
    "cx": np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]]),
    "cz": np.diag([1, 1, 1, -1]),
    "swap": np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]]),
}
SAMPLES = pathlib.Path(__file__).parent / "testdata" / "quartz"


def angle(text, values):
    """The value of an angle text such as θ0+θ1 or -θ0-θ2."""
    assert re.fullmatch(r"(-?θ[0-3])([+-]θ[0-3])*", text), text
    return sum(float(sign + "1") * values[int(j)] for sign, j in re.findall(r"([+-]?)θ([0-3])", text))


def matrix(gate, values):
    if not gate.is_symbolic:
        return FIXED[gate.name]
    (text,) = gate.params
    a = angle(text, values)
    c, s = np.cos(a / 2), np.sin(a / 2)
    return {
        "rz": np.diag([1, np.exp(1j * a)]),  # the phase form, as the built-in rz gates
        "p": np.diag([1, np.exp(1j * a)]),
        "u1": np.diag([1, np.exp(1j * a)]),
        "rx": np.array([[c, -1j * s], [-1j * s, c]]),
        "ry": np.array([[c, -s], [s, c]]),
    }[gate.name]


def gate_on(n, g, qubits):
    k = len(qubits)
    full = np.zeros((1 << n, 1 << n), dtype=complex)
    for col in range(1 << n):
        m_in = sum(((col >> q) & 1) << (k - 1 - j) for j, q in enumerate(qubits))
        rest = col & ~sum(1 << q for q in qubits)
        for m_out in range(1 << k):
            row = rest | sum(((m_out >> (k - 1 - j)) & 1) << q for j, q in enumerate(qubits))
            full[row, col] += g[m_out, m_in]
    return full


def unitary(n, circuit, values):
    u = np.eye(1 << n, dtype=complex)
    for x in circuit:
        u = gate_on(n, matrix(x.gate, values), tuple(x.qargs)) @ u
    return u


def same_up_to_phase(a, b):
    return abs(abs(np.vdot(a, b)) - a.shape[0]) < 1e-9


@functools.lru_cache(maxsize=None)
def search(names, nparams, nqubits, max_size, seed=1, max_param_uses=None):
    fixed = [Gate.from_name(n) for n in names if n in FIXED]
    symbolic = Gate.symbolic_set([n for n in names if n not in FIXED], nparams)
    raw, counters = RawECCs.generate(
        Evaluator(nqubits, seed=seed), fixed + symbolic, max_size, max_param_uses=max_param_uses
    )
    return raw, raw.simplify(), counters


SETS = [(("h", "x", "cx", "rz"), 2, 2, 4), (("rx", "ry", "rz", "cz"), 2, 2, 3), (("h", "cx", "p"), 3, 2, 3)]


@pytest.mark.parametrize("names,nparams,nqubits,max_size", SETS)
def test_classes_hold_at_random_angles_in_numpy(names, nparams, nqubits, max_size):
    _, eccs, _ = search(names, nparams, nqubits, max_size)
    assert eccs.nparams == nparams and eccs.check() == []
    rng = np.random.default_rng(5)
    multi = [e for e in eccs if len(e) > 1]
    assert len(multi) > 10
    for _ in range(3):
        values = rng.uniform(-7, 7, size=4)
        for e in multi:
            circuits = e.circuits()
            ref = unitary(nqubits, circuits[0], values)
            for c in circuits[1:]:
                assert same_up_to_phase(ref, unitary(nqubits, c, values)), (str(e), values)


def test_nam_rules_hold_for_every_angle_and_not_for_one():
    raw, eccs, _ = search(("h", "x", "cx", "rz"), 2, 2, 4)
    rz = {a: Gate.from_name(f"rz({a})") for a in ("θ0", "θ1", "θ0+θ1")}
    cx = Gate.from_name("cx")
    ev = Evaluator(2, seed=1)

    def cls(*instrs):
        found = raw.find_equivalents(ev, list(instrs))
        assert found is not None
        return {" ".join(str(i) for i in c) for c in found.circuits()}

    # Merging: rz(θ0) rz(θ1) = rz(θ1) rz(θ0) = rz(θ0+θ1).
    assert cls(rz["θ0"](0), rz["θ1"](0)) == {"rz(θ0+θ1)(0)", "rz(θ0)(0) rz(θ1)(0)", "rz(θ1)(0) rz(θ0)(0)"}
    # rz commutes through the control of cx, not through its target.
    assert cls(rz["θ0"](0), cx(0, 1)) == {"rz(θ0)(0) cx(0, 1)", "cx(0, 1) rz(θ0)(0)"}
    assert len(cls(rz["θ0"](1), cx(0, 1))) == 1
    # Symbols are not numbers: rz(θ0) rz(θ0) is no rz(θ0+θ1).
    assert "rz(θ0+θ1)(0)" not in cls(rz["θ0"](0), rz["θ0"](0))


def test_symbol_renaming_keeps_one_class_per_orbit():
    raw, eccs, _ = search(("h", "x", "cx", "rz"), 2, 2, 4)
    reps = {" ".join(str(i) for i in e[0]) for e in eccs}
    # rz(θ1) alone is rz(θ0) renamed: the search files both, only the class
    # opened first is kept.
    ev = Evaluator(2, seed=1)
    assert raw.find_equivalents(ev, [Gate.from_name("rz(θ1)")(0)]) is not None
    assert "rz(θ0)(0)" in reps and "rz(θ1)(0)" not in reps
    assert "h(0) rz(θ0)(0)" in reps and "h(0) rz(θ1)(0)" not in reps


def test_use_limit_bounds_every_circuit():
    _, free, c_free = search(("h", "x", "cx", "rz"), 2, 2, 4)
    _, limited, c_lim = search(("h", "x", "cx", "rz"), 2, 2, 4, max_param_uses=1)
    assert c_lim[1] < c_free[1]
    for e in limited:
        for c in e:
            uses = [0, 0]
            for x in c:
                if x.gate.is_symbolic:
                    for j in re.findall(r"θ([0-3])", x.gate.params[0]):
                        uses[int(j)] += 1
            assert max(uses) <= 1
    with pytest.raises(ValueError, match="max_param_uses must be at least 1"):
        RawECCs.generate(Evaluator(2), Gate.symbolic_set(["rz"]), 2, max_param_uses=0)


def test_seed_covers_the_symbol_values():
    a, b, c = Evaluator(3, seed=9), Evaluator(3, seed=9), Evaluator(3, seed=10)
    assert a.symbol_values() == b.symbol_values() != c.symbol_values()
    assert all(0 <= v < 2 * np.pi for v in a.symbol_values()) and len(a.symbol_values()) == 4
    _, e1, _ = search(("h", "x", "cx", "rz"), 2, 2, 3, seed=4)
    raw2, _ = RawECCs.generate(Evaluator(2, seed=4), [Gate.from_name(n) for n in ("h", "x", "cx")]
                               + Gate.symbolic_set(["rz"], 2), 3)
    assert raw2.simplify() == e1


def test_gate_api():
    g = Gate.symbolic("rz", [0, 1])
    assert str(g) == "rz(θ0+θ1)" and g.name == "rz" and g.params == ["θ0+θ1"] and g.is_symbolic
    assert g.nqargs == 1 and Gate.from_name("rz(θ0+θ1)") == g and not Gate.from_name("h").is_symbolic
    assert str(g.adjoint()) == "rz(-θ0-θ1)" and g.adjoint().adjoint() == g
    assert [str(x) for x in Gate.symbolic_set(["rx", "u1"], 2)] == [
        "rx(θ0)", "rx(θ1)", "rx(θ0+θ1)", "u1(θ0)", "u1(θ1)", "u1(θ0+θ1)"]
    assert pickle.loads(pickle.dumps(g)) == g
    with pytest.raises(ValueError, match="is symbolic"):
        g.matrix
    for bad, msg in [(("rq", [0]), "No symbolic gate is named rq"), (("rz", []), "at least one symbol"),
                     (("rz", [4]), "out of range"), (("rz", [1, 1]), "appears twice")]:
        with pytest.raises(ValueError, match=msg):
            Gate.symbolic(*bad)
    with pytest.raises(ValueError, match="nparams must be 1 to 4"):
        Gate.symbolic_set(["rz"], 5)
    with pytest.raises(ValueError, match="is symbolic"):
        dravik.Circ([g(0)]).unitary()


def test_files_pickles_and_mixed_kinds(tmp_path):
    _, eccs, _ = search(("h", "x", "cx", "rz"), 2, 2, 3)
    path = tmp_path / "nam.bin"
    eccs.dump_postcard(str(path))
    back = ECCs.from_postcard(str(path))
    assert back == eccs and back.nparams == 2
    assert pickle.loads(pickle.dumps(eccs)) == eccs and pickle.loads(pickle.dumps(eccs)).nparams == 2
    data = path.read_bytes()
    assert data.endswith(b"\x0edravik:symbols\x02")
    # The same classes without the trailer claim fixed gates: refused.
    cut = tmp_path / "cut.bin"
    cut.write_bytes(data[: -len(b"\x0edravik:symbols\x02")])
    with pytest.raises(ValueError, match="Failed to read postcard data: The file mixes kinds: it is a file of fixed "
                                         "gates but uses symbolic gates"):
        ECCs.from_postcard(str(cut))
    # Junk after a fixed file is still ignored; a fixed file has no trailer.
    raw, _ = RawECCs.generate(Evaluator(2, seed=1), [Gate.from_name("h"), Gate.from_name("cx")], 2)
    fixed = raw.simplify()
    fixed.dump_postcard(str(path))
    assert not path.read_bytes().endswith(b"symbols\x00") and ECCs.from_postcard(str(path)).nparams == 0
    path.write_bytes(path.read_bytes() + b"\x0edravik:sym")
    assert ECCs.from_postcard(str(path)) == fixed


def test_check_finds_a_class_that_holds_only_for_some_angles():
    _, eccs, _ = search(("h", "x", "cx", "rz"), 2, 2, 3)
    func, args = eccs.__reduce__()[:2]
    state = eccs.__reduce__()[2]
    gates, data = state
    # rz(θ0) in place of rz(θ1) everywhere: classes that hold only when θ0 = θ1.
    swapped = tuple(Gate.from_name("rz(θ0)") if str(g) == "rz(θ1)" else g for g in gates)
    broken = func(*args)
    broken.__setstate__((swapped, data))
    assert broken.check() != []
    assert eccs.check() == []


def test_prover_refuses_symbolic_sets():
    _, eccs, _ = search(("h", "x", "cx", "rz"), 2, 2, 3)
    with pytest.raises(ValueError, match="The prover works with gates of fixed matrices only, not with symbolic gates"):
        IdentityProver.build_from_eccs(eccs)
    ids = eccs.to_identity_circuits()  # identities of symbolic gates check at fresh values
    assert len(ids) > 0


def quartz_doc(eccs, tmp_path, swaps=False):
    path = tmp_path / "q.json"
    eccs.dump_quartz(str(path), swaps=swaps)
    return json.loads(path.read_text())


def test_quartz_export_has_quartz_parameter_form(tmp_path):
    _, eccs, _ = search(("h", "x", "cx", "rz"), 2, 2, 3)
    doc = quartz_doc(eccs, tmp_path)
    sample = json.loads((SAMPLES / "nam_q2_n2.json").read_text())
    # Element 0: [[N, "", "", expressions...], [R, values...]], as in Quartz's own file.
    (table, values), (s_table, s_values) = doc[0], sample[0]
    assert table[0] == len(table) - 1 and s_table[0] == len(s_table) - 1
    assert table[1:3] == s_table[1:3] == ["", ""]
    assert values[0] == s_values[0] == 2 and len(values) == 3
    assert all(re.fullmatch(r"\d+/4611686018427387904", v) for v in values[1:] + s_values[1:])
    for i, e in enumerate(table[3:], start=2):  # after N and the two inputs P0, P1
        op, out, ins = e
        assert op == "add" and out == [f"P{i}"] and all(int(p[1:]) < i for p in ins)
    for e in s_table[3:]:
        assert [type(x) for x in e] == [str, list, list]
    # Gate records: the bare name, qubit outputs, then qubit inputs with one parameter wire.
    wires = {}
    for i, e in enumerate(table[3:], start=2):
        wires[f"P{i}"] = set(e[2])
    seen_sum = False
    for doc_ in (doc, sample):
        for circuits in doc_[1].values():
            for (width, count), gates in circuits:
                assert count == len(gates)
                for name, outs, ins in gates:
                    assert name in ("h", "x", "cx", "rz")
                    qs = [q for q in ins if q.startswith("Q")]
                    ps = [p for p in ins if p.startswith("P")]
                    assert outs == qs and ins == qs + ps
                    assert len(ps) == (name == "rz")
                    if doc_ is doc and ps and ps[0] in wires:
                        assert wires[ps[0]] == {"P0", "P1"}
                        seen_sum = True
    assert seen_sum  # rz(θ0+θ1) written through an add entry


def test_fixed_export_keeps_its_header(tmp_path):
    raw, _ = RawECCs.generate(Evaluator(2, seed=1), [Gate.from_name("h"), Gate.from_name("cx")], 3)
    assert quartz_doc(raw.simplify(), tmp_path, swaps=True)[0] == [[0], [0]]
