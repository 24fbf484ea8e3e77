#pragma once
// Circuit diagrams, as text and as SVG.
//
// One wire per qubit, instructions placed left to right in columns (an
// instruction goes into the first column after every column already used on
// the wires it spans, so independent instructions share a column), and the
// trailing permutation shown at the end of the wires when it moves a qubit:
//
//   q0: ─H──@──── → q1
//           │
//   q1: ────X──T─ → q0
//
// Controlled built-in gates draw a control dot (@) and their target (X, Y, Z,
// S, Sdg), swap draws x on both wires, and any other two-qubit gate its name
// on both wires with the argument position (u:0, u:1).
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"

namespace dravik {

struct DiagramCircuit {
    std::span<const Instr32> instrs;
    Permut32 perm;
};

// One circuit. The text ends with a newline; the SVG is a complete document.
std::string diagram_text(const DiagramCircuit &c);
std::string diagram_svg(const DiagramCircuit &c);

// Circuits that are equal (the members of a class), stacked one under the
// other and joined by "=".
std::string diagram_text(std::span<const DiagramCircuit> circuits);
std::string diagram_svg(std::span<const DiagramCircuit> circuits);

}  // namespace dravik
