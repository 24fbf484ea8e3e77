#pragma once
// Rewriting rules for the optimiser, built from finished classes (ECCs).
//
// Every member of every class becomes a pattern: its instructions on the
// class's qubits 0..n-1 and its trailing permutation. Two members of one
// class with the same permutation are interchangeable as they stand (up to
// global phase); they share a group. Members with different permutations
// are interchangeable only if the wires after the rewrite are relabelled.
//
// A pattern is matched from its first instruction (the anchor) by walking
// along the wires of the circuit: `plan` says, for every further
// instruction, from which matched instruction and along which pattern qubit
// it is reached, and how many steps away it lies. The index maps an anchor
// gate and what follows it on its first wire to the patterns that can start
// there, so a match attempt never scans every pattern.
#include <array>
#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "circ/instr.h"
#include "groups/permutation.h"
#include "search/eccs.h"

namespace dravik::optimize {

inline constexpr unsigned MAX_PATTERN_QUBITS = 8;

struct PatternStep {
    uint8_t target;  // instruction to match
    uint8_t from;    // an instruction matched before it
    uint8_t qubit;   // the pattern qubit they share
    int8_t offset;   // steps along that wire from `from` to `target`
};

// Two instructions that follow each other directly on a pattern qubit.
struct PatternEdge {
    uint8_t first, second, qubit;
};

struct RulePattern {
    std::vector<Instr32> instrs;
    Permut32 perm;
    uint32_t ecc = 0;    // class
    uint32_t group = 0;  // class and permutation
    uint8_t used = 0;    // bit mask of the pattern qubits its instructions use
    bool matchable = false;  // non-empty and connected through shared qubits
    std::vector<PatternStep> plan;
    std::vector<PatternEdge> edges;
    // What follows the anchor (see `follow_key`, FOLLOW_END for nothing), as
    // `FOLLOWERS` describes.
    uint32_t follow[5] = {0, 0, 0, 0, 0};
};

// (gate, argument position) of the next instruction on a wire; FOLLOW_END
// (nothing in the pattern, so anything in the circuit) and FOLLOW_BLOCKED (a
// gate no pattern has) are two more values.
inline constexpr uint32_t FOLLOW_END = 0xFFFFFFFFu;
inline constexpr uint32_t FOLLOW_BLOCKED = 0xFFFFFFFEu;
inline uint32_t follow_key(uint16_t gate, unsigned arg) { return uint32_t(gate) << 1 | (arg & 1); }

// The instructions whose descriptors key the index, each reached from the
// anchor (-1) or an earlier one along a qubit of it: the anchor's first
// qubit (0) or second (1), or for a follower the qubit other than the one it
// was reached by (2).
struct Follower {
    int8_t from;
    uint8_t along;
};
inline constexpr Follower FOLLOWERS[5] = {{-1, 0}, {-1, 1}, {0, 0}, {1, 1}, {0, 2}};

// Finds the followers in any circuit view: `next(node, qubit)` gives the
// next node on that qubit and its descriptor (FOLLOW_END / FOLLOW_BLOCKED
// with no node when there is none to follow further); `qubit(node, k)` the
// k-th qubit of a node (or NO_MORE).
inline constexpr uint32_t NO_MORE = 0xFFFFFFFFu;
template <typename Next, typename Qubit>
void followers(uint32_t anchor, Next &&next, Qubit &&qubit, uint32_t (&out)[5]) {
    uint32_t node[5], wire[5];
    for (unsigned i = 0; i < 5; ++i) {
        const auto f = FOLLOWERS[i];
        out[i] = FOLLOW_END;
        node[i] = NO_MORE;
        uint32_t from = f.from < 0 ? anchor : node[f.from];
        if (from == NO_MORE) continue;
        uint32_t q;
        if (f.from < 0) {
            q = qubit(anchor, f.along);
        } else {
            // The follower's other qubit.
            uint32_t q0 = qubit(from, 0), q1 = qubit(from, 1);
            q = f.along == 2 ? (q0 == wire[f.from] ? q1 : q0) : wire[f.from];
        }
        if (q == NO_MORE) continue;
        auto [n, d] = next(from, q);
        out[i] = d;
        node[i] = n;
        wire[i] = q;
    }
}

struct RuleSet {
    unsigned nqubits = 0;
    std::vector<RulePattern> patterns;
    std::vector<std::vector<uint32_t>> groups;   // group -> its patterns
    std::vector<std::vector<uint32_t>> classes;  // class -> its patterns
    // Table gates used by any rule, as a lookup by gate index.
    std::vector<uint8_t> in_gate_set;
    std::vector<uint16_t> gate_set;

    // (anchor gate, the follower descriptors) -> matchable patterns.
    using IndexKey = std::array<uint32_t, 6>;
    absl::flat_hash_map<IndexKey, std::vector<uint32_t>> index;
    std::size_t indexed = 0;

    static RuleSet from_eccs(const ECCs &eccs);

    bool uses_gate(uint16_t g) const { return g < in_gate_set.size() && in_gate_set[g]; }
    // Calls fn(list) for every list of patterns that may match at an anchor
    // with this gate and these followers in the circuit: a pattern's
    // descriptor either equals the circuit's or is FOLLOW_END.
    template <typename F>
    void candidates(uint16_t gate, const uint32_t (&follow)[5], F &&fn) const {
        for (unsigned m = 0; m < 32; ++m) {
            IndexKey k{gate, FOLLOW_END, FOLLOW_END, FOLLOW_END, FOLLOW_END, FOLLOW_END};
            bool ok = true;
            for (unsigned i = 0; i < 5 && ok; ++i)
                if (m >> i & 1) {
                    // A pattern with nothing at a follower has nothing beyond it.
                    int8_t from = FOLLOWERS[i].from;
                    if (follow[i] == FOLLOW_END || follow[i] == FOLLOW_BLOCKED || (from >= 0 && !(m >> from & 1)))
                        ok = false;
                    k[i + 1] = follow[i];
                }
            if (!ok) continue;
            auto it = index.find(k);
            if (it != index.end()) fn(it->second);
        }
    }
};

}  // namespace dravik::optimize
