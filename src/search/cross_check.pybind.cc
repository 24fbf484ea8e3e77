#include "binding.pybind.h"
#include "search/raw_eccs.h"

namespace dravik::bind {

namespace {
const Evaluator &to_evaluator(py::handle h, const char *param) { return to_cls<Evaluator>(h, param, "Evaluator"); }
}  // namespace

void bind_raw_eccs_cross_checks(Class<RawECCs> &c) {
    c.method("find_equivalents", "(self, evaluator: Evaluator, instrs: typing.Sequence[Instr]) -> typing.Optional[ECC]",
             "Python wrapper returning equivalent circuits for a candidate program.",
             [](const RawECCs &r, py::object evaluator, py::object instrs) {
                 const Evaluator &ev = to_evaluator(evaluator, "evaluator");
                 auto v = to_vec<Instr32>(instrs, "instrs",
                                          [](py::handle h) { return to_cls<Instr32>(h, "instrs", "Instr"); });
                 return r.find_equivalents(ev, v);
             },
             py::arg("evaluator"), py::arg("instrs"));
    c.method("compute_next_key",
             "(self, evaluator: Evaluator, current_key: builtins.int, instr: Instr) -> typing.Optional[builtins.int]",
             "Computes the next reachable ECC hash after appending one instruction.\n\n"
             "Returns `None` when the resulting state was not discovered in this map.",
             [](const RawECCs &r, py::object evaluator, py::object current_key, py::object instr) {
                 const Evaluator &ev = to_evaluator(evaluator, "evaluator");
                 uint64_t key = to_u64(current_key, "current_key");
                 return r.compute_next_key(ev, key, to_cls<Instr32>(instr, "instr", "Instr"));
             },
             py::arg("evaluator"), py::arg("current_key"), py::arg("instr"));
    c.method("switch_evaluator", "(self, new_evaluator: Evaluator) -> RawECCs",
             "Re-evaluates all stored circuits under a new evaluator.\n\n"
             "Useful for cross-checking evaluator-independence of discovered classes.",
             [](const RawECCs &r, py::object new_evaluator) {
                 return r.switch_evaluator(to_evaluator(new_evaluator, "new_evaluator"));
             },
             py::arg("new_evaluator"));
    c.method("check_identity_subset", "(self, ecc1: RawECCs, evaluator: Evaluator) -> None",
             "Checks that every identity in `self` is representable in `ecc1`.",
             [](const RawECCs &r, py::object ecc1, py::object evaluator) {
                 const RawECCs &other = to_cls<RawECCs>(ecc1, "ecc1", "RawECCs");
                 r.check_identity_subset(other, to_evaluator(evaluator, "evaluator"));
             },
             py::arg("ecc1"), py::arg("evaluator"));
}

}  // namespace dravik::bind
