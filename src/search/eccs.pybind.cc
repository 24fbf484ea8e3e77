#include "binding.pybind.h"
#include "codec/portable.pybind.h"
#include "identity/circuit.h"
#include "search/eccs.h"

namespace dravik::bind {

// Filled in by the identity-circuit and file-format code.
__attribute__((weak)) void bind_eccs_identity(Class<ECCs> &c);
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
    PyObject *it = PySeqIter_New(self.ptr());
    if (!it) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(it);
}

// One list of member positions per class; a position out of range raises
// IndexError naming the class, as list indexing does.
std::vector<std::vector<std::size_t>> member_positions(const ECCs &e, py::handle members) {
    auto lists = to_items(members, "members");
    if (lists.size() != e.eccs.size())
        throw py::value_error("members: expected one list of positions per class (" + std::to_string(e.eccs.size()) +
                              "), got " + std::to_string(lists.size()));
    std::vector<std::vector<std::size_t>> keep(lists.size());
    for (std::size_t k = 0; k < lists.size(); ++k)
        for (auto &h : to_items(lists[k], "members")) {
            std::size_t i = to_usize(h, "members");
            if (i >= e.eccs[k].members.size())
                throw py::index_error("members[" + std::to_string(k) + "]: position " + std::to_string(i) +
                                      " is out of range for a class of " +
                                      std::to_string(e.eccs[k].members.size()) + " members");
            keep[k].push_back(i);
        }
    return keep;
}

py::list circuits_py(const ECC &e) {
    py::list out;
    for (auto &c : e.circuits()) out.append(py::cast(c));
    return out;
}
}  // namespace

void bind_ecc(py::module_ &m) {
    Class<ECC> c(m, "ECC", "One equivalence class of circuits.");
    no_constructor(c);
    c.method("circuits", "(self) -> builtins.list[builtins.list[Instr]]",
             "Returns all circuits in this class with swap instructions materialized.", circuits_py);
    c.slot("__str__", "(self) -> builtins.str", [](const ECC &e) { return e.text(); });
    equality_only(c);
    // A sequence of its members, each as a Circ (instructions and trailing
    // permutation, without materialised swaps); the representative first.
    c.slot("__len__", "(self) -> builtins.int", [](const ECC &e) { return e.members.size(); });
    c.slot("__getitem__", "(self, index: builtins.int) -> Circ", [](const ECC &e, py::handle i) {
        const auto &m = e.members[seq_index(i, e.members.size(), "ECC")];
        return Circ(m.first, m.second);
    });
    c.slot("__iter__", "(self) -> typing.Iterator[Circ]", iter_by_index);
    portable_pickle(c, "ECC", codec::portable_ecc, codec::ecc_from_portable);
}

void bind_eccs(py::module_ &m) {
    Class<ECCs> c(m, "ECCs", "Collection of equivalence classes for a fixed number of qubits.");
    no_constructor(c);
    c.property("nqubits", "builtins.int", "Number of qubits of every class.", [](const ECCs &e) { return e.nqubits; });
    c.property("nparams", "builtins.int",
               "Number of angle symbols (θ0, θ1, ...) the symbolic gates of the classes may use; 0 for\n"
               "classes of gates with fixed matrices. Symbolic classes hold for every value of the symbols.",
               [](const ECCs &e) { return e.nparams; });
    c.slot("__len__", "(self) -> builtins.int", [](const ECCs &e) { return e.len(); });
    c.method("to_list", "(self) -> builtins.list[ECC]", "Returns all classes as a Python list.",
             [](const ECCs &e) { return e.eccs; });
    c.method("filter_single", "(self) -> ECCs", "Removes classes with only one circuit.",
             [](const ECCs &e) { return e.filter_single(); });
    c.method("select", "(self, members: typing.Sequence[typing.Sequence[builtins.int]]) -> ECCs",
             "Returns the classes cut down to chosen members: class k keeps its members at the\n"
             "positions `members[k]` (one list per class), in class order and each once; classes\n"
             "left with fewer than two members are dropped. Every circuit of the result is a\n"
             "member of this collection, in its own class.",
             [](const ECCs &e, py::handle members) { return e.select(member_positions(e, members)); },
             py::arg("members"));
    // Fresh random states and, for symbolic gates, fresh values of the symbols on every call.
    c.method("check", "(self) -> builtins.list[ECC]", "Returns classes that fail randomized equivalence checks.",
             [](const ECCs &e) { return e.check(); });
    c.slot("__str__", "(self) -> builtins.str", [](const ECCs &e) { return e.text(); });
    equality_only(c);
    c.slot("__getitem__", "(self, index: builtins.int) -> ECC",
           [](const ECCs &e, py::handle i) { return e.eccs[seq_index(i, e.eccs.size(), "ECCs")]; });
    c.slot("__iter__", "(self) -> typing.Iterator[ECC]", iter_by_index);
    portable_pickle(c, "ECCs", codec::portable_eccs, codec::eccs_from_portable);
    if (bind_eccs_identity) bind_eccs_identity(c);
    if (bind_eccs_io) bind_eccs_io(c);
}

}  // namespace dravik::bind
