/*
 * Exposes RawECCs to Python, turning Python arguments into the C++ search calls and turning their
 * results back into Python objects. search_py and generate_py build one wrapper each per search
 * function: they check and convert every argument, wrap an optional Python callable as a
 * ProgressHook, silence output unless verbose, and return (map, counters). Pickling goes through
 * raw_state, which flattens each class into nested tuples of ints and instructions, and
 * raw_from_state, which checks such a tuple and rebuilds the map in a fresh cell arena.
 * Cross-checks are attached by bind_raw_eccs_cross_checks, and the pickle hooks are added last.
 */
#include <absl/container/flat_hash_map.h>

#include <bit>

#include "binding.pybind.h"
#include "search/raw_eccs.h"
#include "utils/progress.h"

namespace dravik::bind {

// The cross-checks between maps and evaluators (cross_check.pybind.cc).
void bind_raw_eccs_cross_checks(Class<RawECCs> &c);

namespace {
using SearchFn = std::pair<RawECCs, SearchCounters> (*)(const Evaluator &, std::span<const Instr32>, std::size_t,
                                                        const ProgressHook &, unsigned);
using GenerateFn = std::pair<RawECCs, SearchCounters> (*)(const Evaluator &, std::vector<Gate16>, std::size_t,
                                                          const ProgressHook &, unsigned);

// The pair is taken by value so that its map can be moved into the Python object; the counters
// become a plain list in their C++ order (explored, evaluated, filed).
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
    // An empty hook means the search makes no callback at all.
    if (progress.is_none()) return {};
    // A non-callable object is refused here, before any search work, rather than at the first
    // progress line.
    if (!PyCallable_Check(progress.ptr()))
        type_error("progress", "'" + type_name(progress) + "' object is not callable");
    // The lambda holds its own reference to the callable, which keeps the callable alive for as
    // long as the hook exists.
    return [progress](const SearchProgress &p) {
        py::dict d;
        d["length"] = p.length;
        // Counter slots: 0 is explored circuits, 1 is evaluated circuits, 2 is insertions; the
        // dict gives them names so callers never depend on positions.
        d["explored"] = p.counters[0];
        d["queued"] = p.queued;
        d["classes"] = p.classes;
        d["evaluated"] = p.counters[1];
        d["insertions"] = p.counters[2];
        // The callable's return value is ignored; any exception it raises leaves this lambda and
        // ends the search.
        progress(d);
    };
}

// The optional `max_param_uses`: None for no limit, else at least 1.
unsigned max_uses_py(py::handle obj) {
    // Internally 0 stands for "no limit", which is why a user-supplied 0 is refused on the next
    // line instead of being passed through.
    if (obj.is_none()) return 0;
    std::size_t n = to_usize(obj, "max_param_uses");
    if (n == 0) throw py::value_error("max_param_uses must be at least 1 (None: no limit)");
    // Large limits are clamped, so 1000 and 255 behave the same.
    return unsigned(std::min<std::size_t>(n, 255));
}

// One factory serves both search and search_naive, so both get identical argument checking and
// error messages.
auto search_py(SearchFn fn) {
    return [fn](py::object evaluator, py::object instrs, py::object max_size, py::object progress, py::object verbose,
                py::object max_uses) {
        const Evaluator &ev = to_cls<Evaluator>(evaluator, "evaluator", "Evaluator");
        auto v = to_vec<Instr32>(instrs, "instrs", [](py::handle h) { return to_cls<Instr32>(h, "instrs", "Instr"); });
        // All conversions run before QuietScope is built, so a bad argument raises its error
        // without the search starting.
        std::size_t n = to_usize(max_size, "max_size");
        auto hook = progress_hook(progress);
        const unsigned uses = max_uses_py(max_uses);
        // QuietScope receives the inverse of verbose and stays in force for the whole search call.
        QuietScope quiet(!to_bool(verbose, "verbose"));
        return result_py(fn(ev, v, n, hook, uses));
    };
}

// Same as search_py except that it takes gates, which the generate functions place themselves.
auto generate_py(GenerateFn fn) {
    return [fn](py::object evaluator, py::object gates, py::object max_size, py::object progress, py::object verbose,
                py::object max_uses) {
        const Evaluator &ev = to_cls<Evaluator>(evaluator, "evaluator", "Evaluator");
        auto v = to_vec<Gate16>(gates, "gates", [](py::handle h) { return to_cls<Gate16>(h, "gates", "Gate"); });
        std::size_t n = to_usize(max_size, "max_size");
        auto hook = progress_hook(progress);
        const unsigned uses = max_uses_py(max_uses);
        QuietScope quiet(!to_bool(verbose, "verbose"));
        // The gate vector is moved because the generate functions take it by value.
        return result_py(fn(ev, std::move(v), n, hook, uses));
    };
}

// ------------------------------------------------------------ pickling

const char *const RAW_STATE =
    "builtins.tuple[builtins.int, builtins.bool, builtins.list[builtins.tuple[builtins.int, builtins.int, "
    "builtins.list[Instr], builtins.list[Instr], builtins.list[builtins.tuple[builtins.int, builtins.list[Instr], "
    "builtins.int]]]], builtins.int, builtins.list[builtins.int]]";

// Casts each instruction to its Python Instr object, in order.
py::list instr_list(std::span<const Instr32> v) {
    py::list out;
    for (const Instr32 &x : v) out.append(py::cast(x));
    return out;
}

// (nqubits, drop, classes in the order they were opened, symbol count,
// numbers of the classes that are renamed copies), each class (key, size,
// front gates, back gates, members) and each member (front permutation
// code, instructions, back permutation code).
py::tuple raw_state(const RawECCs &r) {
    // Classes are visited by index, so unpickling recreates the same order and keys.
    py::list classes;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const CircuitECC &c = r.class_at(i);
        py::list members;
        for (const CircTriple &t : c.circuits)
            members.append(py::make_tuple(t.front_perm.raw, instr_list(t.instrs()), t.back_perm.raw));
        // The gate containers are viewed as spans so that instr_list can read them without copying
        // into vectors.
        auto front = std::span(c.front_gates.data(), c.front_gates.size());
        auto back = std::span(c.back_gates.data(), c.back_gates.size());
        classes.append(py::make_tuple(r.key_at(i), c.size, instr_list(front), instr_list(back), members));
    }
    // Field order must match RAW_STATE and the five items read by raw_from_state.
    return py::make_tuple(r.nqubits, r.drop, classes, r.nparams, r.renamed_copies);
}

// Every structural error in a pickled state becomes a ValueError with this common prefix.
[[noreturn]] void bad_raw_state(const std::string &why) { throw py::value_error("invalid RawECCs state: " + why); }

Permut32 state_perm(py::handle h) {
    // A code that is not a valid permutation is refused, e.g. one that maps two positions to the
    // same target.
    Permut32 p(to_u32(h, "state"));
    if (!p.is_valid()) bad_raw_state("permutation code " + std::to_string(p.raw) + " is not a permutation");
    return p;
}

std::vector<Instr32> state_instrs(py::handle h) {
    auto v = to_vec<Instr32>(h, "state", [](py::handle x) { return to_cls<Instr32>(x, "state", "Instr"); });
    // Only the first nargs qubit slots are checked; a value of 8 or more would exceed the 8-qubit
    // limit enforced on nqubits.
    for (const Instr32 &x : v)
        for (unsigned i = 0; i < x.nargs(); ++i)
            if (x.qargs.q[i] >= 8) bad_raw_state("instruction " + x.text() + " uses a qubit beyond 7");
    return v;
}

// Rebuilds the map in a fresh arena. Members that share a prefix share its
// cells, as the search made them; every member still owns its last cell.
RawECCs raw_from_state(py::handle state) {
    // The state must have exactly the five fields written by raw_state.
    auto items = state_items(state, 5, "RawECCs");
    RawECCs r;
    r.nqubits = to_usize(items[0], "state");
    if (r.nqubits > 8) bad_raw_state("more than 8 qubits");
    r.drop = to_bool(items[1], "state");
    // Maps (tail cell, instruction bits) to the list produced by consing that instruction onto
    // that tail. Two members that begin h(0) cx(0, 1) therefore reuse the same two cells.
    absl::flat_hash_map<std::pair<const void *, uint32_t>, InstrList> prefixes;
    for (auto &cls : to_items(items[2], "state")) {
        auto f = to_items(cls, "state");
        if (f.size() != 5) bad_raw_state("a class is (key, size, front gates, back gates, members)");
        // A key seen before is an error, since reusing it would merge two classes.
        auto [entry, fresh] = r.try_emplace(to_u64(f[0], "state"));
        if (!fresh) bad_raw_state("a key is given twice");
        entry->size = to_usize(f[1], "state");
        for (const Instr32 &x : state_instrs(f[2])) entry->front_gates.push_back(x);
        for (const Instr32 &x : state_instrs(f[3])) entry->back_gates.push_back(x);
        for (auto &member : to_items(f[4], "state")) {
            auto t = to_items(member, "state");
            if (t.size() != 3) bad_raw_state("a member is (front permutation, instructions, back permutation)");
            const Permut32 front = state_perm(t[0]), back = state_perm(t[2]);
            const auto instrs = state_instrs(t[1]);
            InstrList list;
            for (std::size_t k = 0; k < instrs.size(); ++k) {
                // The instruction's 32 bits together with the identity of the current cell form
                // the key for one step of the chain.
                const std::pair<const void *, uint32_t> at{list.cell(), std::bit_cast<uint32_t>(instrs[k])};
                // Only cells that are not last may be shared; the final instruction is always
                // consed fresh, so every member owns its last cell.
                if (k + 1 < instrs.size()) {
                    auto it = prefixes.find(at);
                    list = it != prefixes.end() ? it->second : r.cells->cons(list, instrs[k]);
                    // emplace keeps the first list stored under a key, so later members keep
                    // reusing that list.
                    prefixes.emplace(at, list);
                } else {
                    list = r.cells->cons(list, instrs[k]);
                    // The last cell is recorded as well, so that a later, longer member whose
                    // prefix passes through this member reuses it.
                    prefixes.emplace(at, list);
                }
            }
            entry->circuits.push_back(CircTriple{front, list, back});
        }
        // Every class must hold at least one member; a class's first member is the one the search
        // extends.
        if (entry->circuits.empty()) bad_raw_state("a class without members");
    }
    const std::size_t nparams = to_usize(items[3], "state");
    // The symbol count is checked against MAX_SYMBOLS before it is narrowed to unsigned.
    if (nparams > MAX_SYMBOLS) bad_raw_state("more than " + std::to_string(MAX_SYMBOLS) + " symbols");
    r.nparams = unsigned(nparams);
    for (auto &h : to_items(items[4], "state")) {
        const std::size_t i = to_usize(h, "state");
        // Entries must rise strictly and lie below the class count: with 4 classes, [1, 3] passes
        // but [3, 3], [3, 1] and [4] fail. Classes are loaded first so that r.size() is final at
        // this point.
        if (i >= r.size() || (!r.renamed_copies.empty() && i <= r.renamed_copies.back()))
            bad_raw_state("renamed copies must be increasing class numbers below the class count");
        r.renamed_copies.push_back(uint32_t(i));
    }
    return r;
}

}  // namespace

void bind_raw_eccs(py::module_ &m) {
    Class<RawECCs> c(m, "RawECCs",
                     "Mutable ECC map keyed by evaluator hash.\n\n"
                     "This is the direct output of the search algorithm before final simplification.",
                     "(evaluator)");
    // The new map starts out holding only the empty circuit's class.
    c.init("(self, evaluator: Evaluator)", "Initializes the raw map with the empty circuit class.",
           [](py::object evaluator) { return RawECCs(to_cls<Evaluator>(evaluator, "evaluator", "Evaluator")); },
           py::arg("evaluator"));
    // These strings form the typing signatures shown in Python; search and generate differ only in
    // their second parameter.
    const std::string progress_param =
        ", progress: typing.Optional[typing.Callable[[builtins.dict[builtins.str, builtins.int]], None]] = None";
    const std::string result =
        ", verbose: builtins.bool = True, max_param_uses: typing.Optional[builtins.int] = None) -> "
        "builtins.tuple[RawECCs, builtins.list[builtins.int]]";
    const std::string search_sig =
        "(evaluator: Evaluator, instrs: typing.Sequence[Instr], max_size: builtins.int" + progress_param + result;
    const std::string generate_sig =
        "(evaluator: Evaluator, gates: typing.Sequence[Gate], max_size: builtins.int" + progress_param + result;
    c.static_method("search", search_sig,
                    "Optimized search using permutation-equivalent placements per circuit."
             "\n"
             "\n"
             "As `generate`, over the given instructions as they stand (their qubits must be\n"
             "below the evaluator's qubit count); `progress` and `verbose` as there.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> h, cx = Gate.from_name(\"h\"), Gate.from_name(\"cx\")\n"
             "    >>> raw, counters = RawECCs.search(Evaluator(2, seed=1), [h(0), h(1), cx(0, 1)], 2, verbose=False)\n"
             "    >>> counters[0] > 0 and len(raw.simplify()) > 0\n"
             "    True",
                    search_py(&RawECCs::search), py::arg("evaluator"), py::arg("instrs"), py::arg("max_size"),
                    py::arg("progress") = py::none(), py::arg("verbose") = true,
                    py::arg("max_param_uses") = py::none());
    c.static_method("search_naive", search_sig,
                    "Exhaustive baseline search without permutation-based multiplicity reduction.\n\n"
                    "`progress` and `verbose` as for `search`.",
                    search_py(&RawECCs::search_naive), py::arg("evaluator"), py::arg("instrs"), py::arg("max_size"),
                    py::arg("progress") = py::none(), py::arg("verbose") = true,
                    py::arg("max_param_uses") = py::none());
    c.static_method("generate", generate_sig,
                    "Generates ECCs from a gate set using the optimized search.\n\n"
                    "Adjoint gates are added automatically if missing."
             "\n"
             "\n"
             "Every gate is placed on every qubit (pair) of the evaluator's qubits; circuits\n"
             "of up to `max_size` of those instructions are explored breadth-first. Returns\n"
             "the raw map and the counters [explored, evaluated, filed]. `progress`, when\n"
             "given, is called every 400 explored circuits with a dict of counts. A progress\n"
             "line goes to the process's standard output at the same points unless\n"
             "`verbose=False`.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> h, t = Gate.from_name(\"h\"), Gate.from_name(\"t\")\n"
             "    >>> raw, counters = RawECCs.generate(Evaluator(1, seed=1), [h, t], 3, verbose=False)\n"
             "    >>> eccs = raw.simplify().filter_single()      # tdg was added as t's adjoint\n"
             "    >>> counters, len(eccs)\n"
             "    ([...], ...)\n"
             "    >>> eccs[0]\n"
             "    <ECC: ...>",
                    generate_py(&RawECCs::generate), py::arg("evaluator"), py::arg("gates"), py::arg("max_size"),
                    py::arg("progress") = py::none(), py::arg("verbose") = true,
                    py::arg("max_param_uses") = py::none());
    c.static_method("generate_naive", generate_sig,
                    "Generates ECCs from a gate set using the naive search.\n\n"
                    "`progress` and `verbose` as for `generate`.",
                    generate_py(&RawECCs::generate_naive), py::arg("evaluator"), py::arg("gates"),
                    py::arg("max_size"), py::arg("progress") = py::none(), py::arg("verbose") = true,
                    py::arg("max_param_uses") = py::none());
    // Read-only; it holds the value computed by the search or restored from a pickle.
    c.property("nparams", "builtins.int", "Number of angle symbols of the search's gates (0: none).",
               [](const RawECCs &r) { return r.nparams; });
    c.method("simplify", "(self) -> ECCs", "Converts raw buckets into sorted, normalized ECCs."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> x = Gate.from_name(\"x\")\n"
             "    >>> raw, _ = RawECCs.generate(Evaluator(1, seed=1), [x], 2, verbose=False)\n"
             "    >>> [c.instrs for c in raw.simplify().filter_single()[0]]    # x x = the empty circuit\n"
             "    [[], [x(0), x(0)]]",
             [](const RawECCs &r) { return r.simplify(); });
    // The cross-check methods are defined in cross_check.pybind.cc and added to the same class
    // object.
    bind_raw_eccs_cross_checks(c);
    // Pickling writes a raw_state tuple typed as RAW_STATE; loading validates it through
    // raw_from_state.
    c.pickle(RAW_STATE, raw_state, [](py::object state) { return raw_from_state(state); });
}

}  // namespace dravik::bind
