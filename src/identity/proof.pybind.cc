// Python class Proof, and IdentityProver.export_proof.
#include "identity/proof.h"

#include "codec/atomic_file.h"
#include "codec/codec.pybind.h"
#include "identity/prover.pybind.h"
#include "utils/progress.h"

namespace dravik::bind {

namespace {

// Reads one (identity, dependency) item; dependency is None for a leaf or a pair of entry indices,
// and errors name "data" even while unpickling.
Proof::Entry entry_from_python(py::handle item) {
    auto parts = to_items(item, "data");
    if (parts.size() != 2)
        type_error("data", "expected (identity, dependency) pairs, got a sequence of " + std::to_string(parts.size()) +
                               " items");
    // The identity is taken as an existing IdentityCirc and is not checked again.
    Proof::Entry e{to_cls<IdentityCirc>(parts[0], "data", "IdentityCirc"), std::nullopt};
    if (!parts[1].is_none()) {
        auto idx = to_items(parts[1], "data");
        if (idx.size() != 2)
            type_error("data", "expected None or (lhs_idx, rhs_idx), got a sequence of " +
                                   std::to_string(idx.size()) + " items");
        // Both indices are converted as sizes, so negative values are rejected by to_usize.
        e.second = std::make_pair(to_usize(idx[0], "data"), to_usize(idx[1], "data"));
    }
    return e;
}

// Builds the same (identity, None or (lhs, rhs)) shape that entry_from_python reads, so raw output
// and pickle state can be fed back to the constructor.
py::list raw_py(const Proof &p) {
    py::list out;
    for (const auto &[id, from] : p.entries) {
        py::object dep = from ? py::object(py::make_tuple(from->first, from->second)) : py::object(py::none());
        out.append(py::make_tuple(py::cast(id), dep));
    }
    return out;
}

// Folds the ordering of the entry vectors into -1, 0 or 1 for full_ordering.
int cmp3(const Proof &a, const Proof &b) {
    auto r = a <=> b;
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

void bind_proof(py::module_ &m) {
    Class<Proof> c(m, "Proof",
                   "Exported proof DAG.\n\n"
                   "Each entry stores:\n"
                   "- an identity circuit,\n"
                   "- either `None` (assumption) or `(lhs_idx, rhs_idx)` showing how it is derived.",
                   "(data)");
    c.init("(self, data: typing.Sequence[typing.Tuple[IdentityCirc, typing.Optional[typing.Tuple[builtins.int, "
           "builtins.int]]]])",
           "Creates a proof from raw `(identity, dependency)` entries.",
           [](py::object data) {
               // Every item goes through entry_from_python, keeping the given order as entry
               // numbering.
               return Proof{to_vec<Proof::Entry>(data, "data", [](py::handle h) { return entry_from_python(h); })};
           },
           py::arg("data"));
    c.property("raw",
               "builtins.list[builtins.tuple[IdentityCirc, typing.Optional[builtins.tuple[builtins.int, "
               "builtins.int]]]]",
               "Returns raw proof entries.", raw_py);
    c.method("to_dot", "(self) -> builtins.str",
             "Returns the proof as a Graphviz DOT graph: one node per entry labelled\n"
             "with its identity, leaves drawn apart (assumptions shaded, the empty\n"
             "identity dashed), and an edge from each input to the entry derived from it."
             "\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Gate, IdentityCirc, Proof\n"
             "    >>> x = Gate.from_name(\"x\")\n"
             "    >>> dot = Proof([(IdentityCirc(Circ([x(0), x(0)])), None)]).to_dot()\n"
             "    >>> dot.startswith(\"digraph\")\n"
             "    True",
             [](const Proof &p) { return p.to_dot(); });
    c.method("dump_dot", "(self, filepath: " DRAVIK_PATH_ARG ") -> None",
             "Writes `to_dot()` to a file, which is replaced only once the whole graph is\n"
             "written (OSError when it cannot be created, ValueError when a write fails).",
             [](const Proof &p, py::object filepath) {
                 // The path is converted and the whole DOT text built before any file is touched.
                 std::string path = to_path(filepath, "filepath");
                 std::string dot = p.to_dot();
                 // with_file_errors maps failures to the OSError and ValueError cases named in the
                 // docstring.
                 with_file_errors([&] { codec::write_file_atomically(path, dot, "Failed to write DOT"); });
             },
             py::arg("filepath"));
    c.slot("__str__", "(self) -> builtins.str", [](const Proof &p) { return p.text(); });
    // The repr is just the entry count, e.g. "3" for a three-entry proof.
    c.slot("__repr__", "(self) -> builtins.str", [](const Proof &p) { return std::to_string(p.entries.size()); });
    full_ordering(c, cmp3);
    c.pickle(
        "builtins.list[builtins.tuple[IdentityCirc, typing.Optional[builtins.tuple[builtins.int, builtins.int]]]]",
        [](const Proof &p) { return raw_py(p); },
        [](py::object state) {
            // The state is the raw list; items are parsed by entry_from_python, so their errors
            // still mention "data".
            return Proof{to_vec<Proof::Entry>(state, "state", [](py::handle h) { return entry_from_python(h); })};
        });
}

void bind_prover_proofs(Class<IdentityProver> &c) {
    c.method("export_proof",
             "(self, identity: IdentityCirc, additional_size: builtins.int, count_limit: builtins.int, "
             "verbose: builtins.bool = True) -> typing.Optional[Proof]",
             "Exports a proof DAG when `identity` is derivable under the given limits."
             "\n"
             "\n"
             "Progress lines go to the process's standard output unless `verbose=False`.\n"
             "\n"
             "Example:\n"
             "    >>> from dravik import Circ, Evaluator, Gate, IdentityProver, RawECCs\n"
             "    >>> h, x, z = (Gate.from_name(n) for n in (\"h\", \"x\", \"z\"))\n"
             "    >>> eccs = RawECCs.generate(Evaluator(1, seed=1), [h, x, z], 3, verbose=False)[0].simplify()\n"
             "    >>> prover = IdentityProver.build_from_eccs(eccs, verbose=False)\n"
             "    >>> ident = Circ([h(0), x(0), h(0), z(0)]).rotate_representative()\n"
             "    >>> proof = prover.export_proof(ident, 3, 10_000, verbose=False)\n"
             "    >>> proof.raw[0][0] == ident                # entry 0: the identity asked about\n"
             "    True\n"
             "    >>> print(proof)\n"
             "    0: Identity { ... } <- ...",
             [](const IdentityProver &p, py::object identity, py::object additional_size, py::object count_limit,
                py::object verbose) -> py::object {
                 // prover_args converts identity and the two limits together before any work
                 // starts.
                 auto a = prover_args(identity, additional_size, count_limit);
                 // With verbose false the scope silences the progress and limit lines that prove
                 // prints.
                 QuietScope quiet(!to_bool(verbose, "verbose"));
                 ProverBorrow use(p, false);
                 auto proof = export_proof(p, a.identity, a.additional_size, a.count_limit);
                 // An unproved identity comes back as None rather than raising.
                 return proof ? py::cast(std::move(*proof)) : py::none();
             },
             py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"), py::arg("verbose") = true);
}

}  // namespace dravik::bind
