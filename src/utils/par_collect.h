#pragma once
// Order-preserving parallel collection on the worker pool: items are split
// into fixed chunks, each chunk appends its outputs to its own vector, and the
// vectors are joined in chunk order. The result is the one a single thread
// would produce, however the chunks were scheduled.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace dravik {

// Calls fn(i, out) for every i in [0, n), where `out` is a std::vector<T> to
// append to; returns all outputs in the order of i. `grain` items per chunk.
template <typename T, typename F>
std::vector<T> par_collect(std::size_t n, std::size_t grain, F &&fn) {
    if (grain == 0) grain = 1;
    const std::size_t chunks = (n + grain - 1) / grain;
    if (chunks <= 1) {
        std::vector<T> out;
        for (std::size_t i = 0; i < n; ++i) fn(i, out);
        return out;
    }
    std::vector<std::vector<T>> parts(chunks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t> &r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            const std::size_t end = std::min(n, (c + 1) * grain);
            for (std::size_t i = c * grain; i < end; ++i) fn(i, parts[c]);
        }
    });
    std::size_t total = 0;
    for (const auto &p : parts) total += p.size();
    std::vector<T> out;
    out.reserve(total);
    for (auto &p : parts) out.insert(out.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
    return out;
}

}  // namespace dravik
