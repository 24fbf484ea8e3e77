/*
 * Checks the exact text written for built-in gates, phase gates and a trailing permutation, and
 * that reading it back gives the same instructions. Also covers free layout and comments, angles
 * resolved by matrix, and a user gate named rz. The last test checks that each rejected input
 * gives its exact "line N:" message.
 */
#include "identity/qasm.h"

#include <gtest/gtest.h>

#include <complex>

#include "utils/test_support.h"

using namespace dravik;
using namespace dravik::test_support;

namespace {

Permut32 P(std::initializer_list<int> v) { return Permut32::from_iter(std::vector<int>(v)); }

// Returns the error text, or "no error", so each failing case compares as a plain string.
std::string read_error(std::string_view text) {
    try {
        circ_from_qasm(text);
    } catch (const QasmError &e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(Qasm, WritesQelibNamesPhaseGatesAndSwaps) {
    // Gate16(15) and Gate16(22) are table entries written as "rz(pi/8)" and "rz(-pi/16)". The
    // permutation {1,0,2} comes out as swap q[0],q[1].
    Circ c({h(0), cx(0, 1), Instr32(gates::CS, 2, 0), Instr32(Gate16(15), 1), Instr32(Gate16(22), 2)}, P({1, 0, 2}));
    EXPECT_EQ(to_qasm(c),
              "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[3];\n"
              "h q[0];\ncx q[0],q[1];\ncu1(pi/2) q[2],q[0];\nrz(pi/8) q[1];\nrz(-pi/16) q[2];\nswap q[0],q[1];\n");
    // The read circuit holds the swaps as instructions under the identity permutation, not the
    // original permutation.
    EXPECT_EQ(circ_from_qasm(to_qasm(c)), Circ(c.instrs_with_swaps(), Permut32::identity(3)));
}

TEST(Qasm, ReadsLayoutCommentsAndAnglesByMatrix) {
    const char *text =
        "// a comment\nOPENQASM 2.0; include \"qelib1.inc\";\n"
        "qreg r[2];   h r[1]; // trailing\n"
        "rz( pi / 4 ) r[0];\nrz(-2*pi/4) r[1]; cu1(pi)\n r[0] ,\n r[1]\n;\nid r[0];";
    // The register r works in place of q. rz(pi/4) becomes t, -2*pi/4 = -pi/2 becomes sdg, cu1(pi)
    // across three lines becomes cz, and id becomes I.
    EXPECT_EQ(circ_from_qasm(text), Circ({h(1), t(0), Instr32(gates::SDG, 1), Instr32(gates::CZ, 0, 1),
                                          Instr32(gates::I, 0)},
                                         Permut32::identity(2)));
    EXPECT_EQ(circ_from_qasm("OPENQASM 2.0;"), Circ());
}

TEST(Qasm, UserPhaseGateNamedRz) {
    using C = std::complex<double>;
    // Its single parameter "pi/7" and its matrix agree, so it writes as rz(pi/7) and reads back as
    // the same gate.
    Gate16 u = Gate16::create("rz", {"pi/7"}, CMatrix::from_rows({{1, 0}, {0, std::polar(1.0, M_PI / 7)}}));
    Gate16 v = Gate16::create("v", {}, CMatrix::from_rows({{C(0.5, 0.5), C(0.5, -0.5)}, {C(0.5, -0.5), C(0.5, 0.5)}}));
    Circ c({Instr32(u, 0)}, P({0}));
    EXPECT_EQ(to_qasm(c), "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[1];\nrz(pi/7) q[0];\n");
    EXPECT_EQ(circ_from_qasm(to_qasm(c)), c);
    EXPECT_THROW(to_qasm(Circ({Instr32(v, 0)}, P({0}))), QasmError);
    // NO_QUBIT leaves h with fewer arguments than it needs.
    EXPECT_THROW(to_qasm(Circ({Instr32(gates::H, NO_QUBIT)}, P({}))), QasmError);
}

TEST(Qasm, ErrorsNameTheLine) {
    const std::string head = "OPENQASM 2.0;\nqreg q[2];\n";
    // Covers the header, version, register, arity, angle and end-of-text errors. The last case
    // checks that a multi-byte UTF-8 character is quoted whole, and the streamed text names any
    // failing input.
    for (auto [text, want] : std::vector<std::pair<std::string, std::string>>{
             {"", "line 1: expected the header 'OPENQASM 2.0;'"},
             {"OPENQASM 3.0;", "line 1: expected OpenQASM version 2.0, found '3.0'"},
             {head + "h q[2];", "line 3: q[2] is outside qreg q[2]"},
             {head + "h r[0];", "line 3: no qreg named 'r'"},
             {head + "\nmeasure q[0] -> c[0];", "line 4: unsupported statement 'measure'"},
             {head + "cx q[0];", "line 3: 'cx' takes 2 qubits, got 1"},
             {head + "cx q[1],q[1];", "line 3: repeated qubit q[1]"},
             {head + "h(pi) q[0];", "line 3: 'h' takes no angle"},
             {head + "rz q[0];", "line 3: 'rz' needs an angle, as in rz(pi/4)"},
             {head + "rz(pi/4 x) q[0];", "line 3: cannot read the angle 'pi/4 x'"},
             {head + "rz(1/0) q[0];", "line 3: cannot read the angle '1/0'"},
             {head + "rz(0.987654) q[0];", "line 3: rz(0.987654) matches no gate of the gate table (define it first)"},
             {head + "qreg r[1];", "line 3: a second qreg: only one quantum register is supported"},
             {"OPENQASM 2.0;\nqreg q[9];", "line 2: qreg size 9 is above 8"},
             {head + "h q[0]", "line 3: expected ';', found the end of the text"},
             {head + "h q[0];\n}", "line 4: expected a statement, found '}'"},
             {head + "h q[0];\n\xC3\xA9", "line 4: expected a statement, found '\xC3\xA9'"},
         })
        EXPECT_EQ(read_error(text), want) << text;
}
