/*
 * Exposes StateVec to Python as the class "StateVec". The helpers turn Python objects into counts,
 * float lists and complex numbers, and each failure names the parameter. The constructor checks
 * its two arrays before it takes them. The random constructors take a generator seeded from
 * entropy, and indexing turns the range check of at/set into a Python index error. In-place *=
 * applies one instruction when the right operand is an Instr.
 */
#include <algorithm>
#include <string>

#include "binding.pybind.h"
#include "state/statevec.h"
#include "utils/error.h"

namespace dravik::bind {

namespace {

const char *NORMALIZE_DOC =
    "Normalizes the state vector in place.\n\n"
    "Normalization ensures two conditions:\n"
    "1. Amplitude Normalization: The sum of the squares of the absolute values of\n"
    "   the complex amplitudes is 1 (i.e., `sum(|psi_i|^2) = 1`).\n"
    "2. Phase Normalization: The first non-zero element of the state vector\n"
    "   is made real and positive.\n\n"
    "If the vector is effectively all zeros initially (all amplitudes are very close to zero),\n"
    "it is normalized to the |0...0> state (i.e., the first element becomes 1.0 + 0.0i,\n"
    "and all other elements become 0.0 + 0.0i).\n"
    "If the vector has zero length, this function does nothing.";

// Clamping before the cast keeps a huge count from wrapping in unsigned (2^32 would become 0, a
// valid one-amplitude vector). Instead it becomes 32, which check_qubit_count rejects.
unsigned qubit_count(py::handle obj, const char *param) {
    // Counts of 32 and more all fail with the size message of the constructors.
    return unsigned(std::min<std::size_t>(to_usize(obj, param), 32));
}

// Each element goes through to_f64 under the same parameter name, so a bad element is reported
// against "re" or "im".
std::vector<double> floats(py::handle obj, const char *param) {
    return to_vec<double>(obj, param, [param](py::handle h) { return to_f64(h, param); });
}

std::complex<double> to_complex(py::handle obj, const char *param) {
    Py_complex z = PyComplex_AsCComplex(obj.ptr());
    // PyComplex_AsCComplex signals failure as a real part of -1.0 with an error set. A genuine -1
    // real part has no pending error, so both tests are needed. The pending error is cleared and
    // replaced by this type error.
    if (z.real == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        type_error(param, "'" + type_name(obj) + "' object cannot be converted to 'complex'");
    }
    return {z.real, z.imag};
}

}  // namespace

void bind_statevec(py::module_ &m) {
    Class<StateVec> c(m, "StateVec", "Complex state vector used for randomized circuit evaluation.", "(re, im)");
    c.init("(self, re: typing.Sequence[builtins.float], im: typing.Sequence[builtins.float])",
           "Creates a state vector from real/imaginary coefficient arrays.",
           [](py::object re, py::object im) {
               auto r = floats(re, "re");
               auto i = floats(im, "im");
               // The length check comes before the power-of-two check, so mismatched arrays are
               // reported as a mismatch even when neither length is valid.
               if (r.size() != i.size())
                   fail_value("assertion `left == right` failed: Real and imaginary parts must have the same "
                              "length\n  left: " +
                        std::to_string(r.size()) + "\n right: " + std::to_string(i.size()));
               // n & (n - 1) is zero only for powers of two: 8 & 7 = 0 passes, 6 & 5 = 4 fails.
               // Zero also gives zero, so the empty vector is rejected explicitly.
               if (r.empty() || (r.size() & (r.size() - 1)) != 0) fail_value("Length must be a power of 2");
               // The amplitudes are taken as given, with no normalisation, so check() may return
               // false for such a vector.
               return StateVec(std::move(r), std::move(i));
           },
           py::arg("re"), py::arg("im"));
    c.method("hash_value", "(self) -> builtins.int", "Hashes the current normalized state.",
             [](const StateVec &v) { return v.hash_value(); });
    c.static_method("random", "(num_qubits: builtins.int) -> StateVec", "Creates a random normalized state.",
                    [](py::object n) {
                        // Each call draws a fresh seed, so two calls with the same count give
                        // different states.
                        auto rng = ChaCha12Rng::from_entropy();
                        return StateVec::from_random(rng, qubit_count(n, "num_qubits"));
                    },
                    py::arg("num_qubits"));
    c.static_method("random_symmetric", "(num_qubits: builtins.int) -> StateVec",
                    "Creates a random state tailored for symmetry-aware evaluator use.",
                    [](py::object n) {
                        auto rng = ChaCha12Rng::from_entropy();
                        return StateVec::from_random_symmetric(rng, qubit_count(n, "num_qubits"));
                    },
                    py::arg("num_qubits"));
    c.method("nqubits", "(self) -> builtins.int", "Returns qubit count.", [](const StateVec &v) { return v.nqubits(); });
    c.method("len", "(self) -> builtins.int", "Returns vector length (`2^nqubits`).",
             [](const StateVec &v) { return v.len(); });
    c.method("normalize", "(self) -> None", NORMALIZE_DOC, [](StateVec &v) { v.normalize(); });
    c.method("normalize_arg", "(self) -> None", "Canonicalizes global phase for stable equality/hash comparison.",
             [](StateVec &v) { v.normalize_arg(); });
    c.method("clone", "(self) -> StateVec", "Returns a deep copy.", [](const StateVec &v) { return v.clone(); });
    c.method("check", "(self) -> builtins.bool", "Checks unit-norm invariant.", [](const StateVec &v) { return v.check(); });
    c.method("__getitem__", "(self, index: builtins.int) -> builtins.complex", "Returns one amplitude as Python `complex`.",
             [](const StateVec &v, py::object index) {
                 std::size_t i = to_usize(index, "index");
                 // An index past len() fails in at(), and as_user_error reports it to Python as an
                 // index error.
                 return as_user_error(UserError::Kind::Index, [&] { return v.at(i); });
             }, py::arg("index"));
    c.method("__setitem__", "(self, index: builtins.int, value: builtins.complex) -> None",
             "Sets one amplitude from Python `complex`.",
             [](StateVec &v, py::object index, py::object value) {
                 std::size_t i = to_usize(index, "index");
                 // The value is converted before the index is checked, so a bad value is a type
                 // error even for an out-of-range index.
                 auto z = to_complex(value, "value");
                 as_user_error(UserError::Kind::Index, [&] { v.set(i, z); });
             },
             py::arg("index"), py::arg("value"));
    c.slot("__delitem__", "(self, index: builtins.int) -> None", [](StateVec &, py::object) {
        PyErr_SetString(PyExc_NotImplementedError, "can't delete item");
        throw py::error_already_set();
    });
    c.method("__imul__", "(self, instr: Instr) -> StateVec", "In-place application of one instruction.",
             [](py::object self, py::object other) -> py::object {
                 // Returning NotImplemented leaves the vector untouched and lets Python try the
                 // other operand or raise its usual TypeError.
                 if (!py::isinstance<Instr32>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 self.cast<StateVec &>().apply(other.cast<const Instr32 &>());
                 // Returning the same object makes `v *= instr` rebind v to the vector it already
                 // names.
                 return self;
             },
             py::arg("instr"));
    c.slot("__str__", "(self) -> builtins.str", [](const StateVec &v) { return v.text(); });
    equality_only(c);
}

}  // namespace dravik::bind
