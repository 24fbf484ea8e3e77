/*
 * Applies gates to a state vector whose real and imaginary parts are kept in separate arrays.
 * Built-in gates (h, x, z, s, sdg, t, tdg, swap, cx) have specialised loops over pairs or
 * quadruples of amplitudes; bound symbolic gates use a 2x2 path; any other gate goes through a
 * dense multiply for 1 to 3 qubits using its matrix. StateVec::apply looks up a kernel in a table
 * indexed by gate number, built once on first use, and falls back to the matrix when there is
 * none. A shared atomic cache remembers each gate's adjoint. The qubit checks fail with the first
 * offending index when the arguments are out of range or repeated.
 */
#include "state/kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <string>

#include "state/lanes.h"
#include "state/statevec.h"
#include "utils/error.h"

namespace dravik {

// qubits[0] is the most significant bit of the matrix index. For k=2 and qubits {0, 2}: m=1 gives
// 4, m=2 gives 1, m=3 gives 5, so off = {0, 4, 1, 5}. Only the first 2^k entries are filled, which
// is why k may not exceed 3.
std::array<std::size_t, 8> matrix_offsets(const uint8_t *qubits, unsigned k) {
    std::array<std::size_t, 8> off{};
    for (unsigned m = 0; m < (1u << k); ++m) {
        std::size_t o = 0;
        for (unsigned j = 0; j < k; ++j)
            if (m >> (k - 1 - j) & 1) o |= std::size_t(1) << qubits[j];
        off[m] = o;
    }
    return off;
}

namespace {
// base_index receives the qubit positions in ascending order, so this sorted copy is made first.
void sorted_positions(const uint8_t *qubits, unsigned k, uint8_t *out) {
    std::copy(qubits, qubits + k, out);
    std::sort(out, out + k);
}
}  // namespace

// Returns the 2^k amplitude indices that the gate matrix acts on for the i-th base, in matrix
// order.
std::array<std::size_t, 8> qubit_matrix_indices(std::size_t i, const uint8_t *qubits, unsigned k) {
    uint8_t sorted[3];
    sorted_positions(qubits, k, sorted);
    std::size_t b = base_index(i, sorted, k);
    auto off = matrix_offsets(qubits, k);
    for (unsigned m = 0; m < (1u << k); ++m) off[m] += b;
    return off;
}

// Called only after a fast check has failed; it recomputes in order to name the first bad index.
[[noreturn]] void report_bad_qubits(const StateVec &state, const uint8_t *qubits, unsigned k) {
    const std::size_t n = state.len();
    // The index list of the first base (base 0), in matrix order: its first
    // entry at or beyond the length is the one reported.
    for (unsigned m = 1; m < (1u << k); ++m) {
        std::size_t idx = 0;
        for (unsigned j = 0; j < k; ++j) {
            if (!(m >> (k - 1 - j) & 1)) continue;
            // A qubit of 64 or more is reported before any shift, since shifting a 64-bit value
            // that far is undefined.
            if (qubits[j] >= 64)
                fail_index_error("index out of bounds: qubit " + std::to_string(qubits[j]) +
                                 " does not exist in a state of length " +
                     std::to_string(n));
            idx |= std::size_t(1) << qubits[j];
        }
        // Example: length 4 with qubits {0, 2}: m=1 gives index 4 ≥ 4, which is reported.
        if (idx >= n) fail_user_index(idx, n);
    }
    // If every index fits, the only remaining fault is a repeated qubit, e.g. {1, 1}.
    fail_value("Qubit arguments must be unique");
}

void check_qubits(const StateVec &state, const uint8_t *qubits, unsigned k) {
    // With a single qubit no repeat is possible, so only the range is checked.
    if (k == 1) {  // the common case, kept short
        if (qubits[0] >= 64 || (std::size_t(1) << qubits[0]) >= state.len()) report_bad_qubits(state, qubits, k);
        return;
    }
    const std::size_t n = state.len();
    bool ok = true;
    std::size_t seen = 0;
    for (unsigned j = 0; j < k; ++j) {
        // A qubit of 64 or more maps to bit 0, which fails the test below; seen catches repeats.
        const std::size_t bit = qubits[j] < 64 ? std::size_t(1) << qubits[j] : 0;
        ok = ok && bit != 0 && bit < n && !(seen & bit);
        seen |= bit;
    }
    if (!ok) report_bad_qubits(state, qubits, k);
}

namespace {

inline void check_arity(unsigned k, unsigned want) {
    if (k != want)
        fail("Gate kernel expects " + std::to_string(want) + " qubit argument" + (want == 1 ? "" : "s") + ", got " +
             std::to_string(k));
}

// Runs f(x0, y0, x1, y1) for every pair of amplitudes that differ in bit q
// only (x0, y0 at the index with the bit clear), with T = double or V2;
// f updates its arguments in place. With `both` false f only changes x1, y1.
// Pairs are independent, so the order they are visited in does not matter.
template <bool both, typename F>
inline void single_qubit(StateVec &state, const uint8_t *qubits, unsigned k, F f) {
    // Needs exactly one qubit argument, in range.
    check_arity(k, 1);
    check_qubits_fast(state, state.len(), qubits, 1);
    double *re = state.re.data(), *im = state.im.data();
    const std::size_t n = state.len(), step = std::size_t(1) << qubits[0];
    // For qubit 0 the partners are neighbours, so a two-lane load would mix two pairs; this path
    // works on scalars.
    if (step == 1) {
        for (std::size_t i0 = 0; i0 < n; i0 += 2) {
            double x0 = re[i0], y0 = im[i0], x1 = re[i0 + 1], y1 = im[i0 + 1];
            f(x0, y0, x1, y1);
            if (both) re[i0] = x0, im[i0] = y0;
            re[i0 + 1] = x1, im[i0 + 1] = y1;
        }
        return;
    }
    // Runs of `step` consecutive pairs, two at a time.
    for (std::size_t b = 0; b < n; b += 2 * step)
        for (std::size_t i0 = b, e = b + step; i0 < e; i0 += 2) {
            const std::size_t i1 = i0 + step;
            V2 x0 = load2(re + i0), y0 = load2(im + i0), x1 = load2(re + i1), y1 = load2(im + i1);
            f(x0, y0, x1, y1);
            if (both) store2(re + i0, x0), store2(im + i0, y0);
            store2(re + i1, x1), store2(im + i1, y1);
        }
}

// Runs f(re, im, b, off) for every base b of a two-qubit gate; off holds the
// index-list offsets (0, 2^q1, 2^q0, 2^q0 + 2^q1).
template <typename F>
inline void two_qubit(StateVec &state, const uint8_t *qubits, unsigned k, F f) {
    check_arity(k, 2);
    check_qubits_fast(state, state.len(), qubits, 2);
    double *re = state.re.data(), *im = state.im.data();
    const unsigned lo = std::min(qubits[0], qubits[1]), hi = std::max(qubits[0], qubits[1]);
    // quarter is the number of bases; mlo and mhi keep the bits below each inserted zero.
    const std::size_t quarter = state.len() >> 2, mlo = (std::size_t(1) << lo) - 1, mhi = (std::size_t(1) << hi) - 1;
    const std::size_t s0 = std::size_t(1) << qubits[0], s1 = std::size_t(1) << qubits[1];
    // Bases in increasing order: insert_bit at the lower position, then the higher.
    for (std::size_t i = 0; i < quarter; ++i) {
        const std::size_t a = ((i & ~mlo) << 1) | (i & mlo);
        const std::size_t b = ((a & ~mhi) << 1) | (a & mhi);
        f(re, im, b, s0, s1);
    }
}

// Exchanges two amplitudes of every index list (b, b + 2^q1, b + 2^q0,
// b + 2^q0 + 2^q1): the last two for cx, the middle two for swap. Bases come
// in runs of 2^(lower qubit) consecutive indices, moved two at a time when
// longer than one.
template <bool cx>
inline void two_qubit_exchange(StateVec &state, const uint8_t *qubits, unsigned k) {
    check_arity(k, 2);
    check_qubits_fast(state, state.len(), qubits, 2);
    double *re = state.re.data(), *im = state.im.data();
    const std::size_t s0 = std::size_t(1) << qubits[0], s1 = std::size_t(1) << qubits[1];
    // For cx, qubits[0] is the control: entries s0 and s0+s1 are swapped. For swap, entries s1 and
    // s0 are swapped. Example cx(0, 1): amplitudes b+1 and b+3.
    const std::size_t x = cx ? s0 : s1, y = cx ? s0 + s1 : s0;
    const unsigned lo = std::min(qubits[0], qubits[1]), hi = std::max(qubits[0], qubits[1]);
    const std::size_t n = state.len(), run = std::size_t(1) << lo, mid = std::size_t(1) << hi;
    // When the lower qubit is 0, neighbouring bases are two apart and not adjacent, so the scalar
    // two_qubit loop is used.
    if (run == 1) {
        two_qubit(state, qubits, k, [&](double *r, double *m, std::size_t b, std::size_t, std::size_t) {
            std::swap(r[b + x], r[b + y]);
            std::swap(m[b + x], m[b + y]);
        });
        return;
    }
    // outer steps over blocks with the higher bit clear, inner over runs with the lower bit clear,
    // and b covers each run two lanes at a time. For qubits {1, 2} and n=8 this visits bases 0 and
    // 1.
    for (std::size_t outer = 0; outer < n; outer += 2 * mid)
        for (std::size_t inner = outer; inner < outer + mid; inner += 2 * run)
            for (std::size_t b = inner, e = inner + run; b < e; b += 2) {
                // All four vectors are loaded before any store, so each exchange reads the old
                // values.
                const V2 rx = load2(re + b + x), ry = load2(re + b + y), ix = load2(im + b + x), iy = load2(im + b + y);
                store2(re + b + x, ry), store2(re + b + y, rx);
                store2(im + b + x, iy), store2(im + b + y, ix);
            }
}


}  // namespace

void perform_h_gate(StateVec &state, const uint8_t *qubits, unsigned k) {
    single_qubit<true>(state, qubits, k, [](auto &x0, auto &y0, auto &x1, auto &y1) {
        const double s = SQRT1_2;
        // The inputs are copied first because x0 is overwritten before x1 is computed; auto makes
        // the same lambda work for doubles and V2 lanes.
        const auto a = x0, b = y0, c = x1, d = y1;
        x0 = (a + c) * s;
        y0 = (b + d) * s;
        x1 = (a - c) * s;
        y1 = (b - d) * s;
    });
}

void perform_x_gate(StateVec &state, const uint8_t *qubits, unsigned k) {
    single_qubit<true>(state, qubits, k, [](auto &x0, auto &y0, auto &x1, auto &y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    });
}

void perform_z_gate(StateVec &state, const uint8_t *qubits, unsigned k) {
    // Multiplying by a diagonal with 1 on the bit-clear side leaves x0, y0 unchanged, so
    // both=false skips their stores.
    single_qubit<false>(state, qubits, k, [](auto &, auto &, auto &x1, auto &y1) {
        x1 = -x1;
        y1 = -y1;
    });
}

void perform_s_gate(StateVec &state, const uint8_t *qubits, unsigned k) {
    single_qubit<false>(state, qubits, k, [](auto &, auto &, auto &x1, auto &y1) {
        const auto a = x1, b = y1;
        // The zero products are kept so that signed zeros and non-finite values come out as in the
        // full product (a + ib)(0 + 1i), not as a bare swap and negation would give.
        x1 = a * 0.0 - b;
        y1 = a + b * 0.0;
    });
}

void perform_sdg_gate(StateVec &state, const uint8_t *qubits, unsigned k) {
    single_qubit<false>(state, qubits, k, [](auto &, auto &, auto &x1, auto &y1) {
        const auto a = x1, b = y1;
        // The full product with (-0.0 - 1i), written out in the same way as in the s kernel.
        x1 = b + a * -0.0;
        y1 = b * -0.0 - a;
    });
}

void perform_t_gate(StateVec &state, const uint8_t *qubits, unsigned k) {
    single_qubit<false>(state, qubits, k, [](auto &, auto &, auto &x1, auto &y1) {
        const double s = SQRT1_2;
        const auto a = x1, b = y1;
        // Multiplies by (s + is) with s = 1/√2: real part as − bs, imaginary part as + bs.
        x1 = a * s - b * s;
        y1 = a * s + b * s;
    });
}

void perform_tdg_gate(StateVec &state, const uint8_t *qubits, unsigned k) {
    single_qubit<false>(state, qubits, k, [](auto &, auto &, auto &x1, auto &y1) {
        const double s = SQRT1_2;
        const auto a = x1, b = y1;
        // Multiplies by (s − is): real part as + bs, imaginary part bs − as.
        x1 = a * s + b * s;
        y1 = b * s - a * s;
    });
}

void perform_swap_gate(StateVec &state, const uint8_t *qubits, unsigned k) {
    two_qubit_exchange<false>(state, qubits, k);
}

void perform_cx_gate(StateVec &state, const uint8_t *qubits, unsigned k) { two_qubit_exchange<true>(state, qubits, k); }

void perform_mat2(StateVec &state, const uint8_t *qubits, unsigned k, const Mat2 &m, bool diagonal) {
    if (diagonal) {
        // The diagonal path uses only m[3], applied to amplitudes with the bit set; m[0] plays no
        // part.
        const double u = m[3].real(), v = m[3].imag();
        single_qubit<false>(state, qubits, k, [u, v](auto &, auto &, auto &x1, auto &y1) {
            const auto a = x1, b = y1;
            x1 = a * u - b * v;
            y1 = a * v + b * u;
        });
        return;
    }
    const double ar = m[0].real(), ai = m[0].imag(), br = m[1].real(), bi = m[1].imag();
    const double cr = m[2].real(), ci = m[2].imag(), dr = m[3].real(), di = m[3].imag();
    // New amplitude 0 is m[0]·amp0 + m[1]·amp1, and new amplitude 1 is m[2]·amp0 + m[3]·amp1.
    single_qubit<true>(state, qubits, k, [=](auto &x0, auto &y0, auto &x1, auto &y1) {
        const auto p = x0, q = y0, r = x1, s = y1;
        x0 = (p * ar - q * ai) + (r * br - s * bi);
        y0 = (p * ai + q * ar) + (r * bi + s * br);
        x1 = (p * cr - q * ci) + (r * dr - s * di);
        y1 = (p * ci + q * cr) + (r * di + s * dr);
    });
}

namespace {

// GATE_FUNCS: the kernels by raw gate index. Every built-in with a kernel
// sits below this bound (the built-ins open the gate table).
constexpr std::size_t KERNEL_SLOTS = 32;

struct GateFuncs {
    std::array<GateKernel, KERNEL_SLOTS> by_index{};
    GateFuncs() {
        const std::pair<const char *, GateKernel> entries[] = {
            {"h", perform_h_gate},   {"x", perform_x_gate},     {"z", perform_z_gate},
            {"t", perform_t_gate},   {"tdg", perform_tdg_gate}, {"s", perform_s_gate},
            {"sdg", perform_sdg_gate}, {"swap", perform_swap_gate}, {"cx", perform_cx_gate},
        };
        for (auto &[name, fn] : entries) {
            // Gates are looked up by name, so the slots follow the gate table's numbering. Slots
            // left unfilled stay null, which sends those gates to the matrix path.
            Gate16 g = Gate16::deserialize(name);
            DRAVIK_ASSERT(g.idx < KERNEL_SLOTS);
            by_index[g.idx] = fn;
        }
    }
};

const GateFuncs &gate_funcs() {
    // The language runs this initialisation once, even when several threads reach it at the same
    // time.
    static const GateFuncs table;  // one-time initialisation; other threads wait
    return table;
}

// Adjoint handles by gate index plus one (0: not looked up yet). An adjoint
// never changes once the gate table has recorded it.
std::array<std::atomic<uint32_t>, 65536> ADJOINT_CACHE{};

}  // namespace

// Returns null for indices of 32 or more and for slots with no entry.
GateKernel gate_kernel(Gate16 gate) {
    const auto &t = gate_funcs();
    return gate.idx < KERNEL_SLOTS ? t.by_index[gate.idx] : nullptr;
}

// The cache stores index+1, so 0 means not yet looked up; 65536 slots cover every 16-bit index.
// Two threads may both compute the same adjoint and store the same value.
Gate16 cached_adjoint(Gate16 gate) {
    uint32_t v = ADJOINT_CACHE[gate.idx].load(std::memory_order_acquire);
    if (v) return Gate16(uint16_t(v - 1));
    Gate16 adj = gate.adjoint();
    ADJOINT_CACHE[gate.idx].store(uint32_t(adj.idx) + 1, std::memory_order_release);
    return adj;
}

void StateVec::apply(QArgs16 qargs, Gate16 gate) {
    const unsigned k = qargs.len();
    // Order of cases: specialised kernel first, then refusal of unbound symbolic gates, then the
    // dense matrix.
    if (GateKernel fn = gate_kernel(gate)) {
        fn(*this, qargs.q, k);
        return;
    }
    if (const SymbolicForm *f = gate.symbolic_form())
        throw InvalidInput("Gate " + f->display_name() +
                           " is symbolic: it has a matrix only once values are bound to its symbols");
    gate.with_matrix([&](const CMatrix &m) { multiply(qargs.q, k, m); });
}

void StateVec::apply_bound(QArgs16 qargs, Gate16 gate, const SymbolValues &values) {
    if (const SymbolicForm *f = gate.symbolic_form()) {
        // Symbolic gates get their 2x2 matrix from the bound values; any other gate goes through
        // apply and ignores values.
        perform_mat2(*this, qargs.q, qargs.len(), values.bind(*f), f->diagonal());
        return;
    }
    apply(qargs, gate);
}

void StateVec::multiply(const uint8_t *qubits, unsigned k, const CMatrix &matrix) {
    // k is limited to 1 to 3 because the offset array and the scratch buffers hold 8 entries.
    if (k < 1 || k > 3) fail("Unsupported number of qubits: " + std::to_string(k));
    const uint32_t dim = 1u << k;
    if (matrix.rows != dim || matrix.cols != dim) {
        const std::string d = std::to_string(dim);
        fail("assertion failed: matrix.nrows() == " + d + " && matrix.ncols() == " + d);
    }
    check_qubits(*this, qubits, k);

    uint8_t sorted[3];
    sorted_positions(qubits, k, sorted);
    const auto off = matrix_offsets(qubits, k);
    const std::complex<double> *mat = matrix.data.data();
    double *re_ = re.data(), *im_ = im.data();
    // Each base accounts for 2^k amplitudes, so there are len >> k of them.
    const std::size_t bases = len() >> k;
    double ar[8], ai[8], br[8], bi[8];
    for (std::size_t i = 0; i < bases; ++i) {
        const std::size_t b = base_index(i, sorted, k);
        for (unsigned m = 0; m < dim; ++m) {
            ar[m] = re_[b + off[m]];
            ai[m] = im_[b + off[m]];
        }
        // Results go into br and bi, because every input of the base must be read before any of
        // them is overwritten.
        for (unsigned r = 0; r < dim; ++r) {
            double sr = 0.0, si = 0.0;
            for (unsigned c = 0; c < dim; ++c) {
                // Entry (r, c) is stored at c*dim + r, so row r reads one element from each
                // column.
                const std::complex<double> &z = mat[std::size_t(c) * dim + r];  // column-major
                const double u = z.real(), v = z.imag(), x = ar[c], y = ai[c];
                sr += u * x - v * y;
                si += u * y + v * x;
            }
            br[r] = sr;
            bi[r] = si;
        }
        for (unsigned r = 0; r < dim; ++r) {
            re_[b + off[r]] = br[r];
            im_[b + off[r]] = bi[r];
        }
    }
}

}  // namespace dravik
