/*
 * Tests for StateVec, the gate kernels, the grid used for equality and hashing, and the canonical
 * qubit order that OrderInfo derives from amplitudes. States come from a seeded ChaCha12
 * generator, so every run draws the same numbers. Relabelling tests move amplitudes with
 * apply_permutation and check the result against Permut32's own index map. Kernel tests compare
 * each fast kernel with the dense matrix path, and also bit for bit with written-out formulas.
 * Ordering tests check that canonical_order, get_orderinfo and eqmask_to_perms agree with one
 * another.
 */
#include "state/statevec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <vector>

#include "qreal.h"
#include "state/grid.h"
#include "state/kernels.h"
#include "state/order_info.h"
#include "utils/error.h"
#include "utils/siphash.h"
#include "utils/test_support.h"

using namespace dravik;
using namespace dravik::test_support;
using C = std::complex<double>;

namespace {

// Only the first seed word varies, so each test gets its own stream and replays it exactly.
ChaCha12Rng test_rng(uint32_t seed) { return ChaCha12Rng({seed, 1, 2, 3, 4, 5, 6, 7}); }

// Builds the basis state with a single real amplitude 1 at idx; idx must be below 2^n.
StateVec basis(unsigned n, std::size_t idx) {
    StateVec v = StateVec::zeros(n);
    v.re[idx] = 1.0;
    return v;
}

// Unnormalised random amplitudes straight from the generator (no phase fix).
StateVec raw_random(ChaCha12Rng &rng, unsigned n) {
    // Components lie in [-0.5, 0.5), because next_f64 is the top 53 bits scaled into [0, 1). All
    // of re is drawn before any of im.
    StateVec v = StateVec::zeros(n);
    for (auto &x : v.re) x = rng.next_f64() - 0.5;
    for (auto &y : v.im) y = rng.next_f64() - 0.5;
    return v;
}

}  // namespace

// ---------------------------------------------------------------- construction

TEST(StateVec, ConstructorsAndQubitLimit) {
    auto rng = test_rng(1);
    // Zero qubits still gives one amplitude; the sizes checked are 1, 2, 8 and 32.
    for (unsigned n : {0u, 1u, 3u, 5u}) {
        auto z = StateVec::zeros(n);
        EXPECT_EQ(z.len(), std::size_t(1) << n);
        EXPECT_EQ(z.nqubits(), n);
        auto r = StateVec::from_random(rng, n);
        EXPECT_TRUE(r.check()) << n;
        // from_random fixes the global phase: amplitude 0 has an imaginary part of exactly +0.0
        // (signbit rules out -0.0) and a positive real part.
        EXPECT_EQ(r.im[0], 0.0);
        EXPECT_FALSE(std::signbit(r.im[0]));
        EXPECT_GT(r.re[0], 0.0);
        auto s = StateVec::from_random_symmetric(rng, n);
        EXPECT_TRUE(s.check()) << n;
        // For example, i = 6 (0b110) is compared with index 3 (0b011), the smallest index with the
        // same number of set bits.
        for (std::size_t i = 0; i < s.len(); ++i)  // depends on the Hamming weight only
            EXPECT_EQ(s.at(i), s.at((std::size_t(1) << std::popcount(i)) - 1)) << i;
    }
    // All three constructors already fail at 32 qubits, before any amplitude array is sized.
    const std::string msg = "Number of qubits too large, resulting in overflow for state vector size.";
    EXPECT_EQ(internal_error_of([] { StateVec::zeros(32); }), msg);
    EXPECT_EQ(internal_error_of([&] { StateVec::from_random(rng, 40); }), msg);
    EXPECT_EQ(internal_error_of([&] { StateVec::from_random_symmetric(rng, 32); }), msg);
}

TEST(StateVec, RandomDrawsReOnlyThenImFromFiftyThreeBits) {
    // from_random takes N values for re, then N for im, then normalises.
    auto a = test_rng(7), b = test_rng(7);
    auto v = StateVec::from_random(a, 2);
    std::vector<double> re(4), im(4);
    // Shifting by 11 keeps 53 bits, and scaling by 2^-53 maps them into [0, 1). Unlike raw_random
    // there is no -0.5 shift, and both generators replay identical words, so the vectors and
    // hashes must match exactly.
    for (auto &x : re) x = double(b.next_u64() >> 11) * 0x1.0p-53;
    for (auto &y : im) y = double(b.next_u64() >> 11) * 0x1.0p-53;
    StateVec expect(re, im);
    expect.normalize();
    EXPECT_EQ(v, expect);
    EXPECT_EQ(v.hash_value(), expect.hash_value());
}

TEST(StateVec, IndexChecksLeaveVectorUnchanged) {
    auto v = StateVec::zeros(2);
    // With two qubits the length is 4, so index 4 is the first one out of range.
    EXPECT_EQ(internal_error_of([&] { v.at(4); }), "index out of bounds: the len is 4 but the index is 4");
    EXPECT_NE(internal_error_of([&] { v.set(7, C(1, 1)); }), "");
    // Neither failed call wrote anything into the arrays.
    EXPECT_EQ(v, StateVec::zeros(2));
    v.set(3, C(0.5, -0.25));
    EXPECT_EQ(v.at(3), C(0.5, -0.25));
}

// ------------------------------------------------------------- normalisation

TEST(StateVec, NormalizeArgRemovesGlobalPhase) {
    auto rng = test_rng(3);
    for (unsigned n : {1u, 2u, 3u, 5u}) {
        StateVec v = raw_random(rng, n);
        // The phase-fixed copy of the unrotated vector is the reference that every rotated copy
        // must reach.
        StateVec ref = v.clone();
        ref.normalize_arg();
        EXPECT_EQ(ref.im[0], 0.0);
        EXPECT_GT(ref.re[0], 0.0);
        for (double theta : {0.3, 1.7, -2.9, 3.14159}) {
            StateVec w = v.clone();
            // Every amplitude is multiplied by the same unit phase e^{iθ}; normalize_arg must undo
            // it up to grid precision, which the hash compares.
            const C u = std::polar(1.0, theta);
            for (std::size_t i = 0; i < w.len(); ++i) w.set(i, w.at(i) * u);
            w.normalize_arg();
            EXPECT_EQ(w.hash_value(), ref.hash_value()) << n << " " << theta;
        }
    }
}

TEST(StateVec, NormalizeArgReferenceChoice) {
    const double h = 0.5;
    // Amplitude 0 zero, last amplitude non-zero: the last one becomes real positive.
    StateVec a({0, h, h, 0}, {0, 0, 0, -h});
    a.normalize_arg();
    // Amplitude 3 starts as -0.5i; after the rotation it is 0.5 real, while amplitude 0, being
    // zero, keeps im exactly 0.0.
    EXPECT_NEAR(a.re[3], h, 1e-15);
    EXPECT_NEAR(a.im[3], 0, 1e-15);
    EXPECT_EQ(a.im[0], 0.0);
    // Both ends zero: the phase of the amplitude sum is removed.
    StateVec b({0, 0, h, 0}, {0, h, 0, 0});
    b.normalize_arg();
    // The sum of the fixed amplitudes has to be real and positive.
    C sum = 0;
    for (std::size_t i = 0; i < 4; ++i) sum += b.at(i);
    EXPECT_NEAR(sum.imag(), 0, 1e-15);
    EXPECT_GT(sum.real(), 0);
    // Both ends zero and the amplitudes cancel (a singlet): the phase stays
    // finite and the first non-zero amplitude becomes real positive.
    StateVec c({0, 0, 0, 0}, {0, h, -h, 0});
    c.normalize_arg();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(c.re[i]) && std::isfinite(c.im[i]));
    // Amplitudes +0.5i and -0.5i, rotated by -i, become +0.5 and -0.5.
    EXPECT_NEAR(c.re[1], h, 1e-15);
    EXPECT_NEAR(c.re[2], -h, 1e-15);
}

TEST(StateVec, NormalizeAndCheck) {
    // (3, 4i) has norm 5, so normalising gives exactly 3/5 and 4/5i.
    StateVec v({3, 0}, {0, 4});
    EXPECT_FALSE(v.check());
    v.normalize();
    EXPECT_TRUE(v.check());
    EXPECT_EQ(v.re[0], 3.0 / 5.0);
    EXPECT_EQ(v.re[1], 0.0);
    EXPECT_EQ(v.im[1], 4.0 / 5.0);
    // A default vector has no amplitudes and fails check.
    EXPECT_FALSE(StateVec().check());
    // An all-zero vector becomes |0...0> instead of not-a-number amplitudes.
    StateVec z = StateVec::zeros(2);
    z.normalize();
    EXPECT_EQ(z, basis(2, 0));
    StateVec empty;
    empty.normalize();  // nothing to do
    EXPECT_EQ(empty.len(), 0u);
}

// ------------------------------------------------- equality, order and hash

TEST(StateVec, EqualityOrderOnGrid) {
    StateVec v({0.5, 0.5}, {0, 0.5});
    StateVec w = v.clone();
    EXPECT_TRUE(v == w);
    // A shift of 1e-9 stays within the same grid value as 0.5, so equality, hash and compare all
    // treat the two vectors as equal.
    w.re[0] = 0.5 + 1e-9;
    EXPECT_TRUE(v == w);
    EXPECT_EQ(v.hash_value(), w.hash_value());
    EXPECT_EQ(v.compare(w), 0);
    // A shift of 1e-7 reaches a different grid value; the larger re[0] makes w compare greater.
    w.re[0] = 0.5 + 1e-7;
    EXPECT_FALSE(v == w);
    EXPECT_EQ(v.compare(w), -1);
    EXPECT_EQ(w.compare(v), 1);
    // re decides before im; negative values order after positive ones.
    StateVec a({0.1, 0.2}, {0.9, 0.9}), b({0.1, 0.3}, {0.0, 0.0}), n({0.1, -0.2}, {0, 0});
    // a and b tie at re[0]; re[1] = 0.2 < 0.3 decides, even though a has the larger im.
    EXPECT_EQ(a.compare(b), -1);
    // 0.3 against -0.2: the negative value orders after the positive one.
    EXPECT_EQ(b.compare(n), -1);
    // A shorter array that is a prefix of the other is less.
    EXPECT_EQ(StateVec({0.1}, {0}).compare(StateVec({0.1, 0}, {0, 0})), -1);
    EXPECT_FALSE(StateVec({0.1}, {0}) == StateVec({0.1, 0}, {0, 0}));
}

TEST(StateVec, HashByteStream) {
    // Length (4 bytes), grid values of re (8 bytes each), then the same for im,
    // all little-endian, through one keyless SipHash-1-3.
    auto rng = test_rng(9);
    for (unsigned n : {0u, 1u, 4u, 6u}) {
        StateVec v = raw_random(rng, n);
        std::vector<uint8_t> bytes;
        // Appends the low `width` bytes of x, least significant byte first.
        auto put = [&](uint64_t x, int width) {
            for (int i = 0; i < width; ++i) bytes.push_back(uint8_t(x >> (8 * i)));
        };
        // The size goes in as 4 bytes, and the re block comes before the im block.
        put(v.re.size(), 4);
        for (double x : v.re) put(percision_repr(x), 8);
        put(v.im.size(), 4);
        for (double y : v.im) put(percision_repr(y), 8);
        SipHasher13 h;
        h.write(bytes.data(), bytes.size());
        EXPECT_EQ(v.hash_value(), h.finish()) << n;
    }
}

TEST(StateVec, LooseEq) {
    // The component gaps are 0.006 and 0.001, which stay within the tolerance; moving re[1] to
    // 0.51 makes a gap of 0.01, which does not.
    StateVec a({0.003, 0.5}, {0, 0}), b({-0.003, 0.501}, {0, 0.001});
    EXPECT_TRUE(a.loose_eq(b));
    b.re[1] = 0.51;
    EXPECT_FALSE(a.loose_eq(b));
    // Lengths are not compared: only the common prefix counts.
    EXPECT_TRUE(StateVec({0.5}, {0}).loose_eq(StateVec({0.5, 0.9}, {0, 0.9})));
}

TEST(StateVec, Text) {
    // A zero imaginary part is left out and a zero real part gives a bare "j" term; 1e-9 prints in
    // fixed notation, not as an exponent.
    EXPECT_EQ(StateVec({1, 0}, {0, 0.5}).text(), "[1, 0.5j]");
    EXPECT_EQ(StateVec({0.5, 0.0}, {-0.25, 0.0}).text(), "[0.5-0.25j, 0]");
    EXPECT_EQ(StateVec({0.5, 1e-9}, {0.25, 1e-9}).text(), "[0.5+0.25j, 0.000000001]");
}

// ---------------------------------------------------------------- relabelling

TEST(StateVec, ApplyPermutationMovesAmplitudes) {
    auto rng = test_rng(11);
    StateVec v = raw_random(rng, 2);
    StateVec w = v.clone();
    // The scratch cache is reserved for two-qubit vectors before relabelling.
    reserve_state_vec_cache(2);
    // Swapping qubits 0 and 1 exchanges indices 1 (0b01) and 2 (0b10); indices 0 and 3 have equal
    // bits and stay.
    w.apply_permutation(Permut32::from_iter(std::vector<int>{1, 0}));
    EXPECT_EQ(w.at(1), v.at(2));
    EXPECT_EQ(w.at(2), v.at(1));
    EXPECT_EQ(w.at(0), v.at(0));
    EXPECT_EQ(w.at(3), v.at(3));

    for (unsigned n = 0; n <= 8; ++n) {
        StateVec x = raw_random(rng, n);
        // Tries the last and the middle permutation of all(n), up to eight qubits.
        for (Permut32 p : {Permut32::all(n).back(), Permut32::all(n)[Permut32::all(n).size() / 2]}) {
            StateVec y = x.clone();
            y.apply_permutation(p);
            // Amplitude i must land at p.permut_bv(i).
            for (std::size_t i = 0; i < x.len(); ++i) ASSERT_EQ(y.at(p.permut_bv(uint32_t(i))), x.at(i));
            // Relabelling only moves values and does no arithmetic, so the inverse restores the
            // arrays exactly.
            y.apply_permutation(p.inverse());
            for (std::size_t i = 0; i < x.len(); ++i) ASSERT_EQ(y.at(i), x.at(i));  // exact
        }
    }
}

TEST(StateVec, ApplyPermutationExchangesArraysWithScratch) {
    // No allocation: the vector ends up holding the scratch entry's arrays,
    // and the scratch entry holds the vector's old ones.
    reserve_state_vec_cache(3);
    auto rng = test_rng(12);
    StateVec v = raw_random(rng, 3);
    auto p = Permut32::from_iter(std::vector<int>{2, 0, 1});
    // After this call the vector holds the cache's arrays, and the cache holds the vector's.
    v.apply_permutation(p);  // brings the cache arrays into circulation
    const double *old_re = v.re.data(), *old_im = v.im.data();
    v.apply_permutation(p);
    const double *mid_re = v.re.data();
    EXPECT_NE(mid_re, old_re);
    // The third call hands back the arrays recorded after the first call.
    v.apply_permutation(p);
    EXPECT_EQ(v.re.data(), old_re);  // two buffers alternate, nothing new
    EXPECT_EQ(v.im.data(), old_im);
}

TEST(StateVec, SymmetricStateIgnoresRelabelling) {
    auto rng = test_rng(13);
    StateVec s = StateVec::from_random_symmetric(rng, 4);
    for (Permut32 p : Permut32::all(4)) {
        StateVec t = s.clone();
        // Relabelling keeps the Hamming weight of each index, and a symmetric state's amplitudes
        // depend only on that weight, so every permutation leaves the arrays unchanged.
        t.apply_permutation(p);
        ASSERT_EQ(t.re, s.re);
        ASSERT_EQ(t.im, s.im);
    }
}

// ------------------------------------------------------------------ kernels

TEST(Kernels, IndexFunctions) {
    // A zero is opened up at bit 2: the low bits 0b11 stay, 0b10 moves up one place, giving
    // 0b10011.
    EXPECT_EQ(insert_bit(0b1011, 2, 0), 0b10011u);
    EXPECT_EQ(insert_bit(0b1011, 2, 1), 0b10111u);
    EXPECT_EQ(insert_bit(0b1, 0, 1), 0b11u);
    const uint8_t q[2] = {2, 0};  // first qubit is the most significant matrix bit
    auto idx = qubit_matrix_indices(0, q, 2);
    // With qubits (2, 0), matrix rows 1, 2 and 3 set qubit 0, qubit 2, or both: indices 1, 4 and
    // 5.
    EXPECT_EQ(std::vector<std::size_t>(idx.begin(), idx.begin() + 4), (std::vector<std::size_t>{0, 1, 4, 5}));
    // Base 1 writes a 1 into the only free low bit, qubit 1, so 2 is added to each index.
    idx = qubit_matrix_indices(1, q, 2);  // second base of three qubits: qubit 1 set
    EXPECT_EQ(std::vector<std::size_t>(idx.begin(), idx.begin() + 4), (std::vector<std::size_t>{2, 3, 6, 7}));
    const uint8_t q3[3] = {1, 3, 0};
    idx = qubit_matrix_indices(1, q3, 3);  // base 4 (bits 0, 1, 3 cleared)
    // Matrix row bits are (q1, q3, q0), so row 2 sets qubit 3: 4 + 8 = 12, and row 4 sets qubit 1:
    // 4 + 2 = 6.
    EXPECT_EQ(std::vector<std::size_t>(idx.begin(), idx.end()), (std::vector<std::size_t>{4, 5, 12, 13, 6, 7, 14, 15}));
}

TEST(Kernels, BasisStateEdgeCases) {
    auto v = basis(2, 1);
    // CX(0, 1) has qubit 0 as control; index 1 has it set, so the target qubit 1 flips and index 1
    // becomes 3.
    v.apply(Instr32(gates::CX, 0, 1));
    EXPECT_EQ(v, basis(2, 3));
    v = basis(2, 1);
    // With qubit 1 as control, index 1 has the control clear and nothing moves.
    v.apply(Instr32(gates::CX, 1, 0));
    EXPECT_EQ(v, basis(2, 1));
    v = basis(3, 1);
    // SWAP(0, 2) sends qubit 0's bit to qubit 2: 0b001 becomes 0b100.
    v.apply(Instr32(gates::SWAP, 0, 2));
    EXPECT_EQ(v, basis(3, 4));
    v = basis(3, 2);
    // Index 2 sets neither swapped qubit, so it is a fixed point.
    v.apply(Instr32(gates::SWAP, 0, 2));
    EXPECT_EQ(v, basis(3, 2));
    v = basis(1, 0);
    v.apply(Instr32(gates::H, 0));
    // H on |0> gives exactly SQRT1_2 in both entries, with no rounding residue and zero imaginary
    // parts.
    EXPECT_EQ(v.re, (std::vector<double>{SQRT1_2, SQRT1_2}));
    EXPECT_EQ(v.im, (std::vector<double>{0, 0}));
}

TEST(Kernels, EveryKernelMatchesGeneralPath) {
    // Every built-in with a kernel, on every placement over three qubits, agrees
    // on the grid with the dense matrix of the gate table.
    const Gate16 kernel_gates[] = {gates::H, gates::X, gates::Z, gates::T, gates::TDG,
                                   gates::S, gates::SDG, gates::SWAP, gates::CX};
    auto rng = test_rng(21);
    for (Gate16 g : kernel_gates) {
        ASSERT_NE(gate_kernel(g), nullptr) << g.name();
        CMatrix m = g.matrix_copy();
        for (uint8_t a = 0; a < 3; ++a)
            for (uint8_t b = 0; b < 3; ++b) {
                // One-qubit gates vary only a; two-qubit gates need distinct qubits.
                if (g.nqargs() == 1 && b > 0) continue;
                if (g.nqargs() == 2 && a == b) continue;
                StateVec v = raw_random(rng, 3);
                StateVec fast = v.clone(), slow = v.clone();
                Instr32 ins = g.nqargs() == 1 ? Instr32(g, a) : Instr32(g, a, b);
                fast.apply(ins);
                // multiply is the general dense-matrix path that the kernel must match on the
                // grid.
                slow.multiply(ins.qargs.q, ins.nargs(), m);
                EXPECT_EQ(fast, slow) << ins.text();
                // A random input that a gate leaves unchanged would let a no-op kernel pass; this
                // rules it out.
                EXPECT_NE(fast, v) << ins.text();
            }
    }
    // Y and CZ have no kernel, so apply sends them through the matrix path.
    EXPECT_EQ(gate_kernel(gates::Y), nullptr);
    EXPECT_EQ(gate_kernel(gates::CZ), nullptr);
}

namespace {

std::vector<uint64_t> bit_patterns(const std::vector<double> &v) {
    std::vector<uint64_t> out;
    // Bit patterns make the comparison exact and tell +0.0 from -0.0, which grid equality does
    // not.
    for (double x : v) out.push_back(std::bit_cast<uint64_t>(x));
    return out;
}

// The kernels' amplitude formulas written out pair by pair over insert_bit,
// as plainly as possible: the reference for bitwise agreement.
void formula_kernel(StateVec &v, Gate16 g, uint8_t a, uint8_t b) {
    const double s = SQRT1_2;
    double *re = v.re.data(), *im = v.im.data();
    // Both two-qubit gates only swap amplitude pairs; there is no arithmetic.
    if (g == gates::SWAP || g == gates::CX) {
        const uint8_t lo = std::min(a, b), hi = std::max(a, b);
        for (std::size_t i = 0; i < v.len() / 4; ++i) {
            // i counts the len/4 indices with both qubits cleared; insert_bit at the lower
            // position first keeps the higher position correct.
            const std::size_t base = insert_bit(insert_bit(i, lo, 0), hi, 0);
            // CX exchanges "control set, target clear" with "both set"; SWAP exchanges "only b
            // set" with "only a set".
            const std::size_t x = g == gates::CX ? base + (1u << a) : base + (1u << b);
            const std::size_t y = g == gates::CX ? base + (1u << a) + (1u << b) : base + (1u << a);
            std::swap(re[x], re[y]);
            std::swap(im[x], im[y]);
        }
        return;
    }
    for (std::size_t i = 0; i < v.len() / 2; ++i) {
        // i0 has qubit a clear and i1 is its partner with qubit a set.
        const std::size_t i0 = insert_bit(i, a, 0), i1 = i0 + (std::size_t(1) << a);
        const double x0 = re[i0], y0 = im[i0], x1 = re[i1], y1 = im[i1];
        if (g == gates::H) {
            re[i0] = (x0 + x1) * s, im[i0] = (y0 + y1) * s;
            re[i1] = (x0 - x1) * s, im[i1] = (y0 - y1) * s;
        } else if (g == gates::X) {
            re[i0] = x1, im[i0] = y1, re[i1] = x0, im[i1] = y0;
        } else if (g == gates::Z) {
            re[i1] = -x1, im[i1] = -y1;
        } else if (g == gates::S) {
            // S multiplies by i. The products with 0.0 and -0.0 stay so that zero results carry
            // the same sign as the kernel's.
            re[i1] = x1 * 0.0 - y1, im[i1] = x1 + y1 * 0.0;
        } else if (g == gates::SDG) {
            re[i1] = y1 + x1 * -0.0, im[i1] = y1 * -0.0 - x1;
        } else if (g == gates::T) {
            // T multiplies amplitude i1 by (1+i)/√2; TDG multiplies by (1-i)/√2.
            re[i1] = x1 * s - y1 * s, im[i1] = x1 * s + y1 * s;
        } else if (g == gates::TDG) {
            re[i1] = x1 * s + y1 * s, im[i1] = y1 * s - x1 * s;
        }
    }
}

}  // namespace

TEST(Kernels, BitwiseEqualToTheirFormulas) {
    // Every qubit placement up to six qubits: lowest qubits (single
    // amplitudes), runs of two and longer runs all take their own loops.
    // Zeros of both signs check the sign of zero results.
    const Gate16 kernel_gates[] = {gates::H, gates::X, gates::Z, gates::T, gates::TDG,
                                   gates::S, gates::SDG, gates::SWAP, gates::CX};
    auto rng = test_rng(33);
    for (unsigned n = 1; n <= 6; ++n)
        for (Gate16 g : kernel_gates)
            for (uint8_t a = 0; a < n; ++a)
                for (uint8_t b = 0; b < n; ++b) {
                    if ((g.nqargs() == 1 && b > 0) || (g.nqargs() == 2 && a == b)) continue;
                    StateVec v = raw_random(rng, n);
                    // Signed zeros at both ends make sign-of-zero differences in the kernels show
                    // up.
                    v.re[0] = 0.0, v.im[0] = -0.0, v.re[v.len() - 1] = -0.0;
                    StateVec fast = v.clone(), want = v.clone();
                    Instr32 ins = g.nqargs() == 1 ? Instr32(g, a) : Instr32(g, a, b);
                    fast.apply(ins);
                    formula_kernel(want, g, a, b);
                    ASSERT_EQ(bit_patterns(fast.re), bit_patterns(want.re)) << ins.text() << " on " << n;
                    ASSERT_EQ(bit_patterns(fast.im), bit_patterns(want.im)) << ins.text() << " on " << n;
                }
}

TEST(StateVec, RelabelIndexTable) {
    // d[i] is where relabelling moves amplitude i; positions at or above the
    // permutation's length stay.
    for (unsigned nq = 0; nq <= 5; ++nq)
        for (unsigned k : {nq, nq > 0 ? nq - 1 : 0u})
            for (Permut32 p : Permut32::all(k)) {
                // 256 entries cover up to eight qubits; here at most 32 are used.
                uint32_t d[256];
                // Builds one target index for each amplitude index of an nq-qubit state.
                relabel_index_table(p, nq, d);
                for (uint32_t i = 0; i < (1u << nq); ++i) {
                    uint32_t want = 0;
                    for (unsigned j = 0; j < nq; ++j)
                        if (i >> j & 1) want |= 1u << (j < k ? p.get(j) : j);
                    ASSERT_EQ(d[i], want) << p.text() << " " << nq;
                }
            }
}

TEST(Kernels, InversesRestoreState) {
    auto rng = test_rng(22);
    StateVec v = StateVec::from_random(rng, 3);
    const std::pair<Gate16, Gate16> pairs[] = {{gates::H, gates::H},   {gates::S, gates::SDG}, {gates::T, gates::TDG},
                                               {gates::Z, gates::Z},   {gates::Y, gates::Y},   {gates::X, gates::X},
                                               {gates::CS, gates::CSDG}};
    for (auto [g, inv] : pairs) {
        StateVec w = v.clone();
        // One-qubit gates act on qubit 2, with NO_QUBIT filling the second slot; two-qubit gates
        // act on (2, 0).
        QArgs16 q = g.nqargs() == 1 ? QArgs16(2, NO_QUBIT) : QArgs16(2, 0);
        w.apply(q, g);
        w.apply(q, inv);
        EXPECT_EQ(w, v) << g.name();
    }
}

TEST(Kernels, FailuresLeaveVectorUnchanged) {
    auto rng = test_rng(23);
    const StateVec v = StateVec::from_random(rng, 3);
    struct Case {
        Instr32 instr;
        std::string message;
    };
    Gate16 scalar = Gate16::create("phase1", {}, CMatrix::from_rows({{C(0, 1)}}));
    const Case cases[] = {
        {Instr32(gates::Z, 3), "index out of bounds: the len is 8 but the index is 8"},
        {Instr32(gates::CX, 0, 5), "index out of bounds: the len is 8 but the index is 32"},
        {Instr32(gates::CZ, 4, 0), "index out of bounds: the len is 8 but the index is 16"},
        {Instr32(gates::Y, 200), "index out of bounds: qubit 200 does not exist in a state of length 8"},
        {Instr32(scalar, QArgs16()), "Unsupported number of qubits: 0"},
        {Instr32(gates::H, QArgs16()), "Gate kernel expects 1 qubit argument, got 0"},
        {Instr32(gates::CX, 1), "Gate kernel expects 2 qubit arguments, got 1"},
        {Instr32(gates::CZ, 1), "assertion failed: matrix.nrows() == 2 && matrix.ncols() == 2"},
        {Instr32(gates::Y, 0, 1), "assertion failed: matrix.nrows() == 4 && matrix.ncols() == 4"},
        {Instr32(gates::CX, 1, 1), "Qubit arguments must be unique"},
        {Instr32(gates::CZ, 2, 2), "Qubit arguments must be unique"},
    };
    for (const auto &c : cases) {
        StateVec w = v.clone();
        EXPECT_EQ(internal_error_of([&] { w.apply(c.instr); }), c.message) << c.instr.text();
        // Each failing apply leaves both arrays exactly as they were.
        EXPECT_EQ(w.re, v.re);
        EXPECT_EQ(w.im, v.im);
    }
    StateVec w = v.clone();
    const uint8_t q4[4] = {0, 1, 2, 3};
    // multiply accepts at most three qubits, so a 16 by 16 matrix fails.
    EXPECT_EQ(internal_error_of([&] { w.multiply(q4, 4, CMatrix(16, 16)); }), "Unsupported number of qubits: 4");
}

TEST(Kernels, ThreeQubitMatrix) {
    // Toffoli (controls first, target last) through the general path.
    CMatrix ccx(8, 8);
    // Rows 0 to 5 map to themselves; rows 6 and 7 swap, since 13 - 6 = 7.
    for (uint32_t i = 0; i < 8; ++i) ccx.at(i, i < 6 ? i : 13 - i) = 1.0;
    // The first qubit is the most significant matrix bit, so row bits are (q2, q0, q1): qubits 2
    // and 0 are the controls and qubit 1 is the target.
    const uint8_t q[3] = {2, 0, 1};
    // 0b101 is matrix row 6, which goes to row 7 and sets qubit 1, giving 0b111.
    StateVec v = basis(3, 0b101);  // qubits 0 and 2 set
    v.multiply(q, 3, ccx);
    EXPECT_EQ(v, basis(3, 0b111));
    v.multiply(q, 3, ccx);
    EXPECT_EQ(v, basis(3, 0b101));
    // Only qubit 2 is set, which is row 4, left unchanged.
    v = basis(3, 0b100);
    v.multiply(q, 3, ccx);
    EXPECT_EQ(v, basis(3, 0b100));
}

// ------------------------------------------------------------------- ordering

namespace {
// Plain recursive n!, with 0! = 1! = 1.
unsigned long long factorial(unsigned n) { return n <= 1 ? 1 : n * factorial(n - 1); }
}  // namespace

TEST(OrderInfo, PatternTableOverEightPositions) {
    for (unsigned m = 0; m < EQMASK_COUNT; ++m) {
        // Runs of the pattern and the expected size, from the mask bits.
        unsigned run[8] = {0};
        // Mask bit x-1 set means position x joins the run of position x-1; run[] holds run ids.
        for (unsigned x = 1; x < 8; ++x) run[x] = (m >> (x - 1) & 1) ? run[x - 1] : run[x - 1] + 1;
        unsigned long long expect = 1, len = 1;
        // The expected table size is the product of the factorials of the run lengths.
        for (unsigned x = 1; x <= 8; ++x) {
            if (x < 8 && run[x] == run[x - 1]) {
                ++len;
            } else {
                expect *= factorial(unsigned(len));
                len = 1;
            }
        }
        const auto &perms = eqmask_to_perms(uint8_t(m));
        ASSERT_EQ(perms.size(), expect) << m;
        // The identity comes first in every table.
        EXPECT_TRUE(perms.front().is_identity());
        // In the order of all(8), each one keeping every run.
        const auto &all = Permut32::all(8);
        std::size_t at = 0;
        for (Permut32 p : perms) {
            while (at < all.size() && all[at] != p) ++at;
            ASSERT_LT(at, all.size()) << "out of order in mask " << m;
            // Each permutation maps every position into its own run.
            for (unsigned x = 0; x < 8; ++x) ASSERT_EQ(run[p.get(x)], run[x]);
        }
    }
    // Mask 127 sets all seven bits, so there is one run of eight and 8! = 40320 permutations.
    EXPECT_EQ(eqmask_to_perms(127).size(), 40320u);
    // Masks have seven bits, so 128 is rejected.
    EXPECT_NE(internal_error_of([] { eqmask_to_perms(128); }), "");
}

TEST(OrderInfo, FivePositionRestrictionIsUnchanged) {
    // The five-position table, built directly from all(5): the first sixteen
    // entries of the eight-position table, cut to five entries, equal it.
    for (unsigned m = 0; m < 16; ++m) {
        unsigned run[5] = {0};
        for (unsigned x = 1; x < 5; ++x) run[x] = (m >> (x - 1) & 1) ? run[x - 1] : run[x - 1] + 1;
        std::vector<Permut32> five;
        for (Permut32 p : Permut32::all(5)) {
            bool keeps = true;
            for (unsigned x = 0; x < 5; ++x) keeps = keeps && run[p.get(x)] == run[x];
            if (keeps) five.push_back(p);
        }
        std::vector<Permut32> cut;
        for (Permut32 p : eqmask_to_perms(uint8_t(m))) cut.push_back(p.shrink(5));
        EXPECT_EQ(cut, five) << m;
    }
}

TEST(OrderInfo, ClassesOfStates) {
    auto rng = test_rng(31);
    // Fully symmetric: one class of all qubits, every labelling.
    StateVec s = StateVec::from_random_symmetric(rng, 3);
    OrderInfo oi = s.get_orderinfo();
    // The second value of as_bits uses the mask format of eqmask_to_perms: 3 sets bits 0 and 1, so
    // all three positions form one class.
    EXPECT_EQ(oi.as_bits().second, 3);
    EXPECT_TRUE(oi.has_eq());
    EXPECT_EQ(oi.first_eqclass(), 0u);
    EXPECT_EQ(oi.n_eqclasses(), 1u);
    EXPECT_EQ(oi.as_perms(), Permut32::all(3));
    // Generic: single-qubit classes, only the base.
    StateVec g = StateVec::from_random(rng, 4);
    oi = g.get_orderinfo();
    EXPECT_EQ(oi.as_bits().second, 0);
    EXPECT_FALSE(oi.has_eq());
    EXPECT_EQ(oi.first_eqclass(), std::nullopt);
    EXPECT_EQ(oi.n_eqclasses(), 4u);
    // With no ties the only permutation is the canonical one.
    EXPECT_EQ(oi.as_perms(), std::vector<Permut32>{g.get_permutation()});
    // Two qubits where qubit 1 has the smaller key.
    StateVec t({0.1, 0.5, 0.2, 0.3}, {0, 0, 0, 0});
    oi = t.get_orderinfo();
    // Qubit 0's single is 0.5 and qubit 1's is 0.2, so qubit 1 orders first.
    EXPECT_EQ(oi.as_bits().first, Permut32::from_iter(std::vector<int>{1, 0}));
    EXPECT_EQ(std::vector<unsigned>(oi.eq_classes.begin(), oi.eq_classes.end()), (std::vector<unsigned>{1, 2}));
    // One- and zero-qubit states give the identity.
    EXPECT_EQ(StateVec::zeros(1).get_permutation(), Permut32::identity(1));
    EXPECT_EQ(StateVec::zeros(0).get_permutation(), Permut32::identity(0));
}

TEST(OrderInfo, MixedClassesAndStableTies) {
    // Three qubits: qubits 0 and 2 share a key larger than that of qubit 1.
    StateVec v = StateVec::zeros(3);
    v.re[1] = v.re[4] = 0.5;  // singles of qubits 0 and 2
    v.re[2] = 0.25;           // single of qubit 1
    v.re[6] = v.re[3] = 0.125;  // complements of qubits 0 and 2
    OrderInfo oi = v.get_orderinfo();
    // Qubit 1 comes first; qubits 0 and 2 tie and keep their original order.
    EXPECT_EQ(oi.as_bits().first, Permut32::from_iter(std::vector<int>{1, 0, 2}));
    EXPECT_EQ(oi.as_bits().second, 2);  // positions 1 and 2 share a class
    EXPECT_EQ(oi.first_eqclass(), 1u);
    EXPECT_EQ(oi.first_eqclass_after(1), 1u);
    EXPECT_EQ(oi.first_eqclass_after(2), std::nullopt);
    // The base order, then the same order with class positions 1 and 2 exchanged.
    EXPECT_EQ(oi.as_perms(), (std::vector<Permut32>{Permut32::from_iter(std::vector<int>{1, 0, 2}),
                                                    Permut32::from_iter(std::vector<int>{1, 2, 0})}));
}

TEST(OrderInfo, OrderFollowsRelabelling) {
    auto rng = test_rng(32);
    for (unsigned n : {2u, 3u, 5u, 8u}) {
        StateVec v = StateVec::from_random(rng, n);
        Permut32 g = v.get_permutation();
        for (Permut32 p : {Permut32::all(n).back(), Permut32::all(n)[1]}) {
            StateVec w = v.clone();
            w.apply_permutation(p);
            // Relabelling by p composes with the state's canonical permutation g as p * g.
            EXPECT_EQ(w.get_permutation(), p * g) << n;
        }
        // Relabelled by the inverse, the state is in its own canonical order.
        v.apply_permutation(g.inverse());
        EXPECT_TRUE(v.get_permutation().is_identity());
    }
}

TEST(StateVec, ShortPermutationKeepsHigherQubits) {
    // A permutation shorter than the qubit count leaves the remaining qubits
    // in place instead of folding their amplitudes together.
    auto rng = test_rng(14);
    StateVec v = raw_random(rng, 3);
    StateVec w = v.clone();
    w.apply_permutation(Permut32::from_iter(std::vector<int>{1, 0}));
    StateVec x = v.clone();
    x.apply_permutation(Permut32::from_iter(std::vector<int>{1, 0, 2}));
    EXPECT_EQ(w.re, x.re);
    EXPECT_EQ(w.im, x.im);
    // A permutation longer than the qubit count fails an assertion.
    EXPECT_EQ(internal_error_of([&] { w.apply_permutation(Permut32::identity(4)); }), "assertion failed: p.len() <= nq");
}

TEST(Grid, FastReprEqualsPercisionRepr) {
    auto rng = test_rng(41);
    std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 0x1p-25, -0x1p-25, 3 * 0x1p-25, -3 * 0x1p-25, 1e-9, -1e-6,
                              1e12, -1e13, 0x1p38, 0x1p39, -0x1p39, 0x1p62, 1e300, -1e300, INFINITY, -INFINITY, NAN,
                              0x1p-24 * 2.5, -0x1p-24 * 2.5, 0x1p-24 * 0.49999999999999994, 0x1p28 + 0.5};
    for (int i = 0; i < 100000; ++i) {
        double u = rng.next_f64() * 2 - 1;
        xs.push_back(u);
        xs.push_back(u * 1e-7);
        xs.push_back((std::floor(u * 1e6) + 0.5) * 0x1p-24);  // exact halves on the grid
        // The double just below each exact half, toward zero, tests rounding on the other side of
        // the boundary.
        xs.push_back(std::nextafter((std::floor(u * 1e6) + 0.5) * 0x1p-24, 0.0));
    }
    for (double x : xs) ASSERT_EQ(grid_repr(x), percision_repr(x)) << x;
}

TEST(OrderInfo, CanonicalOrderEqualsOrderInfoBits) {
    auto rng = test_rng(42);
    std::vector<StateVec> states;
    for (unsigned n = 0; n <= 8; ++n) {
        states.push_back(StateVec::from_random(rng, n));
        states.push_back(StateVec::from_random_symmetric(rng, n));
        StateVec partly = StateVec::from_random_symmetric(rng, n);  // break the symmetry of one qubit
        // H on the middle qubit breaks the symmetry for that qubit only.
        if (n >= 2) partly.apply(Instr32(gates::H, uint8_t(n / 2)));
        states.push_back(partly);
    }
    states.push_back(StateVec({0.1, 0.5, 0.2, 0.3}, {0, 0, 0, 0}));
    // Keys that tie on their first components and split on a later one.
    StateVec t = StateVec::zeros(3);
    t.re[1] = t.re[2] = t.re[4] = 0.5;  // every first component ties
    t.im[1] = 0.1, t.im[2] = 0.05, t.im[4] = 0.1;  // qubit 1 first; 0 and 2 tie on two
    t.re[6] = 0.3, t.re[5] = 0.3, t.re[3] = 0.3;
    t.im[6] = 0.2, t.im[5] = 0.2, t.im[3] = 0.1;  // qubit 2 (complement 3) before qubit 0
    states.push_back(t);
    // Qubit 1 wins on its im of 0.05. Qubit 2's complement, index 3, has im 0.1 against 0.2 for
    // index 6, so qubit 2 comes before qubit 0.
    EXPECT_EQ(t.canonical_order().first, Permut32::from_iter(std::vector<int>{1, 2, 0}));
    t.im[3] = 0.2;  // now qubits 0 and 2 have equal keys
    states.push_back(t);
    // Once the keys are equal, the ties keep index order {1, 0, 2}, and mask 2 marks positions 1
    // and 2 as one class.
    EXPECT_EQ(t.canonical_order(), std::make_pair(Permut32::from_iter(std::vector<int>{1, 0, 2}), uint8_t(2)));
    // canonical_order must agree with get_orderinfo().as_bits() for every collected state.
    for (const auto &v : states) EXPECT_EQ(v.canonical_order(), v.get_orderinfo().as_bits()) << v.text();
}

TEST(StateVec, AssignRelabelledEqualsCopyThenRelabel) {
    auto rng = test_rng(15);
    // The target starts with a different length, so each call has to fit its arrays to v.
    StateVec target = StateVec::zeros(1);  // reused arrays of another size
    for (unsigned n : {0u, 1u, 3u, 5u}) {
        StateVec v = raw_random(rng, n);
        for (Permut32 p : Permut32::all(n)) {
            StateVec w = v.clone();
            w.apply_permutation(p);
            target.assign_relabelled(v, p);
            ASSERT_EQ(target.re, w.re);
            ASSERT_EQ(target.im, w.im);
        }
    }
}

TEST(OrderInfo, InlinePermutationHelpers) {
    for (unsigned n = 0; n <= 5; ++n)
        for (Permut32 a : Permut32::all(n)) {
            EXPECT_EQ(inverse_unchecked(a), a.inverse());
            // Composition is checked against the first and last permutation of each size.
            for (Permut32 b : {Permut32::all(n).front(), Permut32::all(n).back()}) EXPECT_EQ(compose_unchecked(a, b), a * b);
        }
}
