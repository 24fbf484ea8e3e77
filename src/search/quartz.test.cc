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

// ------------------------------------------------------------------ reading

namespace {

// The message of the FormatError that reading `text` raises ("" when none).
std::string read_error(const std::string &text) {
    try {
        (void)eccs_from_quartz_text(text);
    } catch (const codec::FormatError &e) {
        return e.what();
    }
    return "";
}

// `e` without swap gates at the end of a member: those read back as the
// member's permutation.
ECCs without_trailing_swaps(ECCs e) {
    for (ECC &ecc : e.eccs)
        for (auto &m : ecc.members)
            while (!m.first.empty() && m.first.back().gate == gates::SWAP) m.first.pop_back();
    return e;
}

std::string sample(const char *name) { return slurp(fs::path(DRAVIK_TESTDATA) / "quartz" / name); }

}  // namespace

TEST(QuartzRead, BothFormsReadBackAsTheClassesWritten) {
    std::mt19937 rng(5);
    ECCs e = without_trailing_swaps(random_eccs(rng));
    e.eccs.resize(150);  // one class of 120 members with distinct permutations: 120 variants of one class
    // With swaps: every class of two or more members, relative to its first
    // member; its other variants are the same class again.
    ECCs back = eccs_from_quartz_text(quartz_text(e, true));
    std::vector<ECC> expected;
    for (const ECC &ecc : e.eccs) {  // of equal classes the first
        ECC relative = ecc.simplify_permute();
        if (ecc.members.size() >= 2 && std::find(expected.begin(), expected.end(), relative) == expected.end())
            expected.push_back(std::move(relative));
    }
    EXPECT_EQ(back.nqubits, 6u);
    EXPECT_EQ(back.eccs, expected);
    // Swap-free: every group of two or more members sharing a permutation,
    // as they stand.
    back = eccs_from_quartz_text(quartz_text(e, false));
    expected.clear();
    for (const ECC &ecc : e.eccs) {
        auto group = permutation_groups(ecc);
        for (uint32_t g = 0; ecc.members.size() >= 2 && g <= *std::max_element(group.begin(), group.end()); ++g) {
            ECC out;
            for (std::size_t j = 0; j < group.size(); ++j)
                if (group[j] == g) out.members.emplace_back(ecc.members[j].first, Permut32::identity(back.nqubits));
            if (out.members.size() >= 2 && std::find(expected.begin(), expected.end(), out) == expected.end())
                expected.push_back(std::move(out));
        }
    }
    EXPECT_EQ(back.eccs, expected);
}

TEST(QuartzRead, QuartzsOwnFiles) {
    ECCs c = eccs_from_quartz_text(sample("clifford_t_q3_n5.json"));
    EXPECT_EQ(c.nqubits, 3u);
    EXPECT_EQ(c.len(), 1293u);
    EXPECT_EQ(c.circuit_count(), 2809u);
    EXPECT_EQ(c.gates(), (std::vector<Gate16>{gates::H, gates::X, gates::T, gates::TDG, gates::CX}));
    EXPECT_TRUE(c.check().empty());  // every class is one operator up to phase
    // The first class, "0_2": t x = x tdg on one qubit, widened to three.
    EXPECT_EQ(c.eccs[0].text(), "ECC {\n\tt(0) x(0),\n\tx(0) tdg(0),\n}");
    EXPECT_EQ(c.eccs[0].members[0].second, Permut32::identity(3));
    // The Nam sets use rz with symbolic parameters: refused at the first.
    EXPECT_EQ(read_error(sample("nam_q2_n2.json")),
              R"(Quartz class "1_2", circuit 0, gate 0 "rz": takes parameter "P0"; )"
              "dravik reads gates without parameters only");
}

TEST(QuartzRead, KeysOrderTheClassesByValue) {
    auto doc = [](const char *a, const char *b) {
        return std::string(R"([[[0],[0]],{")") + a + R"(":[[[1,1],[["h",["Q0"],["Q0"]]]]],")" + b +
               R"(":[[[2,1],[["cx",["Q0","Q1"],["Q0","Q1"]]]]]}])";
    };
    for (auto [a, b] : {std::pair{"10_0", "f_0"}, {"1_10", "1_2"}, {"0A_0", "-1_0"}, {"000_0", "-00_0"}}) {
        ECCs e = eccs_from_quartz_text(doc(a, b));
        ASSERT_EQ(e.len(), 2u) << a << " " << b;
        EXPECT_EQ(e.eccs[0].members[0].first[0].gate, gates::CX) << a << " " << b;  // b's class first
        EXPECT_EQ(e.nqubits, 2u);
    }
}

TEST(QuartzRead, RefusesWhatItCannotRepresentNamingTheFirstPlace) {
    const std::string head = R"([[[0],[0]],{"0_2":[[[2,1],[["h",["Q0"],["Q0"]]]],)";
    auto with = [&](const std::string &circuit) { return head + circuit + "]}]"; };
    const std::pair<std::string, std::string> cases[] = {
        {"", "Not a Quartz ECC set: not JSON (parse error at line 1, column 1: syntax error while parsing value - "
             "unexpected end of input; expected '[', '{', or a literal)"},
        {R"({"a": 1})", "Not a Quartz ECC set: the document is an object, not an array"},
        {R"([[[0],[0]]])", "Not a Quartz ECC set: the document has fewer than two elements"},
        {R"([[[0],[0]],{},3])", "Not a Quartz ECC set: the document has more than two elements"},
        {R"([[[0]],{}])", "Not a Quartz ECC set: the parameter header has fewer than two elements"},
        {R"([[0,[0]],{}])", "Not a Quartz ECC set: the parameter table is a number, not an array"},
        {R"([[[0],[0]],{"x":[]}])", R"(Quartz class "x": its key is not <hex>_<number>, which Quartz's loader needs)"},
        {R"([[[0],[0]],{"0_0":[]}])", R"(Quartz class "0_0": the class holds no circuits)"},
        {with(R"([[2,1],[["rz",["Q1"],["Q1","P0"]]]])"),
         R"(Quartz class "0_2", circuit 1, gate 0 "rz": takes parameter "P0"; dravik reads gates without parameters only)"},
        {with(R"([[2,1],[["sx",["Q1"],["Q1"]]]])"),
         R"(Quartz class "0_2", circuit 1, gate 0 "sx": no gate of dravik's gate table has this name)"},
        {with(R"([[2,1],[["cx",["Q1"],["Q1"]]]])"),
         R"(Quartz class "0_2", circuit 1, gate 0 "cx": the gate acts on 2 qubits, the record names 1)"},
        {with(R"([[2,1],[["cx",["Q1","Q1"],["Q1","Q1"]]]])"),
         R"(Quartz class "0_2", circuit 1, gate 0 "cx": the gate names qubit Q1 twice)"},
        {with(R"([[2,1],[["h",["Q2"],["Q2"]]]])"),
         R"(Quartz class "0_2", circuit 1, gate 0 "h": qubit Q2 is outside the circuit's width 2)"},
        {with(R"([[2,1],[["h",[],["q0"]]]])"),
         R"(Quartz class "0_2", circuit 1, gate 0 "h": input "q0" is neither a qubit Q<k> nor a parameter P<k>)"},
        {with(R"([[9,0],[]])"),
         R"(Quartz class "0_2", circuit 1: its width is 9; dravik's circuits have at most 8 qubits)"},
        {with(R"([[-1,0],[]])"),
         R"(Quartz class "0_2", circuit 1: its width is not a count; dravik's circuits have at most 8 qubits)"},
        {with(R"([[2],[]])"), R"(Quartz class "0_2", circuit 1: the circuit's header has fewer than two elements)"},
        {with(R"([[2,0],[],[]])"), R"(Quartz class "0_2", circuit 1: the circuit record has more than two elements)"},
        {with(R"([[2,1],[["h",["Q0"]]]])"),
         R"(Quartz class "0_2", circuit 1, gate 0 "h": the gate record has fewer than three elements)"},
        {with(R"([[2,1],[[7,["Q0"],["Q0"]]]])"),
         R"(Quartz class "0_2", circuit 1, gate 0: the gate name is a number, not a string)"},
        {head + R"([[2,0],[]])", "Quartz class \"0_2\", circuit 1: the JSON ends or breaks off here (parse error at line "
                                 "1, column 60: syntax error while parsing array - unexpected end of input; expected ']')"},
    };
    for (const auto &[text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
    // What Quartz's loader skips or ignores reads fine: hashes and a
    // fingerprint after the counts, any output list, a wrong gate count,
    // parameter wires in the header that no circuit uses.
    ECCs e = eccs_from_quartz_text(
        R"( [ [[2,"",""],[2,"1/4","3/4"]] , {"0_2":[[[1,7,["5310"],[0.1,-0.2]],[["x",[],["Q0"]],["x",[],["Q0"]]]],)"
        R"([[1,0],[]]]} ] )");
    ASSERT_EQ(e.len(), 1u);
    EXPECT_EQ(e.eccs[0].text(), "ECC {\n\tx(0) x(0),\n\t,\n}");
}

TEST(QuartzRead, TrailingSwapsFoldIntoThePermutation) {
    using namespace test_support;
    const auto &perms = Permut32::all(5);
    for (std::size_t i = 0; i < perms.size(); i += 7) {
        // A class of h(0) and h(0) followed by the swaps that spell out a
        // permutation: the second member reads back with that permutation.
        ECCs e{{ECC{{{{h(0)}, Permut32::identity(5)}, {{h(0)}, perms[i]}, {{x(4)}, Permut32::identity(5)}}}}, 5};
        ECCs back = eccs_from_quartz_text(quartz_text(e, true));
        ASSERT_EQ(back.len(), 1u);  // the variants are one class
        EXPECT_EQ(back.eccs[0], e.eccs[0]) << perms[i].text();
    }
    // A swap inside a circuit stays a gate.
    ECCs e = eccs_from_quartz_text(R"([[[0],[0]],{"0_2":[[[2,2],[["swap",["Q0","Q1"],["Q0","Q1"]],)"
                                   R"(["h",["Q0"],["Q0"]]]],[[2,2],[["h",["Q1"],["Q1"]],["swap",["Q0","Q1"],["Q0","Q1"]]]]]}])");
    EXPECT_EQ(e.eccs[0].members[0], (EccMember{{swp(0, 1), h(0)}, Permut32::identity(2)}));
    EXPECT_EQ(e.eccs[0].members[1], (EccMember{{h(1)}, P({1, 0})}));
}

// Seeded fuzzing of the reader: documents written by the export and Quartz's
// own, mutated by tokens and bytes. Every outcome is a value or one of the
// two documented messages; whatever reads is a fixed point of writing and
// reading again, in both forms.
TEST(QuartzRead, Fuzz) {
    std::mt19937 rng(0x9a27);
    std::mt19937 gen(3);
    ECCs small = without_trailing_swaps(random_eccs(gen));
    small.eccs.erase(small.eccs.begin() + 3);  // the class of 120 members: 14,400 circuits with swaps
    small.eccs.resize(10);
    const std::vector<std::string> seeds = {quartz_text(small, true), quartz_text(small, false),
                                            sample("nam_q2_n2.json"), sample("clifford_t_q3_n5.json").substr(0, 3000)};
    const char *tokens[] = {"\"Q0\"", "\"Q7\"", "\"Q9\"", "\"P0\"", "\"swap\"", "\"rz\"", "\"cx\"", "\"t\"", "[]", "{}",
                            "0", "1", "8", "-1", "2.5", "null", "true", "\"0_1\"", "\"\\u00e9\"", "[[1,0],[]]", "[\"h\",[],[\"Q0\"]]"};
    std::size_t read = 0;
    for (int iter = 0; iter < 2000; ++iter) {
        std::string doc = seeds[rng() % seeds.size()];
        if (iter % 2 == 0) doc = doc.substr(0, doc.size() > 6000 ? 6000 : doc.size());
        for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) {
            std::size_t at = rng() % (doc.size() + 1), len = rng() % 8;
            if (rng() % 5) {
                // A whole token (a string or a number) replaced, so that the
                // document mostly stays JSON.
                std::size_t b = doc.find_first_of("\"0123456789", at);
                if (b == std::string::npos) continue;
                std::size_t e = doc[b] == '"' ? doc.find('"', b + 1) + 1 : doc.find_first_not_of("0123456789", b);
                if (e == std::string::npos || e == 0) continue;
                doc.replace(b, e - b, tokens[rng() % std::size(tokens)]);
                continue;
            }
            switch (rng() % 3) {
                case 0: doc.erase(at, len); break;
                case 1: if (!doc.empty()) doc.insert(at, doc.substr(rng() % doc.size(), len)); break;
                case 2: if (at < doc.size()) doc[at] = char(rng()); break;
            }
        }
        ECCs e;
        try {
            e = eccs_from_quartz_text(doc);
        } catch (const codec::FormatError &err) {
            std::string m = err.what();
            ASSERT_TRUE(m.rfind("Not a Quartz ECC set: ", 0) == 0 || m.rfind("Quartz class ", 0) == 0) << m;
            continue;
        }
        ++read;
        ASSERT_GE(e.nqubits, 1u);
        ASSERT_LE(e.nqubits, 8u);
        for (const ECC &ecc : e.eccs) {
            ASSERT_FALSE(ecc.members.empty());
            for (const auto &[instrs, perm] : ecc.members) {
                ASSERT_TRUE(perm.is_valid());
                ASSERT_EQ(perm.len(), e.nqubits);
                for (const Instr32 &i : instrs)
                    for (unsigned q = 0; q < i.nargs(); ++q) ASSERT_LT(i.qargs.q[q], e.nqubits);
            }
        }
        for (bool swaps : {true, false}) {
            ECCs once = eccs_from_quartz_text(quartz_text(e, swaps));
            ASSERT_EQ(eccs_from_quartz_text(quartz_text(once, swaps)), once) << swaps << " " << doc;
        }
    }
    EXPECT_GT(read, 60u);  // the mutations do reach documents that read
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
