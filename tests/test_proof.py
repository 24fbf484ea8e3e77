"""Proofs exported by the prover, checked against an independent unitary oracle."""
import inspect
import os
import re
import subprocess
import sys

import pytest

import dravik
from dravik import Circ, Gate, IdentityCirc, IdentityProver, Instr, InternalError, Proof
from prover_support import PROVER_GATES as GATES, distinct, generate
from test_identity import is_identity
from doc_support import specified

H = Gate.from_name("h")


class Oracle:
    """Unitaries computed with numpy, once per identity."""

    def __init__(self):
        self.known = {}

    def is_identity(self, ident):
        if ident not in self.known:
            self.known[ident] = is_identity(ident.inner)
        return self.known[ident]


def check_proof(proof, ident, prover, oracle):
    raw = proof.raw
    assert raw[0][0] == ident
    assumed = set(prover.get_assumed())
    idents = [e for e, _ in raw]
    assert len(set(idents)) == len(idents), "an identity occurs twice"
    for e, dep in raw:
        assert oracle.is_identity(e), e
        if dep is None:
            assert e in assumed or len(e) == 0, e
        else:
            assert all(0 <= k < len(raw) for k in dep)
    # No entry depends on itself, however far the references are followed.
    state = [0] * len(raw)  # 0 new, 1 on the path, 2 done

    def visit(i):
        stack = [(i, iter(raw[i][1] or ()))]
        state[i] = 1
        while stack:
            node, it = stack[-1]
            nxt = next(it, None)
            if nxt is None:
                state[node] = 2
                stack.pop()
            elif state[nxt] == 1:
                raise AssertionError(f"cycle through entry {nxt}")
            elif state[nxt] == 0:
                state[nxt] = 1
                stack.append((nxt, iter(raw[nxt][1] or ())))

    for i in range(len(raw)):
        if state[i] == 0:
            visit(i)


def test_every_proof_is_sound(eccs, prover):
    oracle = Oracle()
    assumed = prover.get_assumed()
    exported = 0
    # The identities of the classes the prover was built from, and longer
    # ones that need longer derivations.
    for ident in distinct(eccs) + distinct(generate(3, GATES, 5))[::3]:
        proved = prover.prove_identity(ident, 3, 300) is None
        if not proved:
            assert prover.export_proof(ident, 3, 300) is None, ident
            continue
        # The tracker may need more entries than the search visited states.
        proof = prover.export_proof(ident, 3, 100_000)
        check_proof(proof, ident, prover, oracle)
        if ident in assumed:
            assert str(proof) == f"0: {ident} <- ASSUME\n"
        exported += 1
    assert exported > 60


def test_rewrite_to_nothing_is_a_leaf():
    p = IdentityProver.build_from_eccs(generate(1, [H], 2))
    hh = Circ([Instr(H, [0]), Instr(H, [0])]).rotate_representative()
    proof = p.export_proof(hh, 3, 100)
    assert len(proof.raw) == 1 and proof.raw[0] == (hh, None)
    # The same identity written on qubit 1 of two (not in canonical form):
    # its only rewrite removes both gates, reaching the empty identity with
    # the rule h h; both are leaves.
    h1h1 = IdentityCirc(Circ([Instr(H, [1]), Instr(H, [1])]))
    assert p.prove_identity(h1h1, 3, 100) is None
    raw = p.export_proof(h1h1, 3, 100).raw
    assert [(len(e), dep) for e, dep in raw] == [(2, (1, 2)), (0, None), (2, None)]
    assert raw[0][0] == h1h1 and raw[2][0] == hh
    check_proof(Proof(raw), h1h1, p, Oracle())


def test_unprovable_gives_none(prover):
    x = Gate.from_name("x")
    xx = Circ([Instr(x, [0]), Instr(x, [0])]).rotate_representative()
    assert prover.export_proof(xx, 3, 100) is None
    empty = IdentityCirc(Circ([]))
    assert prover.export_proof(empty, 3, 100) is None


def test_progress_messages(capfd, eccs, prover):
    derived = [i for i in distinct(eccs) if i not in prover.get_assumed()]
    ident = derived[-1]
    capfd.readouterr()
    prover.export_proof(ident, 3, 1000)
    out, err = capfd.readouterr()
    assert out.startswith(f"\nExploring {ident.hash_value():x} {len(ident)} {ident} (0 queued)\n")
    assert err == ""


def test_limit_message(capfd, eccs, prover):
    # With a limit the search can meet but the tracker outgrows, the proof
    # cannot be rebuilt.
    for ident in distinct(eccs):
        for limit in range(1, 6):
            if prover.prove_identity(ident, 3, limit) is not None:
                continue
            capfd.readouterr()
            try:
                prover.export_proof(ident, 3, limit)
            except InternalError as e:
                assert str(e) == "Failed to export proof for proved identity"
                out, _ = capfd.readouterr()
                assert out.endswith(f"Proof search exceeded limit of {limit} states.\n")
                return
    pytest.fail("no identity whose proof needs more tracker entries than its search")


def test_proof_class(prover, eccs):
    assert specified(Proof.__doc__, ("Exported proof DAG.\n\nEach entry stores:\n- an identity circuit,\n"
                                     "- either `None` (assumption) or `(lhs_idx, rhs_idx)` showing how it is derived."))
    assert Proof.__text_signature__ == "(data)"
    assert str(inspect.signature(Proof)) == "(data)"
    assert specified(Proof.raw.__doc__, "Returns raw proof entries.")
    assert specified(IdentityProver.export_proof.__doc__,
                     "Exports a proof DAG when `identity` is derivable under the given limits.")
    assert IdentityProver.export_proof.__text_signature__ == \
        "(self, identity, additional_size, count_limit, verbose=True)"
    assert dravik.__all__ == ["Argument", "Instruction", "Gate", "Instr", "StateVec", "ECC", "ECCs", "RawECCs",
                              "Evaluator", "Circ", "IdentityCirc", "IdentityProver", "Proof",
                              "WideCirc", "Optimizer", "OptimizeResult"]

    empty = Proof([])
    assert repr(empty) == "0" and str(empty) == ""
    derived = [i for i in distinct(eccs) if i not in prover.get_assumed()]
    p = prover.export_proof(derived[-1], 3, 1000)
    assert repr(p) == str(len(p.raw))
    assert Proof(p.raw) == p and Proof(list(p.raw)) is not p
    lines = str(p).splitlines()
    for i, (ident, dep) in enumerate(p.raw):
        tail = "ASSUME" if dep is None else f"{dep[0]}, {dep[1]}"
        assert lines[i] == f"{i}: {ident} <- {tail}"
    # Ordering: lexicographic over entries, an absent dependency first.
    a = p.raw[0][0]
    assert Proof([(a, None)]) < Proof([(a, (0, 0))]) < Proof([(a, (0, 1))])
    assert empty < p and p > empty and p >= p and p <= p and not p != Proof(p.raw)
    assert (p == 3) is False and p != "x"
    with pytest.raises(TypeError):
        p < 3
    with pytest.raises(TypeError):
        hash(p)
    # Stored as given, not validated.
    assert Proof([(a, (7, 9))]).raw == [(a, (7, 9))]
    for bad in ([a], [(a,)], [(3, None)], [(a, (1,))], [(a, (1, -1))], "x"):
        with pytest.raises((TypeError, OverflowError)):
            Proof(bad)


def test_dot_output(eccs, prover):
    derived = [i for i in distinct(eccs) if i not in prover.get_assumed()]
    p = max((prover.export_proof(i, 3, 1000) for i in derived), key=lambda q: len(q.raw))
    dot = p.to_dot()
    assert dot.startswith("digraph proof {\n") and dot.endswith("}\n")
    nodes = {int(m[1]): (m[2], m[3]) for m in re.finditer(r'^  n(\d+) \[label="((?:[^"\\]|\\.)*)"(.*)\];$', dot,
                                                             re.M)}
    edges = sorted((int(a), int(b)) for a, b in re.findall(r"^  n(\d+) -> n(\d+);$", dot, re.M))
    raw = p.raw
    assert sorted(nodes) == list(range(len(raw)))
    want = []
    for i, (ident, dep) in enumerate(raw):
        label, style = nodes[i]
        assert label == f"{i}: {ident}"
        assert ("fillcolor" in style) == (dep is None and len(ident) > 0)
        if dep is not None:
            want += [(dep[0], i), (dep[1], i)]
    assert edges == sorted(want)
    assert len(p.raw) > 3
    assert Proof([]).to_dot().count("->") == 0


def test_dot_file_is_replaced_only_once_complete(tmp_path):
    a = IdentityCirc(Circ([Instr(Gate.from_name("h"), [0])] * 2))
    p = Proof([(a, None), (IdentityCirc(Circ([])), None), (a, (0, 1))])
    for path in (tmp_path / "p.dot", str(tmp_path / "q.dot"), os.fsencode(tmp_path) + b"/\xff.dot"):
        p.dump_dot(path)
        with open(path) as f:
            assert f.read() == p.to_dot()
    with pytest.raises(TypeError, match="argument 'filepath'"):
        p.dump_dot(3)
    with pytest.raises(OSError, match="Failed to create file"):
        p.dump_dot(tmp_path / "no" / "p.dot")
    # A write refused part-way (the file-size limit standing in for a full
    # disk) leaves the previous file as it was, and no temporary file.
    prog = """
import resource, signal, sys, dravik
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
empty = dravik.IdentityCirc(dravik.Circ([]))
big = dravik.Proof([(empty, None)] * 2000)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
try:
    big.dump_dot(sys.argv[1])
except ValueError as exc:
    print(exc)
"""
    out = tmp_path / "out"
    out.mkdir()
    target = out / "proof.dot"
    target.write_text("old graph")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    r = subprocess.run([sys.executable, "-c", prog, str(target)], capture_output=True, text=True, env=env)
    assert r.stdout.strip() == "Failed to write DOT: File too large (os error 27)", r.stderr
    assert target.read_text() == "old graph"
    assert os.listdir(out) == ["proof.dot"]
