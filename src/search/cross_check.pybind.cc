/*
 * Exposes four cross-checks of RawECCs to Python: lookup of a candidate's class, one-step key
 * walking, re-filing under another evaluator, and the subset check between two maps. Each method's
 * lambda converts its Python arguments with the binding helpers, passing each parameter's name,
 * then forwards to the RawECCs member of the same name. The lambdas keep no state of their own;
 * every result or exception comes from RawECCs.
 */
#include "binding.pybind.h"
#include "search/raw_eccs.h"

namespace dravik::bind {

namespace {
// Converts an evaluator argument through to_cls with the type name "Evaluator" and the caller's
// parameter name, so each method below writes only the parameter name.
const Evaluator &to_evaluator(py::handle h, const char *param) { return to_cls<Evaluator>(h, param, "Evaluator"); }
}  // namespace

// Adds the methods to the RawECCs class wrapper `c`, which must already exist when this is called.
void bind_raw_eccs_cross_checks(Class<RawECCs> &c) {
    c.method("find_equivalents", "(self, evaluator: Evaluator, instrs: typing.Sequence[Instr]) -> typing.Optional[ECC]",
             "Python wrapper returning equivalent circuits for a candidate program."
             "\n"
             "\n"
             "The class that `instrs` falls into (under `evaluator`, the one of the search),\n"
             "every member written in the frame of `instrs`; None when no class matches.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> h, x, z = (Gate.from_name(n) for n in (\"h\", \"x\", \"z\"))\n"
             "    >>> ev = Evaluator(1, seed=1)\n"
             "    >>> raw, _ = RawECCs.generate(ev, [h, x, z], 3, verbose=False)\n"
             "    >>> [c.instrs for c in raw.find_equivalents(ev, [h(0), x(0), h(0)])][:2]\n"
             "    [[z(0)], [h(0), x(0), h(0)]]",
             [](const RawECCs &r, py::object evaluator, py::object instrs) {
                 // Must be the evaluator the map was searched under, as the docstring says; keys
                 // from any other evaluator would not match the map's classes.
                 const Evaluator &ev = to_evaluator(evaluator, "evaluator");
                 // Each element is converted on its own through to_cls, under the parameter name
                 // "instrs", so a wrong element is reported as that parameter.
                 auto v = to_vec<Instr32>(instrs, "instrs",
                                          [](py::handle h) { return to_cls<Instr32>(h, "instrs", "Instr"); });
                 // Returns an optional, which the signature shows to Python as Optional[ECC]: None
                 // when no class matches.
                 return r.find_equivalents(ev, v);
             },
             py::arg("evaluator"), py::arg("instrs"));
    c.method("compute_next_key",
             "(self, evaluator: Evaluator, current_key: builtins.int, instr: Instr) -> typing.Optional[builtins.int]",
             "Computes the next reachable ECC hash after appending one instruction.\n\n"
             "Returns `None` when the resulting state was not discovered in this map."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> x = Gate.from_name(\"x\")\n"
             "    >>> ev = Evaluator(1, seed=1)\n"
             "    >>> raw, _ = RawECCs.generate(ev, [x], 2, verbose=False)\n"
             "    >>> k1 = raw.compute_next_key(ev, ev.initial_key(), x(0))       # the class of x(0)\n"
             "    >>> raw.compute_next_key(ev, k1, x(0)) == ev.initial_key()      # x(0) x(0): the empty circuit\n"
             "    True",
             [](const RawECCs &r, py::object evaluator, py::object current_key, py::object instr) {
                 const Evaluator &ev = to_evaluator(evaluator, "evaluator");
                 // The key is taken as an unsigned 64-bit value, the width of the map's keys. In
                 // the docstring example it comes from ev.initial_key() or from an earlier call.
                 uint64_t key = to_u64(current_key, "current_key");
                 // The instruction is converted inline, and the result is an optional key that is
                 // None when the extended circuit's class was not discovered.
                 return r.compute_next_key(ev, key, to_cls<Instr32>(instr, "instr", "Instr"));
             },
             py::arg("evaluator"), py::arg("current_key"), py::arg("instr"));
    c.method("switch_evaluator", "(self, new_evaluator: Evaluator) -> RawECCs",
             "Re-evaluates all stored circuits under a new evaluator.\n\n"
             "Useful for cross-checking evaluator-independence of discovered classes."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> h, t = Gate.from_name(\"h\"), Gate.from_name(\"t\")\n"
             "    >>> raw, _ = RawECCs.generate(Evaluator(1, seed=1), [h, t], 3, verbose=False)\n"
             "    >>> raw.switch_evaluator(Evaluator(1, seed=2)).simplify() == raw.simplify()\n"
             "    True",
             [](const RawECCs &r, py::object new_evaluator) {
                 // The member is called on a const map, so the source stays as it was and the
                 // switched copy is a new RawECCs.
                 return r.switch_evaluator(to_evaluator(new_evaluator, "new_evaluator"));
             },
             py::arg("new_evaluator"));
    c.method("check_identity_subset", "(self, ecc1: RawECCs, evaluator: Evaluator) -> None",
             "Checks that every identity in `self` is representable in `ecc1`."
             "\n"
             "\n"
             "`evaluator` is the one whose keys `ecc1` holds. Returns None when the check\n"
             "passes; raises dravik.InternalError with a diagnostic otherwise.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> h, t = Gate.from_name(\"h\"), Gate.from_name(\"t\")\n"
             "    >>> ev, ev2 = Evaluator(1, seed=1), Evaluator(1, seed=2)\n"
             "    >>> raw, _ = RawECCs.generate(ev, [h, t], 3, verbose=False)\n"
             "    >>> moved = raw.switch_evaluator(ev2)\n"
             "    >>> moved.check_identity_subset(raw, ev), raw.check_identity_subset(moved, ev2)\n"
             "    (None, None)",
             [](const RawECCs &r, py::object ecc1, py::object evaluator) {
                 // `ecc1` is the map being checked against. In the docstring example `moved` is
                 // checked against `raw` with `ev`, and `raw` against `moved` with `ev2`.
                 const RawECCs &other = to_cls<RawECCs>(ecc1, "ecc1", "RawECCs");
                 // The check returns nothing; a failure surfaces as an exception, so the Python
                 // call yields None only when it passes.
                 r.check_identity_subset(other, to_evaluator(evaluator, "evaluator"));
             },
             py::arg("ecc1"), py::arg("evaluator"));
}

}  // namespace dravik::bind
