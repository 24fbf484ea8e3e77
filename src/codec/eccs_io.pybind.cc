// File methods of the Python class ECCs: Quartz JSON export and the binary
// save file. Called by bind_eccs when it builds the class.
#include "binding.pybind.h"
#include "codec/codec.pybind.h"
#include "codec/layout.h"
#include "search/quartz.h"

namespace dravik::bind {

// Adds the file methods of ECCs to the Python class c. Each registration passes a Python stub
// signature, a docstring and a lambda, and every call into the codec or the Quartz code runs
// inside with_file_errors.
void bind_eccs_io(Class<ECCs> &c) {
    c.method("dump_quartz", "(self, filepath: " DRAVIK_PATH_ARG ", swaps: builtins.bool = True) -> None",
             "Exports ECCs to Quartz JSON format.\n\n"
             "Quartz circuits have no trailing qubit permutation, so every class of two or more circuits\n"
             "is written in one of two forms, each under keys `<class position in hex>_<index>`:\n\n"
             "- `swaps=True` (the default): once per distinct member permutation, listing every member\n"
             "  with its permutation, relative to that variant's reference member, appended as `swap`\n"
             "  gates. The document uses `swap` even when the gate set has no swap gate.\n"
             "- `swaps=False`: once per group of two or more members that share a permutation, listing\n"
             "  those members as they stand: no swap gates, only the gates of the class, and every\n"
             "  circuit of a written class is the same operator up to global phase.\n\n"
             "All circuits of a written class have the same width: one more than the largest qubit\n"
             "any of them uses."
             "\n"
             "\n"
             "With `swaps=True`, when no class uses the swap gate but the document spells out\n"
             "a permutation as swap gates, a UserWarning says so: a Quartz context built from\n"
             "the classes' own gate set cannot load such a document.\n"
             "\n"
             "Example:\n"
             "    >>> import json\n"
             "    >>> from dravik import Evaluator, Gate, RawECCs\n"
             "    >>> h, cx = Gate.from_name(\"h\"), Gate.from_name(\"cx\")\n"
             "    >>> eccs = RawECCs.generate(Evaluator(2, seed=1), [h, cx], 2, verbose=False)[0].simplify()\n"
             "    >>> eccs.dump_quartz(\"eccs.json\", swaps=False)\n"
             "    >>> doc = json.load(open(\"eccs.json\"))\n"
             "    >>> doc[0], sorted(doc[1])[:2]\n"
             "    ([[0], [0]], [...])",
             [](const ECCs &eccs, py::object filepath, py::object swaps) {
                 // Both arguments are converted before anything else, so an argument of the wrong
                 // type fails before any warning is issued or any file is touched; each conversion
                 // is given the parameter's own name.
                 std::string path = to_path(filepath, "filepath");
                 // The warning check runs only with swaps. PyErr_WarnEx returns a negative value
                 // when the warnings filter turns the warning into an exception, and
                 // error_already_set carries that pending Python exception back to the caller
                 // unchanged.
                 bool with_swaps = to_bool(swaps, "swaps");
                 // Warned before writing, so that warnings turned into errors
                 // leave the file alone.
                 if (with_swaps && quartz_swaps_outside_gate_set(eccs) &&
                     PyErr_WarnEx(PyExc_UserWarning,
                                  "the Quartz document spells out qubit permutations as swap gates, which are "
                                  "not in the gate set of these classes: a Quartz context built from that gate "
                                  "set cannot load it (swaps=False writes the swap-free form)",
                                  1) < 0)
                     throw py::error_already_set();
                 // The export itself, run inside with_file_errors like every other file operation
                 // here.
                 with_file_errors([&] { dump_quartz(eccs, path, with_swaps); });
             },
             py::arg("filepath"), py::arg("swaps") = true);
    // Registered with the same default for swaps as dump_quartz, so calling both without arguments
    // describes the same form of the document.
    c.method("quartz_counts", "(self, swaps: builtins.bool = True) -> builtins.tuple[builtins.int, builtins.int]",
             "Returns (classes, circuits) of the Quartz document that `dump_quartz` writes in\n"
             "the form `swaps` selects, without writing it.",
             [](const ECCs &eccs, py::object swaps) {
                 bool with_swaps = to_bool(swaps, "swaps");
                 // quartz_counts writes no file, yet it runs under with_file_errors like the
                 // others, so any error it raises goes through the same handling.
                 auto c = with_file_errors([&] { return quartz_counts(eccs, with_swaps); });
                 // The counts come back as fields classes and circuits; the tuple keeps that
                 // order, matching the stub's tuple[int, int].
                 return py::make_tuple(c.classes, c.circuits);
             },
             py::arg("swaps") = true);
    // A static method: it takes no self and returns a new ECCs built from the document.
    c.static_method(
        "from_quartz", "(filepath: " DRAVIK_PATH_ARG ") -> ECCs",
        "Loads ECCs from a Quartz ECC-set JSON document.\n\n"
        "Each Quartz class becomes one class (its circuits are one operator up to global\n"
        "phase); classes follow their keys by value, circuits keep the document's order.\n"
        "Swap gates that end a circuit become its trailing permutation and every class is\n"
        "taken relative to its first circuit, so a document written with `swaps=True`\n"
        "reads back as the classes it was written from (of equal classes the first is kept).\n"
        "`nqubits` is the widest circuit's width. Gate names resolve through the gate table\n"
        "(Quartz's h, x, y, z, s, sdg, t, tdg, cx, cz, swap are dravik's gates of those names).\n\n"
        "Raises OSError when the file cannot be read, and ValueError \"Not a Quartz ECC set: ...\"\n"
        "for other JSON, or one naming the first class, circuit and gate that dravik cannot\n"
        "represent (a gate with a parameter, a name outside the gate table, a width above 8).",
        [](py::object filepath) {
            std::string path = to_path(filepath, "filepath");
            // The ECCs returned by eccs_from_quartz passes back through with_file_errors and is
            // returned to Python.
            return with_file_errors([&] { return eccs_from_quartz(path); });
        },
        py::arg("filepath"));
    // The binary save file of codec/layout.h, in write_eccs's layout and streamed by save_file.
    c.method("dump_postcard", "(self, filepath: " DRAVIK_PATH_ARG ") -> None", "Saves ECCs as postcard.",
             [](const ECCs &eccs, py::object filepath) {
                 std::string path = to_path(filepath, "filepath");
                 // Encoding errors come from write_eccs as well as from the file, for example a
                 // gate whose display name belongs to an earlier gate in the table.
                 with_file_errors([&] { codec::dump_postcard(eccs, path); });
             },
             py::arg("filepath"));
    // Static like from_quartz; no instance is needed to load.
    c.static_method("from_postcard", "(filepath: " DRAVIK_PATH_ARG ") -> ECCs", "Loads ECCs from a postcard file.",
                    [](py::object filepath) {
                        std::string path = to_path(filepath, "filepath");
                        // read_eccs's checks apply: an unknown gate name, an invalid permutation,
                        // more than 8 qubits, or symbolic gates beyond the declared symbols all
                        // end in an error.
                        return with_file_errors([&] { return codec::eccs_from_postcard(path); });
                    },
                    py::arg("filepath"));
}

}  // namespace dravik::bind
