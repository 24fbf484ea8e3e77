/*
 * Registers the Python types ECC and ECCs. Neither type can be constructed from Python, and each
 * behaves as a read-only sequence. An ECC yields its members as Circ objects; an ECCs yields its
 * classes as ECC objects. Each method converts its Python arguments with the binding helpers and
 * checks positions there, raising ValueError or IndexError, before forwarding to the C++ methods,
 * whose own checks would raise InternalError instead. Both types pickle through the portable
 * codec. Two weakly declared hooks add further ECCs methods, but only when their definitions are
 * linked in.
 */
#include "binding.pybind.h"
#include "codec/portable.pybind.h"
#include "identity/circuit.h"
#include "identity/circuit.pybind.h"
#include "identity/diagram.h"
#include "search/eccs.h"

namespace dravik::bind {

// Filled in by the identity-circuit and file-format code.
__attribute__((weak)) void bind_eccs_identity(Class<ECCs> &c);
// A weak function with no definition has a null address, which is why bind_eccs tests each hook
// before calling it.
__attribute__((weak)) void bind_eccs_io(Class<ECCs> &c);

namespace {
// Neither class can be built from Python. pybind11 still puts a constructor
// slot in each type's dict; drop it so the inherited one reports "No
// constructor defined!" and the class shows no __init__ of its own.
template <typename T>
void no_constructor(Class<T> &c) {
    py::delattr(c.cls(), "__init__");
}

// Iteration by index, ending at the first IndexError: the interpreter's own
// sequence iterator over __getitem__.
py::object iter_by_index(py::handle self) {
    // PySeqIter_New returns a new reference, or null with a Python exception already set.
    // reinterpret_steal adopts that reference without adding another.
    PyObject *it = PySeqIter_New(self.ptr());
    if (!it) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(it);
}

// One list of member positions per class; a position out of range raises
// IndexError naming the class, as list indexing does.
std::vector<std::vector<std::size_t>> member_positions(const ECCs &e, py::handle members) {
    // The count of lists is checked before any position is read, so a wrong count raises
    // ValueError even when positions are also bad.
    auto lists = to_items(members, "members");
    if (lists.size() != e.eccs.size())
        throw py::value_error("members: expected one list of positions per class (" + std::to_string(e.eccs.size()) +
                              "), got " + std::to_string(lists.size()));
    std::vector<std::vector<std::size_t>> keep(lists.size());
    for (std::size_t k = 0; k < lists.size(); ++k)
        for (auto &h : to_items(lists[k], "members")) {
            std::size_t i = to_usize(h, "members");
            // Checking here gives Python an IndexError that names the class. Duplicates pass
            // through, and ECCs::select keeps each member once. Example: for a class of 2 members,
            // position 2 raises "members[k]: position 2 is out of range for a class of 2 members".
            if (i >= e.eccs[k].members.size())
                throw py::index_error("members[" + std::to_string(k) + "]: position " + std::to_string(i) +
                                      " is out of range for a class of " +
                                      std::to_string(e.eccs[k].members.size()) + " members");
            keep[k].push_back(i);
        }
    return keep;
}

// "<ECC: 3 circuits: h(0) h(0) = x(0) x(0) = ...>", at most three circuits
// (without their permutations) written out.
std::string ecc_repr(const ECC &e) {
    // An empty class reads "<ECC: 0 circuits>": the loop does not run, and circuits() is never
    // called, so no assertion fires.
    std::string out = "<ECC: " + std::to_string(e.members.size()) + " circuit" + (e.members.size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < e.members.size() && i < 3; ++i) {
        out += i ? " = " : ": ";
        const auto &instrs = e.members[i].first;
        // An empty instruction list prints "(empty)" so that its slot between the separators is
        // not blank.
        if (instrs.empty()) out += "(empty)";
        for (std::size_t k = 0; k < instrs.size(); ++k) {
            if (k) out += ' ';
            out += instrs[k].text();
        }
    }
    // Example: five members give "<ECC: 5 circuits: a = b = c = ...>"; exactly three give no
    // trailing " = ...".
    return out + (e.members.size() > 3 ? " = ...>" : ">");
}

py::list circuits_py(const ECC &e) {
    py::list out;
    // Unlike __getitem__, these circuits carry the materialised SWAPs instead of permutations. An
    // empty class raises through the assertion in circuits().
    for (auto &c : e.circuits()) out.append(py::cast(c));
    return out;
}
}  // namespace

void bind_ecc(py::module_ &m) {
    Class<ECC> c(m, "ECC", "One equivalence class of circuits.");
    no_constructor(c);
    c.method("circuits", "(self) -> builtins.list[builtins.list[Instr]]",
             "Returns all circuits in this class with swap instructions materialized.", circuits_py);
    c.method("diagram", DIAGRAM_SIG,
             "Draws the circuits of the class one under the other, joined by \"=\", each\n"
             "with its trailing permutation, as Circ.diagram does; `format` is \"text\" or \"svg\"."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> x = Gate.from_name(\"x\")\n"
             "    >>> raw, _ = RawECCs.generate(Evaluator(1, seed=1), [x], 2, verbose=False)\n"
             "    >>> print(raw.simplify().filter_single()[0].diagram())\n"
             "    q0: ─\n"
             "    =\n"
             "    q0: ─x──x──",
             [](const ECC &e, py::object format) {
                 std::vector<DiagramCircuit> d;
                 // The diagram shows each member's stored permutation rather than the relative
                 // SWAPs that circuits() appends.
                 for (const auto &m : e.members) d.push_back(DiagramCircuit{m.first, m.second});
                 return diagram_is_svg(format) ? diagram_svg(d) : diagram_text(d);
             },
             py::arg("format") = "text");
    // __str__ goes through circuits(), so it shows materialised swaps, while __repr__ shows at
    // most three raw instruction lists.
    c.slot("__str__", "(self) -> builtins.str", [](const ECC &e) { return e.text(); });
    c.slot("__repr__", "(self) -> builtins.str", ecc_repr);
    equality_only(c);
    // A sequence of its members, each as a Circ (instructions and trailing
    // permutation, without materialised swaps); the representative first.
    c.slot("__len__", "(self) -> builtins.int", [](const ECC &e) { return e.members.size(); });
    // Returns a new Circ built from the member's instructions and trailing permutation, with no
    // SWAPs appended.
    c.slot("__getitem__", "(self, index: builtins.int) -> Circ", [](const ECC &e, py::handle i) {
        const auto &m = e.members[seq_index(i, e.members.size(), "ECC")];
        return Circ(m.first, m.second);
    });
    // Iteration ends only when __getitem__ raises IndexError, so indexing at len must keep raising
    // it.
    c.slot("__iter__", "(self) -> typing.Iterator[Circ]", iter_by_index);
    // Pickling round-trips through codec::portable_ecc and codec::ecc_from_portable.
    portable_pickle(c, "ECC", codec::portable_ecc, codec::ecc_from_portable);
}

void bind_eccs(py::module_ &m) {
    Class<ECCs> c(m, "ECCs", "Collection of equivalence classes for a fixed number of qubits.");
    no_constructor(c);
    // Only a getter is given, so the property is read-only from Python.
    c.property("nqubits", "builtins.int", "Number of qubits of every class.", [](const ECCs &e) { return e.nqubits; });
    c.property("nparams", "builtins.int",
               "Number of angle symbols (θ0, θ1, ...) the symbolic gates of the classes may use; 0 for\n"
               "classes of gates with fixed matrices. Symbolic classes hold for every value of the symbols.",
               [](const ECCs &e) { return e.nparams; });
    c.slot("__len__", "(self) -> builtins.int", [](const ECCs &e) { return e.len(); });
    c.method("to_list", "(self) -> builtins.list[ECC]", "Returns all classes as a Python list.",
             [](const ECCs &e) { return e.eccs; });
    c.method("circuit_count", "(self) -> builtins.int", "Returns the number of circuits of all classes.",
             [](const ECCs &e) { return e.circuit_count(); });
    c.method("sizes", "(self) -> builtins.list[builtins.int]", "Returns the number of circuits of each class.",
             [](const ECCs &e) {
                 std::vector<std::size_t> out;
                 out.reserve(e.eccs.size());
                 // This counts the stored members, so the numbers exclude the swaps materialised
                 // by circuits().
                 for (const ECC &c : e.eccs) out.push_back(c.members.size());
                 return out;
             });
    c.method("gates", "(self) -> builtins.list[Gate]",
             "Returns the gates the circuits use, in gate-table order (not the swaps that\n"
             "materialise trailing permutations).",
             [](const ECCs &e) { return e.gates(); });
    c.method("where",
             "(self, min_size: builtins.int = 1, gates: typing.Optional[typing.Iterable[Gate]] = None) -> "
             "builtins.list[builtins.int]",
             "Returns the positions of the classes with at least `min_size` circuits whose\n"
             "instructions use no gate outside `gates` (any gate when None).",
             [](const ECCs &e, py::handle min_size, py::handle gates) {
                 std::size_t n = to_usize(min_size, "min_size");
                 // None means no gate filter at all. An empty iterable is different: it lets
                 // through only classes whose members have no instructions.
                 if (gates.is_none()) return e.where(n, nullptr);
                 auto allowed =
                     to_vec<Gate16>(gates, "gates", [](py::handle h) { return to_cls<Gate16>(h, "gates", "Gate"); });
                 return e.where(n, &allowed);
             },
             py::arg("min_size") = 1, py::arg("gates") = py::none());
    c.method("take", "(self, positions: typing.Iterable[builtins.int]) -> ECCs",
             "Returns the classes at `positions`, in that order, with all their circuits.",
             [](const ECCs &e, py::handle positions) {
                 auto v = to_vec<std::size_t>(positions, "positions", [&](py::handle h) {
                     std::size_t k = to_usize(h, "positions");
                     // Checked here so that Python sees IndexError rather than the InternalError
                     // from ECCs::take. Repeated positions are accepted and repeat the class.
                     if (k >= e.eccs.size())
                         throw py::index_error("positions: " + std::to_string(k) + " is out of range for " +
                                               std::to_string(e.eccs.size()) + " classes");
                     return k;
                 });
                 return e.take(v);
             },
             py::arg("positions"));
    c.method("length_counts", "(self) -> builtins.list[builtins.tuple[builtins.int, builtins.int, builtins.int]]",
             "Returns (length, classes, circuits) for every circuit length that occurs, ascending:\n"
             "a class counts at the length of its first circuit, a circuit at its own, neither\n"
             "with the swaps that materialise trailing permutations.",
             [](const ECCs &e) {
                 py::list out;
                 // Each three-element row becomes a tuple (length, classes, circuits).
                 for (const auto &r : e.length_counts()) out.append(py::make_tuple(r[0], r[1], r[2]));
                 return out;
             });
    // The result is a new collection; this one is unchanged.
    c.method("filter_single", "(self) -> ECCs", "Removes classes with only one circuit.",
             [](const ECCs &e) { return e.filter_single(); });
    c.method("select", "(self, members: typing.Sequence[typing.Sequence[builtins.int]]) -> ECCs",
             "Returns the classes cut down to chosen members: class k keeps its members at the\n"
             "positions `members[k]` (one list per class), in class order and each once; classes\n"
             "left with fewer than two members are dropped. Every circuit of the result is a\n"
             "member of this collection, in its own class."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> h, x, z = (Gate.from_name(n) for n in (\"h\", \"x\", \"z\"))\n"
             "    >>> eccs = RawECCs.generate(Evaluator(1, seed=1), [h, x, z], 3, verbose=False)[0].simplify()\n"
             "    >>> keep = [[0, 1][:len(ecc)] for ecc in eccs]   # at most the first two members of each class\n"
             "    >>> picked = eccs.select(keep)\n"
             "    >>> all(len(ecc) == 2 for ecc in picked), len(picked) == len(eccs.filter_single())\n"
             "    (True, True)",
             [](const ECCs &e, py::handle members) { return e.select(member_positions(e, members)); },
             py::arg("members"));
    // Fresh random states and, for symbolic gates, fresh values of the symbols on every call.
    c.method("check", "(self) -> builtins.list[ECC]", "Returns classes that fail randomized equivalence checks."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> h, t = Gate.from_name(\"h\"), Gate.from_name(\"t\")\n"
             "    >>> RawECCs.generate(Evaluator(1, seed=1), [h, t], 3, verbose=False)[0].simplify().check()\n"
             "    []",
             [](const ECCs &e) { return e.check(); });
    // Only classes with at least two members appear, so a collection of single-member classes
    // prints as an empty string.
    c.slot("__str__", "(self) -> builtins.str", [](const ECCs &e) { return e.text(); });
    c.slot("__repr__", "(self) -> builtins.str", [](const ECCs &e) {
        std::size_t circuits = 0;
        // This is the same total as circuit_count.
        for (const auto &x : e.eccs) circuits += x.members.size();
        return "<ECCs: " + std::to_string(e.eccs.size()) + " classes, " + std::to_string(circuits) + " circuits, " +
               std::to_string(e.nqubits) + " qubits>";
    });
    equality_only(c);
    c.slot("__getitem__", "(self, index: builtins.int) -> ECC",
           [](const ECCs &e, py::handle i) { return e.eccs[seq_index(i, e.eccs.size(), "ECCs")]; });
    c.slot("__iter__", "(self) -> typing.Iterator[ECC]", iter_by_index);
    // Pickling round-trips through codec::portable_eccs and codec::eccs_from_portable.
    portable_pickle(c, "ECCs", codec::portable_eccs, codec::eccs_from_portable);
    // These run last, so the hooks can add to the fully set-up class.
    if (bind_eccs_identity) bind_eccs_identity(c);
    if (bind_eccs_io) bind_eccs_io(c);
}

}  // namespace dravik::bind
