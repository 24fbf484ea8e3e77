#pragma once
// IdentityProver: which identities follow from which others by local
// rewriting.
//
// Built from ECCs: every pair of equivalent circuits of a class is a rewriting
// rule, and every class yields identities. Identities are added shortest
// first; one that a bounded search reaches from the known identities is
// proved, one it cannot reach becomes an assumption. Afterwards the prover
// answers whether an identity is derivable.
//
// A search state is a canonical identity (Circ::rotate_representative). One
// rule application cuts a state into a subcircuit S and the rest R
// (subcircuit.h), looks the canonical S' up among the rule keys and replaces
// it by each equivalent circuit c; the rule used is itself the identity
// c + inverse(S'). Rule applications of one state run on the worker pool and
// are collected in a fixed order, so every search is deterministic.
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "search/eccs.h"

namespace dravik {

inline constexpr const char *PROVER_SYMBOLIC_MESSAGE =
    "The prover works with gates of fixed matrices only, not with symbolic gates";

using IdentitySet = absl::flat_hash_set<IdentityCirc>;
using RuleMap = absl::flat_hash_map<Circ, std::vector<Circ>>;

// Work counters of rule application, for benchmarks and tests. Subsets count
// the candidates of the whole subset table, as if each were tested.
struct ProverStats {
    uint64_t rounds = 0;           // rule-application rounds (states expanded)
    uint64_t discarded = 0;        // of these, rounds computed ahead by a search and not needed
    uint64_t subsets = 0;          // candidate subsets of the table
    uint64_t connected = 0;        // connected subsets actually tested
    uint64_t splits = 0;           // successful splits
    uint64_t rule_uses = 0;        // (split, rule) pairs within the size bound
    uint64_t canonicalised = 0;    // rotate_representative calls made
};

class IdentityProver {
   public:
    // Identities taken as assumptions, in the order they were assumed.
    std::vector<IdentityCirc> assume;
    // Every identity known to follow from the assumptions (them included).
    IdentitySet proved;
    // Rewriting rules: a circuit in canonical relabelling form -> the
    // circuits equivalent to it, in its labelling. Fixed after build.
    RuleMap circ_map;

    IdentityProver();
    IdentityProver(const IdentityProver &other);
    IdentityProver(IdentityProver &&other) noexcept;
    IdentityProver &operator=(const IdentityProver &other);
    IdentityProver &operator=(IdentityProver &&other) noexcept;
    ~IdentityProver();

    // Prints its two messages and progress displays on stderr. Ctrl-C (the
    // interrupt hook) stops it between classes and search rounds.
    // InvalidInput PROVER_SYMBOLIC_MESSAGE when a class has a symbolic gate.
    static IdentityProver build(const ECCs &eccs);

    // One round of rule application: every rewrite of `identity` whose rule
    // is proved, replacements at most `additional_size` longer than what
    // they replace; in split order, then rule order (repeats included).
    std::vector<IdentityCirc> par_apply_rules(const IdentityCirc &identity, std::size_t additional_size) const;
    // Every rewrite with its rule identity, proved or not: (result, rule).
    std::vector<std::pair<IdentityCirc, IdentityCirc>> par_transition_pairs(const IdentityCirc &identity,
                                                                           std::size_t additional_size) const;

    // Adds an identity, deriving it when possible. True: it was assumed.
    bool add_identity(const IdentityCirc &identity, std::size_t additional_size, std::size_t count_limit);
    // The search behind add_identity: (visited states, assumed).
    std::pair<IdentitySet, bool> add_identity_search(const IdentityCirc &identity, std::size_t additional_size,
                                                     std::size_t count_limit);
    // (nothing when proved, else the identity itself; visited states).
    std::pair<std::optional<IdentityCirc>, IdentitySet> prove_identity_with_visited(const IdentityCirc &identity,
                                                                                    std::size_t additional_size,
                                                                                    std::size_t count_limit) const;
    std::optional<IdentityCirc> prove_identity(const IdentityCirc &identity, std::size_t additional_size,
                                               std::size_t count_limit) const {
        return prove_identity_with_visited(identity, additional_size, count_limit).first;
    }
    std::vector<IdentityCirc> assumed_identities() const { return assume; }
    // The gates of its rules and identities, in gate-table order: what an
    // identity may use for the rules to rewrite it.
    std::vector<Gate16> gates() const;
    // Linear search of the assumption list.
    bool is_assumed(const IdentityCirc &identity) const;

    // Work counted since this prover was created (copies start afresh).
    ProverStats stats() const;

   private:
    class Rules;
    struct Counters;
    // A rewrite not yet canonicalised: the rule's circuit followed by the
    // rest of the rewritten identity (shared by the rewrites of one split).
    struct Pending {
        const Circ *rule;
        std::shared_ptr<const Circ> rest;
    };
    // par_apply_rules with the rewrites left to canonicalise (`canonical`).
    std::vector<Pending> par_pending_rules(const IdentityCirc &identity, std::size_t additional_size) const;
    IdentityCirc canonical(const Pending &p) const;
    friend class ProverSearch;
    template <typename Out, typename Emit>
    std::vector<Out> apply_rules(const IdentityCirc &identity, std::size_t additional_size, Emit &&emit) const;
    const Rules &rules() const;

    // Derived from circ_map on first use: the keys with rules, and the rule
    // identities computed so far. Shared by the worker threads.
    mutable std::unique_ptr<Rules> rules_;
    mutable std::unique_ptr<Counters> counters_;
};

}  // namespace dravik
