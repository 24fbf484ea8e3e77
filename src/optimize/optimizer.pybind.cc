// Python face of the optimiser: Optimizer(eccs, cost=...) and the result of
// Optimizer.optimize.
#include <tbb/task_arena.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "binding.pybind.h"
#include "optimize/optimizer.h"
#include "search/eccs.h"

namespace dravik::bind {

using optimize::CostModel;
using optimize::OptimizeOutcome;

namespace {

// The Python type written into the signatures of the cost properties; its three branches match the
// three shapes cost_py returns.
#define DRAVIK_COST "typing.Union[builtins.int, builtins.float, builtins.tuple[builtins.int, builtins.int]]"

// The cost as Python reports it: a gate count, (primary count, gates) for the
// lexicographic models, a float for weights.
py::object cost_py(CostModel::Kind kind, double v) {
    // Lexicographic costs arrive as primary count times LEX plus gates and are split back into a
    // pair. For v = 2*LEX + 37 the rounded total gives primary = 2 and remainder 37, reported as
    // (2, 37); llround absorbs any fractional error in v first.
    switch (kind) {
        case CostModel::Kind::Gates: return py::int_(int64_t(std::llround(v)));
        case CostModel::Kind::TwoQubit:
        case CostModel::Kind::TCount: {
            int64_t total = std::llround(v);
            int64_t primary = total / int64_t(optimize::LEX);
            return py::make_tuple(primary, total - primary * int64_t(optimize::LEX));
        }
        // Only Kind::Weights reaches here, and weights may be fractional, so the raw double is
        // returned.
        default: return py::float_(v);
    }
}

// State kept by the Python Optimizer between calls. The rule index sits behind a shared_ptr, so
// copies of this struct share one index instead of rebuilding it. The cost kind and weights are
// copied into a fresh CostModel on each optimize call.
struct PyOptimizer {
    std::shared_ptr<const optimize::Optimizer> core;
    CostModel::Kind kind = CostModel::Kind::Gates;
    std::string cost_name = "gates";
    std::map<std::string, double> weights;
    py::object callable;  // None unless cost is a callable
    bool allow_relabel = false;
};

// Kind is kept so every cost property can be formatted with cost_py. The input's counts are stored
// here because the outcome holds only the result circuit.
struct PyResult {
    OptimizeOutcome out;
    CostModel::Kind kind;
    uint64_t seed = 0;
    py::dict initial_counts;
};

py::dict counts_py(const WideCirc &c) {
    py::dict d;
    d["gates"] = c.len();
    d["two_qubit"] = c.count_two_qubit();
    d["t"] = c.count_t();
    return d;
}

// Python bool is a subclass of int, so it is refused before the int test; otherwise True would
// pass as a weight of 1. NaN, infinities and negative values raise ValueError, e.g. -1.0 or
// float('inf').
double weight_py(py::handle v, const std::string &name) {
    if (py::isinstance<py::bool_>(v) || !(py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v)))
        throw py::type_error("cost: the weight of '" + name + "' must be a number, not '" + type_name(v) + "'");
    double w = v.cast<double>();
    if (!std::isfinite(w) || w < 0) throw py::value_error("cost: the weight of '" + name + "' must be finite and not negative");
    return w;
}

// The ECC width and allow_relabel are validated first, then cost is dispatched on its Python type:
// str, then dict, then callable. The rule index is built only after every argument has been
// accepted, so a bad cost raises before that work is done.
PyOptimizer make_optimizer(py::object eccs, py::object cost, py::object relabel) {
    PyOptimizer o;
    const ECCs &e = to_cls<ECCs>(eccs, "eccs", "ECCs");
    if (e.nqubits > optimize::MAX_PATTERN_QUBITS) throw py::value_error("eccs: rules on more than 8 qubits");
    o.allow_relabel = to_bool(relabel, "allow_relabel");
    if (py::isinstance<py::str>(cost)) {
        o.cost_name = cost.cast<std::string>();
        auto k = CostModel::kind_from_name(o.cost_name);
        if (!k) throw py::value_error("cost: expected 'gates', 'cx', 't', a dict of weights or a callable, got '" +
                                      o.cost_name + "'");
        o.kind = *k;
    } else if (py::isinstance<py::dict>(cost)) {
        o.kind = CostModel::Kind::Weights;
        o.cost_name = "weights";
        // Any string key is accepted, including names outside the rules' gate set; gates not
        // listed weigh 1 in CostModel.
        for (auto [k, v] : cost.cast<py::dict>()) {
            if (!py::isinstance<py::str>(k)) throw py::type_error("cost: weights are keyed by gate name (str)");
            auto name = k.cast<std::string>();
            o.weights[name] = weight_py(v, name);
        }
    } else if (PyCallable_Check(cost.ptr())) {
        o.kind = CostModel::Kind::Weights;
        o.cost_name = "callable";
        o.callable = cost;
    } else {
        type_error("cost", "expected 'gates', 'cx', 't', a dict of weights or a callable, got '" + type_name(cost) + "'");
    }
    o.core = std::make_shared<optimize::Optimizer>(optimize::RuleSet::from_eccs(e));
    return o;
}

// Rethrown after the search when the progress callable fails with anything
// but KeyboardInterrupt (which only stops the search).
struct ProgressFailure {
    // Holds the Python error raised by the progress callable. It is rethrown once optimize has
    // returned, because optimize ends the search on an exception and returns normally.
    std::optional<py::error_already_set> error;
};

// Converts and checks every argument into OptimizeOptions and a CostModel, runs the search,
// optionally inside a TBB arena, and returns the outcome with the seed, the cost kind and the
// input's counts.
PyResult run_optimize(const PyOptimizer &o, py::object circuit, py::object time_limit, py::object seed,
                      py::object check, py::object max_rounds, py::object progress, py::object threads) {
    const WideCirc &c = to_cls<WideCirc>(circuit, "circuit", "WideCirc");
    optimize::OptimizeOptions opt;
    opt.time_limit = to_f64(time_limit, "time_limit");
    // Written as !(x >= 0) so NaN fails the test along with negative values; isfinite then rejects
    // infinity.
    if (!(opt.time_limit >= 0) || !std::isfinite(opt.time_limit))
        throw py::value_error("time_limit: expected a finite number of seconds, not negative");
    PyResult r;
    // With no seed given, two 32-bit draws are joined and shifted right by one, so the drawn seed
    // is always below 2^63. It is stored in the result so the run can be repeated.
    if (seed.is_none()) {
        std::random_device rd;
        r.seed = (uint64_t(rd()) << 32 | rd()) >> 1;
    } else {
        r.seed = to_u64(seed, "seed");
    }
    opt.seed = r.seed;
    opt.check = to_bool(check, "check");
    opt.max_rounds = to_u64(max_rounds, "max_rounds");
    opt.allow_relabel = o.allow_relabel;
    const std::size_t nthreads = to_usize(threads, "threads");
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        type_error("progress", "expected a callable or None, got '" + type_name(progress) + "'");

    CostModel cost;
    cost.kind = o.kind;
    cost.weights = o.weights;
    // The callable is asked once per distinct name. The names come from the rules' gate set as
    // well as the circuit's own operations, so gates that a replacement might introduce also get a
    // weight. Each answer passes through weight_py, so a bad return value raises before the search
    // starts.
    if (o.callable && !o.callable.is_none()) {
        std::set<std::string> names;
        for (uint16_t g : o.core->rules().gate_set) {
            WideOp op;
            op.gate = g;
            names.insert(optimize::op_name(c, op));
        }
        for (const auto &op : c.ops) names.insert(optimize::op_name(c, op));
        for (const auto &n : names) cost.weights[n] = weight_py(o.callable(n), n);
    }

    ProgressFailure failure;
    std::function<void(const optimize::OptimizeProgress &)> report;
    // The callback converts the progress into a dict with costs in the same shape as the result's.
    // Every exception is rethrown to end the search. Only errors other than KeyboardInterrupt are
    // stored; an interrupt therefore just stops the search and comes back as an outcome with
    // `interrupted` set.
    if (!progress.is_none())
        report = [&](const optimize::OptimizeProgress &p) {
            py::dict d;
            d["best_cost"] = cost_py(o.kind, p.best_cost);
            d["elapsed"] = p.elapsed;
            d["candidates"] = p.candidates;
            d["rules_applied"] = p.applied;
            d["rounds"] = p.rounds;
            try {
                progress(d);
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_KeyboardInterrupt)) failure.error = std::move(e);
                throw;
            }
        };
    r.kind = o.kind;
    // Counted before the search, since the outcome keeps only the result circuit.
    r.initial_counts = counts_py(c);
    // A positive thread count runs the search in an arena of at most 256 threads. With 0, the
    // current arena's concurrency applies. The seed alone fixes the result, so this changes only
    // speed.
    if (nthreads > 0) {
        tbb::task_arena arena(int(std::min<std::size_t>(nthreads, 256)));
        arena.execute([&] { r.out = o.core->optimize(c, cost, opt, report); });
    } else {
        r.out = o.core->optimize(c, cost, opt, report);
    }
    // The search has already returned its best circuit; a stored callback error discards it and is
    // raised to Python instead.
    if (failure.error) throw std::move(*failure.error);
    return r;
}

}  // namespace

void bind_optimizer(py::module_ &m) {
    Class<PyOptimizer> c(m, "Optimizer",
                         "Rewrites circuits with the rules of an ECC collection to lower a cost.\n\n"
                         "Two members of one class with the same trailing permutation are\n"
                         "interchangeable; a rule applies to any convex subcircuit on any qubits.\n"
                         "A greedy pass applies cost-reducing rewrites, then an annealing walk also\n"
                         "takes equal and slightly costlier ones, within the time limit. Gates\n"
                         "outside the rules' gate set stay in place and block rewrites across them.",
                         "(self, eccs: ECCs, cost: typing.Union[builtins.str, typing.Mapping[builtins.str, "
                         "builtins.float], typing.Callable[[builtins.str], builtins.float]] = 'gates', "
                         "allow_relabel: builtins.bool = False)");
    c.init("(self, eccs: ECCs, cost: typing.Union[builtins.str, typing.Mapping[builtins.str, builtins.float], "
           "typing.Callable[[builtins.str], builtins.float]] = 'gates', allow_relabel: builtins.bool = False)",
           "Builds the rule index from `eccs`. `cost` is \"gates\" (gate count), \"cx\"\n"
           "(two-qubit gates first, then gates: reported as a pair), \"t\" (T and T-dagger\n"
           "first, then gates), a dict of weights by gate name (\"h\", \"cx\", \"rz\"; others\n"
           "weigh 1), or a callable giving the weight of a gate name. With `allow_relabel`,\n"
           "members with different permutations replace each other too and relabel the\n"
           "wires after them; the result then reports its final qubit order.",
           [](py::object eccs, py::object cost, py::object relabel) { return make_optimizer(eccs, cost, relabel); },
           py::arg("eccs"), py::arg("cost") = "gates", py::arg("allow_relabel") = false);
    c.property("cost", "builtins.str", "The cost model: \"gates\", \"cx\", \"t\", \"weights\" or \"callable\".",
               [](const PyOptimizer &o) { return o.cost_name; });
    c.property("allow_relabel", "builtins.bool", "Whether rewrites may relabel the wires after them.",
               [](const PyOptimizer &o) { return o.allow_relabel; });
    c.property("gate_set", "builtins.list[builtins.str]", "Display names of the gates the rules use.",
               [](const PyOptimizer &o) {
                   py::list out;
                   // Each gate index of the rules is shown by its display name, in the set's own
                   // order.
                   for (uint16_t g : o.core->rules().gate_set) out.append(Gate16(g).display());
                   return out;
               });
    // Reports the count of indexed patterns, i.e. class members that can start a rewrite.
    c.property("nrules", "builtins.int", "Number of patterns (class members) that can start a rewrite.",
               [](const PyOptimizer &o) { return o.core->rules().indexed; });
    c.method("optimize",
             "(self, circuit: WideCirc, time_limit: builtins.float = 10.0, seed: typing.Optional[builtins.int] = "
             "None, check: builtins.bool = True, max_rounds: builtins.int = 0, progress: typing.Optional["
             "typing.Callable[[builtins.dict[builtins.str, typing.Any]], None]] = None, threads: builtins.int = 0) "
             "-> OptimizeResult",
             "Optimises `circuit` for at most `time_limit` seconds (checked between rounds of\n"
             "the search) and returns the cheapest circuit found. The same `seed` and number of\n"
             "rounds give the same result on any number of threads; without a seed one is\n"
             "drawn and reported. `max_rounds` > 0 ends the search after that many rounds.\n"
             "With `check` the result is compared with the input on a random state by\n"
             "state-vector simulation (up to 24 qubits; wider circuits are reported as\n"
             "skipped); a difference raises InternalError. `progress`, if given, is called\n"
             "with a dict (best_cost, elapsed, candidates, rules_applied, rounds) at most ten\n"
             "times a second. `threads` > 0 limits the worker threads. Ctrl-C stops the search:\n"
             "the best circuit so far is returned with `interrupted` set.",
             run_optimize, py::arg("circuit"), py::arg("time_limit") = 10.0, py::arg("seed") = py::none(),
             py::arg("check") = true, py::arg("max_rounds") = 0, py::arg("progress") = py::none(),
             py::arg("threads") = 0);
    c.slot("__repr__", "(self) -> builtins.str", [](const PyOptimizer &o) {
        return "Optimizer(cost='" + o.cost_name + "', gates=" + std::to_string(o.core->rules().gate_set.size()) +
               ", allow_relabel=" + (o.allow_relabel ? "True" : "False") + ")";
    });

    Class<PyResult> r(m, "OptimizeResult", "What Optimizer.optimize found.");
    // Removing __init__ leaves optimize as the only source of OptimizeResult objects, so kind and
    // seed are always filled in.
    py::delattr(r.cls(), "__init__");
    r.property("circuit", "WideCirc", "The cheapest circuit found.", [](const PyResult &x) { return x.out.circuit; });
    r.property("initial_cost", DRAVIK_COST, "Cost of the input circuit.",
               [](const PyResult &x) { return cost_py(x.kind, x.out.initial_cost); });
    r.property("final_cost", DRAVIK_COST, "Cost of the result.",
               [](const PyResult &x) { return cost_py(x.kind, x.out.final_cost); });
    r.property("history", "builtins.list[builtins.tuple[builtins.float, " DRAVIK_COST "]]",
               "(seconds, cost) each time the best cost fell, starting with (0.0, initial cost).",
               [](const PyResult &x) {
                   py::list out;
                   // Each best-cost point is formatted with the same cost kind as initial_cost and
                   // final_cost.
                   for (auto &[t, v] : x.out.history) out.append(py::make_tuple(t, cost_py(x.kind, v)));
                   return out;
               });
    r.property("initial_counts", "builtins.dict[builtins.str, builtins.int]",
               "Counts of the input: \"gates\", \"two_qubit\", \"t\".", [](const PyResult &x) { return x.initial_counts; });
    r.property("final_counts", "builtins.dict[builtins.str, builtins.int]", "Counts of the result, as initial_counts.",
               [](const PyResult &x) { return counts_py(x.out.circuit); });
    r.property("qubit_order", "typing.Optional[builtins.list[builtins.int]]",
               "None unless rewrites relabelled wires; else entry x is the wire of the result\n"
               "that ends up holding what the input leaves on wire x.",
               [](const PyResult &x) -> py::object {
                   // An empty order means no wire was relabelled, which Python sees as None rather
                   // than an identity list.
                   if (x.out.qubit_order.empty()) return py::none();
                   return py::cast(x.out.qubit_order);
               });
    r.property("time_to_best", "builtins.float", "Seconds until the best cost was reached.",
               [](const PyResult &x) { return x.out.time_to_best; });
    r.property("elapsed", "builtins.float", "Seconds of search (without the check).",
               [](const PyResult &x) { return x.out.elapsed; });
    r.property("candidates", "builtins.int", "Rewrites the walk proposed (a match and a replacement), taken or not.",
               [](const PyResult &x) { return x.out.candidates; });
    r.property("rules_applied", "builtins.int", "Rewrites applied (greedy pass and walk).",
               [](const PyResult &x) { return x.out.applied; });
    r.property("rounds", "builtins.int", "Rounds of the walk.", [](const PyResult &x) { return x.out.rounds; });
    r.property("blocked", "builtins.int", "Operations outside the rules' gate set (never rewritten).",
               [](const PyResult &x) { return x.out.blocked; });
    r.property("checked", "builtins.str",
               "\"passed\" (state-vector check), \"skipped\" (too many qubits) or \"off\".",
               [](const PyResult &x) { return x.out.check; });
    r.property("interrupted", "builtins.bool", "Whether Ctrl-C stopped the search.",
               [](const PyResult &x) { return x.out.interrupted; });
    r.property("seed", "builtins.int", "The seed of the search.", [](const PyResult &x) { return x.seed; });
    // Costs are shown through repr of their Python form, so lexicographic models print as tuples
    // and weights as floats.
    r.slot("__repr__", "(self) -> builtins.str", [](const PyResult &x) {
        return "OptimizeResult(initial_cost=" + py::repr(cost_py(x.kind, x.out.initial_cost)).cast<std::string>() +
               ", final_cost=" + py::repr(cost_py(x.kind, x.out.final_cost)).cast<std::string>() +
               ", checked='" + x.out.check + "')";
    });
}

}  // namespace dravik::bind
