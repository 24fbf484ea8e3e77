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
    // The descriptor of what follows the anchor on its first qubit (see
    // `follow_key`), or FOLLOW_END when nothing does.
    uint32_t follow = 0;
};

// (gate, argument position) of the next instruction on a wire.
inline constexpr uint32_t FOLLOW_END = 0xFFFFFFFFu;
inline uint32_t follow_key(uint16_t gate, unsigned arg) { return uint32_t(gate) << 1 | (arg & 1); }

struct RuleSet {
    unsigned nqubits = 0;
    std::vector<RulePattern> patterns;
    std::vector<std::vector<uint32_t>> groups;   // group -> its patterns
    std::vector<std::vector<uint32_t>> classes;  // class -> its patterns
    // Table gates used by any rule, as a lookup by gate index.
    std::vector<uint8_t> in_gate_set;
    std::vector<uint16_t> gate_set;

    // Anchor gate and follow descriptor -> matchable patterns, and anchor gate
    // -> matchable patterns whose anchor ends its first wire.
    absl::flat_hash_map<uint64_t, std::vector<uint32_t>> by_follow;
    absl::flat_hash_map<uint16_t, std::vector<uint32_t>> by_anchor_end;

    static RuleSet from_eccs(const ECCs &eccs);

    bool uses_gate(uint16_t g) const { return g < in_gate_set.size() && in_gate_set[g]; }
    const std::vector<uint32_t> *with_follow(uint16_t gate, uint32_t follow) const {
        auto it = by_follow.find(uint64_t(gate) << 32 | follow);
        return it == by_follow.end() ? nullptr : &it->second;
    }
    const std::vector<uint32_t> *ending(uint16_t gate) const {
        auto it = by_anchor_end.find(gate);
        return it == by_anchor_end.end() ? nullptr : &it->second;
    }
};

}  // namespace dravik::optimize
