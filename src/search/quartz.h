#pragma once
// Export of equivalence classes in the Quartz ECC-set JSON layout:
//   [[[0],[0]], {"<class hex>_<index>": [[[Q, G], [[name, ["Q0",..], ["Q0",..]], ...]], ...], ...}]
// Quartz circuits have no trailing permutation, so a class goes out in one of
// two forms, each Quartz class keyed by the class position in hex and its
// index within that class:
// - with swaps: once per distinct member permutation (a "variant"), listing
//   every member with its permutation, relative to the variant's reference
//   member, spelt out as SWAP gates appended to its instructions;
// - swap-free: once per group of at least two members that share a
//   permutation, listing those members as they stand (they are equivalent
//   without the permutation, which they have in common).
// All circuits of one Quartz class are written at one width Q: 1 + the
// largest qubit that any of them uses (swaps included), since Quartz requires
// every circuit of a class to have the same number of qubits.
//
// Symbolic gates go out in Quartz's own form for parameters: the gate's bare
// name (rz) with a parameter wire "Pk" after its qubits, and element 0 of the
// document becomes the parameter table [[N, "", ..., expressions], [R, values]]:
// one free input "" per symbol (P0 .. P(n-1)), then one entry per sum the
// gates use, built with Quartz's `add` (and `neg` for a negative term) from
// earlier wires, so rz(θ0+θ1) reads ["rz", ["Q0"], ["Q0", "P2"]] with
// P2 = ["add", ["P2"], ["P0", "P1"]]. The values row gives each input a fixed
// value in Quartz's notation (a rational multiple of π, "k/2^62"). Without
// symbolic gates element 0 is [[0],[0]], as before.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "search/eccs.h"

namespace dravik {

// The permutation group of every member: members whose permutations agree
// share a group, groups numbered in order of first appearance. The first
// member of group g is the reference of variant g.
std::vector<uint32_t> permutation_groups(const ECC &ecc);

// The document for `eccs`, produced piece by piece: memory stays bounded by
// what one class needs, whatever the size of the document. Classes with
// fewer than two members are left out.
class QuartzDocument {
   public:
    // Checks everything that could fail short of writing (a class mixing
    // permutation lengths: internal error; a gate name JSON cannot hold:
    // nlohmann::json::exception), so that nothing has been written then.
    QuartzDocument(const ECCs &eccs, bool swaps);

    // Writes the document compactly, without a trailing newline. Stops early
    // once `out` fails; the caller reports that failure.
    void write(std::ostream &out) const;

    // What the document holds: its Quartz classes and their circuits.
    struct Counts {
        std::size_t classes = 0, circuits = 0;
    };
    Counts counts() const;

   private:
    class Writer;
    const ECCs &eccs_;
    bool swaps_;
    std::vector<std::string> names_;    // JSON string of each gate's display name, by gate index
    std::vector<std::string> wires_;    // symbolic gates: ,"Pk" after the qubit inputs, by gate index
    std::string header_;                // element 0
    std::vector<std::size_t> classes_;  // classes written, in the byte order of their keys
};

// QuartzDocument(eccs, swaps).counts(), a JSON failure as in dump_quartz.
QuartzDocument::Counts quartz_counts(const ECCs &eccs, bool swaps);

// Whether the document with swaps spells out a permutation as swap gates
// although no member of any class uses the swap gate: a Quartz context built
// from the classes' own gates cannot load such a document.
bool quartz_swaps_outside_gate_set(const ECCs &eccs);

// The whole document as a string.
std::string quartz_text(const ECCs &eccs, bool swaps);

// Checks the classes, then streams the document into a file that replaces
// `path` once complete (codec::AtomicFile).
// codec::FileError "Failed to create file: ..." when the file cannot be
// created; codec::FormatError "Failed to write JSON: ..." when writing fails,
// `path` then being untouched.
void dump_quartz(const ECCs &eccs, const std::string &path, bool swaps = true);

// Reading a Quartz ECC-set document (quartz_read.cc). Each Quartz class
// becomes one class: its circuits are one operator up to global phase, as a
// dravik class's members are. Members keep the document's order, classes
// follow their keys by value (<hex>_<decimal>, as Quartz's loader reads
// them). Swap gates that end a circuit become its trailing permutation, and
// every class is then taken relative to its first member (ECC::
// simplify_permute), so the variants that the export with swaps writes for
// one class read back as that one class: of equal classes the first is kept.
// nqubits is the widest circuit's width (at least 1); every permutation has
// that length. Gate names resolve through the gate table: Quartz's h, x, y,
// z, s, sdg, t, tdg, cx, cz and swap are dravik's gates of those names.
//
// Failures, all codec::FormatError: "Not a Quartz ECC set: <why>" when the
// text is not JSON or not shaped [header, {classes}]; "Quartz class "<key>",
// circuit i, gate j "<name>": <why>" naming the first thing inside a class
// that dravik cannot represent or that Quartz's loader could not read: a gate
// with a parameter, a name outside the gate table, a width above 8, a qubit
// outside the width, a malformed record or key, a class without circuits.
ECCs eccs_from_quartz_text(std::string_view text);
// codec::FileError "Failed to open file: ..." or "Failed to read file: ..."
// when the file cannot be read.
ECCs eccs_from_quartz(const std::string &path);

}  // namespace dravik
