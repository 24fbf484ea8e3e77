#include <pybind11/numpy.h>

#include <bit>
#include <sstream>

#include "binding.pybind.h"
#include "circ/gate.h"

namespace dravik::bind {

namespace {
CMatrix matrix_from_python(py::handle obj) {
    auto arr = to_complex_matrix(obj, "matrix");
    auto view = arr.unchecked<2>();  // honours any strides, negative ones included
    auto rows = uint32_t(view.shape(0)), cols = uint32_t(view.shape(1));
    CMatrix m(rows, cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) m.at(r, c) = view(r, c);
    return m;
}

py::array_t<std::complex<double>> matrix_to_python(Gate16 g) {
    return g.with_matrix([](const CMatrix &mat) { return matrix_to_numpy(mat); });
}

Gate16 gate_from_python(py::handle name, py::handle params, py::handle matrix) {
    auto n = to_str(name, "name");
    auto ps = to_vec<std::string>(params, "params", [](py::handle h) { return to_str(h, "params"); });
    auto mat = matrix_from_python(matrix);
    // The shape is checked first (by create): only a square matrix of a
    // power-of-two size is tested for unitarity.
    if (mat.rows == mat.cols && std::has_single_bit(mat.rows)) {
        double err = mat.unitarity_error();
        // NaN compares false: refuse anything not provably within tolerance.
        if (!(err <= UNITARY_TOLERANCE)) {
            std::ostringstream msg;
            msg << "Matrix is not unitary: the largest entry of U^H U - I has magnitude " << err << " (at most "
                << UNITARY_TOLERANCE << " is allowed)";
            fail_value(msg.str());
        }
    }
    return Gate16::create(std::move(n), std::move(ps), std::move(mat));
}
// Evaluable: Gate.from_name('cx') for a built-in gate, the constructor call
// with the matrix as nested lists of complex numbers for any other.
std::string gate_repr(Gate16 g) {
    auto quoted = [](const std::string &s) { return py::repr(py::str(s)).cast<std::string>(); };
    if (g.idx < gates::BUILTIN_COUNT) return "Gate.from_name(" + quoted(g.display()) + ")";
    std::string out = "Gate(" + py::repr(py::str(g.name())).cast<std::string>() + ", [";
    auto params = g.params();
    for (std::size_t i = 0; i < params.size(); ++i)
        out += (i ? ", " : "") + py::repr(py::str(params[i])).cast<std::string>();
    out += "], [";
    // A copy: no table lock is held while Python objects are made.
    const CMatrix m = g.with_matrix([](const CMatrix &x) { return x; });
    for (uint32_t r = 0; r < m.rows; ++r) {
        out += r ? ", [" : "[";
        for (uint32_t c = 0; c < m.cols; ++c)
            out += (c ? ", " : "") + py::repr(py::cast(m.at(r, c))).cast<std::string>();
        out += "]";
    }
    return out + "])";
}
}  // namespace

// Hooks filled in by the parameter-expression and register-instruction code.
__attribute__((weak)) void bind_gate_extras(Class<Gate16> &c);

void bind_gate(py::module_ &m) {
    Class<Gate16> c(m, "Gate", "Parameterized quantum gate definition used by both search and Python APIs.",
                    "(name, params, matrix)");
    c.init("(self, name: builtins.str, params: typing.Sequence[builtins.str], "
           "matrix: numpy.typing.ArrayLike)",
           "Defines a gate by its unitary matrix; returns the existing gate when the matrix is already known."
             "\n"
             "Real and integer arrays and nested lists are converted to complex; a matrix\n"
             "that is not unitary is refused.\n"
             "\n"
             "Example:\n"
             "    >>> import numpy as np\n"
             "    >>> from dravik import Gate\n"
             "    >>> ph = Gate(\"phase\", [\"0.3\"], np.diag([1, np.exp(0.3j)]))\n"
             "    >>> str(ph), ph.nqargs\n"
             "    ('phase(0.3)', 1)\n"
             "    >>> Gate(\"my_x\", [], [[0, 1], [1, 0]])   # the matrix of a built-in gate: that gate\n"
             "    Gate.from_name('x')\n"
             "    >>> Gate(\"half\", [], np.eye(2) / 2)\n"
             "    Traceback (most recent call last):\n"
             "    ...\n"
             "    dravik.UserValueError: Matrix is not unitary: ...",
           [](py::object name, py::object params, py::object matrix) { return gate_from_python(name, params, matrix); },
           py::arg("name"), py::arg("params"), py::arg("matrix"));
    c.static_method("from_name", "(name: builtins.str) -> typing.Optional[Gate]",
                    "Looks up a built-in gate by display name.",
                    [](py::object name) { return Gate16::from_name(to_str(name, "name")); }, py::arg("name"));
    c.method("adjoint", "(self) -> Gate", "Returns the adjoint (inverse) gate."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Gate\n"
             "    >>> Gate.from_name(\"s\").adjoint()\n"
             "    Gate.from_name('sdg')\n"
             "    >>> Gate.from_name(\"h\").adjoint()\n"
             "    Gate.from_name('h')", [](Gate16 g) { return g.adjoint(); });
    c.property("name", "builtins.str", "Gate name.", [](Gate16 g) { return g.name(); });
    c.property("params", "builtins.list[builtins.str]", "Symbolic parameter list.", [](Gate16 g) { return g.params(); });
    c.property("matrix", "numpy.typing.NDArray[numpy.complex128]", "Dense unitary matrix.", matrix_to_python);
    c.property("nqargs", "builtins.int", "Number of qubit arguments required by this gate.",
               [](Gate16 g) { return g.nqargs(); });
    equality_only(c);
    c.slot("__hash__", "(self) -> builtins.int", [](Gate16 g) { return py_hash(fixed_hash(g)); });
    c.slot("__str__", "(self) -> builtins.str", [](Gate16 g) { return g.display(); });
    c.slot("__repr__", "(self) -> builtins.str", gate_repr);
    // A built-in gate travels by its display name. Any other gate travels by
    // name, parameters and matrix and is defined again on loading, which finds
    // it (or the gate with the same matrix) when it already exists.
    c.pickle(
        "typing.Union[builtins.tuple[builtins.str], builtins.tuple[builtins.str, builtins.list[builtins.str], "
        "numpy.typing.NDArray[numpy.complex128]]]",
        [](Gate16 g) {
            if (g.idx < gates::BUILTIN_COUNT) return py::make_tuple(g.display());
            return py::make_tuple(g.name(), g.params(), matrix_to_python(g));
        },
        [](py::object state) {
            if (PyTuple_Check(state.ptr()) && PyTuple_GET_SIZE(state.ptr()) == 1) {
                auto name = to_str(state_items(state, 1, "Gate")[0], "state");
                auto g = Gate16::from_name(name);
                if (!g || g->idx >= gates::BUILTIN_COUNT) throw py::value_error("no built-in gate is named " + name);
                return *g;
            }
            auto items = state_items(state, 3, "Gate");
            return gate_from_python(items[0], items[1], items[2]);
        });
    if (bind_gate_extras) bind_gate_extras(c);
}

}  // namespace dravik::bind
