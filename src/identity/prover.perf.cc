// Building an identity prover from {h, cx, t, tdg} on 3 qubits; the classes
// are generated once per size, outside the timing. Arguments: maximum
// circuit size, worker threads. Counters: identities assumed, rule rounds
// (and of these, rounds a search computed ahead and did not need), candidate
// subsets of the table, connected subsets tested, successful splits, (split,
// rule) pairs, and canonicalisations actually made.
//
//   build/dravik_perf --benchmark_filter=BM_build_prover
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdio>
#include <map>
#include <unistd.h>

#include "identity/prover.h"
#include "search/raw_eccs.h"

using namespace dravik;

namespace {

// Runs fn with stdout and stderr sent to /dev/null (search progress lines,
// build messages).
template <typename F>
auto quietly(F &&fn) {
    std::fflush(stdout);
    std::fflush(stderr);
    int out = dup(1), err = dup(2);
    std::FILE *null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    auto restore = [&] {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        std::fclose(null);
    };
    try {
        auto r = fn();
        restore();
        return r;
    } catch (...) {
        restore();
        throw;
    }
}

const ECCs &eccs_for(std::size_t max_size) {
    static std::map<std::size_t, ECCs> cache;
    auto it = cache.find(max_size);
    if (it == cache.end()) {
        ECCs e = quietly([&] {
            return RawECCs::generate(Evaluator::from_random(3), {gates::H, gates::CX, gates::T, gates::TDG}, max_size)
                .first.simplify();
        });
        it = cache.emplace(max_size, std::move(e)).first;
    }
    return it->second;
}

}  // namespace

static void BM_build_prover(benchmark::State &state) {
    const ECCs &eccs = eccs_for(std::size_t(state.range(0)));
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(state.range(1)));
    ProverStats stats;
    std::size_t assumed = 0;
    for (auto _ : state) {
        IdentityProver p = quietly([&] { return IdentityProver::build(eccs); });
        stats = p.stats();
        assumed = p.assume.size();
    }
    state.counters["assumed"] = double(assumed);
    state.counters["rounds"] = double(stats.rounds);
    state.counters["discarded"] = double(stats.discarded);
    state.counters["subsets"] = double(stats.subsets);
    state.counters["connected"] = double(stats.connected);
    state.counters["splits"] = double(stats.splits);
    state.counters["rule_uses"] = double(stats.rule_uses);
    state.counters["canonical"] = double(stats.canonicalised);
}
BENCHMARK(BM_build_prover)
    ->ArgsProduct({{5, 6}, {1, 2}})
    ->ArgNames({"max_size", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->MeasureProcessCPUTime()  // every thread's time: the work, beside the wall time
    ->UseRealTime();
