#pragma once
// Evaluator: turns a circuit into a 64-bit key that is invariant under global
// phase and under relabelling of input and output qubits, plus the pairs of
// permutations (front, back) relating the circuit to its class frame.
#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "state/statevec.h"
#include "utils/chacha.h"

namespace dravik {

using PermPair = std::pair<Permut32, Permut32>;  // (front_perm, back_perm)
using PermPairs = absl::InlinedVector<PermPair, 1>;

// What an evaluation's permutation pairs hang on beyond the circuit's own
// qubit numbers: the qubit order of its forward state, the positions in that
// order tied with the next (bit r: order[r] and order[r + 1]), and whether
// every reference phase came from a fixed amplitude.
struct EvalTrace {
    Permut32 order;
    uint8_t ties = 0;
    bool fixed = false;
};

struct EvalResult {
    StateVec canonical;  // its hash_value() is the circuit's key
    PermPairs perms;     // never empty
    StateVec state;      // forward state, phase-canonical
};

class Evaluator {
   public:
    StateVec initial_state;    // symmetric under every qubit relabelling
    StateVec backtrack_state;  // generic, in its own canonical qubit order
    // Values of the angle symbols θ0 .. θ3 of symbolic gates, drawn after
    // the two states from the same stream.
    SymbolValues symbols;
    // The seed the states were drawn from (from_seed); not part of equality.
    std::optional<uint64_t> seed;

    // Both states drawn from a generator seeded from operating-system entropy.
    static Evaluator from_random(unsigned nqubits);
    // The same draws from a generator seeded with `seed`: equal seeds give
    // equal evaluators, hence equal search results, in every run.
    static Evaluator from_seed(unsigned nqubits, uint64_t seed);
    // The draws themselves, from `rng`.
    static Evaluator from_rng(ChaCha12Rng &rng, unsigned nqubits);

    unsigned nqubits() const { return initial_state.nqubits(); }
    EvalResult evaluate_multiple(std::span<const Instr32> instrs) const;
    // (canonical state, first front_perm, first back_perm, forward state)
    std::tuple<StateVec, Permut32, Permut32, StateVec> evaluate(std::span<const Instr32> instrs) const;
    uint64_t initial_key() const;

    // The search's hot path: the key of `instrs` and its permutation pairs,
    // equal to hash_value() / perms of evaluate_multiple, computed in
    // per-thread scratch space. Safe to call from several threads at once.
    // `trace`, when given, receives how the evaluation went.
    uint64_t evaluate_key(std::span<const Instr32> instrs, PermPairs &perms, EvalTrace *trace = nullptr) const;
    // The permutation pairs of a circuit with every qubit q renamed to
    // sigma[q], worked out from those of the circuit itself (`pairs`, its
    // evaluation traced in `trace`) when its evaluation would give exactly
    // those moved by sigma, in the same order: then true, with the pairs in
    // `out` (the key is the same). False when only evaluating it can tell.
    static bool relabelled_pairs(const EvalTrace &trace, Permut32 sigma, const PermPairs &pairs, PermPairs &out);

    friend bool operator==(const Evaluator &a, const Evaluator &b) {
        // The states decide (the symbol values come from the same stream, so
        // equal seeds give equal values; 0-qubit evaluators stay equal).
        return a.initial_state == b.initial_state && a.backtrack_state == b.backtrack_state;
    }
};

}  // namespace dravik
