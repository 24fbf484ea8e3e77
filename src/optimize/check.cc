#include "optimize/check.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>

#include "optimize/engine.h"
#include "utils/error.h"
#include "utils/interrupt.h"

namespace dravik::optimize {

namespace {

using C = std::complex<double>;

// 2x2 or 4x4, row-major.
struct Mat {
    unsigned dim = 2;
    C m[16];
    C at(unsigned r, unsigned c) const { return m[r * dim + c]; }
};

Mat op_matrix(const WideOp &op, std::map<uint16_t, Mat> &cache) {
    Mat x;
    if (op.is_table_gate()) {
        auto it = cache.find(op.gate);
        if (it != cache.end()) return it->second;
        CMatrix cm = Gate16(op.gate).matrix_copy();
        if (cm.rows != 2 && cm.rows != 4) fail("check: gate of more than two qubits");
        x.dim = cm.rows;
        for (unsigned r = 0; r < cm.rows; ++r)
            for (unsigned c = 0; c < cm.cols; ++c) x.m[r * x.dim + c] = cm.at(r, c);
        cache[op.gate] = x;
        return x;
    }
    const double t = op.angle;
    switch (op.kind) {
        case AngleKind::Rz: x.m[0] = 1; x.m[3] = std::polar(1.0, t); break;
        case AngleKind::Rx:
            x.m[0] = x.m[3] = std::cos(t / 2);
            x.m[1] = x.m[2] = C(0, -std::sin(t / 2));
            break;
        case AngleKind::Ry:
            x.m[0] = x.m[3] = std::cos(t / 2);
            x.m[1] = -std::sin(t / 2);
            x.m[2] = std::sin(t / 2);
            break;
        case AngleKind::Cu1:
            x.dim = 4;
            x.m[0] = x.m[5] = x.m[10] = 1;
            x.m[15] = std::polar(1.0, t);
            break;
        default: fail("check: unknown operation");
    }
    return x;
}

Mat adjoint(const Mat &a) {
    Mat x;
    x.dim = a.dim;
    for (unsigned r = 0; r < a.dim; ++r)
        for (unsigned c = 0; c < a.dim; ++c) x.m[r * a.dim + c] = std::conj(a.m[c * a.dim + r]);
    return x;
}

inline uint64_t insert_zero(uint64_t j, unsigned bit) {
    uint64_t low = j & ((uint64_t(1) << bit) - 1);
    return ((j >> bit) << (bit + 1)) | low;
}

uint64_t amp_hash(uint64_t seed, uint64_t i) {
    Rng r(seed ^ (i * 0xD6E8FEB86659FD93ull));
    return r.next();
}

template <typename T>
struct State {
    unsigned n;
    uint64_t size;
    std::vector<T> re, im;

    explicit State(unsigned nq) : n(nq), size(uint64_t(1) << nq), re(size), im(size) {}

    template <typename F>
    void each(uint64_t count, F &&f) {
        const uint64_t grain = 1 << 14;
        if (count <= grain) {
            for (uint64_t j = 0; j < count; ++j) f(j);
            return;
        }
        tbb::parallel_for(tbb::blocked_range<uint64_t>(0, count, grain), [&](const auto &r) {
            for (uint64_t j = r.begin(); j != r.end(); ++j) f(j);
        });
    }

};

// One gate of the sequence to run: its matrix and qubits.
struct Step {
    Mat m;
    uint8_t nq;
    uint32_t q[2];
};

[[gnu::always_inline]] inline unsigned parity(uint64_t x) { return unsigned(__builtin_parityll(x)); }

// A diagonal gate waiting to be applied: the factor d[bits] for the actual
// bits of its qubits (the first qubit the high bit).
struct DiagTerm {
    uint8_t nq;
    uint64_t row[2];
    unsigned v[2];
    C d[4];
    int8_t eighth[4];  // d[k] = e^(i*pi*eighth[k]/4), or -1 when it is not such a phase
};

// The k with e^(i*pi*k/4) == z, or -1.
inline int8_t eighth_of(C z) {
    for (int k = 0; k < 8; ++k)
        if (std::abs(z - std::polar(1.0, M_PI * k / 4)) < 1e-12) return int8_t(k);
    return -1;
}

inline void cmul(double &re, double &im, double br, double bi) {
    double r = re * br - im * bi;
    im = re * bi + im * br;
    re = r;
}

// The state is kept in a moving frame: the stored amplitude at index i is
// the amplitude of the actual basis state a = M i + v (over GF(2)), so
// cx, x and swap only change M and v, and never touch the amplitudes.
// Diagonal gates wait in a list and are applied, all at once, during the
// next pass over the amplitudes, which the next gate that mixes amplitudes
// (h, ...) makes anyway. A Clifford+T circuit thus costs about one pass per
// h gate rather than one per gate.
template <typename T>
struct Frame {
    State<T> &st;
    unsigned n;
    std::vector<uint64_t> row;  // row[q]: bit q of a is parity(row[q] & i) ^ v[q]
    std::vector<uint64_t> col;  // columns of the inverse of M
    std::vector<unsigned> v;
    std::vector<DiagTerm> pending;
    InterruptPoller poll{1};

    explicit Frame(State<T> &s) : st(s), n(s.n), row(n), col(n), v(n, 0) {
        for (unsigned q = 0; q < n; ++q) row[q] = col[q] = uint64_t(1) << q;
        for (int k = 0; k < 8; ++k) {
            eighth_re[k] = std::cos(M_PI * k / 4);
            eighth_im[k] = std::sin(M_PI * k / 4);
        }
    }

    [[gnu::always_inline]] inline unsigned bit(uint64_t i, unsigned q) const { return parity(row[q] & i) ^ v[q]; }

    bool eighths = true;  // every pending factor a power of e^(i*pi/4)
    // One-qubit phase gates merged by the parity they act on: (row, k) is
    // the factor e^(i*pi*k/4) where parity(row & i) is 1 (global phases
    // dropped; the check compares up to global phase).
    std::vector<std::pair<uint64_t, unsigned>> phase_rows;
    double eighth_re[8], eighth_im[8];

    [[gnu::always_inline]] inline unsigned term_index(const DiagTerm &t, uint64_t i) const {
        unsigned k = parity(t.row[0] & i) ^ t.v[0];
        if (t.nq == 2) k = k << 1 | (parity(t.row[1] & i) ^ t.v[1]);
        return k;
    }

    // Multiplies (re, im) by the product of the pending factors for stored index i.
    [[gnu::always_inline]] inline void scale_pending(uint64_t i, double &re, double &im) const {
        if (eighths) {
            unsigned e = 0;
            for (const auto &[r, k] : phase_rows) e += k & (0u - parity(r & i));
            for (const auto &t : pending) e += unsigned(t.eighth[term_index(t, i)]);
            if (e & 7) cmul(re, im, eighth_re[e & 7], eighth_im[e & 7]);
            return;
        }
        for (const auto &t : pending) {
            C d = t.d[term_index(t, i)];
            if (d != C(1)) cmul(re, im, d.real(), d.imag());
        }
    }
    C factor(uint64_t i) const {
        double re = 1, im = 0;
        scale_pending(i, re, im);
        return {re, im};
    }
    bool has_pending() const { return !pending.empty() || !phase_rows.empty(); }
    void clear_pending() {
        pending.clear();
        phase_rows.clear();
        eighths = true;
    }
    void add_phase_row(uint64_t r, unsigned k) {
        for (auto &[row2, k2] : phase_rows)
            if (row2 == r) {
                k2 = (k2 + k) & 7;
                return;
            }
        phase_rows.push_back({r, k & 7});
    }

    void cx(unsigned c, unsigned t) {
        row[t] ^= row[c];
        v[t] ^= v[c];
        col[c] ^= col[t];
    }
    void swap(unsigned p, unsigned q) {
        std::swap(row[p], row[q]);
        std::swap(v[p], v[q]);
        std::swap(col[p], col[q]);
    }

    static bool is_diag(const Mat &m) {
        for (unsigned r = 0; r < m.dim; ++r)
            for (unsigned c = 0; c < m.dim; ++c)
                if (r != c && m.at(r, c) != C(0)) return false;
        return true;
    }
    static bool equals(const Mat &m, std::initializer_list<int> entries) {
        unsigned k = 0;
        for (int e : entries)
            if (m.m[k++] != C(e)) return false;
        return true;
    }

    void apply(const Step &s) {
        const Mat &m = s.m;
        if (is_diag(m)) {
            DiagTerm t{s.nq, {row[s.q[0]], s.nq == 2 ? row[s.q[1]] : 0}, {v[s.q[0]], s.nq == 2 ? v[s.q[1]] : 0}, {}, {}};
            bool exact = true;
            for (unsigned k = 0; k < m.dim; ++k) {
                t.d[k] = m.at(k, k);
                t.eighth[k] = eighth_of(t.d[k]);
                exact &= t.eighth[k] >= 0;
            }
            if (exact && s.nq == 1) {
                // d1/d0 on bit = parity ^ v; with v = 1 that is d0/d1 on the parity.
                unsigned k = unsigned(t.eighth[1] - t.eighth[0]) & 7;
                add_phase_row(t.row[0], t.v[0] ? (8 - k) & 7 : k);
                return;
            }
            eighths &= exact;
            pending.push_back(t);
            return;
        }
        if (s.nq == 1 && equals(m, {0, 1, 1, 0})) {
            v[s.q[0]] ^= 1;
            return;
        }
        if (s.nq == 2 && equals(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0})) {
            // Before the frame moves: pending terms keep the rows they were made with.
            cx(s.q[0], s.q[1]);
            return;
        }
        if (s.nq == 2 && equals(m, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1})) {
            swap(s.q[0], s.q[1]);
            return;
        }
        if (s.nq == 1)
            mix1(m, s.q[0]);
        else
            mix2(m, s.q[0], s.q[1]);
        poll.tick();
    }

    template <typename F>
    void each(uint64_t count, F &&f) {
        st.each(count, std::forward<F>(f));
    }

    static unsigned top_bit(uint64_t x) { return 63u - unsigned(__builtin_clzll(x)); }

    // The pass of a one-qubit gate over the amplitude pairs j in [from, to).
    [[gnu::always_inline]] inline void mix1_range(const Mat &m, unsigned q, uint64_t from, uint64_t to) {
        const uint64_t d = col[q];
        const unsigned p = top_bit(d);
        const double ar = m.m[0].real(), ai = m.m[0].imag(), br = m.m[1].real(), bi = m.m[1].imag();
        const double cr = m.m[2].real(), ci = m.m[2].imag(), dr = m.m[3].real(), di = m.m[3].imag();
        const bool scale = has_pending();
        T *re = st.re.data(), *im = st.im.data();
        for (uint64_t j = from; j < to; ++j) {
            uint64_t i = insert_zero(j, p), i2 = i ^ d;
            if (bit(i, q)) std::swap(i, i2);
            double x0 = re[i], y0 = im[i], x1 = re[i2], y1 = im[i2];
            if (scale) {
                scale_pending(i, x0, y0);
                scale_pending(i2, x1, y1);
            }
            re[i] = T(ar * x0 - ai * y0 + br * x1 - bi * y1);
            im[i] = T(ar * y0 + ai * x0 + br * y1 + bi * x1);
            re[i2] = T(cr * x0 - ci * y0 + dr * x1 - di * y1);
            im[i2] = T(cr * y0 + ci * x0 + dr * y1 + di * x1);
        }
    }
#if defined(__x86_64__)
    // The same pass where the processor counts bits in one instruction.
    [[gnu::target("popcnt")]] void mix1_range_popcnt(const Mat &m, unsigned q, uint64_t from, uint64_t to) {
        mix1_range(m, q, from, to);
    }
#endif
    void mix1_range_plain(const Mat &m, unsigned q, uint64_t from, uint64_t to) { mix1_range(m, q, from, to); }

    void mix1(const Mat &m, unsigned q) {
#if defined(__x86_64__)
        static const bool popcnt = __builtin_cpu_supports("popcnt");
#else
        static const bool popcnt = false;
#endif
        auto range = [&](uint64_t from, uint64_t to) {
#if defined(__x86_64__)
            if (popcnt) return mix1_range_popcnt(m, q, from, to);
#endif
            mix1_range_plain(m, q, from, to);
        };
        const uint64_t pairs = st.size / 2;
        if (pairs <= (1u << 14)) {
            range(0, pairs);
        } else {
            tbb::parallel_for(tbb::blocked_range<uint64_t>(0, pairs, 1 << 14),
                              [&](const auto &r) { range(r.begin(), r.end()); });
        }
        clear_pending();
    }

    void mix2(const Mat &m, unsigned q0, unsigned q1) {
        const uint64_t d0 = col[q0];
        uint64_t d1 = col[q1];
        const unsigned p0 = top_bit(d0);
        if (d1 >> p0 & 1) d1 ^= d0;
        const unsigned p1 = top_bit(d1);
        const unsigned lo = std::min(p0, p1), hi = std::max(p0, p1);
        const uint64_t e1 = col[q1];
        each(st.size / 4, [&](uint64_t j) {
            uint64_t base = insert_zero(insert_zero(j, lo), hi);
            uint64_t idx[4];
            // The stored index of each actual pattern (b0, b1) of the two qubits.
            unsigned b0 = bit(base, q0), b1 = bit(base, q1);
            for (unsigned k = 0; k < 4; ++k) {
                uint64_t i = base;
                if (((k >> 1) & 1) != b0) i ^= d0;
                if ((k & 1) != (bit(i, q1))) i ^= e1;
                idx[k] = i;
            }
            (void)b1;
            C x[4];
            for (unsigned k = 0; k < 4; ++k) {
                x[k] = C(double(st.re[idx[k]]), double(st.im[idx[k]]));
                if (has_pending()) x[k] *= factor(idx[k]);  // rare: 2-qubit gates that mix
            }
            for (unsigned r = 0; r < 4; ++r) {
                C y = 0;
                for (unsigned c = 0; c < 4; ++c) y += m.at(r, c) * x[c];
                st.re[idx[r]] = T(y.real());
                st.im[idx[r]] = T(y.imag());
            }
        });
        clear_pending();
    }

    // The actual index of stored index i.
    uint64_t actual(uint64_t i) const {
        uint64_t a = 0;
        for (unsigned q = 0; q < n; ++q) a |= uint64_t(bit(i, q)) << q;
        return a;
    }
};

template <typename T>
CheckOutcome run(const WideCirc &a, const WideCirc &b, const std::vector<uint32_t> &order, uint64_t seed) {
    const unsigned n = a.nqubits();
    State<T> st(n);
    auto init = [&](uint64_t i, double &x, double &y) {
        uint64_t h = amp_hash(seed, i);
        x = double(int32_t(uint32_t(h))) * 0x1.0p-31;
        y = double(int32_t(uint32_t(h >> 32))) * 0x1.0p-31;
    };
    double norm = 0;
    for (uint64_t i = 0; i < st.size; ++i) {
        double x, y;
        init(i, x, y);
        norm += x * x + y * y;
    }
    const double scale = 1.0 / std::sqrt(norm);
    st.each(st.size, [&](uint64_t i) {
        double x, y;
        init(i, x, y);
        st.re[i] = T(x * scale);
        st.im[i] = T(y * scale);
    });
    std::map<uint16_t, Mat> cache;
    std::vector<Step> steps;
    auto step = [&](const WideOp &op, const Mat &m) {
        Step x{m, op.nq, {op.q[0], op.nq == 2 ? op.q[1] : 0}};
        steps.push_back(x);
    };
    for (const auto &op : a.ops) step(op, op_matrix(op, cache));
    if (!order.empty()) {
        // What lies on wire x goes to wire order[x]: swaps, one wire at a time.
        Mat swap;
        swap.dim = 4;
        swap.m[0] = swap.m[6] = swap.m[9] = swap.m[15] = 1;
        std::vector<uint32_t> content(n), where(n);  // wire -> content, content -> wire
        for (uint32_t x = 0; x < n; ++x) content[x] = where[x] = x;
        for (uint32_t x = 0; x < n; ++x) {
            uint32_t w = order[x], from = where[x];
            if (w == from) continue;
            steps.push_back(Step{swap, 2, {from, w}});
            uint32_t other = content[w];
            content[w] = x;
            where[x] = w;
            content[from] = other;
            where[other] = from;
        }
    }
    for (auto it = b.ops.rbegin(); it != b.ops.rend(); ++it) step(*it, adjoint(op_matrix(*it, cache)));
    Frame<T> frame(st);
    for (const auto &x : steps) frame.apply(x);
    C overlap = tbb::parallel_deterministic_reduce(
        tbb::blocked_range<uint64_t>(0, st.size, 1 << 14), C(0),
        [&](const auto &r, C acc) {
            for (uint64_t i = r.begin(); i != r.end(); ++i) {
                double x, y;
                init(frame.actual(i), x, y);
                C amp(double(st.re[i]), double(st.im[i]));
                if (frame.has_pending()) amp *= frame.factor(i);
                acc += C(x * scale, -y * scale) * amp;
            }
            return acc;
        },
        [](C p, C q) { return p + q; });
    CheckOutcome out;
    out.fidelity = std::abs(overlap);
    out.equal = out.fidelity > 1 - 1e-3;
    return out;
}

}  // namespace

CheckOutcome check_equivalent(const WideCirc &a, const WideCirc &b, const std::vector<uint32_t> &order,
                              uint64_t seed) {
    const unsigned n = a.nqubits();
    if (b.nqubits() != n) return {};
    if (!order.empty() && order.size() != n) fail("check: qubit order of the wrong length");
    if (n > 30) fail("check: too many qubits to simulate");
    return n > 20 ? run<float>(a, b, order, seed) : run<double>(a, b, order, seed);
}

}  // namespace dravik::optimize
