/*
 * Reads a subset of OpenQASM 2.0 into a WideCirc and writes it back. WideReader drives a Scanner
 * statement by statement: qreg declarations give each register its first global qubit number, and
 * each operation resolves its name to a table gate or to an angle kind with its angle before its
 * qubit arguments are read. Output runs the other way, naming each qubit by register and index and
 * each gate by its table form, or by its angle kind with an angle printed so it reads back
 * unchanged.
 */
#include "optimize/wide_circ.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <optional>

#include "identity/qasm.h"
#include "identity/qasm_scanner.h"

namespace dravik {

namespace {

// Matrices of the phase gates, built only to look up the gate table for an exact match.
CMatrix phase_matrix(double theta) { return CMatrix::from_rows({{1, 0}, {0, std::polar(1.0, theta)}}); }
CMatrix controlled_phase_matrix(double theta) {
    return CMatrix::from_rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, std::polar(1.0, theta)}});
}

struct AngleName {
    const char *qasm;
    AngleKind kind;
    uint8_t nq;
};
// rz and u1 both read as Rz; cu1 is the only two-qubit angle gate.
constexpr AngleName ANGLE_NAMES[] = {{"rz", AngleKind::Rz, 1}, {"u1", AngleKind::Rz, 1}, {"rx", AngleKind::Rx, 1},
                                     {"ry", AngleKind::Ry, 1}, {"cu1", AngleKind::Cu1, 2}};

struct NamedGate {
    const char *qasm, *table;
};
// OpenQASM name to table name; only id differs.
constexpr NamedGate NAMED_GATES[] = {{"id", "i"}, {"h", "h"},     {"x", "x"},     {"y", "y"},   {"z", "z"},
                                     {"s", "s"},  {"sdg", "sdg"}, {"t", "t"},     {"tdg", "tdg"}, {"cx", "cx"},
                                     {"cy", "cy"}, {"cz", "cz"},  {"swap", "swap"}};

// Known words that get an "unsupported" error instead of "unknown gate".
constexpr const char *UNSUPPORTED[] = {"creg", "measure", "barrier", "reset", "if",
                                       "gate", "opaque",  "U",       "CX",    "OPENQASM"};

std::string angle_text(double a) {
    char buf[40];
    // 17 significant digits are enough for a double to read back as the same value.
    std::snprintf(buf, sizeof buf, "%.17g", a);
    return buf;
}

struct WideReader {
    Scanner in;
    WideCirc c;
    // total counts the qubits declared so far; offsets[r] is the first global number of register
    // r.
    uint32_t total = 0;
    std::vector<uint32_t> offsets;  // first qubit number of each register

    void qreg() {
        std::string name(in.expect_ident("a register name"));
        for (const auto &r : c.regs)
            if (r.name == name) in.error("a second qreg named '" + name + "'");
        in.expect('[');
        unsigned size = in.integer(WideCirc::MAX_QUBITS, "qreg size");
        in.expect(']');
        in.expect(';');
        // The sum is taken in 64 bits so that total plus size cannot wrap around below the limit.
        if (uint64_t(total) + size > WideCirc::MAX_QUBITS)
            in.error("more than " + std::to_string(WideCirc::MAX_QUBITS) + " qubits in all");
        // The offset is taken before the size is added: after qreg a[3]; qreg b[2]; offsets are 0
        // and 3 and total is 5.
        offsets.push_back(total);
        total += size;
        c.regs.push_back({std::move(name), size});
    }

    uint32_t qubit() {
        auto name = in.expect_ident("a qubit such as q[0]");
        std::size_t r = 0;
        while (r < c.regs.size() && c.regs[r].name != name) ++r;
        if (r == c.regs.size()) in.error("no qreg named '" + std::string(name) + "'");
        in.expect('[');
        unsigned q = in.integer(WideCirc::MAX_QUBITS, "qubit index");
        in.expect(']');
        if (q >= c.regs[r].size)
            in.error(c.regs[r].name + "[" + std::to_string(q) + "] is outside qreg " + c.regs[r].name + "[" +
                     std::to_string(c.regs[r].size) + "]");
        // Global number: with the registers above, b[1] is 3 + 1 = 4.
        return offsets[r] + q;
    }

    WideOp gate(std::string_view name, std::optional<std::string_view> angle) {
        WideOp op;
        for (const auto &a : ANGLE_NAMES) {
            if (name != a.qasm) continue;
            if (!angle) in.error("'" + std::string(name) + "' needs an angle, as in " + a.qasm + "(pi/4)");
            auto theta = qasm_angle(*angle);
            if (!theta) in.error("cannot read the angle '" + std::string(*angle) + "'");
            op.nq = a.nq;
            // Only phase angles can coincide with a table gate; rx and ry always stay angle
            // operations.
            if (a.kind == AngleKind::Rz || a.kind == AngleKind::Cu1) {
                auto g = Gate16::find(a.kind == AngleKind::Rz ? phase_matrix(*theta) : controlled_phase_matrix(*theta));
                // A table gate only when it is written back under an OpenQASM
                // name (not a user's gate that happens to share the matrix).
                if (g && qasm_gate_form(*g)) {
                    op.gate = g->idx;
                    return op;
                }
            }
            // No table gate fits, so the operation keeps its kind and parsed angle, and its gate
            // stays NO_GATE.
            op.kind = a.kind;
            op.angle = *theta;
            return op;
        }
        for (const auto &n : NAMED_GATES) {
            if (name != n.qasm) continue;
            if (angle) in.error("'" + std::string(name) + "' takes no angle");
            // The table name is dereferenced directly, so each entry of NAMED_GATES has to exist
            // in the table.
            Gate16 g = *Gate16::from_name(n.table);
            op.gate = g.idx;
            op.nq = uint8_t(g.nqargs());
            return op;
        }
        // Reached only for names that neither list holds.
        for (const char *u : UNSUPPORTED)
            if (name == u) in.error("unsupported statement '" + std::string(name) + "'");
        in.error("unknown gate '" + std::string(name) + "'");
    }

    void operation(std::string_view name) {
        std::optional<std::string_view> angle;
        if (in.take('(')) angle = in.parenthesised();
        // The name is resolved before any qubit is read, so an unknown gate is reported ahead of
        // its arguments.
        WideOp op = gate(name, angle);
        // Room for three qubits lets one surplus argument be read, so a two-qubit gate called on
        // three qubits gets the arity message below; a fourth argument gets "too many".
        uint32_t qs[3];
        unsigned n = 0;
        qs[n++] = qubit();
        while (in.take(',')) {
            if (n == 3) in.error("too many qubits for '" + std::string(name) + "'");
            qs[n++] = qubit();
        }
        in.expect(';');
        if (n != op.nq)
            in.error(std::string(1, '\'').append(name) + "' takes " + std::to_string(op.nq) + " qubit" +
                     (op.nq == 1 ? "" : "s") + ", got " + std::to_string(n));
        // Only two-qubit operations can repeat a qubit; q[1] stays 0 for one-qubit operations, and
        // operator== ignores it there.
        if (n == 2 && qs[0] == qs[1]) in.error("repeated qubit " + c.qubit_text(qs[0]));
        op.q[0] = qs[0];
        if (n == 2) op.q[1] = qs[1];
        c.ops.push_back(op);
    }

    WideCirc read() {
        in.header();
        while (!in.at_end()) {
            // Every statement starts with an identifier; anything other than include or qreg is
            // taken as a gate name.
            auto word = in.ident();
            if (word.empty()) in.error("expected a statement, found " + in.next_text());
            if (word == "include") {
                in.include();
            } else if (word == "qreg") {
                qreg();
            } else {
                operation(word);
            }
        }
        // Moves the circuit out of the reader, which serves a single read.
        return std::move(c);
    }
};

}  // namespace

// Sum of the register sizes; for a circuit from the reader it is at most MAX_QUBITS.
uint32_t WideCirc::nqubits() const {
    uint32_t n = 0;
    for (const auto &r : regs) n += r.size;
    return n;
}

std::string WideCirc::gate_text(const WideOp &op) const {
    if (op.is_table_gate()) {
        auto form = qasm_gate_form(Gate16(op.gate));
        // A table gate with no OpenQASM form cannot be written, so to_qasm fails on the whole
        // circuit.
        if (!form) throw QasmError("gate " + Gate16(op.gate).display() + " has no OpenQASM 2.0 form");
        return *form;
    }
    const char *name = "rz";
    // Angle operations default to rz, which also covers kind None.
    switch (op.kind) {
        case AngleKind::Rx: name = "rx"; break;
        case AngleKind::Ry: name = "ry"; break;
        case AngleKind::Cu1: name = "cu1"; break;
        default: break;
    }
    return std::string(name) + "(" + angle_text(op.angle) + ")";
}

// Subtracts register sizes until q falls inside one: with a[3], b[2], q = 4 passes a (leaving 1)
// and names b[1]; a number past all registers keeps its remainder under "?".
std::string WideCirc::qubit_text(uint32_t q) const {
    for (const auto &r : regs) {
        if (q < r.size) return r.name + "[" + std::to_string(q) + "]";
        q -= r.size;
    }
    return "?[" + std::to_string(q) + "]";
}

std::string WideCirc::to_qasm(const std::string &comment) const {
    std::string out = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";
    std::size_t b = 0;
    // Each newline-separated piece gets its own "// " prefix; a trailing newline adds no empty
    // line, and an empty comment adds none.
    while (b < comment.size()) {
        auto e = comment.find('\n', b);
        if (e == std::string::npos) e = comment.size();
        out += "// " + comment.substr(b, e - b) + "\n";
        b = e + 1;
    }
    // Register of each qubit by its first qubit number (registers may be
    // large and mostly unused: names are made for the qubits in use only).
    std::vector<uint32_t> first;
    uint32_t total = 0;
    for (const auto &r : regs) {
        out += "qreg " + r.name + "[" + std::to_string(r.size) + "];\n";
        // first[k] is register k's first global number; the list never decreases, and an empty
        // register shares its number with the next one.
        first.push_back(total);
        total += r.size;
    }
    auto name = [&](uint32_t q) {
        // upper_bound picks the last register starting at or before q: with a[2], e[0], b[3],
        // first is 0, 2, 2 and qubit 3 lands on b as b[1].
        std::size_t k = std::size_t(std::upper_bound(first.begin(), first.end(), q) - first.begin()) - 1;
        while (k > 0 && regs[k].size == 0) --k;  // empty registers share their first number
        // Throws for a qubit past the last register, when ops hold numbers the registers do not
        // cover.
        if (k >= regs.size() || q - first[k] >= regs[k].size) throw QasmError("qubit " + std::to_string(q) + " outside the registers");
        return regs[k].name + "[" + std::to_string(q - first[k]) + "]";
    };
    // Gate names repeat: look each up once.
    std::vector<std::string> table_names;
    for (const auto &op : ops) {
        if (op.is_table_gate()) {
            // Cache indexed by table gate, so each distinct gate's text is computed once; angle
            // operations are formatted every time since their angles vary.
            if (op.gate >= table_names.size()) table_names.resize(op.gate + 1);
            if (table_names[op.gate].empty()) table_names[op.gate] = gate_text(op);
            out += table_names[op.gate];
        } else {
            out += gate_text(op);
        }
        out += ' ';
        out += name(op.q[0]);
        if (op.nq == 2) {
            out += ',';
            out += name(op.q[1]);
        }
        out += ";\n";
    }
    return out;
}

// A fresh reader per call: empty circuit, no qubits declared, no offsets.
WideCirc WideCirc::from_qasm(std::string_view text) { return WideReader{Scanner(text), {}, 0, {}}.read(); }

std::size_t WideCirc::count_two_qubit() const {
    std::size_t n = 0;
    for (const auto &op : ops) n += op.nq == 2;
    return n;
}

std::size_t WideCirc::count_t() const {
    std::size_t n = 0;
    // Angle operations hold NO_GATE, so they never count here even when their angle equals T's.
    for (const auto &op : ops) n += op.gate == gates::T.idx || op.gate == gates::TDG.idx;
    return n;
}

}  // namespace dravik
