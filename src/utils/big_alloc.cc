/*
 * Allocates large blocks by mapping anonymous memory aligned to BIG_PAGE and asking for huge
 * pages, and uses operator new below BIG_PAGE. big_free picks the path from the byte count, so it
 * must get the same size that was passed to big_alloc.
 */
#include "utils/big_alloc.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <cstdint>

namespace dravik {

namespace {
// Rounds up to whole huge pages: 3 * BIG_PAGE + 5 becomes 4 * BIG_PAGE.
std::size_t round_up(std::size_t n) { return (n + BIG_PAGE - 1) / BIG_PAGE * BIG_PAGE; }
}  // namespace

std::size_t machine_memory() {
    static const std::size_t bytes = [] {
        struct sysinfo info;
        if (sysinfo(&info) != 0) return SIZE_MAX;  // unknown: leave it to the allocator
        // sysinfo counts both totals in units of mem_unit bytes.
        return (std::size_t(info.totalram) + std::size_t(info.totalswap)) * info.mem_unit;
    }();
    return bytes;
}

void require_memory(std::size_t bytes) {
    if (bytes > machine_memory()) throw std::bad_alloc();
}

void *big_alloc(std::size_t bytes) {
    if (bytes < BIG_PAGE) return ::operator new(bytes);
    std::size_t len = round_up(bytes);
    // Over-map by one huge page, then trim to a 2 MiB aligned window.
    void *raw = mmap(nullptr, len + BIG_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    // The extra page ensures a BIG_PAGE boundary lies within the mapping; the bytes before it and
    // after the len-byte window are unmapped, so only the window stays mapped.
    auto aligned = (start + BIG_PAGE - 1) / BIG_PAGE * BIG_PAGE;
    if (aligned > start) munmap(raw, aligned - start);
    std::size_t tail = (start + len + BIG_PAGE) - (aligned + len);
    if (tail) munmap(reinterpret_cast<void *>(aligned + len), tail);
    madvise(reinterpret_cast<void *>(aligned), len, MADV_HUGEPAGE);  // advisory; failure is harmless
    return reinterpret_cast<void *>(aligned);
}

void big_free(void *p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < BIG_PAGE) {
        ::operator delete(p);
        return;
    }
    munmap(p, round_up(bytes));
}

}  // namespace dravik
