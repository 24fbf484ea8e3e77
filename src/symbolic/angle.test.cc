/*
 * Tests for symbolic angles and gates: names print and parse back, bound matrices match
 * closed-form rotations, seeded draws repeat, and symbolic gates enter the gate table, take
 * adjoints and reach a state only with values bound. A fuzz test requires that anything the parser
 * accepts prints back as exactly the same text.
 */
#include "symbolic/angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "circ/gate.h"
#include "state/statevec.h"
#include "utils/error.h"

using namespace dravik;

namespace {

// Coefficients are taken in order from θ0, and symbols past the list stay zero; for example {0, 1,
// 0, 1} gives θ1+θ3.
SymbolicForm form(SymKind k, std::initializer_list<int> coeff) {
    SymbolicForm f{k, {}};
    unsigned j = 0;
    for (int c : coeff) f.angle.coeff[j++] = int8_t(c);
    return f;
}

// Largest modulus of the entrywise difference, so one bad entry is enough to fail a comparison.
double max_diff(const Mat2 &a, const Mat2 &b) {
    double d = 0;
    for (unsigned i = 0; i < 4; ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

}  // namespace

TEST(SymAngle, NamesRoundTripAndOnlyCanonicalSpellingsParse) {
    struct Case {
        SymbolicForm f;
        const char *name;
    } cases[] = {
        {form(SymKind::rz, {1}), "rz(\u03b80)"},
        {form(SymKind::rx, {0, 1}), "rx(\u03b81)"},
        {form(SymKind::ry, {1, 1}), "ry(\u03b80+\u03b81)"},
        {form(SymKind::p, {-1, 0, -1}), "p(-\u03b80-\u03b82)"},
        {form(SymKind::u1, {0, 1, 0, 1}), "u1(\u03b81+\u03b83)"},
        {form(SymKind::rz, {1, -1}), "rz(\u03b80-\u03b81)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.f.display_name(), c.name);
        auto back = SymbolicForm::parse(c.name);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(*back, c.f);
    }
    // Each spelling breaks one rule: no symbol, a symbol beyond θ3, symbols out of ascending order
    // or repeated, a leading plus, no closing bracket, a letter instead of θ, an unknown kind, a
    // numeric angle, no brackets, θ without index, no sign between symbols, a doubled sign, no
    // kind.
    for (const char *bad : {"rz()", "rz(\u03b84)", "rz(\u03b81+\u03b80)", "rz(\u03b80+\u03b80)", "rz(+\u03b80)",
                            "rz(\u03b80", "rz(t0)", "rq(\u03b80)", "rz(pi/3)", "rz", "rz(\u03b8)", "rz(\u03b80\u03b81)",
                            "rz(\u03b80++\u03b81)", "(\u03b80)"})
        EXPECT_FALSE(SymbolicForm::parse(bad)) << bad;
}

// The bound matrices against the rotations written out with cos and sin of
// the summed angle, at random values; the adjoint is the inverse.
TEST(SymbolValues, BindMatchesTheRotationsAtRandomAngles) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-10, 10);
    using C = std::complex<double>;
    for (int trial = 0; trial < 50; ++trial) {
        std::array<double, MAX_SYMBOLS> th{};
        for (double &t : th) t = u(rng);
        SymbolValues v = SymbolValues::from_angles(th);
        for (auto coeff : {std::array<int8_t, 4>{1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, -1}, {-1, -1, 1, 1}}) {
            SymAngle a{coeff};
            double phi = 0;
            // The expected angle is the coefficient-weighted sum; for {0, 1, 0, -1} it is th[1] -
            // th[3].
            for (unsigned j = 0; j < MAX_SYMBOLS; ++j) phi += coeff[j] * th[j];
            const double c = std::cos(phi / 2), s = std::sin(phi / 2);
            const Mat2 rz = {C(1), C(0), C(0), std::polar(1.0, phi)};
            const Mat2 rx = {C(c), C(0, -s), C(0, -s), C(c)};
            const Mat2 ry = {C(c), C(-s), C(s), C(c)};
            EXPECT_LT(max_diff(v.bind({SymKind::rz, a}), rz), 1e-12);
            EXPECT_LT(max_diff(v.bind({SymKind::p, a}), rz), 1e-12);
            EXPECT_LT(max_diff(v.bind({SymKind::u1, a}), rz), 1e-12);
            EXPECT_LT(max_diff(v.bind({SymKind::rx, a}), rx), 1e-12);
            EXPECT_LT(max_diff(v.bind({SymKind::ry, a}), ry), 1e-12);
            // Only one diagonal kind is needed here, since p and u1 were just shown to bind to the
            // same matrix as rz.
            for (SymKind k : {SymKind::rz, SymKind::rx, SymKind::ry}) {
                Mat2 m = v.bind({k, a}), d = v.bind_adjoint({k, a});
                // The 2 x 2 product m * d written out entry by entry; for a true adjoint it is the
                // identity.
                Mat2 prod = {m[0] * d[0] + m[1] * d[2], m[0] * d[1] + m[1] * d[3], m[2] * d[0] + m[3] * d[2],
                             m[2] * d[1] + m[3] * d[3]};
                EXPECT_LT(max_diff(prod, {C(1), C(0), C(0), C(1)}), 1e-12);
                // The adjoint must also equal the plain binding of the negated angle, matching how
                // adjoint gates are named below.
                EXPECT_LT(max_diff(d, v.bind({k, a.negated()})), 1e-12);
            }
        }
    }
}

TEST(SymbolValues, DrawIsSeededAndInRange) {
    auto r1 = ChaCha12Rng::from_seed(3), r2 = ChaCha12Rng::from_seed(3), r3 = ChaCha12Rng::from_seed(4);
    SymbolValues a = SymbolValues::draw(r1), b = SymbolValues::draw(r2), c = SymbolValues::draw(r3);
    // The same seed gives equal values, compared by theta alone, and a different seed gives
    // different ones.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    for (double t : a.theta) EXPECT_TRUE(t >= 0 && t < 2 * M_PI);
}

TEST(SymbolicGate, TableEntriesByNameWithNegatedAdjoints) {
    // The gate table is shared by all tests, so only its growth is checked, not its size.
    const std::size_t before = Gate16::table_size();
    Gate16 g = Gate16::symbolic(form(SymKind::rx, {1, 0, 1}));
    EXPECT_EQ(Gate16::symbolic(form(SymKind::rx, {1, 0, 1})), g);
    EXPECT_EQ(g.display(), "rx(\u03b80+\u03b82)");
    EXPECT_EQ(g.name(), "rx");
    EXPECT_EQ(g.params(), std::vector<std::string>{"\u03b80+\u03b82"});
    EXPECT_EQ(g.nqargs(), 1u);
    ASSERT_TRUE(g.is_symbolic());
    EXPECT_EQ(*g.symbolic_form(), form(SymKind::rx, {1, 0, 1}));
    EXPECT_FALSE(gates::H.is_symbolic());
    // Named before it exists: from_name makes it.
    auto p = Gate16::from_name("p(\u03b81)");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->display(), "p(\u03b81)");
    EXPECT_EQ(Gate16::from_name("p(\u03b81)"), p);
    EXPECT_EQ(g.adjoint().display(), "rx(-\u03b80-\u03b82)");
    EXPECT_EQ(g.adjoint().adjoint(), g);
    // Three forms are made here: rx(θ0+θ2), its adjoint rx(-θ0-θ2) and p(θ1).
    EXPECT_GE(Gate16::table_size(), before + 3);
    // No matrix to apply without values; with values, the bound matrix.
    StateVec v = StateVec::zeros(1);
    v.set(0, 1);
    // A symbolic gate has no matrix of its own, so plain apply throws InvalidInput.
    EXPECT_THROW(v.apply(QArgs16(0, NO_QUBIT), g), InvalidInput);
    Gate16 rz = Gate16::symbolic(form(SymKind::rz, {1}));
    // θ0 = π/3 with the others zero makes rz(θ0) equal to the built-in rz(pi/3), applied to |1>
    // where the diagonal phase shows.
    std::array<double, MAX_SYMBOLS> th{M_PI / 3, 0, 0, 0};
    StateVec w = StateVec::zeros(1);
    w.set(1, 1);
    w.apply_bound(QArgs16(0, NO_QUBIT), rz, SymbolValues::from_angles(th));
    StateVec want = StateVec::zeros(1);
    want.set(1, 1);
    want.apply(QArgs16(0, NO_QUBIT), *Gate16::from_name("rz(pi/3)"));
    EXPECT_TRUE(w == want);
    // Construction rejects an angle with no symbol and a coefficient outside -1..1, both as
    // internal errors.
    EXPECT_THROW(Gate16::symbolic(SymbolicForm{SymKind::rz, {}}), InternalError);
    EXPECT_THROW(Gate16::symbolic(form(SymKind::rz, {2})), InternalError);
}

TEST(SymbolicGate, FamilyIsSinglesThenPairs) {
    std::vector<std::string> names;
    // For 3 symbols: the 3 single symbols, then the 3 pairs in ascending order, 6 gates in all.
    for (Gate16 g : symbolic_family(SymKind::rz, 3)) names.push_back(g.display());
    EXPECT_EQ(names, (std::vector<std::string>{"rz(\u03b80)", "rz(\u03b81)", "rz(\u03b82)", "rz(\u03b80+\u03b81)",
                                               "rz(\u03b80+\u03b82)", "rz(\u03b81+\u03b82)"}));
}

// Names made by mutating good ones: either no symbolic form, or one whose
// name is exactly the text parsed.
TEST(SymAngle, FuzzParse) {
    std::mt19937_64 rng(0xa11e);
    const std::string pieces[] = {"rz", "rx", "ry", "p", "u1", "(", ")", "\u03b8", "+", "-", "0", "1", "3", "4",
                                  "\xCE", "\xB8", " ", "t", "\u03b80", "\u03b81"};
    std::size_t parsed = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        std::string s;
        if (iter % 2) {
            // Odd iterations start from a valid name, one symbol θ0..θ3 with an optional +θ3, then
            // make up to two random erasures or insertions; drawing θ3 twice gives a repeated
            // symbol, which must not parse.
            s = pieces[rng() % 5] + "(\u03b8" + std::to_string(rng() % 4) + (rng() % 2 ? "+\u03b83" : "") + ")";
            for (int k = 0, n = int(rng() % 3); k < n; ++k) {
                std::size_t at = s.empty() ? 0 : rng() % s.size();
                if (rng() % 2) s.erase(at, 1);
                else s.insert(at, pieces[rng() % std::size(pieces)]);
            }
        } else {
            for (int k = 0, n = int(rng() % 8); k < n; ++k) s += pieces[rng() % std::size(pieces)];
        }
        if (auto f = SymbolicForm::parse(s)) {
            ++parsed;
            // Anything accepted must print back byte for byte, so no form has a second accepted
            // spelling.
            ASSERT_EQ(f->display_name(), s);
        }
    }
    // Enough names must be accepted that the round-trip check is not vacuous.
    EXPECT_GT(parsed, 1000u);
}
