#include <algorithm>

#include "binding.pybind.h"
#include "search/evaluator.h"

namespace dravik::bind {

void bind_evaluator(py::module_ &m) {
    Class<Evaluator> c(m, "Evaluator",
                       "Randomized evaluator used to hash circuits and recover permutation metadata.",
                       "(nqubits, seed=None)");
    c.init("(self, nqubits: builtins.int, seed: typing.Optional[builtins.int] = None)",
           "Creates a random evaluator for `nqubits`.",
           // With a seed (0 to 2**64 - 1) both states are drawn reproducibly:
           // equal seeds give equal evaluators and so identical searches.
           [](py::object n, py::object seed) {
               // Counts of 32 and more all fail with the state-vector size message.
               auto q = unsigned(std::min<std::size_t>(to_usize(n, "nqubits"), 32));
               if (seed.is_none()) return Evaluator::from_random(q);
               return Evaluator::from_seed(q, to_u64(seed, "seed"));
           },
           py::arg("nqubits"), py::arg("seed") = py::none());
    c.method("nqubits", "(self) -> builtins.int", "Returns evaluator qubit count.",
             [](const Evaluator &e) { return e.nqubits(); });
    c.method("evaluate",
             "(self, instrs: typing.Sequence[Instr]) -> builtins.tuple[StateVec, " DRAVIK_PERM_RESULT ", "
             DRAVIK_PERM_RESULT ", StateVec]",
             "Python wrapper for circuit evaluation.",
             [](const Evaluator &e, py::object instrs) {
                 auto cs = to_vec<Instr32>(instrs, "instrs",
                                           [](py::handle h) { return to_cls<Instr32>(h, "instrs", "Instr"); });
                 auto [canonical, front, back, state] = e.evaluate(cs);
                 return py::make_tuple(std::move(canonical), permut_to_py(front), permut_to_py(back), std::move(state));
             },
             py::arg("instrs"));
    c.method("symbol_values", "(self) -> builtins.list[builtins.float]",
             "The values (radians) this evaluator binds to the angle symbols θ0, θ1, ... of symbolic\n"
             "gates, drawn with its states (from its seed, when it has one).",
             [](const Evaluator &e) { return std::vector<double>(e.symbols.theta.begin(), e.symbols.theta.end()); });
    c.method("initial_key", "(self) -> builtins.int", "Hash key for the empty circuit under this evaluator.",
             [](const Evaluator &e) { return e.initial_key(); });
    equality_only(c);
}

}  // namespace dravik::bind
