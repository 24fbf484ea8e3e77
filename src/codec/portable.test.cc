#include "codec/portable.h"

#include <gtest/gtest.h>

#include <complex>

#include "codec/codec.h"
#include "utils/test_support.h"

using namespace dravik;
using namespace dravik::codec;
using namespace dravik::test_support;

namespace {

using Bytes = std::vector<uint8_t>;

Permut32 P(std::initializer_list<int> v) { return Permut32::from_iter(std::vector<int>(v)); }

std::string decode_error(const std::vector<Gate16> &gates, const Bytes &b) {
    try {
        circ_from_portable(gates, b);
    } catch (const FormatError &e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(Portable, GatesArePositionsInTheirList) {
    Circ c({cx(0, 1), h(1), cx(0, 1), Instr32(gates::H, NO_QUBIT)}, P({1, 0}));
    Portable p = portable_circ(c);
    EXPECT_EQ(p.gates, (std::vector<Gate16>{gates::CX, gates::H}));
    EXPECT_EQ(p.bytes, (Bytes{0x04, 0x00, 0x00, 0x01, 0x01, 0x01, 0xff, 0x00, 0x00, 0x01, 0x01, 0xff, 0xff,
                              0x81, 0x80, 0x80, 0x10}));
    EXPECT_EQ(circ_from_portable(p.gates, p.bytes), c);
    // Positions resolve through whatever list arrives: the gates may have
    // other indices in the reading process.
    EXPECT_EQ(circ_from_portable(std::vector<Gate16>{gates::CZ, gates::X}, p.bytes),
              Circ({Instr32(gates::CZ, 0, 1), x(1), Instr32(gates::CZ, 0, 1), Instr32(gates::X, NO_QUBIT)}, P({1, 0})));
}

TEST(Portable, CollectionsRoundTrip) {
    using C = std::complex<double>;
    Gate16 u = Gate16::create("pu", {}, CMatrix::from_rows({{1, 0}, {0, C(std::cos(0.37), std::sin(0.37))}}));
    ECC one{{{{}, P({0, 1, 2})}}};
    ECC three{{{{h(0), h(0)}, P({0, 1, 2})}, {{}, P({1, 0, 2})}, {{Instr32(u, 2), t(2)}, P({2, 0, 1})}}};
    ECCs all{{one, three}, 3};
    Portable pe = portable_ecc(three);
    EXPECT_EQ(pe.gates, (std::vector<Gate16>{gates::H, u, gates::T}));
    EXPECT_EQ(ecc_from_portable(pe.gates, pe.bytes), three);
    Portable pa = portable_eccs(all);
    EXPECT_EQ(eccs_from_portable(pa.gates, pa.bytes), all);
    EXPECT_EQ(eccs_from_portable({}, portable_eccs(ECCs{{}, 4}).bytes), (ECCs{{}, 4}));
}

TEST(Portable, ProverRoundTrip) {
    IdentityCirc hh(Circ({h(0), h(0)}, P({0})));
    IdentityCirc cc(Circ({cx(0, 1), cx(0, 1)}, P({0, 1})));
    IdentityProver p;
    p.assume = {hh};
    p.proved = {hh, cc, IdentityCirc(Circ({}, P({})))};
    p.circ_map[Circ({h(0), h(0)}, P({0}))] = {Circ({}, P({0}))};
    p.circ_map[Circ({cx(0, 1)}, P({0, 1}))] = {Circ({cx(0, 1), h(0), h(0)}, P({0, 1})), Circ({cx(0, 1)}, P({1, 0}))};
    Portable pp = portable_prover(p);
    IdentityProver back = prover_from_portable(pp.gates, pp.bytes);
    EXPECT_EQ(back.assume, p.assume);
    EXPECT_EQ(back.proved, p.proved);
    EXPECT_EQ(back.circ_map, p.circ_map);
    IdentityProver none = prover_from_portable({}, portable_prover(IdentityProver()).bytes);
    EXPECT_TRUE(none.assume.empty() && none.proved.empty() && none.circ_map.empty());
}

TEST(Portable, RefusesWhatNoConstructorMakes) {
    const std::vector<Gate16> g{gates::H};
    auto circ = [](Circ c) { return portable_circ(c).bytes; };
    Bytes good = circ(Circ({h(1)}, P({0, 1})));
    EXPECT_EQ(decode_error(g, good), "no error");
    EXPECT_EQ(decode_error({}, good), "gate position 0 is out of range");
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(decode_error(g, longer), "trailing bytes after the value");
    EXPECT_EQ(decode_error(g, Bytes(good.begin(), good.end() - 1)), MSG_UNEXPECTED_END);
    // Qubit 1 with a one-qubit permutation; a repeated permutation entry.
    EXPECT_EQ(decode_error(g, circ(Circ({h(1)}, P({0})))), "not a circuit: Circuit { h(1) (0) }");
    Permut32 twice(0x02000000u);  // length 2, entries 0 and 0
    EXPECT_EQ(decode_error(g, circ(Circ({}, twice))), "not a circuit: Circuit { (0 0) }");
    ECC none;
    EXPECT_THROW(ecc_from_portable(g, portable_ecc(none).bytes), FormatError);
}
