#pragma once
// The conventions every Python class of the module follows: argument
// conversion with the module's messages, hashing, and member declarations
// that carry both the runtime docstring (with its text signature) and the
// typed line of the package stub, from one declaration.
#include <pybind11/numpy.h>
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "circ/gate.h"
#include "circ/instr.h"
#include "groups/permutation.h"

namespace dravik::bind {

namespace py = pybind11;

// ---------------------------------------------------------------- stubs

struct StubClass {
    std::string name;
    std::string doc;
    std::vector<std::string> members;  // rendered, indented stub text
};

// Classes in registration order; the module appends to it as it binds.
std::deque<StubClass> &stub_classes();
StubClass &stub_class(const std::string &name);
// The module stub; `names` is the module's __all__, written out in full so
// that type checkers see every exported name.
std::string render_stub(const std::vector<std::string> &names);

// "(self, a: T = x) -> R" -> "(self, a=x)": the text signature Python reads.
std::string text_signature(const std::string &annotated);
// Runtime docstring "name(args)\n--\n\ndoc".
std::string runtime_doc(const std::string &name, const std::string &annotated, const std::string &doc);

// ------------------------------------------------------------ conversion

// TypeErrors raised while converting a named parameter carry the prefix
// "argument 'NAME': "; other errors pass through unchanged.
[[noreturn]] void type_error(const char *param, const std::string &message);
std::string type_name(py::handle obj);

uint8_t to_u8(py::handle obj, const char *param);
uint16_t to_u16(py::handle obj, const char *param);
uint32_t to_u32(py::handle obj, const char *param);
uint64_t to_u64(py::handle obj, const char *param);
std::size_t to_usize(py::handle obj, const char *param);
int64_t to_i64(py::handle obj, const char *param);
double to_f64(py::handle obj, const char *param);
std::string to_str(py::handle obj, const char *param);
// A file name as Python's own file functions take it: str, bytes or an
// os.PathLike; a str is encoded as os.fsencode does. TypeError otherwise.
std::string to_path(py::handle obj, const char *param);
#define DRAVIK_PATH_ARG "typing.Union[builtins.str, builtins.bytes, os.PathLike[builtins.str], os.PathLike[builtins.bytes]]"
// True or False only: a flag is never guessed from another value's truth.
bool to_bool(py::handle obj, const char *param);

// A sequence other than str/bytes; the items, in order.
std::vector<py::object> to_items(py::handle obj, const char *param);

template <typename T, typename F>
std::vector<T> to_vec(py::handle obj, const char *param, F &&item) {
    auto items = to_items(obj, param);
    std::vector<T> out;
    out.reserve(items.size());
    for (auto &h : items) out.push_back(item(h));
    return out;
}

// The items of a pickled state: a tuple of exactly n items, else TypeError
// "<cls> state must be a tuple of <n> items".
std::vector<py::object> state_items(py::handle state, std::size_t n, const char *cls);

// An instance of a registered class (or subclass), by reference.
template <typename T>
T &to_cls(py::handle obj, const char *param, const char *pyname) {
    if (!py::isinstance<T>(obj)) type_error(param, "'" + type_name(obj) + "' object cannot be converted to '" + pyname + "'");
    return obj.cast<T &>();
}

// A sequence index as Python lists take it: negative counts from the end;
// IndexError "<what> index out of range" outside, TypeError for a non-integer.
std::size_t seq_index(py::handle obj, std::size_t len, const char *what);

// Permutations: from any sequence of ints 0..255 (validated), to a tuple.
// Their stub annotations say so, so that c.permut(c.perm) type-checks.
#define DRAVIK_PERM_ARG "typing.Sequence[builtins.int]"
#define DRAVIK_PERM_RESULT "builtins.tuple[builtins.int, ...]"
Permut32 to_permut(py::handle obj, const char *param);
py::tuple permut_to_py(Permut32 p);

// Python hash from the native 64-bit hash: low bits as signed, -1 -> -2.
inline py::int_ py_hash(uint64_t h) {
    auto s = static_cast<int64_t>(h);
    return py::int_(s == -1 ? int64_t(-2) : s);
}

// ------------------------------------------------------------- members

void set_class_doc(py::handle cls, const std::string &full, const std::string &description);

// Deleting a settable property raises AttributeError "can't delete attribute".
void forbid_delete(py::handle cls, const char *name);

// An object whose value was never built (made by cls.__new__(cls), or
// unpickled or copied without its state) holds no value. Where the binding
// layer would hand such an object's storage to a method unconstructed, this
// raises TypeError "<Name> object is not initialised" instead.
[[noreturn]] void refuse_uninitialised(py::handle cls);
template <typename T>
void *no_unconstructed_value(std::size_t) {
    refuse_uninitialised(reinterpret_cast<PyObject *>(py::detail::get_type_info(typeid(T))->type));
}

template <typename T>
class Class {
   public:
    Class(py::module_ &m, const char *name, const std::string &doc, const std::string &ctor_sig = "")
        : cls_(m, name), stub_(stub_class(name)) {
        // The stored docstring carries the constructor's text signature;
        // Python shows only the description as __doc__.
        set_class_doc(cls_, ctor_sig.empty() ? doc : runtime_doc(name, ctor_sig, doc), doc);
        // Asked for storage only by a call on an object without a value.
        py::detail::get_type_info(typeid(T))->operator_new = &no_unconstructed_value<T>;
        stub_.doc = doc;
        m.attr("__all__").attr("append")(name);
        // Without a __reduce__ of its own, pickle protocols 0 and 1 would
        // call the binding's base type on the object and abort the process;
        // a class refuses pickling plainly unless pickle() below enables it.
        std::string refusal = "cannot pickle '" + std::string(name) + "' object";
        cls_.def("__reduce__", [refusal](py::handle) -> py::object { throw py::type_error(refusal); });
    }

    py::class_<T> &cls() { return cls_; }
    StubClass &stub() { return stub_; }

    // Instance method: sig is "(self, a: T) -> R".
    template <typename F, typename... Extra>
    Class &method(const char *name, const std::string &sig, const std::string &doc, F &&f, const Extra &...extra) {
        cls_.def(name, std::forward<F>(f), py::doc(runtime_doc(name, sig, doc).c_str()), extra...);
        add_stub("def " + std::string(name) + sig, doc, false);
        return *this;
    }

    template <typename F, typename... Extra>
    Class &static_method(const char *name, const std::string &sig, const std::string &doc, F &&f,
                         const Extra &...extra) {
        cls_.def_static(name, std::forward<F>(f), py::doc(runtime_doc(name, sig, doc).c_str()), extra...);
        add_stub("@staticmethod\n    def " + std::string(name) + sig, doc, false);
        return *this;
    }

    // Constructor: sig is "(self, a: T)"; the docstring only describes it.
    template <typename F, typename... Extra>
    Class &init(const std::string &sig, const std::string &doc, F &&f, const Extra &...extra) {
        std::string text = "__init__" + text_signature(sig) + "\n--\n\n" + doc;
        cls_.def(py::init(std::forward<F>(f)), py::doc(text.c_str()), extra...);
        add_stub("def __init__" + sig + " -> None", doc, false);
        return *this;
    }

    template <typename G>
    Class &property(const char *name, const std::string &type, const std::string &doc, G &&getter) {
        cls_.def_property_readonly(name, std::forward<G>(getter), py::doc(doc.c_str()));
        add_stub("@property\n    def " + std::string(name) + "(self) -> " + type, doc, false);
        return *this;
    }

    template <typename G, typename S>
    Class &property_rw(const char *name, const std::string &type, const std::string &doc, G &&getter, S &&setter) {
        cls_.def_property(name, std::forward<G>(getter), std::forward<S>(setter), py::doc(doc.c_str()));
        forbid_delete(cls_, name);
        add_stub("@property\n    def " + std::string(name) + "(self) -> " + type, doc, false);
        add_stub("@" + std::string(name) + ".setter\n    def " + std::string(name) + "(self, value: " + type +
                     ") -> None",
                 "", false);
        return *this;
    }

    // A method with several typed call forms: `sig` is the runtime text
    // signature, each of `forms` becomes one @typing.overload stub line.
    template <typename F, typename... Extra>
    Class &overloaded(const char *name, const std::string &sig, const std::vector<std::string> &forms,
                      const std::string &doc, F &&f, const Extra &...extra) {
        cls_.def(name, std::forward<F>(f), py::doc(runtime_doc(name, sig, doc).c_str()), extra...);
        for (std::size_t i = 0; i < forms.size(); ++i)
            add_stub("@typing.overload\n    def " + std::string(name) + forms[i], i == 0 ? doc : "", false);
        return *this;
    }

    // Pickling and copying: `get` returns the state (a tuple), `set` builds a
    // value from it. The object reduces to (copyreg.__newobj__, (cls,), state)
    // with every protocol: unpickling makes a bare instance and builds the
    // value in it through __setstate__, so classes without a Python
    // constructor pickle too.
    template <typename Get, typename Set>
    Class &pickle(const std::string &state_type, Get get, Set set) {
        cls_.def(py::pickle([get](const T &v) -> py::object { return get(v); },
                            [set](py::object state) -> T { return set(state); }));
        py::delattr(cls_, "__reduce__");  // the refusal installed by the constructor
        cls_.def("__reduce__", [](py::handle self) -> py::object {
            py::object newobj = py::module_::import("copyreg").attr("__newobj__");
            return py::make_tuple(newobj, py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
        });
        add_stub("def __getstate__(self) -> " + state_type, "", false);
        add_stub("def __setstate__(self, state: " + state_type + ") -> None", "", false);
        return *this;
    }

    // Protocol slot (__eq__, __hash__, ...): stub line only, no docstring text.
    template <typename F, typename... Extra>
    Class &slot(const char *name, const std::string &sig, F &&f, const Extra &...extra) {
        cls_.def(name, std::forward<F>(f), extra...);
        add_stub("def " + std::string(name) + sig, "", false);
        return *this;
    }

   private:
    void add_stub(const std::string &decl, const std::string &doc, bool) {
        std::string s = "    " + decl + ":";
        if (doc.empty()) {
            s += " ...";
        } else {
            s += "\n        \"\"\"" + doc + "\"\"\"";
        }
        stub_.members.push_back(s);
    }

    py::class_<T> cls_;
    StubClass &stub_;
};

// Iteration over a vector of instructions held by the Python object `self`
// (each yielded once, in order, as a new Instr), and membership by value.
// Needed where indexing wraps around: Python's fallback iteration through
// __getitem__ would never end.
template <typename T, typename Instrs>
void instruction_sequence(Class<T> &c, Instrs instrs) {
    c.slot("__iter__", "(self) -> typing.Iterator[Instr]", [instrs](py::object self) {
        const auto &v = instrs(self.cast<const T &>());
        return py::make_iterator<py::return_value_policy::copy>(v.begin(), v.end());
    }, py::keep_alive<0, 1>());
    c.slot("__contains__", "(self, item: builtins.object) -> builtins.bool", [instrs](const T &x, py::object item) {
        if (!py::isinstance<Instr32>(item)) return false;
        const auto &v = instrs(x);
        return std::find(v.begin(), v.end(), item.cast<const Instr32 &>()) != v.end();
    });
}

// Equality-only comparison: == / != on the native values, NotImplemented for
// other operand types and for the ordering operators.
template <typename T>
void equality_only(Class<T> &c) {
    c.slot("__eq__", "(self, other: builtins.object) -> builtins.bool", [](py::object self, py::object other) -> py::object {
        if (!py::isinstance<T>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(self.cast<const T &>() == other.cast<const T &>());
    });
    c.slot("__ne__", "(self, other: builtins.object) -> builtins.bool", [](py::object self, py::object other) -> py::object {
        if (!py::isinstance<T>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(!(self.cast<const T &>() == other.cast<const T &>()));
    });
}

// Full ordering through a three-way compare returning <0, 0, >0.
template <typename T, typename Cmp>
void full_ordering(Class<T> &c, Cmp cmp) {
    auto op = [cmp](auto pred) {
        return [cmp, pred](py::object self, py::object other) -> py::object {
            if (!py::isinstance<T>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(pred(cmp(self.cast<const T &>(), other.cast<const T &>())));
        };
    };
    const std::string sig = "(self, other: builtins.object) -> builtins.bool";
    c.slot("__eq__", sig, op([](int r) { return r == 0; }));
    c.slot("__ne__", sig, op([](int r) { return r != 0; }));
    c.slot("__lt__", sig, op([](int r) { return r < 0; }));
    c.slot("__le__", sig, op([](int r) { return r <= 0; }));
    c.slot("__gt__", sig, op([](int r) { return r > 0; }));
    c.slot("__ge__", sig, op([](int r) { return r >= 0; }));
}

// Dense complex matrices: a 2-D complex128 array, or whatever numpy.asarray
// (without a dtype) turns into one.
py::array_t<std::complex<double>> to_complex_matrix(py::handle obj, const char *param);
// A new (rows, cols) complex128 array whose element [r][c] is entry (r, c).
py::array_t<std::complex<double>> matrix_to_numpy(const CMatrix &m);

}  // namespace dravik::bind
