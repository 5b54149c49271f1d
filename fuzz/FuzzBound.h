#pragma once

// The bound a target states for the work and the memory of one input: the
// processor time of the fuzzing thread and the growth of its live heap, each
// within a fixed part plus a constant times the bytes the parser handled.
// Past either, the target prints the figure and stops as on a broken
// property (the heap as soon as it passes), so libFuzzer keeps the input as
// a finding.
//
// The heap is counted through the sanitizer allocator's malloc and free
// hooks (every allocation of the process, the parsers' own and Qt's); the
// processor time is the thread's own, which another process on the machine
// does not add to.

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace FuzzHeap {

inline thread_local bool counting = false;
inline thread_local long long live = 0;
inline thread_local long long peak = 0;
inline thread_local long long limit = 0;

inline void Allocated(const volatile void *, size_t size)
{
    if (!counting)
        return;
    live += (long long)size;
    if (live > peak)
        peak = live;
    if (live > limit) {
        // Stopped at once, before a hungry input reaches the process's limits.
        counting = false;
        std::fprintf(stderr, "fuzz bound: the live heap grew by %lld bytes (bound %lld)\n", live, limit);
        __builtin_trap();
    }
}

inline void Freed(const volatile void *pointer)
{
    if (!counting || pointer == nullptr)
        return;
    // The hook runs before the block is given back, while its size is known.
    live -= (long long)__sanitizer_get_allocated_size(const_cast<const void *>(pointer));
}

inline bool Install()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(Allocated, Freed) != 0;
    return installed;
}

} // namespace FuzzHeap

struct FuzzBoundLimits
{
    double fixedMs;       // processor time any input may take
    double nsPerByte;     // and this much more per byte handled
    long long fixedBytes; // live heap growth any input may have
    double heapPerByte;   // and this much more per byte it may hold
};

class FuzzBound
{
public:
    // heapBytes: what the parser may hold in proportion (the input, for a
    // reader that keeps a copy of it; nothing for one that keeps none).
    FuzzBound(const FuzzBoundLimits &limits, size_t heapBytes)
        : m_limits(limits)
    {
        FuzzHeap::Install();
        FuzzHeap::live = 0;
        FuzzHeap::peak = 0;
        FuzzHeap::limit = limits.fixedBytes + (long long)(limits.heapPerByte * double(heapBytes));
        FuzzHeap::counting = true;
        m_start = Now();
    }
    ~FuzzBound() { FuzzHeap::counting = false; }
    FuzzBound(const FuzzBound &) = delete;
    FuzzBound &operator=(const FuzzBound &) = delete;

    // Checks the work so far against the bytes the parser handled (the
    // input, and what it inflated from it); the heap is checked as it grows.
    void check(size_t workBytes) const
    {
        const double ms = double(Now() - m_start) / 1e6;
        const double msBound = m_limits.fixedMs + m_limits.nsPerByte * double(workBytes) / 1e6;
        static const bool report = std::getenv("FUZZ_BOUND_REPORT") != nullptr;
        if (report)
            std::fprintf(stderr, "fuzz bound: %zu bytes, %.1f ms (bound %.1f), peak heap %lld (bound %lld)\n",
                         workBytes, ms, msBound, FuzzHeap::peak, FuzzHeap::limit);
        if (ms <= msBound)
            return;
        std::fprintf(stderr, "fuzz bound: %zu bytes handled took %.1f ms of processor time (bound %.1f ms)\n",
                     workBytes, ms, msBound);
        __builtin_trap();
    }

private:
    static long long Now()
    {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
    }

    FuzzBoundLimits m_limits;
    long long m_start = 0;
};
