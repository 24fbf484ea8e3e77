/*
 * Turns every member of every equivalence class into a RulePattern and files the matchable ones in
 * an index for the optimiser. from_eccs gives each pattern its class and a per-class group chosen
 * by permutation, records the gates it uses, then calls plan_pattern. plan_pattern lists each
 * wire's instructions to build the edges and a breadth-first matching plan from instruction 0,
 * then gets the anchor's five follower descriptors through the shared followers routine. A second
 * pass keys the index only after all patterns exist, so class sizes are final when singletons are
 * skipped.
 */
#include "optimize/rules.h"

#include <array>

#include "utils/error.h"

namespace dravik::optimize {

namespace {

// Fills the matching plan and edges of a pattern; false when it cannot be
// matched from its anchor (empty, or not connected through shared qubits).
bool plan_pattern(RulePattern &p) {
    const auto &in = p.instrs;
    const std::size_t n = in.size();
    // The cap keeps every instruction index within uint8_t and every wire offset, at most 126
    // either way, within int8_t.
    if (n == 0 || n > 127) return false;
    // Position of every instruction on each of its wires.
    std::array<std::vector<uint8_t>, MAX_PATTERN_QUBITS> wire;
    // pos[j][a] is where instruction j stands on the wire of its a-th argument; wire[q] lists the
    // instruction indices on q in pattern order.
    std::vector<std::array<uint8_t, 2>> pos(n);
    for (std::size_t j = 0; j < n; ++j)
        for (unsigned a = 0; a < in[j].nargs(); ++a) {
            uint8_t q = in[j].qargs.q[a];
            // A qubit number of 8 or more cannot be planned, so such a pattern becomes
            // unmatchable.
            if (q >= MAX_PATTERN_QUBITS) return false;
            pos[j][a] = uint8_t(wire[q].size());
            wire[q].push_back(uint8_t(j));
        }
    // Edges come out grouped by qubit in ascending order, and in wire order within each qubit.
    for (unsigned q = 0; q < MAX_PATTERN_QUBITS; ++q)
        for (std::size_t k = 1; k < wire[q].size(); ++k) p.edges.push_back({wire[q][k - 1], wire[q][k], uint8_t(q)});
    // Gives -1 for a qubit the instruction does not touch; the plan only asks about a wire both
    // instructions share.
    auto position = [&](std::size_t j, uint8_t q) {
        for (unsigned a = 0; a < in[j].nargs(); ++a)
            if (in[j].qargs.q[a] == q) return int(pos[j][a]);
        return -1;
    };
    // Breadth first from the anchor through shared qubits.
    std::vector<uint8_t> done(n, 0);
    std::vector<uint8_t> order{0};
    done[0] = 1;
    // order grows while it is walked: each reached instruction is queued once, and every unvisited
    // instruction on any of its wires is reached from it.
    for (std::size_t k = 0; k < order.size(); ++k) {
        uint8_t i = order[k];
        for (unsigned a = 0; a < in[i].nargs(); ++a) {
            uint8_t q = in[i].qargs.q[a];
            for (uint8_t j : wire[q]) {
                if (done[j]) continue;
                done[j] = 1;
                order.push_back(j);
                // Offset example: on a wire holding instructions 0, 3, 5, going from 3 (position
                // 1) to 5 (position 2) gives +1; going from 5 back to 0 would give -2.
                p.plan.push_back({j, i, q, int8_t(position(j, q) - position(i, q))});
            }
        }
    }
    // An instruction never reached shares no chain of wires with the anchor; edges and part of the
    // plan are already filled, but from_eccs stores false in matchable.
    if (order.size() != n) return false;
    // The next lambda steps from instruction j to the one after it on wire q, describing its gate
    // and whether q is its first argument; past the end of a wire it reports FOLLOW_END, never
    // FOLLOW_BLOCKED, so a pattern slot there acts as a wildcard in candidates.
    followers(
        0,
        [&](uint32_t j, uint32_t q) -> std::pair<uint32_t, uint32_t> {
            const auto &w = wire[q];
            for (std::size_t k = 0; k + 1 < w.size(); ++k)
                if (w[k] == j) {
                    uint8_t n = w[k + 1];
                    return {n, follow_key(in[n].gate.idx, in[n].qargs.q[0] == q ? 0 : 1)};
                }
            return {NO_MORE, FOLLOW_END};
        },
        [&](uint32_t j, unsigned k) -> uint32_t { return k < in[j].nargs() ? in[j].qargs.q[k] : NO_MORE; },
        p.follow);
    return true;
}

}  // namespace

RuleSet RuleSet::from_eccs(const ECCs &eccs) {
    RuleSet r;
    r.nqubits = unsigned(eccs.nqubits);
    // Pattern qubits must fit the 8-bit used mask and the per-qubit wire array.
    if (r.nqubits > MAX_PATTERN_QUBITS) fail("rules on more than 8 qubits");
    for (std::size_t c = 0; c < eccs.eccs.size(); ++c) {
        const auto &members = eccs.eccs[c].members;
        r.classes.emplace_back();
        // Local to one class, so groups never span classes: a permutation seen earlier in the
        // class reuses its group, a new one opens a group.
        std::vector<std::pair<uint32_t, uint32_t>> perm_group;  // permutation -> group
        for (const auto &m : members) {
            RulePattern p;
            p.instrs = m.first;
            p.perm = m.second;
            p.ecc = uint32_t(c);
            uint32_t g = UINT32_MAX;
            for (auto &[perm, group] : perm_group)
                if (perm == m.second.raw) g = group;
            if (g == UINT32_MAX) {
                g = uint32_t(r.groups.size());
                r.groups.emplace_back();
                perm_group.push_back({m.second.raw, g});
            }
            p.group = g;
            for (const auto &i : p.instrs) {
                // Masking with 7 keeps the shift inside the 8-bit mask.
                for (unsigned a = 0; a < i.nargs(); ++a) p.used |= uint8_t(1u << (i.qargs.q[a] & 7));
                if (i.gate.idx >= r.in_gate_set.size()) r.in_gate_set.resize(i.gate.idx + 1, 0);
                // gate_set holds each gate index once, in order of first appearance; in_gate_set
                // grows on demand and backs uses_gate.
                if (!r.in_gate_set[i.gate.idx]) r.gate_set.push_back(i.gate.idx);
                r.in_gate_set[i.gate.idx] = 1;
            }
            // Ids follow the order of classes and members, so each id in groups and classes is the
            // pattern's position in patterns.
            p.matchable = plan_pattern(p);
            uint32_t id = uint32_t(r.patterns.size());
            r.groups[g].push_back(id);
            r.classes[c].push_back(id);
            r.patterns.push_back(std::move(p));
        }
    }
    for (uint32_t id = 0; id < r.patterns.size(); ++id) {
        const auto &p = r.patterns[id];
        // A pattern alone in its class has nothing to become.
        if (!p.matchable || r.classes[p.ecc].size() < 2) continue;
        // Key is the anchor gate plus its five follower descriptors; matchable guarantees
        // instrs[0] exists, and patterns with the same key share one list.
        r.index[{p.instrs[0].gate.idx, p.follow[0], p.follow[1], p.follow[2], p.follow[3], p.follow[4]}].push_back(id);
        ++r.indexed;
    }
    return r;
}

}  // namespace dravik::optimize
