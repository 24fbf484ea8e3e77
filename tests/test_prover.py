"""IdentityProver from Python: building, searching, saving, and its messages."""
import inspect
import signal

import pytest

from dravik import Circ, Gate, IdentityCirc, IdentityProver, Instr, InternalError
from prover_support import PROVER_GATES as GATES, distinct, generate
from doc_support import specified

READ = "Failed to read postcard data: "
H, X = Gate.from_name("h"), Gate.from_name("x")
EMPTY = IdentityCirc(Circ([]))


def identity(*instrs):
    return Circ(list(instrs)).rotate_representative()


@pytest.fixture(scope="module")
def h_prover():
    # {h} up to two gates: the one identity h h, whose only rule is itself.
    return IdentityProver.build_from_eccs(generate(1, [H], 2))


@pytest.mark.parametrize("name, sig, doc", [
    ("build_from_eccs", "(eccs, verbose=True)", "Python entrypoint: builds a prover from generated ECCs."),
    ("par_apply_rules", "(self, identity, additional_size)",
     "Applies one round of parallel rule rewriting bounded by `additional_size`."),
    ("add_identity", "(self, identity, additional_size, count_limit)",
     "Inserts one identity into the prover, deriving it when possible.\n\n"
     "Returns `true` when this identity must be kept as an assumption."),
    ("add_identity_search", "(self, identity, additional_size, count_limit)", None),
    ("prove_identity", "(self, identity, additional_size, count_limit)", None),
    ("prove_identity_with_visited", "(self, identity, additional_size, count_limit)", None),
    ("get_assumed", "(self)", "Returns current assumptions as a cloned list (Python helper)."),
    ("dump_postcard", "(self, filepath)", "Stores a prover as postcard serialization."),
    ("from_postcard", "(filepath)", "Loads a prover from postcard serialization."),
])
def test_docstrings(name, sig, doc):
    fn = getattr(IdentityProver, name)
    assert fn.__text_signature__ == sig
    inspect.signature(fn)
    if doc is not None:
        assert specified(fn.__doc__, doc)
    else:
        assert fn.__doc__


def test_described_docstrings():
    assert IdentityProver.add_identity_search.__doc__.endswith(
        "Returns `(visited, assumed)` where `assumed=true` means the identity\n"
        "could not be derived within `count_limit`.")
    assert "`add_identity`" in IdentityProver.add_identity_search.__doc__
    assert IdentityProver.prove_identity.__doc__.startswith("Attempts to prove one identity.\n\n")
    assert "`prove_identity`" in IdentityProver.prove_identity_with_visited.__doc__
    assert specified(IdentityProver.__doc__, (
        "Rule-based prover for circuit identities.\n\n"
        "The prover is built from ECCs, extracts assumed rules, and can then:\n"
        "- check whether a target identity is derivable,\n"
        "- produce visited states for diagnostics,\n"
        "- export explicit proof traces."))


def test_no_constructor():
    with pytest.raises(TypeError):
        IdentityProver()


def test_build_messages(capfd, eccs):
    IdentityProver.build_from_eccs(eccs)
    out, err = capfd.readouterr()
    assert out == ""
    assert err.startswith(f"Building identity prover from {len(eccs)} ECCs\n")
    assert "\nProving Identities\n" in err
    # Not a terminal: one final line per display, nothing redrawn.
    assert "\r" not in err and "\x1b" not in err
    assert len(err.splitlines()) == 4


def test_every_identity_of_the_classes_is_proved(eccs, prover):
    identities = distinct(eccs)
    assumed = prover.get_assumed()
    assert 0 < len(assumed) < len(identities)
    assert set(assumed) <= set(identities)
    # The search does not look its start up among the proved identities: an
    # assumption is proved again only if a rewrite reaches a proved identity.
    for i in identities:
        if i not in assumed:
            assert prover.prove_identity(i, 3, 100_000) is None, i
    # get_assumed is a copy.
    assumed.clear()
    assert prover.get_assumed()


def test_rewrite_to_nothing_proves(h_prover):
    hh = identity(Instr(H, [0]), Instr(H, [0]))
    assert h_prover.get_assumed() == [hh]
    unproved, visited = h_prover.prove_identity_with_visited(hh, 3, 1000)
    assert unproved is None
    assert hh in visited and any(len(v) == 0 for v in visited)
    assert h_prover.prove_identity(hh, 0, 1000) is None
    # The empty identity has no split to derive it from, and is never recorded.
    assert h_prover.prove_identity(EMPTY, 3, 1000) == EMPTY
    assert h_prover.add_identity(EMPTY, 3, 1000) is False
    assert h_prover.add_identity(hh, 3, 1000) is False


def test_unreachable_identity_is_assumed():
    p = IdentityProver.build_from_eccs(generate(1, [H], 2))
    xx = identity(Instr(X, [0]), Instr(X, [0]))
    assert p.prove_identity(xx, 3, 1000) == xx
    visited, assumed = p.add_identity_search(xx, 3, 1000)
    assert assumed is True and visited == {xx}
    assert p.get_assumed()[-1] == xx
    assert p.par_apply_rules(xx, 3) == []


def test_rule_application_bounds(prover):
    for a in prover.get_assumed():
        for extra in (0, 3):
            out = prover.par_apply_rules(a, extra)
            assert all(isinstance(n, IdentityCirc) and len(n) <= len(a) + extra for n in out)


def test_save_and_load(tmp_path, prover):
    path = tmp_path / "rules.prover"
    prover.dump_postcard(str(path))
    back = IdentityProver.from_postcard(str(path))
    assert back.get_assumed() == prover.get_assumed()
    for a in prover.get_assumed():
        assert back.par_apply_rules(a, 3) == prover.par_apply_rules(a, 3)
        assert back.prove_identity_with_visited(a, 3, 500) == prover.prove_identity_with_visited(a, 3, 500)
    # Same content, whatever order the tables iterate in.
    again = tmp_path / "again.prover"
    back.dump_postcard(str(again))
    assert sorted(again.read_bytes()) == sorted(path.read_bytes())

    data = path.read_bytes()
    cut = tmp_path / "cut.prover"
    cut.write_bytes(data[:-1])
    with pytest.raises(ValueError, match="^" + READ + "Hit the end of buffer, expected more data$"):
        IdentityProver.from_postcard(str(cut))
    extra = tmp_path / "extra.prover"
    extra.write_bytes(data + b"\x07\x07")
    assert IdentityProver.from_postcard(str(extra)).get_assumed() == prover.get_assumed()


def test_file_errors(tmp_path, prover):
    with pytest.raises(OSError, match="^Failed to open file: "):
        IdentityProver.from_postcard(str(tmp_path / "missing"))
    with pytest.raises(OSError, match="^Failed to create file: "):
        prover.dump_postcard(str(tmp_path))
    bad = tmp_path / "bad.prover"
    # One assumption whose permutation claims nine qubits.
    bad.write_bytes(bytes([1, 0, 0x80, 0x80, 0x80, 0x48, 0, 0]))
    with pytest.raises(ValueError, match="^" + READ):
        IdentityProver.from_postcard(str(bad))
    # A gate name the gate table does not know.
    bad.write_bytes(bytes([1, 1, 2]) + b"zz" + bytes([0, 255, 0x80, 0x80, 0x80, 0x08, 0, 0]))
    with pytest.raises(InternalError, match="^Failed to deserialize Gate16 from zz$"):
        IdentityProver.from_postcard(str(bad))


def test_argument_errors(prover):
    a = prover.get_assumed()[0]
    with pytest.raises(TypeError, match="^argument 'identity': "):
        prover.prove_identity(Circ([]), 3, 10)
    with pytest.raises(OverflowError):
        prover.prove_identity(a, -1, 10)
    with pytest.raises(TypeError, match="^argument 'count_limit': "):
        prover.add_identity(a, 3, "10")
    with pytest.raises(TypeError, match="^argument 'eccs': "):
        IdentityProver.build_from_eccs([])
    with pytest.raises(TypeError, match="^argument 'filepath': "):
        prover.dump_postcard(3)


def test_long_identities_fail(prover):
    long_id = IdentityCirc(Circ([Instr(X, [0])] * 20))
    with pytest.raises(InternalError, match="^index out of bounds: the len is 20 but the index is 20$"):
        prover.prove_identity(long_id, 3, 10)


class Stop(Exception):
    pass


def hard_identity():
    """An identity that a prover built from up to four gates can only
    approach by a long search."""
    c = [Instr(GATES[1], [0, 1]), Instr(H, [0]), Instr(GATES[1], [1, 0]), Instr(H, [0]), Instr(GATES[1], [1, 0]),
         Instr(GATES[2], [0]), Instr(GATES[1], [1, 0]), Instr(H, [0]), Instr(GATES[1], [1, 0]), Instr(H, [0]),
         Instr(GATES[1], [0, 1]), Instr(GATES[3], [1])]
    return identity(*c)


@pytest.mark.parametrize("outer, inner, message", [
    ("prove", "add", "Already borrowed"),
    ("add", "prove", "Already mutably borrowed"),
])
def test_reentrant_calls_from_signal_handlers(eccs, outer, inner, message):
    # A long call lets signal handlers run between its rounds; a handler that
    # reaches the same prover must not change it under the running call.
    p = IdentityProver.build_from_eccs(eccs)
    target = hard_identity()
    seen = []

    def handler(signum, frame):
        try:
            if inner == "add":
                p.add_identity(target, 3, 10)
            else:
                p.prove_identity(target, 3, 10)
        except RuntimeError as e:
            seen.append(str(e))
        raise Stop

    old = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
        with pytest.raises(Stop):
            if outer == "add":
                p.add_identity(target, 3, 10**9)
            else:
                p.prove_identity(target, 3, 10**9)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert seen == [message]
    # Nothing was recorded by the stopped call, and the object is free again.
    assert target not in p.get_assumed()
    p.prove_identity(target, 3, 10)
