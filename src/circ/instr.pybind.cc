/*
 * Binds Instr32 to Python as Instr: a gate with at most two qubit indices of one byte each. The
 * constructor checks the qubit count against the gate's arity and rejects repeated qubits and
 * gates wider than two qubits. The other methods convert their Python arguments and forward to
 * Instr32. Equality and hashing go by value, and pickling stores the gate together with both raw
 * qubit bytes.
 */
#include "binding.pybind.h"
#include "circ/instr.h"

namespace dravik::bind {

void bind_instr(py::module_ &m) {
    Class<Instr32> c(m, "Instr", "A compact, index-only quantum instruction used internally by the search/prover.",
                     "(gate, qargs)");
    c.init("(self, gate: Gate, qargs: typing.Sequence[builtins.int])",
           "Creates a compact instruction; the number of qubits must match the gate's arity.",
           [](py::object gate, py::object qargs) {
               Gate16 g = to_cls<Gate16>(gate, "gate", "Gate");
               auto qs = to_vec<uint8_t>(qargs, "qargs", [](py::handle h) { return to_u8(h, "qargs"); });
               // Arity is checked first. A three-qubit gate given three qubits passes here and is
               // refused by the width check two lines below.
               if (qs.size() != g.nqargs()) fail_value("Number of qubit arguments does not match gate arity");
               // Only a two-qubit instruction can repeat a qubit, so only that case is tested.
               if (qs.size() == 2 && qs[0] == qs[1]) fail_value("Qubit arguments must be unique");
               if (qs.size() > 2)
                   fail_value("A compact instruction takes at most two qubits; " + g.display() + " takes " +
                              std::to_string(qs.size()));
               return Instr32(g, QArgs16::from_values(qs));
           },
           py::arg("gate"), py::arg("qargs"));
    c.property("gate", "Gate", "Underlying gate.", [](const Instr32 &i) { return i.gate; });
    c.property("qargs", "builtins.bytes", "Qubit arguments as dense integer indices.",
               [](const Instr32 &i) {
                   // Only the first nargs bytes are returned, so a one-qubit instruction gives a
                   // single byte and the unused slot never appears.
                   return py::bytes(reinterpret_cast<const char *>(i.qargs.q), i.nargs());
               });
    const std::string perm_sig = "(self, perm: " DRAVIK_PERM_ARG ") -> Instr";
    // A qubit beyond the permutation's reach (8 and above) is the caller's mistake.
    auto apply = [](const Instr32 &i, py::object perm) {
        Permut32 p = to_permut(perm, "perm");
        return as_user_error(UserError::Kind::Value, [&] { return i.apply_permutation(p); });
    };
    c.method("apply_permutation", perm_sig, "Applies a qubit permutation."
             "\n"
             "\n"
             "Qubit q becomes perm[q].\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Gate\n"
             "    >>> Gate.from_name(\"cx\")(0, 2).apply_permutation([2, 0, 1])\n"
             "    cx(2, 1)", apply, py::arg("perm"));
    c.method("permut", perm_sig, "Alias of `apply_permutation`.", apply, py::arg("perm"));
    c.method("arg_mask", "(self) -> builtins.int", "Bitmask of qubits touched by this instruction.",
             [](const Instr32 &i) { return i.arg_mask(); });
    // The mask goes through the same to_u8 conversion as qubit indices. An empty result from
    // Instr32::pass_mask reaches Python as None.
    c.method("pass_mask", "(self, mask: builtins.int) -> typing.Optional[builtins.int]",
             "Updates a frontier mask for left-to-right scheduling checks."
             "\n"
             "\n"
             "`mask` holds the qubits seen so far (bit q for qubit q). Returns the mask with\n"
             "this instruction's qubits added, or None when it brings in a qubit that is not\n"
             "the smallest one unseen (the circuit is then not in canonical numbering).\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Gate\n"
             "    >>> h, cx = Gate.from_name(\"h\"), Gate.from_name(\"cx\")\n"
             "    >>> cx(0, 1).pass_mask(0)\n"
             "    3\n"
             "    >>> cx(1, 0).pass_mask(0) is None       # qubit 1 before qubit 0\n"
             "    True\n"
             "    >>> h(2).pass_mask(3)\n"
             "    7",
             [](const Instr32 &i, py::object mask) { return i.pass_mask(to_u8(mask, "mask")); }, py::arg("mask"));
    c.method("largest_qubit", "(self) -> builtins.int", "Largest qubit index touched by this instruction.",
             [](const Instr32 &i) { return i.largest_qubit(); });
    c.method("disjoint", "(self, other: Instr) -> builtins.bool",
             "Returns `true` when this and `other` touch disjoint qubits.",
             [](const Instr32 &i, py::object other) { return i.disjoint(to_cls<Instr32>(other, "other", "Instr")); },
             py::arg("other"));
    c.method("adjoint", "(self) -> Instr", "Returns the adjoint instruction.",
             [](const Instr32 &i) { return i.adjoint(); });
    c.method("position_of_qubit", "(self, qubit: builtins.int) -> typing.Optional[builtins.int]",
             "Returns position of `qubit` in argument list, if present.",
             [](const Instr32 &i, py::object q) { return i.position_of_qubit(to_u8(q, "qubit")); },
             py::arg("qubit"));
    equality_only(c);  // by value, consistent with the hash
    c.slot("__hash__", "(self) -> builtins.int", [](const Instr32 &i) { return py_hash(fixed_hash(i)); });
    c.slot("__str__", "(self) -> builtins.str", [](const Instr32 &i) { return i.text(); });
    // The repr is the same text as str.
    c.slot("__repr__", "(self) -> builtins.str", [](const Instr32 &i) { return i.text(); });
    // The gate and both raw qubit bytes (255 for absent), so every value an
    // Instr can hold comes back unchanged.
    c.pickle(
        "builtins.tuple[Gate, builtins.int, builtins.int]",
        [](const Instr32 &i) { return py::make_tuple(py::cast(i.gate), int(i.qargs.q[0]), int(i.qargs.q[1])); },
        [](py::object state) {
            auto items = state_items(state, 3, "Instr");
            Gate16 g = to_cls<Gate16>(items[0], "state", "Gate");
            // The bytes go straight into QArgs16, without the arity, uniqueness and width checks
            // made by the constructor, so any stored pair is rebuilt as it was.
            return Instr32(g, QArgs16(to_u8(items[1], "state"), to_u8(items[2], "state")));
        });
}

}  // namespace dravik::bind
