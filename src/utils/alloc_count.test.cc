// The test binary's replacement of the global allocation functions, which
// lets tests count the heap allocations of a piece of code
// (test_support::heap_allocations).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "utils/test_support.h"

// Heap allocations made by the current thread while counting is on. The
// whole operator new/delete family is replaced, so that every allocation and
// release goes through malloc/free as one pair (a partial set would free a
// library's buffer from a different new, which AddressSanitizer reports).
namespace {
thread_local bool count_allocations = false;
thread_local std::size_t allocations = 0;
}  // namespace

std::size_t dravik::test_support::detail::start_counting_allocations() {
    std::size_t before = allocations;
    count_allocations = true;
    return before;
}

std::size_t dravik::test_support::detail::stop_counting_allocations(std::size_t before) {
    count_allocations = false;
    return allocations - before;
}

namespace {

void *counted_alloc(std::size_t n, std::size_t align = 0) noexcept {
    if (count_allocations) ++allocations;
    if (n == 0) n = 1;
    if (align <= alignof(std::max_align_t)) return std::malloc(n);
    return std::aligned_alloc(align, (n + align - 1) / align * align);
}
void *counted_alloc_or_throw(std::size_t n, std::size_t align = 0) {
    if (void *p = counted_alloc(n, align)) return p;
    throw std::bad_alloc();
}
}  // namespace

void *operator new(std::size_t n) { return counted_alloc_or_throw(n); }
void *operator new[](std::size_t n) { return counted_alloc_or_throw(n); }
void *operator new(std::size_t n, std::align_val_t a) { return counted_alloc_or_throw(n, std::size_t(a)); }
void *operator new[](std::size_t n, std::align_val_t a) { return counted_alloc_or_throw(n, std::size_t(a)); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return counted_alloc(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return counted_alloc(n); }
void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_alloc(n, std::size_t(a));
}
void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_alloc(n, std::size_t(a));
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }


TEST(HeapAllocations, CountsTheCallingThreadOnly) {
    using dravik::test_support::heap_allocations;
    EXPECT_EQ(heap_allocations([] {}), 0u);
    EXPECT_EQ(heap_allocations([] { auto p = std::make_unique<int>(1); }), 1u);
    EXPECT_EQ(heap_allocations([] {
                  std::vector<int> v(4);
                  auto w = v;
                  w.reserve(8);
              }),
              3u);
}
