#include "search/cross_check.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "search/raw_eccs.h"
#include "state/statevec.h"
#include "utils/chacha.h"
#include "utils/interrupt.h"
#include "utils/test_support.h"

using namespace dravik;
using namespace dravik::test_support;

namespace {

Permut32 P(std::vector<int> v) { return Permut32::from_iter(v); }
Instr32 tdg(uint8_t q) { return Instr32(gates::TDG, q); }
Permut32 id(unsigned n) { return Permut32::identity(n); }

std::string text(const SurfaceMap &m) {
    std::string s;
    for (const auto &[x, i] : m) s += x.text() + "@" + std::to_string(i) + " ";
    return s;
}
std::string text(const EccMember &m) { return instrs_text(m.first) + " " + m.second.text(); }

// The search, without its progress lines.
RawECCs generate(const Evaluator &ev, std::vector<Gate16> gates, std::size_t max_size) {
    testing::internal::CaptureStdout();
    RawECCs raw = RawECCs::generate(ev, std::move(gates), max_size).first;
    testing::internal::GetCapturedStdout();
    return raw;
}

// What (instrs, p) does to `s`, up to global phase: the circuit, then the
// relabelling by p.
StateVec act(const EccMember &m, const StateVec &s) {
    StateVec v = s;
    for (const Instr32 &x : m.first) v.apply(x);
    reserve_state_vec_cache(v.nqubits());
    v.apply_permutation(m.second);
    v.normalize_arg();
    return v;
}

// Files `instrs` as the next member of the class under its key (opened if
// missing), with its first permutation pair under `ev`.
void file(RawECCs &map, const Evaluator &ev, std::vector<Instr32> instrs, std::optional<uint64_t> key = {}) {
    PermPairs pairs;
    uint64_t k = ev.evaluate_key(instrs, pairs);
    auto [cls, fresh] = map.try_emplace(key.value_or(k));
    InstrList l;
    for (Instr32 x : instrs) l = map.cells->cons(l, x);
    if (fresh) cls->size = instrs.size();
    cls->circuits.push_back(CircTriple{pairs[0].first, l, pairs[0].second});
}

// Keys and members (permutations and cells included) in table order.
std::vector<std::string> record(const RawECCs &map) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < map.size(); ++i) {
        const CircuitECC &c = map.class_at(i);
        std::string s = std::to_string(map.key_at(i)) + " " + std::to_string(c.size) + ":";
        for (const CircTriple &t : c.circuits)
            s.append(" ").append(t.front_perm.text()).append(instrs_text(t.instrs())).append(t.back_perm.text())
                .append("@")
                .append(std::to_string(reinterpret_cast<uintptr_t>(t.circ.cell())));
        out.push_back(s);
    }
    return out;
}

}  // namespace

TEST(CrossCheck, SurfaceMapSkipsMaskedPositions) {
    std::vector<Instr32> c = {h(0), cx(0, 1), t(1), h(2)};
    EXPECT_EQ(text(circuit_get_surface_gates_hashmap(c, 0b1111)), "h(0)@0 h(2)@3 ");
    // A masked-out position neither counts nor hides what follows it.
    EXPECT_EQ(text(circuit_get_surface_gates_hashmap(c, 0b1110)), "cx(0, 1)@1 h(2)@3 ");
    EXPECT_EQ(text(circuit_get_surface_gates_hashmap(c, 0b1100)), "t(1)@2 h(2)@3 ");
    // An instruction without qubits is always on the surface: it keeps its
    // first place and takes its last position.
    Instr32 none(gates::I, QArgs16());
    EXPECT_EQ(text(circuit_get_surface_gates_hashmap(std::vector<Instr32>{none, h(0), none}, 0b111)),
              "i()@2 h(0)@1 ");
    EXPECT_EQ(internal_error_of([] { circuit_get_surface_gates_hashmap(std::vector<Instr32>(64, h(0)), 1); }),
              "Circuit of 64 instructions is too long to compare (at most 63)");
}

TEST(CrossCheck, RetainByMasks) {
    std::vector<Instr32> c = {h(0), t(0), x(0)};
    EXPECT_EQ(retain_by_masks(c, 0b111, 0b111), 0u);
    EXPECT_EQ(instrs_text(c), "h(0) t(0) x(0)");
    // Bit k of the back mask is position len-1-k.
    EXPECT_EQ(retain_by_masks(c, 0b101, 0b110), 2u);
    EXPECT_EQ(instrs_text(c), "h(0)");
}

TEST(CrossCheck, ReduceEquivalencePeelsSharedLayers) {
    struct Case {
        EccMember one, two;
        bool removed;
        std::string one_after, two_after;
    };
    const Case cases[] = {
        // Identical circuits lose everything.
        {{{h(0), cx(0, 1), t(1)}, id(2)}, {{h(0), cx(0, 1), t(1)}, id(2)}, true, " (0 1)", " (0 1)"},
        // Nothing in common at either end.
        {{{h(0), t(0)}, id(2)}, {{t(0), h(0)}, id(2)}, false, "h(0) t(0) (0 1)", "t(0) h(0) (0 1)"},
        // Front layers peeled one after another: h(0), then cx(0, 1).
        {{{h(0), cx(0, 1), t(1)}, id(2)}, {{h(0), cx(0, 1), h(1)}, id(2)}, true, "t(1) (0 1)", "h(1) (0 1)"},
        // Last layers compare after each trailing permutation.
        {{{h(0), t(0)}, id(2)}, {{h(1), t(1)}, P({1, 0})}, true, " (0 1)", " (1 0)"},
    };
    for (const Case &c : cases) {
        EccMember one = c.one, two = c.two;
        EXPECT_EQ(reduce_equivalence(one, two), c.removed);
        EXPECT_EQ(text(one), c.one_after);
        EXPECT_EQ(text(two), c.two_after);
    }
    auto [m1, m2] = reduce_equivalence_front(std::vector<Instr32>{h(0), cx(0, 1), t(1)},
                                             std::vector<Instr32>{h(0), cx(0, 1), h(1)});
    EXPECT_EQ(m1, 0b100u);
    EXPECT_EQ(m2, 0b100u);

    // Front and back peel different amounts: the two would lose 2 and 3.
    EccMember one{{h(0), x(1)}, id(2)}, two{{h(0), x(1), h(0)}, id(2)};
    EXPECT_EQ(internal_error_of([&] { reduce_equivalence(one, two); }),
              "mask1f: 0, mask1b: 0, mask2f: 100, mask2b: 100");
}

TEST(CrossCheck, ExportEquivalenceAndTextForms) {
    RawECCs map;
    CircuitECC cls;
    cls.size = 2;
    cls.front_gates = {h(0), cx(0, 1)};
    cls.back_gates = {t(0), h(1)};
    cls.circuits.push_back(CircTriple{P({1, 0}), map.cells->cons(map.cells->cons(InstrList(), h(0)), t(0)), id(2)});
    cls.circuits.push_back(
        CircTriple{id(2), map.cells->cons(map.cells->cons(InstrList(), cx(0, 1)), h(1)), id(2)});

    // The candidate shares only cx(0, 1) with the second member, once in the
    // class frame (renamed by the inverse of its front permutation).
    std::vector<Instr32> cand = {cx(1, 0), t(0)};
    auto [i1, p1, i2, p2] = cls.export_equivalence(P({1, 0}), cand, P({1, 0}));
    EXPECT_EQ(text({i1, p1}), "h(1) (0 1)");
    EXPECT_EQ(text({i2, p2}), "t(1) (0 1)");

    std::vector<Instr32> other = {x(0)};
    EXPECT_EQ(internal_error_of([&] { cls.export_equivalence(id(2), other, P({1, 0})); }),
              "No equivalence found during export_equivalence: h(1) t(1) (1 0), cx(0, 1) h(1) (0 1) = x(0) (1 0)");

    EXPECT_EQ(cls.debug_text(),
              "CircuitECC { size: 2, front_gates: {h(0), cx(0, 1)}, back_gates: {t(0), h(1)}, circuits: "
              "[(1 0) h(0) t(0) (0 1), (0 1) cx(0, 1) h(1) (0 1)] }");
    EXPECT_EQ(cls.display_text(), "CircuitECC {h(1) t(1) (1 0), cx(0, 1) h(1) (0 1)}");
    EXPECT_EQ(CircuitECC::root(2).debug_text(),
              "CircuitECC { size: 0, front_gates: {}, back_gates: {}, circuits: [(0 1)  (0 1)] }");
    EXPECT_EQ(CircuitECC::root(2).display_text(), "CircuitECC { (0 1)}");
}

TEST(CrossCheck, FindEquivalentsAndNextKey) {
    Evaluator ev = Evaluator::from_random(3);
    RawECCs raw = generate(ev, {gates::H, gates::T, gates::CX}, 3);
    ChaCha12Rng rng = ChaCha12Rng::from_entropy();
    StateVec s = StateVec::from_random(rng, 3);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const CircuitECC &cls = raw.class_at(i);
        for (const CircTriple &t : cls.circuits) {
            std::vector<Instr32> c = t.instrs();
            auto e = raw.find_equivalents(ev, c);
            ASSERT_TRUE(e);
            ASSERT_EQ(e->members.size(), cls.circuits.size());
            // Every member, with its permutation, is the candidate itself.
            const StateVec want = act({c, id(3)}, s);
            for (const EccMember &m : e->members) EXPECT_TRUE(act(m, s).loose_eq(want)) << text(m);
            // The representative opened its class with its first pair, so it
            // is its own member, unchanged.
            if (&t == &cls.circuits[0]) {
                EXPECT_EQ(e->members[0], (EccMember{c, id(3)}));
            }
        }
    }
    // x takes six of these gates; a swap alone is a relabelling (the
    // empty circuit's class).
    std::vector<Instr32> flip = {x(0)}, swapper = {swp(0, 1)};
    EXPECT_FALSE(raw.find_equivalents(ev, flip));
    EXPECT_EQ(raw.find_equivalents(ev, swapper)->members.size(), raw.find(ev.initial_key())->circuits.size());

    const uint64_t root = ev.initial_key();
    PermPairs pairs;
    std::vector<Instr32> one = {cx(2, 0)};
    EXPECT_EQ(raw.compute_next_key(ev, root, cx(2, 0)), ev.evaluate_key(one, pairs));
    EXPECT_FALSE(raw.compute_next_key(ev, root ^ 1, h(0)));
    EXPECT_FALSE(raw.compute_next_key(ev, root, x(0)));
}

TEST(CrossCheck, SwitchToTheSameEvaluatorKeepsEveryMember) {
    Evaluator ev = Evaluator::from_random(3);
    RawECCs raw = generate(ev, {gates::H, gates::T, gates::CX}, 4);
    RawECCs same = raw.switch_evaluator(ev);
    EXPECT_EQ(same.cells, raw.cells);
    EXPECT_FALSE(same.drop);
    // Same keys, same members with the same permutations and cells.
    EXPECT_EQ(record(same), record(raw));
    for (std::size_t i = 0; i < same.size(); ++i) {
        EXPECT_TRUE(same.class_at(i).front_gates.empty());
        EXPECT_TRUE(same.class_at(i).back_gates.empty());
    }
}

TEST(CrossCheck, SwitchToAFreshEvaluator) {
    Evaluator ev = Evaluator::from_random(3), ev2 = Evaluator::from_random(3);
    RawECCs raw = generate(ev, {gates::H, gates::T, gates::CX}, 4);
    const auto before = record(raw);
    const ECCs simplified = raw.simplify();
    RawECCs moved = raw.switch_evaluator(ev2);
    EXPECT_EQ(record(raw), before);
    ASSERT_EQ(moved.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        EXPECT_EQ(moved.class_at(i).circuits.size(), raw.class_at(i).circuits.size());
    // Each map is representable in the other.
    moved.check_identity_subset(raw, ev);
    raw.check_identity_subset(moved, ev2);
    // The switched map holds the source's cells: it outlives the source.
    { RawECCs gone = std::move(raw); }
    ECCs eccs = moved.simplify();
    EXPECT_EQ(eccs.len(), simplified.len());
    EXPECT_TRUE(eccs.check().empty());
    // Back under the first evaluator: the very members of the source.
    EXPECT_EQ(record(moved.switch_evaluator(ev)), before);

    // Under a wider evaluator the circuits keep their classes.
    RawECCs wide = moved.switch_evaluator(Evaluator::from_random(4));
    EXPECT_EQ(wide.nqubits, 4u);
    EXPECT_EQ(wide.size(), moved.size());
    EXPECT_TRUE(wide.simplify().check().empty());
}

TEST(CrossCheck, SwitchFailures) {
    Evaluator ev = Evaluator::from_random(2), ev2 = Evaluator::from_random(2);
    // x(0) and x(1) filed apart (as no evaluator would): the switch meets the
    // second class under the first one's key.
    RawECCs split(ev);
    file(split, ev, {x(0)}, 1);
    file(split, ev, {x(1)}, 2);
    const auto before = record(split);
    RawECCs expected(ev2);
    file(expected, ev2, {x(0)}, 1);
    EXPECT_EQ(internal_error_of([&] { split.switch_evaluator(ev2); }),
              "Hash collision detected during evaluator switch: " + expected.find(1)->debug_text() + " vs " +
                  split.find(2)->debug_text());
    EXPECT_EQ(record(split), before);

    // A class that lands on the empty circuit's key after the empty circuit's
    // own class was filed is a collision too, not a silent replacement.
    RawECCs identity(ev);
    file(identity, ev, {x(0), x(0)}, 3);
    EXPECT_EQ(internal_error_of([&] { identity.switch_evaluator(ev2); }).rfind("Hash collision detected", 0), 0u);

    // Members that the new evaluator tells apart.
    RawECCs mixed(ev);
    file(mixed, ev, {x(0)}, 4);
    file(mixed, ev, {h(0)}, 4);
    EXPECT_EQ(internal_error_of([&] { mixed.switch_evaluator(ev2); }),
              "Inconsistent ECC detected during evaluator switch");
}

TEST(CrossCheck, ThreadCountDoesNotChangeResults) {
    Evaluator ev = Evaluator::from_random(3), ev2 = Evaluator::from_random(3);
    // More than one group of 4096 classes.
    RawECCs big = generate(ev, {gates::H, gates::T, gates::CX}, 5);
    RawECCs small = generate(ev, {gates::H, gates::T, gates::CX}, 3);
    ASSERT_GT(big.size(), 4096u);
    std::vector<std::string> switched;
    std::string failure;
    for (int threads : {1, 2, 4}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        RawECCs moved = big.switch_evaluator(ev2);
        if (threads == 1) switched = record(moved);
        else EXPECT_EQ(record(moved), switched);
        moved.check_identity_subset(big, ev);
        big.check_identity_subset(moved, ev2);
        // Many classes of the longer map cannot be derived in the shorter
        // one; the failure reported is always that of the first of them.
        std::string message = internal_error_of([&] { big.check_identity_subset(small, ev); });
        EXPECT_FALSE(message.empty());
        if (threads == 1) failure = message;
        else EXPECT_EQ(message, failure);
    }
}

TEST(CrossCheck, InterruptedBetweenGroups) {
    Evaluator ev = Evaluator::from_random(3);
    RawECCs raw = generate(ev, {gates::H, gates::T, gates::CX}, 5);
    ASSERT_GT(raw.size(), 4096u);
    static int calls;
    // Pending once the first group is done.
    InterruptHook old = set_interrupt_hook([] {
        if (++calls == 2) throw std::runtime_error("pending");
    });
    calls = 0;
    EXPECT_THROW(raw.switch_evaluator(ev), std::runtime_error);
    calls = 0;
    EXPECT_THROW(raw.check_identity_subset(raw, ev), std::runtime_error);
    set_interrupt_hook(old);
    EXPECT_EQ(calls, 2);
}

TEST(CrossCheck, CheckedEquivalentCanonicalises) {
    Evaluator ev = Evaluator::from_random(3);
    RawECCs raw = generate(ev, {gates::H, gates::T, gates::CX}, 4);
    raw.check_identity_subset(raw, ev);
    ChaCha12Rng rng = ChaCha12Rng::from_entropy();
    StateVec s = StateVec::from_random(rng, 3);
    const auto &perms = Permut32::all(3);
    std::size_t n = 0;
    for (const ECC &e : raw.simplify().eccs) {
        for (const auto &[instrs, p] : e.members) {
            // Also under a trailing permutation of our own.
            EccMember in{instrs, perms[n++ % perms.size()] * p};
            EccMember r = raw.checked_equivalent(in.first, in.second, ev);
            EXPECT_TRUE(act(r, s).loose_eq(act(in, s))) << text(in) << " -> " << text(r);
            EXPECT_EQ(raw.checked_equivalent(r.first, r.second, ev), r);
        }
    }

    // Every class checked must be in the other map.
    RawECCs other(ev);
    file(other, ev, {x(1)});
    EXPECT_EQ(internal_error_of([&] { other.check_identity_subset(raw, ev); }).rfind(
                  "assertion failed: ecc1 holds the class of x(0) (", 0),
              0u);
    RawECCs(ev).check_identity_subset(raw, ev);

    // The class of the whole circuit must be in the map.
    std::vector<Instr32> flip = {x(2)};
    std::string message = internal_error_of([&] { raw.checked_equivalent(flip, id(3), ev); });
    EXPECT_EQ(message.rfind("No ECC under key ", 0), 0u) << message;
    EXPECT_NE(message.find(" for x(2) (0 1 2) during checked equivalence"), std::string::npos) << message;
}

TEST(CrossCheck, CheckedEquivalentOnLongCircuits) {
    // t^8 is the identity: every class of this map is a power of t.
    Evaluator ev = Evaluator::from_random(1);
    RawECCs raw = generate(ev, {gates::T}, 8);
    ChaCha12Rng rng = ChaCha12Rng::from_entropy();
    StateVec s = StateVec::from_random(rng, 1);
    std::vector<Instr32> c(63, t(0));
    EccMember r = raw.checked_equivalent(c, id(1), ev);
    EXPECT_TRUE(act(r, s).loose_eq(act({c, id(1)}, s)));
    EXPECT_LE(r.first.size(), 4u);
}

TEST(CrossCheck, CheckedEquivalentReportsDisagreeingReductions) {
    // A map that files t(0) t(0) with the empty circuit: reducing the prefix
    // t(0) tdg(0) against it leaves t(0) on one side and tdg(0) on the other,
    // which canonicalise differently.
    Evaluator ev = Evaluator::from_random(1);
    RawECCs map(ev);
    file(map, ev, {t(0), t(0)}, ev.initial_key());
    file(map, ev, {t(0)});
    file(map, ev, {tdg(0)});
    std::vector<Instr32> c = {t(0), tdg(0)};
    EXPECT_EQ(internal_error_of([&] { map.checked_equivalent(c, id(1), ev); }),
              "Non-deterministic equivalence detected during checked equivalence: \n CircuitECC { (0), t(0) t(0) "
              "(0)} vs t(0) tdg(0) \n t(0) (0) vs tdg(0) (0) \n t(0) (0) vs tdg(0) (0)");
    // In a subset check, the failures of the classes come in table order,
    // whether a walk or a missing class fails first. (t(0) tdg(0) is filed
    // under a key of its own, not with the empty circuit.)
    const std::string nondeterministic = internal_error_of([&] { map.checked_equivalent(c, id(1), ev); });
    for (bool walk_first : {true, false}) {
        RawECCs other(ev);
        if (walk_first) file(other, ev, c, 1);
        file(other, ev, {x(0)});
        if (!walk_first) file(other, ev, c, 1);
        const std::string message = internal_error_of([&] { other.check_identity_subset(map, ev); });
        if (walk_first) EXPECT_EQ(message, nondeterministic);
        else EXPECT_EQ(message.rfind("assertion failed: ecc1 holds the class of x(0) (", 0), 0u) << message;
    }
    // Without that member nothing in the class shares a layer with the prefix.
    RawECCs bare(ev);
    file(bare, ev, {t(0)});
    EXPECT_EQ(internal_error_of([&] { bare.checked_equivalent(c, id(1), ev); }),
              "No equivalence found during export_equivalence:  (0) = t(0), tdg(0) (0)");
}
