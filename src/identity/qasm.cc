/*
 * Converts circuits to and from a subset of OpenQASM 2.0. Writing walks instrs_with_swaps and
 * turns each gate into text through qasm_form, then appends its qubit list. Reading runs a Reader
 * over a Scanner: first the header, then each statement by its first word, sent to include, qreg
 * or operation. The operation step looks up the gate and checks its qubits against the single
 * register. Reader errors come from Scanner::error and carry the current line, and the writer
 * throws QasmError directly.
 */
#include "identity/qasm.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <optional>
#include <variant>

#include "circ/param.h"
#include "identity/qasm_scanner.h"

namespace dravik {

namespace {

using C = std::complex<double>;

// Builds diag(1, e^(i*theta)); theta = pi/4 gives the matrix that the reading test resolves to t.
CMatrix phase_matrix(double theta) { return CMatrix::from_rows({{1, 0}, {0, std::polar(1.0, theta)}}); }
CMatrix controlled_phase_matrix(double theta) {
    // Only the |11> amplitude gets the phase; theta = pi gives diag(1,1,1,-1), which the reading
    // test resolves to cz.
    return CMatrix::from_rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, std::polar(1.0, theta)}});
}

// OpenQASM 2.0 gates with an angle: the phase gate as rz, the controlled one as cu1.
struct AngleGate {
    const char *name;
    CMatrix (*matrix)(double);
};
// Used both when reading an angle gate and when writing a user gate, so an entry added here works
// in both directions.
constexpr AngleGate ANGLE_GATES[] = {{"rz", phase_matrix}, {"cu1", controlled_phase_matrix}};

// The built-in gates in table order, as qelib1.inc writes them.
constexpr const char *BUILTIN_QASM[gates::BUILTIN_COUNT] = {
    "id", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cu1(pi/2)", "cu1(-pi/2)", "swap",
    "rz(pi/8)", "rz(-pi/8)", "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)", "rz(-pi/16)"};

// The gates read by name, with the name of their table entry.
struct NamedGate {
    const char *qasm, *table;
};
// Reader::gate dereferences Gate16::from_name(table) without a check, so every table name here
// must exist in the gate table.
constexpr NamedGate NAMED_GATES[] = {{"id", "i"},   {"h", "h"},     {"x", "x"},   {"y", "y"},   {"z", "z"},
                                     {"s", "s"},    {"sdg", "sdg"}, {"t", "t"},   {"tdg", "tdg"}, {"cx", "cx"},
                                     {"cy", "cy"},  {"cz", "cz"},   {"swap", "swap"}};

// Tried only after the angle and named gates fail, so these words give "unsupported statement"
// instead of "unknown gate", as with measure in the tests.
constexpr const char *UNSUPPORTED[] = {"creg",  "measure", "barrier", "reset", "if",
                                       "gate",  "opaque",  "U",       "CX",    "OPENQASM"};

// Parses first to make sure the whole text is one expression, then evaluates it. "pi/4 x" fails
// the end check, and "1/0" is refused by the ok or finite test.
std::optional<double> angle_value(std::string_view text) {
    auto parsed = parse_param(text);
    auto *top = std::get_if<ParseNode>(&parsed);
    // The parameter language stops at the longest expression; all of the
    // text must be one.
    if (!top || top->children.empty() || top->end != text.size()) return std::nullopt;
    NumResult r = evaluate_with_pi(text);
    if (!r.ok() || !std::isfinite(r.value())) return std::nullopt;
    return r.value();
}

// Built-in gates map by table index. Any other gate qualifies only when it has exactly one
// parameter, has an angle-gate name, and rebuilds to itself. For example, a user rz with "pi/7"
// gives phase_matrix(0.4488...), find returns that same gate, and the result is "rz(pi/7)". A gate
// named v gets nothing.
std::optional<std::string> qasm_form(Gate16 g) {
    if (g.idx < gates::BUILTIN_COUNT) return BUILTIN_QASM[g.idx];
    // A user-defined phase gate written under an OpenQASM name, such as
    // rz with parameter pi/7, goes by that name when its matrix agrees.
    auto params = g.params();
    if (params.size() != 1) return std::nullopt;
    auto name = g.name();
    for (const auto &a : ANGLE_GATES) {
        if (name != a.name) continue;
        auto theta = angle_value(params[0]);
        // Requiring find to return g itself means reading the written text back resolves to the
        // same gate.
        if (theta && Gate16::find(a.matrix(*theta)) == g) return name + "(" + params[0] + ")";
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ reader

struct Reader {
    Scanner in;
    // The register name from the qreg statement; every qubit reference must use it.
    std::string reg;
    std::optional<unsigned> size;  // set by the qreg
    std::vector<Instr32> instrs;

    // The size is capped at 8 by integer, so "qreg q[9]" fails. A size of 0 is accepted, but then
    // every qubit index is out of range.
    void qreg() {
        if (size) in.error("a second qreg: only one quantum register is supported");
        reg = in.expect_ident("a register name");
        in.expect('[');
        size = in.integer(8, "qreg size");
        in.expect(']');
        in.expect(';');
    }

    // Reading the index with a maximum of 255 keeps it within uint8_t before the size check. For
    // example, q[2] under qreg q[2] fails as outside the register. A reference before any qreg
    // fails on the name test.
    uint8_t qubit() {
        auto name = in.expect_ident("a qubit such as q[0]");
        if (!size || name != reg) in.error("no qreg named '" + std::string(name) + "'");
        in.expect('[');
        unsigned q = in.integer(255, "qubit index");
        in.expect(']');
        if (q >= *size)
            in.error(reg + "[" + std::to_string(q) + "] is outside qreg " + reg + "[" + std::to_string(*size) + "]");
        return uint8_t(q);
    }

    // Tries angle gates, then named gates, then unsupported words. error never returns, so the
    // final call ends every unmatched name. Angles resolve only to gates already in the table, so
    // rz(0.987654) is refused.
    Gate16 gate(std::string_view name, std::optional<std::string_view> angle) {
        for (const auto &a : ANGLE_GATES) {
            if (name != a.name) continue;
            if (!angle) in.error("'" + std::string(name) + "' needs an angle, as in " + a.name + "(pi/4)");
            auto theta = angle_value(*angle);
            if (!theta) in.error("cannot read the angle '" + std::string(*angle) + "'");
            auto g = Gate16::find(a.matrix(*theta));
            if (!g)
                in.error(std::string(name) + "(" + std::string(*angle) +
                         ") matches no gate of the gate table (define it first)");
            return *g;
        }
        for (const auto &n : NAMED_GATES) {
            if (name != n.qasm) continue;
            if (angle) in.error("'" + std::string(name) + "' takes no angle");
            return *Gate16::from_name(n.table);
        }
        for (const char *u : UNSUPPORTED)
            if (name == u) in.error("unsupported statement '" + std::string(name) + "'");
        in.error("unknown gate '" + std::string(name) + "'");
    }

    // The arity and repetition checks run after ';' is taken, so their messages carry the line of
    // the ';'.
    void operation(std::string_view name) {
        std::optional<std::string_view> angle;
        if (in.take('(')) angle = in.parenthesised();
        Gate16 g = gate(name, angle);
        std::vector<uint8_t> qs{qubit()};
        while (in.take(',')) qs.push_back(qubit());
        in.expect(';');
        if (qs.size() != g.nqargs())
            in.error(std::string(1, '\'').append(name) + "' takes " + std::to_string(g.nqargs()) + " qubit" +
                     (g.nqargs() == 1 ? "" : "s") + ", got " + std::to_string(qs.size()));
        // Only a pair is checked, as in cx q[1],q[1].
        if (qs.size() == 2 && qs[0] == qs[1]) in.error("repeated qubit " + reg + "[" + std::to_string(qs[0]) + "]");
        instrs.push_back(Instr32(g, QArgs16::from_values(qs)));
    }

    // Any gate before the qreg fails in qubit. With no qreg at all, the size is 0, so "OPENQASM
    // 2.0;" alone yields an empty circuit.
    Circ read() {
        in.header();
        while (!in.at_end()) {
            auto word = in.ident();
            // ident returns empty when the next character cannot start a name, such as '}' or a
            // non-ASCII byte.
            if (word.empty()) in.error("expected a statement, found " + in.next_text());
            if (word == "include") {
                in.include();
            } else if (word == "qreg") {
                qreg();
            } else {
                operation(word);
            }
        }
        return Circ::new_(std::move(instrs), Permut32::identity(size.value_or(0)));
    }
};

}  // namespace

// The register is always named q and sized by nqubits. The trailing permutation appears as swap
// statements, so reading the text back yields those swaps with the identity permutation.
std::string to_qasm(const Circ &c) {
    std::string out = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[" + std::to_string(c.nqubits()) + "];\n";
    for (const auto &i : c.instrs_with_swaps()) {
        auto form = qasm_form(i.gate);
        if (!form) throw QasmError("gate " + i.gate.display() + " has no OpenQASM 2.0 form");
        // For example, an instruction whose qubit is NO_QUBIT has fewer arguments than its gate
        // needs.
        if (i.nargs() != i.gate.nqargs()) throw QasmError("instruction " + i.text() + " lacks qubit arguments");
        out += *form;
        // The first argument gets " q[" and later ones ",q[", giving "cx q[0],q[1]".
        for (unsigned k = 0; k < i.nargs(); ++k) out += (k ? ",q[" : " q[") + std::to_string(i.qargs.q[k]) + "]";
        out += ";\n";
    }
    return out;
}

// Each call builds a fresh Reader with no register, no size and no instructions.
Circ circ_from_qasm(std::string_view text) { return Reader{Scanner(text), {}, {}, {}}.read(); }

std::optional<double> qasm_angle(std::string_view text) { return angle_value(text); }

std::optional<std::string> qasm_gate_form(Gate16 g) { return qasm_form(g); }

}  // namespace dravik
