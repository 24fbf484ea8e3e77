/*
 * Exposes Evaluator to Python: a constructor that draws the states from operating-system entropy
 * or from a 64-bit seed, plus qubit count, evaluation, symbol values, the empty-circuit key,
 * equality, repr and pickling. evaluate turns a Python sequence of Instr into a vector, calls
 * Evaluator::evaluate and converts both permutations with permut_to_py. Pickling stores the seed,
 * both states' real and imaginary parts and the symbol angles, and unpickling rebuilds the
 * evaluator from those stored values after checking their lengths and finiteness.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "binding.pybind.h"
#include "search/evaluator.h"
#include "state/order_info.h"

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
               // A qubit count the evaluator does not support is the caller's mistake.
               if (seed.is_none())
                   return as_user_error(UserError::Kind::Value, [&] { return Evaluator::from_random(q); });
               // The seed is converted before any state is drawn, so a bad seed fails without the
               // evaluator being built.
               auto s = to_u64(seed, "seed");
               return as_user_error(UserError::Kind::Value, [&] { return Evaluator::from_seed(q, s); });
           },
           py::arg("nqubits"), py::arg("seed") = py::none());
    c.method("nqubits", "(self) -> builtins.int", "Returns evaluator qubit count.",
             [](const Evaluator &e) { return e.nqubits(); });
    c.method("evaluate",
             "(self, instrs: typing.Sequence[Instr]) -> builtins.tuple[StateVec, " DRAVIK_PERM_RESULT ", "
             DRAVIK_PERM_RESULT ", StateVec]",
             "Python wrapper for circuit evaluation."
             "\n"
             "\n"
             "Returns (canonical state, front permutation, back permutation, forward state):\n"
             "circuits equal up to global phase and relabellings of their input and output\n"
             "qubits get the same canonical state, whose hash is the search's key.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate\n"
             "    >>> x, cx = Gate.from_name(\"x\"), Gate.from_name(\"cx\")\n"
             "    >>> ev = Evaluator(2, seed=1)\n"
             "    >>> key = lambda instrs: ev.evaluate(instrs)[0].hash_value()\n"
             "    >>> key([x(0)]) == key([x(1)]), key([cx(0, 1)]) == key([cx(1, 0)]), key([x(0)]) == key([cx(0, 1)])\n"
             "    (True, True, False)",
             [](const Evaluator &e, py::object instrs) {
                 // Every element must convert to Instr; the "instrs" name is passed so that
                 // conversion errors can name the argument.
                 auto cs = to_vec<Instr32>(instrs, "instrs",
                                           [](py::handle h) { return to_cls<Instr32>(h, "instrs", "Instr"); });
                 // evaluate gives only the first permutation pair, so a circuit with several equal
                 // labellings shows just one pair here.
                 auto [canonical, front, back, state] = e.evaluate(cs);
                 return py::make_tuple(std::move(canonical), permut_to_py(front), permut_to_py(back), std::move(state));
             },
             py::arg("instrs"));
    // The list is a copy of symbols.theta, so changing it does not change the evaluator.
    c.method("symbol_values", "(self) -> builtins.list[builtins.float]",
             "The values (radians) this evaluator binds to the angle symbols θ0, θ1, ... of symbolic\n"
             "gates, drawn with its states (from its seed, when it has one).",
             [](const Evaluator &e) { return std::vector<double>(e.symbols.theta.begin(), e.symbols.theta.end()); });
    c.method("initial_key", "(self) -> builtins.int", "Hash key for the empty circuit under this evaluator."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate\n"
             "    >>> ev, z = Evaluator(1, seed=1), Gate.from_name(\"z\")\n"
             "    >>> ev.initial_key() == ev.evaluate([z(0), z(0)])[0].hash_value()\n"
             "    True",
             [](const Evaluator &e) { return e.initial_key(); });
    equality_only(c);
    c.slot("__repr__", "(self) -> builtins.str", [](const Evaluator &e) {
        // Evaluable when the states come from a seed.
        if (e.seed) return "Evaluator(" + std::to_string(e.nqubits()) + ", seed=" + std::to_string(*e.seed) + ")";
        return "<Evaluator: " + std::to_string(e.nqubits()) + " qubits, states from operating-system entropy>";
    });
    // The qubit count, both states and the symbol values (and the seed, when
    // there is one), so that an unpickled evaluator, in a worker process say,
    // files every circuit, symbolic gates included, under the same key.
    c.pickle(
        "builtins.tuple[typing.Optional[builtins.int], builtins.list[builtins.float], builtins.list[builtins.float], "
        "builtins.list[builtins.float], builtins.list[builtins.float], builtins.list[builtins.float]]",
        [](const Evaluator &e) {
            // An entropy-drawn evaluator pickles None here, and its states travel only as the
            // amplitude lists.
            py::object seed = e.seed ? py::object(py::int_(*e.seed)) : py::object(py::none());
            return py::make_tuple(seed, e.initial_state.re, e.initial_state.im, e.backtrack_state.re,
                                  e.backtrack_state.im, std::vector<double>(e.symbols.theta.begin(), e.symbols.theta.end()));
        },
        [](py::object state) {
            auto items = state_items(state, 6, "Evaluator");
            auto floats = [](py::handle h) {
                return to_vec<double>(h, "state", [](py::handle x) { return to_f64(x, "state"); });
            };
            // The evaluator is default-built and filled in field by field; seed stays empty unless
            // a seed was stored, so the repr matches the original.
            Evaluator e;
            if (!items[0].is_none()) e.seed = to_u64(items[0], "state");
            e.initial_state = StateVec(floats(items[1]), floats(items[2]));
            e.backtrack_state = StateVec(floats(items[3]), floats(items[4]));
            // The length comes from initial_state alone, so each of the other three lists is
            // checked against it.
            const std::size_t n = e.initial_state.len();
            // Lengths must be a power of two between 1 and 2**ORDER_POSITIONS: 8 (three qubits)
            // passes, while 6 fails because 6 & 5 is 4. A 0-qubit evaluator has length 1, and 1 &
            // 0 is 0, so it passes too.
            if (n == 0 || n > (std::size_t(1) << ORDER_POSITIONS) || (n & (n - 1)) != 0 ||
                e.initial_state.im.size() != n || e.backtrack_state.re.size() != n || e.backtrack_state.im.size() != n)
                throw py::value_error("invalid Evaluator state: four amplitude lists of one length 2**n, n at most " +
                                      std::to_string(ORDER_POSITIONS));
            // Exactly MAX_SYMBOLS finite angles are accepted; a NaN or infinite angle is refused.
            const std::vector<double> theta = floats(items[5]);
            if (theta.size() != MAX_SYMBOLS || !std::all_of(theta.begin(), theta.end(), [](double t) { return std::isfinite(t); }))
                throw py::value_error("invalid Evaluator state: " + std::to_string(MAX_SYMBOLS) +
                                      " finite symbol values");
            std::array<double, MAX_SYMBOLS> angles{};
            std::copy(theta.begin(), theta.end(), angles.begin());
            // The symbol values are rebuilt from the stored angles, so symbolic gates get the same
            // values as in the pickled evaluator, whether or not it had a seed.
            e.symbols = SymbolValues::from_angles(angles);
            return e;
        });
}

}  // namespace dravik::bind
