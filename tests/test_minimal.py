"""Minimal rule sets: sound by construction, and complete where `complete` says so."""
from dravik import IdentityProver
from dravik.minimal import Limits, complete, member_identities, minimal_members, underived

# Small limits keep the searches that fail quick; the properties hold for any.
LIMITS = Limits(3, 2000)


def assert_sound(selection, full):
    """Every circuit of `selection` is a member of `full`, with its class:
    the classes of `selection` are cut from distinct classes of `full`."""
    class_of = {member: k for k, ecc in enumerate(full) for member in ecc}
    used = set()
    for ecc in selection:
        assert len(ecc) >= 2
        origins = {class_of[member] for member in ecc}
        assert len(origins) == 1
        origin = origins.pop()
        assert origin not in used and ecc[0] == full[origin][0]  # the representative stays first
        used.add(origin)


def derived_independently(prover, identity, limits):
    return identity in prover.get_assumed() or prover.prove_identity(identity, *limits) is None


def test_member_identities_name_every_member(eccs):
    found = member_identities(eccs)
    members = sorted(p for positions in found.values() for p in positions)
    expected = [(k, j) for k, ecc in enumerate(eccs) for j in range(1, len(ecc))
                if len((ecc[0].inverse() + ecc[j]).rotate_representative())]
    assert members == expected
    for identity, positions in list(found.items())[:40]:
        for k, j in positions:
            assert (eccs[k][0].inverse() + eccs[k][j]).rotate_representative() == identity


def test_minimal_set_keeps_representatives_and_assumed_members(eccs, prover):
    found = member_identities(eccs)
    keep, foreign = minimal_members(eccs, prover, found)
    assert foreign == []  # a prover built from these classes assumes only their identities
    axioms = set(prover.get_assumed())
    for k, positions in enumerate(keep):
        assert positions[0] == 0
        for j in positions[1:]:
            assert (eccs[k][0].inverse() + eccs[k][j]).rotate_representative() in axioms
    kept = {(k, j) for k, positions in enumerate(keep) for j in positions}
    for axiom in axioms:  # every member yielding an axiom
        assert set(found[axiom]) <= kept
    minimal = eccs.select(keep)
    assert_sound(minimal, eccs)
    assert 0 < len(minimal) < len(eccs.filter_single())
    # A prover built from a foreign collection: its axioms are not identities here.
    _, foreign = minimal_members(eccs.select([[] for _ in eccs]), prover)
    assert foreign == prover.get_assumed()


def test_complete_restores_every_identity(eccs):
    # From the representatives alone nothing but the empty classes is left:
    # completing has to add back members of many classes.
    bare = [[0] for _ in eccs]
    identities = sorted(member_identities(eccs))
    rounds_seen = []
    keep, rounds, stuck = complete(eccs, bare, LIMITS,
                                   building=lambda r, classes, circuits: rounds_seen.append((r, classes, circuits)))
    assert stuck == [] and rounds == len(rounds_seen) >= 2
    assert [r for r, _, _ in rounds_seen] == list(range(1, rounds + 1))
    completed = eccs.select(keep)
    assert_sound(completed, eccs)
    assert len(completed) <= len(eccs.filter_single())
    rebuilt = IdentityProver.build_from_eccs(completed)
    assert all(derived_independently(rebuilt, identity, LIMITS) for identity in identities)
    # Adding back was needed, and what was already complete stays as it is.
    assert underived(IdentityProver.build_from_eccs(eccs.select(bare)), identities, LIMITS)
    again, rounds, stuck = complete(eccs, keep, LIMITS)
    assert (again, rounds, stuck) == (keep, 1, [])


def test_underived_reports_progress_and_keeps_order(prover, eccs):
    identities = sorted(member_identities(eccs))[:12]
    seen = []
    assert underived(prover, identities, LIMITS, lambda *a: seen.append(a)) == []
    assert seen[0] == (0, 12, 0) and seen[-1] == (12, 12, 0) and len(seen) == 13
    # With no room to search, some are not derived (never an axiom); they
    # come in the order given.
    missing = underived(prover, identities[::-1], Limits(0, 0))
    axioms = prover.get_assumed()
    assert missing and not set(missing) & set(axioms)
    assert missing == [i for i in identities[::-1] if i in missing]

