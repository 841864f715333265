// Every allocation of the program counted, for a benchmark's allocations per item: included by
// one source file of a benchmark program, it replaces the global allocation operators. Not under
// ThreadSanitizer: its runtime defines those operators itself, to watch every block (the count
// then stays 0).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long long> Allocations{0};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELK_BENCH_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELK_BENCH_UNDER_TSAN 1
#endif

#ifndef VELK_BENCH_UNDER_TSAN
void* operator new(std::size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The replaced new above takes its memory from malloc, so free is its match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif
