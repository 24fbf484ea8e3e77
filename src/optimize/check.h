#pragma once
// The optimiser's soundness check: runs the input circuit on a random state,
// brings the result into the optimised circuit's wire order, runs the
// optimised circuit backwards (adjoint gates in reverse order) and measures
// the overlap with the starting state, which is 1 (up to rounding) exactly
// when both circuits act alike on that state up to global phase.
//
// Amplitudes are doubles up to 20 qubits and floats above (two arrays of
// 2^n, so 128 MiB at 24 qubits); the gate passes run on the worker pool.
#include <cstdint>
#include <vector>

#include "optimize/wide_circ.h"

namespace dravik::optimize {

struct CheckOutcome {
    bool equal = false;
    double fidelity = 0;  // |<psi| b^-1 a |psi>|
};

// `order` as in OptimizeOutcome::qubit_order (empty: the identity). Both
// circuits must have the same qubit count; `seed` fixes the state.
CheckOutcome check_equivalent(const WideCirc &a, const WideCirc &b, const std::vector<uint32_t> &order,
                              uint64_t seed);

}  // namespace dravik::optimize
