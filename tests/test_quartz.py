"""The Quartz ECC-set export, checked from the JSON text alone against what
Quartz's loader and optimiser need of a document:

- every circuit of a class has the same number of qubits (the loader does not
  check it and crashes on a class that mixes widths), and every qubit index is
  below it;
- each header's gate count is the number of gate records;
- the swap-free form uses only gates of the generated gate set (a context
  built from that set has no swap gate);
- all circuits of a class are one operator up to global phase, computed with
  numpy from hand-written matrices: with the qubits as written, no relabelling.
"""
import inspect
import json
import re

import numpy as np
import pytest

import dravik
from test_oracle import gate_on, same_up_to_phase

GATES = ("h", "cx", "t", "tdg")  # closed under adjoints: the generated gate set

# The form with swaps warns that swap is outside this gate set; the warning
# itself is tested in test_swaps_outside_the_gate_set_are_warned_about.
pytestmark = pytest.mark.filterwarnings("ignore:the Quartz document spells out:UserWarning")


@pytest.fixture(scope="module")
def eccs():
    raw, _ = dravik.RawECCs.generate(dravik.Evaluator(3), [dravik.Gate.from_name(n) for n in GATES], 4)
    return raw.simplify()


@pytest.fixture(scope="module")
def documents(eccs, tmp_path_factory):
    """The raw bytes of both forms: {True: with swaps, False: swap-free}."""
    out = {}
    for swaps in (True, False):
        path = tmp_path_factory.mktemp("quartz") / "eccs.json"
        eccs.dump_quartz(str(path), swaps=swaps)
        out[swaps] = path.read_bytes()
    return out


def parse(raw):
    """The document's classes, after the checks of its outer shape."""
    assert raw.startswith(b"[[[0],[0]],{") and raw.endswith(b"}]")
    assert not re.search(rb"\s", raw)  # compact
    doc = json.loads(raw)
    assert isinstance(doc, list) and len(doc) == 2 and doc[0] == [[0], [0]]
    keys = list(doc[1])
    assert [k.encode() for k in keys] == sorted(k.encode() for k in keys)
    for key in keys:
        assert re.fullmatch(r"(0|[1-9a-f][0-9a-f]*)_(0|[1-9][0-9]*)", key), key
    return doc[1]


def qubit_index(name):
    assert re.fullmatch(r"Q(0|[1-9][0-9]*)", name), name
    return int(name[1:])


def check_loadable(classes, allowed_gates):
    """Asserts what Quartz's loader needs of every class; returns the number
    of classes whose circuits would differ in width if each took its own."""
    mixed = 0
    for key, circuits in classes.items():
        assert len(circuits) >= 2, key
        widths = {header[0] for header, _ in circuits}
        assert len(widths) == 1, (key, widths)
        width = widths.pop()
        own = set()
        unitaries = []
        for (q, count), records in circuits:
            assert count == len(records), key
            ops = []
            for name, qubits, qubits_out in records:
                assert name in allowed_gates, (key, name)
                assert qubits == qubits_out
                idx = tuple(qubit_index(x) for x in qubits)
                assert all(i < width for i in idx), (key, idx, width)
                assert len(set(idx)) == len(idx) == (2 if name in ("cx", "swap") else 1)
                ops.append((name, idx))
            own.add(1 + max((i for _, idx in ops for i in idx), default=0))
            u = np.eye(1 << width, dtype=complex)
            for name, idx in ops:
                u = gate_on(width, name, idx) @ u
            unitaries.append(u)
        for u in unitaries[1:]:
            assert same_up_to_phase(unitaries[0], u), key
        mixed += len(own) > 1
    return mixed


@pytest.mark.parametrize("swaps", [True, False])
def test_both_forms_are_loadable(documents, swaps):
    classes = parse(documents[swaps])
    allowed = set(GATES) | ({"swap"} if swaps else set())
    # Classes of circuits of different own widths exist (the identity class
    # holds the empty circuit beside two-qubit ones): each is written at one.
    assert check_loadable(classes, allowed) > 0


def test_forms_follow_the_classes(eccs, documents):
    """The form with swaps lists every member once per distinct permutation;
    in variant v the members written without swaps are those sharing v's
    permutation, and the swap-free form holds exactly those groups of two or
    more, in order, as they are written there."""
    with_swaps, swap_free = parse(documents[True]), parse(documents[False])
    classes = eccs.to_list()
    variants = {}
    for key, circuits in with_swaps.items():
        k, v = key.split("_")
        variants.setdefault(int(k, 16), {})[int(v)] = circuits
    assert set(variants) == {k for k, ecc in enumerate(classes) if len(ecc.circuits()) >= 2}
    expected = {}
    for k, by_index in variants.items():
        assert sorted(by_index) == list(range(len(by_index)))
        materialised = [[[str(i.gate), [f"Q{q}" for q in i.qargs]] for i in c] for c in classes[k].circuits()]
        assert [[[n, qs] for n, qs, _ in records] for _, records in by_index[0]] == materialised
        members = len(materialised)
        seen = set()
        groups = []
        for v in range(len(by_index)):
            assert len(by_index[v]) == members
            plain = [j for j, (_, records) in enumerate(by_index[v]) if all(r[0] != "swap" for r in records)]
            assert plain and seen.isdisjoint(plain)  # every member in exactly one group
            seen.update(plain)
            if len(plain) >= 2:
                groups.append([by_index[v][j][1] for j in plain])
        assert seen == set(range(members))
        for i, group in enumerate(groups):
            width = 1 + max((qubit_index(q) for records in group for r in records for q in r[1]), default=0)
            expected[f"{k:x}_{i}"] = [[[width, len(records)], records] for records in group]
    assert swap_free == expected
    assert swap_free and b"swap" not in documents[False]


def test_keywords_and_default(eccs, tmp_path):
    paths = [tmp_path / f"{i}.json" for i in range(3)]
    eccs.dump_quartz(str(paths[0]))
    eccs.dump_quartz(filepath=str(paths[1]), swaps=True)
    eccs.dump_quartz(str(paths[2]), False)
    assert paths[0].read_bytes() == paths[1].read_bytes() != paths[2].read_bytes()
    for bad in (1, None, "no"):
        with pytest.raises(TypeError, match="argument 'swaps'"):
            eccs.dump_quartz(str(tmp_path / "bad.json"), swaps=bad)
    assert not (tmp_path / "bad.json").exists()
    sig = inspect.signature(dravik.ECCs.dump_quartz)
    assert list(sig.parameters) == ["self", "filepath", "swaps"] and sig.parameters["swaps"].default is True
    doc = dravik.ECCs.dump_quartz.__doc__
    assert doc.startswith("Exports ECCs to Quartz JSON format.") and "swaps=False" in doc


def test_singletons_and_missing_directory(tmp_path):
    # Two classes of one member each (h on qubit 0, then the empty circuit).
    save = tmp_path / "s.bin"
    save.write_bytes(b"\x02\x01\x00\x88\x80\x80\x10\x01\x01\x01h\x00\xff\x88\x80\x80\x10\x02")
    single = dravik.ECCs.from_postcard(str(save))
    for swaps in (True, False):
        path = tmp_path / "s.json"
        single.dump_quartz(str(path), swaps=swaps)
        assert path.read_bytes() == b"[[[0],[0]],{}]"
        with pytest.raises(OSError) as exc:
            single.dump_quartz(str(tmp_path / "no" / "s.json"), swaps=swaps)
        assert str(exc.value).startswith("Failed to create file: ")
        assert not (tmp_path / "no").exists()


def test_swaps_outside_the_gate_set_are_warned_about(tmp_path):
    import warnings
    h, cx, swap = (dravik.Gate.from_name(n) for n in ("h", "cx", "swap"))
    # {h, cx} on two qubits: some class relates circuits by a qubit permutation
    # (cx(0, 1) h(0) h(1) ... and its mirror), so the form with swaps adds swap.
    raw, _ = dravik.RawECCs.generate(dravik.Evaluator(2, seed=2), [h, cx], 3, verbose=False)
    eccs = raw.simplify()
    doc = tmp_path / "q.json"
    with pytest.warns(UserWarning, match="spells out qubit permutations as swap gates") as record:
        eccs.dump_quartz(str(doc))
    assert len(record) == 1 and record[0].filename == __file__  # points at the caller
    assert '"swap"' in doc.read_text()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        eccs.dump_quartz(str(doc), swaps=False)  # swap-free: nothing to warn about
        assert '"swap"' not in doc.read_text()
        # swap in the gate set: no warning either.
        raw, _ = dravik.RawECCs.generate(dravik.Evaluator(2, seed=2), [h, cx, swap], 2, verbose=False)
        raw.simplify().dump_quartz(str(doc))
        # Warnings turned into errors stop the export before the file is touched.
        doc.write_text("kept")
        with pytest.raises(UserWarning):
            eccs.dump_quartz(str(doc))
        assert doc.read_text() == "kept"
