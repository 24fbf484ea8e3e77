#include "binding.pybind.h"
#include "search/raw_eccs.h"

namespace dravik::bind {

// The cross-checks between maps and evaluators (cross_check.pybind.cc).
void bind_raw_eccs_cross_checks(Class<RawECCs> &c);

namespace {
using SearchFn = std::pair<RawECCs, SearchCounters> (*)(const Evaluator &, std::span<const Instr32>, std::size_t,
                                                        const ProgressHook &, unsigned);
using GenerateFn = std::pair<RawECCs, SearchCounters> (*)(const Evaluator &, std::vector<Gate16>, std::size_t,
                                                          const ProgressHook &, unsigned);

py::tuple result_py(std::pair<RawECCs, SearchCounters> r) {
    py::list counters;
    for (uint64_t n : r.second) counters.append(n);
    return py::make_tuple(py::cast(std::move(r.first)), counters);
}

// The optional `progress` keyword of the searches: a Python callable that
// receives, wherever the search prints a progress line (every 400 explored
// circuits), a dict of ints: length (of the circuit being explored),
// explored, queued, classes, evaluated and insertions. It runs on the calling
// thread with the interpreter lock held; an exception it raises (a
// KeyboardInterrupt included) ends the search and propagates.
ProgressHook progress_hook(py::object progress) {
    if (progress.is_none()) return {};
    if (!PyCallable_Check(progress.ptr()))
        type_error("progress", "'" + type_name(progress) + "' object is not callable");
    return [progress](const SearchProgress &p) {
        py::dict d;
        d["length"] = p.length;
        d["explored"] = p.counters[0];
        d["queued"] = p.queued;
        d["classes"] = p.classes;
        d["evaluated"] = p.counters[1];
        d["insertions"] = p.counters[2];
        progress(d);
    };
}

// The optional `max_param_uses`: None for no limit, else at least 1.
unsigned max_uses_py(py::handle obj) {
    if (obj.is_none()) return 0;
    std::size_t n = to_usize(obj, "max_param_uses");
    if (n == 0) throw py::value_error("max_param_uses must be at least 1 (None: no limit)");
    return unsigned(std::min<std::size_t>(n, 255));
}

auto search_py(SearchFn fn) {
    return [fn](py::object evaluator, py::object instrs, py::object max_size, py::object progress,
                py::object max_uses) {
        const Evaluator &ev = to_cls<Evaluator>(evaluator, "evaluator", "Evaluator");
        auto v = to_vec<Instr32>(instrs, "instrs", [](py::handle h) { return to_cls<Instr32>(h, "instrs", "Instr"); });
        std::size_t n = to_usize(max_size, "max_size");
        return result_py(fn(ev, v, n, progress_hook(progress), max_uses_py(max_uses)));
    };
}

auto generate_py(GenerateFn fn) {
    return [fn](py::object evaluator, py::object gates, py::object max_size, py::object progress,
                py::object max_uses) {
        const Evaluator &ev = to_cls<Evaluator>(evaluator, "evaluator", "Evaluator");
        auto v = to_vec<Gate16>(gates, "gates", [](py::handle h) { return to_cls<Gate16>(h, "gates", "Gate"); });
        std::size_t n = to_usize(max_size, "max_size");
        return result_py(fn(ev, std::move(v), n, progress_hook(progress), max_uses_py(max_uses)));
    };
}

}  // namespace

void bind_raw_eccs(py::module_ &m) {
    Class<RawECCs> c(m, "RawECCs",
                     "Mutable ECC map keyed by evaluator hash.\n\n"
                     "This is the direct output of the search algorithm before final simplification.",
                     "(evaluator)");
    c.init("(self, evaluator: Evaluator)", "Initializes the raw map with the empty circuit class.",
           [](py::object evaluator) { return RawECCs(to_cls<Evaluator>(evaluator, "evaluator", "Evaluator")); },
           py::arg("evaluator"));
    const std::string progress_param =
        ", progress: typing.Optional[typing.Callable[[builtins.dict[builtins.str, builtins.int]], None]] = None";
    const std::string result =
        ", max_param_uses: typing.Optional[builtins.int] = None) -> builtins.tuple[RawECCs, builtins.list[builtins.int]]";
    const std::string search_sig =
        "(evaluator: Evaluator, instrs: typing.Sequence[Instr], max_size: builtins.int" + progress_param + result;
    const std::string generate_sig =
        "(evaluator: Evaluator, gates: typing.Sequence[Gate], max_size: builtins.int" + progress_param + result;
    c.static_method("search", search_sig,
                    "Optimized search using permutation-equivalent placements per circuit.",
                    search_py(&RawECCs::search), py::arg("evaluator"), py::arg("instrs"), py::arg("max_size"),
                    py::arg("progress") = py::none(), py::arg("max_param_uses") = py::none());
    c.static_method("search_naive", search_sig,
                    "Exhaustive baseline search without permutation-based multiplicity reduction.",
                    search_py(&RawECCs::search_naive), py::arg("evaluator"), py::arg("instrs"), py::arg("max_size"),
                    py::arg("progress") = py::none(), py::arg("max_param_uses") = py::none());
    c.static_method("generate", generate_sig,
                    "Generates ECCs from a gate set using the optimized search.\n\n"
                    "Adjoint gates are added automatically if missing.",
                    generate_py(&RawECCs::generate), py::arg("evaluator"), py::arg("gates"), py::arg("max_size"),
                    py::arg("progress") = py::none(), py::arg("max_param_uses") = py::none());
    c.static_method("generate_naive", generate_sig,
                    "Generates ECCs from a gate set using the naive search.",
                    generate_py(&RawECCs::generate_naive), py::arg("evaluator"), py::arg("gates"),
                    py::arg("max_size"), py::arg("progress") = py::none(), py::arg("max_param_uses") = py::none());
    c.property("nparams", "builtins.int", "Number of angle symbols of the search's gates (0: none).",
               [](const RawECCs &r) { return r.nparams; });
    c.method("simplify", "(self) -> ECCs", "Converts raw buckets into sorted, normalized ECCs.",
             [](const RawECCs &r) { return r.simplify(); });
    bind_raw_eccs_cross_checks(c);
}

}  // namespace dravik::bind
