/*
 * Implements the rewriting engine. link builds per-wire neighbour tables, matches_at finds rule
 * matches anchored at a node, and convex and apply check and splice a rewrite. greedy and walk
 * then drive rewrites downhill or by annealing. apply relinks the circuit after every splice, so
 * node indices from matches found earlier go stale. Scratch supplies epoch stamps and reused
 * buffers, so no per-call clearing is needed.
 */
#include "optimize/engine.h"

#include <algorithm>
#include <cmath>

namespace dravik::optimize {

// Keeps, per qubit, the last slot (2*node+argument) seen on it. next[slot] receives the following
// node's index, and the new slot's prev receives the previous node's index (slot >> 1). Example:
// node 3 at argument 1, then node 5 at argument 0 on the same wire, give next[7]=5 and prev[10]=3.
// Slots with no neighbour stay NONE.
void Work::link() {
    const std::size_t n = nodes.size();
    next.assign(2 * n, NONE);
    prev.assign(2 * n, NONE);
    last.assign(nqubits, NONE);
    for (uint32_t i = 0; i < n; ++i) {
        const Node &v = nodes[i];
        for (unsigned a = 0; a < v.nq; ++a) {
            uint32_t &l = last[v.q[a]];
            if (l != NONE) {
                next[l] = i;
                prev[2 * i + a] = l >> 1;
            }
            l = 2 * i + a;
        }
    }
}

// Returns an even epoch e and leaves e+1 for callers as a second mark; both exceed every stamp
// written before. Near overflow all stamps are cleared, so the restarted count can't meet old
// marks.
uint32_t Scratch::next_epoch(std::size_t n) {
    if (stamp.size() < n) stamp.resize(n, 0);
    if (epoch > 0xFFFFFFF0u) {
        std::fill(stamp.begin(), stamp.end(), 0);
        epoch = 0;
    }
    epoch += 2;
    return epoch;
}

namespace {

// The slot (argument position) of wire q at node u.
inline unsigned slot(const Node &v, uint32_t q) { return v.q[0] == q ? 0 : 1; }

// Moves |off| nodes forward (off>0) or back (off<0) along wire q, using q's slot at each node.
// Returns NONE if the wire ends first.
inline uint32_t walk_wire(const Work &c, uint32_t u, uint32_t q, int off) {
    while (off > 0 && u != NONE) {
        u = c.next[2 * u + slot(c.nodes[u], q)];
        --off;
    }
    while (off < 0 && u != NONE) {
        u = c.prev[2 * u + slot(c.nodes[u], q)];
        ++off;
    }
    return u;
}

// Maps the arguments of pattern instruction `in` onto node `v`.
inline bool assign(const Instr32 &in, const Node &v, uint32_t *qmap) {
    // A new binding is refused when that circuit qubit is already bound to another pattern qubit,
    // which keeps the map injective. qmap may be left partly filled when this fails.
    for (unsigned a = 0; a < v.nq; ++a) {
        uint8_t pq = in.qargs.q[a];
        uint32_t cq = v.q[a];
        if (qmap[pq] == NONE) {
            for (unsigned k = 0; k < MAX_PATTERN_QUBITS; ++k)
                if (qmap[k] == cq) return false;
            qmap[pq] = cq;
        } else if (qmap[pq] != cq) {
            return false;
        }
    }
    return true;
}

// sigma(j) = pA^-1[pB[j]]: the pattern wire where, after A, lies what B
// leaves on wire j.
inline uint8_t sigma(Permut32 from, Permut32 to, unsigned j, unsigned n) {
    // Falls back to j when no entry of from matches, which means the wire doesn't move.
    uint8_t b = to.get(j);
    for (unsigned k = 0; k < n; ++k)
        if (from.get(k) == b) return uint8_t(k);
    return uint8_t(j);
}

}  // namespace

// pattern_cost sums each pattern's gate weights. best_target is the strictly cheapest pattern in
// the class (with relabelling) or group (without) that this one may become, or else itself, which
// gives delta 0.
Engine::Engine(const RuleSet &r, Weights w, bool relabel) : rules(&r), weights(std::move(w)), allow_relabel(relabel) {
    const auto &ps = r.patterns;
    pattern_cost.resize(ps.size());
    for (std::size_t i = 0; i < ps.size(); ++i) {
        double cst = 0;
        for (const auto &in : ps[i].instrs) cst += weights.of(in.gate.idx);
        pattern_cost[i] = cst;
    }
    best_target.resize(ps.size());
    for (uint32_t i = 0; i < ps.size(); ++i) {
        uint32_t best = i;
        const auto &pool = allow_relabel ? r.classes[ps[i].ecc] : r.groups[ps[i].group];
        for (uint32_t t : pool)
            if (t != i && can_become(i, t) && pattern_cost[t] < pattern_cost[best]) best = t;
        best_target[i] = best;
    }
}

// The target must be in the same class and use no qubit the source leaves unused, since such wires
// are NONE in qmap. Across groups, relabelling must be on, and each wire sigma moves must be used
// by the source at both j and sigma(j).
bool Engine::can_become(uint32_t from, uint32_t to) const {
    const auto &a = rules->patterns[from];
    const auto &b = rules->patterns[to];
    if (a.ecc != b.ecc) return false;
    if ((b.used & ~a.used) != 0) return false;
    if (a.group == b.group) return true;
    if (!allow_relabel) return false;
    for (unsigned j = 0; j < rules->nqubits; ++j) {
        uint8_t s = sigma(a.perm, b.perm, j, rules->nqubits);
        if (s != j && (!(a.used >> j & 1) || !(a.used >> s & 1))) return false;
    }
    return true;
}

bool Engine::match_pattern(const Work &c, const RulePattern &p, uint32_t a, Match &m) const {
    const auto &in = p.instrs;
    // Match.nodes holds 32 entries.
    if (in.size() > 32) return false;
    std::fill(std::begin(m.qmap), std::end(m.qmap), NONE);
    if (!assign(in[0], c.nodes[a], m.qmap)) return false;
    m.nodes[0] = a;
    // Each plan step walks from an already matched node along the wire bound to a pattern qubit.
    // The node reached must carry the target gate and bind consistently.
    for (const auto &st : p.plan) {
        uint32_t v = walk_wire(c, m.nodes[st.from], m.qmap[st.qubit], st.offset);
        if (v == NONE || c.nodes[v].gate != in[st.target].gate.idx) return false;
        if (!assign(in[st.target], c.nodes[v], m.qmap)) return false;
        m.nodes[st.target] = v;
    }
    // Requires each listed pair to be directly consecutive on its wire, which the single paths of
    // the plan don't ensure.
    for (const auto &e : p.edges)
        if (walk_wire(c, m.nodes[e.first], m.qmap[e.qubit], 1) != m.nodes[e.second]) return false;
    m.n = uint8_t(in.size());
    return true;
}

void Engine::matches_at(const Work &c, uint32_t a, Scratch &s, std::vector<Match> &out, std::size_t limit) const {
    out.clear();
    const Node &v = c.nodes[a];
    if (v.gate == BLOCKER) return;
    uint32_t follow[5];
    // followers reads the wires after the anchor through two callbacks. One gives the next node
    // with its key (gate, slot), or NO_MORE at a wire end or a blocker. The other gives a node's
    // k-th qubit, or NO_MORE past its arity. The result, follow, selects candidate patterns.
    followers(
        a,
        [&](uint32_t u, uint32_t q) -> std::pair<uint32_t, uint32_t> {
            uint32_t w = c.next[2 * u + slot(c.nodes[u], q)];
            if (w == NONE) return {NO_MORE, FOLLOW_END};
            if (c.nodes[w].gate == BLOCKER) return {NO_MORE, FOLLOW_BLOCKED};
            return {w, follow_key(c.nodes[w].gate, slot(c.nodes[w], q))};
        },
        [&](uint32_t u, unsigned k) -> uint32_t { return k < c.nodes[u].nq ? c.nodes[u].q[k] : NO_MORE; }, follow);
    Match m;
    bool full = false;
    rules->candidates(v.gate, follow, [&](const std::vector<uint32_t> &l) {
        // full also stops all later candidate lists once limit matches are kept.
        for (uint32_t id : l) {
            if (full) return;
            if (!match_pattern(c, rules->patterns[id], a, m)) continue;
            m.pattern = id;
            out.push_back(m);
            full = out.size() >= limit;
        }
    });
}

// Marks the set with in_s, then searches forward from it, marking visited nodes with in_s+1.
// Reaching a set node from an outside node means a path leaves the set and re-enters it. Nodes
// past hi are skipped because, in topological order, they can't lead back. Example: for set {2,6}
// with 2→4→6, the step 4→6 fails.
bool Engine::convex(const Work &c, const Match &m, Scratch &s) const {
    uint32_t in_s = s.next_epoch(c.size()), seen = in_s + 1;
    uint32_t hi = 0;
    for (unsigned k = 0; k < m.n; ++k) {
        s.stamp[m.nodes[k]] = in_s;
        hi = std::max(hi, m.nodes[k]);
    }
    s.stack.clear();
    auto push_next = [&](uint32_t u) -> bool {
        for (unsigned a = 0; a < c.nodes[u].nq; ++a) {
            uint32_t w = c.next[2 * u + a];
            if (w == NONE || w > hi) continue;
            if (s.stamp[w] == in_s) {
                if (s.stamp[u] != in_s) return false;  // came back into the set
                continue;
            }
            if (s.stamp[w] != seen) {
                s.stamp[w] = seen;
                s.stack.push_back(w);
            }
        }
        return true;
    };
    for (unsigned k = 0; k < m.n; ++k) push_next(m.nodes[k]);
    while (!s.stack.empty()) {
        uint32_t u = s.stack.back();
        s.stack.pop_back();
        if (!push_next(u)) return false;
    }
    return true;
}

void Engine::apply(Work &c, const Match &m, uint32_t to, Scratch &s) const {
    const auto &from_p = rules->patterns[m.pattern];
    const auto &to_p = rules->patterns[to];
    uint32_t in_s = s.next_epoch(c.size());
    uint32_t lo = NONE, hi = 0;
    for (unsigned k = 0; k < m.n; ++k) {
        s.stamp[m.nodes[k]] = in_s;
        lo = std::min(lo, m.nodes[k]);
        hi = std::max(hi, m.nodes[k]);
    }
    // Nodes of the window that lead into the set go before the replacement.
    const uint32_t width = hi - lo + 1;
    s.before.assign(width, 0);
    // Runs from hi-1 down to lo+1, since lo and hi are set nodes. Successors are therefore flagged
    // before their predecessors read them. A node is before when a successor inside the window is
    // in the set or is itself before.
    for (uint32_t i = hi; i-- > lo + 1;) {
        if (s.stamp[i] == in_s) continue;
        const Node &v = c.nodes[i];
        for (unsigned a = 0; a < v.nq; ++a) {
            uint32_t w = c.next[2 * i + a];
            if (w != NONE && w <= hi && (s.stamp[w] == in_s || s.before[w - lo])) s.before[i - lo] = 1;
        }
    }
    // Relabelling: what lay on circuit wire qmap[sigma(j)] after the set now
    // lies on qmap[j].
    uint32_t subst_from[MAX_PATTERN_QUBITS], subst_to[MAX_PATTERN_QUBITS];
    unsigned nsubst = 0;
    // Only a group change relabels, with one substitution per wire that sigma moves.
    if (from_p.group != to_p.group)
        for (unsigned j = 0; j < rules->nqubits; ++j) {
            uint8_t sg = sigma(from_p.perm, to_p.perm, j, rules->nqubits);
            if (sg != j) {
                subst_from[nsubst] = m.qmap[sg];
                subst_to[nsubst++] = m.qmap[j];
            }
        }
    auto relabel = [&](uint32_t q) {
        for (unsigned k = 0; k < nsubst; ++k)
            if (q == subst_from[k]) return subst_to[k];
        return q;
    };
    auto &out = s.out;
    out.clear();
    for (uint32_t i = lo + 1; i < hi; ++i)
        if (s.stamp[i] != in_s && s.before[i - lo]) out.push_back(c.nodes[i]);
    for (const auto &in : to_p.instrs) {
        Node v;
        v.gate = in.gate.idx;
        v.nq = uint8_t(in.nargs());
        for (unsigned a = 0; a < v.nq; ++a) v.q[a] = m.qmap[in.qargs.q[a]];
        out.push_back(v);
    }
    for (uint32_t i = lo + 1; i < hi; ++i)
        if (s.stamp[i] != in_s && !s.before[i - lo]) out.push_back(c.nodes[i]);
    const std::size_t rhs_end = out.size();
    (void)rhs_end;
    // Renaming covers only what follows the replacement: the after part of the window and every
    // node past hi. wire_of starts as the identity and is renamed the same way.
    if (nsubst) {
        std::size_t first_after = 0;
        for (uint32_t i = lo + 1; i < hi; ++i) first_after += s.stamp[i] != in_s && s.before[i - lo];
        first_after += to_p.instrs.size();
        for (std::size_t k = first_after; k < out.size(); ++k)
            for (unsigned a = 0; a < out[k].nq; ++a) out[k].q[a] = relabel(out[k].q[a]);
        for (std::size_t k = hi + 1; k < c.nodes.size(); ++k)
            for (unsigned a = 0; a < c.nodes[k].nq; ++a) c.nodes[k].q[a] = relabel(c.nodes[k].q[a]);
        if (c.wire_of.empty()) {
            c.wire_of.resize(c.nqubits);
            for (uint32_t x = 0; x < c.nqubits; ++x) c.wire_of[x] = x;
        }
        for (auto &w : c.wire_of) w = relabel(w);
    }
    // Splice the window.
    auto first = c.nodes.begin() + lo;
    // The window is overwritten in place and then shrunk or grown, so nodes outside it keep their
    // order.
    if (out.size() <= width) {
        std::copy(out.begin(), out.end(), first);
        c.nodes.erase(first + out.size(), first + width);
    } else {
        std::copy(out.begin(), out.begin() + width, first);
        c.nodes.insert(first + width, out.begin() + width, out.end());
    }
    // Only the pattern weights differ, since the nodes moved are unchanged. link rebuilds the
    // tables for the shifted indices.
    c.cost += delta(m, to);
    c.link();
}

// At each anchor, the convex match with the most negative delta toward its best_target is applied
// at once, so later anchors see the rewritten circuit. Sweeps repeat until one applies nothing.
uint64_t Engine::greedy(Work &c, Scratch &s) const {
    uint64_t applied = 0;
    std::vector<Match> found;
    bool changed = true;
    while (changed) {
        changed = false;
        for (uint32_t a = 0; a < c.size(); ++a) {
            matches_at(c, a, s, found, 256);
            const Match *best = nullptr;
            double best_delta = 0;
            for (const auto &m : found) {
                double d = delta(m, best_target[m.pattern]);
                if (d < best_delta && convex(c, m, s)) {
                    best = &m;
                    best_delta = d;
                }
            }
            if (best) {
                Match m = *best;
                apply(c, m, best_target[m.pattern], s);
                ++applied;
                changed = true;
            }
        }
    }
    return applied;
}

void Engine::walk(Work &c, Rng &rng, uint64_t steps, Work &best, Scratch &s, WalkStats &st) const {
    auto &found = s.matches;
    for (uint64_t k = 0; k < steps; ++k) {
        if (c.size() == 0) break;
        uint32_t a = rng.below(uint32_t(c.size()));
        matches_at(c, a, s, found, 64);
        if (found.empty()) continue;
        ++st.proposals;
        const Match m = found[rng.below(uint32_t(found.size()))];
        uint32_t to = m.pattern;
        // With chance greedy_bias the cheapest target is used. Otherwise up to four random draws
        // from the pool seek a different, allowed pattern.
        if (rng.unit() < greedy_bias) {
            to = best_target[m.pattern];
        } else {
            const auto &pool = allow_relabel ? rules->classes[rules->patterns[m.pattern].ecc]
                                             : rules->groups[rules->patterns[m.pattern].group];
            for (int tries = 0; tries < 4 && (to == m.pattern || !can_become(m.pattern, to)); ++tries)
                to = pool[rng.below(uint32_t(pool.size()))];
        }
        if (to == m.pattern || !can_become(m.pattern, to)) continue;
        double d = delta(m, to);
        // An uphill move of d passes with chance exp(-d/temperature); for example, d=1 at
        // temperature 0.5 gives about 0.135. Level and downhill moves always pass.
        if (d > 0 && rng.unit() >= std::exp(-d / temperature)) continue;
        if (!convex(c, m, s)) continue;
        // Before moving to a costlier circuit, the current one is kept in best if it is the
        // cheapest so far.
        if (d > 0 && c.cost < best.cost) best = c;
        apply(c, m, to, s);
        ++st.applied;
    }
    if (c.cost < best.cost) best = c;
}

}  // namespace dravik::optimize
