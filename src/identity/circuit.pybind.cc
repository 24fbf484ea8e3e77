/*
 * Converts circuits to and from the Python-object form and registers the Circ class with Python.
 * Reading runs circ_from_python, then read_fields, then instr_from_python and permut_from_python
 * for each part. Every shape or range failure goes through form_error as a ValueError naming the
 * kind of object, but the qubit-versus-permutation invariant is left unchecked. bind_circ wraps
 * the Circ methods. Argument mistakes are routed through as_user_error, and QasmError becomes
 * ValueError. Hashing uses the fixed SipHash value, ordering uses cmp3 over the header's total
 * order, and pickling goes through the portable codec.
 */
#include "identity/circuit.pybind.h"

#include <array>
#include <optional>

#include "codec/portable.pybind.h"
#include "identity/diagram.h"
#include "identity/qasm.h"

#include "identity/idcircuit.h"

namespace dravik::bind {

// ------------------------------------------------------ Python-object form

namespace {

// Every message starts with "invalid <what> object: ", so a mapping without instrs gives "invalid
// circuit object: missing field `instrs`". Being noreturn lets callers such as permut_from_python
// end an else branch with it and leave the variable unassigned.
[[noreturn]] void form_error(const char *what, const std::string &message) {
    throw py::value_error("invalid " + std::string(what) + " object: " + message);
}

// The UTF-8 text of a str, or nothing for one that has none (a lone
// surrogate).
std::optional<std::string> utf8_text(py::handle str) {
    // A string that cannot be encoded makes this call return null and set a Python exception.
    // Clearing it leaves nullopt as the only signal, so callers can skip the key or report it in
    // their own words. The explicit length keeps embedded NUL characters.
    Py_ssize_t n = 0;
    const char *data = PyUnicode_AsUTF8AndSize(str.ptr(), &n);
    if (!data) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(data, std::size_t(n));
}

// The test is against the collections.abc.Mapping ABC, so registered and subclassed mappings
// count, not only dict. If isinstance itself fails (r < 0), the pending Python exception is
// rethrown.
bool is_mapping(py::handle obj) {
    py::object mapping = py::module_::import("collections.abc").attr("Mapping");
    int r = PyObject_IsInstance(obj.ptr(), mapping.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// str and bytes pass PySequence_Check but would be read element by element, so they are refused.
// An object that is both indexable and a Mapping is treated as a mapping, never as a sequence.
bool is_sequence(py::handle obj) {
    return PySequence_Check(obj.ptr()) && !PyUnicode_Check(obj.ptr()) && !PyBytes_Check(obj.ptr()) &&
           !is_mapping(obj);
}

// The count must match exactly. For example, a 3-tuple given as an instruction fails with
// "expected a (gate name, (qubit, qubit)) pair, got a sequence of 3 items".
std::vector<py::object> sequence_items(py::handle obj, std::size_t n, const char *what, const char *shape) {
    if (!is_sequence(obj)) form_error(what, std::string("expected ") + shape + ", got '" + type_name(obj) + "'");
    auto items = to_items(obj, nullptr);
    if (items.size() != n)
        form_error(what, std::string("expected ") + shape + ", got a sequence of " + std::to_string(items.size()) +
                             " items");
    return items;
}

// The named fields of a mapping, read from its items so that a key given
// twice is noticed; other keys are ignored.
template <std::size_t N>
std::array<py::object, N> read_fields(py::handle obj, const std::array<const char *, N> &names, const char *what) {
    // Fields are collected from items() rather than looked up by key, so a mapping whose items
    // yield the same name twice is reported. Each item must itself be a 2-sequence. Keys that are
    // not str, or have no UTF-8 text, can never equal a name and are skipped.
    std::array<py::object, N> out;
    py::object items = obj.attr("items")();
    for (py::handle item : py::iter(items)) {
        auto kv = sequence_items(item, 2, what, "a (key, value) item");
        if (!PyUnicode_Check(kv[0].ptr())) continue;
        auto text = utf8_text(kv[0]);
        if (!text) continue;  // not one of the names
        const std::string &key = *text;
        for (std::size_t i = 0; i < N; ++i) {
            if (key != names[i]) continue;
            // A second value for a name already filled is an error, even if both values are equal.
            if (out[i]) form_error(what, std::string("duplicate field `") + names[i] + "`");
            out[i] = kv[1];
        }
    }
    // A slot still empty after the whole scan means its name never appeared.
    for (std::size_t i = 0; i < N; ++i)
        if (!out[i]) form_error(what, std::string("missing field `") + names[i] + "`");
    return out;
}

uint64_t read_uint(py::handle obj, uint64_t max, const char *what, const char *field) {
    // bool is a subclass of int, so without this check True would be accepted as 1.
    if (!PyLong_Check(obj.ptr()) || PyBool_Check(obj.ptr()))
        form_error(what, std::string(field) + " must be an int, got '" + type_name(obj) + "'");
    int overflow = 0;
    // Values beyond long long set the overflow flag instead of raising. Huge and negative ints
    // therefore both land in the same out-of-range message. A -1 result with an error pending is a
    // real failure and is rethrown.
    long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Example: a qubit of 256 against a max of 255 gives "qubit 256 is out of range 0..255".
    if (overflow || v < 0 || uint64_t(v) > max)
        form_error(what, std::string(field) + " " + py::str(obj).cast<std::string>() + " is out of range 0.." +
                             std::to_string(max));
    return uint64_t(v);
}

// Accepts either {"raw": n} or a one-item sequence (n,). Both paths read the same raw value.
Permut32 permut_from_python(py::handle obj) {
    const char *what = "permutation";
    py::object raw;
    if (is_mapping(obj)) {
        raw = read_fields<1>(obj, {"raw"}, what)[0];
    } else if (is_sequence(obj)) {
        raw = sequence_items(obj, 1, what, "a mapping with the key \"raw\"")[0];
    } else {
        form_error(what, "expected a mapping with the key \"raw\", got '" + type_name(obj) + "'");
    }
    // Any 32-bit value is read first. Permut32::is_valid then decides whether it is a permutation.
    Permut32 p(uint32_t(read_uint(raw, UINT32_MAX, what, "raw")));
    if (!p.is_valid()) form_error(what, "raw value " + std::to_string(p.raw) + " is not a permutation of at most 8 qubits");
    return p;
}

// An instruction is read as (name, (q0, q1)). The name's type is checked before the qubit pair's
// shape, and its text only after that shape, which fixes which error a doubly wrong item reports.
Instr32 instr_from_python(py::handle obj) {
    const char *what = "instruction";
    const char *shape = "a (gate name, (qubit, qubit)) pair";
    auto item = sequence_items(obj, 2, what, shape);
    if (!PyUnicode_Check(item[0].ptr()))
        form_error(what, "the gate name must be a str, got '" + type_name(item[0]) + "'");
    auto qs = sequence_items(item[1], 2, what, "two qubit bytes");
    auto name = utf8_text(item[0]);
    if (!name) form_error(what, "the gate name is not valid text (it holds a lone surrogate)");
    Instr32 r;
    r.gate = Gate16::deserialize(*name);
    // Each qubit may be any byte from 0 to 255. Both bytes are stored as given, whatever the
    // gate's arity.
    for (int k = 0; k < 2; ++k) r.qargs.q[k] = uint8_t(read_uint(qs[k], 255, what, "qubit"));
    return r;
}

}  // namespace

// Both qubit bytes are written for every instruction, so reading the result back gives the same
// qubit bytes. The permutation is written as its raw code under "raw".
py::dict circ_to_python(const Circ &c) {
    py::list instrs;
    for (const auto &i : c.instrs)
        instrs.append(py::make_tuple(i.gate.display(), py::make_tuple(int(i.qargs.q[0]), int(i.qargs.q[1]))));
    py::dict perm;
    perm["raw"] = py::int_(c.perm.raw);
    py::dict d;
    d["instrs"] = instrs;
    d["perm"] = perm;
    return d;
}

Circ circ_from_python(py::handle obj) {
    const char *what = "circuit";
    if (!is_mapping(obj)) form_error(what, "expected a mapping, got '" + type_name(obj) + "'");
    // Keys other than "instrs" and "perm" are ignored by read_fields.
    auto fields = read_fields<2>(obj, {"instrs", "perm"}, what);
    if (!is_sequence(fields[0])) form_error(what, "field `instrs` must be a sequence, got '" + type_name(fields[0]) + "'");
    std::vector<Instr32> instrs;
    for (auto &h : to_items(fields[0], nullptr)) instrs.push_back(instr_from_python(h));
    // Uses the unvalidated constructor, so a permutation shorter than the largest qubit is
    // accepted here.
    return Circ(std::move(instrs), permut_from_python(fields[1]));
}

bool diagram_is_svg(py::handle format) {
    std::string f = to_str(format, "format");
    // The value is checked before any drawing. "SVG" or "txt", for example, is rejected with
    // ValueError.
    if (f != "text" && f != "svg") throw py::value_error("format must be 'text' or 'svg', got '" + f + "'");
    return f == "svg";
}

// ------------------------------------------------------------- Circ class

namespace {

// Collapses strong_ordering to -1, 0 or 1 for full_ordering.
int cmp3(const Circ &a, const Circ &b) {
    auto r = a <=> b;
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

namespace {
const char *const CIRC_DIAGRAM_DOC =
    "Draws the circuit: one wire per qubit, instructions in columns left to right\n"
    "(independent ones share a column), the trailing permutation at the wire ends\n"
    "(q0 ... -> q1: qubit 0 ends up as qubit 1). A control is @, swap is x on both\n"
    "wires, another two-qubit gate shows its name with the argument position.\n"
    "`format` is \"text\" (a string of lines) or \"svg\" (an SVG document)."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> h, cx = Gate.from_name(\"h\"), Gate.from_name(\"cx\")\n"
             "    >>> print(Circ([h(0), cx(0, 1)], [1, 0]).diagram())\n"
             "    q0: ─h──@── → q1\n"
             "            │\n"
             "    q1: ────x── → q0\n"
             "    >>> Circ([h(0)]).diagram(\"svg\").startswith(\"<svg\")\n"
             "    True";
}  // namespace

void bind_circ(py::module_ &m) {
    Class<Circ> c(m, "Circ", "Circuit with an explicit trailing qubit permutation.", "(instrs, perm=None)");
    c.init("(self, instrs: typing.Sequence[Instr], perm: typing.Optional[" DRAVIK_PERM_ARG "] = None)",
           "Creates a circuit from instructions and an optional permutation.",
           [](py::object instrs, py::object perm) {
               // Each element must convert to an Instr. Failures name the argument "instrs".
               auto is = to_vec<Instr32>(instrs, "instrs", [](py::handle h) { return to_cls<Instr32>(h, "instrs", "Instr"); });
               // Every failure here is a mistake in the arguments.
               if (perm.is_none())
                   return as_user_error(UserError::Kind::Value, [&] { return Circ::new_no_perm(std::move(is)); });
               // The conversion runs outside as_user_error, so its own errors keep their type.
               // Only new_'s check (largest qubit below the permutation length) is reported as a
               // Value user error.
               Permut32 p = to_permut(perm, "perm");
               return as_user_error(UserError::Kind::Value, [&] { return Circ::new_(std::move(is), p); });
           },
           py::arg("instrs"), py::arg("perm") = py::none());
    c.property("instrs", "builtins.list[Instr]", "Instructions in execution order.",
               [](const Circ &x) { return x.instrs; });
    c.property("perm", DRAVIK_PERM_RESULT, "Trailing qubit permutation.",
               [](const Circ &x) { return permut_to_py(x.perm); });
    c.method("nqubits", "(self) -> builtins.int", "Number of qubits tracked by the permutation.",
             [](const Circ &x) { return x.nqubits(); });
    c.method("len", "(self) -> builtins.int", "Number of instructions.", [](const Circ &x) { return x.len(); });
    c.method("is_empty", "(self) -> builtins.bool", "Returns whether the circuit is empty.",
             [](const Circ &x) { return x.is_empty(); });
    c.method("permut", "(self, perm: " DRAVIK_PERM_ARG ") -> Circ", "Applies a qubit permutation to this circuit."
             "\n"
             "\n"
             "Qubit q becomes perm[q] throughout, the trailing permutation included.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> h, cx = Gate.from_name(\"h\"), Gate.from_name(\"cx\")\n"
             "    >>> Circ([h(0), cx(0, 1)]).permut([1, 0]).instrs\n"
             "    [h(1), cx(1, 0)]",
             [](const Circ &x, py::object perm) { return x.permut(to_permut(perm, "perm")); }, py::arg("perm"));
    c.method("rotate", "(self, n: builtins.int) -> Circ", "Circularly rotates instruction order by `n`."
             "\n"
             "\n"
             "The first `n` instructions move to the end (for negative `n`, the last -n to the\n"
             "front), relabelled through the trailing permutation so that an identity stays an\n"
             "identity.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> h, x, cx = (Gate.from_name(n) for n in (\"h\", \"x\", \"cx\"))\n"
             "    >>> Circ([h(0), x(1), cx(0, 1)], [1, 0]).rotate(1).instrs\n"
             "    [x(1), cx(0, 1), h(1)]",
             [](const Circ &x, py::object n) {
                 // The conversion runs outside the wrapper. A rotation beyond the length, such as
                 // rotate(4) on three instructions, fails inside rotate and is reported as an
                 // Index user error.
                 auto k = to_i64(n, "n");
                 return as_user_error(UserError::Kind::Index, [&] { return x.rotate(k); });
             }, py::arg("n"));
    c.method("inverse", "(self) -> Circ", "Returns inverse circuit."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> t, cx = Gate.from_name(\"t\"), Gate.from_name(\"cx\")\n"
             "    >>> Circ([t(0), cx(0, 1)]).inverse().instrs\n"
             "    [cx(0, 1), tdg(0)]", [](const Circ &x) { return x.inverse(); });
    c.method("remove_swaps", "(self) -> Circ", "Removes explicit swap gates into the stored trailing permutation."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> swap, x = Gate.from_name(\"swap\"), Gate.from_name(\"x\")\n"
             "    >>> c = Circ([swap(0, 1), x(0)]).remove_swaps()\n"
             "    >>> c.instrs, c.perm\n"
             "    ([x(1)], (1, 0))",
             [](const Circ &x) { return x.remove_swaps(); });
    c.method("representative", "(self) -> Circ", "Returns canonical circuit representative."
             "\n"
             "\n"
             "Circuits that differ by a relabelling of their qubits have the same\n"
             "representative.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> h, cx = Gate.from_name(\"h\"), Gate.from_name(\"cx\")\n"
             "    >>> Circ([h(2), cx(2, 0)]).representative() == Circ([h(1), cx(1, 2)]).representative()\n"
             "    True",
             [](const Circ &x) { return x.representative(); });
    c.method("representative_with_perm", "(self) -> builtins.tuple[Circ, " DRAVIK_PERM_RESULT "]",
             "Returns `(representative, applied_perm)` used in canonicalization."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> h, cx = Gate.from_name(\"h\"), Gate.from_name(\"cx\")\n"
             "    >>> rep, p = Circ([h(1), cx(1, 0)]).representative_with_perm()\n"
             "    >>> rep.instrs, p\n"
             "    ([h(0), cx(0, 1)], (1, 0))", [](const Circ &x) {
                 // The circuit is moved into its Python object. The applied permutation is
                 // returned in the same Python form as the perm property.
                 auto [rep, p] = x.representative_with_perm();
                 return py::make_tuple(py::cast(std::move(rep)), permut_to_py(p));
             });
    c.method("rotate_representative", "(self) -> IdentityCirc",
             "Returns canonical identity representative across rotations/permutations."
             "\n"
             "\n"
             "The circuit must be an identity (up to global phase and its trailing\n"
             "permutation); every rotation and relabelling of it gives the same result.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> h, x, z = (Gate.from_name(n) for n in (\"h\", \"x\", \"z\"))\n"
             "    >>> a = Circ([h(0), x(0), h(0), z(0)]).rotate_representative()\n"
             "    >>> a == Circ([z(1), h(1), x(1), h(1)]).rotate_representative()\n"
             "    True\n"
             "    >>> Circ([x(0)]).rotate_representative()\n"
             "    Traceback (most recent call last):\n"
             "    ...\n"
             "    dravik.UserValueError: IdentityCirc: circuit is not identity ...",
             // A circuit that is not an identity is the caller's mistake.
             [](const Circ &x) {
                 // Failures raised inside, such as a circuit that is not an identity, are reported
                 // as a Value user error.
                 return as_user_error(UserError::Kind::Value, [&] { return x.rotate_representative(); });
             });
    c.method("instrs_with_swaps", "(self) -> builtins.list[Instr]",
             "Returns instructions plus swaps needed for stored permutation."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> Circ([Gate.from_name(\"h\")(0)], [1, 0]).instrs_with_swaps()\n"
             "    [h(0), swap(0, 1)]",
             [](const Circ &x) { return x.instrs_with_swaps(); });
    c.method("diagram", DIAGRAM_SIG, CIRC_DIAGRAM_DOC,
             [](const Circ &x, py::object format) {
                 DiagramCircuit d{x.instrs, x.perm};
                 // The format is checked only after the drawing input is built. The ternary then
                 // picks the renderer.
                 return diagram_is_svg(format) ? diagram_svg(d) : diagram_text(d);
             },
             py::arg("format") = "text");
    c.method("unitary", "(self) -> numpy.typing.NDArray[numpy.complex128]",
             "The circuit's unitary on nqubits() qubits, trailing permutation included, as a\n"
             "(2^n, 2^n) complex array. Qubit k is bit k of the row and column index (qubit 0\n"
             "is the least significant bit); a gate's first qubit is the most significant bit\n"
             "of its own matrix index."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> u = Circ([Gate.from_name(\"cx\")(0, 1)]).unitary()\n"
             "    >>> u.shape, u[0b11, 0b01]            # qubit 0 (the low bit) controls\n"
             "    ((4, 4), (1+0j))",
             [](const Circ &x) { return matrix_to_numpy(x.unitary()); });
    c.method("to_qasm", "(self) -> builtins.str",
             "The circuit as OpenQASM 2.0: one qreg, built-in gates by their qelib1.inc names,\n"
             "phase gates as rz(angle), the trailing permutation as swap gates."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate\n"
             "    >>> print(Circ([Gate.from_name(\"h\")(0)], [1, 0]).to_qasm())\n"
             "    OPENQASM 2.0;\n"
             "    include \"qelib1.inc\";\n"
             "    qreg q[2];\n"
             "    h q[0];\n"
             "    swap q[0],q[1];\n"
             "    <BLANKLINE>",
             [](const Circ &x) {
                 try {
                     // A QasmError from writing becomes a plain ValueError, so Python callers see
                     // a standard exception.
                     return to_qasm(x);
                 } catch (const QasmError &e) {
                     throw py::value_error(e.what());
                 }
             });
    c.static_method("from_qasm", "(text: builtins.str) -> Circ",
                    "Reads the OpenQASM 2.0 subset that to_qasm writes; ValueError naming the line\n"
                    "for anything else. Gates must already be in the gate table."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ\n"
             "    >>> Circ.from_qasm('OPENQASM 2.0; include \"qelib1.inc\"; qreg q[2]; cx q[1],q[0];').instrs\n"
             "    [cx(1, 0)]",
                    [](py::object text) {
                        // The argument is converted before the try, so a non-str text gets
                        // to_str's own error rather than a ValueError from parsing.
                        auto t = to_str(text, "text");
                        try {
                            return circ_from_qasm(t);
                        } catch (const QasmError &e) {
                            throw py::value_error(e.what());
                        }
                    },
                    py::arg("text"));
    c.slot("__add__", "(self, other: Circ) -> Circ", [](const Circ &x, py::object other) -> py::object {
        // Returning NotImplemented for other types lets Python try the right operand's __radd__
        // before raising TypeError.
        if (!py::isinstance<Circ>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        // Composition runs x then other. As the tests show, the shorter permutation grows by fixed
        // points to match the longer one.
        return py::cast(x + other.cast<const Circ &>());
    });
    c.slot("__len__", "(self) -> builtins.int", [](const Circ &x) { return x.len(); });
    c.slot("__getitem__", "(self, index: builtins.int) -> Instr",
           [](const Circ &x, py::object i) {
               auto k = to_i64(i, "index");
               // at() takes the index modulo the length. On three instructions, -1 is the last and
               // 3 wraps to the first. On an empty circuit the division by zero fails and is
               // reported as an Index user error.
               return as_user_error(UserError::Kind::Index, [&] { return x.at(k); });
           });
    instruction_sequence(c, [](const Circ &x) -> const std::vector<Instr32> & { return x.instrs; });
    c.slot("__str__", "(self) -> builtins.str", [](const Circ &x) { return x.text(); });
    c.slot("__repr__", "(self) -> builtins.str", [](const Circ &x) { return x.debug(); });
    // Uses the fixed-key hash_value rather than the per-process AbslHashValue, so equal circuits
    // hash alike from run to run.
    c.slot("__hash__", "(self) -> builtins.int", [](const Circ &x) { return py_hash(x.hash_value()); });
    // All six comparisons come from cmp3, so Python ordering follows the header's order: length,
    // then instructions, then permutation code.
    full_ordering(c, cmp3);
    // Pickling stores the portable encoding under the name "Circ" and rebuilds it with
    // circ_from_portable.
    portable_pickle(c, "Circ", codec::portable_circ, codec::circ_from_portable);
}

}  // namespace dravik::bind
