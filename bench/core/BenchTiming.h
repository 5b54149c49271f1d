#pragma once

#include <algorithm>
#include <chrono>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <vector>

// The best of several runs of work, in nanoseconds.
template <typename Work>
double BestOfNs(int runs, Work &&work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    return *std::min_element(times.begin(), times.end());
}

// The same, with a preparation before each run that is not timed.
template <typename Prepare, typename Work>
double BestOfNs(int runs, Prepare &&prepare, Work &&work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto input = prepare();
        const auto start = std::chrono::steady_clock::now();
        work(std::move(input));
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    return *std::min_element(times.begin(), times.end());
}

// Keeps a value alive so the compiler cannot drop the work that made it.
template <typename T>
void KeepAlive(const T &value)
{
    asm volatile("" : : "r"(&value) : "memory");
}

// Freshly mapped memory can cost far more than the work on it (in a virtual
// machine each first touch of a page may go to the host). This keeps freed
// memory with the process, so that the figures show the work itself.
inline void KeepFreedMemory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}
