#pragma once
// Cross-checks of raw maps: the pieces that compare two circuits of one class
// layer by layer. The map-level checks themselves (find_equivalents,
// compute_next_key, switch_evaluator, check_identity_subset,
// checked_equivalent, export_equivalence) are members of RawECCs and
// CircuitECC, declared in raw_eccs.h and defined in cross_check.cc.
//
// Positions in a circuit are bits of a 64-bit mask, so the circuits compared
// here have fewer than 64 instructions.
#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "search/eccs.h"

namespace dravik {

// Longest circuit a position mask can describe.
inline constexpr std::size_t MAX_MASKED_LEN = 63;

// Front-surface gates of the positions in `filtering_mask`, each with its
// position, in the order found. Positions outside the mask are skipped
// entirely: they neither count as surface gates nor hide the gates after them.
using SurfaceMap = absl::InlinedVector<std::pair<Instr32, unsigned>, 8>;
SurfaceMap circuit_get_surface_gates_hashmap(std::span<const Instr32> circ, uint64_t filtering_mask);

// Peels, layer by layer, the first gates both circuits share; returns the
// positions that remain of each, (mask1, mask2).
std::pair<uint64_t, uint64_t> reduce_equivalence_front(std::span<const Instr32> circ1,
                                                       std::span<const Instr32> circ2);

// Keeps the instruction at position k when bit k of `mask_front` and bit
// len-1-k of `mask_back` are set; returns how many were removed.
std::size_t retain_by_masks(std::vector<Instr32> &circ, uint64_t mask_front, uint64_t mask_back);

// Removes the first and last layers two circuits (each with its trailing
// permutation) share, from both. True when something was removed; the two
// must lose the same number of instructions.
bool reduce_equivalence(EccMember &circ1, EccMember &circ2);

}  // namespace dravik
