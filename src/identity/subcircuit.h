#pragma once
// Cutting an identity into a subcircuit and the rest.
//
// A rule is applied to an identity by pulling a connected, convex group of its
// gates (the subcircuit) out of the cycle and replacing it by an equivalent
// circuit. The cut may wrap around the end through the trailing permutation,
// and gates on disjoint qubits may be moved past each other to bring the
// selected gates together.
//
// Selections are bit masks over the identity's instructions (bit i: gate i);
// identities that take part in rule application have fewer than 20
// instructions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "identity/circuit.h"
#include "identity/idcircuit.h"

namespace dravik {

// Entries of COMBINATIONS: instruction counts 0..MAX_SPLIT_LEN-1.
inline constexpr std::size_t MAX_SPLIT_LEN = 20;

// COMBINATIONS entry n: for k = 0, 1, ..., n/2 + 1, every k-element subset of
// {0, ..., n-1} in lexicographic order of its increasing index list, as a bit
// mask. Built once, shared read-only. n >= 20 is an index error.
const std::vector<uint32_t> &combinations(std::size_t n);

// Whether subset a comes before subset b in the order of COMBINATIONS.
inline bool combination_less(uint32_t a, uint32_t b) {
    int ka = __builtin_popcount(a), kb = __builtin_popcount(b);
    if (ka != kb) return ka < kb;
    uint32_t d = a ^ b;
    // Lexicographic on increasing index lists: the set holding the smallest
    // index where they differ comes first.
    return d != 0 && (a & d & -d) != 0;
}

// The two pieces of a split, in fixed buffers: the extracted gates (in the
// labelling of the rest's start) and the rest of the cycle.
struct Cut {
    Instr32 sub[MAX_SPLIT_LEN];
    Instr32 rest[MAX_SPLIT_LEN];
    uint8_t nsub = 0, nrest = 0;
};

// One boundary point of a selection: argument `qargs_idx` of instruction
// `instr_id`, on qubit `qubit`.
struct Port {
    std::size_t instr_id;
    std::size_t qargs_idx;
    uint8_t qubit;

    friend bool operator==(const Port &, const Port &) = default;
};

// The wires of one identity: for every argument of every instruction, the
// next and the previous instruction on that wire around the cycle
// (IdentityCirc::qargs_forward / qargs_backward, asked once per instruction).
// The selection tests work on bit masks from these tables. The identity must
// outlive the table.
class WireTable {
   public:
    // Fails (index error) for identities of 20 or more instructions, and as
    // the wire scans do for a wire that meets no gate.
    explicit WireTable(const IdentityCirc &identity);

    const IdentityCirc &identity() const { return *id_; }
    std::size_t len() const { return len_; }

    // Selected arguments whose wire enters (leaves) the selection from
    // outside, by instruction, then argument.
    std::vector<Port> inputs(uint32_t sel) const;
    std::vector<Port> outputs(uint32_t sel) const;
    // At most one entry and one exit per qubit label.
    bool is_convex(uint32_t sel) const;
    // Every selected gate is reached from the lowest one along the wires.
    bool is_connected(uint32_t sel) const;
    // (extracted subcircuit on the identity permutation, rest of the cycle),
    // or nothing when the selection cannot be pulled out.
    std::optional<std::pair<Circ, Circ>> split(uint32_t sel) const;
    // The same into a buffer, without allocating; false for nothing.
    bool split_into(uint32_t sel, Cut &cut) const;

    // The non-empty selections of at most `max_size` gates (and of at most
    // len/2 + 1, as in the table) that pass is_connected, in the order of
    // COMBINATIONS entry len(). Grown along the wires rather than filtered
    // from the whole table.
    std::vector<uint32_t> connected_subsets(std::size_t max_size) const;

    // The same enumeration cut into independent branches for the worker
    // pool: `branches` lists them, `for_each_connected` calls fn(sel, k) for
    // every connected selection of one branch (k gates), in no particular
    // order; `order_key` ranks selections in the order of the table.
    struct Branch {
        uint8_t root;   // the lowest gate of every selection of the branch
        int8_t first;   // index of the first gate added to the root; -1: the root alone
    };
    std::vector<Branch> branches() const;
    template <typename F>
    void for_each_connected(Branch b, std::size_t max_size, F &&fn) const;
    static uint64_t order_key(uint32_t sel, std::size_t k) {
        uint32_t rev = 0;
        for (uint32_t m = sel; m; m &= m - 1) rev |= uint32_t(1) << (31 - __builtin_ctz(m));
        return uint64_t(k) << 32 | uint32_t(~rev);
    }

   private:
    const IdentityCirc *id_;
    std::size_t len_;
    uint8_t nargs_[MAX_SPLIT_LEN];
    uint8_t qubit_[MAX_SPLIT_LEN][2];
    uint8_t next_[MAX_SPLIT_LEN][2];
    uint8_t prev_[MAX_SPLIT_LEN][2];
    // The same as bit masks for the port tests: the neighbouring gate, or
    // nothing when the wire returns to the gate itself (always a port); the
    // qubit label.
    uint32_t next_bit_[MAX_SPLIT_LEN][2];
    uint32_t prev_bit_[MAX_SPLIT_LEN][2];
    uint32_t qubit_bit_[MAX_SPLIT_LEN][2];
    // Gates one wire step away (forward or backward), and the same made
    // symmetric for the enumeration.
    uint32_t step_[MAX_SPLIT_LEN];
    uint32_t adj_[MAX_SPLIT_LEN];
    // Whether every wire step is matched by one in the opposite direction
    // (then connectivity along the steps is plain graph connectivity).
    bool symmetric_;
};

// Each connected set is grown exactly once from its lowest gate (the root): a
// set is extended only by gates above the root that neighbour the gate just
// added and were not already next to the set (the ESU scheme). A branch fixes
// the root and the first gate added to it.
template <typename F>
void WireTable::for_each_connected(Branch b, std::size_t max_size, F &&fn) const {
    const std::size_t kmax = std::min({max_size, len_, len_ / 2 + 1});
    if (kmax == 0) return;
    const uint32_t root = uint32_t(1) << b.root;
    const uint32_t above = ~((root << 1) - 1);
    auto visit = [&](uint32_t sub, std::size_t k) {
        // Connectivity proper follows each gate's own wire steps; when they
        // are not all mutual, the enumeration along both directions may find
        // more.
        if (symmetric_ || is_connected(sub)) fn(sub, k);
    };
    if (b.first < 0) {
        visit(root, 1);
        return;
    }
    if (kmax < 2) return;
    auto extend = [&](auto &self, uint32_t sub, uint32_t ext, uint32_t closed, std::size_t k) -> void {
        visit(sub, k);
        if (k == kmax) return;
        while (ext) {
            const uint32_t w = ext & -ext;
            ext &= ext - 1;
            const uint32_t nb = adj_[__builtin_ctz(w)];
            self(self, sub | w, ext | (nb & ~closed & above), closed | nb | w, k + 1);
        }
    };
    // The root's extension set minus the gates of earlier branches.
    uint32_t ext = adj_[b.root] & above;
    for (int8_t i = 0; i < b.first; ++i) ext &= ext - 1;
    const uint32_t w = ext & -ext;
    ext &= ext - 1;
    const uint32_t closed = adj_[b.root] | root;
    const uint32_t nb = adj_[__builtin_ctz(w)];
    extend(extend, root | w, ext | (nb & ~closed & above), closed | nb | w, 2);
}

// Every successful split of every candidate subset of COMBINATIONS entry
// len(identity), in the order of the table; the subsets are tested on the
// worker pool.
std::vector<std::pair<Circ, Circ>> par_subcircuit_splits(const IdentityCirc &identity);

}  // namespace dravik
