"""Helpers of the prover and proof tests."""
from dravik import Evaluator, Gate, RawECCs

PROVER_GATES = [Gate.from_name(n) for n in ("h", "cx", "t", "tdg")]


def generate(nqubits, gates, max_size):
    """Simplified classes of a fresh search."""
    raw, _ = RawECCs.generate(Evaluator(nqubits), gates, max_size)
    return raw.simplify()


def distinct(eccs):
    """The distinct canonical identities of a collection, sorted."""
    return sorted({i for i, _, _ in eccs.to_identity_circuits()})
