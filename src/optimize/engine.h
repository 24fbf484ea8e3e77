#pragma once
// The optimiser's working circuit and its moves.
//
// A Work circuit is a topologically ordered list of nodes with, for every
// node and qubit argument, the previous and next node on that wire. A rule
// matches a set of nodes when the pattern's instructions map onto them with
// one injective map of pattern qubits to circuit qubits and every pattern
// wire maps onto consecutive nodes of its circuit wire; it may be rewritten
// when that set is convex (no path leaves it and comes back). A rewrite puts
// the window's nodes that must precede the set first, then the replacement,
// then the rest, so the list stays topologically ordered.
//
// Nodes whose gate is outside the rules' gate set are blockers: no pattern
// matches them, so no rewrite crosses them.
#include <cstdint>
#include <vector>

#include "optimize/rules.h"

namespace dravik::optimize {

inline constexpr uint32_t NONE = 0xFFFFFFFFu;
inline constexpr uint16_t BLOCKER = 0xFFFF;

// SplitMix64: the walk's generator, cheap enough to draw per proposal.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t((next() >> 32) * n >> 32); }
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
};

struct Node {
    uint16_t gate = BLOCKER;  // table gate of the rule set, or BLOCKER
    uint8_t nq = 1;
    uint32_t q[2] = {0, 0};
    uint32_t orig = 0;  // blockers: the operation they stand for
};

struct Work {
    uint32_t nqubits = 0;
    std::vector<Node> nodes;
    std::vector<uint32_t> next, prev;  // 2 per node
    std::vector<uint32_t> last;        // scratch of link()
    double cost = 0;                   // rule gates only; blockers never change
    // With relabelling rewrites: the wire that carries, at the end, what the
    // original circuit leaves on wire x (identity otherwise, or empty).
    std::vector<uint32_t> wire_of;

    void link();
    std::size_t size() const { return nodes.size(); }
};

// Gate weights by table index (rule gates only).
struct Weights {
    std::vector<double> w;
    double of(uint16_t g) const { return g < w.size() ? w[g] : 0.0; }
};

struct Match {
    uint32_t pattern = 0;
    uint8_t n = 0;
    uint32_t nodes[32];
    uint32_t qmap[MAX_PATTERN_QUBITS];  // pattern qubit -> circuit qubit, NONE if unused
};

// Per-thread scratch space for matching and rewriting.
struct Scratch {
    std::vector<uint32_t> stamp;  // node -> epoch marks
    uint32_t epoch = 0;
    std::vector<uint32_t> stack;
    std::vector<uint8_t> before;
    std::vector<Node> out;
    std::vector<Match> matches;
    uint32_t next_epoch(std::size_t n);
};

struct Engine {
    const RuleSet *rules = nullptr;
    Weights weights;
    bool allow_relabel = false;
    double temperature = 0.5;
    // Chance that a proposal takes the cheapest replacement rather than a
    // random one.
    double greedy_bias = 0.5;
    // Per pattern: its weight, and the cheapest pattern it may become.
    std::vector<double> pattern_cost;
    std::vector<uint32_t> best_target;

    Engine(const RuleSet &r, Weights w, bool relabel);

    // Every rewritable match anchored at node `a` (at most `limit`).
    void matches_at(const Work &c, uint32_t a, Scratch &s, std::vector<Match> &out, std::size_t limit) const;
    // Can pattern `to` replace the match (its qubits covered, relabelling allowed)?
    bool can_become(uint32_t from, uint32_t to) const;
    double delta(const Match &m, uint32_t to) const { return pattern_cost[to] - pattern_cost[m.pattern]; }
    // Replaces the matched nodes by pattern `to`; relinks the circuit.
    void apply(Work &c, const Match &m, uint32_t to, Scratch &s) const;

    // Applies cost-reducing rewrites until none is left; returns how many.
    uint64_t greedy(Work &c, Scratch &s) const;
    // `steps` proposals of the annealing walk. Stops early at `stop` (when
    // set). Counts proposals and accepted rewrites. `best`/`best_cost`
    // receive the cheapest circuit seen.
    struct WalkStats {
        uint64_t proposals = 0, applied = 0;
    };
    void walk(Work &c, Rng &rng, uint64_t steps, Work &best, Scratch &s, WalkStats &st) const;

   private:
    bool match_pattern(const Work &c, const RulePattern &p, uint32_t a, Match &m) const;
    bool convex(const Work &c, const Match &m, Scratch &s) const;
};

}  // namespace dravik::optimize
