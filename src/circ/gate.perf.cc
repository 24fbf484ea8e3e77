#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>

#include "circ/gate.h"

using namespace dravik;

static void BM_gate_nqargs(benchmark::State &state) {
    Gate16 g = gates::CX;
    for (auto _ : state) benchmark::DoNotOptimize(g.nqargs());
}
BENCHMARK(BM_gate_nqargs);

static void BM_gate_matrix_read(benchmark::State &state) {
    Gate16 g = gates::H;
    for (auto _ : state) benchmark::DoNotOptimize(g.with_matrix([](const CMatrix &m) { return m.data[3].real(); }));
}
BENCHMARK(BM_gate_matrix_read);

// Defining many user gates: each definition looks its matrix up among all the
// gates before it. One run of 16,000 fresh gates (the table holds 65,536, so
// the run is not repeated).
static void BM_gate_define_16000(benchmark::State &state) {
    using C = std::complex<double>;
    static int runs = 0;
    for (auto _ : state) {
        if (Gate16::table_size() + 16000 > 65536) {
            state.SkipWithError("gate table too full for another run");
            break;
        }
        const int base = runs++ * 16000;
        for (int k = 0; k < 16000; ++k) {
            double theta = 0.25 + (base + k) * 1e-5;
            benchmark::DoNotOptimize(
                Gate16::create("bench", {}, CMatrix::from_rows({{1, 0}, {0, C(std::cos(theta), std::sin(theta))}})));
        }
    }
}
BENCHMARK(BM_gate_define_16000)->Iterations(1)->Unit(benchmark::kMillisecond);
