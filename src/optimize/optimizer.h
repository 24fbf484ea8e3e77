#pragma once
// Optimizer: rewrites a user's circuit with the rules of an ECC collection to
// lower a cost, within a time limit.
//
// The search runs in two phases. A greedy pass applies cost-reducing rewrites
// until none is left. Then a walk in the manner of simulated annealing
// proposes random rewrites of random places (half of the time the cheapest
// replacement, otherwise any member of the class), taking every proposal that
// does not raise the cost and a costlier one with probability
// exp(-increase / temperature). The walk runs in rounds of a fixed number of
// proposals: several independent chains on the worker pool for circuits up
// to `window` gates, or, for longer circuits, disjoint windows of
// consecutive gates (each a convex subcircuit) optimised side by side and
// spliced back. Every chain and window draws from a generator seeded from the
// seed, the round and its own number, and the best chain wins ties by number,
// so for a given seed and number of rounds the result does not depend on the
// number of threads; the time limit is checked between rounds.
//
// Before returning, the result is compared with the input by state-vector
// simulation (circuits up to CHECK_MAX_QUBITS qubits); a difference is an
// internal error.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "optimize/rules.h"
#include "optimize/wide_circ.h"

namespace dravik::optimize {

inline constexpr unsigned CHECK_MAX_QUBITS = 24;
// Lexicographic costs: primary count times LEX plus the gate count.
inline constexpr double LEX = 16777216.0;

struct CostModel {
    enum class Kind { Gates, TwoQubit, TCount, Weights } kind = Kind::Gates;
    // Kind::Weights: by gate name as OpenQASM writes it without its angle
    // ("h", "cx", "rz"); a gate not listed weighs 1.
    std::map<std::string, double> weights;

    static std::optional<Kind> kind_from_name(const std::string &name);
    double op_cost(const WideCirc &c, const WideOp &op) const;
    double total(const WideCirc &c) const;
};

// "h", "cx", "rz": the name of an operation's gate without its angle.
std::string op_name(const WideCirc &c, const WideOp &op);

struct OptimizeOptions {
    double time_limit = 10.0;  // seconds
    uint64_t seed = 0;
    bool allow_relabel = false;
    bool check = true;
    // Stops after this many rounds of the walk (0: only the time limit).
    uint64_t max_rounds = 0;
    unsigned chains = 4;
    uint64_t steps_per_round = 2000;
    uint32_t window = 1500;
    double temperature = 0.4;
    double greedy_bias = 0.5;
};

struct OptimizeProgress {
    double best_cost = 0, elapsed = 0;
    uint64_t candidates = 0, applied = 0, rounds = 0;
};

struct OptimizeOutcome {
    WideCirc circuit;
    // Empty when the wires are not relabelled; else entry x is the wire of
    // the result that carries, at the end, what the input leaves on wire x.
    std::vector<uint32_t> qubit_order;
    double initial_cost = 0, final_cost = 0;
    std::vector<std::pair<double, double>> history;  // (seconds, best cost)
    double time_to_best = 0, elapsed = 0;
    uint64_t candidates = 0, applied = 0, rounds = 0;
    std::size_t blocked = 0;  // operations outside the rules' gate set
    // "passed", "skipped" (too wide) or "off".
    std::string check = "off";
    double check_fidelity = 0;
    bool interrupted = false;
};

class Optimizer {
   public:
    explicit Optimizer(RuleSet rules) : rules_(std::move(rules)) {}

    const RuleSet &rules() const { return rules_; }

    // `progress` runs on the calling thread between rounds (about ten times
    // a second at most); an exception it throws (a pending Ctrl-C) ends the
    // search like check_interrupt does: the best circuit so far is finished,
    // checked and returned with `interrupted` set.
    OptimizeOutcome optimize(const WideCirc &input, const CostModel &cost, const OptimizeOptions &opt,
                             const std::function<void(const OptimizeProgress &)> &progress = {}) const;

   private:
    RuleSet rules_;
};

}  // namespace dravik::optimize
