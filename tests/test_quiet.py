"""`verbose=False` silences what the native code writes to the process's own
standard output and standard error (file descriptors 1 and 2, which
contextlib.redirect_stdout does not reach); the default still prints."""
import pytest

from dravik import Evaluator, Gate, IdentityProver, RawECCs

H, CX, T = (Gate.from_name(n) for n in ("h", "cx", "t"))


@pytest.fixture(scope="module")
def small():
    raw, _ = RawECCs.generate(Evaluator(2, seed=3), [H, CX, T], 3, verbose=False)
    eccs = raw.simplify()
    prover = IdentityProver.build_from_eccs(eccs, verbose=False)
    ident = max(i for i, _, _ in eccs.to_identity_circuits() if prover.prove_identity(i, 3, 10_000) is None)
    return eccs, prover, ident


CALLS = {
    "generate": (lambda s, v: RawECCs.generate(Evaluator(2), [H, CX], 2, verbose=v), "out", "#0 Exploring"),
    "generate_naive": (lambda s, v: RawECCs.generate_naive(Evaluator(2), [H, CX], 2, verbose=v), "out", "#0 Exploring"),
    "search": (lambda s, v: RawECCs.search(Evaluator(2), [H(0), CX(0, 1)], 2, verbose=v), "out", "#0 Exploring"),
    "search_naive": (lambda s, v: RawECCs.search_naive(Evaluator(2), [H(0)], 2, verbose=v), "out", "#0 Exploring"),
    "build_from_eccs": (lambda s, v: IdentityProver.build_from_eccs(s[0], verbose=v), "err",
                        "Building identity prover from"),
    "export_proof": (lambda s, v: s[1].export_proof(s[2], 3, 10_000, verbose=v), "out", "Exploring"),
}


@pytest.mark.parametrize("name", CALLS)
def test_verbose_false_writes_nothing_and_the_default_prints(capfd, small, name):
    call, stream, text = CALLS[name]
    capfd.readouterr()
    quiet = call(small, False)
    assert capfd.readouterr() == ("", "")
    loud = call(small, True)
    assert text in getattr(capfd.readouterr(), stream)
    # Silencing changes nothing else.
    if name == "export_proof":
        assert quiet == loud


def test_the_limit_failure_of_export_proof_is_quiet_and_a_value_error(capfd, eccs, prover):
    # A limit the search meets but the tracker outgrows (as in test_proof.py).
    for ident, _, _ in eccs.to_identity_circuits():
        for limit in range(1, 6):
            if prover.prove_identity(ident, 3, limit) is not None:
                continue
            capfd.readouterr()
            try:
                prover.export_proof(ident, 3, limit, verbose=False)
            except ValueError as e:
                assert str(e) == "Failed to export proof for proved identity"
                assert capfd.readouterr() == ("", "")
                return
    pytest.fail("no identity needs more tracker entries than its search")


def test_verbose_takes_a_bool_only():
    with pytest.raises(TypeError, match="^argument 'verbose': "):
        RawECCs.generate(Evaluator(1), [H], 1, verbose=0)
