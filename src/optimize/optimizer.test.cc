#include "optimize/optimizer.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include "optimize/check.h"
#include "optimize/engine.h"
#include "utils/error.h"

using namespace dravik;
using namespace dravik::optimize;

namespace {

using gates::CX;
using gates::H;
using gates::T;
using gates::TDG;
using gates::X;

EccMember M(std::vector<Instr32> in, Permut32 p = Permut32::identity(2)) { return {std::move(in), p}; }

// Hand-made rules on two qubits: inverse pairs, T through a control, and a
// swap made of three cx (relabelling only).
ECCs small_rules() {
    ECCs e;
    e.nqubits = 2;
    Permut32 swap = Permut32::identity(2);
    swap.set(0, 1);
    swap.set(1, 0);
    e.eccs = {
        ECC{{M({}), M({Instr32(H, 0), Instr32(H, 0)}), M({Instr32(T, 0), Instr32(TDG, 0)}),
             M({Instr32(CX, 0, 1), Instr32(CX, 0, 1)})}},
        ECC{{M({Instr32(T, 0), Instr32(CX, 0, 1)}), M({Instr32(CX, 0, 1), Instr32(T, 0)})}},
        ECC{{M({Instr32(CX, 0, 1), Instr32(CX, 1, 0), Instr32(CX, 0, 1)}), M({}, swap)}},
    };
    return e;
}

WideCirc circuit(unsigned n, std::vector<std::pair<Gate16, std::vector<uint32_t>>> ops) {
    WideCirc c;
    c.regs = {{"q", n}};
    for (auto &[g, qs] : ops) {
        WideOp op;
        op.gate = g.idx;
        op.nq = uint8_t(qs.size());
        for (std::size_t k = 0; k < qs.size(); ++k) op.q[k] = qs[k];
        c.ops.push_back(op);
    }
    return c;
}

OptimizeOptions quick(uint64_t seed = 1) {
    OptimizeOptions o;
    o.time_limit = 60;
    o.max_rounds = 3;
    o.seed = seed;
    o.steps_per_round = 200;
    return o;
}

}  // namespace

// t and tdg on one wire cancel across a cx they commute with only after the
// walk moves t through the control; a blocker (y) in between stops it.
TEST(Optimizer, CancelsAcrossCommutingGatesButNotAcrossBlockers) {
    Optimizer opt(RuleSet::from_eccs(small_rules()));
    CostModel gates_cost;
    auto free = circuit(3, {{H, {0}}, {T, {1}}, {CX, {1, 2}}, {TDG, {1}}, {H, {0}}});
    auto r = opt.optimize(free, gates_cost, quick());
    EXPECT_EQ(r.final_cost, 1);  // cx alone
    EXPECT_EQ(r.check, "passed");
    EXPECT_EQ(r.blocked, 0u);

    auto blocked = circuit(3, {{T, {1}}, {gates::Y, {1}}, {TDG, {1}}, {H, {0}}, {H, {0}}});
    r = opt.optimize(blocked, gates_cost, quick());
    EXPECT_EQ(r.final_cost, 3);
    EXPECT_EQ(r.blocked, 1u);
    EXPECT_EQ(r.circuit.ops[1].gate, gates::Y.idx);
}

// h(0) h(1) on different wires with cx(0,1) between: the pair on wire 0 is
// not contiguous, and a match that would need to jump a gate is refused.
TEST(Optimizer, MatchesOnlyConvexContiguousSets) {
    Optimizer opt(RuleSet::from_eccs(small_rules()));
    auto c = circuit(2, {{H, {0}}, {CX, {0, 1}}, {H, {0}}});
    auto r = opt.optimize(c, CostModel{}, quick());
    EXPECT_EQ(r.final_cost, 3);
    EXPECT_EQ(r.circuit, c);
}

TEST(Optimizer, RelabelsOnlyWhenAllowedAndReportsTheOrder) {
    Optimizer opt(RuleSet::from_eccs(small_rules()));
    auto c = circuit(3, {{CX, {1, 2}}, {CX, {2, 1}}, {CX, {1, 2}}, {H, {2}}, {X, {0}}});
    auto r = opt.optimize(c, CostModel{}, quick());
    EXPECT_EQ(r.final_cost, 5);
    EXPECT_TRUE(r.qubit_order.empty());
    auto o = quick();
    o.allow_relabel = true;
    r = opt.optimize(c, CostModel{}, o);
    EXPECT_EQ(r.final_cost, 2);
    EXPECT_EQ(r.qubit_order, (std::vector<uint32_t>{0, 2, 1}));
    // h acted on wire 2 before the swap: now on wire 1.
    EXPECT_EQ(r.circuit.ops[0].q[0], 1u);
    EXPECT_EQ(r.check, "passed");
}

TEST(Optimizer, CheckCatchesADifferenceAndAWrongOrder) {
    auto a = circuit(3, {{H, {0}}, {CX, {0, 1}}, {T, {2}}});
    auto b = circuit(3, {{H, {0}}, {CX, {0, 1}}});
    EXPECT_TRUE(check_equivalent(a, a, {}, 7).equal);
    EXPECT_FALSE(check_equivalent(a, b, {}, 7).equal);
    // b followed by a swap of wires 0 and 1: equal once the order says so.
    auto swapped = circuit(3, {{H, {0}}, {CX, {0, 1}}, {T, {2}}, {gates::SWAP, {0, 1}}});
    EXPECT_FALSE(check_equivalent(a, swapped, {}, 7).equal);
    EXPECT_TRUE(check_equivalent(a, swapped, {1, 0, 2}, 7).equal);
}

// The same seed and number of rounds give the same circuit with one thread
// or several.
TEST(Optimizer, ResultDoesNotDependOnThreads) {
    Optimizer opt(RuleSet::from_eccs(small_rules()));
    std::vector<std::pair<Gate16, std::vector<uint32_t>>> ops;
    for (uint32_t k = 0; k < 60; ++k) {
        ops.push_back({T, {k % 5}});
        ops.push_back({CX, {k % 5, (k + 1) % 5}});
        ops.push_back({k % 3 ? TDG : H, {k % 5}});
    }
    auto c = circuit(5, ops);
    OptimizeOutcome one, many;
    tbb::task_arena(2).execute([&] { many = opt.optimize(c, CostModel{}, quick(5)); });
    tbb::task_arena(1).execute([&] { one = opt.optimize(c, CostModel{}, quick(5)); });
    EXPECT_EQ(one.circuit, many.circuit);
    EXPECT_LT(one.final_cost, one.initial_cost);
    // Windows of a long circuit too.
    auto w = quick(5);
    w.window = 40;
    tbb::task_arena(2).execute([&] { many = opt.optimize(c, CostModel{}, w); });
    tbb::task_arena(1).execute([&] { one = opt.optimize(c, CostModel{}, w); });
    EXPECT_EQ(one.circuit, many.circuit);
    EXPECT_EQ(one.check, "passed");
}

TEST(Optimizer, CostModelsOrderLexicographically) {
    auto c = circuit(2, {{CX, {0, 1}}, {T, {0}}, {H, {1}}});
    CostModel cx{CostModel::Kind::TwoQubit, {}};
    CostModel t{CostModel::Kind::TCount, {}};
    CostModel w{CostModel::Kind::Weights, {{"h", 0.5}, {"cx", 10}}};
    EXPECT_EQ(cx.total(c), LEX + 3);
    EXPECT_EQ(t.total(c), LEX + 3);
    EXPECT_EQ(w.total(c), 11.5);  // t not listed: 1
}

// Every kind of operation goes through the check's frame: permutations (x,
// cx, swap), phases that wait (t, cz, cu1, rz of any angle), and gates that
// mix amplitudes on one qubit (h, y, rx, ry) or two (cy). A circuit equals
// itself; changing any one operation is noticed.
TEST(Optimizer, CheckHandlesEveryKindOfOperation) {
    WideCirc c = WideCirc::from_qasm(
        "OPENQASM 2.0;\nqreg q[4];\nh q[0];\ncx q[0],q[1];\nt q[1];\nswap q[1],q[2];\ncz q[2],q[3];\n"
        "cy q[3],q[0];\nrz(0.3) q[2];\nx q[1];\ncu1(0.7) q[0],q[2];\nry(1.1) q[1];\nrx(-0.4) q[3];\ny q[2];\n"
        "h q[1];\ntdg q[0];\ncx q[2],q[0];\nh q[2];\n");
    EXPECT_TRUE(check_equivalent(c, c, {}, 11).equal);
    for (std::size_t k = 0; k < c.ops.size(); ++k) {
        WideCirc d = c;
        if (d.ops[k].is_table_gate()) {
            d.ops.erase(d.ops.begin() + long(k));
        } else {
            d.ops[k].angle += 0.5;
        }
        EXPECT_FALSE(check_equivalent(c, d, {}, 11).equal) << k;
    }
}
