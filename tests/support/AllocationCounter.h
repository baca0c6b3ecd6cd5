#pragma once

#include <cstddef>

// Counts heap allocations and frees made by the calling thread while a scope is open.
// Every operator new/delete of the test executable and, outside sanitizer builds, every
// malloc/calloc/realloc/free is counted.
namespace vorn::test
{
struct AllocationCounts
{
    std::size_t allocations = 0;
    std::size_t frees = 0;
};

// Counts what the thread that creates it allocates and frees from then on.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();

    AllocationCounts counts() const;
    std::size_t allocations() const { return counts().allocations; }
    std::size_t frees() const { return counts().frees; }
    std::size_t total() const { auto c = counts(); return c.allocations + c.frees; }

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    AllocationCounts start;
};

// The calling thread's running totals since it started.
AllocationCounts currentThreadAllocationCounts();

// True when malloc/free are counted as well as new/delete.
bool countsMalloc();
} // namespace vorn::test
