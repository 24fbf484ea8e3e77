// Module entry: creates `dravik.dravik` and registers the classes in their
// fixed order. Each class lives in its own *.pybind.cc file and provides a
// bind_* function; the order here is the order of `__all__`.
#include <pybind11/pybind11.h>

#include <new>
#include <string>
#include <utility>
#include <stdexcept>

#include "binding.pybind.h"
#include "utils/error.h"
#include "utils/interrupt.h"

namespace py = pybind11;

namespace dravik::bind {
// Weak so the module builds while a class is still being written; every
// class of the finished module provides its function.
#define DRAVIK_BINDER(fn) __attribute__((weak)) void fn(py::module_ &m);
DRAVIK_BINDER(bind_argument)
DRAVIK_BINDER(bind_instruction)
DRAVIK_BINDER(bind_gate)
DRAVIK_BINDER(bind_instr)
DRAVIK_BINDER(bind_statevec)
DRAVIK_BINDER(bind_ecc)
DRAVIK_BINDER(bind_eccs)
DRAVIK_BINDER(bind_raw_eccs)
DRAVIK_BINDER(bind_evaluator)
DRAVIK_BINDER(bind_circ)
DRAVIK_BINDER(bind_identity_circ)
DRAVIK_BINDER(bind_identity_prover)
DRAVIK_BINDER(bind_proof)
DRAVIK_BINDER(bind_wide_circ)
DRAVIK_BINDER(bind_optimizer)
#undef DRAVIK_BINDER
}  // namespace dravik::bind

PYBIND11_MODULE(dravik, m) {
    using namespace dravik::bind;
    py::options options;
    options.disable_function_signatures();

    m.doc() =
        "Python extension module entrypoint.\n\n"
        "Registers the native classes of dravik (gates, instructions, state vectors, evaluators, "
        "ECC collections, circuits, identities, the prover and proofs); the Python package "
        "`python/dravik/__init__` re-exports and wraps them.";
    m.attr("__all__") = py::list();

    static py::exception<dravik::InternalError> internal_error(m, "InternalError", PyExc_BaseException);
    py::setattr(internal_error, "__doc__", py::str("A failed internal consistency check."));
    // Mistakes that ordinary input can make: each class is both InternalError
    // (what such failures always raised) and the ordinary exception class.
    static PyObject *user_errors[3];  // by UserError::Kind; kept for the life of the process
    const std::pair<const char *, PyObject *> user_kinds[3] = {
        {"UserValueError", PyExc_ValueError}, {"UserIndexError", PyExc_IndexError}, {"UserTypeError", PyExc_TypeError}};
    for (int k = 0; k < 3; ++k) {
        auto [name, base] = user_kinds[k];
        std::string qualified = std::string("dravik.") + name;
        std::string doc = std::string("A mistake in the input: both InternalError and ") +
                          reinterpret_cast<PyTypeObject *>(base)->tp_name + ", with the same message.";
        py::tuple bases = py::make_tuple(internal_error, py::handle(base));
        PyObject *cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc.c_str(), bases.ptr(), nullptr);
        if (!cls) throw py::error_already_set();
        user_errors[k] = cls;
        m.attr(name) = py::reinterpret_borrow<py::object>(cls);
    }
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const dravik::UserError &e) {
            PyErr_SetString(user_errors[int(e.kind())], e.what());
        } catch (const dravik::InternalError &e) {
            PyErr_SetString(internal_error.ptr(), e.what());
        } catch (const dravik::LimitError &e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const py::error_already_set &) {
            throw;
        } catch (const py::builtin_exception &) {
            throw;
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &e) {
            // Anything else escaping the core is a broken invariant too.
            PyErr_SetString(internal_error.ptr(), e.what());
        }
    });

    // Long native calls poll this between work items so that Ctrl-C stops
    // them: the pending KeyboardInterrupt unwinds the call and reaches Python.
    dravik::set_interrupt_hook([] {
        if (PyGILState_Check() && PyErr_CheckSignals() != 0) throw py::error_already_set();
    });

    for (auto fn : {bind_argument, bind_instruction, bind_gate, bind_instr, bind_statevec, bind_ecc, bind_eccs,
                    bind_raw_eccs, bind_evaluator, bind_circ, bind_identity_circ, bind_identity_prover, bind_proof,
                    bind_wide_circ, bind_optimizer})
        if (fn) fn(m);

    // Type-stub text for tools/gen_stub.py; not part of the public interface.
    m.attr("_stub_text") = py::str(render_stub(m.attr("__all__").cast<std::vector<std::string>>()));
}
