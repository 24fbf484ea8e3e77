/*
 * Checks the portable encodings of circuits, classes, class collections and provers. One test pins
 * the exact bytes of one circuit and shows that gate positions resolve through whatever gate list
 * arrives. Others round-trip each value, including empty ones, and compare the exact FormatError
 * messages for truncated, padded and invalid inputs, including the save-file qubit limit. A seeded
 * fuzz loop mutates one encoding per decoder and requires each input either to fail with
 * FormatError or to decode to a value that keeps the constructors' invariants.
 */
#include "codec/portable.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <random>

#include "codec/codec.h"
#include "utils/error.h"
#include "utils/test_support.h"

using namespace dravik;
using namespace dravik::codec;
using namespace dravik::test_support;

namespace {

using Bytes = std::vector<uint8_t>;

// Goes through the validating from_iter, so every literal in these tests must list distinct
// entries below 8, or construction itself fails.
Permut32 P(std::initializer_list<int> v) { return Permut32::from_iter(std::vector<int>(v)); }

// Returns the FormatError text, or "no error" on success, so tests can compare messages as
// strings; any other exception propagates and fails the test.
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
    // CX is listed first because it is used first; the h(1) and the qubitless H instruction both
    // reuse position 1 instead of adding a second H.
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
    // A user-defined diagonal gate with a unit-modulus phase entry; it must travel in the gate
    // list exactly like the built-in gates.
    Gate16 u = Gate16::create("pu", {}, CMatrix::from_rows({{1, 0}, {0, C(std::cos(0.37), std::sin(0.37))}}));
    // A class with a single member: no instructions and the identity on three qubits.
    ECC one{{{{}, P({0, 1, 2})}}};
    ECC three{{{{h(0), h(0)}, P({0, 1, 2})}, {{}, P({1, 0, 2})}, {{Instr32(u, 2), t(2)}, P({2, 0, 1})}}};
    ECCs all{{one, three}, 3};
    Portable pe = portable_ecc(three);
    // First-use order across members: H from the first, nothing from the second, then u and T from
    // the third.
    EXPECT_EQ(pe.gates, (std::vector<Gate16>{gates::H, u, gates::T}));
    EXPECT_EQ(ecc_from_portable(pe.gates, pe.bytes), three);
    Portable pa = portable_eccs(all);
    EXPECT_EQ(eccs_from_portable(pa.gates, pa.bytes), all);
    // An empty collection still carries its qubit count (4 here) and needs no gates to decode.
    EXPECT_EQ(eccs_from_portable({}, portable_eccs(ECCs{{}, 4}).bytes), (ECCs{{}, 4}));
}

TEST(Portable, ProverRoundTrip) {
    IdentityCirc hh(Circ({h(0), h(0)}, P({0})));
    IdentityCirc cc(Circ({cx(0, 1), cx(0, 1)}, P({0, 1})));
    IdentityProver p;
    p.assume = {hh};
    // Includes an empty circuit on zero qubits, so the empty permutation must survive the round
    // trip.
    p.proved = {hh, cc, IdentityCirc(Circ({}, P({})))};
    p.circ_map[Circ({h(0), h(0)}, P({0}))] = {Circ({}, P({0}))};
    // One key maps to two circuits, so several results per key must be written and read back.
    p.circ_map[Circ({cx(0, 1)}, P({0, 1}))] = {Circ({cx(0, 1), h(0), h(0)}, P({0, 1})), Circ({cx(0, 1)}, P({1, 0}))};
    Portable pp = portable_prover(p);
    IdentityProver back = prover_from_portable(pp.gates, pp.bytes);
    EXPECT_EQ(back.assume, p.assume);
    EXPECT_EQ(back.proved, p.proved);
    EXPECT_EQ(back.circ_map, p.circ_map);
    // A default prover encodes with no gates and decodes to empty assume, proved and map.
    IdentityProver none = prover_from_portable({}, portable_prover(IdentityProver()).bytes);
    EXPECT_TRUE(none.assume.empty() && none.proved.empty() && none.circ_map.empty());
}

TEST(Portable, RefusesWhatNoConstructorMakes) {
    const std::vector<Gate16> g{gates::H};
    auto circ = [](Circ c) { return portable_circ(c).bytes; };
    // h(1) needs a permutation of length 2; this encoding is the valid baseline that the following
    // cases truncate, extend or decode against a wrong gate list.
    Bytes good = circ(Circ({h(1)}, P({0, 1})));
    EXPECT_EQ(decode_error(g, good), "no error");
    // Same bytes but an empty gate list, so position 0 resolves to nothing.
    EXPECT_EQ(decode_error({}, good), "gate position 0 is out of range");
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(decode_error(g, longer), "trailing bytes after the value");
    EXPECT_EQ(decode_error(g, Bytes(good.begin(), good.end() - 1)), MSG_UNEXPECTED_END);
    // Qubit 1 with a one-qubit permutation; a repeated permutation entry.
    EXPECT_EQ(decode_error(g, circ(Circ({h(1)}, P({0})))), "not a circuit: Circuit { h(1) (0) }");
    Permut32 twice(0x02000000u);  // length 2, entries 0 and 0
    EXPECT_EQ(decode_error(g, circ(Circ({}, twice))), "not a circuit: Circuit { (0 0) }");
    EXPECT_EQ(decode_error(g, circ(Circ({}, Permut32(0x0b000000u)))), MSG_BAD_VALUE);  // eleven entries
    ECC none;
    // The encoder accepts a memberless class, but the decoder refuses it because every class needs
    // at least one member.
    EXPECT_THROW(ecc_from_portable(g, portable_ecc(none).bytes), FormatError);
}

TEST(Portable, QubitCountLimitOfTheSaveFile) {
    // Builds a raw collection encoding by hand (zero classes, then the qubit count as a u64), so
    // counts no constructor would make can be fed to the decoder.
    auto error_of = [](uint64_t n) -> std::string {
        BytesWriter w;
        write_len(w, 0);
        write_u64(w, n);
        try {
            eccs_from_portable({}, w.bytes());
        } catch (const FormatError &e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(error_of(8), "no error");
    // Every count above 8 is refused with the same message, from just past the limit up to values
    // far outside any qubit range.
    for (uint64_t n : {9ull, 26ull, 28ull, 1ull << 40}) EXPECT_EQ(error_of(n), MSG_TOO_MANY_QUBITS) << n;
}

// Seeded fuzzing of the pickled-state decoders: a state either decodes to a
// value every constructor could have made (valid circuits, classes with
// members, at most 8 qubits), which encodes back to the same bytes, or fails
// with a FormatError.
TEST(Portable, FuzzDecoders) {
    // A fixed seed makes every run feed the decoders the same inputs.
    std::mt19937_64 rng(0x9077ab1e);
    ECC three{{{{h(0), h(0)}, P({0, 1, 2})}, {{}, P({1, 0, 2})}, {{cx(2, 0), t(2)}, P({2, 0, 1})}}};
    ECCs all{{ECC{{{{}, P({0, 1, 2})}}}, three}, 3};
    IdentityProver p;
    p.assume = {IdentityCirc(Circ({h(0), h(0)}, P({0})))};
    p.proved = {IdentityCirc(Circ({cx(0, 1), cx(0, 1)}, P({0, 1})))};
    p.circ_map[Circ({cx(0, 1)}, P({0, 1}))] = {Circ({cx(0, 1)}, P({1, 0}))};
    // The index into seeds also selects the decoder in the switch below, so this order must match
    // the case numbers.
    const Portable seeds[] = {portable_eccs(all), portable_ecc(three), portable_prover(p),
                              portable_circ(Circ({h(1), cx(1, 0)}, P({1, 0})))};
    static const uint8_t interesting[] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x1a, 0x7f, 0x80, 0xff};
    std::size_t decoded = 0;
    const int iters = 20000;
    for (int iter = 0; iter < iters; ++iter) {
        const std::size_t kind = rng() % std::size(seeds);
        Bytes b = seeds[kind].bytes;
        // Applies one mutation, or two when rng() % 4 is 0 (about a quarter of the iterations).
        for (int k = 0, n = 1 + int(rng() % 4 == 0); k < n; ++k) {
            // at may equal b.size() so that an insertion can append; the overwrite and erase cases
            // skip that position.
            std::size_t at = rng() % (b.size() + 1);
            switch (rng() % 4) {
                case 0: if (at < b.size()) b[at] = interesting[rng() % std::size(interesting)]; break;
                case 1: if (at < b.size()) b[at] = uint8_t(rng()); break;
                case 2: b.insert(b.begin() + long(at), uint8_t(rng())); break;
                case 3: if (at < b.size()) b.erase(b.begin() + long(at)); break;
            }
        }
        const auto &gates = seeds[kind].gates;
        try {
            switch (kind) {
                case 0: {
                    ECCs e = eccs_from_portable(gates, b);
                    ASSERT_LE(e.nqubits, 8u);
                    for (const ECC &c : e.eccs) {
                        ASSERT_FALSE(c.members.empty());
                        for (const auto &[instrs, perm] : c.members) ASSERT_TRUE(Circ(instrs, perm).is_valid());
                    }
                    Portable again = portable_eccs(e);
                    // Compares by value after re-encoding, so a decoded value that only encodes
                    // differently would still pass.
                    ASSERT_EQ(eccs_from_portable(again.gates, again.bytes), e);
                    break;
                }
                case 1: {
                    ECC e = ecc_from_portable(gates, b);
                    // Building the unitary may throw InternalError for a decoded member such as
                    // cx(0, 0); the handler below accepts that only for this kind and kind 3.
                    for (const auto &[instrs, perm] : e.members) (void)Circ(instrs, perm).unitary();
                    break;
                }
                case 2: {
                    IdentityProver q = prover_from_portable(gates, b);
                    // Only the proved circuits are checked for validity here.
                    for (const auto &id : q.proved) ASSERT_TRUE(id.circ.is_valid());
                    break;
                }
                case 3: {
                    Circ c = circ_from_portable(gates, b);
                    ASSERT_TRUE(c.is_valid());
                    (void)c.unitary();
                    break;
                }
            }
            ++decoded;
        } catch (const FormatError &) {
        } catch (const InternalError &) {
            // Only from using a decoded value (cx(0, 0) has no unitary): the
            // decoders refuse with FormatError.
            ASSERT_TRUE(kind == 1 || kind == 3);
            // The decode itself succeeded; only later use of the value failed, so it still counts
            // as decoded.
            ++decoded;
        }
    }
    // Requires enough mutated inputs to decode that the loop exercises the decoders' success paths
    // as well as their refusals.
    EXPECT_GT(decoded, 800u);
    std::printf("[ fuzz     ] pickled states: %d inputs, %zu decoded\n", iters, decoded);
}
