#pragma once
// WideCirc: a user's circuit of any width and length, as read from OpenQASM
// 2.0: named quantum registers (their qubits numbered one after the other, in
// declaration order) and a list of operations on one or two qubits.
//
// An operation is a gate of the gate table, or an angle gate whose angle has
// no gate in the table (rz(0.3)): those keep their kind and angle, so that
// any circuit of the readable subset is representable and written back as
// read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "circ/gate.h"
#include "circ/instr.h"

namespace dravik {

// Angle gates outside the table. The phase gates diag(1, e^(i*theta)) are
// `rz` (qelib1's rz and u1 differ from it by a global phase only) and `cu1`.
enum class AngleKind : uint8_t { None = 0, Rz = 1, Rx = 2, Ry = 3, Cu1 = 4 };

struct WideOp {
    static constexpr uint16_t NO_GATE = 0xFFFF;

    uint16_t gate = NO_GATE;  // table index, or NO_GATE for an angle gate
    AngleKind kind = AngleKind::None;
    uint8_t nq = 0;  // qubit arguments: 1 or 2
    uint32_t q[2] = {0, 0};
    double angle = 0;  // for angle gates only

    bool is_table_gate() const { return gate != NO_GATE; }
    friend bool operator==(const WideOp &a, const WideOp &b) {
        return a.gate == b.gate && a.kind == b.kind && a.nq == b.nq && a.q[0] == b.q[0] &&
               (a.nq < 2 || a.q[1] == b.q[1]) && (a.is_table_gate() || a.angle == b.angle);
    }
};

struct QuantumRegister {
    std::string name;
    uint32_t size = 0;
    friend bool operator==(const QuantumRegister &, const QuantumRegister &) = default;
};

struct WideCirc {
    // Readers refuse wider registers: a state of this system's circuits is
    // never that wide, and the limit keeps per-qubit tables in proportion.
    static constexpr uint32_t MAX_QUBITS = 1u << 20;

    std::vector<QuantumRegister> regs;
    std::vector<WideOp> ops;

    uint32_t nqubits() const;
    std::size_t len() const { return ops.size(); }

    // "cx", "rz(0.3)": the OpenQASM 2.0 name of an operation's gate.
    std::string gate_text(const WideOp &op) const;
    // "q[3]": register and index of a qubit number.
    std::string qubit_text(uint32_t q) const;
    // The whole circuit as OpenQASM 2.0: header, include, every qreg, one
    // operation per line. `comment` (if any) becomes "// " lines after the
    // include.
    std::string to_qasm(const std::string &comment = "") const;
    // Reads the subset: header, `include "qelib1.inc";`, any number of qreg
    // declarations, gates of one or two qubits (the named qelib1 gates of the
    // table and rz, u1, rx, ry, cu1 with an angle over pi). QasmError "line N:
    // ..." for anything else.
    static WideCirc from_qasm(std::string_view text);

    // Counts: all operations, those on two qubits, T and T-dagger.
    std::size_t count_two_qubit() const;
    std::size_t count_t() const;

    friend bool operator==(const WideCirc &, const WideCirc &) = default;
};

}  // namespace dravik
