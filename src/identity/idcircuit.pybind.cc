/*
 * Exposes IdentityCirc to Python as a class around one Circ, and adds to_identity_circuits to the
 * ECCs class. Only the constructor runs the randomized identity check, through
 * IdentityCirc::verified; from_python and unpickling wrap the stored circuit as it is. Methods
 * taking a gate index check it against len() here before calling the C++ struct. Failures from
 * verification, check and at are reported as user errors of the value or index kind through
 * as_user_error, and equality, ordering and hashing all defer to the wrapped circuit.
 */
#include "identity/idcircuit.h"

#include "codec/portable.pybind.h"
#include "identity/circuit.pybind.h"
#include "identity/diagram.h"
#include "identity/ecc_identities.h"

namespace dravik::bind {

namespace {

// Folds the three-way result of the circuit comparison into -1, 0 or 1 for full_ordering; an
// identity ordered before another gives -1, an equal one 0.
int cmp3(const IdentityCirc &a, const IdentityCirc &b) {
    auto r = a <=> b;
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Copies each index into a new Python list of ints, keeping their order; an empty vector gives an
// empty list.
py::list index_list(const std::vector<std::size_t> &v) {
    py::list out;
    for (auto x : v) out.append(py::int_(x));
    return out;
}

}  // namespace

void bind_identity_circ(py::module_ &m) {
    Class<IdentityCirc> c(m, "IdentityCirc", "Canonical identity circuit (a circuit proven equivalent to identity).",
                          "(circuit)");
    c.init("(self, circuit: Circ)", "Creates an identity circuit and checks it is semantically valid.",
           [](py::object circuit) {
               // The argument must already be a Circ; "circuit" is the name used in the conversion
               // error.
               const Circ &c = to_cls<Circ>(circuit, "circuit", "Circ");
               // verified runs check(), which fails instead of returning false, so a circuit that
               // is not the identity becomes a value-kind user error rather than an internal one.
               return as_user_error(UserError::Kind::Value, [&] { return IdentityCirc::verified(c); });
           },
           py::arg("circuit"));
    // The lambda returns the Circ by value, so Python receives a separate circuit and changing it
    // leaves this identity untouched.
    c.property("inner", "Circ", "Underlying circuit representation.", [](const IdentityCirc &x) { return x.circ; });
    c.static_method("from_python", "(obj: typing.Any) -> IdentityCirc", "Parses a Python-serialized identity object."
             "\n"
             "\n"
             "The form `pythonize` writes (gates by display name); the identity is not\n"
             "checked again.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate, IdentityCirc\n"
             "    >>> x = Gate.from_name(\"x\")\n"
             "    >>> ident = IdentityCirc(Circ([x(0), x(0)]))\n"
             "    >>> ident.pythonize()\n"
             "    {'instrs': [('x', (0, 255)), ('x', (0, 255))], 'perm': {'raw': 16777216}}\n"
             "    >>> IdentityCirc.from_python(ident.pythonize()) == ident\n"
             "    True",
                    [](py::object obj) { return IdentityCirc(circ_from_python(obj)); }, py::arg("obj"));
    c.method("pythonize", "(self) -> typing.Any", "Converts this identity to a Python-serializable form.",
             [](const IdentityCirc &x) { return circ_to_python(x.circ); });
    c.method("nqubits", "(self) -> builtins.int", "Returns number of qubits.",
             [](const IdentityCirc &x) { return x.nqubits(); });
    c.method("qargs_forward", "(self, gate_id: builtins.int) -> builtins.list[builtins.int]",
             "For each argument of gate `gate_id`, returns next gate index using that qubit."
             "\n"
             "\n"
             "The circuit is read as a cycle: past the last gate a wire continues, through\n"
             "the trailing permutation, at the first gate.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate, IdentityCirc\n"
             "    >>> h, cx = Gate.from_name(\"h\"), Gate.from_name(\"cx\")\n"
             "    >>> ident = IdentityCirc(Circ([cx(0, 1), h(1), h(1), cx(0, 1)]))\n"
             "    >>> ident.qargs_forward(0)          # after cx(0, 1): cx(0, 1) again on qubit 0, h(1) on qubit 1\n"
             "    [3, 1]",
             [](const IdentityCirc &x, py::object g) {
                 // The range check is done here, so an id at or past len() is reported as a user
                 // index error before qargs_forward is reached; the cycle only wraps for the last
                 // gate's successors, not for out-of-range ids.
                 auto k = to_usize(g, "gate_id");
                 if (k >= x.len()) fail_user_index(k, x.len());
                 return index_list(x.qargs_forward(k));
             },
             py::arg("gate_id"));
    c.method("qargs_backward", "(self, gate_id: builtins.int) -> builtins.list[builtins.int]",
             "For each argument of gate `gate_id`, returns previous gate index using that qubit."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate, IdentityCirc\n"
             "    >>> h, cx = Gate.from_name(\"h\"), Gate.from_name(\"cx\")\n"
             "    >>> IdentityCirc(Circ([cx(0, 1), h(1), h(1), cx(0, 1)])).qargs_backward(3)\n"
             "    [0, 2]",
             [](const IdentityCirc &x, py::object g) {
                 // Same conversion and range check as qargs_forward, so both directions reject
                 // exactly the same ids.
                 auto k = to_usize(g, "gate_id");
                 if (k >= x.len()) fail_user_index(k, x.len());
                 return index_list(x.qargs_backward(k));
             },
             py::arg("gate_id"));
    c.method("diagram", DIAGRAM_SIG,
             "Draws the identity circuit as Circ.diagram does; `format` is \"text\" or \"svg\"."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate, IdentityCirc\n"
             "    >>> x = Gate.from_name(\"x\")\n"
             "    >>> print(IdentityCirc(Circ([x(0), x(0)])).diagram())\n"
             "    q0: ─x──x──",
             [](const IdentityCirc &x, py::object format) {
                 // The drawing input is built from the instruction list together with the trailing
                 // permutation.
                 DiagramCircuit d{x.circ.instrs, x.circ.perm};
                 // diagram_is_svg chooses the renderer; the default "text" gives diagram_text.
                 return diagram_is_svg(format) ? diagram_svg(d) : diagram_text(d);
             },
             py::arg("format") = "text");
    c.method("check", "(self) -> builtins.bool", "Randomized semantic check that this circuit is identity.",
             [](const IdentityCirc &x) { return as_user_error(UserError::Kind::Value, [&] { return x.check(); }); });
    c.method("hash_value", "(self) -> builtins.int", "Stable hash of the canonical identity representation.",
             [](const IdentityCirc &x) { return py::int_(x.hash_value()); });
    c.slot("__len__", "(self) -> builtins.int", [](const IdentityCirc &x) { return x.len(); });
    c.slot("__getitem__", "(self, index: builtins.int) -> Instr",
           [](const IdentityCirc &x, py::object i) {
               // Converted as a signed index, unlike gate_id, and handed to at unchanged; whatever
               // at rejects is reported as an index-kind user error.
               auto k = to_i64(i, "index");
               return as_user_error(UserError::Kind::Index, [&] { return x.at(k); });
           });
    // The accessor hands instruction_sequence a reference to the identity's own instruction
    // vector, not a copy.
    instruction_sequence(c, [](const IdentityCirc &x) -> const std::vector<Instr32> & { return x.circ.instrs; });
    c.slot("__str__", "(self) -> builtins.str", [](const IdentityCirc &x) { return x.text(); });
    c.slot("__repr__", "(self) -> builtins.str", [](const IdentityCirc &x) { return x.debug(); });
    // The Python hash is derived from hash_value through py_hash, the same value the hash_value
    // method returns before reduction.
    c.slot("__hash__", "(self) -> builtins.int", [](const IdentityCirc &x) { return py_hash(x.hash_value()); });
    // All comparison operators go through cmp3, i.e. through the ordering of the wrapped circuits.
    full_ordering(c, cmp3);
    // Restored as it was, without the randomized check (as from_python does).
    portable_pickle(
        c, "IdentityCirc", [](const IdentityCirc &x) { return codec::portable_circ(x.circ); },
        [](std::span<const Gate16> g, std::span<const uint8_t> b) {
            // The pickled portable form is decoded back into a Circ and wrapped directly.
            return IdentityCirc(codec::circ_from_portable(g, b));
        });
}

// Called at the end of the ECCs binding.
void bind_eccs_identity(Class<ECCs> &c) {
    c.method("to_identity_circuits", "(self) -> builtins.list[builtins.tuple[IdentityCirc, Circ, Circ]]",
             "Converts classes into canonical identities plus witness circuit pairs."
             "\n"
             "\n"
             "Each further member of a class gives (identity, inverse of the representative,\n"
             "member): the identity is the canonical form of the two circuits joined.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> x = Gate.from_name(\"x\")\n"
             "    >>> eccs = RawECCs.generate(Evaluator(1, seed=1), [x], 2, verbose=False)[0].simplify()\n"
             "    >>> [(str(i), a.instrs, b.instrs) for i, a, b in eccs.to_identity_circuits()]\n"
             "    [('Identity { x(0) x(0) (0) }', [], [x(0), x(0)])]", [](const ECCs &x) {
                 // Each (identity, inverse of representative, member) triple becomes a Python
                 // tuple, in the order to_identity_circuits returns them.
                 py::list out;
                 // The loop binds into the temporary vector returned by to_identity_circuits,
                 // which lives for the whole loop, so its elements can be moved into the Python
                 // objects.
                 for (auto &[id, initial, member] : to_identity_circuits(x))
                     out.append(py::make_tuple(py::cast(std::move(id)), py::cast(std::move(initial)),
                                               py::cast(std::move(member))));
                 return out;
             });
}

}  // namespace dravik::bind
