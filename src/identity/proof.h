#pragma once
// Proofs: rebuilding how a proved identity follows from the assumptions.
//
// A proof tracker explores the transitions between known identities (those
// the prover has proved or that the preceding search visited): one rule
// application turns an identity X into N using the rule identity Q, so X
// holds once N and Q hold. Identities are explored shortest first; each is
// resolved as soon as both inputs of one of its transitions are, and the
// resolution propagates to everything waiting on it. A leaf is an assumption
// or the empty identity (which holds trivially).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "identity/idcircuit.h"
#include "identity/prover.h"
#include "utils/hash_table64.h"

namespace dravik {

// (partner, waiter): the identity `waiter` follows from this one together
// with `partner` (hashes of identities).
using Waiter = std::pair<uint64_t, uint64_t>;

// Resolved: from the two identities with these hashes, or a leaf.
struct ProofResult {
    std::optional<std::pair<uint64_t, uint64_t>> from;
};

// Not resolved yet: who waits for it, and whether its transitions were
// generated.
struct ProofWaiting {
    std::vector<Waiter> notify;
    bool expanded = false;
};

// The state of one identity in a proof tracker; it starts waiting.
struct ProofFuture {
    using Result = ProofResult;
    using Waiting = ProofWaiting;
    std::variant<Waiting, Result> state;

    bool resolved() const { return std::holds_alternative<Result>(state); }
    std::string debug() const;
};

// Entry i: an identity and, unless it is a leaf, the indices of the two
// entries it is derived from. Entry 0 is the proved identity.
struct Proof {
    using Entry = std::pair<IdentityCirc, std::optional<std::pair<std::size_t, std::size_t>>>;
    std::vector<Entry> entries;

    // "i: <identity> <- lhs, rhs\n" or "i: <identity> <- ASSUME\n" per entry.
    std::string text() const;
    // Graphviz DOT: a node per entry labelled with its identity, leaves drawn
    // apart, an edge from each input to the entry derived from it.
    std::string to_dot() const;

    friend bool operator==(const Proof &, const Proof &) = default;
    friend auto operator<=>(const Proof &a, const Proof &b) { return a.entries <=> b.entries; }
};

class ProofTracker {
   public:
    // Explores from `identity` until it is resolved (true) or the queue runs
    // dry or the tracker outgrows `count_limit` entries (false). Progress
    // and the limit message go to standard output.
    bool prove(const IdentityCirc &identity, const IdentityProver &prover, std::size_t additional_size,
               std::size_t count_limit, const IdentitySet &visited);
    // The derivation of the identity with hash `root`, numbered depth-first
    // from the root, first input before second.
    Proof export_proof(uint64_t root) const;

    // The steps of `prove`, exposed for tests.
    bool check_reach(uint64_t from, uint64_t target) const;
    bool wait(const IdentityCirc &identity, Waiter waiter);
    bool notify(uint64_t x, uint64_t y, uint64_t target);
    void set_leaf(const IdentityCirc &identity);
    const HashTable64<IdentityCirc, ProofFuture> &table() const { return table_; }

   private:
    HashTable64<IdentityCirc, ProofFuture> table_;
};

// The proof of `identity` when the prover derives it under these limits
// (prove_identity_with_visited), else nothing. A proved identity whose
// derivation the tracker cannot rebuild fails with "Failed to export proof
// for proved identity": a user ValueError when the tracker outgrew
// `count_limit`, an internal error otherwise.
std::optional<Proof> export_proof(const IdentityProver &prover, const IdentityCirc &identity,
                                  std::size_t additional_size, std::size_t count_limit);

}  // namespace dravik
