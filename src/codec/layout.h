#pragma once
// Save-file layouts of the circuit values on top of the encoding of
// codec/codec.h. A gate is its display name; qubit arguments are two raw
// bytes; a permutation is its packed 32-bit value as a varint. Read back, a
// gate name must be known to the gate table and a permutation must be one
// (Permut32::is_valid); qubit bytes are taken as stored.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "circ/instr.h"
#include "codec/codec.h"
#include "groups/permutation.h"
#include "identity/circuit.h"
#include "identity/prover.h"
#include "search/eccs.h"

namespace dravik::codec {

// Display names of gates, formatted once per gate for one encoding run. A
// gate whose name a reader would resolve to another gate (an earlier gate of
// the table has the same display name) cannot be written: FormatError naming
// it.
class GateNames {
   public:
    const std::string &operator()(Gate16 g);

   private:
    std::vector<std::string> names_;
    std::vector<bool> known_;
    std::unordered_map<std::string, Gate16> first_;  // display name -> first gate with it
};

// Gate lookups by display name, cached for one decoding run (the table only
// grows, so the first entry with a given name never changes).
class GateLookup {
   public:
    // Gate16::deserialize: user ValueError "Failed to deserialize Gate16 from <name>".
    Gate16 operator()(const std::string &name);
    // Refuse symbolic gates (FormatError naming the gate): for files of
    // structures that work with fixed gates only.
    bool fixed_only = false;

   private:
    std::unordered_map<std::string, Gate16> cache_;
};

// The most qubits a file may declare: evaluation and permutations stop at
// 8, and a larger count would only make later checks allocate 2^n amplitudes.
inline constexpr std::size_t MAX_FILE_QUBITS = 8;
// A 64-bit qubit count; above MAX_FILE_QUBITS it fails with MSG_TOO_MANY_QUBITS.
std::size_t read_nqubits(Reader &r);

void write_permut(Writer &w, Permut32 p);
Permut32 read_permut(Reader &r);

void write_instr(Writer &w, Instr32 instr, GateNames &names);
Instr32 read_instr(Reader &r, GateLookup &gates);

void write_instrs(Writer &w, const std::vector<Instr32> &instrs, GateNames &names);
std::vector<Instr32> read_instrs(Reader &r, GateLookup &gates);

// ECCs: sequence of classes, each a sequence of (instructions, permutation)
// members; then nqubits as a 64-bit quantity (read_nqubits). A collection
// with symbolic gates (nparams > 0) is followed by SYMBOLS_MARKER and
// nparams as a 32-bit quantity; a fixed collection has no such trailer, so
// its bytes are those of every earlier version, and earlier files load as
// fixed collections. Readers ignore bytes after the value that do not start
// with the marker, as before. A file whose gates use more symbols than it
// declares (symbolic gates in a fixed file) is refused: it mixes kinds.
inline constexpr std::string_view SYMBOLS_MARKER = "\x0e" "dravik:symbols";
inline constexpr const char *MSG_MIXED_KINDS = "The file mixes kinds: ";
void write_eccs(Writer &w, const ECCs &eccs);
ECCs read_eccs(Reader &r);

std::vector<uint8_t> encode_eccs(const ECCs &eccs);
// FormatError with the bare reason (no file prefix).
ECCs decode_eccs(std::span<const uint8_t> bytes);

// The ECCs file; errors as in save_file / load_file.
void dump_postcard(const ECCs &eccs, const std::string &path);
ECCs eccs_from_postcard(const std::string &path);

// Circ: instructions, then the permutation; an identity is its circuit.
void write_circ(Writer &w, const Circ &c, GateNames &names);
Circ read_circ(Reader &r, GateLookup &gates);

// IdentityProver: `assume` as a sequence of identities, `proved` as a map to
// the unit value (count, then the identities), `circ_map` as a map from key
// circuit to its sequence of rule circuits. The proved identities and the
// keys are written in the circuits' total order, so that equal provers give
// byte-identical files; on reading, the later of two equal keys wins.
void write_prover(Writer &w, const IdentityProver &prover);
IdentityProver read_prover(Reader &r);

std::vector<uint8_t> encode_prover(const IdentityProver &prover);
IdentityProver decode_prover(std::span<const uint8_t> bytes);

// The prover file; errors as in save_file / load_file.
void dump_postcard(const IdentityProver &prover, const std::string &path);
IdentityProver prover_from_postcard(const std::string &path);

}  // namespace dravik::codec
