#include "codec/layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "identity/ecc_identities.h"
#include "search/quartz.h"
#include "search/raw_eccs.h"
#include "utils/error.h"

using namespace dravik;
using namespace dravik::codec;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Permut32 P(std::initializer_list<int> v) { return Permut32::from_iter(std::vector<int>(v)); }

// A small collection touching every layout element: one- and two-qubit
// gates, a user-defined gate with a multi-byte name, permutations, an empty
// circuit and a single-member class.
ECCs sample_eccs() {
    using C = std::complex<double>;
    Gate16 u = Gate16::create("uc", {"a"}, CMatrix::from_rows({{1, 0}, {0, C(std::cos(0.7), std::sin(0.7))}}));
    Gate16 udg = u.adjoint();
    ECCs e;
    e.nqubits = 3;
    e.eccs.push_back(ECC{{{{}, P({0, 1, 2})}}});
    e.eccs.push_back(ECC{{{{Instr32(gates::H, 0), Instr32(gates::H, 0)}, P({0, 1, 2})}, {{}, P({0, 1, 2})}}});
    e.eccs.push_back(ECC{{{{Instr32(gates::CX, 0, 1), Instr32(gates::CX, 1, 0), Instr32(gates::CX, 0, 1)}, P({0, 1, 2})},
                          {{}, P({1, 0, 2})},
                          {{Instr32(u, 2), Instr32(udg, 2)}, P({1, 0, 2})}}});
    e.eccs.push_back(ECC{{{{Instr32(Gate16(17), 1), Instr32(gates::T, 2)}, P({2, 0, 1})},
                          {{Instr32(gates::T, 2), Instr32(Gate16(17), 1)}, P({2, 0, 1})}}});
    return e;
}

std::string load_error(const Bytes &b) {
    try {
        decode_eccs(b);
    } catch (const FormatError &e) {
        return e.what();
    } catch (const InternalError &e) {
        return std::string("internal: ") + e.what();
    }
    return "no error";
}

}  // namespace

TEST(EccsLayout, ExactBytes) {
    ECCs one{{ECC{{{{}, Permut32::identity(2)}}}}, 2};
    EXPECT_EQ(encode_eccs(one), (Bytes{0x01, 0x01, 0x00, 0x88, 0x80, 0x80, 0x10, 0x02}));
    EXPECT_EQ(encode_eccs(ECCs{{}, 3}), (Bytes{0x00, 0x03}));
    // One member: cx on (0, 1), then h on qubit 1 (second byte 255), swap perm.
    ECCs two{{ECC{{{{Instr32(gates::CX, 0, 1), Instr32(gates::H, 1)}, P({1, 0})}}}}, 2};
    EXPECT_EQ(encode_eccs(two), (Bytes{0x01, 0x01, 0x02, 0x02, 'c', 'x', 0x00, 0x01, 0x01, 'h', 0x01, 0xff,
                                       0x81, 0x80, 0x80, 0x10, 0x02}));
}

TEST(EccsLayout, RoundTripAndTrailingBytes) {
    ECCs e = sample_eccs();
    Bytes b = encode_eccs(e);
    EXPECT_EQ(decode_eccs(b), e);
    b.insert(b.end(), {0xde, 0xad, 0xbe, 0xef});
    EXPECT_EQ(decode_eccs(b), e);
}

TEST(EccsLayout, DecodeFailures) {
    Bytes good = encode_eccs(sample_eccs());
    // Every proper prefix ends early.
    for (std::size_t n = 0; n < good.size(); ++n)
        ASSERT_EQ(load_error(Bytes(good.begin(), good.begin() + n)), MSG_UNEXPECTED_END) << n;
    const std::pair<Bytes, std::string> cases[] = {
        // Unknown gate name.
        {{0x01, 0x01, 0x01, 0x04, 'n', 'o', 'p', 'e', 0, 255, 0x00, 0x02}, "internal: Failed to deserialize Gate16 from nope"},
        // Gate name that is not UTF-8.
        {{0x01, 0x01, 0x01, 0x01, 0xff, 0, 255, 0x00, 0x02}, MSG_BAD_UTF8},
        // Class count as an overlong 32-bit varint.
        {{0xff, 0xff, 0xff, 0xff, 0x1f}, MSG_BAD_VARINT},
        // Permutation with a length byte of 9.
        {{0x01, 0x01, 0x00, 0x80, 0x80, 0x80, 0x48, 0x02}, MSG_BAD_VALUE},
        // Permutations that are no bijection of 0..n-1: h(0) followed by (7)
        // made unitary() write far past its matrix; (1 1); (0) with a stray
        // entry beyond its length.
        {{0x01, 0x01, 0x01, 0x01, 'h', 0x00, 0xff, 0x87, 0x80, 0x80, 0x08, 0x01}, MSG_BAD_VALUE},
        {{0x01, 0x01, 0x00, 0x89, 0x80, 0x80, 0x10, 0x02}, MSG_BAD_VALUE},
        {{0x01, 0x01, 0x00, 0x88, 0x80, 0x80, 0x08, 0x01}, MSG_BAD_VALUE},
        // Huge class count with nothing behind it.
        {{0xff, 0xff, 0xff, 0xff, 0x0f}, MSG_UNEXPECTED_END},
        // Huge member count inside a class.
        {{0x01, 0xfe, 0xff, 0xff, 0xff, 0x0f, 0x00, 0x00}, MSG_UNEXPECTED_END},
        // More qubits than any check could evaluate: 9, 26, 2^63.
        {{0x00, 0x09}, MSG_TOO_MANY_QUBITS},
        {{0x00, 0x1a}, MSG_TOO_MANY_QUBITS},
        {{0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, MSG_TOO_MANY_QUBITS},
    };
    for (const auto &[bytes, message] : cases) EXPECT_EQ(load_error(bytes), message) << testing::PrintToString(bytes);
    // A class without members and qubit bytes out of range load as stored.
    ECCs odd = decode_eccs(Bytes{0x02, 0x00, 0x01, 0x01, 0x01, 'h', 200, 7, 0x00, 0x05});
    ASSERT_EQ(odd.eccs.size(), 2u);
    EXPECT_TRUE(odd.eccs[0].members.empty());
    EXPECT_EQ(odd.eccs[1].members[0].first[0], Instr32(gates::H, 200, 7));
    EXPECT_EQ(odd.nqubits, 5u);
    EXPECT_EQ(decode_eccs(Bytes{0x00, 0x08}).nqubits, 8u);
}

TEST(EccsLayout, FileRoundTrip) {
    auto dir = fs::temp_directory_path() / ("dravik_layout_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto path = (dir / "eccs.bin").string();
    ECCs e = sample_eccs();
    dump_postcard(e, path);
    EXPECT_EQ(eccs_from_postcard(path), e);
    fs::remove_all(dir);
}

// Random and mutated inputs: decoding either succeeds (and then re-encodes to
// a value that decodes to itself) or fails with one of the documented errors.
TEST(EccsLayout, FuzzDecoder) {
    std::mt19937_64 rng(0x5eed5eed);
    Bytes good = encode_eccs(sample_eccs());
    const std::vector<Bytes> seeds = {good, encode_eccs(ECCs{{}, 2}),
                                      Bytes{0x01, 0x01, 0x00, 0x88, 0x80, 0x80, 0x10, 0x02}};
    std::size_t decoded = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        Bytes b;
        if (iter % 4 == 0) {
            b.resize(rng() % 64);
            for (auto &x : b) x = uint8_t(rng());
            // Small counts make deeper structures reachable.
            if (!b.empty()) b[0] &= 0x03;
        } else {
            b = seeds[rng() % seeds.size()];
            int edits = 1 + int(rng() % 4);
            for (int k = 0; k < edits; ++k) {
                std::size_t at = b.empty() ? 0 : rng() % b.size();
                switch (rng() % 5) {
                    case 0: if (!b.empty()) b[at] = uint8_t(rng()); break;
                    case 1: if (!b.empty()) b[at] ^= uint8_t(1u << (rng() % 8)); break;
                    case 2: b.insert(b.begin() + long(at), uint8_t(rng())); break;
                    case 3: if (!b.empty()) b.erase(b.begin() + long(at)); break;
                    case 4: b.resize(at); break;
                }
            }
        }
        try {
            ECCs e = decode_eccs(b);
            ++decoded;
            ASSERT_EQ(decode_eccs(encode_eccs(e)), e);
        } catch (const FormatError &e) {
            std::string m = e.what();
            ASSERT_TRUE(m == MSG_UNEXPECTED_END || m == MSG_BAD_VARINT || m == MSG_BAD_UTF8 || m == MSG_BAD_VALUE ||
                        m == MSG_TOO_MANY_QUBITS)
                << m;
        } catch (const InternalError &e) {
            ASSERT_EQ(std::string(e.what()).rfind("Failed to deserialize Gate16 from ", 0), 0u) << e.what();
        }
    }
    EXPECT_GT(decoded, 100u);  // the mutations do reach successful decodes
}

namespace {

// Fields of a prover in a comparable form (the set and the map iterate in no
// particular order).
struct ProverFields {
    std::vector<IdentityCirc> assume, proved;
    std::vector<std::pair<Circ, std::vector<Circ>>> rules;

    explicit ProverFields(const IdentityProver &p) : assume(p.assume), proved(p.proved.begin(), p.proved.end()) {
        std::sort(proved.begin(), proved.end());
        for (const auto &kv : p.circ_map) rules.emplace_back(kv.first, kv.second);
        std::sort(rules.begin(), rules.end());
    }
    friend bool operator==(const ProverFields &, const ProverFields &) = default;
};

}  // namespace

TEST(ProverLayout, ExactBytesAndRoundTrip) {
    const Circ hh = Circ::new_no_perm({Instr32(gates::H, 0), Instr32(gates::H, 0)});
    IdentityProver p;
    p.assume.emplace_back(hh);
    p.proved.emplace(hh);
    p.circ_map[Circ()] = {hh};
    // h h on one qubit: count 2, then per instruction its name and two qubit
    // bytes, then the permutation (length 1 in the top byte).
    const Bytes circ = {0x02, 0x01, 'h', 0x00, 0xff, 0x01, 'h', 0x00, 0xff, 0x80, 0x80, 0x80, 0x08};
    Bytes want = {0x01};
    want.insert(want.end(), circ.begin(), circ.end());
    want.push_back(0x01);
    want.insert(want.end(), circ.begin(), circ.end());
    want.insert(want.end(), {0x01, 0x00, 0x00, 0x01});
    want.insert(want.end(), circ.begin(), circ.end());
    EXPECT_EQ(encode_prover(p), want);
    EXPECT_TRUE(ProverFields(decode_prover(want)) == ProverFields(p));

    // A larger prover with several keys, rules and a user-defined gate.
    IdentityProver big;
    for (const auto &ecc : sample_eccs().eccs) {
        std::vector<Circ> rules;
        for (const auto &[instrs, perm] : ecc.members) rules.emplace_back(instrs, perm);
        big.circ_map[rules.front()] = std::vector<Circ>(rules.begin() + 1, rules.end());
        for (const auto &c : rules) big.proved.emplace(c);
        big.assume.emplace_back(rules.back());
    }
    Bytes bytes = encode_prover(big);
    EXPECT_TRUE(ProverFields(decode_prover(bytes)) == ProverFields(big));
    // Repeated keys: the later entry wins; repeated identities collapse.
    Bytes twice = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    twice.insert(twice.end(), circ.begin(), circ.end());
    IdentityProver back = decode_prover(twice);
    EXPECT_EQ(back.proved.size(), 1u);
    ASSERT_EQ(back.circ_map.size(), 1u);
    EXPECT_EQ(back.circ_map.at(Circ()), std::vector<Circ>{hh});
}

// The proved set and the rule map iterate in an order that depends on their
// capacity, insertion history and per-process hash keys: the file must not.
TEST(ProverLayout, EqualProversGiveEqualBytes) {
    std::vector<Circ> circs;
    for (uint8_t q = 0; q < 3; ++q)
        for (Gate16 g : {gates::H, gates::X, gates::T, gates::S, gates::Z}) {
            circs.push_back(Circ::new_no_perm({Instr32(g, q), Instr32(g.adjoint(), q)}));
            circs.push_back(Circ::new_no_perm({Instr32(gates::CX, q, uint8_t((q + 1) % 3)), Instr32(g, q)}));
        }
    IdentityProver a, b;
    b.proved.reserve(4096);
    b.circ_map.reserve(4096);
    for (std::size_t i = 0; i < circs.size(); ++i) {
        a.proved.emplace(circs[i]);
        a.circ_map[circs[i]] = {circs[(i + 1) % circs.size()]};
        const std::size_t j = circs.size() - 1 - i;
        b.proved.emplace(circs[j]);
        b.circ_map[circs[j]] = {circs[(j + 1) % circs.size()]};
    }
    a.assume = b.assume = {IdentityCirc(circs[0]), IdentityCirc(circs[3])};
    EXPECT_EQ(encode_prover(a), encode_prover(b));
}

TEST(ProverLayout, BadData) {
    auto error_of = [](const Bytes &b) -> std::string {
        try {
            decode_prover(b);
        } catch (const FormatError &e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(error_of({0x01, 0x00}), MSG_UNEXPECTED_END);
    // A permutation claiming nine qubits would make later state vectors and
    // relabelling searches enormous: refused.
    EXPECT_EQ(error_of({0x01, 0x00, 0x80, 0x80, 0x80, 0x48, 0x00, 0x00}), MSG_BAD_VALUE);
    // A permutation that is no bijection, in each of the three fields.
    EXPECT_EQ(error_of({0x01, 0x00, 0x87, 0x80, 0x80, 0x08, 0x00, 0x00}), MSG_BAD_VALUE);
    EXPECT_EQ(error_of({0x00, 0x01, 0x00, 0x89, 0x80, 0x80, 0x10, 0x00}), MSG_BAD_VALUE);
    EXPECT_EQ(error_of({0x00, 0x00, 0x01, 0x00, 0x80, 0x80, 0x80, 0x08, 0x01, 0x00, 0x87, 0x80, 0x80, 0x08}),
              MSG_BAD_VALUE);
    // A huge declared count fails at the end of the data, without reserving it.
    EXPECT_EQ(error_of({0xff, 0xff, 0xff, 0xff, 0x0f}), MSG_UNEXPECTED_END);
}

namespace {

// One mutation of a save file, biased towards what breaks decoders: counts
// and lengths rewritten to small, boundary and huge varints, qubit bytes out
// of range, chunks spliced in from elsewhere, truncation.
void mutate(Bytes &b, const Bytes &other, std::mt19937_64 &rng) {
    static const Bytes interesting[] = {{0x00}, {0x01}, {0x08}, {0x09}, {0x7f}, {0x80, 0x01}, {0xff},
                                        {0xfe, 0xff, 0xff, 0xff, 0x0f}, {0xff, 0xff, 0xff, 0xff, 0x10},
                                        {0x88, 0x80, 0x80, 0x10}, {0x80, 0x80, 0x80, 0x48}};
    std::size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
    switch (rng() % 8) {
        case 0: if (at < b.size()) b[at] = uint8_t(rng()); break;
        case 1: if (at < b.size()) b[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 2: b.insert(b.begin() + long(at), uint8_t(rng())); break;
        case 3: b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng() % 8))); break;
        case 4: b.resize(at); break;
        case 5: {
            const Bytes &v = interesting[rng() % std::size(interesting)];
            std::size_t end = std::min(b.size(), at + 1 + rng() % 5);
            b.erase(b.begin() + long(at), b.begin() + long(end));
            b.insert(b.begin() + long(at), v.begin(), v.end());
            break;
        }
        case 6: {  // a chunk of another file
            if (other.empty()) break;
            std::size_t from = rng() % other.size(), n = 1 + rng() % 64;
            b.insert(b.begin() + long(at), other.begin() + long(from),
                     other.begin() + long(std::min(other.size(), from + n)));
            break;
        }
        case 7: {  // a chunk of itself repeated
            if (b.empty()) break;
            std::size_t from = rng() % b.size(), n = 1 + rng() % 256;
            Bytes chunk(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + n)));
            b.insert(b.begin() + long(at), chunk.begin(), chunk.end());
            break;
        }
    }
}

}  // namespace

// Seeded fuzzing of the whole load path, bounded to a few seconds under the
// sanitizers: mutated files are read through the file reader (values that
// straddle its 8192-byte blocks included), and whatever loads goes through
// everything a caller can do next. Every outcome must be a value or one of the
// documented errors.
TEST(EccsLayout, FuzzFilesThroughLoadAndUse) {
    std::mt19937_64 rng(0xf11e5eed);
    ECCs big = sample_eccs();
    for (int k = 0; k < 8; ++k) {
        auto copy = big.eccs;
        big.eccs.insert(big.eccs.end(), copy.begin(), copy.end());
    }
    const std::vector<Bytes> seeds = {encode_eccs(sample_eccs()), encode_eccs(big), encode_eccs(ECCs{{}, 8}),
                                      Bytes{0x01, 0x01, 0x00, 0x88, 0x80, 0x80, 0x10, 0x02}};
    ASSERT_GT(seeds[1].size(), 2 * BLOCK_SIZE);
    // Memory-backed where possible: thousands of rewrites of one file should
    // not queue behind other work on a shared disk.
    auto dir = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
               ("dravik_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "f.bin").string();
    std::size_t loaded = 0, used = 0, unitaries = 0;
    const int iters = 8000;
    for (int iter = 0; iter < iters; ++iter) {
        Bytes b = seeds[rng() % seeds.size()];
        for (int k = 0, n = 1 + int(rng() % 6); k < n; ++k) mutate(b, seeds[rng() % seeds.size()], rng);
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(b.data()),
                                                                       std::streamsize(b.size()));
        std::optional<ECCs> e;
        try {
            e = eccs_from_postcard(path);
        } catch (const FormatError &err) {
            std::string m = err.what();
            ASSERT_EQ(m.rfind(READ_PREFIX, 0), 0u) << m;
            m = m.substr(std::string(READ_PREFIX).size());
            ASSERT_TRUE(m == MSG_UNEXPECTED_END || m == MSG_BAD_VARINT || m == MSG_BAD_UTF8 || m == MSG_BAD_VALUE ||
                        m == MSG_TOO_MANY_QUBITS)
                << m;
            continue;
        } catch (const InternalError &err) {
            ASSERT_EQ(std::string(err.what()).rfind("Failed to deserialize Gate16 from ", 0), 0u) << err.what();
            continue;
        }
        ++loaded;
        ASSERT_LE(e->nqubits, MAX_FILE_QUBITS);
        ASSERT_EQ(decode_eccs(encode_eccs(*e)), *e);
        // What may follow a load; a broken invariant may only surface as an
        // internal error.
        try {
            e->check();
            (void)e->text();
            (void)quartz_text(*e, true);
            (void)quartz_text(*e, false);
            for (const ECC &c : e->eccs) (void)c.circuits();
            (void)to_identity_circuits(*e);
            ++used;
        } catch (const InternalError &) {
        }
        // Every member as the Python class hands it out (ECC[i]): its
        // unitary relabels amplitudes through the stored permutation.
        for (const ECC &c : e->eccs)
            for (const auto &[instrs, perm] : c.members) {
                if (perm.len() > 4) continue;  // bounded time under the sanitizers
                try {
                    CMatrix u = Circ(instrs, perm).unitary();
                    ASSERT_EQ(u.rows, 1u << perm.len());
                    ++unitaries;
                } catch (const InternalError &) {
                }
            }
    }
    fs::remove_all(dir);
    EXPECT_GT(loaded, 500u);  // the mutations do reach successful loads
    EXPECT_GT(used, 80u);     // and some of those get through every use
    EXPECT_GT(unitaries, 5000u);
    std::printf("[ fuzz     ] ECCs files: %d inputs, %zu loaded, %zu fully used, %zu member unitaries\n", iters,
                loaded, used, unitaries);
}

// The prover file reader under the same mutations: a value that loads
// re-encodes to itself, and its circuits can be used.
TEST(ProverLayout, FuzzFilesThroughLoadAndUse) {
    std::mt19937_64 rng(0xb0f1e5eed);
    IdentityProver p;
    for (const auto &ecc : sample_eccs().eccs) {
        std::vector<Circ> rules;
        for (const auto &[instrs, perm] : ecc.members) rules.emplace_back(instrs, perm);
        p.circ_map[rules.front()] = std::vector<Circ>(rules.begin() + 1, rules.end());
        for (const auto &c : rules) p.proved.emplace(c);
        p.assume.emplace_back(rules.back());
    }
    const std::vector<Bytes> seeds = {encode_prover(p), encode_prover(IdentityProver())};
    std::size_t loaded = 0, unitaries = 0;
    const int iters = 6000;
    for (int iter = 0; iter < iters; ++iter) {
        Bytes b = seeds[rng() % seeds.size()];
        for (int k = 0, n = 1 + int(rng() % 6); k < n; ++k) mutate(b, seeds[rng() % seeds.size()], rng);
        std::optional<IdentityProver> got;
        try {
            got.emplace(decode_prover(b));
        } catch (const FormatError &err) {
            std::string m = err.what();
            ASSERT_TRUE(m == MSG_UNEXPECTED_END || m == MSG_BAD_VARINT || m == MSG_BAD_UTF8 || m == MSG_BAD_VALUE) << m;
            continue;
        } catch (const InternalError &err) {
            ASSERT_EQ(std::string(err.what()).rfind("Failed to deserialize Gate16 from ", 0), 0u) << err.what();
            continue;
        }
        ++loaded;
        Bytes again = encode_prover(*got);
        ASSERT_EQ(encode_prover(decode_prover(again)), again);
        std::vector<Circ> circs;
        for (const auto &id : got->assume) circs.push_back(id.circ);
        for (const auto &[key, rules] : got->circ_map) {
            circs.push_back(key);
            circs.insert(circs.end(), rules.begin(), rules.end());
        }
        for (const Circ &c : circs) {
            ASSERT_TRUE(c.perm.is_valid());
            if (c.perm.len() > 4) continue;
            try {
                (void)c.unitary();
                (void)c.inverse();
                ++unitaries;
            } catch (const InternalError &) {
            }
        }
    }
    EXPECT_GT(loaded, 400u);
    EXPECT_GT(unitaries, 200u);
    std::printf("[ fuzz     ] prover files: %d inputs, %zu loaded, %zu circuits used\n", iters, loaded, unitaries);
}

namespace {

// Classes of a symbolic search: rz(θ0+θ1) = rz(θ0) rz(θ1) and friends.
ECCs symbolic_eccs() {
    Evaluator ev = Evaluator::from_seed(2, 3);
    std::vector<Gate16> gates = {gates::H, gates::CX};
    for (Gate16 g : symbolic_family(SymKind::rz, 2)) gates.push_back(g);
    return RawECCs::generate(ev, gates, 3).first.simplify().filter_single();
}

Bytes symbols_trailer(uint8_t n) {
    Bytes b(SYMBOLS_MARKER.begin(), SYMBOLS_MARKER.end());
    b.push_back(n);
    return b;
}

}  // namespace

TEST(EccsLayout, SymbolicFilesCarryTheirSymbolCount) {
    ECCs e = symbolic_eccs();
    ASSERT_EQ(e.nparams, 2u);
    ASSERT_GT(e.eccs.size(), 5u);
    Bytes b = encode_eccs(e);
    const Bytes trailer = symbols_trailer(2);
    ASSERT_GE(b.size(), trailer.size());
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), b.end() - long(trailer.size())));
    EXPECT_EQ(decode_eccs(b), e);
    EXPECT_EQ(decode_eccs(b).nparams, 2u);
    // Without the trailer the classes claim fixed gates: refused.
    Bytes cut(b.begin(), b.end() - long(trailer.size()));
    try {
        decode_eccs(cut);
        FAIL() << "a fixed file with symbolic gates loaded";
    } catch (const FormatError &err) {
        EXPECT_EQ(std::string(err.what()),
                  std::string(MSG_MIXED_KINDS) + "it is a file of fixed gates but uses symbolic gates (up to θ1)");
    }
    // A declared count below the symbols used, or out of range.
    for (uint8_t n : {1, 0, 5}) {
        Bytes bad = cut;
        Bytes t = symbols_trailer(n);
        bad.insert(bad.end(), t.begin(), t.end());
        EXPECT_THROW(decode_eccs(bad), FormatError) << int(n);
    }
    // Classes that use symbols without declaring them are written with what they use.
    ECCs undeclared = e;
    undeclared.nparams = 0;
    EXPECT_EQ(decode_eccs(encode_eccs(undeclared)).nparams, 2u);
    // A fixed collection writes no trailer; a partial marker after it is junk, ignored as before.
    ECCs fixed = sample_eccs();
    Bytes fb = encode_eccs(fixed);
    Bytes junk = fb;
    junk.insert(junk.end(), trailer.begin(), trailer.begin() + 5);
    EXPECT_EQ(decode_eccs(junk), fixed);
    EXPECT_EQ(decode_eccs(junk).nparams, 0u);
}

// Mutated symbolic files: a value or one of the documented errors, and
// whatever loads can be used.
TEST(EccsLayout, FuzzSymbolicFiles) {
    std::mt19937_64 rng(0x5b01);
    const Bytes good = encode_eccs(symbolic_eccs());
    std::size_t decoded = 0;
    for (int iter = 0; iter < 4000; ++iter) {
        Bytes b = good;
        mutate(b, good, rng);  // one edit: most keep a loadable file
        try {
            ECCs e = decode_eccs(b);
            ++decoded;
            ASSERT_LE(e.nparams, MAX_SYMBOLS);
            ASSERT_LE(e.symbols_used(), e.nparams);
            ASSERT_EQ(decode_eccs(encode_eccs(e)), e);
            e.check();
            (void)quartz_text(e, false);
        } catch (const FormatError &err) {
            std::string m = err.what();
            ASSERT_TRUE(m == MSG_UNEXPECTED_END || m == MSG_BAD_VARINT || m == MSG_BAD_UTF8 || m == MSG_BAD_VALUE ||
                        m == MSG_TOO_MANY_QUBITS || m.rfind(MSG_MIXED_KINDS, 0) == 0 ||
                        m.rfind("The number of symbols must be", 0) == 0)
                << m;
        } catch (const InternalError &err) {
            // Gate names that are not in the table; qubits the classes do not have.
            (void)err;
        }
    }
    EXPECT_GT(decoded, 100u);
}
