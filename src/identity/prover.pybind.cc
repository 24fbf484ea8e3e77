// Python class IdentityProver: built from ECCs or loaded from a file, never
// constructed directly.
#include "identity/prover.pybind.h"

#include <unordered_map>

#include "codec/codec.pybind.h"
#include "codec/layout.h"
#include "codec/portable.pybind.h"
#include "utils/progress.h"

namespace dravik::bind {

// Filled in by the proof binding.
__attribute__((weak)) void bind_prover_proofs(Class<IdentityProver> &c);

namespace {

// The borrow state of each prover object that a call is using: a count of
// shared uses, or -1 while one call changes it. Only touched with the
// interpreter lock held.
std::unordered_map<const IdentityProver *, int> &borrows() {
    // The table lives in a function-local static, created on first use and keyed by object
    // address. An entry exists only while at least one borrow of that prover is live, so an
    // unborrowed prover has no entry at all.
    static std::unordered_map<const IdentityProver *, int> table;
    return table;
}

// Setting the Python error before throwing error_already_set lets pybind11 pass this exact
// RuntimeError and message up to the Python caller, instead of building one from a C++ exception.
[[noreturn]] void runtime_error(const char *message) {
    PyErr_SetString(PyExc_RuntimeError, message);
    throw py::error_already_set();
}

// Each identity is cast to its Python object one by one. The hash set's iteration order does not
// matter, because the result is an unordered Python set.
py::set identity_set(const IdentitySet &s) {
    py::set out;
    for (const auto &id : s) out.add(py::cast(id));
    return out;
}

// An empty optional becomes None, which for the prove methods means the identity was proved;
// otherwise the identity is cast to a Python object.
py::object optional_identity(const std::optional<IdentityCirc> &id) { return id ? py::cast(*id) : py::none(); }

}  // namespace

// A missing entry counts as state 0. Exclusive use needs state 0 exactly; shared use needs any
// state but -1. For example, with two shared borrows live (state 2), a third shared one makes it
// 3, while an exclusive one raises "Already borrowed". Both checks run before the table is
// written, so a refused borrow leaves it unchanged. Because the constructor throws, no destructor
// runs for it.
ProverBorrow::ProverBorrow(const IdentityProver &prover, bool exclusive) : prover_(&prover) {
    auto it = borrows().find(prover_);
    const int state = it == borrows().end() ? 0 : it->second;
    if (exclusive && state != 0) runtime_error("Already borrowed");
    if (!exclusive && state < 0) runtime_error("Already mutably borrowed");
    borrows()[prover_] = exclusive ? -1 : state + 1;
}

// The entry must exist, since only a constructor that succeeded leads here. An exclusive entry
// (-1) is erased at once. A shared count is decremented and erased at zero: state 2 becomes 1 and
// stays, state 1 becomes 0 and goes.
ProverBorrow::~ProverBorrow() {
    auto it = borrows().find(prover_);
    if (it->second < 0 || --it->second == 0) borrows().erase(it);
}

// Arguments are converted in the order identity, additional_size, count_limit, so the first bad
// one names itself in the error. A null count_limit handle, as par_apply_rules passes, leaves the
// limit at 0.
ProverArgs prover_args(py::handle identity, py::handle additional_size, py::handle count_limit) {
    ProverArgs a{to_cls<IdentityCirc>(identity, "identity", "IdentityCirc"), to_usize(additional_size, "additional_size"),
                 0};
    if (count_limit) a.count_limit = to_usize(count_limit, "count_limit");
    return a;
}

// Every method that reads or changes an existing prover takes a ProverBorrow for the length of its
// call. Arguments are converted before the borrow is taken, so a conversion error never touches
// the borrow table.
void bind_identity_prover(py::module_ &m) {
    Class<IdentityProver> c(m, "IdentityProver",
                            "Rule-based prover for circuit identities.\n\n"
                            "The prover is built from ECCs, extracts assumed rules, and can then:\n"
                            "- check whether a target identity is derivable,\n"
                            "- produce visited states for diagnostics,\n"
                            "- export explicit proof traces.");
    // With __init__ removed, Python gets prover objects only from build_from_eccs, from_postcard
    // or unpickling.
    py::delattr(c.cls(), "__init__");

    c.static_method("build_from_eccs", "(eccs: ECCs, verbose: builtins.bool = True) -> IdentityProver",
                    "Python entrypoint: builds a prover from generated ECCs."
             "\n"
             "\n"
             "Messages and two progress displays go to the process's standard error unless\n"
             "`verbose=False`.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Evaluator, Gate, IdentityProver, RawECCs\n"
             "    >>> h, x, z = (Gate.from_name(n) for n in (\"h\", \"x\", \"z\"))\n"
             "    >>> eccs = RawECCs.generate(Evaluator(1, seed=1), [h, x, z], 3, verbose=False)[0].simplify()\n"
             "    >>> prover = IdentityProver.build_from_eccs(eccs, verbose=False)\n"
             "    >>> prover\n"
             "    <IdentityProver: ... identities, ... assumed>\n"
             "    >>> len(prover.get_assumed()) < len(eccs.to_identity_circuits())   # the rest is derived\n"
             "    True",
                    [](py::object eccs, py::object verbose) {
                        const ECCs &e = to_cls<ECCs>(eccs, "eccs", "ECCs");
                        QuietScope quiet(!to_bool(verbose, "verbose"));
                        // No borrow is needed here: build makes a new prover and reads none that
                        // Python holds.
                        return IdentityProver::build(e);
                    },
                    py::arg("eccs"), py::arg("verbose") = true);
    c.method("par_apply_rules",
             "(self, identity: IdentityCirc, additional_size: builtins.int) -> builtins.list[IdentityCirc]",
             "Applies one round of parallel rule rewriting bounded by `additional_size`."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Evaluator, Gate, IdentityProver, RawECCs\n"
             "    >>> h, x, z = (Gate.from_name(n) for n in (\"h\", \"x\", \"z\"))\n"
             "    >>> eccs = RawECCs.generate(Evaluator(1, seed=1), [h, x, z], 3, verbose=False)[0].simplify()\n"
             "    >>> prover = IdentityProver.build_from_eccs(eccs, verbose=False)\n"
             "    >>> ident = Circ([h(0), x(0), h(0), z(0)]).rotate_representative()\n"
             "    >>> len(prover.par_apply_rules(ident, 0)) > 0      # identities one rewrite away\n"
             "    True",
             [](const IdentityProver &p, py::object identity, py::object additional_size) {
                 auto a = prover_args(identity, additional_size, py::handle());
                 // A shared borrow, since par_apply_rules is const. Other readers may overlap with
                 // it; only a call that changes the prover clashes.
                 ProverBorrow use(p, false);
                 return p.par_apply_rules(a.identity, a.additional_size);
             },
             py::arg("identity"), py::arg("additional_size"));
    c.method("add_identity",
             "(self, identity: IdentityCirc, additional_size: builtins.int, count_limit: builtins.int) -> "
             "builtins.bool",
             "Inserts one identity into the prover, deriving it when possible.\n\n"
             "Returns `true` when this identity must be kept as an assumption."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Evaluator, Gate, IdentityProver, RawECCs\n"
             "    >>> h, x, z = (Gate.from_name(n) for n in (\"h\", \"x\", \"z\"))\n"
             "    >>> eccs = RawECCs.generate(Evaluator(1, seed=1), [h, x, z], 2, verbose=False)[0].simplify()\n"
             "    >>> prover = IdentityProver.build_from_eccs(eccs, verbose=False)\n"
             "    >>> prover.add_identity(Circ([h(0), x(0), h(0), z(0)]).rotate_representative(), 3, 10_000)\n"
             "    False",
             [](IdentityProver &p, py::object identity, py::object additional_size, py::object count_limit) {
                 auto a = prover_args(identity, additional_size, count_limit);
                 // Exclusive, because add_identity may append to assume and insert into proved
                 // while the search runs.
                 ProverBorrow use(p, true);
                 return p.add_identity(a.identity, a.additional_size, a.count_limit);
             },
             py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"));
    c.method("add_identity_search",
             "(self, identity: IdentityCirc, additional_size: builtins.int, count_limit: builtins.int) -> "
             "builtins.tuple[builtins.set[IdentityCirc], builtins.bool]",
             "Internal bounded search used by `add_identity`.\n\n"
             "Returns `(visited, assumed)` where `assumed=true` means the identity\n"
             "could not be derived within `count_limit`.",
             [](IdentityProver &p, py::object identity, py::object additional_size, py::object count_limit) {
                 auto a = prover_args(identity, additional_size, count_limit);
                 // Exclusive, like add_identity, since the search may also record the identity as
                 // an assumption.
                 ProverBorrow use(p, true);
                 auto [visited, assumed] = p.add_identity_search(a.identity, a.additional_size, a.count_limit);
                 // The visited set is turned into Python objects while the borrow is still held.
                 // The bool is wrapped explicitly so the tuple holds a Python bool.
                 return py::make_tuple(identity_set(visited), py::bool_(assumed));
             },
             py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"));
    c.method("prove_identity",
             "(self, identity: IdentityCirc, additional_size: builtins.int, count_limit: builtins.int) -> "
             "typing.Optional[IdentityCirc]",
             "Attempts to prove one identity.\n\n"
             "Returns `None` if the identity is proved, or the identity itself if the\n"
             "search exceeded its limits."
             "\n"
             "\n"
             "`additional_size` bounds how much longer than the identity an intermediate\n"
             "identity may get; `count_limit` how many identities the search may visit.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Evaluator, Gate, IdentityProver, RawECCs\n"
             "    >>> h, x, z = (Gate.from_name(n) for n in (\"h\", \"x\", \"z\"))\n"
             "    >>> eccs = RawECCs.generate(Evaluator(1, seed=1), [h, x, z], 3, verbose=False)[0].simplify()\n"
             "    >>> prover = IdentityProver.build_from_eccs(eccs, verbose=False)\n"
             "    >>> ident = Circ([h(0), x(0), h(0), z(0)]).rotate_representative()\n"
             "    >>> prover.prove_identity(ident, 3, 10_000) is None         # derivable\n"
             "    True",
             [](const IdentityProver &p, py::object identity, py::object additional_size, py::object count_limit) {
                 auto a = prover_args(identity, additional_size, count_limit);
                 // Shared: prove_identity is const and only reads rules and proved identities.
                 ProverBorrow use(p, false);
                 return optional_identity(p.prove_identity(a.identity, a.additional_size, a.count_limit));
             },
             py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"));
    c.method("prove_identity_with_visited",
             "(self, identity: IdentityCirc, additional_size: builtins.int, count_limit: builtins.int) -> "
             "builtins.tuple[typing.Optional[IdentityCirc], builtins.set[IdentityCirc]]",
             "Same as `prove_identity`, but also returns the visited identities.",
             [](const IdentityProver &p, py::object identity, py::object additional_size, py::object count_limit) {
                 auto a = prover_args(identity, additional_size, count_limit);
                 ProverBorrow use(p, false);
                 // The visited set is returned even when the identity is proved, for diagnostics.
                 auto [unproved, visited] = p.prove_identity_with_visited(a.identity, a.additional_size, a.count_limit);
                 return py::make_tuple(optional_identity(unproved), identity_set(visited));
             },
             py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"));
    c.method("gates", "(self) -> builtins.list[Gate]",
             "Returns the gates its rules and identities use, in gate-table order.",
             [](const IdentityProver &p) {
                 // A shared borrow is held while gates() reads the rules and identities.
                 ProverBorrow use(p, false);
                 return p.gates();
             });
    c.method("get_assumed", "(self) -> builtins.list[IdentityCirc]",
             "Returns current assumptions as a cloned list (Python helper).",
             [](const IdentityProver &p) { return p.assumed_identities(); });
    c.method("dump_postcard", "(self, filepath: " DRAVIK_PATH_ARG ") -> None", "Stores a prover as postcard serialization.",
             [](const IdentityProver &p, py::object filepath) {
                 // The path is converted before borrowing, so a bad path argument raises without
                 // registering a borrow.
                 std::string path = to_path(filepath, "filepath");
                 ProverBorrow use(p, false);
                 with_file_errors([&] { codec::dump_postcard(p, path); });
             },
             py::arg("filepath"));
    c.static_method("from_postcard", "(filepath: " DRAVIK_PATH_ARG ") -> IdentityProver",
                    "Loads a prover from postcard serialization.",
                    [](py::object filepath) {
                        std::string path = to_path(filepath, "filepath");
                        // Static and borrow-free: loading makes a new prover from the file.
                        return with_file_errors([&] { return codec::prover_from_postcard(path); });
                    },
                    py::arg("filepath"));
    // Pickled as its gates and a portable encoding of its three fields, so a
    // prover can go to worker processes and notebook caches.
    c.pickle(
        PORTABLE_STATE,
        [](const IdentityProver &p) {
            ProverBorrow use(p, false);
            // A shared borrow keeps the prover from being changed while its portable encoding is
            // made.
            return portable_state(codec::portable_prover(p));
        },
        [](py::object state) { return from_portable_state(state, "IdentityProver", codec::prover_from_portable); });
    c.slot("__repr__", "(self) -> builtins.str", [](const IdentityProver &p) {
        // proved includes the assumptions, so the first count is never smaller than the second.
        // This slot reads the two sizes without a borrow.
        return "<IdentityProver: " + std::to_string(p.proved.size()) + " identities, " +
               std::to_string(p.assume.size()) + " assumed>";
    });
    // With the weak declaration, the function's address is null when no definition is linked in.
    // The check then skips it; otherwise the proof methods are added to this same class.
    if (bind_prover_proofs) bind_prover_proofs(c);
}

}  // namespace dravik::bind
