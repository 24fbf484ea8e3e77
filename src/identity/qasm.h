#pragma once
// Circuits in and out as OpenQASM 2.0, for exchange with other tools.
//
// The subset is what to_qasm writes: the header, `include "qelib1.inc";`,
// one `qreg`, then one gate per statement. Built-in gates go by their
// qelib1.inc names (i as id; cs and csdg as cu1(pi/2) and cu1(-pi/2)) and
// the phase gates diag(1, e^(i*theta)) (t1/2, tdg1/2, the rz gates and user
// gates named rz) as rz(theta): qelib1's rz differs from them only by a
// global phase, which this system does not distinguish. The trailing
// permutation becomes swap gates.
//
// Reading takes the same subset: comments, any layout of whitespace, an
// angle as an expression over pi (the gate-parameter language), and maps
// rz(theta) and cu1(theta) to the gate of the table with that matrix; it
// never adds gates to the table. Anything else fails with a QasmError that
// names the line.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "identity/circuit.h"

namespace dravik {

class QasmError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
};

// QasmError for a gate without an OpenQASM 2.0 form or an instruction
// without all its qubits.
std::string to_qasm(const Circ &c);

// A circuit on as many qubits as the qreg declares (at most 8), with the
// identity permutation; QasmError "line N: ..." for anything outside the subset.
Circ circ_from_qasm(std::string_view text);

// The value of an angle written as an expression over pi ("pi/4", "-0.3"),
// or nothing when the whole text is not one finite expression.
std::optional<double> qasm_angle(std::string_view text);
// How a gate of the table is written in OpenQASM 2.0 ("h", "cu1(pi/2)",
// "rz(pi/7)"), or nothing when it has no form there.
std::optional<std::string> qasm_gate_form(Gate16 g);

}  // namespace dravik
