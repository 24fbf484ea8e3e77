#pragma once
// Self-contained encodings of circuit values, used to pickle and copy them.
// A gate is written as its position in a gate list that travels beside the
// bytes, so a value is rebuilt in another process however its gates are
// named or numbered there (the caller defines each gate again first).
// Instructions are the position as a varint and the two raw qubit bytes;
// everything else follows the save-file layouts of codec/layout.h.
//
// Decoding accepts exactly what the Python constructors accept: every
// circuit has a valid permutation covering its qubits, every class at least
// one member, and nothing follows the value. Anything else is a FormatError.
#include <cstdint>
#include <span>
#include <vector>

#include "identity/circuit.h"
#include "identity/proof.h"
#include "identity/prover.h"
#include "search/eccs.h"

namespace dravik::codec {

struct Portable {
    std::vector<Gate16> gates;  // in order of first use
    std::vector<uint8_t> bytes;
};

Portable portable_circ(const Circ &c);
Circ circ_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes);

Portable portable_ecc(const ECC &ecc);
ECC ecc_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes);

Portable portable_eccs(const ECCs &eccs);
ECCs eccs_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes);

// The prover's three fields in the order of its save file: assumptions,
// proved identities (count, then each), rules (count, then each key circuit
// and its sequence of circuits). Identities come back as stored, unchecked.
Portable portable_prover(const IdentityProver &prover);
IdentityProver prover_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes);

// The entries: each identity, then a byte 0 (a leaf) or 1 followed by the
// two indices as 64-bit quantities. Indices are not checked, as Proof(data)
// does not check them.
Portable portable_proof(const Proof &proof);
Proof proof_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes);

}  // namespace dravik::codec
