#include "optimize/check.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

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

    void apply1(const Mat &m, unsigned q) {
        const uint64_t s = uint64_t(1) << q;
        const T a_re = T(m.m[0].real()), a_im = T(m.m[0].imag()), b_re = T(m.m[1].real()), b_im = T(m.m[1].imag());
        const T c_re = T(m.m[2].real()), c_im = T(m.m[2].imag()), d_re = T(m.m[3].real()), d_im = T(m.m[3].imag());
        if (m.m[1] == C(0) && m.m[2] == C(0) && m.m[0] == C(1)) {
            each(size / 2, [&](uint64_t j) {
                uint64_t i = insert_zero(j, q) | s;
                T x = re[i], y = im[i];
                re[i] = d_re * x - d_im * y;
                im[i] = d_re * y + d_im * x;
            });
            return;
        }
        each(size / 2, [&](uint64_t j) {
            uint64_t i0 = insert_zero(j, q), i1 = i0 | s;
            T x0 = re[i0], y0 = im[i0], x1 = re[i1], y1 = im[i1];
            re[i0] = a_re * x0 - a_im * y0 + b_re * x1 - b_im * y1;
            im[i0] = a_re * y0 + a_im * x0 + b_re * y1 + b_im * x1;
            re[i1] = c_re * x0 - c_im * y0 + d_re * x1 - d_im * y1;
            im[i1] = c_re * y0 + c_im * x0 + d_re * y1 + d_im * x1;
        });
    }

    // The first qubit argument is the high bit of the matrix index.
    void apply2(const Mat &m, unsigned q0, unsigned q1) {
        const unsigned lo = std::min(q0, q1), hi = std::max(q0, q1);
        const uint64_t b0 = uint64_t(1) << q0, b1 = uint64_t(1) << q1;
        // A permutation with unit entries (cx, swap) moves amplitudes only.
        int perm[4];
        bool is_perm = true;
        for (unsigned r = 0; r < 4 && is_perm; ++r) {
            perm[r] = -1;
            for (unsigned c = 0; c < 4; ++c) {
                C v = m.at(r, c);
                if (v == C(1) && perm[r] < 0) perm[r] = int(c);
                else if (v != C(0)) is_perm = false;
            }
            if (perm[r] < 0) is_perm = false;
        }
        T mr[16], mi[16];
        for (unsigned k = 0; k < 16; ++k) {
            mr[k] = T(m.m[k].real());
            mi[k] = T(m.m[k].imag());
        }
        each(size / 4, [&](uint64_t j) {
            uint64_t base = insert_zero(insert_zero(j, lo), hi);
            uint64_t idx[4] = {base, base | b1, base | b0, base | b0 | b1};
            T xr[4], xi[4];
            for (unsigned k = 0; k < 4; ++k) {
                xr[k] = re[idx[k]];
                xi[k] = im[idx[k]];
            }
            if (is_perm) {
                for (unsigned r = 0; r < 4; ++r) {
                    re[idx[r]] = xr[perm[r]];
                    im[idx[r]] = xi[perm[r]];
                }
                return;
            }
            for (unsigned r = 0; r < 4; ++r) {
                T sr = 0, si = 0;
                for (unsigned c = 0; c < 4; ++c) {
                    sr += mr[r * 4 + c] * xr[c] - mi[r * 4 + c] * xi[c];
                    si += mr[r * 4 + c] * xi[c] + mi[r * 4 + c] * xr[c];
                }
                re[idx[r]] = sr;
                im[idx[r]] = si;
            }
        });
    }

    void apply(const WideOp &op, const Mat &m) {
        if (op.nq == 1)
            apply1(m, op.q[0]);
        else
            apply2(m, op.q[0], op.q[1]);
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
    InterruptPoller poll(16);
    for (const auto &op : a.ops) {
        st.apply(op, op_matrix(op, cache));
        poll.tick();
    }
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
            st.apply2(swap, from, w);
            uint32_t other = content[w];
            content[w] = x;
            where[x] = w;
            content[from] = other;
            where[other] = from;
        }
    }
    for (auto it = b.ops.rbegin(); it != b.ops.rend(); ++it) {
        st.apply(*it, adjoint(op_matrix(*it, cache)));
        poll.tick();
    }
    C overlap = tbb::parallel_deterministic_reduce(
        tbb::blocked_range<uint64_t>(0, st.size, 1 << 14), C(0),
        [&](const auto &r, C acc) {
            for (uint64_t i = r.begin(); i != r.end(); ++i) {
                double x, y;
                init(i, x, y);
                acc += C(x * scale, -y * scale) * C(double(st.re[i]), double(st.im[i]));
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
