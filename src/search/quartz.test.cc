#include "search/quartz.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "codec/codec.h"
#include "utils/test_support.h"

using namespace dravik;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Permut32 P(std::initializer_list<int> v) { return Permut32::from_iter(std::vector<int>(v)); }
ECC single(std::vector<Instr32> c, Permut32 p) { return ECC{{{std::move(c), p}}}; }

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The document straight from its definition, as one JSON value: each class
// once per distinct permutation with swaps, or once per group of at least
// two members sharing a permutation without; one width per Quartz class.
std::string reference(const ECCs &eccs, bool swaps) {
    json classes = json::object();
    for (std::size_t k = 0; k < eccs.eccs.size(); ++k) {
        const auto &members = eccs.eccs[k].members;
        if (members.size() < 2) continue;
        std::vector<Permut32> distinct;
        for (const auto &m : members) {
            bool seen = false;
            for (Permut32 d : distinct) seen |= (d.inverse() * m.second).is_identity();
            if (!seen) distinct.push_back(m.second);
        }
        std::vector<std::vector<std::vector<Instr32>>> written;
        for (Permut32 d : distinct) {
            std::vector<std::vector<Instr32>> circuits;
            for (const auto &[instrs, perm] : members) {
                Permut32 rel = d.inverse() * perm;
                if (!swaps && !rel.is_identity()) continue;
                auto c = instrs;
                for (auto [a, b] : rel.swap_list()) c.emplace_back(gates::SWAP, a, b);
                circuits.push_back(std::move(c));
            }
            if (swaps || circuits.size() >= 2) written.push_back(std::move(circuits));
        }
        for (std::size_t i = 0; i < written.size(); ++i) {
            unsigned largest = 0;
            for (const auto &c : written[i])
                for (const Instr32 &instr : c)
                    for (unsigned q = 0; q < instr.nargs(); ++q) largest = std::max(largest, unsigned(instr.qargs.q[q]));
            json records = json::array();
            for (const auto &c : written[i]) {
                json gates_json = json::array();
                for (const Instr32 &instr : c) {
                    json qubits = json::array();
                    for (unsigned q = 0; q < instr.nargs(); ++q) {
                        char name[8];
                        std::snprintf(name, sizeof name, "Q%u", unsigned(instr.qargs.q[q]));
                        qubits.push_back(name);
                    }
                    gates_json.push_back(json::array({instr.gate.display(), qubits, qubits}));
                }
                records.push_back(json::array({json::array({largest + 1, c.size()}), gates_json}));
            }
            char key[48];
            std::snprintf(key, sizeof key, "%zx_%zu", k, i);
            classes[key] = records;
        }
    }
    return json::array({json::array({json::array({0}), json::array({0})}), classes}).dump();
}

// Random classes over a few gates, one of them with a name JSON must escape;
// two classes have over a hundred distinct permutations.
ECCs random_eccs(std::mt19937 &rng) {
    static const Gate16 odd = Gate16::create(
        "q\"\\\t\xc3\xa9", {}, CMatrix::from_rows({{1, 0}, {0, std::polar(1.0, 0.123456)}}));
    const Gate16 one[] = {gates::H, gates::T, odd};
    const auto &perms = Permut32::all(6);
    ECCs out;
    out.nqubits = 6;
    for (int k = 0; k < 300; ++k) {
        ECC ecc;
        int members = k % 150 == 3 ? 120 : 1 + int(rng() % 6);
        for (int m = 0; m < members; ++m) {
            std::vector<Instr32> c;
            int len = int(rng() % 5);
            for (int i = 0; i < len; ++i) {
                uint8_t a = uint8_t(rng() % 6), b = uint8_t((a + 1 + rng() % 5) % 6);
                switch (rng() % 4) {
                    case 0: c.emplace_back(gates::CX, a, b); break;
                    case 1: c.emplace_back(gates::SWAP, a, b); break;
                    default: c.emplace_back(one[rng() % 3], a);
                }
            }
            ecc.members.emplace_back(std::move(c), perms[rng() % (members > 6 ? perms.size() : 3)]);
        }
        out.eccs.push_back(std::move(ecc));
    }
    return out;
}

// Accepts `limit` bytes, then fails every write; counts what it was offered.
class FailingBuf final : public std::streambuf {
   public:
    explicit FailingBuf(std::size_t limit) : limit_(limit) {}
    std::size_t offered = 0;

   protected:
    int_type overflow(int_type ch) override {
        return xsputn(nullptr, 1) == 1 ? traits_type::not_eof(ch) : traits_type::eof();
    }
    std::streamsize xsputn(const char *, std::streamsize n) override {
        offered += std::size_t(n);
        return offered <= limit_ ? n : 0;
    }

   private:
    std::size_t limit_;
};

}  // namespace

TEST(Quartz, ExactDocuments) {
    const auto id2 = P({0, 1}), sw = P({1, 0}), id3 = P({0, 1, 2}), sw3 = P({1, 0, 2});
    struct Case {
        const char *what;
        ECCs eccs;
        const char *with_swaps;
        const char *swap_free;
    };
    const Case cases[] = {
        {"only singletons", ECCs{{single({}, id2), single({Instr32(gates::H, 0)}, id2)}, 2}, R"([[[0],[0]],{}])",
         R"([[[0],[0]],{}])"},
        {"equal permutations: one variant, no swaps",
         ECCs{{single({}, id2), ECC{{{{Instr32(gates::H, 0), Instr32(gates::H, 0)}, id2}, {{}, id2}}}}, 2},
         R"([[[0],[0]],{"1_0":[[[1,2],[["h",["Q0"],["Q0"]],["h",["Q0"],["Q0"]]]],[[1,0],[]]]}])",
         R"([[[0],[0]],{"1_0":[[[1,2],[["h",["Q0"],["Q0"]],["h",["Q0"],["Q0"]]]],[[1,0],[]]]}])"},
        {"two permutations: two variants; no group of two",
         ECCs{{ECC{{{{Instr32(gates::CX, 0, 1)}, id2}, {{Instr32(gates::CX, 1, 0)}, sw}}}}, 2},
         R"([[[0],[0]],{"0_0":[[[2,1],[["cx",["Q0","Q1"],["Q0","Q1"]]]],)"
         R"([[2,2],[["cx",["Q1","Q0"],["Q1","Q0"]],["swap",["Q0","Q1"],["Q0","Q1"]]]]],)"
         R"("0_1":[[[2,2],[["cx",["Q0","Q1"],["Q0","Q1"]],["swap",["Q0","Q1"],["Q0","Q1"]]]],)"
         R"([[2,1],[["cx",["Q1","Q0"],["Q1","Q0"]]]]]}])",
         R"([[[0],[0]],{}])"},
        {"one width per class; parameters in the name",
         ECCs{{ECC{{{{Instr32(Gate16(17), 3)}, P({0, 1, 2, 3})}, {{}, P({0, 1, 2, 3})}}}}, 4},
         R"j([[[0],[0]],{"0_0":[[[4,1],[["rz(pi/3)",["Q3"],["Q3"]]]],[[4,0],[]]]}])j",
         R"j([[[0],[0]],{"0_0":[[[4,1],[["rz(pi/3)",["Q3"],["Q3"]]]],[[4,0],[]]]}])j"},
        {"a group of two beside a third permutation; swaps count for the width",
         ECCs{{ECC{{{{Instr32(gates::H, 0)}, id3}, {{Instr32(gates::X, 2)}, id3}, {{Instr32(gates::CX, 0, 1)}, sw3}}}}, 3},
         R"([[[0],[0]],{"0_0":[[[3,1],[["h",["Q0"],["Q0"]]]],[[3,1],[["x",["Q2"],["Q2"]]]],)"
         R"([[3,2],[["cx",["Q0","Q1"],["Q0","Q1"]],["swap",["Q0","Q1"],["Q0","Q1"]]]]],)"
         R"("0_1":[[[3,2],[["h",["Q0"],["Q0"]],["swap",["Q0","Q1"],["Q0","Q1"]]]],)"
         R"([[3,2],[["x",["Q2"],["Q2"]],["swap",["Q0","Q1"],["Q0","Q1"]]]],)"
         R"([[3,1],[["cx",["Q0","Q1"],["Q0","Q1"]]]]]}])",
         R"([[[0],[0]],{"0_0":[[[3,1],[["h",["Q0"],["Q0"]]]],[[3,1],[["x",["Q2"],["Q2"]]]]]}])"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(quartz_text(c.eccs, true), c.with_swaps) << c.what;
        EXPECT_EQ(quartz_text(c.eccs, false), c.swap_free) << c.what;
    }
}

TEST(Quartz, StreamedBytesMatchTheReference) {
    // Hundreds of classes (keys of one to three hex digits) and classes of
    // over a hundred variants (indices of one to three decimal digits), so
    // both key orders are exercised; documents of several chunks.
    std::mt19937 rng(11);
    ECCs e = random_eccs(rng);
    for (bool swaps : {true, false}) {
        std::string doc = quartz_text(e, swaps);
        EXPECT_EQ(doc, reference(e, swaps)) << swaps;
        EXPECT_TRUE(json::accept(doc));
    }
}

TEST(Quartz, PermutationGroupsInOrderOfFirstAppearance) {
    const auto a = P({0, 1, 2}), b = P({1, 0, 2}), c = P({2, 0, 1});
    ECC ecc{{{{}, a}, {{}, b}, {{}, a}, {{}, c}, {{}, b}}};
    EXPECT_EQ(permutation_groups(ecc), (std::vector<uint32_t>{0, 1, 0, 2, 1}));
    // Only the entries count: bits above the length do not split a group.
    ECC padded{{{{}, a}, {{}, Permut32(a.raw | 0x00e00000u)}}};
    EXPECT_EQ(permutation_groups(padded), (std::vector<uint32_t>{0, 0}));
    // Save files are not validated: a stored "permutation" that is no
    // bijection (entries 1, 1) still puts its member in a group of its own,
    // and the document is written for it.
    const Permut32 bad(0x02000009u);
    ECC hostile{{{{}, P({0, 1})}, {{Instr32(gates::H, 0)}, bad}, {{}, bad}}};
    EXPECT_EQ(permutation_groups(hostile), (std::vector<uint32_t>{0, 1, 2}));
    ECCs e{{hostile}, 2};
    for (bool swaps : {true, false}) EXPECT_TRUE(json::accept(quartz_text(e, swaps))) << swaps;
}

TEST(Quartz, MixedPermutationLengthsFailBeforeWriting) {
    auto dir = fs::temp_directory_path() / ("dravik_quartz_mixed_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ECCs e{{ECC{{{{}, P({0, 1})}, {{}, P({0, 1, 2})}}}}, 3};
    for (bool swaps : {true, false}) {
        EXPECT_EQ(test_support::internal_error_of([&] { dump_quartz(e, (dir / "out.json").string(), swaps); }),
                  "assertion failed: self.len() == other.len()");
        EXPECT_FALSE(fs::exists(dir / "out.json"));
    }
    fs::remove_all(dir);
}

TEST(Quartz, StopsAtTheFirstFailedWrite) {
    // One class of 1000 members with distinct permutations: about 100 MB in
    // the form with swaps. A stream that fails at once must not be offered
    // more than the first chunk or two.
    ECCs e;
    e.nqubits = 8;
    ECC big;
    const auto &perms = Permut32::all(8);
    for (std::size_t j = 0; j < 1000; ++j) big.members.emplace_back(std::vector<Instr32>{Instr32(gates::H, 0)}, perms[j]);
    e.eccs.push_back(std::move(big));
    FailingBuf buf(100);
    std::ostream out(&buf);
    QuartzDocument(e, true).write(out);
    EXPECT_FALSE(out);
    EXPECT_LE(buf.offered, std::size_t(1) << 18);
}

TEST(Quartz, FileHandling) {
    auto dir = fs::temp_directory_path() / ("dravik_quartz_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ECCs e{{single({}, P({0}))}, 1};
    auto path = dir / "out.json";
    { std::ofstream(path) << std::string(100, 'x'); }
    dump_quartz(e, path.string());
    EXPECT_EQ(slurp(path), "[[[0],[0]],{}]");  // truncated, no trailing newline

    auto missing = dir / "no" / "out.json";
    try {
        dump_quartz(e, missing.string());
        FAIL();
    } catch (const codec::FileError &err) {
        EXPECT_EQ(std::string(err.what()).rfind("Failed to create file: ", 0), 0u);
    }
    EXPECT_FALSE(fs::exists(missing));
    if (fs::exists("/dev/full")) {
        for (bool swaps : {true, false}) {
            try {
                dump_quartz(e, "/dev/full", swaps);
                FAIL();
            } catch (const codec::FormatError &err) {
                EXPECT_EQ(std::string(err.what()).rfind("Failed to write JSON: No space left on device", 0), 0u)
                    << err.what();
            }
        }
    }
    fs::remove_all(dir);
}

TEST(Quartz, SwapsOutsideTheGateSet) {
    const std::vector<Instr32> xx = {{gates::X, 0}, {gates::X, 0}};
    const std::vector<Instr32> cx01 = {{gates::CX, 0, 1}}, cx10 = {{gates::CX, 1, 0}};
    // Equal permutations: no swap gates are written.
    EXPECT_FALSE(quartz_swaps_outside_gate_set(ECCs{{ECC{{{xx, P({0, 1})}, {{}, P({0, 1})}}}}, 2}));
    // Differing permutations bring in swap...
    ECCs permuted{{ECC{{{cx01, P({0, 1})}, {cx10, P({1, 0})}}}}, 2};
    EXPECT_TRUE(quartz_swaps_outside_gate_set(permuted));
    // ...unless some class already uses swap; a single-member class counts
    // for the gate set but writes nothing.
    permuted.eccs.push_back(ECC{{{{{gates::SWAP, 0, 1}}, P({0, 1})}}});
    EXPECT_FALSE(quartz_swaps_outside_gate_set(permuted));
    EXPECT_FALSE(quartz_swaps_outside_gate_set(ECCs{{single(cx01, P({0, 1}))}, 2}));
}
