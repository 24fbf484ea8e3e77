"""Minimal rule sets: fewer rewrite rules that still give the same identities.

An identity prover built from a collection of classes derives most of their
identities and assumes the rest. The minimal rule set keeps, of every class,
the representative and the members whose identities the prover had to assume
(every member yielding an assumed identity);
members whose identity it derived are left out, and classes left with one
member are dropped. It is cut from the full set with `ECCs.select`, so every
circuit in it is a member of the full set, in its own class.

Whether the minimal set derives everything the full set does is another
matter: the prover rewrites with rules taken from every member of the classes
it was built from, and a prover built from the minimal set has far fewer. A
prover *derives* an identity here when its bounded search proves it
(`prove_identity` returns None) or when the identity is one of its own
assumptions (an axiom holds by definition, even where no rewrite of it leads
to another proved identity). `underived` measures the gap; `complete` closes
it by adding members back, those of the shortest underived identities first.

    from dravik import ECCs, IdentityProver
    from dravik.minimal import Limits, complete, member_identities, minimal_members, underived

    eccs = ECCs.from_postcard("eccs.bin")
    prover = IdentityProver.build_from_eccs(eccs)
    keep, foreign = minimal_members(eccs, prover)
    minimal = eccs.select(keep)
    identities = sorted(member_identities(eccs))
    missing = underived(IdentityProver.build_from_eccs(minimal), identities, Limits())
    keep, rounds, stuck = complete(eccs, keep, Limits())
"""
from __future__ import annotations

import collections
import typing

from . import dravik as _native

# (class position, member position) in an ECCs collection.
Position = typing.Tuple[int, int]
# Called with (identities checked, identities to check, underived so far).
CheckProgress = typing.Callable[[int, int, int], None]
# Called with the phase of `complete`: (round, classes, circuits) before each build.
BuildProgress = typing.Callable[[int, int, int], None]


class Limits(typing.NamedTuple):
    """The limits of the prover's search for one identity: replacements (and
    intermediate identities) at most `additional_size` gates longer, at most
    `count_limit` states visited."""

    additional_size: int = 3
    count_limit: int = 100_000


def member_identities(eccs: _native.ECCs) -> dict[_native.IdentityCirc, list[Position]]:
    """Every non-empty identity of the classes (a member after the inverse of
    its representative, canonicalised) with the members that yield it, in
    class order and then member order. The empty identity holds trivially
    and the prover ignores it, so it is left out."""
    position = {member: (k, j) for k, ecc in enumerate(eccs) for j, member in enumerate(ecc)}
    found: dict[_native.IdentityCirc, list[Position]] = collections.defaultdict(list)
    for identity, _, member in eccs.to_identity_circuits():
        if len(identity):
            found[identity].append(position[member])
    for positions in found.values():
        positions.sort()
    return dict(found)


def minimal_members(eccs: _native.ECCs, prover: _native.IdentityProver,
                    identities: typing.Optional[dict[_native.IdentityCirc, list[Position]]] = None
                    ) -> tuple[list[list[int]], list[_native.IdentityCirc]]:
    """The member positions of the minimal rule set, one list per class (for
    `eccs.select`): the representative and every member whose identity is an
    assumption of `prover`. Also returns the assumptions that no member yields
    (a prover built from these classes assumes only their identities, as a
    rule; any other assumption means it was built from something else).
    `identities` is `member_identities(eccs)`, when already at hand."""
    if identities is None:
        identities = member_identities(eccs)
    keep = [{0} for _ in range(len(eccs))]
    foreign: list[_native.IdentityCirc] = []
    for axiom in prover.get_assumed():
        if axiom in identities:
            for k, j in identities[axiom]:
                keep[k].add(j)
        else:
            foreign.append(axiom)
    return [sorted(positions) for positions in keep], foreign


def derives(prover: _native.IdentityProver, identity: _native.IdentityCirc,
            axioms: typing.Container[_native.IdentityCirc], limits: Limits) -> bool:
    """Whether `prover` derives `identity`: its search proves it within
    `limits`, or it is one of `axioms` (the prover's assumptions)."""
    return identity in axioms or prover.prove_identity(identity, *limits) is None


def underived(prover: _native.IdentityProver, identities: typing.Iterable[_native.IdentityCirc], limits: Limits,
              progress: typing.Optional[CheckProgress] = None) -> list[_native.IdentityCirc]:
    """The identities that `prover` does not derive, in the given order."""
    todo = list(identities)
    axioms = set(prover.get_assumed())
    missing: list[_native.IdentityCirc] = []
    for done, identity in enumerate(todo):
        if progress:
            progress(done, len(todo), len(missing))
        if not derives(prover, identity, axioms, limits):
            missing.append(identity)
    if progress:
        progress(len(todo), len(todo), len(missing))
    return missing


def complete(eccs: _native.ECCs, keep: typing.Sequence[typing.Sequence[int]], limits: Limits,
             build: typing.Callable[[_native.ECCs], _native.IdentityProver] = _native.IdentityProver.build_from_eccs,
             progress: typing.Optional[CheckProgress] = None,
             building: typing.Optional[BuildProgress] = None
             ) -> tuple[list[list[int]], int, list[_native.IdentityCirc]]:
    """Adds members back to the selection `keep` (one list of member positions
    per class of `eccs`) until a prover built from `eccs.select(keep)` derives
    every identity of `eccs` within `limits`.

    Identities are taken shortest first: the identities of one length are
    checked against a prover built from the selection so far, and the members
    yielding each underived one are added back before the next length. Adding
    rules can make a search hit its count limit where it did not before, so a
    final pass checks every identity again with the prover of the finished
    selection, and repeats while it adds members back.

    Returns the completed selection, the number of provers built, and the
    identities that stay underived although their own members are in the
    selection (normally none: they would need a larger `limits`).
    """
    identities = member_identities(eccs)
    chosen = [set(positions) for positions in keep]
    by_length: dict[int, list[_native.IdentityCirc]] = collections.defaultdict(list)
    for identity in sorted(identities):
        by_length[len(identity)].append(identity)

    rounds = 0

    def prover_of_selection() -> _native.IdentityProver:
        nonlocal rounds
        rounds += 1
        selection = eccs.select([sorted(s) for s in chosen])
        if building:
            building(rounds, len(selection), sum(len(ecc) for ecc in selection))
        return build(selection)

    def add_back(missing: list[_native.IdentityCirc]) -> int:
        added = 0
        for identity in missing:
            for k, j in identities[identity]:
                if j not in chosen[k]:
                    chosen[k].add(j)
                    added += 1
        return added

    prover: typing.Optional[_native.IdentityProver] = None
    for length in sorted(by_length):
        if prover is None:
            prover = prover_of_selection()
        if add_back(underived(prover, by_length[length], limits, progress)):
            prover = None
    while True:
        if prover is None:
            prover = prover_of_selection()
        missing = underived(prover, sorted(identities), limits, progress)
        if not add_back(missing):
            return [sorted(s) for s in chosen], rounds, missing
        prover = None
