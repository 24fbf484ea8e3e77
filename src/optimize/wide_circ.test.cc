/*
 * Tests WideCirc's OpenQASM 2.0 reader and writer. They cover flat qubit numbering across
 * registers, angles recognised as table gates, gate counts and writing text that reads back to an
 * equal circuit. They also check error messages that name the line, and a fuzz loop over mutated
 * texts.
 */
#include "optimize/wide_circ.h"

#include <gtest/gtest.h>

#include <random>

#include "identity/qasm.h"

using namespace dravik;

namespace {

// Returns the QasmError message, or "no error" when the text parses; any other exception escapes
// and fails the test.
std::string read_error(std::string_view text) {
    try {
        WideCirc::from_qasm(text);
    } catch (const QasmError &e) {
        return e.what();
    }
    return "no error";
}

// Registers are numbered in declaration order: a[0] and a[1] are qubits 0 and 1, and anc[k] is
// qubit 2+k.
const char *TWO_REGISTERS =
    "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg a[2];\nqreg anc[300];\n"
    "h a[1];\ncx a[0],anc[299];\nrz(0.3) anc[7];\nrz(pi/4) a[0];\nu1(-pi/4) a[1];\ncu1(pi/2) anc[0],a[0];\n"
    "rx(pi/3) anc[1];\nswap a[0],a[1];\n";

}  // namespace

TEST(WideCirc, ReadsRegistersInOrderAndAnglesByMatrixWhenTheTableHasThem) {
    WideCirc c = WideCirc::from_qasm(TWO_REGISTERS);
    ASSERT_EQ(c.nqubits(), 302u);
    ASSERT_EQ(c.len(), 8u);
    EXPECT_EQ(c.ops[1].q[0], 0u);
    // anc[299] is 2 + 299 = 301.
    EXPECT_EQ(c.ops[1].q[1], 301u);
    EXPECT_FALSE(c.ops[2].is_table_gate());  // rz(0.3): kept as an angle
    EXPECT_DOUBLE_EQ(c.ops[2].angle, 0.3);
    EXPECT_EQ(c.ops[3].gate, gates::T.idx);    // rz(pi/4) is t
    EXPECT_EQ(c.ops[4].gate, gates::TDG.idx);  // u1(-pi/4) is tdg
    EXPECT_EQ(c.ops[5].gate, gates::CS.idx);
    // Two-qubit ops are cx, cu1 and swap; the T count is the t and tdg made from the angles.
    EXPECT_EQ(c.count_two_qubit(), 3u);
    EXPECT_EQ(c.count_t(), 2u);
    EXPECT_EQ(c.qubit_text(301), "anc[299]");
}

TEST(WideCirc, WritesWhatItReadsAndReadsItBack) {
    WideCirc c = WideCirc::from_qasm(TWO_REGISTERS);
    // The argument is written as a comment line ahead of the register declarations.
    std::string text = c.to_qasm("final order: a[1] a[0]");
    EXPECT_NE(text.find("// final order: a[1] a[0]\nqreg a[2];\nqreg anc[300];\nh a[1];\n"), std::string::npos);
    // Non-table angles are written with 17 significant digits so they read back exactly, while
    // table gates are written by name.
    EXPECT_NE(text.find("rz(0.29999999999999999) anc[7];\nt a[0];\ntdg a[1];\ncu1(pi/2) anc[0],a[0];\n"),
              std::string::npos);
    EXPECT_EQ(WideCirc::from_qasm(text), c);
    WideCirc d = c;
    // Equality compares angles, so changing one breaks it.
    d.ops[2].angle = 0.31;
    EXPECT_FALSE(d == c);
}

TEST(WideCirc, ErrorsNameTheLine) {
    const std::string head = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[3];\n";
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {head + "ccx q[0],q[1],q[2];\n", "line 4: unknown gate 'ccx'"},
        {head + "cx q[0],q[0];\n", "line 4: repeated qubit q[0]"},
        {head + "h q[3];\n", "line 4: q[3] is outside qreg q[3]"},
        {head + "qreg q[2];\n", "line 4: a second qreg named 'q'"},
        {head + "measure q[0] -> c[0];\n", "line 4: unsupported statement 'measure'"},
        {head + "rz(pi/) q[0];\n", "line 4: cannot read the angle 'pi/'"},
        {head + "h r[0];\n", "line 4: no qreg named 'r'"},
        {head + "cx q[0];\n", "line 4: 'cx' takes 2 qubits, got 1"},
        {head + "h q[0],q[1],q[2],q[0];\n", "line 4: too many qubits for 'h'"},
        {"OPENQASM 3.0;\n", "line 1: expected OpenQASM version 2.0, found '3.0'"},
        {head + "qreg big[2000000];\n", "line 4: qreg size 2000000 is above 1048576"},
    };
    for (const auto &c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// Random and mutated texts: reading either succeeds, and then the written
// form reads back to the same circuit, or fails with a QasmError.
TEST(WideCirc, FuzzReader) {
    std::mt19937_64 rng(0x3ca1e);
    const std::string seeds[] = {TWO_REGISTERS,
                                 "OPENQASM 2.0;\nqreg q[2];\nh q[0]; cx q[0],q[1]; // c\nry(-2*pi/3) q[1];\n"};
    // Characters come from QASM syntax so many mutants still parse; sizeof minus 1 skips the
    // terminating null.
    const char alphabet[] = "qreg[]();,/ .*-+0123456789pihcxrzu\n\"";
    std::size_t read = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        std::string t = seeds[rng() % 2];
        int edits = 1 + int(rng() % 3);
        for (int k = 0; k < edits; ++k) {
            // The position may equal the size, which only insertion uses.
            std::size_t at = rng() % (t.size() + 1);
            switch (rng() % 3) {
                case 0: if (at < t.size()) t[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                case 1: t.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
                case 2: if (at < t.size()) t.erase(at, 1 + rng() % 4); break;
            }
        }
        try {
            WideCirc c = WideCirc::from_qasm(t);
            ++read;
            ASSERT_EQ(WideCirc::from_qasm(c.to_qasm()), c) << t;
        } catch (const QasmError &) {
        }
    }
    // At least 500 of the 20000 mutants must parse, so the round trip is exercised.
    EXPECT_GT(read, 500u);
}
