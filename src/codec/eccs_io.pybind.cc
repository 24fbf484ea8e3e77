// File methods of the Python class ECCs: Quartz JSON export and the binary
// save file. Called by bind_eccs when it builds the class.
#include "binding.pybind.h"
#include "codec/codec.pybind.h"
#include "codec/layout.h"
#include "search/quartz.h"

namespace dravik::bind {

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
             "any of them uses.",
             [](const ECCs &eccs, py::object filepath, py::object swaps) {
                 std::string path = to_path(filepath, "filepath");
                 bool with_swaps = to_bool(swaps, "swaps");
                 with_file_errors([&] { dump_quartz(eccs, path, with_swaps); });
             },
             py::arg("filepath"), py::arg("swaps") = true);
    c.method("dump_postcard", "(self, filepath: " DRAVIK_PATH_ARG ") -> None", "Saves ECCs as postcard.",
             [](const ECCs &eccs, py::object filepath) {
                 std::string path = to_path(filepath, "filepath");
                 with_file_errors([&] { codec::dump_postcard(eccs, path); });
             },
             py::arg("filepath"));
    c.static_method("from_postcard", "(filepath: " DRAVIK_PATH_ARG ") -> ECCs", "Loads ECCs from a postcard file.",
                    [](py::object filepath) {
                        std::string path = to_path(filepath, "filepath");
                        return with_file_errors([&] { return codec::eccs_from_postcard(path); });
                    },
                    py::arg("filepath"));
}

}  // namespace dravik::bind
