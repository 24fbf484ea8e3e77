// Cross-checks of the map of {h, cx, t, tdg} on three qubits, beside the
// search that builds it: re-filing under a fresh evaluator, and the subset
// check in both directions. Argument: max size. The pool runs on every
// processor the process may use (limit it with taskset); CPU times are those
// of the whole process, so they add up the work of every thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "search/raw_eccs.h"

using namespace dravik;

namespace {

struct Maps {
    Evaluator ev = Evaluator::from_random(3), ev2 = Evaluator::from_random(3);
    RawECCs raw, moved;
};

RawECCs generate(const Evaluator &ev, std::size_t max_size) {
    // The search prints progress to stdout; keep it out of the report.
    std::fflush(stdout);
    FILE *saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    RawECCs raw = RawECCs::generate(ev, {gates::H, gates::CX, gates::T, gates::TDG}, max_size).first;
    std::fclose(stdout);
    stdout = saved;
    return raw;
}

// One map (and its switched copy) per max size, built on first use.
const Maps &maps(std::size_t max_size) {
    static std::map<std::size_t, std::unique_ptr<Maps>> cache;
    auto &m = cache[max_size];
    if (!m) {
        m = std::make_unique<Maps>();
        m->raw = generate(m->ev, max_size);
        m->moved = m->raw.switch_evaluator(m->ev2);
    }
    return *m;
}

// The reference: the search that builds the map.
void BM_generate(benchmark::State &state) {
    Evaluator ev = Evaluator::from_random(3);
    for (auto _ : state) {
        RawECCs raw = generate(ev, std::size_t(state.range(0)));
        benchmark::DoNotOptimize(raw);
    }
}

void BM_switch_evaluator(benchmark::State &state) {
    const Maps &m = maps(std::size_t(state.range(0)));
    for (auto _ : state) {
        RawECCs moved = m.raw.switch_evaluator(m.ev2);
        benchmark::DoNotOptimize(moved);
    }
    state.counters["classes"] = double(m.raw.size());
    state.counters["members"] = double(m.raw.member_count());
}

// The switched map checked against the source, and the source against it.
void BM_check_identity_subset(benchmark::State &state) {
    const Maps &m = maps(std::size_t(state.range(0)));
    const bool forward = state.range(1) == 0;
    for (auto _ : state) {
        if (forward) m.moved.check_identity_subset(m.raw, m.ev);
        else m.raw.check_identity_subset(m.moved, m.ev2);
    }
    state.SetLabel(forward ? "switched in source" : "source in switched");
}

}  // namespace

BENCHMARK(BM_generate)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_switch_evaluator)->Arg(6)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_check_identity_subset)
    ->Args({6, 0})
    ->Args({6, 1})
    ->Args({7, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
