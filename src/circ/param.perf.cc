/*
 * Benchmarks evaluate_with_pi on short expressions, a parse error, input nested far past the
 * limit, and one long sum both flat and wrapped in parentheses. The two long cases report bytes
 * processed, so their per-character throughput can be compared directly.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "circ/param.h"

using namespace dravik;

static void BM_param_evaluate(benchmark::State &state, const char *text) {
    for (auto _ : state) benchmark::DoNotOptimize(evaluate_with_pi(text));
}
BENCHMARK_CAPTURE(BM_param_evaluate, simple, "pi/3");
BENCHMARK_CAPTURE(BM_param_evaluate, nested, "2*sin(pi/5)^2 - (1 + sqrt(3)) / -4");
BENCHMARK_CAPTURE(BM_param_evaluate, parse_error, "(pi + 2");

static void BM_param_too_deep(benchmark::State &state) {
    // 100000 opening parentheses is far beyond MAX_PARAM_NESTING (256), so this times the "nested
    // too deeply" refusal rather than evaluation.
    std::string deep(100000, '(');
    for (auto _ : state) benchmark::DoNotOptimize(evaluate_with_pi(deep));
}
BENCHMARK(BM_param_too_deep);

// A long expression (about 4,000 characters), flat and inside 250 levels of
// parentheses: the two should cost about the same per character.
static std::string long_sum() {
    std::string s = "pi";
    // Each appended term is 8 characters, giving 2 + 400*8 = 3202 characters.
    for (int i = 0; i < 400; ++i) s += " + 1/2^3";
    return s;
}
static void BM_param_long_flat(benchmark::State &state) {
    const std::string text = long_sum();
    for (auto _ : state) benchmark::DoNotOptimize(evaluate_with_pi(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_param_long_flat);

static void BM_param_long_nested(benchmark::State &state) {
    // 250 levels stays under MAX_PARAM_NESTING, so this text still parses and evaluates.
    const std::string text = std::string(250, '(') + long_sum() + std::string(250, ')');
    for (auto _ : state) benchmark::DoNotOptimize(evaluate_with_pi(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_param_long_nested);
