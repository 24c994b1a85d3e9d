#pragma once

// Counts every operator new on each thread, for benchmarks that check the frame path
// allocates nothing (FrameRecorder::allocationCounter samples it at each send). Replaces the
// global operator new/delete: include it in exactly one source file of a benchmark program.

#include <cstdint>
#include <cstdlib>
#include <new>

// --- allocation counting: every operator new on this thread ---
// (malloc-backed, so the matching deletes free() what these return)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local uint64_t tlAllocations = 0;
uint64_t threadAllocations() {
    return tlAllocations;
}
} // namespace

void* operator new(std::size_t n) {
    tlAllocations++;
    if (void* p = std::malloc(n ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    tlAllocations++;
    if (void* p = std::malloc(n ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    tlAllocations++;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    tlAllocations++;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
