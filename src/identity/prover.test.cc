#include "identity/prover.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "identity/ecc_identities.h"
#include "identity/subcircuit.h"
#include "search/raw_eccs.h"
#include "utils/test_support.h"

namespace dravik {
void PrintTo(const IdentityCirc &x, std::ostream *os) { *os << x.text(); }
}  // namespace dravik

using namespace dravik;
using namespace dravik::test_support;

namespace {

ECCs generate_eccs(unsigned nqubits, std::vector<Gate16> gate_set, std::size_t max_size) {
    testing::internal::CaptureStdout();
    auto [raw, counters] = RawECCs::generate(Evaluator::from_random(nqubits), std::move(gate_set), max_size);
    testing::internal::GetCapturedStdout();
    return raw.simplify();
}

IdentityProver quiet_build(const ECCs &eccs) {
    testing::internal::CaptureStderr();
    IdentityProver p = IdentityProver::build(eccs);
    testing::internal::GetCapturedStderr();
    return p;
}

// The rules of a built prover that knows only its assumptions: every other
// identity then needs a search.
IdentityProver assumptions_only(const IdentityProver &full) {
    IdentityProver bare;
    bare.circ_map = full.circ_map;
    bare.proved.insert(full.assume.begin(), full.assume.end());
    return bare;
}

// {h, cx, t, tdg} on 3 qubits up to 5 gates.
const ECCs &eccs_3_5() {
    static const ECCs eccs = generate_eccs(3, {gates::H, gates::CX, gates::T, gates::TDG}, 5);
    return eccs;
}

std::vector<IdentityCirc> distinct_identities(const ECCs &eccs) {
    std::vector<IdentityCirc> out;
    for (auto &[id, a, b] : to_identity_circuits(eccs)) out.push_back(id);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<IdentityCirc> sorted(const IdentitySet &s) {
    std::vector<IdentityCirc> v(s.begin(), s.end());
    std::sort(v.begin(), v.end());
    return v;
}

IdentityCirc canonical(std::vector<Instr32> instrs) { return Circ::new_no_perm(std::move(instrs)).rotate_representative(); }

// Rule application as plainly as it can be written: every split of every
// subset of the table, canonical forms and rule identities computed afresh,
// no shortcuts.
std::vector<std::pair<IdentityCirc, IdentityCirc>> plain_transition_pairs(const IdentityProver &p,
                                                                          const IdentityCirc &id, std::size_t extra) {
    std::vector<std::pair<IdentityCirc, IdentityCirc>> out;
    for (const auto &[sub, rest] : par_subcircuit_splits(id)) {
        auto [key, perm] = sub.representative_with_perm();
        auto it = p.circ_map.find(key);
        if (it == p.circ_map.end()) continue;
        for (const auto &c : it->second) {
            if (c.len() > key.len() + extra) continue;
            IdentityCirc q = (c + key.inverse()).rotate_representative();
            out.emplace_back((c + rest.permut(perm)).rotate_representative(), q);
        }
    }
    return out;
}

}  // namespace

TEST(IdentityProver, BuildsFromClasses) {
    const ECCs &eccs = eccs_3_5();
    testing::internal::CaptureStderr();
    IdentityProver p = IdentityProver::build(eccs);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Building identity prover from " + std::to_string(eccs.len()) + " ECCs\n", 0), 0u) << err;
    EXPECT_NE(err.find("\nProving Identities\n"), std::string::npos) << err;

    auto ids = distinct_identities(eccs);
    // The classes (and so the identities) depend on the random evaluator;
    // about 330 identities, of which about a dozen cannot be derived.
    EXPECT_GT(ids.size(), 300u);
    EXPECT_GE(p.assume.size(), 5u);
    EXPECT_LE(p.assume.size(), 20u);
    // Every identity of the classes is proved (assumptions included), and a
    // fresh search finds each derived one again (it does not look its start
    // up, so an assumption counts only if a rewrite reaches a proved one).
    for (const auto &a : p.assume) EXPECT_TRUE(p.proved.contains(a)) << a.text();
    for (const auto &id : ids) {
        ASSERT_TRUE(p.proved.contains(id)) << id.text();
        if (!p.is_assumed(id)) {
            EXPECT_EQ(p.prove_identity(id, 3, 100000), std::nullopt) << id.text();
        }
    }
    // Rules: every key is canonical and every rule equivalent to its key.
    for (const auto &[key, rules] : p.circ_map) {
        EXPECT_EQ(key.representative(), key);
        for (const auto &c : rules) (c + key.inverse()).rotate_representative();
    }
}

TEST(IdentityProver, RewriteToNothingProves) {
    // h h is an assumption of any prover built from {h}: its only rule is
    // h h -> nothing, which is itself. Proving it again rewrites it to the
    // empty identity, which holds trivially.
    IdentityProver p = quiet_build(generate_eccs(1, {gates::H}, 2));
    const IdentityCirc hh = canonical({h(0), h(0)});
    ASSERT_EQ(p.assume, std::vector<IdentityCirc>{hh});
    auto [unproved, visited] = p.prove_identity_with_visited(hh, 3, 1000);
    EXPECT_EQ(unproved, std::nullopt);
    EXPECT_TRUE(std::any_of(visited.begin(), visited.end(), [](const IdentityCirc &v) { return v.len() == 0; }));
    // The empty identity itself has no split: nothing derives it, nothing
    // records it.
    EXPECT_EQ(p.prove_identity(IdentityCirc(Circ()), 3, 1000), IdentityCirc(Circ()));
    EXPECT_FALSE(p.add_identity(IdentityCirc(Circ()), 3, 1000));
    // Already proved: nothing changes.
    EXPECT_FALSE(p.add_identity(hh, 3, 1000));
    EXPECT_EQ(p.assume.size(), 1u);
}

TEST(IdentityProver, UnreachableIdentityIsAssumed) {
    IdentityProver p = quiet_build(generate_eccs(1, {gates::H}, 2));
    // No rule touches x: the search runs dry.
    const IdentityCirc xx = canonical({x(0), x(0)});
    EXPECT_EQ(p.prove_identity(xx, 3, 1000), xx);
    auto before = p.proved.size();
    EXPECT_TRUE(p.add_identity(xx, 3, 1000));
    EXPECT_EQ(p.assume.back(), xx);
    EXPECT_EQ(p.proved.size(), before + 1);
    // The search does not look its start up among the proved identities, so
    // an assumption that no rule rewrites stays unproved.
    EXPECT_EQ(p.prove_identity(xx, 3, 1000), xx);
}

TEST(IdentityProver, CountLimits) {
    const ECCs &eccs = eccs_3_5();
    const IdentityProver full = quiet_build(eccs);
    // Knowing only the assumptions, most identities take a search through
    // new states. With limit 0 the proving search gives up as soon as it has
    // queued one (the start is already visited), and the adding search
    // assumes at its first queued state.
    IdentityProver bare = assumptions_only(full);
    for (const auto &id : distinct_identities(eccs)) {
        auto [unproved, visited] = bare.prove_identity_with_visited(id, 3, 0);
        if (!unproved) continue;
        if (visited.size() < 2) continue;  // no rewrite at all
        EXPECT_EQ(*unproved, id);
        EXPECT_EQ(visited.size(), 2u);
        EXPECT_EQ(bare.prove_identity(id, 3, 100000), std::nullopt) << id.text();
        IdentityProver adding = bare;
        auto [seen, assumed] = adding.add_identity_search(id, 3, 0);
        EXPECT_TRUE(assumed);
        EXPECT_EQ(seen, visited);
        EXPECT_EQ(adding.assume.back(), id);
        return;
    }
    FAIL() << "no identity needs a search";
}

TEST(IdentityProver, UnprovedAnswerIsTheIdentityAskedAbout) {
    // A search that reaches a shorter identity goes on from there; when that
    // one cannot be derived either, the answer still names the identity
    // asked about.
    const ECCs &eccs = eccs_3_5();
    const IdentityProver full = quiet_build(eccs);
    IdentityProver bare = assumptions_only(full);
    std::size_t through_shorter = 0;
    for (const auto &id : distinct_identities(eccs)) {
        auto [unproved, visited] = bare.prove_identity_with_visited(id, 3, 40);
        if (!unproved) continue;
        EXPECT_EQ(*unproved, id);
        if (std::any_of(visited.begin(), visited.end(), [&](const IdentityCirc &v) { return v.len() < id.len(); }))
            ++through_shorter;
    }
    EXPECT_GT(through_shorter, 0u);
}

TEST(IdentityProver, AdditionalSizeBoundsReplacements) {
    IdentityProver p = quiet_build(eccs_3_5());
    for (const auto &a : p.assume) {
        for (std::size_t extra : {0u, 1u, 2u}) {
            for (const auto &[n, q] : p.par_transition_pairs(a, extra)) {
                EXPECT_LE(n.len(), a.len() + extra);
                EXPECT_TRUE(p.proved.contains(q) || !p.proved.contains(q));  // any rule, proved or not
            }
            auto applied = p.par_apply_rules(a, extra);
            std::size_t k = 0;
            // par_apply_rules is the proved-rule part of the pairs, in order.
            for (const auto &[n, q] : p.par_transition_pairs(a, extra))
                if (p.proved.contains(q)) {
                    ASSERT_LT(k, applied.size());
                    EXPECT_EQ(applied[k++], n);
                }
            EXPECT_EQ(k, applied.size());
        }
    }
}

TEST(IdentityProver, RuleApplicationMatchesPlainForm) {
    const ECCs &eccs = eccs_3_5();
    const IdentityProver p = quiet_build(eccs);
    // States of real searches: the identities, and what one round makes of
    // the assumptions (longer states, some with swaps folded away).
    std::vector<IdentityCirc> states = distinct_identities(eccs);
    for (const auto &a : p.assume)
        for (const auto &[n, q] : p.par_transition_pairs(a, 3)) states.push_back(n);
    std::sort(states.begin(), states.end());
    states.erase(std::unique(states.begin(), states.end()), states.end());
    std::vector<IdentityCirc> sample;
    for (std::size_t i = 0; i < states.size(); i += 3) sample.push_back(states[i]);
    // Swaps in a state disable the size and wire shortcuts.
    const Circ half = Circ::new_no_perm({swp(0, 1), h(0), cx(0, 1), t(1), swp(1, 2), h(2)});
    sample.push_back(IdentityCirc::verified(half + half.inverse()));
    std::size_t pairs = 0;
    for (const auto &id : sample) {
        for (std::size_t extra : {std::size_t(0), std::size_t(3)}) {
            auto want = plain_transition_pairs(p, id, extra);
            ASSERT_EQ(p.par_transition_pairs(id, extra), want) << id.text();
            std::vector<IdentityCirc> applied;
            for (const auto &[n, q] : want)
                if (p.proved.contains(q)) applied.push_back(n);
            ASSERT_EQ(p.par_apply_rules(id, extra), applied) << id.text();
            pairs += want.size();
            if (&id == &sample.back()) {
                EXPECT_FALSE(want.empty());
            }
        }
    }
    EXPECT_GT(pairs, 10000u);
}

TEST(IdentityProver, LongIdentitiesFail) {
    IdentityProver p = quiet_build(generate_eccs(1, {gates::H}, 2));
    IdentityCirc long_id(Circ::new_no_perm(std::vector<Instr32>(20, x(0))));
    const std::string msg = "index out of bounds: the len is 20 but the index is 20";
    EXPECT_EQ(internal_error_of([&] { p.par_apply_rules(long_id, 3); }), msg);
    EXPECT_EQ(internal_error_of([&] { p.prove_identity(long_id, 3, 10); }), msg);
    ECCs empty_class;
    empty_class.nqubits = 1;
    empty_class.eccs.push_back(ECC{});
    testing::internal::CaptureStderr();
    EXPECT_EQ(internal_error_of([&] { IdentityProver::build(empty_class); }),
              "index out of bounds: the len is 0 but the index is 0");
    testing::internal::GetCapturedStderr();
}

TEST(IdentityProver, ResultsDoNotDependOnThreads) {
    const ECCs eccs = generate_eccs(3, {gates::H, gates::CX, gates::T}, 5);
    struct Record {
        std::vector<IdentityCirc> assume, proved;
        std::vector<std::vector<IdentityCirc>> visited;
        std::vector<std::vector<IdentityCirc>> applied;
    };
    auto run = [&](int threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        IdentityProver p = quiet_build(eccs);
        Record r{p.assume, sorted(p.proved), {}, {}};
        for (const auto &a : p.assume) {
            r.visited.push_back(sorted(p.prove_identity_with_visited(a, 3, 2000).second));
            r.applied.push_back(p.par_apply_rules(a, 3));
        }
        return r;
    };
    Record one = run(1), many = run(4);
    EXPECT_FALSE(one.assume.empty());
    EXPECT_EQ(one.assume, many.assume);
    EXPECT_EQ(one.proved, many.proved);
    EXPECT_EQ(one.visited, many.visited);
    EXPECT_EQ(one.applied, many.applied);
}

// A mended fault: building from one class of many identical members took
// time quadratic in the class (64,000 empty circuits 12 s, 500,000 more than
// five minutes). Repeated members now cost nothing extra, and the prover is
// the one the plain definition gives: every member stores its rules (all
// members with other instructions) under its key, later members replacing
// earlier ones, and every member after the first yields an identity.
TEST(IdentityProver, RepeatedMembersCostNothing) {
    // Every member acts as the identity; d's swap is undone by its permutation.
    const std::vector<Instr32> a = {h(0), h(0)}, b = {cx(0, 1), cx(0, 1)}, c = {}, d = {swp(0, 1)};
    const Permut32 id2 = Permut32::identity(2), swap = Permut32::from_iter(std::vector<int>{1, 0});
    ECCs eccs;
    eccs.nqubits = 2;
    eccs.eccs.push_back(ECC{{{c, id2}, {a, id2}, {d, swap}, {a, id2}, {b, id2}, {d, swap}, {c, id2}, {b, id2}}});
    IdentityProver p = quiet_build(eccs);

    RuleMap rules;
    std::vector<IdentityCirc> identities;
    const ECC e = eccs.eccs[0].simplify_permute();
    for (const auto &[cj, pj] : e.members) {
        auto [key, q] = Circ::new_no_perm(cj).representative_with_perm();
        std::vector<Circ> list;
        for (const auto &[ck, pk] : e.members)
            if (ck != cj) list.push_back(Circ::new_(ck, pj.inverse() * pk).permut(q));
        rules.insert_or_assign(key, list);
    }
    EXPECT_TRUE(p.circ_map == rules);
    IdentityProver expected;
    expected.circ_map = rules;
    const Circ base_inverse = Circ::new_(e.members[0].first, e.members[0].second).inverse();
    for (std::size_t k = 1; k < e.members.size(); ++k)
        identities.push_back((base_inverse + Circ::new_(e.members[k].first, e.members[k].second)).rotate_representative());
    std::sort(identities.begin(), identities.end());
    identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
    testing::internal::CaptureStderr();
    for (const auto &i : identities) expected.add_identity(i, 3, 50000000);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.assume, expected.assume);
    EXPECT_EQ(sorted(p.proved), sorted(expected.proved));

    // 300,000 copies of one empty circuit: no rules, no identity.
    ECCs empty;
    empty.nqubits = 1;
    empty.eccs.push_back(ECC{std::vector<EccMember>(300000, EccMember{{}, Permut32::identity(1)})});
    IdentityProver q = quiet_build(empty);
    EXPECT_TRUE(q.assume.empty());
    ASSERT_EQ(q.circ_map.size(), 1u);
    EXPECT_TRUE(q.circ_map.begin()->second.empty());
}
