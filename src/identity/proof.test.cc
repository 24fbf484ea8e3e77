#include "identity/proof.h"

#include <gtest/gtest.h>

#include "utils/test_support.h"

using namespace dravik;
using namespace dravik::test_support;

namespace {

// Distinct stand-in identities (the tracker never checks them): instruction
// k spells out the number in base 23 on gates of the built-in table.
IdentityCirc token(uint32_t n) {
    std::vector<Instr32> ins;
    for (int i = 0; i < 5; ++i, n /= 23) ins.emplace_back(Gate16(uint16_t(n % 23)), uint8_t(i % 2));
    return IdentityCirc(Circ(ins, Permut32::identity(2)));
}

uint64_t hash_of(uint32_t n) { return token(n).hash_value(); }

bool resolved(const ProofTracker &t, uint32_t n) { return t.table().address(hash_of(n))->second.resolved(); }

std::optional<std::pair<uint64_t, uint64_t>> inputs(const ProofTracker &t, uint32_t n) {
    return std::get<ProofResult>(t.table().address(hash_of(n))->second.state).from;
}

}  // namespace

TEST(ProofTracker, WaitAndNotifyPropagateDepthFirst) {
    ProofTracker t;
    // 1 and 2 are leaves. 3 follows from (4, 1); 4 from (1, 2) once asked;
    // 5 follows from (3, 2) and from (4, 2).
    t.set_leaf(token(1));
    t.set_leaf(token(2));
    t.wait(token(5), {hash_of(0), hash_of(98)});  // 5 is being explored: it has an entry
    EXPECT_FALSE(t.wait(token(1), {hash_of(9), hash_of(9)}));  // resolved: nobody needs to wait
    EXPECT_TRUE(t.wait(token(4), {hash_of(1), hash_of(3)}));   // 3 waits for 4 (with 1)
    EXPECT_TRUE(t.wait(token(3), {hash_of(2), hash_of(5)}));   // 5 waits for 3 (with 2)
    EXPECT_TRUE(t.wait(token(4), {hash_of(2), hash_of(5)}));   // 5 waits for 4 (with 2)
    // Not all inputs resolved: nothing happens.
    EXPECT_FALSE(t.notify(hash_of(3), hash_of(2), hash_of(5)));
    EXPECT_FALSE(t.notify(hash_of(1), hash_of(2), hash_of(99)));
    EXPECT_TRUE(t.notify(hash_of(1), hash_of(2), hash_of(4)));
    // 4 resolved 3 first (its first waiter), and 3 at once resolved 5 before
    // 4's second waiter was tried.
    EXPECT_EQ(inputs(t, 4), std::make_pair(hash_of(1), hash_of(2)));
    EXPECT_EQ(inputs(t, 3), std::make_pair(hash_of(4), hash_of(1)));
    EXPECT_EQ(inputs(t, 5), std::make_pair(hash_of(3), hash_of(2)));
    EXPECT_FALSE(t.notify(hash_of(1), hash_of(2), hash_of(4)));  // a result never changes

    Proof p = t.export_proof(hash_of(5));
    ASSERT_EQ(p.entries.size(), 5u) << p.text();
    // Pre-order from the root, first input before second.
    const uint32_t order[] = {5, 3, 4, 1, 2};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(p.entries[i].first, token(order[i])) << i;
    using Dep = std::optional<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(p.entries[0].second, Dep(std::make_pair(1, 4)));
    EXPECT_EQ(p.entries[1].second, Dep(std::make_pair(2, 3)));
    EXPECT_EQ(p.entries[2].second, Dep(std::make_pair(3, 4)));
    EXPECT_EQ(p.entries[3].second, Dep());
    EXPECT_EQ(p.text().substr(0, 3 + token(5).text().size() + 9), "0: " + token(5).text() + " <- 1, 4\n");
}

TEST(ProofTracker, ReachAlongWaiters) {
    ProofTracker t;
    t.wait(token(2), {hash_of(0), hash_of(1)});
    t.wait(token(3), {hash_of(0), hash_of(2)});
    t.wait(token(4), {hash_of(0), hash_of(3)});
    t.wait(token(3), {hash_of(0), hash_of(4)});  // a cycle 3 -> 4 -> 3
    EXPECT_TRUE(t.check_reach(hash_of(4), hash_of(1)));
    EXPECT_TRUE(t.check_reach(hash_of(7), hash_of(7)));
    EXPECT_FALSE(t.check_reach(hash_of(1), hash_of(4)));
    EXPECT_FALSE(t.check_reach(hash_of(7), hash_of(1)));  // no entry
    t.wait(token(5), {hash_of(0), hash_of(6)});
    EXPECT_FALSE(t.check_reach(hash_of(4), hash_of(5)));
}

TEST(ProofTracker, LongChainsNeedNoDeepStack) {
    // n waits for n + 1 (with the leaf 0): resolving the far end N resolves
    // everything, and reachability and numbering walk the whole chain.
    constexpr uint32_t N = 100000;
    ProofTracker t;
    t.set_leaf(token(0));
    t.wait(token(1), {hash_of(0), hash_of(N + 9)});  // the root of the chain has an entry
    for (uint32_t n = 1; n < N; ++n) t.wait(token(n + 1), {hash_of(0), hash_of(n)});
    EXPECT_TRUE(t.check_reach(hash_of(N), hash_of(1)));
    EXPECT_FALSE(t.check_reach(hash_of(1), hash_of(N)));
    t.set_leaf(token(N + 2));
    EXPECT_TRUE(t.notify(hash_of(0), hash_of(N + 2), hash_of(N)));
    EXPECT_TRUE(resolved(t, 1));
    Proof p = t.export_proof(hash_of(1));
    ASSERT_EQ(p.entries.size(), std::size_t(N) + 2);
    EXPECT_EQ(p.entries[1].first, token(2));
    EXPECT_EQ(p.entries[N - 1].first, token(N));
    EXPECT_EQ(p.entries[N].first, token(0));
    EXPECT_EQ(p.entries[N - 1].second, std::make_optional(std::make_pair(std::size_t(N), std::size_t(N + 1))));
}

TEST(ProofTracker, UnresolvedEntriesCannotBeExported) {
    ProofTracker t;
    t.wait(token(1), {hash_of(2), hash_of(3)});
    EXPECT_EQ(internal_error_of([&] { t.export_proof(hash_of(1)); }),
              "unresolved proof entry " + token(1).debug() + ": Waiting { notify: [(" + std::to_string(hash_of(2)) +
                  ", " + std::to_string(hash_of(3)) + ")], expanded: false }");
}

TEST(Proof, TextAndDot) {
    IdentityCirc hh(Circ::new_no_perm({h(0), h(0)}));
    IdentityCirc empty(Circ({}, Permut32::identity(1)));
    Proof p{{{hh, std::make_pair(1, 2)}, {empty, std::nullopt}, {hh, std::nullopt}}};
    EXPECT_EQ(p.text(), "0: Identity { h(0) h(0) (0) } <- 1, 2\n"
                        "1: Identity { (0) } <- ASSUME\n"
                        "2: Identity { h(0) h(0) (0) } <- ASSUME\n");
    EXPECT_EQ(Proof{}.text(), "");
    EXPECT_EQ(p.to_dot(),
              "digraph proof {\n  rankdir=BT;\n  node [shape=box, fontname=\"monospace\"];\n"
              "  n0 [label=\"0: Identity { h(0) h(0) (0) }\"];\n"
              "  n1 [label=\"1: Identity { (0) }\", style=dashed];\n"
              "  n2 [label=\"2: Identity { h(0) h(0) (0) }\", style=filled, fillcolor=lightgrey];\n"
              "  n1 -> n0;\n  n2 -> n0;\n}\n");
    EXPECT_LT(Proof{}, p);
    EXPECT_LT((Proof{{{hh, std::nullopt}}}), (Proof{{{hh, std::make_pair(0, 0)}}}));
}
