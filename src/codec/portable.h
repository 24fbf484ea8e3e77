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

// The proved set and the rule keys are written sorted, so equal provers give
// equal bytes whatever their hash tables' iteration order.
Portable portable_prover(const IdentityProver &prover);
IdentityProver prover_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes);

}  // namespace dravik::codec
