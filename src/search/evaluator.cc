#include "search/evaluator.h"

#include <absl/container/flat_hash_map.h>

#include <array>
#include <bit>
#include <string>
#include <vector>

#include "qreal.h"

#include "state/grid.h"
#include "state/kernels.h"
#include "state/order_info.h"
#include "utils/error.h"

namespace dravik {

namespace {

// The class-pattern table covers eight positions, as many as a Permut32 holds.
constexpr unsigned MAX_EVAL_QUBITS = ORDER_POSITIONS;

// One gate application, resolved once per evaluation: the kernel when the
// gate has one, the bound 2 x 2 matrix of a symbolic gate, the dense-matrix
// path otherwise.
// 16 bytes, as the steps of fixed gates always were: the bound matrix is a
// position in the plan's list.
struct Step {
    static constexpr uint16_t NO_MATRIX = UINT16_MAX;
    QArgs16 qargs;
    Gate16 gate;
    uint16_t bound = NO_MATRIX;  // symbolic gates: their matrix with the evaluator's values
    bool diagonal = false;
    GateKernel kernel = nullptr;

    void run(StateVec &v, const Mat2 *mats) const {
        if (kernel) kernel(v, qargs.q, qargs.len());
        else if (bound != NO_MATRIX) perform_mat2(v, qargs.q, qargs.len(), mats[bound], diagonal);
        else v.apply(qargs, gate);
    }
};
static_assert(sizeof(Step) == 16);

struct Plan {
    std::vector<Step> forward, backward;  // backward: adjoints, last instruction first

    // One pass: every gate is resolved once for both directions.
    void build(std::span<const Instr32> instrs, const SymbolValues &values) {
        const std::size_t n = instrs.size();
        forward.clear();
        backward.resize(n);
        mats_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const Instr32 &c = instrs[i];
            const Resolved &r = lookup(c.gate);
            Step &back = backward[n - 1 - i];
            if (!r.form) [[likely]] {
                forward.push_back({c.qargs, c.gate, Step::NO_MATRIX, false, r.kernel});
                back = {c.qargs, r.adjoint, Step::NO_MATRIX, false, r.adjoint_kernel};
                continue;
            }
            DRAVIK_ASSERT(mats_.size() + 2 < Step::NO_MATRIX);
            const bool diagonal = r.form->diagonal();
            mats_.push_back(values.bind(*r.form));
            forward.push_back({c.qargs, c.gate, uint16_t(mats_.size() - 1), diagonal, nullptr});
            mats_.push_back(values.bind_adjoint(*r.form));
            back = {c.qargs, c.gate, uint16_t(mats_.size() - 1), diagonal, nullptr};
        }
    }
    const Mat2 *mats() const { return mats_.data(); }

   private:
    // What a gate resolves to; remembered for the low gate indices (where the
    // built-ins with kernels sit), which never change once the gate exists.
    struct Resolved {
        GateKernel kernel = nullptr, adjoint_kernel = nullptr;
        Gate16 adjoint;
        const SymbolicForm *form = nullptr;
        bool known = false;
    };
    std::array<Resolved, 32> low_{};
    Resolved other_;
    std::vector<Mat2> mats_;

    const Resolved &lookup(Gate16 g) {
        Resolved &r = g.idx < low_.size() ? low_[g.idx] : other_;
        if (!r.known || &r == &other_) {
            r.form = g.symbolic_form();
            if (r.form) {
                r.kernel = r.adjoint_kernel = nullptr;
            } else {
                r.kernel = gate_kernel(g);
                r.adjoint = cached_adjoint(g);
                r.adjoint_kernel = gate_kernel(r.adjoint);
            }
            r.known = true;
        }
        return r;
    }
};

void copy_into(StateVec &dst, const StateVec &src) {
    dst.re.assign(src.re.begin(), src.re.end());
    dst.im.assign(src.im.begin(), src.im.end());
}

// The smallest candidate so far, kept in relabelled order as doubles and as
// grid values: comparisons and the final hash read it without re-rounding.
struct Best {
    std::vector<double> re, im;
    std::vector<uint64_t> re_grid, im_grid;
    bool have = false;

    // Candidate `c` read through `src` (position j holds amplitude src[j]),
    // against the best under the StateVec order: re first, then im.
    int compare(const StateVec &c, const uint32_t *src) const {
        const std::size_t n = re.size();
        for (std::size_t j = 0; j < n; ++j) {
            const double x = c.re[src[j]];
            if (x == re[j]) continue;  // equal doubles share their grid cell
            const uint64_t g = grid_repr(x);
            if (g != re_grid[j]) return g < re_grid[j] ? -1 : 1;
        }
        for (std::size_t j = 0; j < n; ++j) {
            const double y = c.im[src[j]];
            if (y == im[j]) continue;
            const uint64_t g = grid_repr(y);
            if (g != im_grid[j]) return g < im_grid[j] ? -1 : 1;
        }
        return 0;
    }

    void take(const StateVec &c, const uint32_t *src) {
        const std::size_t n = c.len();
        re.resize(n);
        im.resize(n);
        re_grid.resize(n);
        im_grid.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            re[j] = c.re[src[j]];
            im[j] = c.im[src[j]];
            re_grid[j] = grid_repr(re[j]);
            im_grid[j] = grid_repr(im[j]);
        }
        have = true;
    }

    uint64_t hash() const { return StateVec::hash_of_grid(re_grid.data(), im_grid.data(), re.size()); }
};

// Running the backward circuit on the relabelled backtrack state R(m) b is
// the same, amplitude for amplitude, as running it with every qubit argument
// p renamed to m^-1[p] on b itself and relabelling the result by m: each
// kernel computes every amplitude group from the same values with the same
// operations, only at permuted indices. So a candidate is worked out on
// X = (renamed circuit) b without moving amplitudes:
//  - normalize_arg takes amplitude 0 or N - 1 as its reference, and both stay
//    in place under relabelling; only the amplitude-sum fallback depends on
//    the index order, and that rare case relabels X by m and goes the long way;
//  - the qubit keys travel with the qubits, so when X's canonical order is f
//    the order of R(m) X is m * f (ties in one are ties in the other);
//  - relabelling R(m) X by (m * f)^-1 gives R(f^-1) X, read through the index
//    table of f.
//
// Two labellings m1, m2 whose quotient only moves qubits that no instruction
// touches rename the circuit identically, so X and the candidate state are
// bitwise the same; only the front permutation m * f differs. Such
// labellings reuse the first one's result.
struct Seen {
    Permut32 order;        // canonical order f of X
    uint32_t equal_epoch;  // the best-state epoch it equalled, or NEVER
};
constexpr uint32_t NEVER = UINT32_MAX;

// The labelling with every untouched qubit replaced by a wildcard: equal
// signatures differ only by a permutation of untouched qubits.
uint32_t untouched_signature(Permut32 m, uint32_t untouched) {
    uint32_t sig = 0;
    for (unsigned r = 0; r < m.len(); ++r) {
        const unsigned q = m.get(r);
        sig |= (untouched >> q & 1 ? 0xFu : q) << (4 * r);
    }
    return sig;
}

using SeenMap = absl::flat_hash_map<uint32_t, Seen>;

// Working space of one evaluation.
struct Scratch {
    StateVec x;           // the backtrack state run backward, unrelabelled
    StateVec relabelled;  // R(m) X, for the amplitude-sum fallback only
    Best best;
    SeenMap seen;
    EvalTrace trace;
};

// Whether normalize_arg takes its reference from amplitude 0 or N - 1 (the
// same test it makes), rather than from a sum in index order.
bool fixed_reference_of(const StateVec &v) {
    const std::size_t last = v.len() - 1;
    return !(near_zero(v.re[0]) && near_zero(v.im[0]) && near_zero(v.re[last]) && near_zero(v.im[last]));
}

// X = the backward circuit with qubit p renamed to inv[p], run on a copy of b.
void run_renamed(const Plan &plan, const uint8_t *inv, const StateVec &b, StateVec &x) {
    x.re.assign(b.re.begin(), b.re.end());
    x.im.assign(b.im.begin(), b.im.end());
    for (const Step &s : plan.backward) {
        Step r = s;
        // The forward run has checked every argument against the qubit count.
        for (unsigned i = 0, k = s.qargs.len(); i < k; ++i) r.qargs.q[i] = inv[s.qargs.q[i]];
        r.run(x, plan.mats());
    }
}

// The evaluation proper. `forward` receives the phase-canonical forward
// state, `w.best` the canonical state and `perms` every pair that produced it.
void evaluate_into(const Evaluator &e, const Plan &plan, StateVec &forward, Scratch &w, PermPairs &perms) {
    copy_into(forward, e.initial_state);
    for (const Step &s : plan.forward) s.run(forward, plan.mats());
    EvalTrace &trace = w.trace;
    trace.fixed = fixed_reference_of(forward);
    forward.normalize_arg();

    const unsigned nq = forward.nqubits();
    // erase keeps a heap buffer from earlier calls (clear would free it).
    perms.erase(perms.begin(), perms.end());
    Best &best = w.best;
    best.have = false;
    auto [base, mask] = forward.canonical_order();
    trace.order = base;
    trace.ties = mask;

    // Untouched qubits can only be exchanged among themselves when two or
    // more of them share a class; otherwise there is nothing to reuse.
    uint32_t untouched = nq <= 8 ? (1u << nq) - 1 : 0;
    for (const Step &s : plan.forward)
        for (unsigned i = 0, k = s.qargs.len(); i < k; ++i) untouched &= ~(1u << (s.qargs.q[i] & 31));
    const bool reuse = mask != 0 && std::popcount(untouched) >= 2;
    if (reuse) w.seen.clear();
    uint32_t epoch = 0;

    for_each_labelling(base, mask, [&](Permut32 back_perm_inv) {
        const Permut32 back_perm = inverse_unchecked(back_perm_inv);
        uint32_t sig = 0;
        if (reuse) {
            sig = untouched_signature(back_perm_inv, untouched);
            auto it = w.seen.find(sig);
            if (it != w.seen.end()) {
                // Same candidate state: equal to the best exactly when that one's was.
                if (it->second.equal_epoch == epoch)
                    perms.push_back({compose_unchecked(back_perm_inv, it->second.order), back_perm});
                return;
            }
        }
        uint8_t inv[8];
        for (unsigned r = 0; r < nq; ++r) inv[r] = back_perm.get(r);
        StateVec &x = w.x;
        run_renamed(plan, inv, e.backtrack_state, x);
        const bool fixed_reference = fixed_reference_of(x);
        trace.fixed = trace.fixed && fixed_reference;
        uint32_t src[256];
        Permut32 front_perm, order;
        const StateVec *cand = &x;
        if (fixed_reference) {
            x.normalize_arg();
            auto [f, eq] = x.canonical_order();
            if (eq != 0) fail("Non-deterministic front permutation detected during evaluation");
            order = f;
            front_perm = compose_unchecked(back_perm_inv, f);
            relabel_index_table(f, nq, src);
        } else {
            // The amplitude sum is taken in index order: relabel first.
            StateVec &y = w.relabelled;
            y.assign_relabelled(x, back_perm_inv);
            y.normalize_arg();
            auto [f, eq] = y.canonical_order();
            if (eq != 0) fail("Non-deterministic front permutation detected during evaluation");
            front_perm = f;
            relabel_index_table(f, nq, src);
            cand = &y;
        }
        const int c = best.have ? best.compare(*cand, src) : -1;
        if (c < 0) {
            best.take(*cand, src);
            ++epoch;
            perms.erase(perms.begin(), perms.end());
            perms.push_back({front_perm, back_perm});
        } else if (c == 0) {
            perms.push_back({front_perm, back_perm});
        }
        if (reuse && fixed_reference) w.seen[sig] = Seen{order, c <= 0 ? epoch : NEVER};
    });
}

struct KeyScratch {
    Plan plan;
    StateVec forward;
    Scratch w;
};

}  // namespace

Evaluator Evaluator::from_random(unsigned nqubits) {
    ChaCha12Rng rng = ChaCha12Rng::from_entropy();
    return from_rng(rng, nqubits);
}

Evaluator Evaluator::from_seed(unsigned nqubits, uint64_t seed) {
    ChaCha12Rng rng = ChaCha12Rng::from_seed(seed);
    Evaluator e = from_rng(rng, nqubits);
    e.seed = seed;
    return e;
}

Evaluator Evaluator::from_rng(ChaCha12Rng &rng, unsigned nqubits) {
    if (nqubits > MAX_EVAL_QUBITS && nqubits < 32)
        fail("Evaluator supports at most " + std::to_string(MAX_EVAL_QUBITS) + " qubits, got " +
             std::to_string(nqubits));
    Evaluator e;
    e.initial_state = StateVec::from_random_symmetric(rng, nqubits);
    StateVec b = StateVec::from_random(rng, nqubits);
    b.normalize_arg();
    Permut32 g = b.get_permutation();
    reserve_state_vec_cache(nqubits);
    b.apply_permutation(g.inverse());
    e.backtrack_state = std::move(b);
    // After both states, so that the states of a seed are what they always were.
    e.symbols = SymbolValues::draw(rng);
    return e;
}

EvalResult Evaluator::evaluate_multiple(std::span<const Instr32> instrs) const {
    Plan plan;
    plan.build(instrs, symbols);
    EvalResult r;
    Scratch w;
    evaluate_into(*this, plan, r.state, w, r.perms);
    r.canonical = StateVec(std::move(w.best.re), std::move(w.best.im));
    return r;
}

std::tuple<StateVec, Permut32, Permut32, StateVec> Evaluator::evaluate(std::span<const Instr32> instrs) const {
    EvalResult r = evaluate_multiple(instrs);
    auto [front, back] = r.perms.front();
    return {std::move(r.canonical), front, back, std::move(r.state)};
}

uint64_t Evaluator::initial_key() const { return evaluate_multiple({}).canonical.hash_value(); }

uint64_t Evaluator::evaluate_key(std::span<const Instr32> instrs, PermPairs &perms, EvalTrace *trace) const {
    // Per-thread working space: after the first calls nothing is allocated.
    thread_local KeyScratch s;
    s.plan.build(instrs, symbols);
    evaluate_into(*this, s.plan, s.forward, s.w, perms);
    if (trace) *trace = s.w.trace;
    return s.w.best.hash();
}

// The evaluation of the renamed circuit C' (qubit q renamed to sigma[q]) does
// what the evaluation of C did, amplitude for amplitude, on relabelled
// amplitudes:
//  - the initial state is symmetric, so its forward state is R(sigma) F, F
//    being C's (each kernel does the same arithmetic at permuted indices);
//  - normalize_arg reads amplitude 0 or N - 1, which relabelling leaves in
//    place, when the trace says the reference was fixed;
//  - canonical_order reads one amplitude per qubit key, so the key of qubit
//    sigma[q] in R(sigma) F is that of q in F, and C' is ordered sigma * base
//    when tied qubits, listed by increasing number in C's order, stay
//    increasing under sigma; the labellings are then sigma * L, met in the
//    same order;
//  - labelling sigma * L renames C''s backward circuit exactly as L renames
//    C's, so every candidate state, and the best one, is bitwise the same,
//    provided no candidate took the amplitude-sum reference (taken after
//    relabelling by the labelling itself).
// Hence the same key and, pair for pair, (sigma * f, b * sigma^-1).
bool Evaluator::relabelled_pairs(const EvalTrace &trace, Permut32 sigma, const PermPairs &pairs, PermPairs &out) {
    const unsigned n = trace.order.len();
    if (!trace.fixed || sigma.len() != n) return false;
    for (unsigned r = 0; r + 1 < n; ++r)
        if ((trace.ties >> r & 1) && sigma.get(trace.order.get(r)) > sigma.get(trace.order.get(r + 1))) return false;
    const Permut32 sigma_inv = inverse_unchecked(sigma);
    out.erase(out.begin(), out.end());
    for (const auto &[f, b] : pairs) out.push_back({compose_unchecked(sigma, f), compose_unchecked(b, sigma_inv)});
    return true;
}

}  // namespace dravik
