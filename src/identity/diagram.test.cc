#include "identity/diagram.h"

#include <gtest/gtest.h>

#include "circ/gate.h"

using namespace dravik;

namespace {
Permut32 P(std::initializer_list<int> v) { return Permut32::from_iter(std::vector<int>(v)); }
}  // namespace

TEST(Diagram, TextWiresColumnsAndPermutation) {
    const std::vector<Instr32> c = {{gates::H, 0}, {gates::CX, 0, 1}, {gates::T, 1}, {gates::H, 2}};
    // h(2) shares the first column with h(0); the cx line crosses nothing.
    EXPECT_EQ(diagram_text(DiagramCircuit{c, P({1, 0, 2})}),
              "q0: \u2500h\u2500\u2500@\u2500\u2500\u2500\u2500\u2500 \u2192 q1\n"
              "        \u2502\n"
              "q1: \u2500\u2500\u2500\u2500x\u2500\u2500t\u2500\u2500 \u2192 q0\n"
              "\n"
              "q2: \u2500h\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500 \u2192 q2\n");
    // The identity permutation is not shown.
    EXPECT_EQ(diagram_text(DiagramCircuit{std::span(c).first(1), P({0})}), "q0: \u2500h\u2500\u2500\n");
}

TEST(Diagram, TextSpansAndMarks) {
    // A gate on wires 0 and 2 crosses wire 1, which then waits for the next
    // column; swap, cz and an unnamed two-qubit gate get their own marks.
    const std::vector<Instr32> c = {{gates::CZ, 2, 0}, {gates::H, 1}, {gates::SWAP, 0, 1}, {gates::CS, 1, 0}};
    const std::string t = diagram_text(DiagramCircuit{c, P({0, 1, 2})});
    EXPECT_EQ(t,
              "q0: \u2500@\u2500\u2500\u2500\u2500\u2500\u00d7\u2500\u2500s\u2500\u2500\n"
              "     \u2502     \u2502  \u2502\n"
              "q1: \u2500\u253c\u2500\u2500h\u2500\u2500\u00d7\u2500\u2500@\u2500\u2500\n"
              "     \u2502\n"
              "q2: \u2500@\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n");
    EXPECT_EQ(diagram_text(DiagramCircuit{{}, Permut32::identity(0)}), "(no qubits)\n");
}

TEST(Diagram, StackedAndSvg) {
    const std::vector<Instr32> a = {{gates::X, 0}, {gates::X, 0}}, b = {};
    const DiagramCircuit both[] = {{a, P({0})}, {b, P({0})}};
    EXPECT_EQ(diagram_text(both), "q0: \u2500x\u2500\u2500x\u2500\u2500\n=\nq0: \u2500\n");
    const std::string svg = diagram_svg(DiagramCircuit{a, P({0})});
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // Labels are escaped.
    const std::vector<Instr32> odd = {{Gate16::create("a<b&c", {}, CMatrix::from_rows({{0, 1}, {-1, 0}})), 0}};
    const std::string s = diagram_svg(DiagramCircuit{odd, P({0})});
    EXPECT_NE(s.find("a&lt;b&amp;c"), std::string::npos);
    EXPECT_EQ(s.find("a<b"), std::string::npos);
}
