/*
 * Counts allocations and frees per thread, so that a test can measure what a stretch of its own
 * code does. In a plain build it replaces the malloc family and forwards to glibc's internal entry
 * points; under the address or thread sanitizer it replaces operator new and delete instead. Both
 * ways feed the same two thread-local totals, and a scoped counter reports their growth since its
 * construction.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers put their own malloc in place, so this one must stay out of the way.
#define VORN_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORN_COUNT_MALLOC 0
#endif
#endif
#ifndef VORN_COUNT_MALLOC
#define VORN_COUNT_MALLOC 1
#endif

namespace
{
// Plain thread-locals with constant initialisation: touching them never allocates.
thread_local std::size_t threadAllocations = 0;
thread_local std::size_t threadFrees = 0;

inline void noteAllocation() noexcept { ++threadAllocations; }
inline void noteFree (void* p) noexcept
{
    // Freeing null releases nothing and is not counted.
    if (p != nullptr)
        ++threadFrees;
}
} // namespace

#if VORN_COUNT_MALLOC
extern "C"
{
// The replacements have to forward to these names; calling malloc from within malloc would recurse
// without end.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

// Counts as one allocation and no free, even when the block moves or p is null.
void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void free (void* p)
{
    noteFree (p);
    __libc_free (p);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    void* p = __libc_memalign (alignment, size);
    // The error is the return value, as POSIX has it, and *out stays untouched.
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
}

// new/delete go through malloc/free above and are counted there.
#else

namespace
{
void* countedNew (std::size_t size)
{
    // Counted before the attempt, so a failed request counts too.
    noteAllocation();
    // malloc(0) may return null, which would look like a failure here, so zero bytes become one.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedNew (std::size_t size, std::align_val_t al)
{
    noteAllocation();
    auto alignment = static_cast<std::size_t> (al);
    // Rounds up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 give 163 / 64 =
    // 2, so 128. Zero stays zero and is replaced by one full alignment below.
    size = (size + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc (alignment, size == 0 ? alignment : size))
        return p;
    throw std::bad_alloc();
}

void countedDelete (void* p) noexcept
{
    noteFree (p);
    std::free (p);
}
} // namespace

void* operator new (std::size_t n) { return countedNew (n); }
void* operator new[] (std::size_t n) { return countedNew (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    // The nothrow form must report failure as null, so the bad_alloc from countedNew() ends here.
    try { return countedNew (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return countedNew (n); } catch (...) { return nullptr; }
}
void* operator new (std::size_t n, std::align_val_t a) { return countedAlignedNew (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return countedAlignedNew (n, a); }
void operator delete (void* p) noexcept { countedDelete (p); }
void operator delete[] (void* p) noexcept { countedDelete (p); }
// The size and alignment passed to these forms are ignored, as free() needs only the pointer.
void operator delete (void* p, std::size_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::size_t) noexcept { countedDelete (p); }
void operator delete (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countedDelete (p); }
#endif

namespace vorn::test
{
AllocationCounts currentThreadAllocationCounts()
{
    return { threadAllocations, threadFrees };
}

// When false, direct malloc and free calls go uncounted and only new and delete show.
bool countsMalloc() { return VORN_COUNT_MALLOC != 0; }

ScopedAllocationCounter::ScopedAllocationCounter()
    : start (currentThreadAllocationCounts())
{
}

// Must run on the thread that built the counter, since the totals are per thread. With 10
// allocations at the start and 13 now it reports 3; it resets nothing and can be called again.
AllocationCounts ScopedAllocationCounter::counts() const
{
    auto now = currentThreadAllocationCounts();
    return { now.allocations - start.allocations, now.frees - start.frees };
}
} // namespace vorn::test
