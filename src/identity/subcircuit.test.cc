/*
 * Tests for the subcircuit code. The COMBINATIONS table is checked against its stated order and
 * sizes, and a few hand-built identities pin down connectivity, convexity, ports and split
 * results. The 20-instruction limit must fail with the index error. The main check is a Reference
 * that recomputes ports, convexity, connectivity and the split from bool vectors and fresh wire
 * scans; on every table subset of the sampled identities, WireTable's mask code must give the same
 * answers. A last test runs par_subcircuit_splits with one and with four threads and compares the
 * results.
 */
#include "identity/subcircuit.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <deque>
#include <random>

#include "utils/test_support.h"

using namespace dravik;
using namespace dravik::test_support;

namespace {

using Mask = uint32_t;
using Split = std::pair<Circ, Circ>;

// Positions of the set bits in increasing order, scanning all 32 bits; for example 0b1010 gives
// {1, 3}.
std::vector<std::size_t> indices(Mask m) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < 32; ++i)
        if (m >> i & 1) out.push_back(i);
    return out;
}

// ---------------------------------------------------------------------------
// The selection tests and the split written out step by step on selection
// vectors and whole circuits, asking the wire scans afresh every time. The
// mask-based WireTable must agree with them on every subset.

struct Reference {
    const IdentityCirc &id;
    std::vector<bool> gates;

    Reference(const IdentityCirc &c, Mask m) : id(c), gates(c.len()) {
        for (auto i : indices(m)) gates[i] = true;
    }

    // A port arises in one of two ways: the wire from a selected gate reaches an unselected gate,
    // or it comes back to the gate itself. Ports are listed by instruction, then argument, the
    // order inputs (forward false) and outputs (forward true) must match.
    std::vector<Port> ports(bool forward) const {
        std::vector<Port> out;
        for (std::size_t i = 0; i < gates.size(); ++i) {
            if (!gates[i]) continue;
            auto near = forward ? id.qargs_forward(i) : id.qargs_backward(i);
            for (std::size_t j = 0; j < near.size(); ++j)
                if (near[j] == i || !gates.at(near[j])) out.push_back(Port{i, j, id.circ.instrs[i].qargs.q[j]});
        }
        return out;
    }

    // Entries and exits are tested separately: two ports of the same direction on one qubit label
    // make the selection non-convex.
    bool is_convex() const {
        for (bool forward : {false, true}) {
            auto p = ports(forward);
            for (std::size_t a = 0; a < p.size(); ++a)
                for (std::size_t b = a + 1; b < p.size(); ++b)
                    if (p[a].qubit == p[b].qubit) return false;
        }
        return true;
    }

    // Breadth-first search from the lowest selected gate, following both wire directions. An empty
    // selection counts as connected.
    bool is_connected() const {
        std::size_t first = 0;
        while (first < gates.size() && !gates[first]) ++first;
        if (first == gates.size()) return true;
        std::vector<bool> seen(gates.size());
        std::deque<std::size_t> queue{first};
        seen[first] = true;
        while (!queue.empty()) {
            std::size_t g = queue.front();
            queue.pop_front();
            for (bool forward : {true, false})
                for (auto k : forward ? id.qargs_forward(g) : id.qargs_backward(g))
                    if (gates[k] && !seen[k]) {
                        seen[k] = true;
                        queue.push_back(k);
                    }
        }
        for (std::size_t i = 0; i < gates.size(); ++i)
            if (gates[i] && !seen[i]) return false;
        return true;
    }

    static uint8_t mask(const Instr32 &x) { return x.arg_mask(); }

    // Works on a copy rotated so the lowest selected gate is first. The first loop pulls selected
    // gates off the front into S. When the front gates before a selected gate block it, it
    // switches to the second loop, which pulls gates off the back. At the back each gate is
    // relabelled through the trailing permutation before it joins S.
    std::optional<Split> split() const {
        std::vector<bool> sel = gates;
        std::size_t s = 0;
        while (s < sel.size() && !sel[s]) ++s;
        // Nothing is selected, so there is nothing to cut.
        if (s == sel.size()) return std::nullopt;
        Circ R = id.circ.rotate(int64_t(s));
        std::rotate(sel.begin(), sel.begin() + s, sel.end());
        std::deque<Instr32> S;
        auto any = [&] { return std::find(sel.begin(), sel.end(), true) != sel.end(); };
        auto disjoint_from_S = [&](const Instr32 &x) {
            for (auto &y : S)
                if (mask(x) & mask(y)) return false;
            return true;
        };
        bool backward = false;
        while (!backward && any()) {
            std::size_t u = std::find(sel.begin(), sel.end(), true) - sel.begin();
            // The first selected gate is at the front: it moves into S, and sel shrinks with R.
            if (u == 0) {
                S.push_back(R.instrs.front());
                R.instrs.erase(R.instrs.begin());
                sel.erase(sel.begin());
            } else if (!(mask(R.instrs[u - 1]) & mask(R.instrs[u]))) {
                std::swap(R.instrs[u - 1], R.instrs[u]);
                std::vector<bool>::swap(sel[u - 1], sel[u]);
            } else {
                // The unselected prefix may be rotated round to the back only if every gate in it
                // is disjoint from all of S. Otherwise the front is stuck and the cut continues
                // from the back.
                bool ok = true;
                for (std::size_t i = 0; i < u; ++i) ok = ok && disjoint_from_S(R.instrs[i]);
                if (ok) {
                    R = R.rotate(int64_t(u));
                    std::rotate(sel.begin(), sel.begin() + u, sel.end());
                } else {
                    backward = true;
                }
            }
        }
        while (any()) {
            // Index of the last selected gate.
            std::size_t u = sel.size() - 1 - (std::find(sel.rbegin(), sel.rend(), true) - sel.rbegin());
            if (u == R.len() - 1) {
                S.push_front(R.instrs.back().apply_permutation(R.perm));
                R.instrs.pop_back();
                sel.pop_back();
            } else if (!(mask(R.instrs[u]) & mask(R.instrs[u + 1]))) {
                std::swap(R.instrs[u], R.instrs[u + 1]);
                std::vector<bool>::swap(sel[u], sel[u + 1]);
            } else {
                // The m gates after u are rotated to the front, but only if, once relabelled
                // through the permutation, each is disjoint from S; a single clash makes the
                // selection fail.
                std::size_t m = R.len() - (u + 1);
                for (std::size_t i = u + 1; i < R.len(); ++i)
                    if (!disjoint_from_S(R.instrs[i].apply_permutation(R.perm))) return std::nullopt;
                R = R.rotate(-int64_t(m));
                std::rotate(sel.rbegin(), sel.rbegin() + m, sel.rend());
            }
        }
        // The extracted gates sit on the identity permutation over the identity's qubits; the rest
        // keeps R's permutation.
        return Split(Circ::new_({S.begin(), S.end()}, Permut32::identity(id.nqubits())), R);
    }
};

// Identities with room for every kind of cut: a random half, its inverse,
// then rotated so that wires cross the end, with swaps folded into the
// permutation.
std::vector<IdentityCirc> sample_identities() {
    // The fixed seed makes the sample the same on every run. At most five gates plus their
    // inverses keeps every identity well under 20 instructions.
    std::mt19937 rng(7);
    std::vector<IdentityCirc> out;
    for (unsigned n : {1u, 2u, 3u, 4u})
        for (unsigned half : {1u, 2u, 3u, 4u, 5u})
            for (int rep = 0; rep < 3; ++rep) {
                std::vector<Instr32> ins;
                for (unsigned k = 0; k < half; ++k) {
                    uint8_t a = uint8_t(rng() % n);
                    if (n > 1 && rng() % 2) {
                        // b differs from a, because the offset 1 + rng() % (n - 1) lies in 1..n-1
                        // modulo n.
                        uint8_t b = uint8_t((a + 1 + rng() % (n - 1)) % n);
                        ins.push_back(rng() % 4 ? cx(a, b) : swp(a, b));
                    } else {
                        ins.push_back(rng() % 2 ? h(a) : t(a));
                    }
                }
                Circ c = Circ::new_(ins, Permut32::identity(n));
                // c followed by its inverse is an identity; remove_swaps moves the swap gates into
                // the permutation.
                Circ id = (c + c.inverse()).remove_swaps();
                // An identity made only of swaps is left empty and is skipped.
                if (id.len() == 0) continue;
                // A random rotation lets wires cross the end of the cycle.
                out.emplace_back(id.rotate(int64_t(rng() % id.len())));
            }
    return out;
}

}  // namespace

TEST(Combinations, TableOrderAndSizes) {
    std::vector<std::vector<std::size_t>> four;
    for (Mask m : combinations(4)) four.push_back(indices(m));
    // k runs only to 4/2 + 1 = 3, so the full set {0, 1, 2, 3} is absent.
    const std::vector<std::vector<std::size_t>> want = {{},     {0},    {1},    {2},       {3},       {0, 1},
                                                        {0, 2}, {0, 3}, {1, 2}, {1, 3},    {2, 3},    {0, 1, 2},
                                                        {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(four, want);
    // For n = 0 only the empty subset exists, although k would reach 1.
    EXPECT_EQ(combinations(0), std::vector<Mask>{0});
    EXPECT_EQ(combinations(1), (std::vector<Mask>{0, 1}));
    EXPECT_EQ(combinations(2), (std::vector<Mask>{0, 1, 2, 3}));
    EXPECT_EQ(combinations(19).size(), 354522u);
    // combination_less is the table's own order, entry by entry.
    for (std::size_t n = 0; n < MAX_SPLIT_LEN; ++n) {
        const auto &e = combinations(n);
        for (std::size_t i = 0; i + 1 < e.size(); ++i)
            ASSERT_TRUE(combination_less(e[i], e[i + 1]) && !combination_less(e[i + 1], e[i])) << n << " " << i;
    }
    EXPECT_EQ(internal_error_of([] { combinations(20); }), "index out of bounds: the len is 20 but the index is 20");
}

TEST(Subcircuit, SmallCases) {
    // [x, x]: each gate alone splits off, leaving the other.
    IdentityCirc xx(Circ::new_no_perm({x(0), x(0)}));
    WireTable w(xx);
    // Mask 0b01 selects gate 0 only.
    auto one = w.split(0b01);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->first, Circ::new_({x(0)}, Permut32::identity(1)));
    EXPECT_EQ(one->second, Circ::new_({x(0)}, Permut32::identity(1)));
    EXPECT_FALSE(w.split(0));
    // The whole of a short identity: all of it, then nothing with its permutation.
    auto whole = w.split(0b11);
    ASSERT_TRUE(whole && w.is_connected(0b11) && w.is_convex(0b11));
    EXPECT_EQ(whole->first, xx.circ);
    // Taking every gate leaves an empty rest that still carries the identity's permutation.
    EXPECT_EQ(whole->second, Circ({}, xx.circ.perm));
    // For n = 2 the table reaches k = 2, and all three non-empty masks split.
    EXPECT_EQ(par_subcircuit_splits(xx).size(), 3u);  // {0}, {1}, {0, 1}

    // Gates on disjoint qubits with nothing between them are not connected.
    IdentityCirc apart(Circ::new_no_perm({h(0), h(1), h(1), h(0)}));
    // h(0) and h(1) share no wire, so they are not connected.
    EXPECT_FALSE(WireTable(apart).is_connected(0b0011));
    // Gates 0 and 3 meet on wire 0 across the end of the cycle.
    EXPECT_TRUE(WireTable(apart).is_connected(0b1001));

    // The two cx share wire 0 directly, but wire 1 is interrupted by h gates
    // on both arcs of the cycle: qubit 1 enters the selection twice.
    IdentityCirc crossed(Circ::new_no_perm({cx(0, 1), h(1), h(1), cx(0, 1), h(1), h(1)}));
    WireTable c(crossed);
    EXPECT_TRUE(c.is_connected(0b001001));
    EXPECT_FALSE(c.is_convex(0b001001));
    // Port {0, 1, 1} is argument 1 of instruction 0, on qubit 1. Both cx enter on qubit 1, which
    // breaks convexity.
    EXPECT_EQ(c.inputs(0b001001), (std::vector<Port>{{0, 1, 1}, {3, 1, 1}}));
    // With one arc's h gates selected too, the wire is whole again.
    EXPECT_TRUE(c.is_convex(0b001111));
    // Without the interruption the pair wraps around the end and is convex.
    IdentityCirc wrapped(Circ::new_no_perm({cx(0, 1), h(1), h(1), cx(0, 1)}));
    EXPECT_TRUE(WireTable(wrapped).is_convex(0b1001));
}

TEST(Subcircuit, TwentyInstructionsFail) {
    std::vector<Instr32> ins(20, x(0));
    IdentityCirc long_id(Circ::new_no_perm(ins));
    const std::string msg = "index out of bounds: the len is 20 but the index is 20";
    // The same index error comes from par_subcircuit_splits and from the WireTable constructor.
    EXPECT_EQ(internal_error_of([&] { par_subcircuit_splits(long_id); }), msg);
    EXPECT_EQ(internal_error_of([&] { WireTable{long_id}; }), msg);
}

TEST(Subcircuit, MasksAgreeWithStepByStepTests) {
    std::size_t tested = 0, split = 0;
    for (const auto &id : sample_identities()) {
        WireTable w(id);
        std::vector<Mask> connected;
        // Every subset in the table is compared, the empty one included. The connected list is
        // built in table order, the order connected_subsets must reproduce.
        for (Mask m : combinations(id.len())) {
            Reference ref(id, m);
            ASSERT_EQ(w.inputs(m), ref.ports(false)) << id.text() << " " << m;
            ASSERT_EQ(w.outputs(m), ref.ports(true)) << id.text() << " " << m;
            ASSERT_EQ(w.is_connected(m), ref.is_connected()) << id.text() << " " << m;
            ASSERT_EQ(w.is_convex(m), ref.is_convex()) << id.text() << " " << m;
            // The empty mask is left out, because connected_subsets returns only non-empty
            // selections.
            if (m && ref.is_connected()) connected.push_back(m);
            auto got = w.split(m), want = ref.split();
            ASSERT_EQ(got.has_value(), want.has_value()) << id.text() << " " << m;
            if (got) {
                ASSERT_EQ(got->first, want->first) << id.text() << " " << m;
                ASSERT_EQ(got->second, want->second) << id.text() << " " << m;
                // The cut is the identity again, read as a cycle.
                (got->first + got->second).rotate_representative();
                ++split;
            }
            ++tested;
        }
        ASSERT_EQ(w.connected_subsets(MAX_SPLIT_LEN), connected) << id.text();
        std::vector<Mask> small;
        for (Mask m : connected)
            if (__builtin_popcount(m) <= 2) small.push_back(m);
        // A size limit of 2 must give exactly the connected subsets of at most two gates, still in
        // table order.
        ASSERT_EQ(w.connected_subsets(2), small) << id.text();
    }
    // Lower bounds so that a smaller sample cannot quietly weaken the comparison.
    EXPECT_GT(tested, 5000u);
    EXPECT_GT(split, 1000u);
}

TEST(Subcircuit, SplitsDoNotDependOnThreads) {
    auto ids = sample_identities();
    auto run = [&](int threads) {
        // Caps TBB parallelism for the duration of the run; equal output for 1 and 4 threads shows
        // that the pool does not change the order or the content of the splits.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        std::vector<Split> all;
        for (const auto &id : ids) {
            auto s = par_subcircuit_splits(id);
            all.insert(all.end(), s.begin(), s.end());
        }
        return all;
    };
    EXPECT_EQ(run(1), run(4));
}
