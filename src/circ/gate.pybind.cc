/*
 * Exposes the gate table to Python as the Gate class, converting names, parameter lists, symbol
 * indices and matrices from Python into Gate16 values, and gates back into NumPy arrays, reprs and
 * pickle states. A gate defined by a matrix passes through gate_from_python, which checks
 * unitarity before handing the matrix to Gate16::create. A symbolic gate is built from a kind name
 * plus symbol indices and has no matrix until its symbols are bound. Repr and pickling split gates
 * the same way: built-in and symbolic gates are described by display name alone, and any other
 * gate by name, parameters and matrix. bind_gate registers all of this, then calls the optional
 * extras hook when it is linked in.
 */
#include <pybind11/numpy.h>

#include <bit>
#include <sstream>

#include "binding.pybind.h"
#include "circ/gate.h"

namespace dravik::bind {

namespace {
// Copies the converted two-dimensional array entry by entry into a CMatrix. Reading through the
// view rather than the raw buffer makes transposed or reversed NumPy views come out in logical
// order. Both dimensions are narrowed to uint32_t.
CMatrix matrix_from_python(py::handle obj) {
    auto arr = to_complex_matrix(obj, "matrix");
    auto view = arr.unchecked<2>();  // honours any strides, negative ones included
    auto rows = uint32_t(view.shape(0)), cols = uint32_t(view.shape(1));
    CMatrix m(rows, cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) m.at(r, c) = view(r, c);
    return m;
}

// A symbolic gate is refused with a ValueError that names it, since its matrix depends on unbound
// symbols. For any other gate the NumPy array is built inside the with_matrix callback from the
// matrix that callback is handed.
py::array_t<std::complex<double>> matrix_to_python(Gate16 g) {
    if (const SymbolicForm *f = g.symbolic_form())
        fail_value("Gate " + f->display_name() + " is symbolic: it has a matrix only once values are bound to its symbols");
    return g.with_matrix([](const CMatrix &mat) { return matrix_to_numpy(mat); });
}

// The name and parameters are converted before the matrix, so a bad name is reported ahead of a
// bad matrix. A matrix of the wrong shape skips the unitarity test here and is left for create to
// refuse.
Gate16 gate_from_python(py::handle name, py::handle params, py::handle matrix) {
    auto n = to_str(name, "name");
    auto ps = to_vec<std::string>(params, "params", [](py::handle h) { return to_str(h, "params"); });
    auto mat = matrix_from_python(matrix);
    // The shape is checked first (by create): only a square matrix of a
    // power-of-two size is tested for unitarity.
    if (mat.rows == mat.cols && std::has_single_bit(mat.rows)) {
        // For np.eye(2) / 2 from the constructor docstring, U^H U is I/4, so err is 0.75, and the
        // docstring shows that matrix refused.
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
// The kind named `name` (ValueError listing the kinds otherwise).
SymKind kind_from_python(py::handle name) {
    std::string n = to_str(name, "name");
    if (auto k = sym_kind_from_name(n)) return *k;
    std::string kinds;
    // Joins every entry of SYM_KIND_NAMES with ", ", so the error lists all accepted kinds.
    for (auto k : SYM_KIND_NAMES) kinds += (kinds.empty() ? "" : ", ") + std::string(k);
    throw py::value_error("No symbolic gate is named " + n + " (symbolic gates: " + kinds + ")");
}

// Accepts 1 to MAX_SYMBOLS inclusive. Zero and anything larger raise a ValueError that shows the
// count received.
unsigned symbol_count_from_python(py::handle nparams) {
    std::size_t n = to_usize(nparams, "nparams");
    if (n < 1 || n > MAX_SYMBOLS)
        throw py::value_error("nparams must be 1 to " + std::to_string(MAX_SYMBOLS) + ", got " + std::to_string(n));
    return unsigned(n);
}

// Each listed index sets coefficient 1 on that symbol in the angle, so [0, 1] gives the θ0+θ1
// angle shown in the docstring. An index whose coefficient is already set is a duplicate and is
// refused rather than summed to 2. Emptiness is tested after conversion, so a value that is not a
// sequence reports its conversion error first.
Gate16 symbolic_py(py::handle name, py::handle symbols) {
    SymKind kind = kind_from_python(name);
    auto idx = to_vec<std::size_t>(symbols, "symbols", [](py::handle h) { return to_usize(h, "symbols"); });
    SymbolicForm form{kind, {}};
    if (idx.empty()) throw py::value_error("symbols: a symbolic angle needs at least one symbol");
    for (std::size_t j : idx) {
        // Checking the range before the coeff[j] access keeps that access inside 0 to MAX_SYMBOLS
        // - 1.
        if (j >= MAX_SYMBOLS)
            throw py::value_error("symbols: symbol " + std::to_string(j) + " is out of range (0 to " +
                                  std::to_string(MAX_SYMBOLS - 1) + ")");
        if (form.angle.coeff[j]) throw py::value_error("symbols: symbol " + std::to_string(j) + " appears twice");
        form.angle.coeff[j] = 1;
    }
    return Gate16::symbolic(form);
}

// All names are converted before any gate is made, so one unknown name fails the whole call.
// nparams is converted and checked inside the loop, once per kind. With an empty names list it is
// never examined, and an empty list is returned.
py::list symbolic_set_py(py::handle names, py::handle nparams) {
    auto kinds = to_vec<SymKind>(names, "names", [](py::handle h) { return kind_from_python(h); });
    py::list out;
    for (SymKind k : kinds)
        for (Gate16 g : symbolic_family(k, symbol_count_from_python(nparams))) out.append(py::cast(g));
    return out;
}

// Evaluable: Gate.from_name('cx') for a built-in or symbolic gate (the name
// of a symbolic gate finds it), the constructor call with the matrix as nested
// lists of complex numbers for any other.
std::string gate_repr(Gate16 g) {
    // Python's own repr of a str supplies the quoting and escaping, so the text reads back as a
    // Python literal.
    auto quoted = [](const std::string &s) { return py::repr(py::str(s)).cast<std::string>(); };
    // Built-in gates have indices below BUILTIN_COUNT. These and symbolic gates can be rebuilt
    // from their display name alone, which is why they print as a from_name call.
    if (g.idx < gates::BUILTIN_COUNT || g.is_symbolic()) return "Gate.from_name(" + quoted(g.display()) + ")";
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
    // Returns None when the name is not found, as the Optional return type says.
    c.static_method("from_name", "(name: builtins.str) -> typing.Optional[Gate]",
                    "Looks up a built-in gate by display name.",
                    [](py::object name) { return Gate16::from_name(to_str(name, "name")); }, py::arg("name"));
    c.static_method("symbolic", "(name: builtins.str, symbols: typing.Sequence[builtins.int]) -> Gate",
                    "The symbolic gate `name` (rz, p, u1, rx or ry) whose angle is the sum of the symbols\n"
                    "numbered in `symbols`: `Gate.symbolic(\"rz\", [0, 1])` is rz(θ0+θ1). Its matrix exists\n"
                    "only once values are bound to the symbols, which searches and checks draw at random.\n"
                    "Symbols are numbered 0 to 3."
                    "\n"
                    "\n"
                    "Example:\n"
                    "    >>> from dravik import Gate\n"
                    "    >>> g = Gate.symbolic(\"rz\", [0, 1])\n"
                    "    >>> g, g.is_symbolic, g.params\n"
                    "    (Gate.from_name('rz(θ0+θ1)'), True, ['θ0+θ1'])\n"
                    "    >>> g.adjoint()\n"
                    "    Gate.from_name('rz(-θ0-θ1)')",
                    symbolic_py, py::arg("name"), py::arg("symbols"));
    c.static_method("symbolic_set", "(names: typing.Sequence[builtins.str], nparams: builtins.int = 2) -> builtins.list[Gate]",
                    "The symbolic gates of a search with `nparams` symbols (1 to 4): for each name in\n"
                    "`names`, the gate with every single symbol and every sum of two distinct symbols as\n"
                    "its angle. With 2 symbols, `symbolic_set([\"rz\"])` is rz(θ0), rz(θ1), rz(θ0+θ1)."
                    "\n"
                    "\n"
                    "Example:\n"
                    "    >>> from dravik import Gate\n"
                    "    >>> [str(g) for g in Gate.symbolic_set([\"rz\", \"rx\"], 2)]\n"
                    "    ['rz(θ0)', 'rz(θ1)', 'rz(θ0+θ1)', 'rx(θ0)', 'rx(θ1)', 'rx(θ0+θ1)']",
                    symbolic_set_py, py::arg("names"), py::arg("nparams") = 2);
    c.method("adjoint", "(self) -> Gate", "Returns the adjoint (inverse) gate."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Gate\n"
             "    >>> Gate.from_name(\"s\").adjoint()\n"
             "    Gate.from_name('sdg')\n"
             "    >>> Gate.from_name(\"h\").adjoint()\n"
             "    Gate.from_name('h')", [](Gate16 g) { return g.adjoint(); });
    c.property("is_symbolic", "builtins.bool", "Whether the gate's angle is symbolic (it has no matrix of its own).",
               [](Gate16 g) { return g.is_symbolic(); });
    c.property("name", "builtins.str", "Gate name.", [](Gate16 g) { return g.name(); });
    c.property("params", "builtins.list[builtins.str]", "Symbolic parameter list.", [](Gate16 g) { return g.params(); });
    c.property("matrix", "numpy.typing.NDArray[numpy.complex128]", "Dense unitary matrix.", matrix_to_python);
    c.property("nqargs", "builtins.int", "Number of qubit arguments required by this gate.",
               [](Gate16 g) { return g.nqargs(); });
    equality_only(c);
    // The hash comes from fixed_hash, so it stays consistent with the equality registered just
    // above.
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
            // This uses the same split as gate_repr. Gates that SymbolicForm::parse or from_name
            // can rebuild give a one-item tuple, and all others give a three-item tuple.
            if (g.idx < gates::BUILTIN_COUNT || g.is_symbolic()) return py::make_tuple(g.display());
            return py::make_tuple(g.name(), g.params(), matrix_to_python(g));
        },
        [](py::object state) {
            // A tuple of exactly one item is a by-name state. Anything else goes to the three-item
            // path, where state_items checks the shape.
            if (PyTuple_Check(state.ptr()) && PyTuple_GET_SIZE(state.ptr()) == 1) {
                auto name = to_str(state_items(state, 1, "Gate")[0], "state");
                // A built-in, or a symbolic gate, which its name defines.
                auto form = SymbolicForm::parse(name);
                auto g = form ? std::optional<Gate16>(Gate16::symbolic(*form)) : Gate16::from_name(name);
                // A name that resolves to a gate defined at run time is refused, so a one-item
                // state can only name a built-in or a symbolic gate.
                if (!g || (!form && g->idx >= gates::BUILTIN_COUNT))
                    throw py::value_error("no built-in gate is named " + name);
                return *g;
            }
            auto items = state_items(state, 3, "Gate");
            // Going through gate_from_python checks unitarity again and lets create return an
            // existing gate that has the same matrix.
            return gate_from_python(items[0], items[1], items[2]);
        });
    // The hook is declared weak, so its address is null when no definition is linked in, and the
    // call is then skipped.
    if (bind_gate_extras) bind_gate_extras(c);
}

}  // namespace dravik::bind
