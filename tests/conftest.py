"""Shared fixtures: classes and an identity prover for {h, cx, t, tdg} on 3 qubits."""
import pytest

from dravik import IdentityProver
from prover_support import PROVER_GATES, generate


@pytest.fixture(scope="session")
def eccs():
    """Every class of up to 4 gates (a few dozen distinct identities)."""
    return generate(3, PROVER_GATES, 4)


@pytest.fixture(scope="session")
def prover(eccs):
    return IdentityProver.build_from_eccs(eccs)
