// Python face of WideCirc: OpenQASM in and out, length, iteration over
// (gate, qubits) pairs, value equality, pickling through the OpenQASM text.
#include <cstring>

#include "binding.pybind.h"
#include "codec/atomic_file.h"
#include "codec/codec.h"
#include "codec/codec.pybind.h"
#include "identity/qasm.h"
#include "optimize/wide_circ.h"

namespace dravik::bind {

namespace {

// Turns the reader's QasmError into a Python ValueError carrying the same "line N: ..." message.
WideCirc read_qasm(const std::string &text) {
    try {
        return WideCirc::from_qasm(text);
    } catch (const QasmError &e) {
        throw py::value_error(e.what());
    }
}

// Builds the (gate text, qubits) pair that __getitem__ returns; the qubit tuple has as many
// entries as nq says.
py::tuple op_py(const WideCirc &c, const WideOp &op) {
    py::tuple qs(op.nq);
    for (unsigned a = 0; a < op.nq; ++a) qs[a] = py::int_(op.q[a]);
    return py::make_tuple(c.gate_text(op), qs);
}

// AtomicFile writes the text and then commits; commit is tried only when the write returned 0, and
// either nonzero code becomes a FileError with the system's message for it.
void save_qasm(const std::string &path, const std::string &text) {
    with_file_errors([&] {
        codec::AtomicFile f(path);
        int err = f.write(text.data(), text.size());
        if (!err) err = f.commit();
        if (err) throw codec::FileError("Failed to write file: " + path + ": " + std::strerror(err));
        return 0;
    });
}

}  // namespace

void bind_wide_circ(py::module_ &m) {
    Class<WideCirc> c(m, "WideCirc",
                      "A circuit of any width and length as read from OpenQASM 2.0: named quantum\n"
                      "registers, their qubits numbered one after another in declaration order, and\n"
                      "operations on one or two qubits (gates of the gate table, and angle gates\n"
                      "such as rz(0.3) that are not).");
    // Removing __init__ leaves from_qasm and unpickling as the ways to make a WideCirc from
    // Python.
    py::delattr(c.cls(), "__init__");
    c.static_method("from_qasm", "(text: builtins.str) -> WideCirc",
                    "Reads OpenQASM 2.0: the header, include \"qelib1.inc\", any number of qreg\n"
                    "declarations, and gates of one or two qubits (id, h, x, y, z, s, sdg, t, tdg,\n"
                    "cx, cy, cz, swap, and rz, u1, rx, ry, cu1 with an angle over pi). ValueError\n"
                    "naming the line for anything else.",
                    [](py::object text) { return read_qasm(to_str(text, "text")); }, py::arg("text"));
    c.method("to_qasm", "(self, comment: builtins.str = '') -> builtins.str",
             "The circuit as OpenQASM 2.0, with the same registers; `comment` lines follow\n"
             "the include as // comments.",
             [](const WideCirc &x, py::object comment) { return x.to_qasm(to_str(comment, "comment")); },
             py::arg("comment") = "");
    c.method("save_qasm", "(self, path: builtins.str, comment: builtins.str = '') -> None",
             "Writes to_qasm(comment) to a file, replacing it in one step (OSError on failure;\n"
             "a failed write leaves an existing file as it was).",
             [](const WideCirc &x, py::object path, py::object comment) {
                 save_qasm(to_str(path, "path"), x.to_qasm(to_str(comment, "comment")));
             },
             py::arg("path"), py::arg("comment") = "");
    c.property("nqubits", "builtins.int", "Number of qubits of all registers together.",
               [](const WideCirc &x) { return x.nqubits(); });
    // Builds a new list of (name, size) tuples on each access.
    c.property("registers", "builtins.list[builtins.tuple[builtins.str, builtins.int]]",
               "The quantum registers as (name, size), in declaration order.", [](const WideCirc &x) {
                   py::list out;
                   for (const auto &r : x.regs) out.append(py::make_tuple(r.name, r.size));
                   return out;
               });
    c.method("counts", "(self) -> builtins.dict[builtins.str, builtins.int]",
             "Operation counts: \"gates\" (all), \"two_qubit\" and \"t\" (T and T-dagger).",
             [](const WideCirc &x) {
                 py::dict d;
                 d["gates"] = x.len();
                 d["two_qubit"] = x.count_two_qubit();
                 d["t"] = x.count_t();
                 return d;
             });
    c.slot("__len__", "(self) -> builtins.int", [](const WideCirc &x) { return x.len(); });
    c.slot("__getitem__", "(self, index: builtins.int) -> builtins.tuple[builtins.str, builtins.tuple[builtins.int, ...]]",
           [](const WideCirc &x, py::handle i) { return op_py(x, x.ops[seq_index(i, x.ops.size(), "WideCirc")]); });
    c.slot("__iter__", "(self) -> typing.Iterator[builtins.tuple[builtins.str, builtins.tuple[builtins.int, ...]]]",
           [](py::handle self) {
               // CPython's sequence iterator calls __getitem__ with 0, 1, 2, ... until it raises
               // IndexError, so iteration reuses the indexing above; reinterpret_steal takes
               // ownership of the new reference it returns.
               PyObject *it = PySeqIter_New(self.ptr());
               if (!it) throw py::error_already_set();
               return py::reinterpret_steal<py::object>(it);
           });
    c.slot("__repr__", "(self) -> builtins.str", [](const WideCirc &x) {
        return "WideCirc(qubits=" + std::to_string(x.nqubits()) + ", gates=" + std::to_string(x.len()) + ")";
    });
    equality_only(c);
    // State is a one-element tuple holding to_qasm() without a comment; restoring reads it back
    // through read_qasm, so angles survive through their 17-digit text and an unreadable state
    // raises ValueError.
    c.pickle(
        "builtins.tuple[builtins.str]", [](const WideCirc &x) { return py::make_tuple(x.to_qasm()); },
        [](py::object state) {
            auto items = state_items(state, 1, "WideCirc");
            return read_qasm(to_str(items[0], "state"));
        });
}

}  // namespace dravik::bind
