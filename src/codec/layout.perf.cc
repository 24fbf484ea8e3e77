/*
 * Benchmarks the ECCs byte encoding, its decoding and the Quartz JSON writer on one synthetic
 * collection, built on first use and shared by all three. Each benchmark keeps preparation outside
 * its timed loop and reports throughput as the bytes of one iteration times the number of
 * iterations.
 */
#include <benchmark/benchmark.h>

#include <ostream>
#include <random>
#include <streambuf>

#include "codec/layout.h"
#include "search/quartz.h"

using namespace dravik;

namespace {
// A synthetic collection of the size a 3-qubit search at length 6 produces:
// classes of 1 to 6 members, circuits of up to 6 instructions.
const ECCs &synthetic() {
    static const ECCs e = [] {
        // A fixed seed, so every run measures the same collection.
        std::mt19937 rng(7);
        const Gate16 one[] = {gates::H, gates::T, gates::TDG};
        ECCs out;
        out.nqubits = 3;
        // perms holds every permutation of 3 qubits, and each member picks one at random.
        const auto &perms = Permut32::all(3);
        for (int k = 0; k < 20000; ++k) {
            ECC ecc;
            int members = 1 + int(rng() % 6);
            for (int m = 0; m < members; ++m) {
                std::vector<Instr32> c;
                int len = 1 + int(rng() % 6);
                for (int i = 0; i < len; ++i) {
                    uint8_t a = uint8_t(rng() % 3);
                    // The target is (a+1) or (a+2) mod 3, never a itself: for a = 2 it is 0 or 1.
                    if (rng() % 3 == 0) c.emplace_back(gates::CX, a, uint8_t((a + 1 + rng() % 2) % 3));
                    else c.emplace_back(one[rng() % 3], a);
                }
                ecc.members.emplace_back(std::move(c), perms[rng() % perms.size()]);
            }
            out.eccs.push_back(std::move(ecc));
        }
        return out;
    }();
    return e;
}
}  // namespace

static void BM_encode_eccs(benchmark::State &state) {
    const ECCs &e = synthetic();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto b = codec::encode_eccs(e);
        bytes = b.size();
        benchmark::DoNotOptimize(b.data());
    }
    // bytes holds the size from the last iteration; every iteration encodes the same value, so any
    // iteration's size would do.
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_encode_eccs)->Unit(benchmark::kMillisecond);

static void BM_decode_eccs(benchmark::State &state) {
    // Encoded once outside the loop, so only the decoding is timed.
    auto b = codec::encode_eccs(synthetic());
    for (auto _ : state) benchmark::DoNotOptimize(codec::decode_eccs(b).eccs.size());
    state.SetBytesProcessed(int64_t(state.iterations() * b.size()));
}
BENCHMARK(BM_decode_eccs)->Unit(benchmark::kMillisecond);

namespace {
// Counts and discards what the Quartz writer produces.
class CountingBuf final : public std::streambuf {
   public:
    std::size_t bytes = 0;

   protected:
    int_type overflow(int_type ch) override {
        ++bytes;
        // Counts the character and returns a non-EOF value, so the stream never sees a failed
        // write.
        return traits_type::not_eof(ch);
    }
    // Bulk writes are counted whole and reported as fully written.
    std::streamsize xsputn(const char *, std::streamsize n) override {
        bytes += std::size_t(n);
        return n;
    }
};
}  // namespace

// The whole Quartz document, built and serialised piece by piece; arg 1 is
// the form with swaps, 0 the swap-free form.
static void BM_quartz_write(benchmark::State &state) {
    // The document is built once before the loop, so only write is timed.
    QuartzDocument doc(synthetic(), state.range(0) != 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh buffer each iteration, so bytes is the size of one document.
        CountingBuf buf;
        std::ostream out(&buf);
        doc.write(out);
        bytes = buf.bytes;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_quartz_write)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
