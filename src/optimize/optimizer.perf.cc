// The optimiser's parts on their own: the greedy pass and one round of the
// walk (4 chains x 2,000 proposals) on a random Clifford+T circuit with the
// rules of {h, x, cx, t, tdg} on 3 qubits up to 5 gates (argument: gates of
// the circuit), and the state-vector check of a circuit against itself
// (argument: qubits; 40 gates per qubit, one in seven an h). The pool runs on
// every processor the process may use (limit it with taskset); CPU times are
// those of the whole process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

#include "optimize/check.h"
#include "optimize/optimizer.h"
#include "search/raw_eccs.h"

using namespace dravik;
using namespace dravik::optimize;

namespace {

const Optimizer &optimizer() {
    static std::unique_ptr<Optimizer> opt;
    if (!opt) {
        std::fflush(stdout);
        FILE *saved = stdout;
        stdout = std::fopen("/dev/null", "w");
        RawECCs raw = RawECCs::generate(Evaluator::from_random(3),
                                        {gates::H, gates::X, gates::CX, gates::T, gates::TDG}, 5)
                          .first;
        std::fclose(stdout);
        stdout = saved;
        opt = std::make_unique<Optimizer>(RuleSet::from_eccs(raw.simplify()));
    }
    return *opt;
}

WideCirc random_circuit(unsigned n, std::size_t gates, unsigned h_one_in) {
    std::mt19937_64 rng(7);
    WideCirc c;
    c.regs = {{"q", n}};
    const uint16_t one[] = {gates::X.idx, gates::T.idx, gates::TDG.idx};
    for (std::size_t k = 0; k < gates; ++k) {
        WideOp op;
        op.q[0] = uint32_t(rng() % n);
        if (rng() % h_one_in == 0) {
            op.gate = gates::H.idx, op.nq = 1;
        } else if (rng() % 2) {
            op.gate = gates::CX.idx, op.nq = 2;
            op.q[1] = (op.q[0] + 1 + uint32_t(rng() % (n - 1))) % n;
        } else {
            op.gate = one[rng() % 3], op.nq = 1;
        }
        c.ops.push_back(op);
    }
    return c;
}

void BM_greedy_and_one_round(benchmark::State &state) {
    const Optimizer &opt = optimizer();
    WideCirc c = random_circuit(8, std::size_t(state.range(0)), 4);
    OptimizeOptions o;
    o.time_limit = 1e9;
    o.max_rounds = 1;
    o.check = false;
    o.seed = 1;
    double final_cost = 0;
    for (auto _ : state) final_cost = opt.optimize(c, CostModel{}, o).final_cost;
    state.counters["final_gates"] = final_cost;
}
BENCHMARK(BM_greedy_and_one_round)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_check(benchmark::State &state) {
    const unsigned n = unsigned(state.range(0));
    WideCirc c = random_circuit(n, 40 * n, 7);
    for (auto _ : state) benchmark::DoNotOptimize(check_equivalent(c, c, {}, 3));
}
BENCHMARK(BM_check)->Arg(16)->Arg(20)->Arg(22)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
