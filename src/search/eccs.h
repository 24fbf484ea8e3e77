#pragma once
// Finished equivalence classes: each member is an instruction vector with a
// trailing qubit permutation; the first member is the class representative.
#include <array>
#include <compare>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"

namespace dravik {

using EccMember = std::pair<std::vector<Instr32>, Permut32>;

struct ECC {
    std::vector<EccMember> members;

    // Every member as a plain circuit: its instructions followed by the SWAP
    // gates realising inverse(p0) * pk, so all of them act alike on the same
    // qubits. The first member gets no swaps.
    std::vector<std::vector<Instr32>> circuits() const;
    // Every permutation pk becomes inverse(p0) * pk; the first becomes the identity.
    ECC simplify_permute() const;
    // "ECC {\n" then "\t<circuit>,\n" per materialised circuit, then "}".
    std::string text() const;

    // Class order: lexicographic over the members (instructions element by
    // element, a proper prefix first, then the packed permutation); a class
    // that is a prefix of another comes first.
    friend bool operator==(const ECC &, const ECC &) = default;
    friend auto operator<=>(const ECC &a, const ECC &b) { return a.members <=> b.members; }
};

struct ECCs {
    std::vector<ECC> eccs;
    std::size_t nqubits = 0;
    // Number of angle symbols θ0, θ1, ... the symbolic gates of the classes
    // may use (0: a collection of gates with fixed matrices). Its classes hold
    // for every value of the symbols.
    unsigned nparams = 0;

    std::size_t len() const { return eccs.size(); }
    // Members of all classes.
    std::size_t circuit_count() const;
    // The gates of the members' instructions (not the swaps that materialise
    // permutations), in gate-table order.
    std::vector<Gate16> gates() const;
    // Positions of the classes of at least `min_size` members whose
    // instructions use no gate outside `allowed` (any gate when null).
    std::vector<std::size_t> where(std::size_t min_size, const std::vector<Gate16> *allowed) const;
    // The classes at `positions`, in that order; every position valid.
    ECCs take(const std::vector<std::size_t> &positions) const;
    // Rows (length, classes, circuits) for every length that occurs: a class
    // counts at the length of its first member, a member at its own, neither
    // with the swaps that materialise permutations. Ascending lengths.
    std::vector<std::array<std::size_t, 3>> length_counts() const;
    // The classes with more than one member.
    ECCs filter_single() const;
    // Class k cut down to its members at positions keep[k], kept in class
    // order and each once; classes left with fewer than two members are
    // dropped. Every member of the result is a member of this collection, in
    // its class. `keep` has one entry per class and valid positions.
    ECCs select(const std::vector<std::vector<std::size_t>> &keep) const;
    // Re-runs every materialised circuit on one fresh random state, symbols
    // bound to fresh random values; returns the classes whose circuits do not
    // all agree up to global phase.
    std::vector<ECC> check() const;
    // One more than the largest symbol any gate of the classes uses.
    unsigned symbols_used() const;
    // Fails (InvalidInput) when a gate uses a symbol beyond nparams: a
    // collection declared fixed holding symbolic gates, for instance.
    void check_symbols() const;
    // Multi-member classes joined by " & "; single-member classes are left out.
    std::string text() const;

    friend bool operator==(const ECCs &, const ECCs &) = default;
};

}  // namespace dravik
